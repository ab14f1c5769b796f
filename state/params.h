// Reading policy parameters through the host's parameter reader. Each read
// names its parameter by its constant in the table of parameter definitions
// (state/param_table.h), which also carries the class texts and the concept
// code the reader is given.
#pragma once

#include <string>
#include <string_view>

#include "state/param_table.h"
#include "state/run_state.h"

namespace srfs {

// The text the reader returns for the parameter, valid until the same
// parameter is read again or the run ends: assigned to its variable at once
// (a Text<N> cuts or blank-fills it).
std::string_view paramText(RunState& rs, const ParamDef& p);

// The reader's text read as a number in the unit its storage gives it (a
// DecimalDiv100 value divided by 100, a DecimalMul100 value multiplied by
// 100), and as a whole number (truncated). Neither applies the fallback.
double paramNumber(RunState& rs, const ParamDef& p);
long paramWhole(RunState& rs, const ParamDef& p);

// The number a non-positive value of `p` becomes: the value of the law in
// force for the run's rule set (RunState::rules), or the number the entry
// gives. The step multiplies it by the entry's `per` where that applies.
double fallbackNumber(const RunState& rs, const ParamDef& p);
// The text a blank value of `p` becomes.
inline std::string_view blankFallback(const ParamDef& p) { return p.fallback.words; }

// Places the concept code CPT:Concepto in characters 6 to 9 of GLO:TAB_C.
void copyConceptToTabC(RunState& rs);
// Characters 6 to 9 of GLO:TAB_C.
std::string tabCConcept(const RunState& rs);

}  // namespace srfs
