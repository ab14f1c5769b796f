// Health-denominator revision over the health window.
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

// Pins how REV_DENOM settles the health denominator Denom_3 from the settings, the hire date and
// the health window. The parameterized test copies one HealthCase row into a RunState, calls
// REV_DENOM once and checks the result, the values of moverden3 and DIASLAB, and that F_I comes
// back unchanged. The result starts from a setting and gives way to a share of the window when the
// window counts as moved. The first trace test shows PROPDENO's lines inside that call, so a
// change to PROPDENO's rules also shows up here. Every input must be in the RunState before the
// call, which takes no other argument.
struct HealthCase {
    const char* name;
    long p3, p1;    // RetSemDenS, RetSemDenB
    double denom1;  // DENOM_1$ of the employee
    const char* noVerAnt;
    DayNumber hired;
    DayNumber fechaini, fechainiO, fechafin;
    int movden, movdensal;
    const char* tipCld;
    const char* rule;
    const char* verEMR;
    double diaMulR;
    double denom3;   // expected Denom_3$
    long moverden3;  // expected moverden3#
    long diaslab;    // expected DIASLAB#
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case name in failure
// messages. Without it a struct of this kind is printed as raw bytes.
void PrintTo(const HealthCase& c, std::ostream* os) { *os << c.name; }

class HealthDenominator : public ::testing::TestWithParam<HealthCase> {};

TEST_P(HealthDenominator, EstablishesDenom3AndRestoresTheWindowStart) {
    const HealthCase& c = GetParam();
    Fixture f;
    RunState& rs = *f.rs;
    f.employee("E1", c.hired);
    rs.loc.F_INI = D(2015, 7, 1);
    rs.loc.F_FIN = D(2016, 12, 31);
    rs.PrfDenomina_3 = c.p3;
    rs.PrfDenomina_1 = c.p1;
    rs.DENOM_1 = c.denom1;
    rs.prf.NoVerAnt = c.noVerAnt;
    // Fechaini may already have been moved to the hire date, while FechainiO is 1 January in every
    // row. In entry_after_moved_start both are still 1 January, yet the count is 286 because it
    // runs from the hire on 15 March.
    rs.prf.Fechaini = c.fechaini;
    rs.prf.FechainiO = c.fechainiO;
    rs.prf.Fechafin = c.fechafin;
    rs.loc.MOVDEN = static_cast<std::uint8_t>(c.movden);
    rs.loc.MOVDENSAL = static_cast<std::uint8_t>(c.movdensal);
    rs.prf.TipCld = c.tipCld;
    rs.PrfDen1Prop = c.rule;
    rs.ret.VerEMR = c.verEMR;
    rs.DiaMulR = c.diaMulR;
    rs.wDiaAus = 36;  // absences of the employee never reduce Denom_3$
    // 10 February is not a start, end or hire date in the table, so an F_I left at one of the
    // dates used for counting fails the check after the call.
    const double start = static_cast<double>(D(2016, 2, 10));
    rs.F_I = start;
    REV_DENOM(rs);
    // The tolerance absorbs rounding in the last bits, as quotients such as 286 / 30 have no exact
    // double.
    EXPECT_NEAR(rs.Denom_3, c.denom3, 1e-12);
    EXPECT_EQ(rs.moverden3, c.moverden3);
    EXPECT_EQ(rs.DIASLAB, c.diaslab);
    EXPECT_DOUBLE_EQ(rs.F_I, start);
    EXPECT_EQ(rs.DiaAus, 0);
}

const DayNumber kJan1 = D(2016, 1, 1);
const DayNumber kMar15 = D(2016, 3, 15);
const DayNumber kDec31 = D(2016, 12, 31);
const DayNumber kEarly = D(2014, 6, 1);
const DayNumber kDec15 = D(2015, 12, 15);  // after the period start, before the health window

// Without a proportional count the result is the first non-zero of PrfDenomina_3, PrfDenomina_1
// and DENOM_1: 13, 12 and 9 in the first three rows. With NoVerAnt "S" a hire must fall strictly
// inside the window; one on 1 January or 31 December keeps 13. Otherwise MOVDEN or MOVDENSAL alone
// is enough, and 360 / 30 gives 12. Rule P gives 286 * 13 / 360 = 10.3278, and calendar J gives
// 292 * 13 / 365 = 10.4. A hire on 1 February 2017 counts -30 days, hence the fallback to 9.5.
INSTANTIATE_TEST_SUITE_P(Cases, HealthDenominator,
                         ::testing::Values(HealthCase{"configured_value", 13, 12, 13, "", kEarly, kJan1, kJan1,
                                                      kDec31, 0, 0, "", "", "", 0, 13, 0, 0},
                                           HealthCase{"falls_back_to_income_setting", 0, 12, 13, "", kEarly, kJan1,
                                                      kJan1, kDec31, 0, 0, "", "", "", 0, 12, 0, 0},
                                           HealthCase{"both_settings_zero_income_denominator", 0, 0, 9, "", kEarly,
                                                      kJan1, kJan1, kDec31, 0, 0, "", "", "", 0, 9, 0, 0},
                                           // "S": proportional over 15 March to 31 December (286 days).
                                           HealthCase{"S_entry_inside_window", 13, 13, 13, "S", kMar15, kMar15, kJan1,
                                                      kDec31, 1, 1, "", "", "", 0, 286.0 / 30, 1, 0},
                                           HealthCase{"S_entry_inside_window_P", 13, 13, 13, "S", kMar15, kMar15,
                                                      kJan1, kDec31, 1, 1, "", "P", "", 0, 286.0 * 13 / 360, 1, 0},
                                           HealthCase{"S_entry_inside_window_J", 13, 13, 13, "S", kMar15, kMar15,
                                                      kJan1, kDec31, 1, 1, "J", "", "", 0, 10.4, 1, 0},
                                           HealthCase{"S_entry_on_window_start", 13, 13, 13, "S", kJan1, kJan1, kJan1,
                                                      kDec31, 1, 0, "", "", "", 0, 13, 0, 0},
                                           HealthCase{"S_entry_on_window_end", 13, 13, 13, "S", kDec31, kJan1, kJan1,
                                                      kDec31, 1, 0, "", "", "", 0, 13, 0, 0},
                                           HealthCase{"S_late_entry_before_window_does_not_count", 13, 13, 13, "S",
                                                      kDec15, kJan1, kJan1, kDec31, 1, 0, "", "", "", 0, 13, 0, 0},
                                           // Not "S": the move of the period denominators counts, and the
                                           // whole 360-day window gives 12 months whatever the setting.
                                           HealthCase{"late_entry_before_window_whole_window", 13, 13, 13, "", kDec15,
                                                      kJan1, kJan1, kDec31, 1, 0, "", "", "", 0, 12, 1, 0},
                                           HealthCase{"lower_s_is_not_S", 13, 13, 13, "s", kDec15, kJan1, kJan1,
                                                      kDec31, 1, 0, "", "", "", 0, 12, 1, 0},
                                           HealthCase{"window_move_counts", 13, 13, 13, "", kEarly, kJan1, kJan1,
                                                      kDec31, 0, 1, "", "", "", 0, 12, 1, 0},
                                           HealthCase{"entry_after_moved_start", 13, 13, 13, "", kMar15, kJan1, kJan1,
                                                      kDec31, 0, 0, "", "", "", 0, 286.0 / 30, 1, 0},
                                           HealthCase{"earlier_service_days_added", 13, 13, 13, "S", kMar15, kMar15,
                                                      kJan1, kDec31, 1, 1, "", "", "S", 30, 316.0 / 30, 1, 1},
                                           HealthCase{"earlier_service_switch_lower_case", 13, 13, 13, "", kEarly,
                                                      kJan1, kJan1, kDec31, 0, 0, "", "", "s", 30, 13, 0, 0},
                                           // Entry after the window end: the count is negative, so DENOM_1$.
                                           HealthCase{"window_ends_before_entry", 13, 13, 9.5, "", D(2017, 2, 1),
                                                      D(2017, 2, 1), kJan1, kDec31, 1, 1, "", "", "", 0, 9.5, 1, 0},
                                           HealthCase{"window_ends_before_entry_P", 13, 13, 9.5, "", D(2017, 2, 1),
                                                      D(2017, 2, 1), kJan1, kDec31, 1, 1, "", "P", "", 0, 9.5, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rule P sends this run through the proportional path, so the two PROPDENO lines must sit between
// REV_DENOM's own lines and its closing one.
TEST(HealthDenominatorTrace, LinesInOrderWithTheProportionalLinesBeforeTheLast) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    f.employee("E1", kMar15);
    rs.loc.F_FIN = kDec31;
    rs.PrfDenomina_3 = 13;
    rs.PrfDenomina_1 = 12;
    rs.DENOM_1 = 9;
    // The four candidates 13, 12, 9 and 8 all differ, so a line that shows the wrong field cannot
    // match by chance.
    rs.Denom_2 = 8;
    rs.prf.NoVerAnt = "S";
    rs.prf.Fechaini = kMar15;
    rs.prf.FechainiO = kJan1;
    rs.prf.Fechafin = kDec31;
    rs.loc.MOVDEN = 1;
    rs.ret.VerEMR = "N";
    rs.PrfDen1Prop = "P";
    rs.F_I = static_cast<double>(kMar15);
    REV_DENOM(rs);
    const std::string d3 = traceNumber(286.0 * 13 / 360);
    // The text is compared exactly: the runs of blanks and the fields repeated in the second line
    // are part of it. The fifth line still has F_I at 1 January while the PROPDENO line starts on
    // 15 March, so the start moves to the hire date between the two.
    const std::vector<std::string> expected = {
        " -------REVISA DENOMINADOR 3 EMP:F_ANTIGUEDAD 15.03.2016 Prf:Fechaini 15.03.2016 Prf:TipCld   PrfDenomina_3 "
        "13 PrfDenomina_1 12 PrfDen1Prop P",
        " calculaDenominadores en REV_DENOM EMP:F_ANTIGUEDAD 15.03.2016 Prf:Fechaini 15.03.2016 Prf:FechainiO "
        "01.01.2016 Prf:Fechafin 31.12.2016 Prf:TipCld   DENOM_1$ 9 Denom_3$ 13 PrfDen1Prop P    Prf:TipCld   "
        "DENOM_1$ 9 Denom_3$ 13 PrfDen1Prop P    DiaAus# 0 LOC:MOVDEN 1 Prf:NoVerAnt S",
        " Ret:VerEMR N DiaMulR$ 0",
        " Ret:VerEMR N DiaMulR$ 0 DIASLAB# 0 EMP:F_ANTIGUEDAD 15.03.2016 LOC:F_FIN 31.12.2016",
        " ---calculaDenominadores en REV_DENOM EMP:F_ANTIGUEDAD 15.03.2016 Prf:FechainiO 01.01.2016 Prf:Fechaini "
        "15.03.2016 moverden3# 1 Prf:NoVerAnt S     F_I$ 01.01.2016 Denom_3$ 13",
        " EPrfDen1Prop DIAS$ 286 DENOMG$ 13 PrfDen1Prop P    DiaMulR$ 0",
        " EN PROPDENO_ FECHA FINAL 31.12.2016 FECHA INICIAL 15.03.2016 DIAS$ 286 DENOMG$ " + d3 +
            " PrfDen1Prop P    DiaMulR$ 0",
        " FINAL REVISA DENOMINADOR 3  DENOM_1$ 9 DENOM_2$ 8 DENOM_3$ " + d3 +
            " RetDen1Prop P    DIAS$ 286 RetSemDenB 12 LOC:F_FIN 31.12.2016",
    };
    EXPECT_EQ(f.db.rru, expected);
    EXPECT_DOUBLE_EQ(rs.F_I, static_cast<double>(kMar15));
    // F_F holds the window end after the call although this test never sets it; the restored start
    // has no counterpart here.
    EXPECT_DOUBLE_EQ(rs.F_F, static_cast<double>(kDec31));
}

// The hire on 15 March leads to the proportional path again, where both REV_DENOM and PROPDENO
// would write lines. The result must not depend on tracing: 286 / 30 = 9.5333.
TEST(HealthDenominatorTrace, NothingWithTracingOff) {
    Fixture f;
    RunState& rs = *f.rs;
    f.employee("E1", kMar15);
    rs.PrfDenomina_3 = 13;
    rs.prf.Fechaini = kJan1;
    rs.prf.FechainiO = kJan1;
    rs.prf.Fechafin = kDec31;
    REV_DENOM(rs);
    EXPECT_TRUE(f.db.rru.empty());
    EXPECT_NEAR(rs.Denom_3, 286.0 / 30, 1e-12);
}

}  // namespace
}  // namespace srfs
