#include "state/params.h"

namespace srfs {

std::string paramText(RunState& rs, const ParamDef& p) {
    auto& h = rs.h();
    switch (p.conceptCode) {
        case ConceptSource::TabC:
            return h.services->VARCPTGEN(p.name, p.classText, p.classText, tabCConcept(rs), true);
        case ConceptSource::TabCNoFlag:
            return h.services->VARCPTGEN(p.name, p.classText, p.classText, tabCConcept(rs), false);
        case ConceptSource::Cpt: break;
    }
    return h.services->VARCPTGEN(p.name, p.classText, p.classText, h.cpt.Concepto.str(), true);
}

double paramNumber(RunState& rs, const ParamDef& p) {
    constexpr double kHundred = 100.0;
    const double v = parseNumber(paramText(rs, p));
    switch (p.storage) {
        case Storage::DecimalDiv100: return v / kHundred;
        case Storage::DecimalMul100: return v * kHundred;
        default: return v;
    }
}

double fallbackNumber(const RunState& rs, const ParamDef& p) {
    if (p.fallback.law != nullptr) return p.fallback.law->at(rs.rules);
    return parseNumber(p.fallback.words);
}

void copyConceptToTabC(RunState& rs) {
    auto& h = rs.h();
    std::string tab = h.glo.TAB_C.str();
    tab.replace(5, 4, h.cpt.Concepto.str());
    h.glo.TAB_C = tab;
}

std::string tabCConcept(const RunState& rs) { return rs.h().glo.TAB_C.str().substr(5, 4); }

}  // namespace srfs
