// Absence adjustment: the payroll-type row, the absence request and the
// reduction of the three denominators.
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

// A fixture with an employee of payroll type "Q1", which exists.
struct AbsenceFixture : Fixture {
    // Sets up an employee for whom the adjustment is carried out: the payroll type has its row,
    // the option is on, and the period covers 2016. Without the row the calculation would stop at
    // the report of a missing payroll type.
    AbsenceFixture() {
        host::TnmRecord q1;
        q1.TNMLLAVE = "Q1";
        q1.NOMBRE = "Quincenal";
        db.tnm["Q1"] = q1;
        employee("E1", D(2015, 1, 1)).NOMINA = "Q1";
        RunState& r = *rs;
        r.RetSemPm1Ps3 = "A";
        r.RteAgrup_Cpt_Au = "AU1";
        // The start of the period is held as a double and may carry a fraction of a day, unlike
        // the end, which is a day number.
        r.F_I = static_cast<double>(D(2016, 1, 1));
        r.loc.F_FIN = D(2016, 12, 31);
    }
    // Sets each denominator with the day count it is reduced by. The third denominator takes no
    // part in the adjustment.
    void denominators(double d1, double d2, double d4, long n1, long n2, long n4) {
        RunState& r = *rs;
        r.DENOM_1 = d1;
        r.Denom_2 = d2;
        r.Denom_4 = d4;
        r.DIASDEN1 = n1;
        r.DIASDEN2 = n2;
        r.DIASDEN4 = n4;
    }
};

// Each denominator becomes (days - absent) x denominator / days, with its own day count. For 36
// absence days of 360 and a denominator of 13 that is 324 x 13 / 360 = 11.7.
struct AbsenceCase {
    const char* name;
    const char* option;  // RetSemPm1Ps3
    double absent;       // O_REVAPE answer
    double d1, d2, d4;   // denominators before
    // A count of zero or less is replaced by 360 before the division, and the replacement stays in
    // the field. When the option is off the count is left as it is, even at 0.
    long n1, n2, n4;     // day counts before
    double e1, e2, e4;   // denominators after
    long en1, en2, en4;  // day counts after
};
void PrintTo(const AbsenceCase& c, std::ostream* os) { *os << c.name; }

class AbsenceAdjustment : public ::testing::TestWithParam<AbsenceCase> {};

TEST_P(AbsenceAdjustment, ReducesEachDenominatorByItsOwnDayCount) {
    const AbsenceCase& c = GetParam();
    AbsenceFixture f;
    RunState& rs = *f.rs;
    rs.RetSemPm1Ps3 = c.option;
    f.svc.absenceDays = c.absent;
    f.denominators(c.d1, c.d2, c.d4, c.n1, c.n2, c.n4);
    RevisaAusencias(rs);
    // Compared with a tolerance, since quotients such as 329 x 13 / 365 have no exact binary
    // value.
    EXPECT_NEAR(rs.DENOM_1, c.e1, 1e-12);
    EXPECT_NEAR(rs.Denom_2, c.e2, 1e-12);
    EXPECT_NEAR(rs.Denom_4, c.e4, 1e-12);
    EXPECT_EQ(rs.DIASDEN1, c.en1);
    EXPECT_EQ(rs.DIASDEN2, c.en2);
    EXPECT_EQ(rs.DIASDEN4, c.en4);
    // The days answered by the host are not left in this field; it is 0 in every row, also in
    // those with 36 or 400 days.
    EXPECT_EQ(rs.DiaAus, 0);
}

