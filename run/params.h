// Reading policy parameters by name through the host's parameter reader.
#pragma once

#include <string>
#include <string_view>

#include "run/run_state.h"

namespace srfs {

// Which concept code a read passes as its fourth argument.
enum class ConceptArg {
    Cpt,   // the concept record's code CPT:Concepto, fifth argument given
    TabC,  // the copy in characters 6 to 9 of GLO:TAB_C
};

// The text the reader returns for a parameter. `cls` is passed as both class
// texts ("No" for an ordinary parameter, "AG" for a grouping). With
// ConceptArg::TabC the fifth argument is given unless `omitFlag` is set.
std::string readParam(RunState& rs, std::string_view name, std::string_view cls = "No",
                      ConceptArg which = ConceptArg::Cpt, bool omitFlag = false);

// Storage rules: a text is cut or blank-filled by assigning it to its Text<N>;
// these read it as a number.
inline double paramDouble(RunState& rs, std::string_view name, std::string_view cls = "No",
                          ConceptArg which = ConceptArg::Cpt, bool omitFlag = false) {
    return parseNumber(readParam(rs, name, cls, which, omitFlag));
}
inline long paramWhole(RunState& rs, std::string_view name, std::string_view cls = "No",
                       ConceptArg which = ConceptArg::Cpt, bool omitFlag = false) {
    return static_cast<long>(parseWhole(readParam(rs, name, cls, which, omitFlag)));
}

// Places the concept code CPT:Concepto in characters 6 to 9 of GLO:TAB_C.
void copyConceptToTabC(RunState& rs);
// Characters 6 to 9 of GLO:TAB_C.
std::string tabCConcept(const RunState& rs);

}  // namespace srfs
