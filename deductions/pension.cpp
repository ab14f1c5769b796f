// Mandatory pension contributions of the employee's window and their
// percentage cap; with a cut-off date the cap is applied to each share of the
// window and the capped shares make the result.
#include "deductions/deductions.h"
#include "income/income.h"
#include "state/params.h"
#include "trace/trace.h"

namespace srfs {

namespace {
constexpr double kPercent = 100.0;
}

void calculaDeducObl(RunState& rs) {
    // Nothing to deduct without a contributions grouping.
    rs.wDedTop = 0;
    rs.wDedObl11 = 0;
    rs.wDedObl12 = 0;
    if (rs.RetSemPen.blank()) return;
    TRACE(rs);

    // Contributions of the whole window.
    rs.wDedTop = accumulated(rs, rs.RetSemPen.str(), windowStart(rs), rs.loc.F_FIN);
    rs.detail.pensionTotal = rs.wDedTop;
    TRACE(rs) << " calculaDeducObl Deduciones Obligatorias " << rs.wDedTop << " de Agrupacion " << rs.RetSemPen
              << " entre el " << D6(rs.F_I) << " y el " << D6(rs.loc.F_FIN);
    if (rs.wDedTop <= 0) {
        rs.wDedTop = 0;
        return;
    }
    TRACE(rs) << " Deduciones Obligatorias " << rs.wDedTop;

    // Shares before and after the cut-off date, with their sign.
    if (rs.PrfFechaCorte <= 0) return;
    if (rs.Denom21 > 0) {
        rs.wDedObl11 = accumulated(rs, rs.RetSemPen.str(), windowStart(rs), rs.PrfFechaCorte);
        TRACE(rs) << " wDedObl11$ " << rs.wDedObl11 << " de Agrupacion " << rs.RetSemPen << " entre el " << D6(rs.F_I)
                  << " y el " << D6(rs.PrfFechaCorte) << " divisor Denom21$ " << rs.Denom21 << " divisor "
                  << rs.Denom_2;
    }
    if (rs.Denom22 > 0) {
        rs.wDedObl12 = accumulated(rs, rs.RetSemPen.str(), rs.PrfFechaCorte + 1, rs.loc.F_FIN);
        TRACE(rs) << " wDedObl12$ " << rs.wDedObl12 << " de Agrupacion " << rs.RetSemPen << " entre el "
                  << D6(rs.PrfFechaCorte + 1) << " y el " << D6(rs.loc.F_FIN) << " divisor Denom22$ " << rs.Denom22
                  << " divisor " << rs.Denom_2;
    }
    TRACE(rs) << " wDedObl11$ " << rs.wDedObl11 << " wDedObl12$ " << rs.wDedObl12;
}

void calculaTopDeducObl(RunState& rs) {
    TRACE(rs);
    TRACE(rs) << " calculaTopDeducObl LOC:BASEVLR " << rs.loc.BASEVLR << " W_VLRAGDEV$ " << rs.W_VLRAGDEV;

    // The accrued income, when there is any, is the base of the cap.
    rs.BASEVLR = rs.loc.BASEVLR;
    if (rs.W_VLRAGDEV > 0) rs.BASEVLR = rs.W_VLRAGDEV;

    // The cap applies only when the policy asks for it ("S", upper case
    // only; blank means "S") and the profile gives a percentage.
    rs.RetTopeDedObl = paramText(rs, param::RetTopeDedObl);
    if (rs.RetTopeDedObl.blank()) rs.RetTopeDedObl = blankFallback(param::RetTopeDedObl);
    const double prcObl = rs.prf.Prc_Obl;
    TRACE(rs) << " W_VLRAGDEV$ " << rs.W_VLRAGDEV << " PRF:Prc_Obl " << prcObl << " RetTopeDedObl "
              << rs.RetTopeDedObl << " LOC:BASEVLR " << rs.loc.BASEVLR;
    if (rs.RetTopeDedObl.str() != "S") return;
    if (prcObl <= 0) return;

    // Whole-window cap.
    const double cap = rs.BASEVLR * prcObl / kPercent;
    TRACE(rs) << " Inicia calculaTopDeducObl Tope Maximo DeducObl " << cap << " Base " << rs.loc.BASEVLR
              << " Base BASEVLR$ " << rs.BASEVLR << " Porcentaje Maximo DeducObl  " << prcObl / kPercent
              << " Deducciones Obligatoria " << rs.wDedTop;
    if (cap < rs.wDedTop) rs.wDedTop = cap;
    TRACE(rs) << " Tope Maximo DeducObl " << cap << " Deducciones Obligatoria " << rs.wDedTop << " PrfFechaCorte "
              << D6(rs.PrfFechaCorte);

    // With a cut-off date each share has its own cap, and the capped
    // shares replace the whole-window result (not limited again).
    if (rs.PrfFechaCorte <= 0) return;
    rs.MxmObl11 = rs.W_VLR11 * prcObl / kPercent;
    rs.MxmObl12 = rs.W_VLR12 * prcObl / kPercent;
    TRACE(rs) << " Calcula Tope MxmObl11$ " << rs.MxmObl11 << " W_VLR11$ " << rs.W_VLR11 << " wDedObl11$ "
              << rs.wDedObl11 << " Calcula Tope MxmObl12$ " << rs.MxmObl12 << " W_VLR12$ " << rs.W_VLR12
              << " wDedObl12$ " << rs.wDedObl12 << " Porc Maximo DeducObl  " << prcObl / kPercent;
    rs.detail.pensionShare11 = rs.wDedObl11;
    rs.detail.pensionShare12 = rs.wDedObl12;
    if (rs.MxmObl11 < rs.wDedObl11) rs.wDedObl11 = rs.MxmObl11;
    if (rs.MxmObl12 < rs.wDedObl12) rs.wDedObl12 = rs.MxmObl12;
    TRACE(rs) << " Tope Maximo MxmObl11$ " << rs.MxmObl11 << " wDedObl11$ " << rs.wDedObl11
              << " Tope Maximo MxmObl12$ " << rs.MxmObl12 << " wDedObl12$ " << rs.wDedObl12;
    rs.wDedTop = rs.wDedObl11 + rs.wDedObl12;
}

}  // namespace srfs
