// Income bases: the income of the employee's window by concept grouping, the
// integral-salary reduction and the bonus exclusion.
#pragma once

#include "state/run_state.h"

namespace srfs {

// The accumulated amount of a grouping (its code as stored, 4 characters,
// trailing blanks included) for the current employee from day `first` to day
// `last`, both included: what the host's accumulation answers.
double accumulated(RunState& rs, std::string_view grouping, DayNumber first, DayNumber last);
// F_I$ truncated toward zero to a whole day number.
inline DayNumber windowStart(const RunState& rs) { return static_cast<DayNumber>(rs.F_I); }

// Income of the window: from RetSemBas over F_I$..LOC:F_FIN sets LOC:BASEVLR
// and LOC:ING_BRUT; with positive income adds the monthly second base
// (BASE2) to LOC:BASEVLR and the interest (BASEINT) to LOC:ING_BRUT, takes
// the accrued income (BASEDEV), splits the base at PrfFechaCorte into
// W_VLR11$ and W_VLR12$ (when Denom11$ and Denom12$ are positive), and with
// RetSemPm1Ps1 "I" takes the benefit share of an integral salary
// (VSY:Porc_Sal_Int, or EMP:Fact_Prest with RetSemPm1Ps2 "E") off all three.
// Sets ERR# 2 when DENOM_1$ is zero.
void CalculabaseAcum(RunState& rs);
// Second base: RetAgrupa_2 over the window, as a monthly average over
// DENOM_1$, into W_VLRAG2$ (0 when not positive).
void BASE2(RunState& rs);
// Accrued income: RetSemDev over the window, a total, into W_VLRAGDEV$ (0
// when not positive).
void BASEDEV(RunState& rs);
// Interest: RetAgrupa_Int over the window, a total, into W_VLRAGint$ (0 when
// not positive).
void BASEINT(RunState& rs);

// Bonus exclusion: from RetAgTik over the window sets wDedTIK$, the monthly
// bonus amount taken out of the income. Reads RetTipDivTik and RetDivTik
// (the divisor DivisorTiket$), RetAgBaseTik and RetFactPres (the monthly
// wage base wBaseTIK$), RetSalTopeBas, RetNSalTopeBas and RetTopTik (the wage
// cap TopBase$), RetSalTopeTik and RetNSalTopeTik (the bonus cap TopTik$).
// Sets ERR# 2 when DivisorTiket$ is zero.
void calculaTIKE(RunState& rs);
// Integral salary in the bonus exclusion: with RetFactPres "S" reduces
// wBaseTIK$ by the benefit share (EMP:Fact_Prest when positive, else
// VSY:Porc_Sal_Int) of an employee paid an integral salary.
void INTEGRAL(RunState& rs);

}  // namespace srfs
