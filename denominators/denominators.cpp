// The employee's denominators: the configured divisors of the period, scaled
// for a late entrant, reduced for absences and split at the cut-off date.
#include <string>

#include "denominators/denominators.h"
#include "trace/trace.h"

namespace srfs {

namespace {

constexpr long kDays360Year = 360;   // day count of a whole period on 30-day months
constexpr long kCalendarYear = 365;  // day count of a whole period on calendar days
constexpr double kDaysPerMonth = 30;
constexpr double kMonthsPerYear = 12;

bool calendarDaysChosen(const RunState& rs) { return rtupper(rs.prf.TipCld.str()) == "J"; }

// Late entry: one configured denominator made proportional over the entry
// date to the period end; its day count becomes the days of that window.
void proportional(RunState& rs, double& denom, long& days) {
    rs.DENOMG = denom;
    rs.F_F = static_cast<double>(rs.loc.F_FIN);
    PROPDENO(rs);
    denom = rs.DENOMG;
    days = static_cast<long>(rs.DIAS);
}

// Cut-off split of DENOM_1$ and Denom_2$ into the shares before and after
// PrfFechaCorte. The month counts use 30-day months with the days of the
// month as they are, whatever the calendar setting.
void splitAtCutOff(RunState& rs) {
    const bool noSplit = rtupper(rs.RetSinDivDen.str()) == "S";
    const DayNumber first = static_cast<DayNumber>(rs.F_I);

    rs.DIAS = static_cast<double>(days360(first, rs.PrfFechaCorte));
    rs.Meses = rs.DIAS / kDaysPerMonth;
    rs.Denombase11 = rs.Meses;
    rs.Denom11 = rs.Meses * rs.DENOM_1 / kMonthsPerYear;
    if (rs.Denom11 <= 0) rs.Denom11 = 0;
    rs.Denom12 = rs.DENOM_1 - rs.Denom11;
    TRACE(rs) << " Meses$ " << rs.Meses << " DIAS$ " << rs.DIAS << " PrfFechaCorte " << D6(rs.PrfFechaCorte)
              << " f_I$ " << D6(rs.F_I) << " Denom_1$ " << rs.DENOM_1 << " Denom11$ " << rs.Denom11 << " Denom12$ "
              << rs.Denom12;
    if (noSplit) {
        rs.Denom11 = rs.DENOM_1;
        rs.Denom12 = rs.DENOM_1;
        TRACE(rs) << " RetSinDivDen " << rs.RetSinDivDen << " Denom11$ " << rs.Denom11 << " Denom12$ " << rs.Denom12;
    }

    rs.DIAS = static_cast<double>(days360(rs.PrfFechaCorte + 1, rs.loc.F_FIN));
    rs.Meses = rs.DIAS / kDaysPerMonth;
    rs.Denombase21 = rs.Meses;
    rs.Denom21 = rs.Meses * rs.DENOM_1 / kMonthsPerYear;  // the income denominator
    if (rs.Denom21 <= 0) rs.Denom21 = 0;
    rs.Denom22 = rs.Denom_2 - rs.Denom21;  // the second denominator
    TRACE(rs) << " Meses$ " << rs.Meses << " DIAS$ " << rs.DIAS << " PrfFechaCorte " << D6(rs.PrfFechaCorte)
              << " f_I$ " << D6(rs.F_I) << " Denom_1$ " << rs.DENOM_1 << " Denom21$ " << rs.Denom21 << " Denom_2$ "
              << rs.Denom_2 << " Denom22$ " << rs.Denom22;
    if (noSplit) {
        rs.Denom21 = rs.Denom_2;
        rs.Denom22 = rs.Denom_2;
        TRACE(rs) << " RetSinDivDen " << rs.RetSinDivDen << " Denom21$ " << rs.Denom21 << " Denom22$ " << rs.Denom22;
    }

    TRACE(rs) << " RetSinDivDen " << rs.RetSinDivDen << " Denom11$ " << rs.Denom11 << " Denom12$ " << rs.Denom12;
}

}  // namespace

void calculaDenominadores(RunState& rs) {
    const host::EmpRecord& emp = rs.emp();
    TRACE(rs) << std::string(35, ' ');
    TRACE(rs) << " Inicia calculaDenominadores PrfDenomina_1 " << rs.PrfDenomina_1 << " PrfDenomina_2 "
              << rs.PrfDenomina_2 << " PrfDenomina_3 " << rs.PrfDenomina_3 << " PrfDenomina_4 " << rs.PrfDenomina_4;

    // Configured values.
    rs.DENOM_1 = static_cast<double>(rs.PrfDenomina_1);
    rs.Denom_2 = static_cast<double>(rs.PrfDenomina_2 > 0 ? rs.PrfDenomina_2 : rs.PrfDenomina_1);
    rs.Denom_4 = static_cast<double>(rs.PrfDenomina_4 > 0 ? rs.PrfDenomina_4 : rs.PrfDenomina_2);
    TRACE(rs) << " CalculaDenominadores antes de EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD) << " LOC:F_INI "
              << D6(rs.loc.F_INI) << " Prf:TipCld " << rs.prf.TipCld << " DENOM_1$ " << rs.DENOM_1 << " Denom_2$ "
              << rs.Denom_2 << " PrfDen1Prop " << rs.PrfDen1Prop << " Denom_4$ " << rs.Denom_4;

    // Day counts of a whole period.
    const long wholePeriod = calendarDaysChosen(rs) ? kCalendarYear : kDays360Year;
    rs.DIASDEN1 = wholePeriod;
    rs.DIASDEN2 = wholePeriod;
    rs.DIASDEN4 = wholePeriod;
    TRACE(rs) << " EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD) << " LOC:F_INI " << D6(rs.loc.F_INI) << " F_I$ "
              << D6(rs.F_I);

    // Late entry: the denominators cover the entry date to the period end.
    if (emp.F_ANTIGUEDAD > rs.loc.F_INI) {
        if (rs.ret.VerEMR == "S") VerEMR(rs);
        rs.loc.MOVDEN = 1;
        rs.F_I = static_cast<double>(emp.F_ANTIGUEDAD);
        proportional(rs, rs.DENOM_1, rs.DIASDEN1);
        proportional(rs, rs.Denom_2, rs.DIASDEN2);
        proportional(rs, rs.Denom_4, rs.DIASDEN4);
    }
    TRACE(rs) << " Prf:TipCld " << rs.prf.TipCld << " DIASDEN1 " << rs.DIASDEN1 << " DIASDEN2 " << rs.DIASDEN2
              << " F_I$ " << D6(rs.F_I);

    // Fallbacks to the income denominator.
    if (rs.Denom_2 <= 0) rs.Denom_2 = rs.DENOM_1;
    if (rs.Denom_4 <= 0) rs.Denom_4 = rs.DENOM_1;

    rs.detail.denom1Entry = rs.DENOM_1;
    rs.detail.daysEntry = static_cast<double>(rs.DIASDEN1);
    RevisaAusencias(rs);
    TRACE(rs) << " Fin calculaDenominadores DENOM_1$ " << rs.DENOM_1 << " DENOM_2$ " << rs.Denom_2 << " DENOM_3$ "
              << rs.Denom_3 << " Denom_4$ " << rs.Denom_4 << " RetDen1Prop " << rs.PrfDen1Prop << " DIAS$ " << rs.DIAS
              << " RetSemDenB " << rs.PrfDenomina_1;

    rs.rpt.DENOM_1 = rs.DENOM_1;

    if (rs.PrfFechaCorte > 0) splitAtCutOff(rs);

    TRACE(rs) << " DENOM_1$ " << rs.DENOM_1 << " DENOM_2$ " << rs.Denom_2 << " Denom11$ " << rs.Denom11
              << " Denom12$ " << rs.Denom12 << " Denom21$ " << rs.Denom21 << " Denom22$ " << rs.Denom22
              << " RetSinDivDen " << rs.RetSinDivDen << " Denombase11$ " << rs.Denombase11 << " Denombase21$ "
              << rs.Denombase21;
}

}  // namespace srfs
