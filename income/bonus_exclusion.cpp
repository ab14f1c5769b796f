// Bonus and voucher exclusion: the monthly amount of the bonus grouping is
// taken out of the income when the monthly wage base does not exceed the wage
// cap, itself limited by the bonus cap. The settings are read at every call,
// each at the step that first needs it.
#include "income/income.h"
#include "state/params.h"
#include "trace/trace.h"

namespace srfs {

namespace {

constexpr double kPercent = 100.0;

// The cap of a measure: N units of a minimum salary, of the informed amount
// or of the tax unit; an unknown measure gives no room at all.
double capOf(const RunState& rs, std::string_view measure, double units) {
    const host::VsyRecord& vsy = rs.h().vsy;
    const std::string m = rtupper(measure);
    if (m == upper("Convencional")) return vsy.SAL_MIN_CONV * units;
    if (m == upper("Legal")) return vsy.SAL_MIN_LEGA * units;
    if (m == upper("Empresa")) return vsy.SAL_MIN_EMPR * units;
    if (m == upper("Informado")) return (rs.RetTopTik > 0 ? rs.RetTopTik : vsy.SAL_MIN_CONV) * units;
    if (m == upper("UVT")) return rs.RetVlrUVT * units;
    return 0;
}

// The minimum salaries and the remaining figures shared by both cap lines.
struct CapFigures {
    const RunState& rs;
};

Line& operator<<(Line& l, CapFigures f) {
    const RunState& rs = f.rs;
    const host::VsyRecord& vsy = rs.h().vsy;
    return l << " Vsy:SAL_MIN_CONV " << vsy.SAL_MIN_CONV << " Vsy:SAL_MIN_LEGA " << vsy.SAL_MIN_LEGA
             << " Vsy:SAL_MIN_EMPR " << vsy.SAL_MIN_EMPR << " wBaseTIK$ " << rs.wBaseTIK << " TopBase$ " << rs.TopBase
             << " wDedTIK$ " << rs.wDedTIK << " RetTopTik " << rs.RetTopTik << " RetVlrUVT " << rs.RetVlrUVT;
}

}  // namespace

void calculaTIKE(RunState& rs) {
    TRACE(rs) << " calculaTIKE RetAgTik " << rs.RetAgTik;

    // Bonuses and vouchers of the window; nothing to exclude when the
    // total is not positive (a negative total stays as it is).
    rs.wDedTIK = 0;
    if (rs.RetAgTik.blank()) return;
    rs.wDedTIK = accumulated(rs, rs.RetAgTik.str(), windowStart(rs), rs.loc.F_FIN);
    TRACE(rs) << " Bono wDedTIK$  " << rs.wDedTIK << " RetAgTik " << rs.RetAgTik << " F_I$ " << D6(rs.F_I)
              << " LOC:F_FIN " << D6(rs.loc.F_FIN);
    if (rs.wDedTIK <= 0) return;
    rs.detail.bonusTotal = rs.wDedTIK;

    // Divisor of the bonuses. Denom_3$ is the one the health revision left
    // for the last employee it revised (0 for the first of the run).
    rs.RetTipDivTik = paramText(rs, param::RetTipDivTik);
    const std::string choice = rtupper(rs.RetTipDivTik.str());
    if (choice == "2")
        rs.DivisorTiket = rs.Denom_2;
    else if (choice == "3")
        rs.DivisorTiket = rs.Denom_3;
    else
        rs.DivisorTiket = rs.DENOM_1;
    TRACE(rs) << " Bono wDedTIK$  " << rs.wDedTIK << " DivisorTiket$ " << rs.DivisorTiket << " RetTipDivTik "
              << rs.RetTipDivTik << " Denom_1$ " << rs.DENOM_1 << " Denom_2$ " << rs.Denom_2 << " Denom_3$ "
              << rs.Denom_3;

    // A fixed divisor replaces the choice.
    rs.RetDivTik = paramNumber(rs, param::RetDivTik);
    if (rs.RetDivTik > 0) rs.DivisorTiket = rs.RetDivTik;
    TRACE(rs) << " Bonos anual Tiket " << rs.wDedTIK << " de Agrupacion " << rs.RetAgTik << " entre el " << D6(rs.F_I)
              << " y el " << D6(rs.loc.F_FIN) << " RetDivTik " << rs.RetDivTik;

    // Monthly bonus amount.
    if (zeroDivisor(rs, rs.DivisorTiket, "DivisorTiket$")) return;
    rs.wDedTIK /= rs.DivisorTiket;
    rs.detail.bonusMonthly = rs.wDedTIK;
    rs.detail.bonusStage = 1;
    TRACE(rs) << " wDedTIK$ " << rs.wDedTIK << " divisor " << rs.DENOM_1 << " RetDivTik " << rs.RetDivTik
              << " DivisorTiket$ " << rs.DivisorTiket;
    if (rs.wDedTIK <= 0) {
        rs.wDedTIK = 0;
        return;
    }

    // Without a wage-base grouping the whole monthly amount is excluded,
    // with no wage test and no cap.
    rs.wBaseTIK = 0;
    rs.RetAgBaseTik = paramText(rs, param::RetAgBaseTik);
    TRACE(rs) << " Agrupacion base bonos RetAgBaseTik " << rs.RetAgBaseTik;
    if (rs.RetAgBaseTik.blank()) return;

    // Monthly wage base, less the benefit share of an integral salary.
    rs.RetFactPres = paramText(rs, param::RetFactPres);
    if (rs.RetFactPres.blank()) rs.RetFactPres = blankFallback(param::RetFactPres);
    rs.wBaseTIK = accumulated(rs, rs.RetAgBaseTik.str(), windowStart(rs), rs.loc.F_FIN);
    TRACE(rs) << " Tope de los devengos wBaseTIK$ " << rs.wBaseTIK << " de Agrupacion " << rs.RetAgBaseTik
              << " entre el " << D6(rs.F_I) << " y el " << D6(rs.loc.F_FIN);
    rs.detail.wageTotal = rs.wBaseTIK;
    INTEGRAL(rs);
    rs.detail.wageAfterIntegral = rs.wBaseTIK;
    rs.detail.bonusStage = 2;
    if (zeroDivisor(rs, rs.DivisorTiket, "DivisorTiket$")) return;
    rs.wBaseTIK /= rs.DivisorTiket;
    TRACE(rs) << " Tope de los devengos Mensual wBaseTIK$ " << rs.wBaseTIK << " divisor " << rs.DENOM_1
              << " RetDivTik " << rs.RetDivTik << " DivisorTiket$ " << rs.DivisorTiket;

    // No wage: nothing to exclude.
    if (rs.wBaseTIK <= 0) {
        rs.wDedTIK = 0;
        return;
    }

    // Wage cap: a wage above it loses the exclusion; equal passes.
    rs.TopBase = 0;
    rs.RetSalTopeBas = paramText(rs, param::RetSalTopeBas);
    if (rs.RetSalTopeBas.blank()) rs.RetSalTopeBas = blankFallback(param::RetSalTopeBas);
    rs.RetNSalTopeBas = paramNumber(rs, param::RetNSalTopeBas);
    if (rs.RetNSalTopeBas <= 0) rs.RetNSalTopeBas = fallbackNumber(rs, param::RetNSalTopeBas);
    rs.RetTopTik = paramNumber(rs, param::RetTopTik);
    rs.TopBase = capOf(rs, rs.RetSalTopeBas.str(), rs.RetNSalTopeBas);
    rs.detail.bonusStage = 3;
    TRACE(rs) << " TopBase$ " << rs.TopBase << " RetSalTopeBas " << rs.RetSalTopeBas << " RetNSalTopeBas "
              << rs.RetNSalTopeBas << CapFigures{rs};
    if (rs.wBaseTIK > rs.TopBase) {
        rs.wDedTIK = 0;
        return;
    }

    // Bonus cap on the monthly amount excluded.
    rs.TopTik = 0;
    rs.RetSalTopeTik = paramText(rs, param::RetSalTopeTik);
    if (rs.RetSalTopeTik.blank()) rs.RetSalTopeTik = blankFallback(param::RetSalTopeTik);
    rs.RetNSalTopeTik = paramNumber(rs, param::RetNSalTopeTik);
    if (rs.RetNSalTopeTik <= 0) rs.RetNSalTopeTik = fallbackNumber(rs, param::RetNSalTopeTik);
    rs.TopTik = capOf(rs, rs.RetSalTopeTik.str(), rs.RetNSalTopeTik);
    rs.detail.bonusStage = 4;
    TRACE(rs) << " TopTik$ " << rs.TopTik << " RetSalTopeTik " << rs.RetSalTopeTik << " RetNSalTopeTik "
              << rs.RetNSalTopeTik << CapFigures{rs};
    if (rs.wDedTIK > rs.TopTik) rs.wDedTIK = rs.TopTik;
    TRACE(rs) << " wDedTIK$ " << rs.wDedTIK << " TopTik$ " << rs.TopTik;
}

void INTEGRAL(RunState& rs) {
    const host::EmpRecord& e = rs.emp();
    const host::VsyRecord& vsy = rs.h().vsy;
    TRACE(rs) << " INTEGRAL EMP:Rel_Laboral " << e.Rel_Laboral << " VSY:Rel_SalIn " << vsy.Rel_SalIn << "RetFactPres "
              << rs.RetFactPres << " EMP:Fact_Prest " << e.Fact_Prest << " VSY:Porc_Sal_Int " << vsy.Porc_Sal_Int;
    if (!sameText(e.Rel_Laboral, vsy.Rel_SalIn)) return;
    if (!(rs.RetFactPres == "S")) return;
    // The employee's own benefit share wins whenever it is positive.
    const double p = e.Fact_Prest > 0 ? e.Fact_Prest : vsy.Porc_Sal_Int;
    if (p > 0) {
        rs.wBaseTIK *= 1 - p / kPercent;
        TRACE(rs) << "      Tope de los devengos Integral wBaseTIK$ " << rs.wBaseTIK << " Factor Prestacional "
                  << p / kPercent;
    }
}

}  // namespace srfs
