// Declared deductions: prepaid health, housing interest and dependents, each
// from its work variable and within its cap.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "deductions/deductions.h"
#include "state/params.h"
#include "tests/deductions/trace_ways.h"
#include "tests/support/fixture.h"

namespace srfs {
namespace {

using test::D;
using test::Fixture;
using test::Way;

using Params = std::vector<std::pair<std::string, std::string>>;

// Parameter reads with the concept argument and flag they were given.
struct RecordingServices : test::MemoryServices {
    using MemoryServices::MemoryServices;
    // One parameter read as the caller asked for it, kept so a test can check the arguments as
    // well as the value that came back.
    struct Read {
        std::string name, conceptCode;
        bool flag;
    };
    // Reads in call order, repeats included, so a test can compare the whole sequence and notice a
    // read that was added, dropped or moved.
    std::vector<Read> calls;
    // Records the arguments and then lets the base class answer, so recording does not change what
    // the calculation sees. The name and concept are copied into strings because a string_view
    // need not outlive the call. The two middle codes are passed on but not recorded.
    std::string VARCPTGEN(std::string_view name, std::string_view c1, std::string_view c2,
                          std::string_view conceptCode, bool flag) override {
        calls.push_back({std::string(name), std::string(conceptCode), flag});
        return MemoryServices::VARCPTGEN(name, c1, c2, conceptCode, flag);
    }
};

// Denom_2$ = DENOM_1$ = 12 and a UVT of 30,000, monthly values unless said.
struct DeclaredFixture : Fixture {
    // Built after the Fixture base, which is why it can take h here. The constructor stores this
    // member's address in h.services, so the fixture has to stay where it was built; the scenario
    // functions below take it by reference.
    RecordingServices rec{h};
    explicit DeclaredFixture(const Params& params = {}, bool trace = false) {
        // Must happen before VAR_TRAB runs, otherwise parameter reads, work-variable reads and
        // accumulations would not reach rec and the recorded lists would stay empty.
        h.services = &rec;
        employee("E001", D(2010, 1, 1));
        // The reads made under the table's concept are expected to carry "TABC", the tail of this
        // value. The leading digits make a read that passed the whole string visible.
        h.glo.TAB_C = "12345TABC";
        RunState& r = *rs;
        // Switches the ordinary trace lines on. Some lines are written even at 0, and tests that
        // leave tracing off rely on that.
        r.RetDebug = trace ? 1 : 0;
        r.RetVlrUVT = 30'000;
        r.Denom_2 = 12;
        r.DENOM_1 = 12;
        // Names that are not listed stay unset, so a case without params exercises the built-in
        // defaults: 192 and 384 tax units for prepaid health and dependents, 1,200 for housing and
        // a 10 % share.
        for (const auto& [k, v] : params) rec.set(k, v);
    }
};

// One row of the table below. The rows use designated initializers, which must follow declaration
// order, so moving a field here means reordering the rows too. Fields left out keep the defaults,
// and an expected deduction left out is therefore checked to be zero.
struct DeclaredCase {
    std::string name;
    // Numbers of the work variables to read, not amounts. With 0 the deduction is not configured
    // and stays at zero.
    long vrbSld = 0, nVarTrab = 0;
    short vrbDep = 0;
    // Declared value by work-variable number; the keys have to match the numbers above for a value
    // to be found.
    std::map<int, double> declared = {};
    std::string varAnual = "N";
    Params params = {};
    double ingBrut = 60'000'000;
    // Matters when the case also sets RetAgrupBaseViv. It is divided by DENOM_1, so 24,000,000
    // becomes 2,000,000 a month.
    double housingTotal = 0;  // window total of the housing grouping
    // expected
    double dedSld = 0, dedViv = 0, dedDep = 0;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// DeclaredCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DeclaredCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: the test body builds its own DeclaredFixture, because the parameters of the case
// are needed at construction.
class Declared : public ::testing::TestWithParam<DeclaredCase> {};

// Runs the three deductions together for each row, so a row about one of them also checks that the
// other two stay at their expected values, usually zero.
TEST_P(Declared, AmountsWithinTheirCaps) {
    const DeclaredCase& c = GetParam();
    DeclaredFixture f(c.params);
    RunState& rs = *f.rs;
    rs.prf.Vrb_Sld = c.vrbSld;
    rs.prf.N_Var_Trab = c.nVarTrab;
    rs.prf.Vrb_Dep = c.vrbDep;
    rs.prf.VarAnual = c.varAnual;
    rs.loc.ING_BRUT = c.ingBrut;
    f.rec.workVars = c.declared;
    const double total = c.housingTotal;
    // Gives the same total whatever grouping and dates are asked for. The arguments themselves are
    // checked in ConceptArgumentOfEachParameter.
    f.rec.accFn = [total](std::string_view, DayNumber, DayNumber) { return total; };
    VAR_TRAB(rs);
    // Compared with a tolerance because shares such as 0.1 have no exact binary form, so a product
    // can miss the round figure by a tiny fraction.
    EXPECT_NEAR(rs.DedSld, c.dedSld, 1e-6);
    EXPECT_NEAR(rs.DedViv, c.dedViv, 1e-6);
    EXPECT_NEAR(rs.DedDep, c.dedDep, 1e-6);
    EXPECT_EQ(rs.ERR, 0);
}

// The order of steps decides several figures. Housing is capped per month and then multiplied: 50
// units x 30,000 = 1,500,000, x 12 = 18,000,000. Prepaid health is multiplied first: 500,000 x 12
// = 6,000,000, then cut to 192 x 30,000 = 5,760,000. Dependents take a share of gross income, 10 %
// of 60,000,000, whatever positive value was declared. A negative housing value is kept as it is,
// without the factor of 12. The name of a row becomes part of the test name, so it must be unique
// and hold letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Declared,
    ::testing::Values(
        // Worked examples: 500,000 a month is 6,000,000, capped to 192 UVT.
        DeclaredCase{.name = "PrepaidHealthCapped", .vrbSld = 3, .declared = {{3, 500'000}}, .dedSld = 5'760'000},
        DeclaredCase{.name = "HousingUnderTheCap", .nVarTrab = 4, .declared = {{4, 2'000'000}}, .dedViv = 24'000'000},
        // The cap of 36,000,000 limits the monthly amount, not the window's.
        DeclaredCase{
            .name = "HousingCapComparedMonthly", .nVarTrab = 4, .declared = {{4, 4'000'000}}, .dedViv = 48'000'000},
        DeclaredCase{.name = "HousingConfiguredCap",
                     .nVarTrab = 4,
                     .declared = {{4, 2'000'000}},
                     .params = {{"RetTopViv", "50"}},
                     .dedViv = 18'000'000},
        DeclaredCase{.name = "HousingWindowValueCapped",
                     .nVarTrab = 4,
                     .declared = {{4, 40'000'000}},
                     .varAnual = "S",
                     .dedViv = 36'000'000},
        DeclaredCase{.name = "Dependents", .vrbDep = 5, .declared = {{5, 1}}, .dedDep = 6'000'000},
        DeclaredCase{
            .name = "DependentsAnyDeclaredValue", .vrbDep = 5, .declared = {{5, 5'000'000}}, .dedDep = 6'000'000},
        DeclaredCase{.name = "DependentsCapped",
                     .vrbDep = 5,
                     .declared = {{5, 1}},
                     .ingBrut = 150'000'000,
                     .dedDep = 11'520'000},
        DeclaredCase{.name = "DependentsShare20",
                     .vrbDep = 5,
                     .declared = {{5, 1}},
                     .params = {{"PorcDep", "20"}},
                     .ingBrut = 50'000'000,
                     .dedDep = 10'000'000},
        DeclaredCase{.name = "DependentsShareNotANumber",
                     .vrbDep = 5,
                     .declared = {{5, 1}},
                     .params = {{"PorcDep", "No"}},
                     .ingBrut = 50'000'000,
                     .dedDep = 5'000'000},
        // Values of the whole window only with upper-case "S".
        DeclaredCase{.name = "AnnualS", .vrbSld = 3, .declared = {{3, 500'000}}, .varAnual = "S", .dedSld = 500'000},
        DeclaredCase{.name = "AnnualSWithBlanks",
                     .vrbSld = 3,
                     .declared = {{3, 500'000}},
                     .varAnual = "S   ",
                     .dedSld = 500'000},
        DeclaredCase{
            .name = "AnnualLowerCase", .vrbSld = 3, .declared = {{3, 400'000}}, .varAnual = "s", .dedSld = 4'800'000},
        DeclaredCase{
            .name = "AnnualNo", .vrbSld = 3, .declared = {{3, 400'000}}, .varAnual = "No", .dedSld = 4'800'000},
        // A configured cap is tax units for the whole window.
        DeclaredCase{.name = "PrepaidConfiguredCap",
                     .vrbSld = 3,
                     .declared = {{3, 500'000}},
                     .params = {{"TopSalud", "100"}},
                     .dedSld = 3'000'000},
        // The grouping's monthly average replaces the declared value.
        DeclaredCase{.name = "HousingGroupingReplaces",
                     .nVarTrab = 4,
                     .declared = {{4, 5'000'000}},
                     .params = {{"RetAgrupBaseViv", "VIV"}},
                     .housingTotal = 24'000'000,
                     .dedViv = 24'000'000},
        DeclaredCase{.name = "HousingGroupingZeroKeeps",
                     .nVarTrab = 4,
                     .declared = {{4, 1'000'000}},
                     .params = {{"RetAgrupBaseViv", "VIV"}},
                     .housingTotal = 0,
                     .dedViv = 12'000'000},
        DeclaredCase{.name = "NegativeHousing", .nVarTrab = 4, .declared = {{4, -100'000}}, .dedViv = -100'000},
        DeclaredCase{.name = "NothingDeclared", .vrbSld = 3, .nVarTrab = 4, .vrbDep = 5},
        DeclaredCase{.name = "AllThree",
                     .vrbSld = 3,
                     .nVarTrab = 4,
                     .vrbDep = 5,
                     .declared = {{3, 500'000}, {4, 2'000'000}, {5, 1}},
                     .dedSld = 5'760'000,
                     .dedViv = 24'000'000,
                     .dedDep = 6'000'000}),
    [](const auto& info) { return info.param.name; });

// All three deductions are configured and the grouping is set, so that one run passes through the
// six parameter reads.
TEST(DeclaredDeductions, ConceptArgumentOfEachParameter) {
    DeclaredFixture f(Params{{"RetAgrupBaseViv", "VIV"}});
    RunState& rs = *f.rs;
    rs.prf.Vrb_Sld = 3;
    rs.prf.N_Var_Trab = 4;
    rs.prf.Vrb_Dep = 5;
    rs.loc.ING_BRUT = 60'000'000;
    f.rec.workVars = {{3, 500'000}, {4, 2'000'000}, {5, 1}};
    f.rec.accFn = [](std::string_view, DayNumber, DayNumber) { return 24'000'000.0; };
    VAR_TRAB(rs);
    std::vector<std::string> order;
    for (const auto& r : f.rec.calls) {
        order.push_back(r.name);
        // These four are read under the concept taken from TAB_C with the flag off. The two
        // housing settings are read under the run's own concept, RTF1, with the flag on.
        const bool tabC =
            r.name == "TopSalud" || r.name == "TopDepend" || r.name == "PorcDep" || r.name == "Ret:DenDep";
        EXPECT_EQ(r.conceptCode, tabC ? "TABC" : "RTF1") << r.name;
        EXPECT_EQ(r.flag, !tabC) << r.name;
    }
    // The sequence follows the deductions: prepaid health, housing, dependents. Within housing the
    // grouping comes before the cap, since the cap is applied to the amount the grouping may have
    // replaced.
    EXPECT_EQ(order, (std::vector<std::string>{"TopSalud", "RetAgrupBaseViv", "RetTopViv", "TopDepend", "PorcDep",
                                               "Ret:DenDep"}));
    // Ret:DenDep was not set, so this is the default, blank-padded to four characters.
    EXPECT_EQ(rs.ret.DenDep.str(), "DV  ");
    // An ASSERT, because the lines below index the first element and would read past the end of an
    // empty list.
    ASSERT_EQ(f.rec.accCalls.size(), 1u);
    // The configured "VIV" reaches the accumulation padded to the four characters of a grouping
    // code.
    EXPECT_EQ(f.rec.accCalls[0].grouping, "VIV ");
    EXPECT_EQ(f.rec.accCalls[0].first, D(2016, 1, 1));
    EXPECT_EQ(f.rec.accCalls[0].last, D(2016, 6, 30));
}

// For PorcDep the text "No" falls back to the default share, but here it is taken as the name of a
// grouping. No total comes back to replace the declared value, so the result is 1,000,000 x 12.
TEST(DeclaredDeductions, GroupingNotANumberIsRequestedAsItIs) {
    DeclaredFixture f(Params{{"RetAgrupBaseViv", "No"}});
    RunState& rs = *f.rs;
    rs.prf.N_Var_Trab = 4;
    f.rec.workVars = {{4, 1'000'000}};
    VAR_TRAB(rs);
    ASSERT_EQ(f.rec.accCalls.size(), 1u);
    EXPECT_EQ(f.rec.accCalls[0].grouping, "No  ");
    EXPECT_DOUBLE_EQ(rs.DedViv, 12'000'000);
}

// A negative declared value stops its deduction before any setting is read.
TEST(DeclaredDeductions, NegativeHousingReadsNothingFurther) {
    // The grouping is configured on purpose: if the deduction went on past the negative value,
    // both a parameter read and an accumulation would show up.
    DeclaredFixture f(Params{{"RetAgrupBaseViv", "VIV"}});
    RunState& rs = *f.rs;
    rs.prf.N_Var_Trab = 4;
    f.rec.workVars = {{4, -100'000}};
    VAR_TRAB(rs);
    EXPECT_TRUE(f.rec.calls.empty());
    EXPECT_TRUE(f.rec.accCalls.empty());
}

// A work-variable number above 255 would reach the host as its low eight
// bits (257 reads variable 1): it counts as not configured, with a trace
// line whatever the switch, and the other variables are read as usual.
TEST(DeclaredDeductions, WorkVariableNumberAbove255IsNotConfigured) {
    // The calls field lists the variables that should still be read, in order, and line is the
    // text looked for in the trace.
    struct Case {
        const char* name;
        long vrbSld, nVarTrab;
        short vrbDep;
        std::vector<int> calls;
        const char* line;
    };
    // The numbers are picked so that their low eight bits name variables with a declaration: 259 -
    // 256 = 3, 260 - 256 = 4 and 257 - 256 = 1. A cut number would therefore add a call and a
    // deduction instead of passing unnoticed.
    const Case cases[] = {
        {"PRF:Vrb_Sld", 259, 4, 0, {4}, " VARIABLE DE TRABAJO PRF:Vrb_Sld 259 MAYOR QUE 255"},
        {"PRF:N_Var_Trab", 3, 260, 0, {3}, " VARIABLE DE TRABAJO PRF:N_Var_Trab 260 MAYOR QUE 255"},
        {"PRF:Vrb_Dep", 0, 0, 257, {}, " VARIABLE DE TRABAJO PRF:Vrb_Dep 257 MAYOR QUE 255"},
    };
    // A new fixture for each case keeps the recorded calls and trace rows from adding up across
    // cases, which the exact comparisons below depend on.
    for (const Case& c : cases) {
        DeclaredFixture f;
        RunState& rs = *f.rs;
        rs.prf.Vrb_Sld = c.vrbSld;
        rs.prf.N_Var_Trab = c.nVarTrab;
        rs.prf.Vrb_Dep = c.vrbDep;
        rs.loc.ING_BRUT = 60'000'000;
        // Variable 1, 3 and 4 hold declarations: the cut numbers would read them.
        f.rec.workVars = {{1, 1}, {3, 100'000}, {4, 100'000}};
        VAR_TRAB(rs);
        // Shows both halves of the rule: the refused number is not requested in any form, and the
        // valid one beside it still is.
        EXPECT_EQ(f.rec.workVarCalls, c.calls) << c.name;
        EXPECT_EQ(f.db.rowsWith(c.line).size(), 1u) << c.name;  // tracing is off
        // The refused variable deducts nothing.
        const double refused = c.vrbSld > 255 ? rs.DedSld : c.nVarTrab > 255 ? rs.DedViv : rs.DedDep;
        EXPECT_DOUBLE_EQ(refused, 0) << c.name;
    }
    // 255 itself is a number the host can read.
    DeclaredFixture f;
    // The upper edge of the accepted range: the number is passed on unchanged and no refusal is
    // traced.
    f.rs->prf.Vrb_Sld = 255;
    f.rec.workVars = {{255, 100'000}};
    VAR_TRAB(*f.rs);
    EXPECT_EQ(f.rec.workVarCalls, (std::vector<int>{255}));
    EXPECT_TRUE(f.db.rowsWith(" VARIABLE DE TRABAJO ").empty());
}

// Deductions are set afresh for every employee.
TEST(DeclaredDeductions, NextEmployeeWithoutDeclarationHasNone) {
    // One fixture serves both calls, so the second starts with the amounts left by the first, as
    // with consecutive employees of a run.
    DeclaredFixture f;
    RunState& rs = *f.rs;
    rs.prf.Vrb_Dep = 5;
    rs.loc.ING_BRUT = 60'000'000;
    f.rec.workVars = {{5, 1}};
    VAR_TRAB(rs);
    EXPECT_DOUBLE_EQ(rs.DedDep, 6'000'000);
    // The declaration in workVars stays in place; just the configured number is cleared. A DedDep
    // that was not reset would still show 6,000,000.
    rs.prf.Vrb_Dep = 0;
    VAR_TRAB(rs);
    EXPECT_DOUBLE_EQ(rs.DedDep, 0);
}

// The grouping's total of 24,000,000 has to be divided by DENOM_1 to get a monthly value. With a
// zero divisor the employee is marked with ERR 2 and the calculation stops there.
TEST(DeclaredDeductions, ZeroDivisorInTheHousingBase) {
    DeclaredFixture f(Params{{"RetAgrupBaseViv", "VIV"}});
    RunState& rs = *f.rs;
    rs.DENOM_1 = 0;
    rs.prf.N_Var_Trab = 4;
    rs.prf.Vrb_Dep = 5;
    f.rec.workVars = {{4, 1'000'000}, {5, 1}};
    f.rec.accFn = [](std::string_view, DayNumber, DayNumber) { return 24'000'000.0; };
    VAR_TRAB(rs);
    EXPECT_EQ(rs.ERR, 2);
    // Tracing is off in this fixture, so this row is one of those written whatever the switch.
    EXPECT_TRUE(f.db.hasRow(" Empleado no calculable, divisor en cero DENOM_1$"));
    // Variable 5 is configured and declared but not requested: dependents come after housing and
    // are not reached once the error is set.
    EXPECT_EQ(f.rec.workVarCalls, (std::vector<int>{4}));
}

// The worked examples, traced: every cap default taken, prepaid health and
// dependents capped.
void runWorkedExamples(DeclaredFixture& f) {
    RunState& rs = *f.rs;
    rs.prf.Vrb_Sld = 3;
    rs.prf.N_Var_Trab = 4;
    rs.prf.Vrb_Dep = 5;
    rs.prf.VarAnual = "N";
    // High enough for the dependents cap to apply: 10 % is 15,000,000, against 384 x 30,000 =
    // 11,520,000.
    rs.loc.ING_BRUT = 150'000'000;
    f.rec.workVars = {{3, 500'000}, {4, 2'000'000}, {5, 1}};
    VAR_TRAB(rs);
}

// Values of the whole window, every setting configured: the housing grouping
// replaces the declared value and the housing cap lowers it; prepaid health
// and dependents stay under their caps.
const Params kConfigured = {{"RetAgrupBaseViv", "VIV"}, {"RetTopViv", "50"}, {"TopSalud", "100"},
                            {"TopDepend", "500"},       {"PorcDep", "20"},   {"Ret:DenDep", "AB"}};
// Both trace tests share this scenario, so changing a figure here means updating the expected
// lines in each of them.
void runConfigured(DeclaredFixture& f) {
    RunState& rs = *f.rs;
    // With this setting and the two divisors below, the trace shows values other than the blank
    // and zeros of the first scenario. The configured dependents cap of 500 units still stands as
    // given.
    rs.RteBaseMes = "S";
    rs.Denom_3 = 6;
    rs.Denom_4 = 12;
    rs.prf.Vrb_Sld = 3;
    rs.prf.N_Var_Trab = 4;
    rs.prf.Vrb_Dep = 5;
    rs.prf.VarAnual = "S";
    rs.loc.ING_BRUT = 50'000'000;
    f.rec.workVars = {{3, 2'000'000}, {4, 1'000'000}, {5, 2}};
    // 60,000,000 / 12 = 5,000,000 replaces the declared 1,000,000, and the cap of 50 x 30,000 then
    // lowers it to 1,500,000.
    f.rec.accFn = [](std::string_view, DayNumber, DayNumber) { return 60'000'000.0; };
    VAR_TRAB(rs);
}

// Housing shows its cap in three stages: 0 as read, 1200 once the default is taken, and 36000000
// after multiplying by the tax unit. The default of 192 for prepaid health is 16 units for each of
// 12 months, and the 384 for dependents is 32 for each.
TEST(DeclaredDeductions, TraceOfTheWorkedExamples) {
    DeclaredFixture f({}, true);
    runWorkedExamples(f);
    const std::vector<std::string> expected = {
        "",
        " VAR_TRAB PRF:Vrb_Sld 3 PRF:N_Var_Trab 4 PRF:Vrb_Dep 5",
        " VARIABLE SALUD 3 VALOR 500000 PRF:VarAnual N",
        " NUEVA VARIABLE SALUD 3 VALOR 6000000 DENOM_2$ 12",
        " TOPE SALUD, DedSld$ 6000000",
        " Nuevo TopSalud 192 DENOM_2$ 12",
        "     Variable de Salud  6000000 TopSalud 192",
        "     Variable de Salud  6000000 TopSalud 5760000 valor uvt 30000",
        "     Variable de Salud despues de Tope 5760000 TopSalud 5760000",
        " VARIABLE VIVIENDA 4 VALOR 2000000 Denom_1$ 12 PRF:VarAnual N",
        " TOPE DE VIVIENDA, DedViv$ 2000000 RetTopViv 0",
        " TOPE DE VIVIENDA, DedViv$ 2000000 RetTopViv 1200 DENOM_2$ 12 RetVlrUVT 30000",
        " TOPE DE VIVIENDA, DedViv$ 2000000 RetTopViv 36000000",
        " NUEVA VARIABLE VIVIENDA 24000000 Denom_2$ 12",
        " Deducible Vivienda 24000000",
        " VARIABLE DEPENDIENTES 5 Valor 1",
        " RteBaseMes  TopDepend 0 DENOM_4$ 0",
        " Nuevo TopDepend 384 DENOM_2$ 12 RetVlrUVT 30000",
        "    Total de Ingresos Brutos  150000000 DENOM_1$ 12 DENOM_2$ 12 DENOM_3$ 0 DENOM_4$ 0 Ret:DenDep DV",
        "    Variable de Dependientes  15000000 TopDepend 384 Ingresos brutos 150000000 PorcDep 0.1",
        "    Variable de Dependientes  15000000 TopDepend 11520000 valor uvt 30000",
        "    Variable de Dependientes Final despues de Tope 11520000 TopDepend 11520000",
    };
    // Compares the entire trace, so wording, blanks, order and the empty first row all count.
    EXPECT_EQ(f.db.rru, expected);
}

// Values of the whole window are not multiplied, yet the lines that follow
// the multiplication are written.
TEST(DeclaredDeductions, TraceOfWindowValuesWithEverySettingConfigured) {
    DeclaredFixture f(kConfigured, true);
    runConfigured(f);
    // Prepaid health (2,000,000 under 3,000,000) and dependents (10,000,000 under 15,000,000) have
    // no line for a lowered amount. Housing has one, since its cap does apply.
    const std::vector<std::string> expected = {
        "",
        " VAR_TRAB PRF:Vrb_Sld 3 PRF:N_Var_Trab 4 PRF:Vrb_Dep 5",
        " VARIABLE SALUD 3 VALOR 2000000 PRF:VarAnual S",
        " NUEVA VARIABLE SALUD 3 VALOR 2000000 DENOM_2$ 12",
        " TOPE SALUD, DedSld$ 2000000",
        " Nuevo TopSalud 100 DENOM_2$ 12",
        "     Variable de Salud  2000000 TopSalud 100",
        "     Variable de Salud  2000000 TopSalud 3000000 valor uvt 30000",
        " VARIABLE VIVIENDA 4 VALOR 1000000 Denom_1$ 12 PRF:VarAnual S",
        " Buscar Base de Vivienda por Agrupacion VIV  wVivieda$ 60000000 DedViv$ 5000000 Denom_1$ 12",
        " TOPE DE VIVIENDA, DedViv$ 5000000 RetTopViv 50",
        " TOPE DE VIVIENDA, DedViv$ 5000000 RetTopViv 50 DENOM_2$ 12 RetVlrUVT 30000",
        " TOPE DE VIVIENDA, DedViv$ 5000000 RetTopViv 1500000",
        " DESPUES DE VERIFICAR TOPE DE VIVIENDA, DedViv$ 1500000 RetTopViv 1500000",
        " NUEVA VARIABLE VIVIENDA 1500000 Denom_2$ 12",
        " Deducible Vivienda 1500000",
        " VARIABLE DEPENDIENTES 5 Valor 2",
        " RteBaseMes S TopDepend 500 DENOM_4$ 12",
        " Nuevo TopDepend 500 DENOM_2$ 12 RetVlrUVT 30000",
        "    Total de Ingresos Brutos  50000000 DENOM_1$ 12 DENOM_2$ 12 DENOM_3$ 6 DENOM_4$ 12 Ret:DenDep AB",
        "    Variable de Dependientes  10000000 TopDepend 500 Ingresos brutos 50000000 PorcDep 0.2",
        "    Variable de Dependientes  10000000 TopDepend 15000000 valor uvt 30000",
    };
    EXPECT_EQ(f.db.rru, expected);
    EXPECT_DOUBLE_EQ(f.rs->DedSld, 2'000'000);
    EXPECT_DOUBLE_EQ(f.rs->DedViv, 1'500'000);
    EXPECT_DOUBLE_EQ(f.rs->DedDep, 10'000'000);
}

// The lines of the prepaid-health cap after the default (7 to 9) and most
// dependents lines (18, 19, 21 to 24) are appended directly; every other line
// goes through the failure handling.
TEST(DeclaredDeductions, WayOfEveryTraceLine) {
    // Takes the scenario as a plain function pointer, so that it can be run again from the start
    // on a new fixture.
    const auto ways = [](const Params& params, void (*scenario)(DeclaredFixture&)) {
        // lineWays supplies failAdd and gets back the rows that were written, from which it tells
        // how a line reached the trace. Building the fixture inside the callback keeps a run from
        // seeing rows of an earlier one.
        return test::lineWays([&](int failAdd) {
            DeclaredFixture f(params, true);
            f.db.failAdd = failAdd;
            scenario(f);
            return f.db.rru;
        });
    };
    // Keeps the lines in trace order, so the comparison below checks their sequence too.
    const auto directOnly = [](const std::vector<std::pair<std::string, Way>>& lines) {
        std::vector<std::string> direct;
        for (const auto& [line, way] : lines)
            if (way == Way::Direct) direct.push_back(line);
        return direct;
    };
    const auto worked = ways({}, runWorkedExamples);
    // The same 22 lines as in TraceOfTheWorkedExamples; a different count means the scenario or
    // the trace has changed.
    ASSERT_EQ(worked.size(), 22u);
    EXPECT_EQ(directOnly(worked),
              (std::vector<std::string>{
                  "     Variable de Salud  6000000 TopSalud 192",
                  "     Variable de Salud  6000000 TopSalud 5760000 valor uvt 30000",
                  "     Variable de Salud despues de Tope 5760000 TopSalud 5760000",
                  " VARIABLE DEPENDIENTES 5 Valor 1",
                  " RteBaseMes  TopDepend 0 DENOM_4$ 0",
                  "    Total de Ingresos Brutos  150000000 DENOM_1$ 12 DENOM_2$ 12 DENOM_3$ 0 "
                  "DENOM_4$ 0 Ret:DenDep DV",
                  "    Variable de Dependientes  15000000 TopDepend 384 Ingresos brutos "
                  "150000000 PorcDep 0.1",
                  "    Variable de Dependientes  15000000 TopDepend 11520000 valor uvt 30000",
                  "    Variable de Dependientes Final despues de Tope 11520000 TopDepend 11520000",
              }));
    // Lines 11 and 15 of the housing deduction, through the failure handling.
    const auto configured = ways(kConfigured, runConfigured);
    // Stops the test before the indexes 9 and 13 below could run past the end.
    ASSERT_EQ(configured.size(), 22u);
    // Index 9 is the line about the grouping lookup and index 13 the one for the lowered housing
    // amount. Neither is written in the first scenario, so their way can be checked only here.
    EXPECT_EQ(configured[9].second, Way::Logged) << configured[9].first;
    EXPECT_EQ(configured[13].second, Way::Logged) << configured[13].first;
    // Two fewer than the nine of the first scenario, because the lines for a lowered
    // prepaid-health and a lowered dependents amount are not written here.
    EXPECT_EQ(directOnly(configured).size(), 7u);
}

}  // namespace
}  // namespace srfs
