// The employee's denominators: configured values and fallbacks, late entry,
// absences, the report field and the cut-off split.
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

// Period 1 January to 31 December 2016; the employee "E1" of payroll type Q1.
struct PeriodFixture : Fixture {
    // Prepares the year 2016 with all four configured denominators at 13, which tests override
    // where they need other values. The payroll row has to exist, because the absence step reports
    // an employee without one and would add a row to the trace.
    PeriodFixture() {
        host::TnmRecord q1;
        q1.TNMLLAVE = "Q1";
        db.tnm["Q1"] = q1;
        RunState& r = *rs;
        r.loc.F_INI = D(2016, 1, 1);
        r.loc.F_FIN = D(2016, 12, 31);
        // The working start of the period, kept apart from loc.F_INI: for a late entrant it moves
        // to the entry date, while loc.F_INI keeps the start of the period.
        r.F_I = static_cast<double>(r.loc.F_INI);
        r.F_F = static_cast<double>(r.loc.F_FIN);
        r.PrfDenomina_1 = 13;
        r.PrfDenomina_2 = 13;
        r.PrfDenomina_3 = 13;
        r.PrfDenomina_4 = 13;
    }
    // Makes E1 the current employee with the given entry date. It can be called again on the same
    // fixture to go on with another entry date.
    void hire(DayNumber d) { employee("E1", d).NOMINA = "Q1"; }
};

// Inputs and expected results of one employee without cut-off date. The configured divisors pass
// through the fallbacks, the proportional rule for a late entry and then the absence reduction, so
// an expected value may combine several of them.
struct DenomCase {
    const char* name;
    DayNumber hired;
    const char* tipCld;
    const char* rule;
    long p1, p2, p4;    // RetSemDenB, RetSemDenP, RetSemDenD
    double absent;      // absence days (adjustment on when > 0)
    double d1, d2, d4;  // expected DENOM_1$, Denom_2$, Denom_4$
    long n1, n2, n4;    // expected DIASDEN1, DIASDEN2, DIASDEN4
    // 1 when the employee entered after the start of the period, even by one day, and 0 otherwise.
    int movden;         // expected LOC:MOVDEN
    // The entry date for a late entrant, otherwise the start of the period; an earlier entry does
    // not move it back.
    DayNumber fi;       // expected F_I$
};
void PrintTo(const DenomCase& c, std::ostream* os) { *os << c.name; }

class Denominators : public ::testing::TestWithParam<DenomCase> {};

TEST_P(Denominators, SettlesTheEmployeesDivisors) {
    const DenomCase& c = GetParam();
    PeriodFixture f;
    RunState& rs = *f.rs;
    f.hire(c.hired);
    rs.prf.TipCld = c.tipCld;
    rs.PrfDen1Prop = c.rule;
    rs.PrfDenomina_1 = c.p1;
    rs.PrfDenomina_2 = c.p2;
    rs.PrfDenomina_4 = c.p4;
    // The option stays off for rows without absences, so these check the denominators without any
    // request to the host.
    if (c.absent > 0) {
        rs.RetSemPm1Ps3 = "A";
        f.svc.absenceDays = c.absent;
    }
    calculaDenominadores(rs);
    EXPECT_NEAR(rs.DENOM_1, c.d1, 1e-12);
    EXPECT_NEAR(rs.Denom_2, c.d2, 1e-12);
    EXPECT_NEAR(rs.Denom_4, c.d4, 1e-12);
    EXPECT_EQ(rs.DIASDEN1, c.n1);
    EXPECT_EQ(rs.DIASDEN2, c.n2);
    EXPECT_EQ(rs.DIASDEN4, c.n4);
    EXPECT_EQ(rs.loc.MOVDEN, c.movden);
    EXPECT_DOUBLE_EQ(rs.F_I, static_cast<double>(c.fi));
    // The report field holds two decimals, so it may differ from the exact divisor by up to half a
    // hundredth.
    EXPECT_NEAR(rs.rpt.DENOM_1.value(), c.d1, 0.005);
}

