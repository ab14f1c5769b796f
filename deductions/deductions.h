// Deductions: mandatory pension contributions and their caps, the mandatory
// health contribution, health deductions by grouping, declared deductions.
#pragma once

#include "run/run_state.h"

namespace srfs {

void calculaDeducObl(RunState& rs);
void calculaTopDeducObl(RunState& rs);
void TopeLegDeducciones(RunState& rs);
void calculaDeducSL(RunState& rs);

// Mandatory health contribution: health window, accumulation, revision of
// Denom_3$, cap, monthly amount and storing as an employee variable.
void DED_SAL(RunState& rs);
void TOPE_SALUD(RunState& rs);
void ACTUALIZA_VARI(RunState& rs);

// Declared deductions: prepaid health, housing interest, dependents.
void VAR_TRAB(RunState& rs);
void DeduccionSalud(RunState& rs);
void DeduccionVivienda(RunState& rs);
void DeduccionDependientes(RunState& rs);

}  // namespace srfs
