// Income of the employee's window: the base grouping, the monthly average of
// a second grouping, the accrued income and the interest, the split at the
// cut-off date and the integral-salary reduction.
#include "income/income.h"
#include "trace/trace.h"

namespace srfs {

namespace {

// An employee paid an integral salary: the labour relation is the one the
// system values mark as integral (letter case matters, trailing blanks not).
bool integralSalary(const RunState& rs) { return sameText(rs.emp().Rel_Laboral, rs.h().vsy.Rel_SalIn); }

constexpr double kPercent = 100.0;

}  // namespace

void CalculabaseAcum(RunState& rs) {
    TRACE(rs);

    // The cut-off shares and the second base start from nothing.
    rs.W_VLR11 = 0;
    rs.W_VLR12 = 0;
    rs.W_VLRAG2 = 0;

    // Income of the whole window.
    rs.loc.BASEVLR = accumulated(rs, rs.RetSemBas.str(), windowStart(rs), rs.loc.F_FIN);
    rs.loc.ING_BRUT = rs.loc.BASEVLR;
    rs.detail.baseTotal = rs.loc.BASEVLR;
    TRACE(rs) << " Inicia CalculabaseAcum LOC:BASEVLR " << rs.loc.BASEVLR << " de Agrupacion " << rs.RetSemBas
              << " entre el " << D6(rs.F_I) << " y el " << D6(rs.loc.F_FIN) << " DENOM_1$ " << rs.DENOM_1;

    // No positive income: nothing else is accumulated for this employee;
    // the accrued income and the interest keep the previous employee's values.
    if (rs.loc.BASEVLR <= 0) {
        rs.loc.BASEVLR = 0;
        return;
    }

    // Second base and accrued income.
    rs.W_VLRAGDEV = 0;
    TRACE(rs) << " ANTES de BASE2 " << rs.loc.BASEVLR << " divisor " << rs.DENOM_1 << " RteBaseMes " << rs.RteBaseMes;
    BASE2(rs);
    if (rs.ERR != 0) return;  // the income denominator is zero: not calculable
    BASEDEV(rs);
    TRACE(rs) << " DESPUES Base Acumulada BASE2 " << rs.loc.BASEVLR << " W_VLRAG2$ " << rs.W_VLRAG2
              << " BASE DEVENGADO " << rs.W_VLRAGDEV;

    // The monthly average of the second grouping joins the base.
    rs.loc.BASEVLR += rs.W_VLRAG2;
    TRACE(rs) << " Base Total Acumulada LOC:BASEVLR " << rs.loc.BASEVLR << " W_VLRAG2$ " << rs.W_VLRAG2;

    // Interest joins the gross income only.
    BASEINT(rs);
    rs.loc.ING_BRUT += rs.W_VLRAGint;
    TRACE(rs) << " Base Ingresos brutos Total LOC:ING_BRUT " << rs.loc.ING_BRUT << " valor intereses "
              << rs.W_VLRAGint;

    // Split of the base grouping at the cut-off date. The shares are taken
    // as they come: not compared with the whole window, not forced positive.
    if (rs.PrfFechaCorte > 0) {
        if (rs.Denom11 > 0) {
            rs.W_VLR11 = accumulated(rs, rs.RetSemBas.str(), windowStart(rs), rs.PrfFechaCorte);
            TRACE(rs) << " W_VLR11$ " << rs.W_VLR11 << " de Agrupacion " << rs.RetSemBas << " entre el " << D6(rs.F_I)
                      << " y el " << D6(rs.PrfFechaCorte) << " DENOM_1$ " << rs.DENOM_1;
        }
        if (rs.Denom12 > 0) {
            rs.W_VLR12 = accumulated(rs, rs.RetSemBas.str(), rs.PrfFechaCorte + 1, rs.loc.F_FIN);
            TRACE(rs) << " W_VLR12$ " << rs.W_VLR12 << " de Agrupacion " << rs.RetSemBas << " entre el "
                      << D6(rs.PrfFechaCorte + 1) << " y el " << D6(rs.loc.F_FIN) << " DENOM_1$ " << rs.DENOM_1;
        }
    }
    TRACE(rs) << " LOC:BASEVLR " << rs.loc.BASEVLR << " W_VLR11$ " << rs.W_VLR11 << " W_VLR12$ " << rs.W_VLR12;

    // Integral salary: the benefit share is not income for withholding.
    // The share is applied as it is, even when 0 or negative.
    if (integralSalary(rs) && rtupper(rs.RetSemPm1Ps1.str()) == "I") {
        double p = rs.h().vsy.Porc_Sal_Int;
        if (rs.RetSemPm1Ps2.str() == "E" && rs.emp().Fact_Prest > 0) p = rs.emp().Fact_Prest;
        const double factor = 1 - p / kPercent;
        rs.detail.integral = true;
        rs.detail.integralShare = p;
        rs.loc.BASEVLR *= factor;
        TRACE(rs) << " Base Acumulada LOC:BASEVLR " << rs.loc.BASEVLR << " % Prestacional Integral " << p;
        rs.W_VLR11 *= factor;
        rs.W_VLR12 *= factor;
        TRACE(rs) << " LOC:BASEVLR " << rs.loc.BASEVLR << " W_VLR11$ " << rs.W_VLR11 << " W_VLR12$ " << rs.W_VLR12;
    }
}

void BASE2(RunState& rs) {
    rs.W_VLRAG2 = 0;
    if (rs.RetAgrupa_2.blank()) return;
    rs.W_VLRAG2 = accumulated(rs, rs.RetAgrupa_2.str(), windowStart(rs), rs.loc.F_FIN);
    TRACE(rs) << " Calcula Base 2 Acumulada W_VLRAG2$ " << rs.W_VLRAG2 << " de Agrupacion " << rs.RetAgrupa_2
              << " entre el " << D6(rs.F_I) << " y el " << D6(rs.loc.F_FIN) << " LOC:DIASLAB " << rs.loc.DIASLAB;
    if (rs.W_VLRAG2 <= 0) {
        rs.W_VLRAG2 = 0;
        return;
    }
    rs.detail.base2Total = rs.W_VLRAG2;
    // A monthly average over the income denominator.
    if (zeroDivisor(rs, rs.DENOM_1, "DENOM_1$")) return;
    rs.W_VLRAG2 /= rs.DENOM_1;
    TRACE(rs) << " RteBaseMes " << rs.RteBaseMes << " LOC:DIASLAB " << rs.loc.DIASLAB << " W_VLRAG2$ " << rs.W_VLRAG2;
}

void BASEDEV(RunState& rs) {
    rs.W_VLRAGDEV = 0;
    if (rs.RetSemDev.blank()) return;
    rs.W_VLRAGDEV = accumulated(rs, rs.RetSemDev.str(), windowStart(rs), rs.loc.F_FIN);
    TRACE(rs) << " Calcula Base Dev Acumulada W_VLRAGDEV$ " << rs.W_VLRAGDEV << " de Agrupacion RetSemDev "
              << rs.RetSemDev << " entre el " << D6(rs.F_I) << " y el " << D6(rs.loc.F_FIN) << " LOC:DIASLAB "
              << rs.loc.DIASLAB;
    // A total of the window, not divided.
    if (rs.W_VLRAGDEV <= 0) rs.W_VLRAGDEV = 0;
}

void BASEINT(RunState& rs) {
    TRACE(rs) << " BASEINT RetAgrupa_Int " << rs.RetAgrupa_Int;
    rs.W_VLRAGint = 0;
    if (rs.RetAgrupa_Int.blank()) return;
    rs.W_VLRAGint = accumulated(rs, rs.RetAgrupa_Int.str(), windowStart(rs), rs.loc.F_FIN);
    TRACE(rs) << " Calcula Base Intereses Acumulada W_VLRAGint$ " << rs.W_VLRAGint << " de Agrupacion "
              << rs.RetAgrupa_Int << " entre el " << D6(rs.F_I) << " y el " << D6(rs.loc.F_FIN) << " LOC:DIASLAB "
              << rs.loc.DIASLAB;
    // A total of the window, not divided.
    if (rs.W_VLRAGint <= 0) {
        rs.W_VLRAGint = 0;
        return;
    }
    TRACE(rs) << " RteBaseMes " << rs.RteBaseMes << " LOC:DIASLAB " << rs.loc.DIASLAB << " W_VLRAGint$ "
              << rs.W_VLRAGint << " DENOM_1$ " << rs.DENOM_1;
}

}  // namespace srfs