const DayNumber kJan1 = D(2016, 1, 1);
const DayNumber kMar15 = D(2016, 3, 15);
// The "P" rule: the configured divisor in proportion to the days. From 15 March to 31 December
// there are 286 days in 30-day months, with the 31st counted as the 30th.
constexpr double kP286 = 286.0 * 13 / 360;  // 10.3277...
// The default rule in 30-day months: the days served expressed as months, whatever divisor is
// configured.
constexpr double kM286 = 286.0 / 30;        // 9.5333...

// A second divisor of zero takes the first, and a fourth of zero takes the second; a first of zero
// stays zero. Under "J" a late entry counts calendar days, 292 from 15 March: the blank rule gives
// 292 x 13 / 365 = 10.4 and "P" gives 292 / 30. A whole period under "J" counts a fixed 365,
// although 2016 has 366 days. "PM" keeps the proportion for 13 but gives months for 12: 331 / 30.
// With absences, entry on 1 August gives 150 / 30 = 5 and then 135 x 5 / 150 = 4.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, Denominators,
    ::testing::Values(
        DenomCase{"entry_on_period_start", kJan1, "", "P", 13, 13, 13, 0, 13, 13, 13, 360, 360, 360, 0, kJan1},
        DenomCase{"entry_before_period_start", D(2010, 5, 5), "", "P", 13, 13, 13, 0, 13, 13, 13, 360, 360, 360, 0,
                  kJan1},
        DenomCase{"calendar_days_365", kJan1, "J", "", 13, 13, 13, 0, 13, 13, 13, 365, 365, 365, 0, kJan1},
        DenomCase{"lower_j_365", kJan1, "j", "", 13, 13, 13, 0, 13, 13, 13, 365, 365, 365, 0, kJan1},
        DenomCase{"entry_one_day_after_start", D(2016, 1, 2), "", "", 13, 13, 13, 0, 359.0 / 30, 359.0 / 30,
                  359.0 / 30, 359, 359, 359, 1, D(2016, 1, 2)},
        DenomCase{"late_entry_P", kMar15, "", "P", 13, 12, 6, 0, kP286, 286.0 * 12 / 360, 286.0 * 6 / 360, 286, 286,
                  286, 1, kMar15},
        DenomCase{"late_entry_default", kMar15, "", "", 13, 12, 6, 0, kM286, kM286, kM286, 286, 286, 286, 1, kMar15},
        DenomCase{"late_entry_J_P", kMar15, "J", "P", 13, 13, 13, 0, 292.0 / 30, 292.0 / 30, 292.0 / 30, 292, 292,
                  292, 1, kMar15},
        DenomCase{"late_entry_J_blank", kMar15, "J", "", 13, 13, 13, 0, 10.4, 10.4, 10.4, 292, 292, 292, 1, kMar15},
        DenomCase{"late_entry_PM", D(2016, 1, 30), "", "PM", 13, 13, 12, 0, 331.0 * 13 / 360, 331.0 * 13 / 360,
                  331.0 / 30, 331, 331, 331, 1, D(2016, 1, 30)},
        DenomCase{"late_entry_PC", D(2016, 1, 30), "", "PC", 13, 13, 13, 0, 331.0 / 30, 331.0 / 30, 331.0 / 30, 331,
                  331, 331, 1, D(2016, 1, 30)},
        DenomCase{"second_and_fourth_fall_back", kJan1, "", "", 13, 0, 0, 0, 13, 13, 13, 360, 360, 360, 0, kJan1},
        DenomCase{"fourth_from_second", kJan1, "", "", 13, 12, 0, 0, 13, 12, 12, 360, 360, 360, 0, kJan1},
        DenomCase{"all_zero", kJan1, "", "", 0, 0, 0, 0, 0, 0, 0, 360, 360, 360, 0, kJan1},
        DenomCase{"income_zero_second_given", kJan1, "", "", 0, 5, 0, 0, 0, 5, 5, 360, 360, 360, 0, kJan1},
        DenomCase{"income_zero_fourth_given", kJan1, "", "", 0, 0, 4, 0, 0, 0, 4, 360, 360, 360, 0, kJan1},
        // The fourth enters the proportional rule as 0: months under the
        // default rule, 0 under "P" and then the income denominator.
        DenomCase{"late_fourth_zero_default", kMar15, "", "", 13, 0, 0, 0, kM286, kM286, kM286, 286, 286, 286, 1,
                  kMar15},
        DenomCase{"late_fourth_zero_P", kMar15, "", "P", 13, 0, 0, 0, kP286, kP286, kP286, 286, 286, 286, 1, kMar15},
        DenomCase{"absences_whole_period", kJan1, "", "", 13, 13, 13, 36, 11.7, 11.7, 11.7, 360, 360, 360, 0, kJan1},
        DenomCase{"absences_calendar_days", kJan1, "J", "", 13, 13, 13, 36, 329.0 * 13 / 365, 329.0 * 13 / 365,
                  329.0 * 13 / 365, 365, 365, 365, 0, kJan1},
        DenomCase{"absences_late_entrant", D(2016, 8, 1), "", "", 13, 13, 13, 15, 4.5, 4.5, 4.5, 150, 150, 150, 1,
                  D(2016, 8, 1)},
        DenomCase{"absences_exceed_days", kJan1, "", "", 13, 13, 13, 400, -40.0 * 13 / 360, -40.0 * 13 / 360,
                  -40.0 * 13 / 360, 360, 360, 360, 0, kJan1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DenominatorsLateEntry, LooksUpEarlierServiceAndAddsItsDays) {
    PeriodFixture f;
    RunState& rs = *f.rs;
    f.hire(D(2016, 5, 1));
    // Switches on the search for earlier service, which is made for late entrants.
    rs.ret.VerEMR = "S";
    host::EmrRecord earlier;
    earlier.EMPLEADO = "E1";
    // February and March 2016 lie inside the period and before the new entry, so their 29 + 31
    // days are added to the 240 days from 1 May.
    earlier.F_Antiguedad = D(2016, 2, 1);
    earlier.F_Retiro = D(2016, 3, 31);
    f.db.emrRows = {earlier};
    calculaDenominadores(rs);
    EXPECT_DOUBLE_EQ(rs.DiaMulR, 60);  // calendar days in the lookup: blank calendar
    EXPECT_DOUBLE_EQ(rs.DENOM_1, 10);  // (240 + 60) / 30
    // The added days also raise the day counts, which are what the absence reduction divides by.
    EXPECT_EQ(rs.DIASDEN1, 300);
    EXPECT_EQ(rs.DIASDEN4, 300);
    EXPECT_EQ(f.db.sent.size(), 1u);
    // The lookup must leave the end of the period as it was, since later steps still count up to
    // it.
    EXPECT_DOUBLE_EQ(rs.F_F, static_cast<double>(D(2016, 12, 31)));
}

TEST(DenominatorsLateEntry, NoLookupForAnEarlyEntrantOrWithoutTheSwitch) {
    PeriodFixture f;
    RunState& rs = *f.rs;
    f.hire(D(2016, 1, 1));
    rs.ret.VerEMR = "S";
    calculaDenominadores(rs);
    EXPECT_TRUE(f.db.sent.empty());

    f.hire(D(2016, 5, 1));
    rs.ret.VerEMR = "s";  // exact letter case
    // A late entry moves this field, so each employee has to begin with the start of the period.
    rs.F_I = static_cast<double>(rs.loc.F_INI);
    calculaDenominadores(rs);
    EXPECT_TRUE(f.db.sent.empty());
    // The late entry itself is still handled; a lower-case switch suppresses the lookup alone.
    EXPECT_EQ(rs.loc.MOVDEN, 1);
}

TEST(DenominatorsReport, FieldHoldsTheDivisorWithTwoDecimals) {
    PeriodFixture f;
    RunState& rs = *f.rs;
    f.hire(kMar15);
    rs.PrfDen1Prop = "P";
    calculaDenominadores(rs);
    // 286 x 13 / 360 = 10.3277... is rounded to two decimals and set to the right in seven
    // characters.
    EXPECT_EQ(rs.rpt.DENOM_1.text(), "  10.33");
}

// ---------------------------------------------------------------- cut-off split

struct SplitCase {
    const char* name;
    DayNumber hired;
    DayNumber cutOff;
    DayNumber periodEnd;
    long p2;
    const char* sinDiv;  // RetSinDivDen
    double d11, d12, d21, d22, base11, base21;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class CutOffSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CutOffSplit, SplitsIncomeAndSecondDenominators) {
    const SplitCase& c = GetParam();
    PeriodFixture f;
    RunState& rs = *f.rs;
    // The end of the period is held twice, as a date and as a double, and both must name the same
    // day.
    rs.loc.F_FIN = c.periodEnd;
    rs.F_F = static_cast<double>(c.periodEnd);
    f.hire(c.hired);
    rs.PrfDenomina_2 = c.p2;
    rs.PrfFechaCorte = c.cutOff;
    rs.RetSinDivDen = c.sinDiv;
    calculaDenominadores(rs);
    EXPECT_NEAR(rs.Denom11, c.d11, 1e-12);
    EXPECT_NEAR(rs.Denom12, c.d12, 1e-12);
    EXPECT_NEAR(rs.Denom21, c.d21, 1e-12);
    EXPECT_NEAR(rs.Denom22, c.d22, 1e-12);
    EXPECT_NEAR(rs.Denombase11, c.base11, 1e-12);
    EXPECT_NEAR(rs.Denombase21, c.base21, 1e-12);
}

const DayNumber kJun30 = D(2016, 6, 30);
const DayNumber kDec31 = D(2016, 12, 31);
// 1 July to 31 December counts 181 days here, because the split does not turn the 31st into the
// 30th: 181 / 30 months x 13 / 12.
constexpr double kSecond = 181.0 / 30 * 13 / 12;  // 6.5361...

// Up to 30 June there are 180 days or 6 months, so the first share is 6 x 13 / 12 = 6.5. A side
// that counts zero or negative days gets a share of 0 and the other side the whole denominator,
// but the months keep their sign: -1 for an entry on 1 August and -5 for a period that ends before
// the cut-off. With RetSinDivDen S, in either letter case, both sides get the whole denominator
// and the months are still calculated.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutOffSplit,
    ::testing::Values(
        // 1 January to 30 June: 180 days, 6 months; 1 July to 31 December: 181.
        SplitCase{"worked_example", kJan1, kJun30, kDec31, 13, "", 6.5, 6.5, kSecond, 13 - kSecond, 6, 181.0 / 30},
        SplitCase{"second_share_from_income_denominator", kJan1, kJun30, kDec31, 12, "N", 6.5, 6.5, kSecond,
                  12 - kSecond, 6, 181.0 / 30},
        // Entry 1 August: DENOM_1$ = 150 / 30 = 5 and the first count is -30.
        SplitCase{"entry_after_cut_off", D(2016, 8, 1), kJun30, kDec31, 13, "", 0, 5, 181.0 / 30 * 5 / 12,
                  5 - 181.0 / 30 * 5 / 12, -1, 181.0 / 30},
        SplitCase{"cut_off_on_period_end_30th", kJan1, kJun30, kJun30, 12, "", 6.5, 6.5, 0, 12, 6, 0},
        SplitCase{"cut_off_after_period_end", kJan1, D(2016, 11, 30), kJun30, 12, "", 11.0 * 13 / 12,
                  13 - 11.0 * 13 / 12, 0, 12, 11, -5},
        // The 31st counts as 31: 1 January to 31 December counts 361 days,
        // and 1 January of the next year to 31 December counts 1.
        SplitCase{"cut_off_on_period_end_31st", kJan1, kDec31, kDec31, 12, "", 361.0 / 30 * 13 / 12,
                  13 - 361.0 / 30 * 13 / 12, 1.0 / 30 * 13 / 12, 12 - 1.0 / 30 * 13 / 12, 361.0 / 30, 1.0 / 30},
        SplitCase{"no_split_lower_s", kJan1, kJun30, kDec31, 12, "s", 13, 13, 12, 12, 6, 181.0 / 30},
        SplitCase{"no_split_upper_S", kJan1, kJun30, kDec31, 12, "S", 13, 13, 12, 12, 6, 181.0 / 30}),
    [](const auto& info) { return std::string(info.param.name); });

