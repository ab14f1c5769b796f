// Health-denominator revision: Denom_3$ from the configured value, made
// proportional over the health window from the entry date on when the entry
// date falls inside the window or a window start was moved to it.
//
// The absence days do not reduce Denom_3$: DiaAus# stays 0, so the parallel
// reduction of the absence adjustment never applies here.
#include "denominators/denominators.h"
#include "trace/trace.h"

namespace srfs {

namespace {

// The calendar, the income and health denominators and the proportional rule.
struct DenominatorFigures {
    const RunState& rs;
};

Line& operator<<(Line& l, DenominatorFigures f) {
    const RunState& rs = f.rs;
    return l << " Prf:TipCld " << rs.prf.TipCld << " DENOM_1$ " << rs.DENOM_1 << " Denom_3$ " << rs.Denom_3
             << " PrfDen1Prop " << rs.PrfDen1Prop;
}

}  // namespace

void REV_DENOM(RunState& rs) {
    const host::EmpRecord& emp = rs.emp();
    PrfGroup& prf = rs.prf;
    TRACE(rs) << " -------REVISA DENOMINADOR 3 EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD) << " Prf:Fechaini "
              << D6(prf.Fechaini) << " Prf:TipCld " << prf.TipCld << " PrfDenomina_3 " << rs.PrfDenomina_3
              << " PrfDenomina_1 " << rs.PrfDenomina_1 << " PrfDen1Prop " << rs.PrfDen1Prop;

    rs.Denom_3 = static_cast<double>(rs.PrfDenomina_3 > 0 ? rs.PrfDenomina_3 : rs.PrfDenomina_1);
    // The denominator figures are shown twice, as the trace has always had them.
    TRACE(rs) << " calculaDenominadores en REV_DENOM EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD) << " Prf:Fechaini "
              << D6(prf.Fechaini) << " Prf:FechainiO " << D6(prf.FechainiO) << " Prf:Fechafin " << D6(prf.Fechafin)
              << DenominatorFigures{rs} << DenominatorFigures{rs} << " DiaAus# " << rs.DiaAus << " LOC:MOVDEN "
              << rs.loc.MOVDEN << " Prf:NoVerAnt " << prf.NoVerAnt;
    TRACE(rs) << " Ret:VerEMR " << rs.ret.VerEMR << " DiaMulR$ " << rs.DiaMulR;

    rs.DIASLAB = (rs.ret.VerEMR == "S" && rs.DiaMulR > 0) ? 1 : 0;
    TRACE(rs) << " Ret:VerEMR " << rs.ret.VerEMR << " DiaMulR$ " << rs.DiaMulR << " DIASLAB# " << rs.DIASLAB
              << " EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD) << " LOC:F_FIN " << D6(rs.loc.F_FIN);

    // Whether the health denominator is made proportional.
    rs.moverden3 = 0;
    if (prf.NoVerAnt.trimmed() == "S") {
        // Only an entry date strictly inside the configured health window counts.
        if (emp.F_ANTIGUEDAD > prf.FechainiO && emp.F_ANTIGUEDAD < prf.Fechafin) rs.moverden3 = 1;
    } else if (emp.F_ANTIGUEDAD > prf.Fechaini || rs.loc.MOVDEN == 1 || rs.loc.MOVDENSAL == 1) {
        rs.moverden3 = 1;
    }

    const double savedStart = rs.F_I;
    rs.F_I = static_cast<double>(prf.FechainiO);
    TRACE(rs) << " ---calculaDenominadores en REV_DENOM EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD)
              << " Prf:FechainiO " << D6(prf.FechainiO) << " Prf:Fechaini " << D6(prf.Fechaini) << " moverden3# "
              << rs.moverden3 << " Prf:NoVerAnt " << prf.NoVerAnt << " F_I$ " << D6(rs.F_I) << " Denom_3$ "
              << rs.Denom_3;

    if (rs.moverden3 == 1) {
        // The health window from the later of its configured start and the entry date.
        rs.DENOMG = rs.Denom_3;
        if (rs.F_I < static_cast<double>(emp.F_ANTIGUEDAD)) rs.F_I = static_cast<double>(emp.F_ANTIGUEDAD);
        rs.F_F = static_cast<double>(prf.Fechafin);
        PROPDENO(rs);
        rs.Denom_3 = rs.DENOMG;
    }

    rs.F_I = savedStart;
    if (rs.Denom_3 <= 0) rs.Denom_3 = rs.DENOM_1;

    TRACE(rs) << " FINAL REVISA DENOMINADOR 3  DENOM_1$ " << rs.DENOM_1 << " DENOM_2$ " << rs.Denom_2 << " DENOM_3$ "
              << rs.Denom_3 << " RetDen1Prop " << rs.PrfDen1Prop << " DIAS$ " << rs.DIAS << " RetSemDenB "
              << rs.PrfDenomina_1 << " LOC:F_FIN " << D6(rs.loc.F_FIN);
}

}  // namespace srfs
