// Legal maximum of the mandatory contributions in tax units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deductions/deductions.h"
#include "tests/deductions/trace_ways.h"
#include "tests/support/fixture.h"

namespace srfs {
namespace {

using test::Fixture;

// One row of the table: topDed, uvt and wDedTop are loaded into the run state, the last three are
// checked afterwards. TopDed changes its unit on the way: it goes in as a number of tax units and
// comes out as money, so 2 500 units at 30 000 come back as 75 000 000.
struct CapCase {
    std::string name;
    double topDed;  // "TopDed" as the employee loop read it (tax units)
    double uvt;
    double wDedTop;  // contributions after the percentage cap
    double expectedDed;
    double expectedTopDed;  // the maximum in money
    bool lowered;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name in a failure
// instead of the bytes of the struct.
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

// Zero or a negative TopDed gives 3 800 units: 3 800 x 30 000 = 114 000 000, so 120 000 000 is
// lowered and 90 000 000 stays. An amount equal to the maximum counts as kept.
const std::vector<CapCase> kCapCases = {
    {"WorkedExampleLowered", 0, 30'000, 120'000'000, 114'000'000, 114'000'000, true},
    {"WorkedExampleKept", 0, 30'000, 90'000'000, 90'000'000, 114'000'000, false},
    {"ConfiguredUnits", 2'500, 30'000, 80'000'000, 75'000'000, 75'000'000, true},
    {"NegativeMeansDefault", -5, 30'000, 120'000'000, 114'000'000, 114'000'000, true},
    {"NoContributions", 0, 30'000, 0, 0, 114'000'000, false},
    {"EqualToTheMaximumKept", 2'500, 30'000, 75'000'000, 75'000'000, 75'000'000, false},
};

class LegalCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(LegalCap, Case) {
    const CapCase& c = GetParam();
    Fixture f;
    RunState& rs = *f.rs;
    // Tracing must be on, because the lowered flag is checked through a trace row.
    rs.RetDebug = 1;
    rs.TopDed = c.topDed;
    rs.RetVlrUVT = c.uvt;
    rs.wDedTop = c.wDedTop;

    TopeLegDeducciones(rs);

    EXPECT_DOUBLE_EQ(rs.wDedTop, c.expectedDed);
    EXPECT_DOUBLE_EQ(rs.TopDed, c.expectedTopDed);
    EXPECT_EQ(f.db.hasRow(" Deducciones con tope Comparado Con Maximo Legal Obligatorio"), c.lowered);
}

INSTANTIATE_TEST_SUITE_P(Rows, LegalCap, ::testing::ValuesIn(kCapCases),
                         [](const auto& info) { return info.param.name; });

TEST(LegalCapTrace, DefaultTakenAndLowered) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    rs.RteBaseMes = "S";
    rs.TopDed = 0;
    rs.RetVlrUVT = 30'000;
    // The half unit shows that the comparison line prints the amount as it was before the
    // lowering, with its decimals.
    rs.wDedTop = 120'000'000.5;

    TopeLegDeducciones(rs);

    const std::vector<std::string> expected = {
        "",
        " Inicia TopeLegDeducciones 0 TopDed 0 valor uvt 30000",
        " TopDed 3800 RteBaseMes S",
        " Deduciones 120000000.5 TopDed 114000000",
        " Deducciones con tope Comparado Con Maximo Legal Obligatorio wDedTop$ 114000000 Tope Maximo Legaol "
        "114000000",
        " Deducciones final 114000000",
    };
    EXPECT_EQ(f.db.rru, expected);
}

TEST(LegalCapTrace, ConfiguredAndKept) {
    Fixture f;
    RunState& rs = *f.rs;
    rs.RetDebug = 1;
    rs.TopDed = 2'500;
    rs.RetVlrUVT = 30'000;
    rs.wDedTop = 1'000;

    TopeLegDeducciones(rs);

    // With configured units and an amount below the maximum, both the line naming the 3 800 units
    // and the line of the lowering are absent.
    const std::vector<std::string> expected = {
        "",
        " Inicia TopeLegDeducciones 0 TopDed 2500 valor uvt 30000",
        " Deduciones 1000 TopDed 75000000",
        " Deducciones final 1000",
    };
    EXPECT_EQ(f.db.rru, expected);
}

// Every line goes through the failure handling.
TEST(LegalCapTrace, EveryLineThroughTheFailureHandling) {
    const auto ways = test::lineWays([](int failAdd) {
        Fixture f;
        RunState& rs = *f.rs;
        rs.RetDebug = 1;
        f.db.failAdd = failAdd;
        rs.TopDed = 0;
        rs.RetVlrUVT = 30'000;
        rs.wDedTop = 120'000'000;
        TopeLegDeducciones(rs);
        return f.db.rru;
    });
    // Pins the number of lines as well, since the loop below would pass on an empty trace.
    ASSERT_EQ(ways.size(), 6u);
    for (const auto& [line, way] : ways) EXPECT_EQ(way, test::Way::Logged) << line;
}

}  // namespace
}  // namespace srfs
