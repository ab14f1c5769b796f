// Reading policy parameters through the host's parameter reader. Each read
// names its parameter by its constant in the table of parameter definitions
// (state/param_table.h), which also carries the class texts and the concept
// code the reader is given.
#pragma once

#include <string>

#include "state/param_table.h"
#include "state/run_state.h"

namespace srfs {

// The text the reader returns for the parameter. A text is cut or
// blank-filled by assigning it to its Text<N>.
std::string paramText(RunState& rs, const ParamDef& p);

// The reader's text read as a number, and as a whole number (truncated).
inline double paramNumber(RunState& rs, const ParamDef& p) { return parseNumber(paramText(rs, p)); }
inline long paramWhole(RunState& rs, const ParamDef& p) { return static_cast<long>(parseWhole(paramText(rs, p))); }

// Places the concept code CPT:Concepto in characters 6 to 9 of GLO:TAB_C.
void copyConceptToTabC(RunState& rs);
// Characters 6 to 9 of GLO:TAB_C.
std::string tabCConcept(const RunState& rs);

}  // namespace srfs