// The calendar "J" changes the day count of the employee to 365 but not the split, where the first
// side is still 180 / 30 = 6 months and 6 x 13 / 12 = 6.5.
TEST(CutOffSplitCalendar, UsesThirtyDayMonthsWhateverTheCalendar) {
    PeriodFixture f;
    RunState& rs = *f.rs;
    f.hire(kJan1);
    rs.prf.TipCld = "J";
    rs.PrfFechaCorte = kJun30;
    calculaDenominadores(rs);
    EXPECT_EQ(rs.DIASDEN1, 365);
    EXPECT_DOUBLE_EQ(rs.Denom11, 6.5);
    EXPECT_NEAR(rs.Denom21, kSecond, 1e-12);
}

// The split fields are written only when there is a cut-off date. Without one they keep the values
// of the employee before, so a reader of these fields has to check PrfFechaCorte first.
TEST(CutOffSplitCalendar, WithoutCutOffTheEarlierEmployeesSplitStays) {
    PeriodFixture f;
    RunState& rs = *f.rs;
    f.hire(kJan1);
    rs.PrfFechaCorte = kJun30;
    calculaDenominadores(rs);
    f.hire(kMar15);
    rs.F_I = static_cast<double>(rs.loc.F_INI);
    // Zero means no cut-off date, so the second call skips the split.
    rs.PrfFechaCorte = 0;
    calculaDenominadores(rs);
    // The denominator itself is new, 286 / 30 for the entry on 15 March, which proves that the
    // second calculation ran while the split below stayed.
    EXPECT_NEAR(rs.DENOM_1, kM286, 1e-12);
    EXPECT_DOUBLE_EQ(rs.Denom11, 6.5);
    EXPECT_DOUBLE_EQ(rs.Denom12, 6.5);
    EXPECT_NEAR(rs.Denom21, kSecond, 1e-12);
    EXPECT_DOUBLE_EQ(rs.Denombase11, 6);
}

