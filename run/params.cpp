/*
 * Sends parameter reads to the host's reader, with either the live concept code or the copy that
 * copyConceptToTabC placed in GLO:TAB_C earlier.
 */
#include "run/params.h"

namespace srfs {

std::string readParam(RunState& rs, std::string_view name, std::string_view cls, ConceptArg which,
                      bool omitFlag) {
    auto& h = rs.h();
    if (which == ConceptArg::TabC)
        return h.services->VARCPTGEN(name, cls, cls, tabCConcept(rs), !omitFlag);
    return h.services->VARCPTGEN(name, cls, cls, h.cpt.Concepto.str(), true);
}

void copyConceptToTabC(RunState& rs) {
    auto& h = rs.h();
    std::string tab = h.glo.TAB_C.str();
    // Position 5 counts from zero; replace throws std::out_of_range when the text is shorter.
    tab.replace(5, 4, h.cpt.Concepto.str());
    h.glo.TAB_C = tab;
}

std::string tabCConcept(const RunState& rs) { return rs.h().glo.TAB_C.str().substr(5, 4); }

}  // namespace srfs
