// Exempt labour income: the exempt share, the cap of the window with and
// without a cut-off date, the previous year's UVT.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "withholding/withholding.h"

namespace srfs {
namespace {

using test::D;
using test::Fixture;

// Cases name their fields with designated initializers, which C++ accepts only in declaration
// order, so a new field's position matters to the cases below.
struct ExemptCase {
    std::string name;
    double base;  // LOC:BASE_EXN
    // Number of months the monthly cap is multiplied by: 5,000,000 a month with 6 gives a window
    // cap of 30,000,000.
    double denom4 = 12;
    // Empty leaves the parameter unset, which is a different case from a text that is not a
    // number, such as "No"; both end in the default cap.
    std::string topeExn = "";                // "RetTopeExn" as configured
    // 0 means no cut-off date: the cap is then not split and the previous year's UVT is not looked
    // for.
    DayNumber corteE = 0;                    // PrfFechaCorteE
    DayNumber start = 0;                     // F_I$ (0 = the fixture's window start)
    std::optional<double> uvtPrev = 28'000;  // UVT of 2015; nullopt = none
    // expected
    double salExcento;
    double cap;  // RetTopeExn, the cap of the window
    // Months of the cap valued at the previous year's UVT; DenomExc2 has those at the current one.
    // In the split cases the two add up to denom4, and both stay 0 when no split is made.
    double denomExc1 = 0;
    double denomExc2 = 0;
    // The test stores -1 in DIAS before the run, so finding it again means nothing wrote there.
    // Computed values can be negative too, as the -29 of a cut-off before the start.
    double dias = -1;  // -1 = not computed
};

// GoogleTest finds this by argument type and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const ExemptCase& c, std::ostream* os) { *os << c.name; }

class ExemptIncome : public ::testing::TestWithParam<ExemptCase> {};

TEST_P(ExemptIncome, ShareAndCap) {
    const ExemptCase& c = GetParam();
    Fixture f;
    f.employee("E001", D(2010, 1, 1));
    RunState& rs = *f.rs;
    rs.RetVlrUVT = 30'000;
    rs.Denom_4 = c.denom4;
    rs.PrfFechaCorteE = c.corteE;
    // F_I is a double in the run state, hence the cast; a start of 0 leaves the value the fixture
    // gave it.
    if (c.start > 0) rs.F_I = static_cast<double>(c.start);
    // The fixture's year is 2016, so 2015 is the previous year. Erasing the entry makes the lookup
    // find nothing, whatever the table held before.
    if (c.uvtPrev)
        f.svc.uvt["2015"] = *c.uvtPrev;
    else
        f.svc.uvt.erase("2015");
    if (!c.topeExn.empty()) f.svc.set("RetTopeExn", c.topeExn);
    rs.DIAS = -1;
    rs.loc.BASE_EXN = c.base;

    // The order matters: VerPorcExc works out the share wPrcExn, and CalculaSalExc applies it to
    // BASE_EXN and then limits the result to the cap.
    VerPorcExc(rs);
    CalculaSalExc(rs);

    EXPECT_NEAR(rs.SalExcento, c.salExcento, 1e-6);
    EXPECT_NEAR(rs.RetTopeExn, c.cap, 1e-6);
    EXPECT_NEAR(rs.DenomExc1, c.denomExc1, 1e-9);
    EXPECT_NEAR(rs.DenomExc2, c.denomExc2, 1e-9);
    EXPECT_DOUBLE_EQ(rs.DIAS, c.dias);
    // The message is checked both ways: it must appear when a cut-off date needs the missing
    // value, and must not appear when there is no cut-off date.
    const bool missing = c.corteE > 0 && !c.uvtPrev;
    EXPECT_EQ(f.db.hasRow("Tabla ESSO RetVlrUVT1 No encontrado , para el AÑO SYF:ANO - 1  2015"), missing);
    // One read over both calls, also where the value is then not used, as in the split cases.
    EXPECT_EQ(f.svc.reads("RetTopeExn"), 1);
}

// The default monthly cap is 240 times the UVT, 7,200,000 here, over twelve months. It fits only
// cases that keep denom4 at 12, and it must follow the UVT of 30,000 set in the test body.
constexpr double kYearCap = 240.0 * 30'000 * 12;  // 86,400,000

// In CutOffSplit, 6.0333 months at 240 x 28,000 give 40,544,000 and the other 5.9667 at 240 x
// 30,000 give 42,960,000, together 83,504,000. The configured 50000 would give 60,000,000, so a
// split ignores it. A cut-off before the start leaves no months at the old value, and the whole
// cap uses the current UVT. The names become test names, so they must be unique and contain only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExemptIncome,
    ::testing::Values(
        ExemptCase{.name = "DefaultCapNotReached", .base = 52'800'000, .salExcento = 13'200'000, .cap = kYearCap},
        ExemptCase{.name = "DefaultCapReached", .base = 400'000'000, .salExcento = kYearCap, .cap = kYearCap},
        ExemptCase{.name = "ShareEqualToTheCap", .base = 345'600'000, .salExcento = kYearCap, .cap = kYearCap},
        // "RetTopeExn" is a monthly cap in hundreds: 50,000 -> 5,000,000 a month.
        ExemptCase{.name = "ConfiguredCap",
                   .base = 400'000'000,
                   .denom4 = 6,
                   .topeExn = "50000",
                   .salExcento = 30'000'000,
                   .cap = 30'000'000},
        ExemptCase{.name = "CapNotANumberIsTheDefault",
                   .base = 400'000'000,
                   .topeExn = "No",
                   .salExcento = kYearCap,
                   .cap = kYearCap},
        // 0 or a negative base: no cap, the share of the base.
        ExemptCase{.name = "ZeroBase", .base = 0, .salExcento = 0, .cap = kYearCap},
        ExemptCase{.name = "NegativeBase", .base = -1'000'000, .salExcento = -250'000, .cap = kYearCap},
        // 1 July 2015 to 31 December 2015: 181 days, 6.0333 months at 28,000.
        ExemptCase{.name = "CutOffSplit",
                   .base = 400'000'000,
                   .topeExn = "50000",
                   .corteE = D(2015, 12, 31),
                   .start = D(2015, 7, 1),
                   .salExcento = 83'504'000,
                   .cap = 83'504'000,
                   .denomExc1 = 181.0 / 30,
                   .denomExc2 = 12 - 181.0 / 30,
                   .dias = 181},
        // 540 days of 30-day months: the second share is negative and lowers the cap.
        ExemptCase{.name = "CutOffMoreThanAYearAfterTheStart",
                   .base = 400'000'000,
                   .denom4 = 6,
                   .corteE = D(2017, 6, 30),
                   .salExcento = 38'880'000,
                   .cap = 38'880'000,
                   .denomExc1 = 9,
                   .denomExc2 = -3,
                   .dias = 540},
        ExemptCase{.name = "CutOffBeforeTheStart",
                   .base = 400'000'000,
                   .corteE = D(2015, 12, 1),
                   .salExcento = kYearCap,
                   .cap = kYearCap,
                   .denomExc1 = 0,
                   .denomExc2 = 12,
                   .dias = -29},
        // No 2015 value: the cap as without a cut-off date, "RetTopeExn" counts.
        ExemptCase{.name = "PreviousYearUvtMissing",
                   .base = 400'000'000,
                   .denom4 = 6,
                   .topeExn = "50000",
                   .corteE = D(2015, 12, 31),
                   .uvtPrev = std::nullopt,
                   .salExcento = 30'000'000,
                   .cap = 30'000'000}),
    [](const auto& info) { return info.param.name; });

TEST(ExemptShare, DefaultPercentStaysInTheProfileForTheRun) {
    Fixture f;
    f.employee("E001", D(2010, 1, 1));
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    f.svc.set("Prf:TipExe", "LABORAL");
    VerPorcExc(rs);
    EXPECT_DOUBLE_EQ(rs.prf.Exn_Sem, 25);
    EXPECT_DOUBLE_EQ(rs.wPrcExn, 0.25);
    EXPECT_TRUE(f.db.hasRow(" VerPorcExc Prf:Exn_Sem 25 Prf:TipExe LABORAL"));
    // The default of 25 is filled into the run's own copy, where later calls find it; the host's
    // row keeps its 0.
    EXPECT_EQ(f.h.prf.Exn_Sem, 0);  // the profile row itself is not touched

    // A configured share is used as it is.
    rs.prf.Exn_Sem = 10;
    VerPorcExc(rs);
    EXPECT_DOUBLE_EQ(rs.wPrcExn, 0.10);
}

TEST(ExemptShare, EarlierShareReadOnlyWithACutOffDate) {
    Fixture f;
    f.employee("E001", D(2010, 1, 1));
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    f.svc.set("RetExcAnt", "30");
    VerPorcExc(rs);
    EXPECT_EQ(f.svc.reads("RetExcAnt"), 0);
    EXPECT_DOUBLE_EQ(rs.wPrcExn11, 0);

    // This is PrfFechaCorte, not the PrfFechaCorteE that splits the cap: the earlier share depends
    // on the first, the cap on the second.
    rs.PrfFechaCorte = D(2016, 3, 31);
    VerPorcExc(rs);
    EXPECT_EQ(f.svc.reads("RetExcAnt"), 1);
    EXPECT_DOUBLE_EQ(rs.PrfRetExcAnt, 0.30);
    // The configured 30 becomes the fraction 0.30 for wPrcExn11, while wPrcExn12 takes the current
    // share of 0.25.
    EXPECT_DOUBLE_EQ(rs.wPrcExn11, 0.30);
    EXPECT_DOUBLE_EQ(rs.wPrcExn12, 0.25);
    EXPECT_TRUE(f.db.hasRow(" VerPorcExc PrfRetExcAnt 0.3 wPrcExn$ 0.25 wPrcExn11$ 0.3 wPrcExn12$ 0.25"));
}

// The trace of the cut-off split, and the final line only for a positive base.
TEST(ExemptShare, TraceOfTheSplitAndOfTheFinalCap) {
    Fixture f;
    f.employee("E001", D(2010, 1, 1));
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    rs.RetVlrUVT = 30'000;
    rs.Denom_4 = 6;
    rs.F_I = D(2016, 1, 1);
    rs.PrfFechaCorteE = D(2017, 6, 30);
    f.svc.uvt["2015"] = 28'000;
    // A base of 0 still has its cap worked out and traced; only the final line is left out.
    rs.loc.BASE_EXN = 0.0;
    VerPorcExc(rs);
    CalculaSalExc(rs);
    EXPECT_TRUE(f.db.hasRow(" VerTope RetVlrUVT1 28000 SYF:ANO - 1 2015"));
    EXPECT_TRUE(
        f.db.hasRow(" MesesExc1$ 18 DIAS$ 540 PrfFechaCorteE 30.06.2017 F_I$ 01.01.2016 Denom_4$ 6 "
                    "DenomExc1$ 9 DenomExc2$ -3"));
    // 9 x 240 x 28,000 is 60,480,000 and -3 x 240 x 30,000 is -21,600,000; their sum is the cap of
    // 38,880,000.
    EXPECT_TRUE(
        f.db.hasRow(" PrfTopeExn1 60480000 PrfTopeExn2 -21600000 RetVlrUVT 30000 DenomExc1$ 9 "
                    "DenomExc2$ -3 PrfTopeExn 38880000"));
    EXPECT_FALSE(f.db.hasRow(" Fin CalculaSalExc"));

    rs.loc.BASE_EXN = 1'000'000.0;
    // VerPorcExc is not called again: the share of 0.25 from the first call is still in the run
    // state, and a quarter of 1,000,000 is well below the cap.
    CalculaSalExc(rs);
    EXPECT_TRUE(
        f.db.hasRow(" Fin CalculaSalExc Exento Total 250000 Base Exento       1,000,000 tipo Tope : "
                    "RetTpTopeExn  % exento 0.25"));
}

// The whole trace of the exempt cap with a cut-off date, with and without
// the previous year's UVT value: each line in full, in order.
TEST(ExemptShare, TraceOfTheCapInFullOnBothWays) {
    // Rows both ways have in common, written before the previous year's UVT is looked up; the cap
    // and its two parts are therefore still 0.
    const std::string head[] = {
        "",
        " VerPorcExc Prf:Exn_Sem 25 Prf:TipExe",
        " CalculaSalExc Exento 250000 Base       1,000,000 % exento 0.25",
        " VerTope RetTopeExn 0 Base       1,000,000 SalExcento$ 250000 PrfTopeExn1 0 PrfTopeExn2 0",
    };
    const std::string last =
        " Fin CalculaSalExc Exento Total 250000 Base Exento       1,000,000 tipo Tope : RetTpTopeExn  % exento 0.25";
    struct Way {
        bool previousYear;
        std::vector<std::string> lines;
    };
    // With the 2015 value, the two monthly caps (6,720,000 and 7,200,000) are traced first and
    // then again multiplied by their months. Without it, the single monthly cap of 7,200,000 is
    // multiplied by Denom_4 of 6 to give 43,200,000.
    const Way ways[] = {
        {true,
         {" VerTope RetVlrUVT1 28000 SYF:ANO - 1 2015",
          " FECHA_CORTE PrfFechaCorteE 30.06.2017 F_I$ 01.01.2016 LOC:F_FIN 30.06.2016 Denom_4$ 6",
          " MesesExc1$ 18 DIAS$ 540 PrfFechaCorteE 30.06.2017 F_I$ 01.01.2016 Denom_4$ 6 DenomExc1$ 9 DenomExc2$ -3",
          " PrfTopeExn1 6720000 RetVlrUVT1 28000 PrfTopeExn2 7200000 RetVlrUVT 30000 DenomExc1$ 9 DenomExc2$ -3",
          " PrfTopeExn1 60480000 PrfTopeExn2 -21600000 RetVlrUVT 30000 DenomExc1$ 9 DenomExc2$ -3 PrfTopeExn "
          "38880000",
          " RetTopeExn 38880000 RetVlrUVT 30000 RteBaseMes S Denom_2$ 5.5 Denom_4$ 6"}},
        {false,
         {" VerTope RetVlrUVT1 0 SYF:ANO - 1 2015",
          "Tabla ESSO RetVlrUVT1 No encontrado , para el AÑO SYF:ANO - 1  2015",
          " RetTopeExn 7200000 RetVlrUVT 30000 RteBaseMes S Denom_2$ 5.5 Denom_4$ 6",
          " CONVERTIDO ANUAL PrfTopeExn 43200000",
          " RetTopeExn 43200000 RetVlrUVT 30000 RteBaseMes S Denom_2$ 5.5 Denom_4$ 6"}},
    };
    for (const Way& way : ways) {
        // A new fixture for each way starts with an empty trace, which the comparison of all rows
        // needs.
        Fixture f;
        f.employee("E001", D(2010, 1, 1));
        RunState& rs = *f.rs;
        rs.RetDebug = 1;
        rs.RetVlrUVT = 30'000;
        rs.Denom_4 = 6;
        // Differs from Denom_4 so that the rows show which is which; the cap is multiplied by
        // Denom_4 alone.
        rs.Denom_2 = 5.5;
        rs.F_I = D(2016, 1, 1);
        rs.loc.F_FIN = D(2016, 6, 30);
        rs.PrfFechaCorteE = D(2017, 6, 30);
        rs.RteBaseMes = "S";
        if (way.previousYear)
            f.svc.uvt["2015"] = 28'000;
        else
            f.svc.uvt.erase("2015");
        // The share of 250,000 is below both caps, 38,880,000 and 43,200,000, so the last row is
        // the same both ways.
        rs.loc.BASE_EXN = 1'000'000.0;
        VerPorcExc(rs);
        CalculaSalExc(rs);
        std::vector<std::string> expected(std::begin(head), std::end(head));
        expected.insert(expected.end(), way.lines.begin(), way.lines.end());
        expected.push_back(last);
        // Comparing the whole list also catches extra, missing or reordered rows, which a search
        // with hasRow would let pass.
        EXPECT_EQ(f.db.rru, expected) << (way.previousYear ? "with" : "without") << " the previous year";
    }
}

}  // namespace
}  // namespace srfs