// With a count of its own each denominator shrinks differently: 30 days take 12 to 270 x 12 / 300
// = 10.8 and 6 to 120 x 6 / 150 = 4.8. There is no floor at zero: 400 absence days of 360 leave
// -40 days and a negative denominator. Absences of zero or less change nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbsenceAdjustment,
    ::testing::Values(AbsenceCase{"whole_period_30_day_months", "A", 36, 13, 13, 13, 360, 360, 360, 11.7, 11.7, 11.7,
                                  360, 360, 360},
                      AbsenceCase{"lower_case_option", "a", 36, 13, 12, 6, 360, 360, 360, 11.7, 10.8, 5.4, 360, 360,
                                  360},
                      AbsenceCase{"late_entrant", "A", 15, 5, 5, 5, 150, 150, 150, 4.5, 4.5, 4.5, 150, 150, 150},
                      AbsenceCase{"calendar_days", "A", 36, 13, 13, 13, 365, 365, 365, 329.0 * 13 / 365,
                                  329.0 * 13 / 365, 329.0 * 13 / 365, 365, 365, 365},  // 11.7178...
                      AbsenceCase{"own_day_count_each", "A", 30, 13, 12, 6, 360, 300, 150, 330.0 * 13 / 360, 10.8,
                                  4.8, 360, 300, 150},
                      AbsenceCase{"day_count_zero_or_less_is_360", "A", 36, 13, 13, 13, 0, -29, 360, 11.7, 11.7, 11.7,
                                  360, 360, 360},
                      AbsenceCase{"more_absences_than_days_negative", "A", 400, 13, 13, 13, 360, 360, 360,
                                  -40.0 * 13 / 360, -40.0 * 13 / 360, -40.0 * 13 / 360, 360, 360, 360},
                      AbsenceCase{"zero_stays_zero", "A", 36, 0, 13, 13, 360, 360, 360, 0, 11.7, 11.7, 360, 360, 360},
                      AbsenceCase{"no_absence", "A", 0, 13, 12, 6, 360, 360, 360, 13, 12, 6, 360, 360, 360},
                      AbsenceCase{"negative_absence", "A", -3, 13, 12, 6, 360, 360, 360, 13, 12, 6, 360, 360, 360},
                      AbsenceCase{"blank_option_no_change", "", 36, 13, 12, 6, 0, 360, 360, 13, 12, 6, 0, 360, 360},
                      AbsenceCase{"option_N_no_change", "N", 36, 13, 12, 6, 360, 360, 360, 13, 12, 6, 360, 360, 360}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AbsenceAdjustmentRequest, PassesGroupingTruncatedStartPeriodEndAndType) {
    AbsenceFixture f;
    RunState& rs = *f.rs;
    // Three quarters of a day are added to show that the request receives the whole day, 15 March,
    // without the fraction.
    rs.F_I = static_cast<double>(D(2016, 3, 15)) + 0.75;
    rs.RetTipAu = "X";
    RevisaAusencias(rs);
    ASSERT_EQ(f.svc.absCalls.size(), 1u);
    // The grouping and the type reach the host padded with blanks to four characters.
    EXPECT_EQ(f.svc.absCalls[0].grouping, "AU1 ");
    EXPECT_EQ(f.svc.absCalls[0].first, D(2016, 3, 15));
    EXPECT_EQ(f.svc.absCalls[0].last, D(2016, 12, 31));
    EXPECT_EQ(f.svc.absCalls[0].type, "X   ");
}

TEST(AbsenceAdjustmentRequest, BlankTypeBecomesMAndIsKept) {
    AbsenceFixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    f.svc.absenceDays = 36;
    f.denominators(13, 13, 13, 360, 360, 360);
    RevisaAusencias(rs);
    ASSERT_EQ(f.svc.absCalls.size(), 1u);
    EXPECT_EQ(f.svc.absCalls[0].type, "M   ");
    // The default is written into the run state and not just passed to the host, so it is still
    // there after the call.
    EXPECT_EQ(rs.RetTipAu.str(), "M   ");
    // The start line still shows the blank type and the next one already M, so the default is
    // filled in between them, before the request. After that each denominator has two lines, one
    // with its old value and day count and one with the new value.
    const std::vector<std::string> expected = {
        " RevisaAusencias RetSemPm1Ps3 A RetTipAu      RteAgrup_Cpt_Au AU1",
        " wDiaAus$ 36 RetTipAu M    RteAgrup_Cpt_Au AU1  F_I$ 01.01.2016 LOC:F_FIN 31.12.2016",
        " wDiaAus$ 36 Denom_1$ 13 DIASDEN1 360",
        " Nuevo Denom_1$ 11.7",
        " wDiaAus$ 36 Denom_2$ 13 DIASDEN2 360",
        " Nuevo Denom_2$ 11.7",
        " wDiaAus$ 36 Denom_4$ 13 DIASDEN4 360",
        " Nuevo Denom_4$ 11.7",
    };
    EXPECT_EQ(f.db.rru, expected);
}

TEST(AbsenceAdjustmentRequest, OptionOffWritesOnlyTheStartLineAndAsksNothing) {
    AbsenceFixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    rs.RetSemPm1Ps3 = "N";
    // Days are available on the host, so it is the option that keeps the request from being made
    // and not a lack of absences.
    f.svc.absenceDays = 36;
    RevisaAusencias(rs);
    EXPECT_TRUE(f.svc.absCalls.empty());
    ASSERT_EQ(f.db.rru.size(), 1u);
    EXPECT_EQ(f.db.rru[0], " RevisaAusencias RetSemPm1Ps3 N RetTipAu      RteAgrup_Cpt_Au AU1");
}

