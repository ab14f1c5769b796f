// Withholding table and percentage: the monthly base in tax units rounded to
// cents, the bracket lookup and the percentage in its report field.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/fixture.h"
#include "tests/withholding/withholding_support.h"
#include "withholding/withholding.h"

namespace srfs {
namespace {

using test::D;
using test::Fixture;

// Prepares one employee, the 2016 brackets under kTableClass and a divisor of 12, which turns the
// income of the window into a monthly base. Each test makes its own, so a change to the run state
// or the table stays within that test.
struct TableFixture : Fixture {
    TableFixture() {
        employee("E001", D(2010, 1, 1));
        test::load2016Table(svc);
        rs->prf.Clase_TImp = test::kTableClass;
        rs->DENOM_1 = 12;
    }
    // Adds a row after the 2016 rows. The rate is a percentage (19, not 0.19), and lower and add
    // are in tax units. Classes may cover the same range because the lookup goes by Clase_TImp:
    // ZERO, HIGH and HUGE all span -1e18 to 1e18 and still give different taxes.
    void bracket(std::string cls, double from, double to, double rate, double lower, double add) {
        test::addBracket(svc, cls, from, to, rate, lower, add);
    }
};

// Follows one employee from income to report and trace: 39,600,000 / 12 = 3,300,000 a month, and
// 3,300,000 / 29,753 = 110.913..., rounded to 110.91 units before the lookup.
TEST(WithholdingTable, WorkedExample) {
    TableFixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    f.h.emp.PORC_RFTE = 7.456;
    rs.rpt.BASE_GRAV = 39'600'000.0;
    Ubica_RFT(rs);
    EXPECT_DOUBLE_EQ(rs.wBaseconvertir, 3'300'000);
    EXPECT_DOUBLE_EQ(rs.wBaseTabla, 110.91);
    ASSERT_EQ(f.svc.tabimpBases.size(), 1u);
    // The lookup must receive the rounded base. Passing 110.913... would move the tax and could
    // pick the other bracket for a base right at a limit.
    EXPECT_DOUBLE_EQ(f.svc.tabimpBases[0], 110.91);
    EXPECT_EQ(rs.w_TImp, 1);
    // 110.91 falls in the bracket over 95 up to 150: (110.91 - 95) x 19 % + 0 = 3.0229 units. The
    // tax itself is not rounded to cents.
    EXPECT_NEAR(rs.Impuesto, 3.0229, 1e-12);
    // 3.0229 / 110.91 is 2.7255... %, which the field rounds to 2.73. The next field shows the
    // employee's own PORC_RFTE, 7.456, rounded the same way.
    EXPECT_EQ(rs.rpt.RFTE_ACT.text(), "   2.73");
    EXPECT_EQ(rs.rpt.RFTE_ANT.text(), "   7.46");
    EXPECT_EQ(rs.rpt.BASE.text(), "        110.91");
    EXPECT_EQ(rs.ERR, 0);

    EXPECT_TRUE(
        f.db.hasRow(" Base de Tabla 110.91 wBaseconvertir$  3300000 w_TImp#  1 PRF:Clase_TImp RF16 "
                    "VlrUVT 29753"));
    // The bracket row holds the rate as 19, while the trace shows the fraction 0.19 that
    // multiplies the units.
    EXPECT_TRUE(
        f.db.hasRow(" Base de Tabla 110.91 Tasa Marginal  0.19 Descuento UVT  95 Adicion UVT 0 Impuesto$ 3.02"));
    // These are the leading digits of 2.7255...; the trace does not round as the report field
    // does, so 2.72 here and 2.73 there belong to the same result.
    EXPECT_TRUE(f.db.hasRow(" Tarifa 2.72"));
    EXPECT_TRUE(
        f.db.hasRow(" Ubica_RFT % Retencion     2.73 tasa marginal Variable 1 Tabla 19 el descuento de UVT "
                    "Variable 2 Tabla 95 las UVT a adicionar Variable 3 Tabla 0 Impuesto$ 3.02"));
    EXPECT_TRUE(f.db.hasRow(" RPT:Base         110.91"));
}

// One row of the parameterized test. The cases use designated initializers, so the fields must be
// named in the order declared here, and a field left out takes its default. The name becomes part
// of the test name, so it must be unique and made of letters, digits or underscores.
struct PercentCase {
    std::string name;
    double baseGrav;  // RPT:BASE_GRAV of the window
    double uvt = 29'753;
    std::string cls = test::kTableClass;
    double tabla;         // wBaseTabla$ expected
    std::string rfteAct;  // RPT:RFTE_ACT expected
    std::string base;     // RPT:BASE expected
    // False when no bracket of the class holds the base: w_TImp is then expected to be 0 and the
    // tax to stay untouched.
    bool found = true;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PercentCase. Without it a failure would print the case as raw bytes.
void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.name; }

class Percentage : public ::testing::TestWithParam<PercentCase> {};

// Runs one case through Ubica_RFT. In all cases the employee stays calculable, including those
// with a base of 0 units, because none of them owes tax on such a base.
TEST_P(Percentage, OfTheBracket) {
    const PercentCase& c = GetParam();
    TableFixture f;
    // Brackets that give a zero tax, a percentage above 99.99 and one too
    // wide for its field; a bracket that holds a base of 0 units.
    f.bracket("ZERO", -1e18, 1e18, 0, 0, 0);
    // With a rate of 0 the tax is just the added units, so the percentage is easy to steer: on a
    // base of 100 units, 150 units give 150 % and the 20,000 of the next row give 20,000 %.
    f.bracket("HIGH", -1e18, 1e18, 0, 0, 150);
    f.bracket("HUGE", -1e18, 1e18, 0, 0, 20'000);
    f.bracket("NIL", -1, 1, 19, 0, 5);
    RunState& rs = *f.rs;
    rs.RetVlrUVT = c.uvt;
    rs.prf.Clase_TImp = c.cls;
    rs.Impuesto = -7;  // what the previous employee left
    f.h.emp.PORC_RFTE = 3.5;
    rs.rpt.BASE_GRAV = c.baseGrav;
    Ubica_RFT(rs);

    EXPECT_EQ(rs.ERR, 0);
    EXPECT_DOUBLE_EQ(rs.wBaseTabla, c.tabla);
    // ASSERT rather than EXPECT, since the next line reads element 0 and must not run on an empty
    // list. It also pins a single lookup per employee.
    ASSERT_EQ(f.svc.tabimpBases.size(), 1u);
    EXPECT_DOUBLE_EQ(f.svc.tabimpBases[0], c.tabla);
    EXPECT_EQ(rs.w_TImp, c.found ? 1 : 0);
    EXPECT_EQ(rs.rpt.RFTE_ACT.text(), c.rfteAct);
    // Holds even for the field full of "#", so later sums that read the field get a finite number.
    EXPECT_TRUE(std::isfinite(rs.rpt.RFTE_ACT.value()));
    EXPECT_EQ(rs.rpt.BASE.text(), c.base);
    EXPECT_EQ(rs.rpt.RFTE_ANT.text(), "   3.50");
    // Without a bracket the old tax stays in place, yet the percentage must be 0.00. Dividing the
    // leftover -7 by 110.91 would have shown -6.31.
    if (!c.found) { EXPECT_EQ(rs.Impuesto, -7); }
}

// Expected values follow from the brackets. RoundedHalfUp: (100.13 - 95) x 19 % = 0.9747, and
// 0.9747 / 100.13 = 0.97 %. TopBracket: (400 - 360) x 33 % + 69 = 82.2, and 82.2 / 400 = 20.55 %.
// A base of 0 units shows as 14 blanks, while a percentage of 0 shows as 0.00.
INSTANTIATE_TEST_SUITE_P(Cases, Percentage,
                         ::testing::Values(
                             // 1,000,000 a month at 30,000: 33.33, not 33.333...
                             PercentCase{.name = "BaseRoundedToCents",
                                         .baseGrav = 12'000'000,
                                         .uvt = 30'000,
                                         .tabla = 33.33,
                                         .rfteAct = "   0.00",
                                         .base = "         33.33"},
                             PercentCase{.name = "RoundedHalfUp",
                                         .baseGrav = 12 * 3'000 * 100.125,
                                         .uvt = 3'000,
                                         .tabla = 100.13,
                                         .rfteAct = "   0.97",
                                         .base = "        100.13"},
                             PercentCase{.name = "TopBracket",
                                         .baseGrav = 12 * 29'753 * 400.0,
                                         .tabla = 400,
                                         .rfteAct = "  20.55",
                                         .base = "        400.00"},
                             PercentCase{.name = "ZeroRateAndNoUnits",
                                         .baseGrav = 39'600'000,
                                         .cls = "ZERO",
                                         .tabla = 110.91,
                                         .rfteAct = "   0.00",
                                         .base = "        110.91"},
                             PercentCase{.name = "NoBracket",
                                         .baseGrav = 39'600'000,
                                         .cls = "NONE",
                                         .tabla = 110.91,
                                         .rfteAct = "   0.00",
                                         .base = "        110.91",
                                         .found = false},
                             // Deductions above the income: a negative base goes to the table as it is.
                             PercentCase{.name = "NegativeBase",
                                         .baseGrav = -3'000'000,
                                         .tabla = -8.4,
                                         .rfteAct = "   0.00",
                                         .base = "         -8.40"},
                             PercentCase{.name = "PercentAbove99",
                                         .baseGrav = 12 * 29'753 * 100.0,
                                         .cls = "HIGH",
                                         .tabla = 100,
                                         .rfteAct = " 150.00",
                                         .base = "        100.00"},
                             // 20,000 %: too wide for "n7.2", a field of "#" that reads 0.
                             PercentCase{.name = "PercentTooWide",
                                         .baseGrav = 12 * 29'753 * 100.0,
                                         .cls = "HUGE",
                                         .tabla = 100,
                                         .rfteAct = "#######",
                                         .base = "        100.00"},
                             // A base of 0 units that owes no tax in its bracket: 0 %.
                             PercentCase{.name = "ZeroBaseInABracketWithoutTax",
                                         .baseGrav = 0,
                                         .cls = "ZERO",
                                         .tabla = 0,
                                         .rfteAct = "   0.00",
                                         .base = std::string(14, ' ')},
                             // 1,000 of the window is 83.33 a month, 0.00 units in the 0 % bracket.
                             PercentCase{.name = "BaseUnderACentOfAUnit",
                                         .baseGrav = 1'000,
                                         .tabla = 0,
                                         .rfteAct = "   0.00",
                                         .base = std::string(14, ' ')},
                             PercentCase{.name = "ZeroBaseWithoutABracket",
                                         .baseGrav = 0,
                                         .cls = "NONE",
                                         .tabla = 0,
                                         .rfteAct = "   0.00",
                                         .base = std::string(14, ' '),
                                         .found = false}),
                         [](const auto& info) { return info.param.name; });

// A divisor of 0 leaves no monthly base, so the step has to stop before the table is asked. The
// previous percentage is still placed, which means it is written ahead of the divisor check.
TEST(WithholdingTable, ZeroIncomeDivisorLooksNothingUp) {
    TableFixture f;
    RunState& rs = *f.rs;
    rs.DENOM_1 = 0;
    f.h.emp.PORC_RFTE = 4;
    rs.rpt.BASE_GRAV = 39'600'000.0;
    Ubica_RFT(rs);
    EXPECT_EQ(rs.ERR, 2);
    EXPECT_TRUE(f.svc.tabimpBases.empty());
    EXPECT_EQ(rs.rpt.RFTE_ACT.text(), "   0.00");
    EXPECT_EQ(rs.rpt.RFTE_ANT.text(), "   4.00");
    // This row appears although the test leaves RetDebug alone: zeroDivisor writes it whatever the
    // tracing switch.
    EXPECT_TRUE(f.db.hasRow(" Empleado no calculable, divisor en cero DENOM_1$"));
}

// A tax owed on a base of 0 units (a bracket that adds units at 0) has no
// share of the base to give: the employee is not calculable, as with every
// zero divisor, and no percentage is placed.
TEST(WithholdingTable, ZeroBaseInABracketLeavesTheEmployeeNotCalculable) {
    TableFixture f;
    // Holds a base of 0 and gives (0 - 0) x 19 % + 5 = 5 units of tax, so the share would be 5 /
    // 0.
    f.bracket("NIL", -1, 1, 19, 0, 5);
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    rs.prf.Clase_TImp = "NIL";
    f.h.emp.PORC_RFTE = 4;
    rs.rpt.BASE = 7.0;  // what the previous employee left
    rs.rpt.BASE_GRAV = 0.0;
    Ubica_RFT(rs);
    EXPECT_EQ(rs.ERR, 2);
    EXPECT_EQ(rs.w_TImp, 1);
    EXPECT_DOUBLE_EQ(rs.Impuesto, 5);
    EXPECT_DOUBLE_EQ(rs.wTarifa, 0);
    EXPECT_TRUE(f.db.hasRow(" Empleado no calculable, divisor en cero wBaseTabla$"));
    EXPECT_TRUE(f.db.hasRow(" Base de Tabla 0 wBaseconvertir$  0 w_TImp#  1"));
    // The step stops between the lookup and the percentage: the lookup row above is written, the
    // rate row and the closing row are not.
    EXPECT_FALSE(f.db.hasRow(" Tarifa "));
    EXPECT_FALSE(f.db.hasRow(" Ubica_RFT "));
    EXPECT_EQ(rs.rpt.RFTE_ACT.text(), "   0.00");
    // The report base is placed after the percentage, so the stop leaves the old 7.00 in the
    // field.
    EXPECT_EQ(rs.rpt.BASE.text(), "          7.00");
}

// Rounding works on the decimal digits of the value, not on its binary form, and halves go away
// from zero for both signs.
TEST(WithholdingTable, RoundCentsIsDecimal) {
    EXPECT_DOUBLE_EQ(roundCents(110.91311), 110.91);
    EXPECT_DOUBLE_EQ(roundCents(2.675), 2.68);  // 2.67499999... in binary
    EXPECT_DOUBLE_EQ(roundCents(0.125), 0.13);
    EXPECT_DOUBLE_EQ(roundCents(-0.125), -0.13);
    EXPECT_DOUBLE_EQ(roundCents(-0.004), 0);
    // Only 15 significant digits are kept, so the digits after the fifteenth 3 become zeros.
    EXPECT_DOUBLE_EQ(roundCents(1e20 / 3), 33'333'333'333'333'300'000.0);
    // A value that is not a number becomes 0 instead of spreading through later sums.
    EXPECT_EQ(roundCents(std::nan("")), 0);
}

}  // namespace
}  // namespace srfs
