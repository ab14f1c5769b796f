#include "state/params.h"

#include <cstdint>

namespace srfs {

host::ParameterSlot& ParamSlots::place(const void* def, std::string_view conceptCode, const Code& code) {
    const bool isLong = code.size > sizeof code.word;
    std::size_t i = placeOf(def);
    for (std::size_t probes = 0; probes < kEntries; ++probes, i = (i + 1) % kEntries) {
        Entry& e = entries_[i];
        if (e.def == def) {
            if (!(e.code == code) || (isLong && e.longCode != conceptCode)) {
                e.code = code;
                e.longCode.assign(isLong ? conceptCode : std::string_view());
                e.slot = host::ParameterSlot{};
            }
            return e.slot;
        }
        if (e.def == nullptr) {
            e.def = def;
            e.code = code;
            e.longCode.assign(isLong ? conceptCode : std::string_view());
            return e.slot;
        }
    }
    spare_ = host::ParameterSlot{};
    return spare_;
}

namespace {

// The concept code the reader is given: characters 6 to 9 of GLO:TAB_C, or
// CPT:Concepto as stored.
std::string_view conceptCodeOf(const RunState& rs, const ParamDef& p) {
    if (p.tabC()) return std::string_view(rs.h().glo.TAB_C.str()).substr(5, 4);
    return rs.h().cpt.Concepto.str();
}

}  // namespace

std::string_view paramText(RunState& rs, const ParamDef& p) {
    host::ParameterRequest r;
    r.name = p.name;
    r.class1 = r.class2 = p.classText;
    r.conceptCode = conceptCodeOf(rs, p);
    r.flag = p.conceptCode != ConceptSource::TabCNoFlag;
    return rs.h().services->readParameter(rs.paramSlots.at(&p, r.conceptCode), r);
}

long paramWhole(RunState& rs, const ParamDef& p) { return static_cast<long>(parseWhole(paramText(rs, p))); }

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
