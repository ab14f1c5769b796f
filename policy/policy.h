// The policy computation: the steps of the rule folders taken in turn for one
// employee, from the income of the window to the new percentage.
#pragma once

#include "state/run_state.h"

namespace srfs {

// The policy computation of one employee: income, bonus exclusion,
// contributions and their caps, health deductions, exempt share, health
// contribution, declared deductions, exempt income, taxable base and
// percentage, stopping at the first step that leaves the employee not
// calculable. Sets LOC:ING_BRUT, LOC:BASE_EXN and the report fields SALARIO,
// DED_OBL, DED_SLD, VAR_VIV, VAR_SAL, VAR_DEP, TOT_DED, SLR_EXN, BASE_GRAVA,
// BASE_GRAV and BASE_GRAVM; ERR# 1 when the income is not positive.
void politica(RunState& rs);

}  // namespace srfs
