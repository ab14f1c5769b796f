// Exempt income and withholding percentage: the exempt labour income, the
// table lookup and the percentage, which the policy computation
// (policy/policy.h) takes in turn.
#pragma once

#include "state/run_state.h"

namespace srfs {

// Exempt share: reads Prf:TipExe; sets wPrcExn$ from PRF:Exn_Sem (25 when not
// positive, kept in the run's profile for later employees); with
// PrfFechaCorte reads RetExcAnt into PrfRetExcAnt and sets wPrcExn11$ and
// wPrcExn12$, shown only.
void VerPorcExc(RunState& rs);
// Exempt income: SalExcento$ is wPrcExn$ of LOC:BASE_EXN, capped (for a
// positive base) at RetTopeExn (given in hundreds). Without PrfFechaCorteE,
// or without a UVT value of the previous year, the cap comes from
// ConvierteTope; otherwise it is 240 UVT a month at the previous year's value
// (RetVlrUVT1) over DenomExc1$ plus 240 at this year's over DenomExc2$
// (PrfTopeExn1, PrfTopeExn2; FechaCorteExn splits Denom_4$).
void CalculaSalExc(RunState& rs);
// Cap of the window: RetTopeExn (240 x RetVlrUVT when not positive) times
// Denom_4$.
void ConvierteTope(RunState& rs);
// Exempt denominators split at PrfFechaCorteE: DIAS$ and MesesExc1$ from F_I$
// to it on 30-day months, DenomExc1$ their share of Denom_4$ (not below 0),
// DenomExc2$ the rest.
void FechaCorteExn(RunState& rs);

// Percentage: RPT:RFTE_ANT from EMP:PORC_RFTE; the monthly base
// wBaseconvertir$ (RPT:BASE_GRAV over DENOM_1$) looked up by BuscaTabla;
// RPT:BASE and RPT:RFTE_ACT. Sets ERR# 2 when DENOM_1$ is zero.
void Ubica_RFT(RunState& rs);
// Table lookup: wBaseTabla$ (wBaseconvertir$ in UVT, to cents), the bracket
// w_TImp# of table PRF:Clase_TImp, its wTasaMarginal$, wDescuentoUVT$ and
// wAdicionUVT$, the tax Impuesto$ in UVT and the percentage wTarifa$. Sets
// ERR# 2 when a tax is owed on a base of 0 units.
void BuscaTabla(RunState& rs);

// Rounds to 0.01 in decimal arithmetic (15 significant digits, half away
// from zero), as a double.
double roundCents(double v);

}  // namespace srfs
