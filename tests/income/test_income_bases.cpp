// Income of the employee's window: each case states the accumulations the
// host answers (grouping, window -> amount) and the settings, and checks the
// bases, the cut-off shares and the integral-salary reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "income/income.h"
#include "tests/support/fixture.h"

namespace srfs {
namespace {

using test::D;
using test::Fixture;

using test::Acc;

using Days = test::CaseDays;

// One row of the table. A row names only the fields that differ from these defaults, so an
// expected amount left out stands for 0. The defaults switch the optional parts off: a blank
// grouping is not requested, there is no cut-off date, and the integral reduction is not asked
// for.
struct BaseCase {
    std::string name;
    // Amounts keyed by grouping and window. The same grouping can appear with several windows,
    // which is how the full base and its two cut-off shares get different answers.
    std::vector<Acc> accs = {};
    // settings
    std::string ag2 = "";
    // Accrued income is kept as the total of the window and enters neither the base nor the gross:
    // 12,000,000 here leaves a base of 9,000,000 as it is. A negative answer is expected as 0.
    std::string dev = "";
    // Interest raises the gross income but not the base, and is not divided by denom1. A negative
    // answer counts as 0.
    std::string interest = "";
    // Divides only the second grouping's accumulation: 600,000 over 6 adds 100,000 to the base.
    double denom1 = 6;
    bool cutoff = false;
    // Works as a switch and not as a divisor: with a cut-off date and 3 here, the first share
    // stays 4,000,000 as answered; with 0 the first share is not requested and stays 0.
    double denom11 = 0;
    double denom12 = 0;
    std::string relLaboral = "";   // EMP:Rel_Laboral
    // The reduction needs relLaboral to match this value. Case counts ("int" does not match
    // "INT"), trailing blanks do not, and two blank values match each other.
    std::string relSalIn = "INT";  // VSY:Rel_SalIn
    // "I" or "i" turns the reduction on for a matching relation; "N" leaves the base whole.
    std::string ps1 = "";
    // Only an upper case "E" makes the employee's own factPrest replace porcSalInt, and only when
    // factPrest is not 0. With 25 a base of 10,000,000 becomes 7,500,000; otherwise the system's
    // 30 gives 7,000,000.
    std::string ps2 = "";
    double factPrest = 0;
    // Percentage taken off the base. It is applied without a range check, so -10 raises 10,000,000
    // to 11,000,000.
    double porcSalInt = 30;
    // expected
    double basevlr = 0;
    // Main accumulation plus interest, before the second base and the integral reduction:
    // 60,000,000 + 500,000 = 60,500,000. A negative main accumulation shows here unchanged, while
    // basevlr is 0.
    double ingBrut = 0;
    // The monthly average, after the division by denom1, and not the amount the host answered.
    double vlrag2 = 0;
    // This and vlragint are compared only in rows whose expected base is positive.
    double vlragdev = 0;
    double vlragint = 0;
    // Both shares are reduced by the same percentage as the base: at 25, shares of 4,000,000 and
    // 6,000,000 become 3,000,000 and 4,500,000. They are not checked against the base, so a
    // negative or larger share passes through.
    double vlr11 = 0;
    double vlr12 = 0;
    // Accumulations asked of the host. The main grouping takes one; if it brings no positive base,
    // the count stays at 1 whatever else is configured.
    std::size_t requests = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BaseCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.name; }

// WorkedExample, traced: 60,000,000 + 13,000,000 / 13 = 61,000,000, less 30 % = 42,700,000. The
// designated initializers must follow the declaration order of the fields in BaseCase, so moving a
// field there means reordering the rows.
std::vector<BaseCase> baseCases() {
    // The window runs from I, 1 January 2016, to F, 30 June 2016. The cut-off C is 31 March and C1
    // the day after it, so the two shares cover the window without overlapping.
    const Days d;
    const DayNumber I = d.I, F = d.F, C = d.C, C1 = d.C1;
    return {
        {.name = "WorkedExample",
         .accs = {{"BAS", I, F, 60'000'000}, {"AG2", I, F, 13'000'000}, {"INT", I, F, 500'000}},
         .ag2 = "AG2",
         .interest = "INT",
         .denom1 = 13,
         .relLaboral = "INT",
         .ps1 = "I",
         .basevlr = 42'700'000,
         .ingBrut = 60'500'000,
         .vlrag2 = 1'000'000,
         .vlragint = 500'000,
         .requests = 3},
        {.name = "BaseZero",
         .accs = {},
         .ag2 = "AG2",
         .dev = "DEV",
         .interest = "INT",
         .cutoff = true,
         .denom11 = 3,
         .denom12 = 3,
         .relLaboral = "INT",
         .ps1 = "I",
         .requests = 1},
        {.name = "BaseNegativeKeepsGrossAsReturned",
         .accs = {{"BAS", I, F, -300'000}},
         .ag2 = "AG2",
         .ingBrut = -300'000,
         .requests = 1},
        {.name = "SecondGroupingBlank",
         .accs = {{"BAS", I, F, 9'000'000}},
         .basevlr = 9'000'000,
         .ingBrut = 9'000'000,
         .requests = 1},
        {.name = "SecondGroupingNegativeAddsNothing",
         .accs = {{"BAS", I, F, 9'000'000}, {"AG2", I, F, -600'000}},
         .ag2 = "AG2",
         .basevlr = 9'000'000,
         .ingBrut = 9'000'000,
         .requests = 2},
        {.name = "SecondGroupingIsAMonthlyAverage",
         .accs = {{"BAS", I, F, 9'000'000}, {"AG2", I, F, 600'000}},
         .ag2 = "AG2",
         .denom1 = 6,
         .basevlr = 9'100'000,
         .ingBrut = 9'000'000,
         .vlrag2 = 100'000,
         .requests = 2},
        {.name = "AccruedIncomeIsAWindowTotal",
         .accs = {{"BAS", I, F, 9'000'000}, {"DEV", I, F, 12'000'000}},
         .dev = "DEV",
         .basevlr = 9'000'000,
         .ingBrut = 9'000'000,
         .vlragdev = 12'000'000,
         .requests = 2},
        {.name = "AccruedIncomeNegative",
         .accs = {{"BAS", I, F, 9'000'000}, {"DEV", I, F, -5}},
         .dev = "DEV",
         .basevlr = 9'000'000,
         .ingBrut = 9'000'000,
         .requests = 2},
        {.name = "InterestNegative",
         .accs = {{"BAS", I, F, 9'000'000}, {"INT", I, F, -5}},
         .interest = "INT",
         .basevlr = 9'000'000,
         .ingBrut = 9'000'000,
         .requests = 2},
        {.name = "UnconfiguredGroupingIsStillRequested",
         .accs = {{"BAS", I, F, 9'000'000}, {"No", I, F, 70}},
         .ag2 = "No",
         .denom1 = 7,
         .basevlr = 9'000'010,
         .ingBrut = 9'000'000,
         .vlrag2 = 10,
         .requests = 2},
        {.name = "CutOffBothShares",
         .accs = {{"BAS", I, F, 9'000'000}, {"BAS", I, C, 4'000'000}, {"BAS", C1, F, 5'500'000}},
         .cutoff = true,
         .denom11 = 3,
         .denom12 = 3,
         .basevlr = 9'000'000,
         .ingBrut = 9'000'000,
         .vlr11 = 4'000'000,
         .vlr12 = 5'500'000,
         .requests = 3},
        {.name = "CutOffSharesTakenAsTheyCome",
         .accs = {{"BAS", I, F, 9'000'000}, {"BAS", I, C, -1'000}, {"BAS", C1, F, 12'000'000}},
         .cutoff = true,
         .denom11 = 3,
         .denom12 = 3,
         .basevlr = 9'000'000,
         .ingBrut = 9'000'000,
         .vlr11 = -1'000,
         .vlr12 = 12'000'000,
         .requests = 3},
        {.name = "CutOffEntryAfterTheDate",
         .accs = {{"BAS", I, F, 9'000'000}, {"BAS", C1, F, 9'000'000}},
         .cutoff = true,
         .denom11 = 0,
         .denom12 = 3,
         .basevlr = 9'000'000,
         .ingBrut = 9'000'000,
         .vlr12 = 9'000'000,
         .requests = 2},
        {.name = "IntegralLowerCaseOption",
         .accs = {{"BAS", I, F, 10'000'000}},
         .relLaboral = "INT",
         .ps1 = "i",
         .basevlr = 7'000'000,
         .ingBrut = 10'000'000,
         .requests = 1},
        {.name = "IntegralOptionOff",
         .accs = {{"BAS", I, F, 10'000'000}},
         .relLaboral = "INT",
         .ps1 = "N",
         .basevlr = 10'000'000,
         .ingBrut = 10'000'000,
         .requests = 1},
        {.name = "NotIntegralRelation",
         .accs = {{"BAS", I, F, 10'000'000}},
         .relLaboral = "int",
         .ps1 = "I",
         .basevlr = 10'000'000,
         .ingBrut = 10'000'000,
         .requests = 1},
        {.name = "IntegralBothRelationsBlank",
         .accs = {{"BAS", I, F, 10'000'000}},
         .relLaboral = "",
         .relSalIn = "  ",
         .ps1 = "I",
         .basevlr = 7'000'000,
         .ingBrut = 10'000'000,
         .requests = 1},
        {.name = "IntegralOwnShare",
         .accs = {{"BAS", I, F, 10'000'000}},
         .relLaboral = "INT   ",
         .ps1 = "I",
         .ps2 = "E",
         .factPrest = 25,
         .basevlr = 7'500'000,
         .ingBrut = 10'000'000,
         .requests = 1},
        {.name = "IntegralOwnShareNeedsUpperCaseE",
         .accs = {{"BAS", I, F, 10'000'000}},
         .relLaboral = "INT",
         .ps1 = "I",
         .ps2 = "e",
         .factPrest = 25,
         .basevlr = 7'000'000,
         .ingBrut = 10'000'000,
         .requests = 1},
        {.name = "IntegralOwnShareZeroTakesSystemShare",
         .accs = {{"BAS", I, F, 10'000'000}},
         .relLaboral = "INT",
         .ps1 = "I",
         .ps2 = "E",
         .factPrest = 0,
         .basevlr = 7'000'000,
         .ingBrut = 10'000'000,
         .requests = 1},
        {.name = "IntegralNegativeShareAppliedAsIs",
         .accs = {{"BAS", I, F, 10'000'000}},
         .relLaboral = "INT",
         .ps1 = "I",
         .porcSalInt = -10,
         .basevlr = 11'000'000,
         .ingBrut = 10'000'000,
         .requests = 1},
        {.name = "IntegralWithCutOffAndInterest",
         .accs =
             {{"BAS", I, F, 10'000'000}, {"BAS", I, C, 4'000'000}, {"BAS", C1, F, 6'000'000}, {"INT", I, F, 200'000}},
         .interest = "INT",
         .cutoff = true,
         .denom11 = 3,
         .denom12 = 3,
         .relLaboral = "INT",
         .ps1 = "I",
         .ps2 = "E",
         .factPrest = 25,
         .basevlr = 7'500'000,
         .ingBrut = 10'200'000,
         .vlragint = 200'000,
         .vlr11 = 3'000'000,
         .vlr12 = 4'500'000,
         .requests = 4},
    };
}

// Copies a row into the employee record, the system values and the run state that CalculabaseAcum
// reads, then loads the host's answers.
void configure(Fixture& f, const BaseCase& c) {
    RunState& rs = *f.rs;
    f.employee("E1", D(2010, 1, 1));
    f.h.emp.Rel_Laboral = c.relLaboral;
    f.h.emp.Fact_Prest = c.factPrest;
    f.h.vsy.Rel_SalIn = c.relSalIn;
    f.h.vsy.Porc_Sal_Int = c.porcSalInt;
    // Fixed for the whole table, so a row's main accumulation has to be filed under "BAS".
    rs.RetSemBas = "BAS";
    rs.RetAgrupa_2 = c.ag2;
    rs.RetSemDev = c.dev;
    rs.RetAgrupa_Int = c.interest;
    rs.RetSemPm1Ps1 = c.ps1;
    rs.RetSemPm1Ps2 = c.ps2;
    rs.DENOM_1 = c.denom1;
    // A date of 0 means no cut-off, and then neither share is requested.
    rs.PrfFechaCorte = c.cutoff ? Days().C : 0;
    rs.Denom11 = c.denom11;
    rs.Denom12 = c.denom12;
    test::answer(f.svc, c.accs);
}

class IncomeBases : public ::testing::TestWithParam<BaseCase> {};

TEST_P(IncomeBases, Case) {
    const BaseCase& c = GetParam();
    Fixture f;
    configure(f, c);
    RunState& rs = *f.rs;
    // Shares an earlier employee left are cleared for this one.
    rs.W_VLR11 = 123;
    rs.W_VLR12 = 456;
    // Also preset, so that the rows that stop after the first request show that the second base is
    // cleared before that exit, not merely left at zero.
    rs.W_VLRAG2 = 789;

    CalculabaseAcum(rs);

    EXPECT_DOUBLE_EQ(rs.loc.BASEVLR, c.basevlr);
    EXPECT_DOUBLE_EQ(rs.loc.ING_BRUT, c.ingBrut);
    EXPECT_DOUBLE_EQ(rs.W_VLRAG2, c.vlrag2);
    EXPECT_DOUBLE_EQ(rs.W_VLR11, c.vlr11);
    EXPECT_DOUBLE_EQ(rs.W_VLR12, c.vlr12);
    // Without a positive base the calculation ends before it reaches these two, and they keep what
    // they held; IncomeBasesEarlyExit covers that.
    if (c.basevlr > 0) {
        EXPECT_DOUBLE_EQ(rs.W_VLRAGDEV, c.vlragdev);
        EXPECT_DOUBLE_EQ(rs.W_VLRAGint, c.vlragint);
    }
    EXPECT_EQ(f.svc.accCalls.size(), c.requests);
    EXPECT_EQ(rs.ERR, 0);
    EXPECT_TRUE(f.db.rru.empty()) << "tracing is off";
}

// The row name becomes part of the test name, so it must be unique in the table and made of
// letters and digits, without blanks or hyphens.
INSTANTIATE_TEST_SUITE_P(Rows, IncomeBases, ::testing::ValuesIn(baseCases()),
                         [](const auto& info) { return info.param.name; });

TEST(IncomeBasesRequest, PassesTheEmployeeAndTheGroupingAsStored) {
    // Notes the identifiers of a request and passes it on to the in-memory host, so the answers
    // still come from setAcc.
    struct Recording : test::MemoryServices {
        using MemoryServices::MemoryServices;
        std::vector<std::string> ids;
        double O_SALPRO(std::string_view codNom2, std::string_view nomina, std::string_view empleado,
                        std::string_view grouping, DayNumber first, DayNumber last) override {
            // The views are copied into strings because the caller's buffers need not outlive the
            // call. The bars make trailing blanks visible in the comparison.
            ids.push_back(std::string(codNom2) + "|" + std::string(nomina) + "|" + std::string(empleado) + "|" +
                          std::string(grouping));
            return MemoryServices::O_SALPRO(codNom2, nomina, empleado, grouping, first, last);
        }
    };
    Fixture f;
    Recording svc(f.h);
    // The calculation reaches the host through this pointer, so it has to be redirected before
    // CalculabaseAcum runs.
    f.h.services = &svc;
    f.employee("E7", D(2010, 1, 1));
    f.h.emp.COD_NOM2 = "N2";
    f.h.emp.NOMINA = "QN";
    RunState& rs = *f.rs;
    rs.RetSemBas = "BA";
    rs.F_I = D(2016, 1, 1) + 0.75;  // a day number with a fraction is truncated
    // The answer is filed under the whole day. If 0.75 were rounded up to 2 January, the window
    // would not match and the base would miss its 1,000.
    svc.setAcc("BA", D(2016, 1, 1), D(2016, 6, 30), 1'000);

    CalculabaseAcum(rs);

    // Stops the test here on a wrong count, since ids[0] on an empty vector would be undefined.
    ASSERT_EQ(svc.ids.size(), 1u);
    // The payroll, employee and grouping go out padded with blanks to their field widths; trimming
    // them on the way would break this comparison.
    EXPECT_EQ(svc.ids[0], "N2|QN  |E7                  |BA  ");
    EXPECT_DOUBLE_EQ(rs.loc.BASEVLR, 1'000);
}

TEST(IncomeBasesEarlyExit, KeepsThePreviousEmployeesAccruedIncomeAndInterest) {
    Fixture f;
    const Days d;
    RunState& rs = *f.rs;
    rs.RetSemBas = "BAS";
    rs.RetSemDev = "DEV";
    rs.RetAgrupa_Int = "INT";
    rs.DENOM_1 = 6;
    rs.PrfFechaCorte = d.C;
    rs.Denom11 = 3;
    rs.Denom12 = 3;
    // The employee is tested first, so B gets 0 for every grouping. Names are trimmed before
    // comparing because they arrive padded. For A the full window answers 6,000,000 and any other
    // window, thus either share, 3,000,000.
    f.svc.accFn = [&](std::string_view g, DayNumber a, DayNumber b) -> double {
        if (rtrim(f.h.emp.EMPLEADO.str()) != "A") return 0;  // the second employee has no income
        if (rtrim(g) == "DEV") return 7'000'000;
        if (rtrim(g) == "INT") return 300'000;
        return a == d.I && b == d.F ? 6'000'000 : 3'000'000;
    };

    f.employee("A", D(2010, 1, 1));
    CalculabaseAcum(rs);
    // These must hold before the second employee runs: if the amounts were already 0, the checks
    // further down could not tell kept from cleared.
    ASSERT_DOUBLE_EQ(rs.W_VLRAGDEV, 7'000'000);
    ASSERT_DOUBLE_EQ(rs.W_VLRAGint, 300'000);
    ASSERT_DOUBLE_EQ(rs.W_VLR11, 3'000'000);

    f.employee("B", D(2010, 1, 1));
    // Empties the log so that the final count covers the second employee alone.
    f.svc.accCalls.clear();
    CalculabaseAcum(rs);
    EXPECT_DOUBLE_EQ(rs.loc.BASEVLR, 0);
    // Accrued income and interest survive the early exit while both shares are reset, so a reader
    // of these two fields must not take them as belonging to an employee without a positive base.
    EXPECT_DOUBLE_EQ(rs.W_VLRAGDEV, 7'000'000);
    EXPECT_DOUBLE_EQ(rs.W_VLRAGint, 300'000);
    EXPECT_DOUBLE_EQ(rs.W_VLR11, 0);
    EXPECT_DOUBLE_EQ(rs.W_VLR12, 0);
    EXPECT_EQ(f.svc.accCalls.size(), 1u);
}

TEST(IncomeBasesTrace, EveryLineWithItsFigures) {
    Fixture f;
    const Days d;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    rs.RteBaseMes = "S";
    // Quoted in the trace but not used as the divisor: the second base is 13,000,000 over DENOM_1
    // = 13, not over 180.
    rs.loc.DIASLAB = 180;
    rs.RetSemBas = "BAS";
    rs.RetAgrupa_2 = "AG2";
    rs.RetSemDev = "DEV";
    rs.RetAgrupa_Int = "INT";
    rs.RetSemPm1Ps1 = "I";
    rs.RetSemPm1Ps2 = "E";
    rs.DENOM_1 = 13;
    rs.PrfFechaCorte = d.C;
    rs.Denom11 = 3;
    rs.Denom12 = 3;
    f.employee("E1", D(2010, 1, 1));
    f.h.emp.Rel_Laboral = "INT";
    // Chosen over the system's 30 because RetSemPm1Ps2 is "E": 61,000,000 less 25 % gives the
    // 45,750,000 of the last lines.
    f.h.emp.Fact_Prest = 25;
    f.h.vsy.Rel_SalIn = "INT";
    f.h.vsy.Porc_Sal_Int = 30;
    f.svc.setAcc("BAS", d.I, d.F, 60'000'000);
    f.svc.setAcc("AG2", d.I, d.F, 13'000'000);
    f.svc.setAcc("DEV", d.I, d.F, 30'000'000);
    f.svc.setAcc("INT", d.I, d.F, 500'000);
    f.svc.setAcc("BAS", d.I, d.C, 20'000'000);
    f.svc.setAcc("BAS", d.C1, d.F, 40'000'000);

    CalculabaseAcum(rs);

    // The lines follow the calculation: main base, second base before and after its division,
    // accrued income, interest, gross, the two shares, then the reduction. The interest line names
    // DENOM_1$ 13 yet its amount stays 500,000.
    const std::vector<std::string> expected = {
        "",
        " Inicia CalculabaseAcum LOC:BASEVLR 60000000 de Agrupacion BAS  entre el 01.01.2016 y el 30.06.2016 "
        "DENOM_1$ 13",
        " ANTES de BASE2 60000000 divisor 13 RteBaseMes S",
        " Calcula Base 2 Acumulada W_VLRAG2$ 13000000 de Agrupacion AG2  entre el 01.01.2016 y el 30.06.2016 "
        "LOC:DIASLAB 180",
        " RteBaseMes S LOC:DIASLAB 180 W_VLRAG2$ 1000000",
        " Calcula Base Dev Acumulada W_VLRAGDEV$ 30000000 de Agrupacion RetSemDev DEV  entre el 01.01.2016 y el "
        "30.06.2016 LOC:DIASLAB 180",
        " DESPUES Base Acumulada BASE2 60000000 W_VLRAG2$ 1000000 BASE DEVENGADO 30000000",
        " Base Total Acumulada LOC:BASEVLR 61000000 W_VLRAG2$ 1000000",
        " BASEINT RetAgrupa_Int INT",
        " Calcula Base Intereses Acumulada W_VLRAGint$ 500000 de Agrupacion INT  entre el 01.01.2016 y el "
        "30.06.2016 LOC:DIASLAB 180",
        " RteBaseMes S LOC:DIASLAB 180 W_VLRAGint$ 500000 DENOM_1$ 13",
        " Base Ingresos brutos Total LOC:ING_BRUT 60500000 valor intereses 500000",
        " W_VLR11$ 20000000 de Agrupacion BAS  entre el 01.01.2016 y el 31.03.2016 DENOM_1$ 13",
        " W_VLR12$ 40000000 de Agrupacion BAS  entre el 01.04.2016 y el 30.06.2016 DENOM_1$ 13",
        " LOC:BASEVLR 61000000 W_VLR11$ 20000000 W_VLR12$ 40000000",
        " Base Acumulada LOC:BASEVLR 45750000 % Prestacional Integral 25",
        " LOC:BASEVLR 45750000 W_VLR11$ 15000000 W_VLR12$ 30000000",
    };
    // Compares the whole list, so wording, blanks, order and number of lines all count.
    EXPECT_EQ(f.db.rru, expected);
}

// No accumulation is set, so the main base is 0. The interest grouping is configured but leaves no
// line, since the calculation ends before it.
TEST(IncomeBasesTrace, NoPositiveBaseWritesOnlyTheFirstTwoLines) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    rs.RetSemBas = "BAS";
    rs.RetAgrupa_Int = "INT";
    rs.DENOM_1 = 6;
    CalculabaseAcum(rs);
    const std::vector<std::string> expected = {
        "",
        " Inicia CalculabaseAcum LOC:BASEVLR 0 de Agrupacion BAS  entre el 01.01.2016 y el 30.06.2016 DENOM_1$ 6",
    };
    EXPECT_EQ(f.db.rru, expected);
}

// The second base is a monthly average over the income denominator; with a
// denominator of zero the employee cannot be calculated, whatever the switch.
TEST(IncomeBasesZeroDivisor, SecondBaseOverAZeroDenominatorStopsTheEmployee) {
    Fixture f;
    const Days d;
    RunState& rs = *f.rs;
    f.employee("E9", D(2010, 1, 1));
    f.h.emp.APELLIDOS = "PEREZ";
    rs.RetSemBas = "BAS";
    rs.RetAgrupa_2 = "AG2";
    rs.RetSemDev = "DEV";
    rs.RetAgrupa_Int = "INT";
    // The second grouping answers 600,000, so its average would need a division by this zero.
    rs.DENOM_1 = 0;
    f.svc.setAcc("BAS", d.I, d.F, 6'000'000);
    f.svc.setAcc("AG2", d.I, d.F, 600'000);

    CalculabaseAcum(rs);

    // The failure is reported through ERR; the calculation returns normally, and the caller learns
    // of it only from this code.
    EXPECT_EQ(rs.ERR, 2);
    // A floating-point division by zero gives infinity without stopping, so these two checks make
    // sure no such value was stored.
    EXPECT_TRUE(std::isfinite(rs.loc.BASEVLR));
    EXPECT_TRUE(std::isfinite(rs.W_VLRAG2));
    // The two requests are BAS and AG2; DEV and INT are configured but never reached.
    EXPECT_EQ(f.svc.accCalls.size(), 2u) << "nothing is accumulated after the failed division";
    // Written although RetDebug is not set in this test, and it is the only line. It identifies
    // the employee by number and surname.
    const std::vector<std::string> expected = {
        " Empleado no calculable, divisor en cero DENOM_1$ EMP:EMPLEADO E9 PEREZ"};
    EXPECT_EQ(f.db.rru, expected);
}

// A zero denominator alone is no error: with a second accumulation of 0 the division is skipped,
// and the main base of 6,000,000 stands.
TEST(IncomeBasesZeroDivisor, NoSecondBaseNoDivision) {
    Fixture f;
    const Days d;
    RunState& rs = *f.rs;
    rs.RetSemBas = "BAS";
    rs.RetAgrupa_2 = "AG2";
    rs.DENOM_1 = 0;
    f.svc.setAcc("BAS", d.I, d.F, 6'000'000);  // the second grouping answers 0

    CalculabaseAcum(rs);

    EXPECT_EQ(rs.ERR, 0);
    EXPECT_DOUBLE_EQ(rs.loc.BASEVLR, 6'000'000);
    EXPECT_TRUE(f.db.rru.empty());
}

}  // namespace
}  // namespace srfs
