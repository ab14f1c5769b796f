// Proportional denominator and the service-period lookup.
//
// The proportional denominator turns a configured denominator (months) into
// the share that fits the window F_I$..F_F$ plus the days of earlier service
// periods (DiaMulR$). The lookup counts those earlier days from the service
// history EMR of a re-hired employee.
#include <string>

#include "denominators/denominators.h"
#include "trace/trace.h"

namespace srfs {

namespace {

constexpr double kDaysPerMonth = 30;          // a month of the 30-day calendar
constexpr double kDays360Year = 360;          // a year of 30-day months
constexpr double kCalendarYear = 365;         // a year of calendar days
constexpr double kWholeYearDenominator = 13;  // the configured value PM and PC keep for long windows
constexpr double kPmMinDays = 330;            // PM keeps the scaled value above this many days
constexpr double kPcMinDays = 359;            // PC keeps it only for a full 360-day window
constexpr int kCappedDay = 30;                // the 31st counts as the 30th at the end of the window

DayNumber whole(double day) { return static_cast<DayNumber>(day); }  // truncated toward zero

// Calendar of the proportional rule: "J" in either letter case = calendar days.
bool calendarDaysChosen(const RunState& rs) { return rtupper(rs.prf.TipCld.str()) == "J"; }

// 30-day months from s to e, both included, with the day of e capped at 30
// and the day of s taken as it is.
long days360EndCapped(DayNumber s, DayNumber e) {
    const Ymd a = ymdOf(s);
    const Ymd b = ymdOf(e);
    const int endDay = b.day > kCappedDay ? kCappedDay : b.day;
    return (b.year - a.year) * 360L + (b.month - a.month) * 30L + (endDay - a.day) + 1;
}

}  // namespace

void PROPDENO(RunState& rs) {
    const DayNumber first = whole(rs.F_I);
    const DayNumber last = whole(rs.F_F);
    if (calendarDaysChosen(rs)) {
        rs.DIAS = static_cast<double>(calendarDays(first, last)) + rs.DiaMulR;
        // Under calendar days the rule "P" (as stored, upper case) gives whole
        // months and every other rule the share of a 365-day year.
        if (rs.PrfDen1Prop.str() == "P   ")
            rs.DENOMG = rs.DIAS / kDaysPerMonth;
        else
            rs.DENOMG = rs.DIAS * rs.DENOMG / kCalendarYear;
    } else {
        rs.DIAS = static_cast<double>(days360EndCapped(first, last)) + rs.DiaMulR;
        TRACE(rs) << " EPrfDen1Prop DIAS$ " << rs.DIAS << " DENOMG$ " << rs.DENOMG << " PrfDen1Prop "
                  << rs.PrfDen1Prop << " DiaMulR$ " << rs.DiaMulR;
        const std::string rule = rtupper(rs.PrfDen1Prop.str());
        if (rule == "P") {
            rs.DENOMG = rs.DIAS * rs.DENOMG / kDays360Year;
        } else if (rule == "PM") {
            if (rs.DENOMG == kWholeYearDenominator && rs.DIAS > kPmMinDays)
                rs.DENOMG = rs.DIAS * rs.DENOMG / kDays360Year;
            else
                rs.DENOMG = rs.DIAS / kDaysPerMonth;
        } else if (rule == "PC") {
            if (rs.DENOMG == kWholeYearDenominator && rs.DIAS > kPcMinDays)
                rs.DENOMG = rs.DIAS * rs.DENOMG / kDays360Year;
            else
                rs.DENOMG = rs.DIAS / kDaysPerMonth;
        } else {
            rs.DENOMG = rs.DIAS / kDaysPerMonth;
        }
    }
    TRACE(rs) << " EN PROPDENO_ FECHA FINAL " << D6(rs.F_F) << " FECHA INICIAL " << D6(rs.F_I) << " DIAS$ " << rs.DIAS
              << " DENOMG$ " << rs.DENOMG << " PrfDen1Prop " << rs.PrfDen1Prop << " DiaMulR$ " << rs.DiaMulR;
}

void VerEMR(RunState& rs) {
    host::HostContext& h = rs.h();
    const host::EmpRecord& emp = rs.emp();
    const DayNumber first = whole(rs.F_I);
    const DayNumber last = whole(rs.F_F);
    TRACE_DIRECT(rs) << " VerEMR_ F_I$ " << D6(rs.F_I) << " F_F$ " << D6(rs.F_F);

    rs.DiaMulR = 0;
    // The employee code goes into the statement only as an SQL literal.
    const std::string sql = "SELECT * FROM EMR  WHERE  EMR.EMPLEADO = " + h.services->FNSQLFMT(emp.EMPLEADO.str()) +
                            " ORDER BY EMR.F_ANTIGUEDAD";
    rs.SqlText = sql.substr(0, RunState::kSqlBuffer - 1);

    if (!h.db->send(host::Table::EMR, rtrim(rs.SqlText))) {
        const host::DbError& err = h.db->lastError();
        reportFailure(rs, err.error + " " + err.fileError);
    } else {
        // The 30-day calendar only for "C" exactly; both days of the month as they are.
        const bool months30 = rs.prf.TipCld.str() == "C";
        while (h.db->next(host::Table::EMR)) {
            const host::EmrRecord& emr = h.emr;
            TRACE_DIRECT(rs) << " VerEMR F_I$ " << D6(rs.F_I) << " F_F$ " << D6(rs.F_F) << " EMR:F_Antiguedad "
                             << D6(emr.F_Antiguedad) << " EMP:F_Antiguedad " << D6(emp.F_ANTIGUEDAD)
                             << " EMR:F_Retiro " << D6(emr.F_Retiro);
            if (emr.F_Antiguedad >= emp.F_ANTIGUEDAD) break;  // the current period (or a later one)
            if (emr.F_Antiguedad >= last) break;              // starts after the window
            if (emr.F_Retiro < first) continue;               // ended before the window
            rs.loc.FECHAMRET = emr.F_Antiguedad > first ? emr.F_Antiguedad : first;
            const long days =
                months30 ? days360(rs.loc.FECHAMRET, emr.F_Retiro) : calendarDays(rs.loc.FECHAMRET, emr.F_Retiro);
            rs.DiaMulR += static_cast<double>(days);
            TRACE_DIRECT(rs) << " Dias Multiples Retiros " << rs.DiaMulR << " EMR:F_Retiro " << D6(emr.F_Retiro)
                             << " LOC:FECHAMRET " << D6(rs.loc.FECHAMRET) << " Prf:TipCld " << rs.prf.TipCld;
        }
        // A row that fails to read is not the end of the history: the lookup
        // failed, is reported as a failed statement is, and counts no row, so
        // the denominators are never made from part of the earlier service.
        if (h.db->fetchFailed()) {
            const host::DbError& err = h.db->lastError();
            reportFailure(rs, err.error + " " + err.fileError);
            rs.DiaMulR = 0;
        }
    }
    TRACE_DIRECT(rs) << " Dias Multiples Retiros TOTALES " << rs.DiaMulR << " RET:VerEMR " << rs.ret.VerEMR.trimmed();
}

}  // namespace srfs
