// Mandatory pension contributions and their percentage cap: each case states
// the accumulations the host answers (grouping, window -> amount), the income
// figures the income bases left and the setting, and checks the capped
// contributions of the window and of both sides of the cut-off date.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "deductions/deductions.h"
#include "tests/deductions/trace_ways.h"
#include "tests/support/fixture.h"

namespace srfs {
namespace {

using test::D;
using test::Fixture;

using test::Acc;

using Days = test::CaseDays;

// A case of the contributions table. The defaults describe a window without cut-off date, with a
// base of 24 000 000 and a cap of 30 percent, hence 7 200 000; a row names just what differs from
// that, including its expected results.
struct PenCase {
    std::string name;
    std::vector<Acc> accs = {};
    std::string topeDedObl = "";  // setting "RetTopeDedObl" (empty: not configured)
    std::string semPen = "PEN";
    bool cutoff = false;
    // Divisors of the two sides of the cut-off date. A zero denom21 means there is no first side,
    // and its accumulation is then not requested.
    double denom21 = 3;
    double denom22 = 3;
    double basevlr = 24'000'000;
    double vlragdev = 0;
    double vlr11 = 0;
    double vlr12 = 0;
    double prcObl = 30;
    // expected
    double wDedTop = 0;
    double ded11 = 0;
    double ded12 = 0;
    // The base left in BASEVLR after the cap step: vlragdev when the case gives one, otherwise
    // basevlr. It is replaced even by a smaller figure, as 10 000 000 in place of 24 000 000.
    double capBase = 24'000'000;
    // Accumulations asked of the host: one for the whole window, plus one for each side that is
    // looked up. A blank grouping asks for none, and a negative total stops after the first.
    std::size_t requests = 1;
};

void PrintTo(const PenCase& c, std::ostream* os) { *os << c.name; }

// Without a cut-off the result is the lower of the total and the cap: 8 000 000 against 30% of 24
// 000 000 gives 7 200 000. With a cut-off each side has its own cap: 3 000 000 falls to 30% of 9
// 000 000 = 2 700 000, 4 000 000 stays under 4 500 000, and the total becomes their sum, 6 700
// 000. That sum stands even above the cap of the whole window, 3 000 000 on a base of 10 000 000.
// When no cap applies, the total is the whole-window amount, 9 000 000, although the sides add up
// to 7 000 000.
std::vector<PenCase> penCases() {
    const Days d;
    const DayNumber I = d.I, F = d.F, C = d.C, C1 = d.C1;
    return {
        {.name = "WorkedNoCutOff", .accs = {{"PEN", I, F, 8'000'000}}, .wDedTop = 7'200'000},
        {.name = "WorkedAccruedIncomeIsTheBase",
         .accs = {{"PEN", I, F, 8'000'000}},
         .vlragdev = 30'000'000,
         .wDedTop = 8'000'000,
         .capBase = 30'000'000},
        {.name = "WorkedCutOff",
         .accs = {{"PEN", I, F, 7'000'000}, {"PEN", I, C, 3'000'000}, {"PEN", C1, F, 4'000'000}},
         .cutoff = true,
         .vlr11 = 9'000'000,
         .vlr12 = 15'000'000,
         .wDedTop = 6'700'000,
         .ded11 = 2'700'000,
         .ded12 = 4'000'000,
         .requests = 3},
        {.name = "GroupingBlank", .accs = {{"PEN", I, F, 8'000'000}}, .semPen = "", .wDedTop = 0, .requests = 0},
        {.name = "NegativeTotalNoShares",
         .accs = {{"PEN", I, F, -100'000}, {"PEN", I, C, 3'000'000}, {"PEN", C1, F, 4'000'000}},
         .cutoff = true,
         .vlr11 = 9'000'000,
         .vlr12 = 15'000'000,
         .wDedTop = 0},
        {.name = "LowerCaseSettingNoCapKeepsWholeWindow",
         .accs = {{"PEN", I, F, 9'000'000}, {"PEN", I, C, 3'000'000}, {"PEN", C1, F, 4'000'000}},
         .topeDedObl = "s",
         .cutoff = true,
         .vlr11 = 9'000'000,
         .vlr12 = 15'000'000,
         .wDedTop = 9'000'000,
         .ded11 = 3'000'000,
         .ded12 = 4'000'000,
         .requests = 3},
        {.name = "SettingNNoCap", .accs = {{"PEN", I, F, 9'000'000}}, .topeDedObl = "N", .wDedTop = 9'000'000},
        {.name = "DefaultNoMeansNoCap", .accs = {{"PEN", I, F, 9'000'000}}, .topeDedObl = "No", .wDedTop = 9'000'000},
        {.name = "BlankSettingMeansCap", .accs = {{"PEN", I, F, 9'000'000}}, .topeDedObl = " ", .wDedTop = 7'200'000},
        {.name = "ProfilePercentageZeroNoCap", .accs = {{"PEN", I, F, 9'000'000}}, .prcObl = 0, .wDedTop = 9'000'000},
        {.name = "SmallerAccruedIncomeStillReplacesTheBase",
         .accs = {{"PEN", I, F, 9'000'000}},
         .vlragdev = 10'000'000,
         .wDedTop = 3'000'000,
         .capBase = 10'000'000},
        {.name = "CutOffEntryAfterTheDate",
         .accs = {{"PEN", I, F, 4'000'000}, {"PEN", C1, F, 4'000'000}},
         .cutoff = true,
         .denom21 = 0,
         .vlr12 = 10'000'000,
         .wDedTop = 3'000'000,
         .ded12 = 3'000'000,
         .requests = 2},
        {.name = "CappedSharesAboveTheWholeWindowCap",
         .accs = {{"PEN", I, F, 7'000'000}, {"PEN", I, C, 3'000'000}, {"PEN", C1, F, 4'000'000}},
         .cutoff = true,
         .basevlr = 10'000'000,
         .vlr11 = 9'000'000,
         .vlr12 = 15'000'000,
         .wDedTop = 6'700'000,
         .ded11 = 2'700'000,
         .ded12 = 4'000'000,
         .capBase = 10'000'000,
         .requests = 3},
        {.name = "ShareKeepsItsSign",
         .accs = {{"PEN", I, F, 1'000'000}, {"PEN", I, C, -500}, {"PEN", C1, F, 1'000'500}},
         .cutoff = true,
         .vlr11 = 9'000'000,
         .vlr12 = 15'000'000,
         .wDedTop = 1'000'000,
         .ded11 = -500,
         .ded12 = 1'000'500,
         .requests = 3},
    };
}

// Shared by the table and the trace tests, so both start from the same run state. It must run
// before the two calculation steps, which read these fields and ask the host for the amounts.
void configure(Fixture& f, const PenCase& c) {
    RunState& rs = *f.rs;
    rs.RetSemPen = c.semPen;
    // Zero stands for no cut-off date, and the contributions are then not divided into sides.
    rs.PrfFechaCorte = c.cutoff ? Days().C : 0;
    rs.Denom21 = c.denom21;
    rs.Denom22 = c.denom22;
    // Appears as the last divisor in the trace lines of the sides. The amounts of the sides are
    // expected just as the host answered them, not scaled by 3/6.
    rs.Denom_2 = 6;
    rs.loc.BASEVLR = c.basevlr;
    rs.W_VLRAGDEV = c.vlragdev;
    rs.W_VLR11 = c.vlr11;
    rs.W_VLR12 = c.vlr12;
    rs.prf.Prc_Obl = c.prcObl;
    // Left unset unless the case names a value, so that the default applies, which the trace shows
    // as S.
    if (!c.topeDedObl.empty()) f.svc.set("RetTopeDedObl", c.topeDedObl);
    test::answer(f.svc, c.accs);
}

class PensionContributions : public ::testing::TestWithParam<PenCase> {};

TEST_P(PensionContributions, Case) {
    const PenCase& c = GetParam();
    Fixture f;
    configure(f, c);
    RunState& rs = *f.rs;
    // The steps must overwrite all three fields, also in the cases that end with 0; a 99 that
    // survives would carry one employee's amounts into the next.
    rs.wDedTop = rs.wDedObl11 = rs.wDedObl12 = 99;  // an earlier employee's values

    // The order matters: the first step gathers the total and the amounts of the sides, the second
    // lowers those same fields to their caps.
    calculaDeducObl(rs);
    calculaTopDeducObl(rs);

    EXPECT_DOUBLE_EQ(rs.wDedTop, c.wDedTop);
    EXPECT_DOUBLE_EQ(rs.wDedObl11, c.ded11);
    EXPECT_DOUBLE_EQ(rs.wDedObl12, c.ded12);
    // Read from the run state itself, while the input was placed in rs.loc.BASEVLR; the cap step
    // carries the base over.
    EXPECT_DOUBLE_EQ(rs.BASEVLR, c.capBase);
    EXPECT_EQ(f.svc.accCalls.size(), c.requests);
    // The setting is read exactly once per employee, even when the grouping is blank and there is
    // nothing to cap.
    EXPECT_EQ(f.svc.reads("RetTopeDedObl"), 1);
    EXPECT_TRUE(f.db.rru.empty()) << "tracing is off";
}

INSTANTIATE_TEST_SUITE_P(Rows, PensionContributions, ::testing::ValuesIn(penCases()),
                         [](const auto& info) { return info.param.name; });

TEST(PensionContributionsTrace, CutOffCase) {
    Fixture f;
    const Days d;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    // No accumulations are named here; the three answers are set directly on the host below.
    configure(f, {.name = "", .cutoff = true, .vlr11 = 9'000'000, .vlr12 = 15'000'000});
    f.svc.setAcc("PEN", d.I, d.F, 7'000'000);
    f.svc.setAcc("PEN", d.I, d.C, 3'000'000);
    f.svc.setAcc("PEN", d.C1, d.F, 4'000'000);

    calculaDeducObl(rs);
    calculaTopDeducObl(rs);

    // The first six rows come from the gathering step and the rest, from the second empty row on,
    // from the cap step. The total of 7 000 000 is under 7 200 000 and still unchanged there; only
    // the first side is lowered, from 3 000 000 to 2 700 000. The percentage 30 is printed as the
    // factor 0.3.
    const std::vector<std::string> expected = {
        "",
        " calculaDeducObl Deduciones Obligatorias 7000000 de Agrupacion PEN  entre el 01.01.2016 y el 30.06.2016",
        " Deduciones Obligatorias 7000000",
        " wDedObl11$ 3000000 de Agrupacion PEN  entre el 01.01.2016 y el 31.03.2016 divisor Denom21$ 3 divisor 6",
        " wDedObl12$ 4000000 de Agrupacion PEN  entre el 01.04.2016 y el 30.06.2016 divisor Denom22$ 3 divisor 6",
        " wDedObl11$ 3000000 wDedObl12$ 4000000",
        "",
        " calculaTopDeducObl LOC:BASEVLR 24000000 W_VLRAGDEV$ 0",
        " W_VLRAGDEV$ 0 PRF:Prc_Obl 30 RetTopeDedObl S LOC:BASEVLR 24000000",
        " Inicia calculaTopDeducObl Tope Maximo DeducObl 7200000 Base 24000000 Base BASEVLR$ 24000000 Porcentaje "
        "Maximo DeducObl  0.3 Deducciones Obligatoria 7000000",
        " Tope Maximo DeducObl 7200000 Deducciones Obligatoria 7000000 PrfFechaCorte 31.03.2016",
        " Calcula Tope MxmObl11$ 2700000 W_VLR11$ 9000000 wDedObl11$ 3000000 Calcula Tope MxmObl12$ 4500000 "
        "W_VLR12$ 15000000 wDedObl12$ 4000000 Porc Maximo DeducObl  0.3",
        " Tope Maximo MxmObl11$ 2700000 wDedObl11$ 2700000 Tope Maximo MxmObl12$ 4500000 wDedObl12$ 4000000",
    };
    EXPECT_EQ(f.db.rru, expected);
    // The total is rebuilt from the capped sides: 2 700 000 + 4 000 000.
    EXPECT_DOUBLE_EQ(rs.wDedTop, 6'700'000);
}

// With a blank grouping the gathering step asks nothing and writes no row, not even its empty one.
// The cap step still runs: it takes over the base, reads the setting and traces both, and with N
// it stops before any cap line.
TEST(PensionContributionsTrace, BlankGroupingStillCapsAndTraces) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    configure(f, {.name = "", .semPen = "", .basevlr = 5'000'000});
    f.svc.set("RetTopeDedObl", "N");

    calculaDeducObl(rs);
    calculaTopDeducObl(rs);

    const std::vector<std::string> expected = {
        "",
        " calculaTopDeducObl LOC:BASEVLR 5000000 W_VLRAGDEV$ 0",
        " W_VLRAGDEV$ 0 PRF:Prc_Obl 30 RetTopeDedObl N LOC:BASEVLR 5000000",
    };
    EXPECT_EQ(f.db.rru, expected);
    EXPECT_TRUE(f.svc.accCalls.empty());
    EXPECT_DOUBLE_EQ(rs.wDedTop, 0);
}

// Every line of both steps goes through the failure handling.
TEST(PensionContributionsTrace, EveryLineThroughTheFailureHandling) {
    // The scenario is run once unfailed and once more per line, so it has to build everything anew
    // in each run; rows or amounts left from an earlier run would shift the count of appends.
    const auto ways = test::lineWays([](int failAdd) {
        Fixture f;
        const Days d;
        f.rs->RetDebug = 1;
        // Must be set before the steps run, as it selects which append of this run fails.
        f.db.failAdd = failAdd;
        configure(f, {.name = "", .cutoff = true, .vlr11 = 9'000'000, .vlr12 = 15'000'000});
        f.svc.setAcc("PEN", d.I, d.F, 7'000'000);
        f.svc.setAcc("PEN", d.I, d.C, 3'000'000);
        f.svc.setAcc("PEN", d.C1, d.F, 4'000'000);
        calculaDeducObl(*f.rs);
        calculaTopDeducObl(*f.rs);
        return f.db.rru;
    });
    // Six lines of the gathering step and seven of the cap step; a line added to or dropped from
    // either shows up here.
    ASSERT_EQ(ways.size(), 13u);
    for (const auto& [line, way] : ways) EXPECT_EQ(way, test::Way::Logged) << line;
}

}  // namespace
}  // namespace srfs
