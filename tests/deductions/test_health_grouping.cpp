// Health deductions by grouping: monthly amounts over the second
// denominator, traced only. Each case states the accumulations the host
// answers (grouping, window -> amount).
#include <gtest/gtest.h>

#include <string>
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

// One case of calculaDeducSL. The defaults describe a run without a cut-off date whose amounts
// stay 0 after a single request, so a case names just what differs.
struct SlCase {
    std::string name;
    std::string grouping;  // setting "PrfAgr_Ded_Sl"
    std::vector<Acc> accs = {};
    bool cutoff = false;
    // A zero here leaves out the request and the share of the first part; the shares themselves
    // are divided by denom2.
    double denom21 = 3;
    double denom22 = 3;
    double denom2 = 13;
    // expected
    double wDed = 0;
    double wDed11 = 0;
    double wDed12 = 0;
    std::size_t requests = 1;
};

void PrintTo(const SlCase& c, std::ostream* os) { *os << c.name; }

std::vector<SlCase> slCases() {
    const Days d;
    const DayNumber I = d.I, F = d.F, C = d.C, C1 = d.C1;
    // The amount is 2,600,000 over 13, or 200,000. The shares are divided by the same 13 and not
    // by the 3 of their part: 1,040,000 gives 80,000, and -260,000 gives -20,000, so a negative
    // share is kept. A total of -1 ends the step after its first request, although both parts have
    // amounts.
    return {
        {.name = "GroupingBlank", .grouping = "", .accs = {{"SAL", I, F, 2'600'000}}, .requests = 0},
        {.name = "UnknownCodeIsRequested", .grouping = "No", .requests = 1},
        {.name = "MonthlyAmount", .grouping = "SAL", .accs = {{"SAL", I, F, 2'600'000}}, .wDed = 200'000},
        {.name = "TotalNotPositiveNoShares",
         .grouping = "SAL",
         .accs = {{"SAL", I, F, -1}, {"SAL", I, C, 1'300'000}, {"SAL", C1, F, 1'300'000}},
         .cutoff = true},
        {.name = "CutOffSharesOverTheWholeDenominator",
         .grouping = "SAL",
         .accs = {{"SAL", I, F, 2'600'000}, {"SAL", I, C, 1'040'000}, {"SAL", C1, F, -260'000}},
         .cutoff = true,
         .wDed = 200'000,
         .wDed11 = 80'000,
         .wDed12 = -20'000,
         .requests = 3},
        {.name = "CutOffEntryAfterTheDate",
         .grouping = "SAL",
         .accs = {{"SAL", I, F, 2'600'000}, {"SAL", C1, F, 2'600'000}},
         .cutoff = true,
         .denom21 = 0,
         .wDed = 200'000,
         .wDed12 = 200'000,
         .requests = 2},
    };
}

void configure(Fixture& f, const SlCase& c) {
    RunState& rs = *f.rs;
    f.svc.set("PrfAgr_Ded_Sl", c.grouping);
    // Here 0 stands for no cut-off date, and then the two shares are not requested.
    rs.PrfFechaCorte = c.cutoff ? Days().C : 0;
    rs.Denom21 = c.denom21;
    rs.Denom22 = c.denom22;
    rs.Denom_2 = c.denom2;
    test::answer(f.svc, c.accs);
}

class HealthGrouping : public ::testing::TestWithParam<SlCase> {};

TEST_P(HealthGrouping, Case) {
    const SlCase& c = GetParam();
    Fixture f;
    configure(f, c);
    RunState& rs = *f.rs;
    // The cases that expect 0 pass only if the step clears all three itself, even when the
    // grouping is blank and nothing is requested.
    rs.wDed = rs.wDed11 = rs.wDed12 = 99;  // an earlier employee's values

    calculaDeducSL(rs);

    EXPECT_DOUBLE_EQ(rs.wDed, c.wDed);
    EXPECT_DOUBLE_EQ(rs.wDed11, c.wDed11);
    EXPECT_DOUBLE_EQ(rs.wDed12, c.wDed12);
    EXPECT_EQ(f.svc.accCalls.size(), c.requests);
    EXPECT_EQ(f.svc.reads("PrfAgr_Ded_Sl"), 1);
    EXPECT_TRUE(f.db.rru.empty()) << "tracing is off";
}

INSTANTIATE_TEST_SUITE_P(Rows, HealthGrouping, ::testing::ValuesIn(slCases()),
                         [](const auto& info) { return info.param.name; });

// Everything the new percentage is computed from, as this step leaves it.
struct Figures {
    std::vector<double> numbers;
    std::vector<std::string> texts;
    // Compares the doubles exactly, without a tolerance, because the step must leave them
    // untouched and not merely recompute them closely.
    bool operator==(const Figures&) const = default;
};

// Takes the figures by value, so a snapshot does not change with the run. wDed, wDed11 and wDed12
// are left out because the step writes them; a figure that the percentage comes to use has to be
// added here to be covered.
Figures figures(const Fixture& f) {
    const RunState& rs = *f.rs;
    const RptGroup& r = rs.rpt;
    return {{rs.loc.BASEVLR,
             rs.loc.ING_BRUT,
             rs.wDedTIK,
             rs.wDedTop,
             rs.wDedObl11,
             rs.wDedObl12,
             rs.TopDed,
             rs.W_VLRAGDEV,
             rs.W_VLR11,
             rs.W_VLR12,
             rs.DENOM_1,
             rs.Denom_2,
             rs.Denom_3,
             rs.Denom_4,
             rs.Denom11,
             rs.Denom12,
             rs.Denom21,
             rs.Denom22,
             rs.wDedsld,
             rs.DedViv,
             rs.DedSld,
             rs.DedDep,
             rs.SalExcento,
             rs.wPrcExn,
             rs.wPrcExn11,
             rs.wPrcExn12,
             rs.RetVlrUVT,
             rs.prf.Prc_Obl,
             rs.prf.Exn_Sem,
             static_cast<double>(rs.ERR),
             static_cast<double>(rs.PrfFechaCorte),
             rs.F_I,
             static_cast<double>(rs.loc.F_FIN),
             f.h.emp.PORC_RFTE},
            {rs.loc.BASE_EXN.text(), r.RFTE_ACT.text(), r.SALARIO.text(), r.DED_OBL.text(), r.VAR_VIV.text(),
             r.VAR_SAL.text(), r.VAR_DEP.text(), r.BASESAL.text(), r.BASE_GRAVA.text(), r.SLR_EXN.text(),
             r.BASE_GRAV.text(), r.BASE_GRAVM.text(), r.BASE.text(), r.DED_SLD.text(), r.TOT_DED.text(),
             f.h.emp.Procedimto.str()}};
}

// Whatever the configuration of the health grouping, none of the figures the
// percentage is computed from changes, and no other setting is read.
TEST(HealthGrouping, NoConfigurationChangesThePercentageInputs) {
    for (const SlCase& c : slCases()) {
        // Each case runs with and without tracing, so writing the lines must not change a figure
        // either.
        for (int debug = 0; debug <= 1; ++debug) {
            SCOPED_TRACE(c.name + (debug ? " traced" : ""));
            Fixture f;
            configure(f, c);
            RunState& rs = *f.rs;
            rs.RetDebug = static_cast<std::uint8_t>(debug);
            // Values other than 0 make a reset visible, and the .4 in wDedTop would show a
            // rounding.
            rs.loc.BASEVLR = 60'000'000;
            rs.loc.ING_BRUT = 60'000'000;
            rs.wDedTop = 4'800'000.4;
            rs.wDedTIK = 500'000;
            rs.DENOM_1 = 12;
            rs.Denom_3 = 12;
            rs.TopDed = 114'000'000;
            rs.prf.Prc_Obl = 30;
            rs.rpt.SALARIO = 60'000'000;
            rs.rpt.BASESAL = 2'400'000;
            rs.loc.BASE_EXN = 52'800'000;
            f.h.emp.PORC_RFTE = 7.5;
            // Taken after the last assignment, so any difference comes from calculaDeducSL.
            const Figures before = figures(f);

            calculaDeducSL(rs);

            EXPECT_EQ(figures(f), before);
            EXPECT_EQ(f.svc.readLog, std::vector<std::string>{"PrfAgr_Ded_Sl"});
        }
    }
}

// The two parts, 1,040,000 and 1,560,000, add up to the total of 2,600,000, so their shares of
// 80,000 and 120,000 add up to the monthly 200,000.
TEST(HealthGroupingTrace, CutOffCase) {
    Fixture f;
    const Days d;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    rs.RteBaseMes = "S";
    configure(f, {.name = "", .grouping = "SAL", .cutoff = true});
    f.svc.setAcc("SAL", d.I, d.F, 2'600'000);
    f.svc.setAcc("SAL", d.I, d.C, 1'040'000);
    f.svc.setAcc("SAL", d.C1, d.F, 1'560'000);

    calculaDeducSL(rs);

    // The whole trace, starting with an empty line. The accumulations of the two parts are shown
    // before the division, the shares in the last line. The label wDedObl11$ goes with the first
    // part's accumulation; rs.wDedObl11 itself is among the figures that must not change.
    const std::vector<std::string> expected = {
        "",
        " calculaDeducSL PrfAgr_Ded_SL SAL  entre el 01.01.2016 y el 30.06.2016",
        " calculaDeduc Deduciones Salud 2600000 de Agrupacion SAL  entre el 01.01.2016 y el 30.06.2016",
        " Antes Deduciones Salud 2600000 divisor 13 RteBaseMes S",
        " Despues Deduciones Salud 200000 divisor 13 RteBaseMes S",
        " wDedObl11$ 1040000 de Agrupacion SAL  entre el 01.01.2016 y el 31.03.2016 divisor Denom21$ 3 divisor 13",
        " wDed12$ 1560000 de Agrupacion SAL  entre el 01.04.2016 y el 30.06.2016 divisor Denom22$ 3 divisor 13",
        " wDed11$ 80000 wDed12$ 120000",
    };
    EXPECT_EQ(f.db.rru, expected);
}

TEST(HealthGroupingTrace, BlankGroupingWritesTheFirstTwoLinesOnly) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    calculaDeducSL(rs);
    // The blank grouping keeps its width in the line, so six spaces stand where " SAL  " stands in
    // the cut-off case.
    const std::vector<std::string> expected = {
        "", " calculaDeducSL PrfAgr_Ded_SL      entre el 01.01.2016 y el 30.06.2016"};
    EXPECT_EQ(f.db.rru, expected);
}

// A second denominator of zero cannot give a monthly amount: the employee is
// not calculable (ERR# 2, one line whatever the switch).
TEST(HealthGroupingZeroDivisor, StopsTheEmployee) {
    Fixture f;
    const Days d;
    RunState& rs = *f.rs;
    f.employee("E3", D(2010, 1, 1));
    f.h.emp.APELLIDOS = "RUIZ";
    // The cut-off date is set as well, so the single request checked below shows that the step
    // ends at the division, before it asks for the two parts.
    configure(f, {.name = "", .grouping = "SAL", .cutoff = true, .denom2 = 0});
    f.svc.setAcc("SAL", d.I, d.F, 2'600'000);

    calculaDeducSL(rs);

    EXPECT_EQ(rs.ERR, 2);
    EXPECT_EQ(f.svc.accCalls.size(), 1u);
    const std::vector<std::string> expected = {
        " Empleado no calculable, divisor en cero Denom_2$ EMP:EMPLEADO E3 RUIZ"};
    // Tracing is off, so the whole trace is this one line.
    EXPECT_EQ(f.db.rru, expected);
}

// Every line goes through the failure handling.
TEST(HealthGroupingTrace, EveryLineThroughTheFailureHandling) {
    // Each call builds its own fixture, and failAdd is set before the run so that it can hit the
    // first line too. The rows are returned as a copy, because f ends with the lambda.
    const auto ways = test::lineWays([](int failAdd) {
        Fixture f;
        const Days d;
        f.rs->RetDebug = 1;
        f.db.failAdd = failAdd;
        configure(f, {.name = "", .grouping = "SAL", .cutoff = true});
        f.svc.setAcc("SAL", d.I, d.F, 2'600'000);
        f.svc.setAcc("SAL", d.I, d.C, 1'040'000);
        f.svc.setAcc("SAL", d.C1, d.F, 1'560'000);
        calculaDeducSL(*f.rs);
        return f.db.rru;
    });
    // Checked first, since the loop would pass on an empty result; eight is the number of lines of
    // the cut-off case.
    ASSERT_EQ(ways.size(), 8u);
    for (const auto& [line, way] : ways) EXPECT_EQ(way, test::Way::Logged) << line;
}

}  // namespace
}  // namespace srfs
