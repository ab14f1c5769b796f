// Bonus and voucher exclusion: each case states the accumulations the host
// answers (grouping, window -> amount) and the settings, and checks the
// amount excluded, the divisor, the wage base, both caps and exactly which
// settings were read, in order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "income/income.h"
#include "tests/support/fixture.h"

namespace srfs {
namespace {

using test::D;
using test::Fixture;

// Checks calculaTIKE() by its figures and by what it asks the host for. configure() turns a
// TikCase into employee, settings and accumulations on a Fixture; the function then works on the
// RunState, and the test compares the results, the settings log and the number of accumulation
// requests. The steps build on each other: bonus total, divisor, wage base, wage cap, bonus cap. A
// case that stops early must leave later variables at kPrev and later settings unread. Further
// tests cover the arguments of the reads, the trace lines and a zero divisor.
struct Acc {
    std::string grouping;
    double amount;  // over the employee's whole window
};

// Values an earlier employee left in the variables a case may not reach.
constexpr double kPrev = -7;

// The settings in the order they are read when every step is reached.
const std::vector<std::string> kReads = {"RetTipDivTik", "RetDivTik",     "RetAgBaseTik",
                                         "RetFactPres",  "RetSalTopeBas", "RetNSalTopeBas",
                                         "RetTopTik",    "RetSalTopeTik", "RetNSalTopeTik"};
// The count tells how far a case got: 2 covers the divisor settings, 3 adds the wage grouping, 4
// the benefit share and 7 everything up to the wage cap. RetTopTik is among those seven because
// the "Informado" measure uses it for the wage cap too. n must not exceed the size of kReads.
std::vector<std::string> firstReads(std::size_t n) { return {kReads.begin(), kReads.begin() + n}; }

// The defaults describe a case that reaches the last step, so a row states just what differs. A
// setting not listed in params stays unset, and the function falls back on its own default.
struct TikCase {
    std::string name;
    std::vector<Acc> accs = {};  // "TIK" bonuses, "BTK" wage base
    std::vector<std::pair<std::string, std::string>> params = {};
    // A blank grouping ends the work at once: nothing is excluded, read or accumulated.
    std::string agTik = "TIK";
    // RetTipDivTik picks among the three: "2" takes denom2, "3" takes denom3 and other values take
    // denom1. A positive RetDivTik replaces the choice.
    double denom1 = 12;
    double denom2 = 6;
    double denom3 = 0;            // as the previous employee's health revision left it
    std::string relLaboral = "";  // "INT" marks an integral salary
    // A share above zero is used instead of porcSalInt. With a yearly wage of 120,000,000, 25
    // leaves 90,000,000 and so 7,500,000 a month, where the general 30 leaves 7,000,000.
    double factPrest = 0;
    double porcSalInt = 30;
    double salConv = 0;
    double salLega = 0;
    double salEmpr = 0;
    // expected
    double wDedTIK = 0;
    // kPrev as an expected value means that the variable must not be written at all.
    double divisor = kPrev;
    double wBaseTIK = kPrev;
    double topBase = kPrev;
    double topTik = kPrev;
    std::vector<std::string> reads = kReads;
    // One request is for the bonus and one for the wage base; cases without a wage grouping make
    // just the first.
    std::size_t requests = 2;
};

// GoogleTest finds this by its name and prints the case name in failures instead of the raw bytes
// of the struct.
void PrintTo(const TikCase& c, std::ostream* os) { *os << c.name; }

using P = std::pair<std::string, std::string>;
const P kWage{"RetAgBaseTik", "BTK"};

// The basic case divides 6,000,000 by 12 to get a bonus of 500,000 and 36,000,000 by 12 to get a
// wage of 3,000,000. The wage cap is 310 * 30,000 = 9,300,000 and the bonus cap 41 * 30,000 =
// 1,230,000. A wage above its cap excludes nothing, while a bonus above its cap is cut to it:
// 18,000,000 / 12 = 1,500,000 becomes 1,230,000. A wage equal to the cap still passes, as
// 111,600,000 / 12 shows.
std::vector<TikCase> tikCases() {
    // Some rows end early. A negative bonus total is kept undivided and no setting is read. A wage
    // base of -10 / 12 excludes nothing, and no cap is worked out. Without a wage grouping no cap
    // applies, so the full 3,000,000 stands. An unknown measure gives a cap of 0 and so no
    // exclusion. In the salary rows the two unused salaries are 1 and 2, so a wrong pick would
    // show. "Informado" divides the amount by 100: 5000000 means 50,000, times 100 for the wage
    // cap and times 10 for the bonus cap.
    return {
        // Divisor 12, UVT 30,000, both measures "UVT", both counts by default:
        // wage cap 9,300,000 and bonus cap 1,230,000.
        {.name = "WorkedBonusUnderTheCaps",
         .accs = {{"TIK", 6'000'000}, {"BTK", 36'000'000}},
         .params = {kWage},
         .wDedTIK = 500'000,
         .divisor = 12,
         .wBaseTIK = 3'000'000,
         .topBase = 9'300'000,
         .topTik = 1'230'000},
        {.name = "WorkedBonusCapped",
         .accs = {{"TIK", 18'000'000}, {"BTK", 36'000'000}},
         .params = {kWage},
         .wDedTIK = 1'230'000,
         .divisor = 12,
         .wBaseTIK = 3'000'000,
         .topBase = 9'300'000,
         .topTik = 1'230'000},
        {.name = "WorkedWageOverTheCap",
         .accs = {{"TIK", 6'000'000}, {"BTK", 120'000'000}},
         .params = {kWage},
         .wDedTIK = 0,
         .divisor = 12,
         .wBaseTIK = 10'000'000,
         .topBase = 9'300'000,
         .reads = firstReads(7)},
        {.name = "WorkedIntegralWagePasses",
         .accs = {{"TIK", 6'000'000}, {"BTK", 120'000'000}},
         .params = {kWage, {"RetFactPres", "S"}},
         .relLaboral = "INT",
         .wDedTIK = 500'000,
         .divisor = 12,
         .wBaseTIK = 7'000'000,
         .topBase = 9'300'000,
         .topTik = 1'230'000},
        {.name = "BonusGroupingBlank",
         .accs = {{"TIK", 6'000'000}},
         .params = {kWage},
         .agTik = "",
         .wDedTIK = 0,
         .reads = {},
         .requests = 0},
        {.name = "NegativeBonusTotalStays",
         .accs = {{"TIK", -200'000}},
         .params = {kWage},
         .wDedTIK = -200'000,
         .reads = {},
         .requests = 1},
        {.name = "DivisorChoiceTwo",
         .accs = {{"TIK", 600'000}},
         .params = {{"RetTipDivTik", "2 "}},
         .wDedTIK = 100'000,
         .divisor = 6,
         .wBaseTIK = 0,
         .reads = firstReads(3),
         .requests = 1},
        {.name = "DivisorChoiceThreeAsThePreviousEmployeeLeftIt",
         .accs = {{"TIK", 600'000}},
         .params = {{"RetTipDivTik", "3"}},
         .denom3 = 4,
         .wDedTIK = 150'000,
         .divisor = 4,
         .wBaseTIK = 0,
         .reads = firstReads(3),
         .requests = 1},
        {.name = "DivisorChoiceOther",
         .accs = {{"TIK", 600'000}},
         .params = {{"RetTipDivTik", "X"}},
         .wDedTIK = 50'000,
         .divisor = 12,
         .wBaseTIK = 0,
         .reads = firstReads(3),
         .requests = 1},
        {.name = "FixedDivisorReplacesTheChoice",
         .accs = {{"TIK", 600'000}},
         .params = {{"RetTipDivTik", "2"}, {"RetDivTik", "10"}},
         .wDedTIK = 60'000,
         .divisor = 10,
         .wBaseTIK = 0,
         .reads = firstReads(3),
         .requests = 1},
        {.name = "NoWageGroupingNoCap",
         .accs = {{"TIK", 36'000'000}},
         .wDedTIK = 3'000'000,
         .divisor = 12,
         .wBaseTIK = 0,
         .reads = firstReads(3),
         .requests = 1},
        {.name = "NoWageNoExclusion",
         .accs = {{"TIK", 6'000'000}, {"BTK", -10}},
         .params = {kWage},
         .wDedTIK = 0,
         .divisor = 12,
         .wBaseTIK = -10.0 / 12,
         .reads = firstReads(4)},
        {.name = "FactPresBlankMeansReduce",
         .accs = {{"TIK", 6'000'000}, {"BTK", 120'000'000}},
         .params = {kWage},
         .relLaboral = "INT",
         .wDedTIK = 500'000,
         .divisor = 12,
         .wBaseTIK = 7'000'000,
         .topBase = 9'300'000,
         .topTik = 1'230'000},
        {.name = "FactPresLowerCaseNoReduction",
         .accs = {{"TIK", 6'000'000}, {"BTK", 120'000'000}},
         .params = {kWage, {"RetFactPres", "s"}},
         .relLaboral = "INT",
         .wDedTIK = 0,
         .divisor = 12,
         .wBaseTIK = 10'000'000,
         .topBase = 9'300'000,
         .reads = firstReads(7)},
        {.name = "OwnBenefitShareWins",
         .accs = {{"TIK", 6'000'000}, {"BTK", 120'000'000}},
         .params = {kWage},
         .relLaboral = "INT",
         .factPrest = 25,
         .wDedTIK = 500'000,
         .divisor = 12,
         .wBaseTIK = 7'500'000,
         .topBase = 9'300'000,
         .topTik = 1'230'000},
        {.name = "NotIntegralNoReduction",
         .accs = {{"TIK", 6'000'000}, {"BTK", 120'000'000}},
         .params = {kWage},
         .relLaboral = "int",
         .wDedTIK = 0,
         .divisor = 12,
         .wBaseTIK = 10'000'000,
         .topBase = 9'300'000,
         .reads = firstReads(7)},
        {.name = "WageEqualToTheCapPasses",
         .accs = {{"TIK", 6'000'000}, {"BTK", 111'600'000}},
         .params = {kWage},
         .wDedTIK = 500'000,
         .divisor = 12,
         .wBaseTIK = 9'300'000,
         .topBase = 9'300'000,
         .topTik = 1'230'000},
        {.name = "CountsZeroOrNegativeTakeTheDefaults",
         .accs = {{"TIK", 18'000'000}, {"BTK", 36'000'000}},
         .params = {kWage, {"RetNSalTopeBas", "-3"}, {"RetNSalTopeTik", "0"}},
         .wDedTIK = 1'230'000,
         .divisor = 12,
         .wBaseTIK = 3'000'000,
         .topBase = 9'300'000,
         .topTik = 1'230'000},
        {.name = "MeasureCompareUpperCased",
         .accs = {{"TIK", 18'000'000}, {"BTK", 36'000'000}},
         .params = {kWage, {"RetSalTopeBas", "uvt"}, {"RetSalTopeTik", "UVT   "}},
         .wDedTIK = 1'230'000,
         .divisor = 12,
         .wBaseTIK = 3'000'000,
         .topBase = 9'300'000,
         .topTik = 1'230'000},
        {.name = "UnknownWageMeasureGivesNoRoom",
         .accs = {{"TIK", 6'000'000}, {"BTK", 36'000'000}},
         .params = {kWage, {"RetSalTopeBas", "No"}},
         .wDedTIK = 0,
         .divisor = 12,
         .wBaseTIK = 3'000'000,
         .topBase = 0,
         .reads = firstReads(7)},
        {.name = "UnknownBonusMeasureGivesNoRoom",
         .accs = {{"TIK", 6'000'000}, {"BTK", 36'000'000}},
         .params = {kWage, {"RetSalTopeTik", "Bono"}},
         .wDedTIK = 0,
         .divisor = 12,
         .wBaseTIK = 3'000'000,
         .topBase = 9'300'000,
         .topTik = 0},
        {.name = "AgreedMinimumSalary",
         .accs = {{"TIK", 12'000'000}, {"BTK", 36'000'000}},
         .params = {kWage,
                    {"RetSalTopeBas", "Convencional"},
                    {"RetNSalTopeBas", "5"},
                    {"RetSalTopeTik", "CONVENCIONAL"},
                    {"RetNSalTopeTik", "1"}},
         .salConv = 700'000,
         .salLega = 1,
         .salEmpr = 2,
         .wDedTIK = 700'000,
         .divisor = 12,
         .wBaseTIK = 3'000'000,
         .topBase = 3'500'000,
         .topTik = 700'000},
        {.name = "LegalMinimumSalary",
         .accs = {{"TIK", 12'000'000}, {"BTK", 36'000'000}},
         .params = {kWage,
                    {"RetSalTopeBas", "legal"},
                    {"RetNSalTopeBas", "5"},
                    {"RetSalTopeTik", "Legal"},
                    {"RetNSalTopeTik", "1"}},
         .salConv = 1,
         .salLega = 690'000,
         .salEmpr = 2,
         .wDedTIK = 690'000,
         .divisor = 12,
         .wBaseTIK = 3'000'000,
         .topBase = 3'450'000,
         .topTik = 690'000},
        {.name = "CompanyMinimumSalary",
         .accs = {{"TIK", 12'000'000}, {"BTK", 36'000'000}},
         .params = {kWage,
                    {"RetSalTopeBas", "Empresa"},
                    {"RetNSalTopeBas", "4"},
                    {"RetSalTopeTik", "empresa "},
                    {"RetNSalTopeTik", "1"}},
         .salConv = 1,
         .salLega = 2,
         .salEmpr = 800'000,
         .wDedTIK = 800'000,
         .divisor = 12,
         .wBaseTIK = 3'000'000,
         .topBase = 3'200'000,
         .topTik = 800'000},
        {.name = "InformedWithoutAmountUsesAgreedSalary",
         .accs = {{"TIK", 12'000'000}, {"BTK", 36'000'000}},
         .params = {kWage,
                    {"RetSalTopeBas", "Informado"},
                    {"RetNSalTopeBas", "5"},
                    {"RetSalTopeTik", "Informado"},
                    {"RetNSalTopeTik", "1"}},
         .salConv = 700'000,
         .wDedTIK = 700'000,
         .divisor = 12,
         .wBaseTIK = 3'000'000,
         .topBase = 3'500'000,
         .topTik = 700'000},
        {.name = "InformedAmountIsInHundredths",
         .accs = {{"TIK", 12'000'000}, {"BTK", 36'000'000}},
         .params = {kWage,
                    {"RetSalTopeBas", "Informado"},
                    {"RetNSalTopeBas", "100"},
                    {"RetTopTik", "5000000"},
                    {"RetSalTopeTik", "INFORMADO"},
                    {"RetNSalTopeTik", "10"}},
         .salConv = 700'000,
         .wDedTIK = 500'000,
         .divisor = 12,
         .wBaseTIK = 3'000'000,
         .topBase = 5'000'000,
         .topTik = 500'000},
    };
}

// The employee joined in 2010, so his window is the whole span from 1 January to 30 June 2016. The
// accumulations are registered for exactly those dates.
void configure(Fixture& f, const TikCase& c) {
    RunState& rs = *f.rs;
    f.employee("E1", D(2010, 1, 1));
    f.h.emp.Rel_Laboral = c.relLaboral;
    f.h.emp.Fact_Prest = c.factPrest;
    f.h.vsy.Rel_SalIn = "INT";
    f.h.vsy.Porc_Sal_Int = c.porcSalInt;
    f.h.vsy.SAL_MIN_CONV = c.salConv;
    f.h.vsy.SAL_MIN_LEGA = c.salLega;
    f.h.vsy.SAL_MIN_EMPR = c.salEmpr;
    rs.RetVlrUVT = 30'000;
    rs.RetAgTik = c.agTik;
    rs.DENOM_1 = c.denom1;
    rs.Denom_2 = c.denom2;
    rs.Denom_3 = c.denom3;
    // These four start at kPrev so that a step which is skipped can be told from one that computes
    // 0.
    rs.DivisorTiket = kPrev;
    rs.wBaseTIK = kPrev;
    rs.TopBase = kPrev;
    rs.TopTik = kPrev;
    for (const auto& [name, value] : c.params) f.svc.set(name, value);
    for (const Acc& a : c.accs) f.svc.setAcc(a.grouping, D(2016, 1, 1), D(2016, 6, 30), a.amount);
}

class BonusExclusion : public ::testing::TestWithParam<TikCase> {};

TEST_P(BonusExclusion, Case) {
    const TikCase& c = GetParam();
    Fixture f;
    configure(f, c);
    RunState& rs = *f.rs;

    calculaTIKE(rs);

    EXPECT_DOUBLE_EQ(rs.wDedTIK, c.wDedTIK);
    EXPECT_DOUBLE_EQ(rs.DivisorTiket, c.divisor);
    EXPECT_DOUBLE_EQ(rs.wBaseTIK, c.wBaseTIK);
    EXPECT_DOUBLE_EQ(rs.TopBase, c.topBase);
    EXPECT_DOUBLE_EQ(rs.TopTik, c.topTik);
    // The comparison is on the whole log, so an extra, missing or reordered read fails even when
    // the amounts are right.
    EXPECT_EQ(f.svc.readLog, c.reads);
    EXPECT_EQ(f.svc.accCalls.size(), c.requests);
    EXPECT_EQ(rs.ERR, 0);
    EXPECT_TRUE(f.db.rru.empty()) << "tracing is off";
}

// The case name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, BonusExclusion, ::testing::ValuesIn(tikCases()),
                         [](const auto& info) { return info.param.name; });

// The two counts pass the copy of the concept code in GLO:TAB_C; every other
// setting passes the concept record's code. All are ordinary parameters with
// the flag argument given.
TEST(BonusExclusionReads, ConceptArgumentOfEachSetting) {
    // Notes the arguments of a read and then lets the in-memory services answer, so the
    // calculation runs as usual while the calls are recorded.
    struct Recording : test::MemoryServices {
        using MemoryServices::MemoryServices;
        std::vector<std::string> calls;
        std::string VARCPTGEN(std::string_view name, std::string_view c1, std::string_view c2,
                              std::string_view conceptCode, bool flag) override {
            calls.push_back(std::string(name) + "|" + std::string(c1) + "|" + std::string(c2) + "|" +
                            std::string(conceptCode) + "|" + (flag ? "0" : "-"));
            return MemoryServices::VARCPTGEN(name, c1, c2, conceptCode, flag);
        }
    };
    Fixture f;
    Recording svc(f.h);
    // The host has to point at the recorder before the calculation starts. Settings and
    // accumulations below therefore go into svc and not into f.svc.
    f.h.services = &svc;
    f.h.cpt.Concepto = "RTF1";
    // The two counts are expected with "TABC", the part after the first five characters.
    f.h.glo.TAB_C = "12345TABC";  // differs from the record only to tell the two apart
    RunState& rs = *f.rs;
    rs.RetAgTik = "TIK";
    rs.DENOM_1 = 12;
    rs.RetVlrUVT = 30'000;
    svc.set("RetAgBaseTik", "BTK");
    svc.setAcc("TIK", D(2016, 1, 1), D(2016, 6, 30), 6'000'000);
    svc.setAcc("BTK", D(2016, 1, 1), D(2016, 6, 30), 36'000'000);

    calculaTIKE(rs);

    const std::vector<std::string> expected = {
        "RetTipDivTik|No|No|RTF1|0", "RetDivTik|No|No|RTF1|0",     "RetAgBaseTik|No|No|RTF1|0",
        "RetFactPres|No|No|RTF1|0",  "RetSalTopeBas|No|No|RTF1|0", "RetNSalTopeBas|No|No|TABC|0",
        "RetTopTik|No|No|RTF1|0",    "RetSalTopeTik|No|No|RTF1|0", "RetNSalTopeTik|No|No|TABC|0",
    };
    EXPECT_EQ(svc.calls, expected);
    EXPECT_DOUBLE_EQ(rs.wDedTIK, 500'000);
}

TEST(BonusExclusionReads, SettingsAreReadAgainForEveryEmployee) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetAgTik = "TIK";
    rs.DENOM_1 = 12;
    f.svc.setAcc("TIK", D(2016, 1, 1), D(2016, 6, 30), 600'000);
    f.svc.set("RetDivTik", "6");
    calculaTIKE(rs);
    EXPECT_DOUBLE_EQ(rs.wDedTIK, 100'000);
    // Zero does not count as a fixed divisor, so the second call goes back to DENOM_1: 600,000 /
    // 12 = 50,000, after 600,000 / 6 = 100,000.
    f.svc.set("RetDivTik", "0");
    calculaTIKE(rs);
    EXPECT_DOUBLE_EQ(rs.wDedTIK, 50'000);
    EXPECT_EQ(f.svc.reads("RetDivTik"), 2);
}

TEST(BonusExclusionTrace, EveryLineWithItsFigures) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    rs.RetAgTik = "TIK";
    rs.DENOM_1 = 12;
    rs.Denom_2 = 12;
    rs.Denom_3 = 0;
    rs.RetVlrUVT = 30'000;
    f.employee("E1", D(2010, 1, 1));
    f.h.emp.Rel_Laboral = "INT";
    // The employee's own 25 must win over the general 30 set below, which makes the factor 0.25 in
    // the trace.
    f.h.emp.Fact_Prest = 25;
    f.h.vsy.Rel_SalIn = "INT";
    f.h.vsy.Porc_Sal_Int = 30;
    f.h.vsy.SAL_MIN_CONV = 700'000;
    f.h.vsy.SAL_MIN_LEGA = 689'454;
    f.h.vsy.SAL_MIN_EMPR = 800'000;
    f.svc.set("RetAgBaseTik", "BTK");
    f.svc.setAcc("TIK", D(2016, 1, 1), D(2016, 6, 30), 18'000'000);
    f.svc.setAcc("BTK", D(2016, 1, 1), D(2016, 6, 30), 120'000'000);

    calculaTIKE(rs);

    // Both cap lines end with these figures. They are written before the bonus is cut, so wDedTIK$
    // still shows 1500000 in both.
    const std::string tail =
        " Vsy:SAL_MIN_CONV 700000 Vsy:SAL_MIN_LEGA 689454 Vsy:SAL_MIN_EMPR 800000 wBaseTIK$ 7500000 TopBase$ 9300000"
        " wDedTIK$ 1500000 RetTopTik 0 RetVlrUVT 30000";
    // The lines follow the calculation step by step: 18,000,000 / 12 = 1,500,000, then the wage
    // 120,000,000 less 25 % and divided by 12 = 7,500,000, which is under its cap, and finally the
    // bonus cut to 1,230,000. RetFactPres was never set and still shows S, the value a blank
    // setting takes. The runs of blanks are part of the expected text.
    const std::vector<std::string> expected = {
        " calculaTIKE RetAgTik TIK",
        " Bono wDedTIK$  18000000 RetAgTik TIK  F_I$ 01.01.2016 LOC:F_FIN 30.06.2016",
        " Bono wDedTIK$  18000000 DivisorTiket$ 12 RetTipDivTik       Denom_1$ 12 Denom_2$ 12 Denom_3$ 0",
        " Bonos anual Tiket 18000000 de Agrupacion TIK  entre el 01.01.2016 y el 30.06.2016 RetDivTik 0",
        " wDedTIK$ 1500000 divisor 12 RetDivTik 0 DivisorTiket$ 12",
        " Agrupacion base bonos RetAgBaseTik BTK",
        " Tope de los devengos wBaseTIK$ 120000000 de Agrupacion BTK  entre el 01.01.2016 y el 30.06.2016",
        " INTEGRAL EMP:Rel_Laboral INT VSY:Rel_SalIn INTRetFactPres S     EMP:Fact_Prest 25 VSY:Porc_Sal_Int 30",
        "      Tope de los devengos Integral wBaseTIK$ 90000000 Factor Prestacional 0.25",
        " Tope de los devengos Mensual wBaseTIK$ 7500000 divisor 12 RetDivTik 0 DivisorTiket$ 12",
        " TopBase$ 9300000 RetSalTopeBas UVT                  RetNSalTopeBas 310" + tail,
        " TopTik$ 1230000 RetSalTopeTik UVT                  RetNSalTopeTik 41" + tail,
        " wDedTIK$ 1230000 TopTik$ 1230000",
    };
    EXPECT_EQ(f.db.rru, expected);
}

TEST(BonusExclusionTrace, BlankGroupingWritesOnlyTheFirstLine) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    calculaTIKE(rs);
    const std::vector<std::string> expected = {" calculaTIKE RetAgTik"};
    // The blank grouping adds no trailing blank to the line.
    EXPECT_EQ(f.db.rru, expected);
    EXPECT_TRUE(f.svc.readLog.empty());
}

// A divisor of zero (for example the health denominator of the first
// employee of a run) makes the employee not calculable: ERR# 2, one line
// whatever the switch, nothing further read or accumulated.
TEST(BonusExclusionZeroDivisor, StopsTheEmployee) {
    struct Row {
        std::string tipDiv;
        std::string divTik;
        double denom1;
    };
    // Three ways to reach a zero divisor. Choice "3" takes Denom_3, which is 0. A blank choice
    // takes DENOM_1, here 0, and a RetDivTik of "0" does not replace it. Choice "2" takes Denom_2,
    // also 0, and "-4" is not accepted as a fixed divisor either.
    for (const Row& r : std::vector<Row>{{"3", "", 12}, {"", "0", 0}, {"2", "-4", 12}}) {
        SCOPED_TRACE(r.tipDiv + "/" + r.divTik);
        Fixture f;
        RunState& rs = *f.rs;
        f.employee("E5", D(2010, 1, 1));
        f.h.emp.APELLIDOS = "GOMEZ";
        rs.RetAgTik = "TIK";
        rs.DENOM_1 = r.denom1;
        rs.Denom_2 = 0;
        rs.Denom_3 = 0;
        f.svc.set("RetTipDivTik", r.tipDiv);
        f.svc.set("RetDivTik", r.divTik);
        // The wage grouping is configured so that going on past the zero divisor would show in the
        // log and in the request count.
        f.svc.set("RetAgBaseTik", "BTK");
        f.svc.setAcc("TIK", D(2016, 1, 1), D(2016, 6, 30), 6'000'000);

        calculaTIKE(rs);

        EXPECT_EQ(rs.ERR, 2);
        // The amount must not become infinite or NaN, so the division may not take place.
        EXPECT_TRUE(std::isfinite(rs.wDedTIK));
        EXPECT_EQ(f.svc.readLog, firstReads(2));
        EXPECT_EQ(f.svc.accCalls.size(), 1u);
        const std::vector<std::string> expected = {
            " Empleado no calculable, divisor en cero DivisorTiket$ EMP:EMPLEADO E5 GOMEZ"};
        // RetDebug is not set in this test, yet the line has to be written.
        EXPECT_EQ(f.db.rru, expected);
    }
}

}  // namespace
}  // namespace srfs
