// Exempt income and withholding percentage: the policy computation that
// assembles the taxable base, the exempt labour income and the table lookup.
#pragma once

#include "run/run_state.h"

namespace srfs {

// The policy computation of one employee (sets ERR# or the report fields).
void politica(RunState& rs);

void VerPorcExc(RunState& rs);
void CalculaSalExc(RunState& rs);
void ConvierteTope(RunState& rs);   // cap conversion
void FechaCorteExn(RunState& rs);   // cut-off split of the exempt cap

void Ubica_RFT(RunState& rs);
void BuscaTabla(RunState& rs);      // table lookup

// Rounds to 0.01 in decimal arithmetic (15 significant digits, half away
// from zero), as a double.
double roundCents(double v);

}  // namespace srfs