// ---------------------------------------------------------------- trace

TEST(DenominatorsTrace, LinesOfALateEntrantWithAbsencesAndCutOff) {
    PeriodFixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    f.hire(D(2016, 8, 1));
    rs.PrfDenomina_2 = 12;
    // Falls back to the second denominator, 12, before the proportional rule; the trace therefore
    // shows 12 going into the rule and 5 coming out.
    rs.PrfDenomina_4 = 0;
    rs.PrfDen1Prop = "P";
    rs.Denom_3 = 7;  // left by an earlier employee's revision
    rs.RetSemPm1Ps3 = "A";
    rs.RteAgrup_Cpt_Au = "AU";
    f.svc.absenceDays = 15;
    rs.PrfFechaCorte = kJun30;
    rs.RetSinDivDen = "S";
    calculaDenominadores(rs);
    // 1 August to 31 December: 150 days; "P": 13 -> 5.41666..., 12 -> 5, the
    // fourth 12 -> 5; 15 absence days of 150.
    const double d1 = 150.0 * 13 / 360 * 135 / 150;
    // 150 x 13 / 360 = 5.41666... reduced by 15 of 150 days gives 4.875.
    EXPECT_DOUBLE_EQ(rs.DENOM_1, d1);
    EXPECT_DOUBLE_EQ(rs.Denom_2, 4.5);
    EXPECT_DOUBLE_EQ(rs.Denom_4, 4.5);
    // Values without a short decimal form go through the same number formatting as the trace;
    // round ones such as 4.5 are written out in the expected lines.
    const std::string n1 = traceNumber(150.0 * 13 / 360);
    const std::string nd1 = traceNumber(d1);
    const std::string months2 = traceNumber(181.0 / 30);
    // The share as it stands before RetSinDivDen S replaces it by the whole denominator, so the
    // trace shows first this value and then 4.5.
    const std::string d21 = traceNumber(181.0 / 30 * d1 / 12);
    // The rows follow the order of the calculation: the start with the fallbacks, two lines of the
    // proportional rule for each of the three denominators, the absences, the closing line and
    // then the split. F_I is still 1 January ahead of the rule and 1 August after it, which is why
    // the split counts -30 days up to 30 June and gives Denom11 a share of 0.
    const std::vector<std::string> expected = {
        "",
        " Inicia calculaDenominadores PrfDenomina_1 13 PrfDenomina_2 12 PrfDenomina_3 13 PrfDenomina_4 0",
        " CalculaDenominadores antes de EMP:F_ANTIGUEDAD 01.08.2016 LOC:F_INI 01.01.2016 Prf:TipCld   DENOM_1$ 13 "
        "Denom_2$ 12 PrfDen1Prop P    Denom_4$ 12",
        " EMP:F_ANTIGUEDAD 01.08.2016 LOC:F_INI 01.01.2016 F_I$ 01.01.2016",
        " EPrfDen1Prop DIAS$ 150 DENOMG$ 13 PrfDen1Prop P    DiaMulR$ 0",
        " EN PROPDENO_ FECHA FINAL 31.12.2016 FECHA INICIAL 01.08.2016 DIAS$ 150 DENOMG$ " + n1 +
            " PrfDen1Prop P    DiaMulR$ 0",
        " EPrfDen1Prop DIAS$ 150 DENOMG$ 12 PrfDen1Prop P    DiaMulR$ 0",
        " EN PROPDENO_ FECHA FINAL 31.12.2016 FECHA INICIAL 01.08.2016 DIAS$ 150 DENOMG$ 5 PrfDen1Prop P    DiaMulR$ "
        "0",
        " EPrfDen1Prop DIAS$ 150 DENOMG$ 12 PrfDen1Prop P    DiaMulR$ 0",
        " EN PROPDENO_ FECHA FINAL 31.12.2016 FECHA INICIAL 01.08.2016 DIAS$ 150 DENOMG$ 5 PrfDen1Prop P    DiaMulR$ "
        "0",
        " Prf:TipCld   DIASDEN1 150 DIASDEN2 150 F_I$ 01.08.2016",
        " RevisaAusencias RetSemPm1Ps3 A RetTipAu      RteAgrup_Cpt_Au AU",
        " wDiaAus$ 15 RetTipAu M    RteAgrup_Cpt_Au AU   F_I$ 01.08.2016 LOC:F_FIN 31.12.2016",
        " wDiaAus$ 15 Denom_1$ " + n1 + " DIASDEN1 150",
        " Nuevo Denom_1$ " + nd1,
        " wDiaAus$ 15 Denom_2$ 5 DIASDEN2 150",
        " Nuevo Denom_2$ 4.5",
        " wDiaAus$ 15 Denom_4$ 5 DIASDEN4 150",
        " Nuevo Denom_4$ 4.5",
        " Fin calculaDenominadores DENOM_1$ " + nd1 +
            " DENOM_2$ 4.5 DENOM_3$ 7 Denom_4$ 4.5 RetDen1Prop P    DIAS$ 150 "
            "RetSemDenB 13",
        " Meses$ -1 DIAS$ -30 PrfFechaCorte 30.06.2016 f_I$ 01.08.2016 Denom_1$ " + nd1 + " Denom11$ 0 Denom12$ " +
            nd1,
        " RetSinDivDen S Denom11$ " + nd1 + " Denom12$ " + nd1,
        " Meses$ " + months2 + " DIAS$ 181 PrfFechaCorte 30.06.2016 f_I$ 01.08.2016 Denom_1$ " + nd1 + " Denom21$ " +
            d21 + " Denom_2$ 4.5 Denom22$ " + traceNumber(4.5 - 181.0 / 30 * d1 / 12),
        " RetSinDivDen S Denom21$ 4.5 Denom22$ 4.5",
        " RetSinDivDen S Denom11$ " + nd1 + " Denom12$ " + nd1,
        " DENOM_1$ " + nd1 + " DENOM_2$ 4.5 Denom11$ " + nd1 + " Denom12$ " + nd1 +
            " Denom21$ 4.5 Denom22$ 4.5 RetSinDivDen S Denombase11$ -1 Denombase21$ " + months2,
    };
    EXPECT_EQ(f.db.rru, expected);
}

// The employee enters late and has absences and a cut-off date, so the steps that write lines with
// tracing on are all passed through, and none may leave a row. The payroll type exists, as its
// absence would be reported even with tracing off.
TEST(DenominatorsTrace, NothingIsWrittenWithTracingOff) {
    PeriodFixture f;
    RunState& rs = *f.rs;
    f.hire(kMar15);
    rs.RetSemPm1Ps3 = "A";
    f.svc.absenceDays = 10;
    rs.PrfFechaCorte = kJun30;
    calculaDenominadores(rs);
    EXPECT_TRUE(f.db.rru.empty());
}

}  // namespace
}  // namespace srfs
