// The run record's packed figures: every value comes back as the text the
// record kept before, byte for byte, and a packing that is not this
// program's is refused rather than read as fewer figures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "state/picture.h"
#include "state/record_figures.h"

namespace srfs {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The text the record kept before the figures were packed.
std::string asText(std::string_view name, double v) { return std::string(name) + " " + traceNumber(v) + "\n"; }

TEST(RecordFigures, EveryValueUnpacksToTheTextOfBefore) {
    const double values[] = {0.0,
                             -0.0,
                             1,
                             -1,
                             63,
                             64,
                             -64,
                             -65,
                             736342,  // a day number
                             36680862,
                             9007199254740992.0,   // 2^53, the last whole value kept as a count
                             -9007199254740992.0,  //
                             9007199254740994.0,   // beyond: kept as its bits
                             1e300,
                             -1e300,
                             0.1,
                             1234567.89,
                             -0.5,
                             14.881234567890123,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             kInf,
                             -kInf,
                             std::numeric_limits<double>::quiet_NaN()};
    FigurePacker p;
    std::string want;
    std::size_t i = 0;
    // Names from the table's start, its end and in between.
    const FigureName names[] = {"LOC:BASEVLR", "PrfTopeExn2$", "housing monthly", "FORM", "w_TImp#"};
    for (const double v : values) {
        const FigureName n = names[i++ % std::size(names)];
        p.add(n, v);
        want += asText(kRecordFigureNames[n.code - 1], v);
    }
    const std::string packed = p.take();
    std::string text;
    ASSERT_TRUE(unpackFigures(packed, text));
    EXPECT_EQ(text, want);
    // A zero is two bytes, a day number four, an amount with cents ten.
    FigurePacker small;
    small.add("DIASDEN1", 0);
    EXPECT_EQ(small.take().size(), 1u + 2u);
    small.add("LOC:F_INI", 736342);
    EXPECT_EQ(small.take().size(), 1u + 4u);
    small.add("LOC:BASEVLR", 1234567.89);
    EXPECT_EQ(small.take().size(), 1u + 10u);
}

TEST(RecordFigures, RandomValuesKeepTheirText) {
    std::mt19937_64 rng(27);
    FigurePacker p;
    std::string want;
    for (int i = 0; i < 100; ++i) {
        std::uint64_t bits = rng();
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        if (i % 2) v = std::round(static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000)) - 1e9);
        p.add("RPT:BASE_GRAV", v);
        want += asText("RPT:BASE_GRAV", v);
    }
    std::string text;
    ASSERT_TRUE(unpackFigures(p.take(), text));
    EXPECT_EQ(text, want);
}

TEST(RecordFigures, OneFigureIsFoundAsItsTextReadsBack) {
    FigurePacker p;
    p.add("RPT:BASE_GRAV", -0.0);
    p.add("wBaseTabla$", 95.123);
    const std::string packed = p.take();
    EXPECT_EQ(packedFigure(packed, "wBaseTabla$"), 95.123);
    const auto zero = packedFigure(packed, "RPT:BASE_GRAV");
    ASSERT_TRUE(zero);
    EXPECT_FALSE(std::signbit(*zero));  // the text says "0"
    EXPECT_FALSE(packedFigure(packed, "TopDed$"));
    EXPECT_FALSE(packedFigure(packed, "wBaseTab"));
}

TEST(RecordFigures, APackingNotOfThisProgramIsRefused) {
    FigurePacker p;
    p.add("LOC:BASEVLR", 1234567.89);
    p.add("FORM", 2);
    const std::string good = p.take();
    std::string unknownCode = good;
    unknownCode[1] = static_cast<char>(kRecordFigureCount + 1);
    std::string codeZero = good;
    codeZero[1] = 0;
    std::string newerForm = good;
    newerForm[0] = static_cast<char>(kPackedFiguresForm + 1);
    const struct {
        const char* what;
        std::string packed;
    } cases[] = {
        {"empty", ""},
        {"a newer form", newerForm},
        {"a code the table lacks", unknownCode},
        {"code 0", codeZero},
        {"cut in a double", good.substr(0, 5)},
        {"cut after a code", good.substr(0, good.size() - 1)},
        {"a count that never ends", std::string("\x01\x01\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 13)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "left over";
        EXPECT_FALSE(unpackFigures(c.packed, text));
        EXPECT_FALSE(packedFigure(c.packed, "FORM"));
    }
    std::string text;
    EXPECT_TRUE(unpackFigures(good, text));
    EXPECT_EQ(text, "LOC:BASEVLR 1234567.89\nFORM 2\n");
}

}  // namespace
}  // namespace srfs