// Tracing is off here, yet the missing payroll type is written to the trace table: it is a message
// to the user of the run and does not depend on RetDebug.
TEST(PayrollType, MissingRowIsReportedWhateverTheSwitchAndNothingIsReduced) {
    AbsenceFixture f;
    RunState& rs = *f.rs;
    f.employee("E2", D(2015, 1, 1)).NOMINA = "ZZ";
    f.svc.absenceDays = 36;
    f.denominators(13, 13, 13, 360, 360, 360);
    RevisaAusencias(rs);
    ASSERT_EQ(f.db.rru.size(), 1u);
    EXPECT_EQ(f.db.rru[0], "Empleado sin Nomina Definida E2");
    EXPECT_TRUE(f.svc.absCalls.empty());
    EXPECT_DOUBLE_EQ(rs.DENOM_1, 13);
    EXPECT_DOUBLE_EQ(rs.Denom_2, 13);
    EXPECT_DOUBLE_EQ(rs.Denom_4, 13);
    // The blank type was not replaced by M, which shows that the calculation ends before the
    // default is filled in.
    EXPECT_TRUE(rs.RetTipAu.blank());

    // The next employee of the same unknown type is looked up and reported too.
    f.employee("E3", D(2015, 1, 1)).NOMINA = "ZZ";
    RevisaAusencias(rs);
    ASSERT_EQ(f.db.rru.size(), 2u);
    EXPECT_EQ(f.db.rru[1], "Empleado sin Nomina Definida E3");
    EXPECT_DOUBLE_EQ(rs.DENOM_1, 13);
}

TEST(PayrollType, RowOfTheSameTypeIsReusedWithoutReadingAgain) {
    AbsenceFixture f;
    RunState& rs = *f.rs;
    f.svc.absenceDays = 36;
    f.denominators(13, 13, 13, 360, 360, 360);
    RevisaAusencias(rs);
    // The row read for the first employee stays in the host's record, and the next employee is
    // compared with that record.
    EXPECT_EQ(f.h.tnm.NOMBRE, "Quincenal");
    EXPECT_DOUBLE_EQ(rs.DENOM_1, 11.7);

    // With the row gone from the table, a second read would fail: the second
    // employee of type Q1 is calculated on the row already in the record.
    f.db.tnm.clear();
    f.employee("E2", D(2015, 1, 1)).NOMINA = "Q1";
    // Set again because the first call lowered them to 11.7; a second reduction on top of that
    // would give 10.53 and hide whether the row was reused.
    f.denominators(13, 13, 13, 360, 360, 360);
    RevisaAusencias(rs);
    EXPECT_FALSE(f.db.hasRow("Empleado sin Nomina Definida"));
    EXPECT_DOUBLE_EQ(rs.DENOM_1, 11.7);
    // Only the payroll row is reused. The absences are asked for each employee.
    EXPECT_EQ(f.svc.absCalls.size(), 2u);

    // Another type is read, and now it is missing.
    f.employee("E3", D(2015, 1, 1)).NOMINA = "Q2";
    f.denominators(13, 13, 13, 360, 360, 360);
    RevisaAusencias(rs);
    EXPECT_TRUE(f.db.hasRow("Empleado sin Nomina Definida E3"));
    // Still 13: an employee whose type is missing is not calculated with the row of the type read
    // before.
    EXPECT_DOUBLE_EQ(rs.DENOM_1, 13);
}

// A blank type equals the blank record, so a plain comparison would take the row as already read
// and go on to the absences. The lookup is expected all the same, and it ends in the report with
// the denominators unchanged.
TEST(PayrollType, BlankTypeIsLookedUpEvenAgainstABlankRecord) {
    AbsenceFixture f;
    RunState& rs = *f.rs;
    f.employee("E4", D(2015, 1, 1));  // no payroll type; the TNM record is blank too
    f.svc.absenceDays = 36;
    f.denominators(13, 13, 13, 360, 360, 360);
    RevisaAusencias(rs);
    EXPECT_TRUE(f.db.hasRow("Empleado sin Nomina Definida E4"));
    EXPECT_DOUBLE_EQ(rs.DENOM_1, 13);
}

}  // namespace
}  // namespace srfs
