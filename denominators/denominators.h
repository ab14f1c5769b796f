// Period denominators: the divisors in months that turn amounts of the
// period into monthly averages.
#pragma once

#include "state/run_state.h"

namespace srfs {

// Establishes DENOM_1$, Denom_2$, Denom_4$, their day counts, the late-entry
// scaling, the absence adjustment and the cut-off split, once per employee.
void calculaDenominadores(RunState& rs);

// Proportional denominator: from F_I$, F_F$, DENOMG$, DiaMulR$, Prf:TipCld and
// PrfDen1Prop sets DIAS$ and DENOMG$.
void PROPDENO(RunState& rs);

// Service-period lookup: counts the days of the employee's earlier service
// periods inside F_I$..F_F$ into DiaMulR$; leaves its statement in SqlText.
void VerEMR(RunState& rs);

// Absence adjustment: reduces DENOM_1$, Denom_2$, Denom_4$ for absence days.
void RevisaAusencias(RunState& rs);

// Health-denominator revision: establishes Denom_3$ over the health window.
void REV_DENOM(RunState& rs);

}  // namespace srfs
