// Proportional denominator under both calendars and every rule, and the
// service-period lookup on the in-memory service history.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "denominators/denominators.h"
#include "tests/support/fixture.h"

namespace srfs {
namespace {

using test::D;
using test::Fixture;

// Pins PROPDENO, which turns a window of days into a denominator, and VerEMR, which finds the days
// of earlier service that PROPDENO adds. Both read the window from F_I and F_F and the calendar
// from TipCld, so these must be set first. They meet in DiaMulR: VerEMR replaces it with the days
// found in the employee's history rows, and PROPDENO adds it to its own count before applying the
// rule. The tests call them separately, with tables for the arithmetic and single tests for the
// SQL text, the trace lines and the two ways a database error is reported.
struct PropCase {
    const char* name;
    DayNumber first, last;
    const char* tipCld;
    const char* rule;
    double configured;
    double diaMulR;
    double days;   // expected DIAS$
    double denom;  // expected DENOMG$
};
void PrintTo(const PropCase& c, std::ostream* os) { *os << c.name; }

class ProportionalDenominator : public ::testing::TestWithParam<PropCase> {};

TEST_P(ProportionalDenominator, CountsTheWindowAndAppliesTheRule) {
    const PropCase& c = GetParam();
    Fixture f;
    RunState& rs = *f.rs;
    rs.F_I = static_cast<double>(c.first);
    rs.F_F = static_cast<double>(c.last);
    rs.prf.TipCld = c.tipCld;
    rs.PrfDen1Prop = c.rule;
    // DENOMG is both input and output: it carries the configured denominator in and the
    // proportional one out, so a second call needs it set again.
    rs.DENOMG = c.configured;
    rs.DiaMulR = c.diaMulR;
    PROPDENO(rs);
    EXPECT_DOUBLE_EQ(rs.DIAS, c.days);
    EXPECT_NEAR(rs.DENOMG, c.denom, 1e-12);
}

// 15 March to 31 December: 286 days on 30-day months (the 31st counts as 30),
// 292 calendar days.
const DayNumber kMar15 = D(2016, 3, 15);
// Both ends count: nine months of 30 days plus 30 - 15 + 1 gives 286.
const DayNumber kDec31 = D(2016, 12, 31);

// On 30-day months P scales by 360, and other rules divide by 30 with two exceptions for a
// configured 13: PM scales above 330 days (331 * 13 / 360 = 11.9527) and PC at the full 360. A
// start on the 31st is not lowered: 31 January to 30 June is 5 * 30 + 30 - 31 + 1 = 150. Under J
// the roles turn round: capital P divides by 30, anything else takes a share of 365, and a small p
// no longer counts as P. A negative count passes through, as in -30 / 30 = -1; REV_DENOM deals
// with it.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProportionalDenominator,
    ::testing::Values(
        PropCase{"P_scales_to_360", kMar15, kDec31, "", "P", 13, 0, 286, 286.0 * 13 / 360},  // 10.3277...
        PropCase{"P_lower_case", kMar15, kDec31, "C", "p", 13, 0, 286, 286.0 * 13 / 360},
        PropCase{"PM_short_window_months", kMar15, kDec31, "", "PM", 13, 0, 286, 286.0 / 30},  // 9.5333...
        PropCase{"PC_short_window_months", kMar15, kDec31, "", "PC", 13, 0, 286, 286.0 / 30},
        PropCase{"blank_rule_months", kMar15, kDec31, "", "", 13, 0, 286, 286.0 / 30},
        PropCase{"other_rule_months", kMar15, kDec31, "X", "XY", 13, 0, 286, 286.0 / 30},
        PropCase{"PM_over_330_days_keeps_13", D(2016, 1, 30), kDec31, "", "PM", 13, 0, 331,
                 331.0 * 13 / 360},                                                                // 11.9527...
        PropCase{"PC_331_days_months", D(2016, 1, 30), kDec31, "", "PC", 13, 0, 331, 331.0 / 30},  // 11.0333...
        PropCase{"PM_330_days_months", D(2016, 2, 1), kDec31, "", "PM", 13, 0, 330, 11},
        PropCase{"PM_other_than_13_months", D(2016, 1, 30), kDec31, "", "PM", 12, 0, 331, 331.0 / 30},
        PropCase{"PC_full_year_keeps_13", D(2016, 1, 1), kDec31, "", "PC", 13, 0, 360, 13},
        PropCase{"PC_359_days_months", D(2016, 1, 2), kDec31, "", "PC", 13, 0, 359, 359.0 / 30},
        PropCase{"start_on_31st_taken_as_is", D(2016, 1, 31), D(2016, 6, 30), "", "", 13, 0, 150, 5},
        PropCase{"J_P_whole_months", kMar15, kDec31, "J", "P", 13, 0, 292, 292.0 / 30},  // 9.7333...
        PropCase{"j_P_whole_months", kMar15, kDec31, "j", "P", 13, 0, 292, 292.0 / 30},
        PropCase{"J_blank_share_of_365", kMar15, kDec31, "J", "", 13, 0, 292, 10.4},
        PropCase{"J_lower_p_share_of_365", kMar15, kDec31, "J", "p", 13, 0, 292, 10.4},
        PropCase{"J_PM_share_of_365", kMar15, kDec31, "J", "PM", 13, 0, 292, 10.4},
        PropCase{"P_of_zero_stays_zero", kMar15, kDec31, "", "P", 0, 0, 286, 0},
        PropCase{"default_of_zero_gives_months", kMar15, kDec31, "", "", 0, 0, 286, 286.0 / 30},
        PropCase{"earlier_service_days_added", D(2016, 5, 1), kDec31, "", "", 13, 61, 301, 301.0 / 30},
        PropCase{"J_earlier_service_days_added", D(2016, 5, 1), kDec31, "J", "", 13, 60, 305, 305.0 * 13 / 365},
        PropCase{"window_ending_before_start", D(2016, 7, 1), D(2016, 6, 30), "", "P", 13, 0, 0, 0},
        PropCase{"window_ending_long_before_start", D(2016, 8, 1), D(2016, 6, 30), "", "", 13, 0, -30, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The 30-day branch writes one line after counting, with DENOMG still 13, and one after the rule
// has replaced it.
TEST(ProportionalDenominatorTrace, ThirtyDayMonthsWriteTheCountAndTheResult) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    // Rounding to the nearest day would start on 16 March and count 285.
    rs.F_I = static_cast<double>(kMar15) + 0.6;  // a start held in a double is truncated
    rs.F_F = static_cast<double>(kDec31);
    rs.PrfDen1Prop = "P";
    rs.DENOMG = 13;
    rs.DiaMulR = 0;
    PROPDENO(rs);
    EXPECT_DOUBLE_EQ(rs.DIAS, 286);
    // ASSERT ends the test here if a line is missing, so the indexing below never reads past the
    // end.
    ASSERT_EQ(f.db.rru.size(), 2u);
    EXPECT_EQ(f.db.rru[0], " EPrfDen1Prop DIAS$ 286 DENOMG$ 13 PrfDen1Prop P    DiaMulR$ 0");
    EXPECT_EQ(f.db.rru[1], " EN PROPDENO_ FECHA FINAL 31.12.2016 FECHA INICIAL 15.03.2016 DIAS$ 286 DENOMG$ " +
                               traceNumber(286.0 * 13 / 360) + " PrfDen1Prop P    DiaMulR$ 0");
}

// The calendar-day branch has no line for the count, so a single line is expected where the 30-day
// branch gives two.
TEST(ProportionalDenominatorTrace, CalendarDaysWriteOnlyTheResultAndNothingWhenOff) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    rs.prf.TipCld = "J";
    rs.F_I = static_cast<double>(kMar15);
    rs.F_F = static_cast<double>(kDec31);
    rs.DENOMG = 13;
    PROPDENO(rs);
    ASSERT_EQ(f.db.rru.size(), 1u);
    EXPECT_EQ(f.db.rru[0],
              " EN PROPDENO_ FECHA FINAL 31.12.2016 FECHA INICIAL 15.03.2016 DIAS$ 292 DENOMG$ 10.4 PrfDen1Prop      "
              "DiaMulR$ 0");
    // The second call takes the 30-day branch, the one with more lines, and the size must still be
    // 1.
    rs.RetDebug = 0;
    rs.prf.TipCld = "";
    // The first call left 10.4 in DENOMG.
    rs.DENOMG = 13;
    PROPDENO(rs);
    EXPECT_EQ(f.db.rru.size(), 1u);
}

// ---------------------------------------------------------------- lookup

host::EmrRecord period(std::string_view emp, DayNumber from, DayNumber to) {
    // Both dates belong to the period: 10 to 19 January counts as 10 days.
    host::EmrRecord r;
    r.EMPLEADO = emp;
    r.F_Antiguedad = from;
    r.F_Retiro = to;
    return r;
}

// The order of rows matters, because the lookup stops at the first row that starts the current
// service or lies at or beyond the window end.
struct LookupCase {
    const char* name;
    std::vector<host::EmrRecord> rows;  // in the order the database delivers them
    const char* tipCld;
    DayNumber first, last, hired;
    double diaMulR;       // expected DiaMulR$
    DayNumber fechamret;  // expected LOC:FECHAMRET (0: not set)
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class ServicePeriodLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ServicePeriodLookup, CountsTheEarlierDaysInsideTheWindow) {
    const LookupCase& c = GetParam();
    Fixture f;
    RunState& rs = *f.rs;
    f.employee("E1", c.hired);
    f.db.emrRows = c.rows;
    // This row covers the whole of 2016 and starts before the usual hire date, so if it were read
    // for E1 the no_rows case would no longer give 0.
    f.db.emrRows.push_back(period("E2", D(2016, 1, 1), D(2016, 12, 31)));  // another employee's history
    rs.prf.TipCld = c.tipCld;
    rs.F_I = static_cast<double>(c.first);
    rs.F_F = static_cast<double>(c.last);
    rs.DiaMulR = 99;  // a value left over is replaced
    VerEMR(rs);
    EXPECT_DOUBLE_EQ(rs.DiaMulR, c.diaMulR);
    // FECHAMRET is the start of the last period counted, raised to the window start if the period
    // began earlier. With two periods it is 1 February, not 10 January.
    EXPECT_EQ(rs.loc.FECHAMRET, c.fechamret);
}

const DayNumber kJan1 = D(2016, 1, 1);
const DayNumber kMay1 = D(2016, 5, 1);

// Only a capital C counts in 30-day months here, and an end on the 31st keeps its 31: 1 February
// to 31 March is 30 + 31 - 1 + 1 = 61, against 60 calendar days in 2016 and 59 in 2015. A blank
// TipCld means calendar days, whereas PROPDENO takes blank as 30-day months. A start before the
// window is cut to 1 January (91 days), but an end after it is kept: 1 February to 31 August gives
// 211 with a window ending on 30 June. In the two rows that end the lookup, the 61 days behind
// them are not counted.
INSTANTIATE_TEST_SUITE_P(
    Rows, ServicePeriodLookup,
    ::testing::Values(
        LookupCase{"months_31st_counts_as_31",
                   {period("E1", D(2016, 2, 1), D(2016, 3, 31))},
                   "C",
                   kJan1,
                   kDec31,
                   kMay1,
                   61,
                   D(2016, 2, 1)},
        LookupCase{"calendar_days_leap_year",
                   {period("E1", D(2016, 2, 1), D(2016, 3, 31))},
                   "J",
                   kJan1,
                   kDec31,
                   kMay1,
                   60,
                   D(2016, 2, 1)},
        LookupCase{"calendar_days_common_year",
                   {period("E1", D(2015, 2, 1), D(2015, 3, 31))},
                   "J",
                   D(2015, 1, 1),
                   D(2015, 12, 31),
                   D(2015, 5, 1),
                   59,
                   D(2015, 2, 1)},
        LookupCase{"blank_calendar_is_calendar_days",
                   {period("E1", D(2016, 2, 1), D(2016, 3, 31))},
                   "",
                   kJan1,
                   kDec31,
                   kMay1,
                   60,
                   D(2016, 2, 1)},
        LookupCase{"lower_c_is_calendar_days",
                   {period("E1", D(2016, 2, 1), D(2016, 3, 31))},
                   "c",
                   kJan1,
                   kDec31,
                   kMay1,
                   60,
                   D(2016, 2, 1)},
        LookupCase{"started_before_window_counted_from_window_start",
                   {period("E1", D(2015, 10, 1), D(2016, 3, 31))},
                   "C",
                   kJan1,
                   kDec31,
                   kMay1,
                   91,
                   kJan1},
        LookupCase{"ended_before_window_skipped_later_rows_examined",
                   {period("E1", D(2015, 3, 1), D(2015, 6, 30)), period("E1", D(2016, 2, 1), D(2016, 3, 31))},
                   "C",
                   kJan1,
                   kDec31,
                   kMay1,
                   61,
                   D(2016, 2, 1)},
        LookupCase{"two_periods_added",
                   {period("E1", D(2016, 1, 10), D(2016, 1, 19)), period("E1", D(2016, 2, 1), D(2016, 3, 31))},
                   "J",
                   kJan1,
                   kDec31,
                   kMay1,
                   70,
                   D(2016, 2, 1)},
        LookupCase{"current_period_ends_the_lookup",
                   {period("E1", kMay1, D(2016, 12, 31)), period("E1", D(2016, 2, 1), D(2016, 3, 31))},
                   "C",
                   kJan1,
                   kDec31,
                   kMay1,
                   0,
                   0},
        LookupCase{"period_from_window_end_on_ends_the_lookup",
                   {period("E1", D(2016, 6, 30), D(2016, 7, 31)), period("E1", D(2016, 2, 1), D(2016, 3, 31))},
                   "C",
                   kJan1,
                   D(2016, 6, 30),
                   D(2016, 9, 1),
                   0,
                   0},
        LookupCase{"retirement_after_window_end_taken_unchanged",
                   {period("E1", D(2016, 2, 1), D(2016, 8, 31))},
                   "C",
                   kJan1,
                   D(2016, 6, 30),
                   D(2016, 9, 1),
                   211,
                   D(2016, 2, 1)},
        LookupCase{"no_rows", {}, "C", kJan1, kDec31, kMay1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServicePeriodLookupStatement, IsBuiltWithTheCodeAsLiteralAndLeftInSqlText) {
    Fixture f;
    RunState& rs = *f.rs;
    f.employee("E1", kMay1);
    rs.F_I = static_cast<double>(kJan1);
    rs.F_F = static_cast<double>(kDec31);
    VerEMR(rs);
    // The code goes into the literal with its padding blanks. The ORDER BY supports the early
    // stop: with the oldest period first, no earlier one can follow the current service.
    const std::string expected =
        "SELECT * FROM EMR  WHERE  EMR.EMPLEADO = 'E1                  ' ORDER BY EMR.F_ANTIGUEDAD";
    EXPECT_EQ(rs.SqlText, expected);
    ASSERT_EQ(f.db.sent.size(), 1u);
    EXPECT_EQ(f.db.sent[0].first, "EMR");
    EXPECT_EQ(f.db.sent[0].second, expected);

    // A quote in the code cannot end the literal.
    f.employee("O'X; DELETE", kMay1);
    // The second lookup adds another entry to sent, so back() is the statement for the new code.
    VerEMR(rs);
    EXPECT_EQ(f.db.sent.back().second,
              "SELECT * FROM EMR  WHERE  EMR.EMPLEADO = 'O''X; DELETE         ' ORDER BY EMR.F_ANTIGUEDAD");
}

// The first period ended in June 2015, before the window. It gets the line written for each row
// examined but no line with days, which only the counted second period has.
TEST(ServicePeriodLookupTrace, LinesAreAppendedDirectlyWhileTracing) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    rs.ret.VerEMR = "S";
    rs.prf.TipCld = "C";
    f.employee("E1", kMay1);
    f.db.emrRows = {period("E1", D(2015, 3, 1), D(2015, 6, 30)), period("E1", D(2016, 2, 1), D(2016, 3, 31))};
    rs.F_I = static_cast<double>(kJan1);
    rs.F_F = static_cast<double>(kDec31);
    VerEMR(rs);
    // The count line shows 61 for the one counted period and the closing line shows the total,
    // also 61. With two counted periods the totals line would hold their sum.
    const std::vector<std::string> expected = {
        " VerEMR_ F_I$ 01.01.2016 F_F$ 31.12.2016",
        " VerEMR F_I$ 01.01.2016 F_F$ 31.12.2016 EMR:F_Antiguedad 01.03.2015 EMP:F_Antiguedad 01.05.2016 "
        "EMR:F_Retiro 30.06.2015",
        " VerEMR F_I$ 01.01.2016 F_F$ 31.12.2016 EMR:F_Antiguedad 01.02.2016 EMP:F_Antiguedad 01.05.2016 "
        "EMR:F_Retiro 31.03.2016",
        " Dias Multiples Retiros 61 EMR:F_Retiro 31.03.2016 LOC:FECHAMRET 01.02.2016 Prf:TipCld C",
        " Dias Multiples Retiros TOTALES 61 RET:VerEMR S",
    };
    EXPECT_EQ(f.db.rru, expected);
}

// VerEMR's trace lines bypass LOG_RRU, so a failed append neither stops the run nor changes the
// count, even in interactive mode.
TEST(ServicePeriodLookupTrace, DirectLinesIgnoreAFailedAppend) {
    Fixture f;
    RunState& rs = *f.rs;
    f.h.syf.PROCESO_WEB = "srfs1";  // interactive: a failed LOG_RRU would stop
    rs.RetDebug = 1;
    f.employee("E1", kMay1);
    // Only the first append fails. With no history rows just two lines are due, the opening one
    // and the totals, and the second gets through.
    f.db.failAdd = 1;
    rs.F_I = static_cast<double>(kJan1);
    rs.F_F = static_cast<double>(kDec31);
    VerEMR(rs);
    EXPECT_TRUE(f.sys.stops.empty());
    ASSERT_EQ(f.db.rru.size(), 1u);  // the first line is lost, nothing reports it
    EXPECT_EQ(f.db.rru[0], " Dias Multiples Retiros TOTALES 0 RET:VerEMR");
}

// The fixture starts in web mode, where nobody can answer a prompt, so the error goes to the trace
// table although RetDebug is not set here.
TEST(ServicePeriodLookupFailure, WebModeTracesTheErrorWhateverTheSwitchAndCountsNothing) {
    Fixture f;
    RunState& rs = *f.rs;
    f.employee("E1", kMay1);
    f.db.emrRows = {period("E1", D(2016, 2, 1), D(2016, 3, 31))};
    f.db.failSend = 1;
    rs.F_I = static_cast<double>(kJan1);
    rs.F_F = static_cast<double>(kDec31);
    // The old 12 must not survive the failed statement, or PROPDENO would add days that belong to
    // no period.
    rs.DiaMulR = 12;
    VerEMR(rs);
    EXPECT_DOUBLE_EQ(rs.DiaMulR, 0);
    ASSERT_EQ(f.db.rru.size(), 1u);
    EXPECT_EQ(f.db.rru[0], "Error en SEND fallo simulado");
    EXPECT_TRUE(f.sys.stops.empty());
}

// The same failure with PROCESO_WEB set to srfs1 reaches the user as a prompt with the same text,
// and the trace table stays empty.
TEST(ServicePeriodLookupFailure, InteractiveModeShowsTheStopPrompt) {
    Fixture f;
    RunState& rs = *f.rs;
    f.h.syf.PROCESO_WEB = "srfs1";
    f.employee("E1", kMay1);
    f.db.emrRows = {period("E1", D(2016, 2, 1), D(2016, 3, 31))};
    f.db.failSend = 1;
    rs.F_I = static_cast<double>(kJan1);
    rs.F_F = static_cast<double>(kDec31);
    VerEMR(rs);
    EXPECT_DOUBLE_EQ(rs.DiaMulR, 0);
    ASSERT_EQ(f.sys.stops.size(), 1u);
    EXPECT_EQ(f.sys.stops[0], "Error en SEND fallo simulado");
    EXPECT_TRUE(f.db.rru.empty());
}

// The history stops on a read error after its first row: the lookup is a
// failed statement, not a shorter history. Reported like a failed statement
// (web mode: appended whatever the switch; interactive: the stop prompt), and
// no row counts, so the denominators are not made from part of the history.
TEST(ServicePeriodLookupFailure, ARowThatFailsToReadIsReportedAndNothingCounts) {
    // In-memory database whose second fetch from EMR fails; other tables and the other fetches
    // behave as in the base class.
    struct FailingHistory : test::MemoryDatabase {
        using MemoryDatabase::MemoryDatabase;
        int emrFetches = 0;
        bool failed = false;
        // The report joins the first two texts with a blank; the number and the table name do not
        // appear in it.
        host::DbError error{"Error en NEXT", "disco ilegible", 90, "EMR"};
        bool next(host::Table t) override {
            // The flag describes the latest fetch only, so it is cleared before each one.
            failed = false;
            if (t == host::Table::EMR && ++emrFetches == 2) {
                failed = true;
                return false;
            }
            return MemoryDatabase::next(t);
        }
        // next returns false both at the end of the rows and on an error, and this flag is what
        // tells the two apart.
        bool fetchFailed() const override { return failed; }
        const host::DbError& lastError() const override { return error; }
    };
    // Each pass builds a new fixture and database, so the fetch counter starts at 0 for both
    // modes.
    for (const bool web : {true, false}) {
        SCOPED_TRACE(web ? "web" : "interactive");
        Fixture f;
        FailingHistory db(f.h);
        // The run now reads and writes through db instead of the fixture's own database, so the
        // rows are set on db and the trace lines are read from it.
        f.h.db = &db;
        if (!web) f.h.syf.PROCESO_WEB = "srfs1";
        RunState& rs = *f.rs;
        f.employee("E1", kMay1);
        rs.prf.TipCld = "C";
        db.emrRows = {period("E1", D(2016, 1, 10), D(2016, 1, 19)), period("E1", D(2016, 2, 1), D(2016, 3, 31))};
        rs.F_I = static_cast<double>(kJan1);
        rs.F_F = static_cast<double>(kDec31);
        VerEMR(rs);
        // The first period was read without error and is worth 10 days, 10 to 19 January, yet the
        // result is 0 and not 10.
        EXPECT_DOUBLE_EQ(rs.DiaMulR, 0);
        const std::vector<std::string> report = {"Error en NEXT disco ilegible"};
        // Each mode reports once and through one channel; the next check makes sure that the other
        // channel stays empty.
        EXPECT_EQ(web ? db.rru : f.sys.stops, report);
        EXPECT_TRUE(web ? f.sys.stops.empty() : db.rru.empty());
    }
}

}  // namespace
}  // namespace srfs
