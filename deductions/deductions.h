// Deductions: mandatory pension contributions and their caps, the mandatory
// health contribution, health deductions by grouping, declared deductions.
#pragma once

#include "state/run_state.h"

namespace srfs {

// Mandatory contributions: from RetSemPen over F_I$..LOC:F_FIN sets wDedTop$
// (0 when not positive); with PrfFechaCorte also the shares before and after
// it, wDedObl11$ (when Denom21$ is positive) and wDedObl12$ (when Denom22$ is).
void calculaDeducObl(RunState& rs);
// Percentage cap of the contributions: reads RetTopeDedObl and PRF:Prc_Obl;
// sets BASEVLR$ (W_VLRAGDEV$ when positive, else LOC:BASEVLR) and caps
// wDedTop$ at PRF:Prc_Obl percent of it; with PrfFechaCorte caps wDedObl11$
// and wDedObl12$ at MxmObl11$ and MxmObl12$ (the percentage of W_VLR11$ and
// W_VLR12$) and makes wDedTop$ their sum.
void calculaTopDeducObl(RunState& rs);
// Legal cap: TopDed (in UVT, 3800 when not positive) becomes money with
// RetVlrUVT and caps wDedTop$.
void TopeLegDeducciones(RunState& rs);
// Health deductions by grouping, traced only: reads PrfAgr_Ded_Sl; sets wDed$
// (monthly over Denom_2$) and, with PrfFechaCorte, wDed11$ and wDed12$. Sets
// ERR# 2 when Denom_2$ is zero.
void calculaDeducSL(RunState& rs);

// Mandatory health contribution: reads PrfAgrup_Cpt_Sl, Prf:VaribSldObl,
// Prf:Fechaini, Prf:Fechafin, Prf:NoVerAnt, Prf:SldVlrCero, Prf:VerPerAct (and
// Prf:FechafinN); sets the health window Prf:Fechaini, Prf:FechainiO,
// Prf:Fechafin, LOC:MOVDENSAL and DIASLAB#; the window total into
// RPT:BASESAL; Denom_3$ (REV_DENOM), the cap (TOPE_SALUD), the monthly amount
// wDedsld$ over Denom_3$, stored by ACTUALIZA_VARI. Sets ERR# 2 when Denom_3$
// is zero.
void DED_SAL(RunState& rs);
// Health cap: RetTopeSalud (monthly, 0 or less = none) times Denom_3$ caps
// wDedsld$ and RPT:BASESAL.
void TOPE_SALUD(RunState& rs);
// Stores wDedsld$ as the employee variable Prf:VaribSldObl (EMV: a new row,
// or the value of the existing one), unless no variable is named or
// RetSinActEMP is "S".
void ACTUALIZA_VARI(RunState& rs);

// Declared deductions: clears DedSld$, DedViv$ and DedDep$, then takes each
// one whose work variable PRF:Vrb_Sld, PRF:N_Var_Trab, PRF:Vrb_Dep is named.
void VAR_TRAB(RunState& rs);
// Prepaid health: work variable PRF:Vrb_Sld into DedSld$, an amount of the
// window (times Denom_2$ unless PRF:VarAnual is "S"), capped at TopSalud
// (UVT, 16 x Denom_2$ when not positive) times RetVlrUVT.
void DeduccionSalud(RunState& rs);
// Housing interest: work variable PRF:N_Var_Trab into DedViv$; a positive
// total of RetAgrupBaseViv (wVivieda$) replaces it as a monthly average over
// DENOM_1$; capped at RetTopViv (UVT, 100 x Denom_2$ when not positive) times
// RetVlrUVT, then an amount of the window (times Denom_2$ unless PRF:VarAnual
// is "S"). Sets ERR# 2 when DENOM_1$ is zero.
void DeduccionVivienda(RunState& rs);
// Dependents: a positive work variable PRF:Vrb_Dep switches it on; DedDep$ is
// PorcDep (10 % when not positive) of LOC:ING_BRUT, capped at TopDepend
// (UVT, 32 x Denom_2$ when not positive) times RetVlrUVT; Ret:DenDep ("DV"
// when blank) names it in the trace.
void DeduccionDependientes(RunState& rs);

// From the rules of 2017: reads RetSemVol and RetSemRais; sets wAporVol$ (the
// voluntary pension and AFC of the window, at most VoluntaryShare of
// LOC:BASEVLR and VoluntaryCapUvtYear a year) and wAporRais$ (RAIS voluntary
// contributions, at most RaisShare and RaisCapUvtYear a year, 0 being none);
// an annual cap counts a twelfth a month times Denom_2$.
void aportesVoluntarios(RunState& rs);
// From the rules of 2017: the global cap wTopeGlobal$, the lesser of
// GlobalCapShare of wBaseGlobal$ (LOC:BASEVLR less wDedTop$, RPT:BASESAL and
// wAporRais$) and GlobalCapUvtYear a year (a twelfth a month times Denom_2$);
// wCorteGlobal$ is what the declared deductions, SalExcento$ and wAporVol$
// claim over it.
void topeGlobal(RunState& rs);

}  // namespace srfs
