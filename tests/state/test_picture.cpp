// Pictures: formatting, exact read-back, dates, clock times, texts, pages and
// the plain decimals of trace lines.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/dates.h"
#include "state/picture.h"

namespace srfs {
namespace {

// Checks the texts that numbers, dates, clock times, strings, page numbers and trace values turn
// into, and the values number texts read back to. Fixed tables pin the rounding, sign, width and
// overflow rules; larger tests then compare the functions with slower references worked on digit
// strings or whole counts. The references share two digit helpers, `addOneToLastDigit` and
// `digitsCount`. Random inputs come from generators with fixed seeds, local to each test, so the
// tests share no changing state and can run in any order.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string blanks(std::size_t n) { return std::string(n, ' '); }
std::string hashes(std::size_t n) { return std::string(n, '#'); }

struct FormatCase {
    double value;
    const char* picture;
    std::string expected;
};

class FormatNumber : public ::testing::TestWithParam<FormatCase> {};

// A result must fill the picture's width exactly, whether it holds digits, blanks for zero or the
// `#` of an overflow. The size check is separate from the text so that a row with a wrongly
// counted expected text fails too.
TEST_P(FormatNumber, GivesTheFieldText) {
    const FormatCase& c = GetParam();
    const std::string got = formatNumber(c.value, c.picture);
    EXPECT_EQ(got, c.expected) << c.value << " with " << c.picture;
    EXPECT_EQ(got.size(), static_cast<std::size_t>(parseNumPicture(c.picture).width));
}

// Rounding works on the value's 15 significant digits, not on its binary value: the double nearest
// 2.675 lies slightly below it, but its 15 digits are 2.67500000000000, so two decimals give 2.68.
// The width is tested after rounding and grouping: 999.995 becomes 1,000.00, eight characters, and
// overflows `n7.2`. The sign takes a position as well, so -10 does not fit `n2`.
INSTANTIATE_TEST_SUITE_P(
    Pictures, FormatNumber,
    ::testing::Values(
        // two decimals, rounded never truncated, from the value's 15 digits
        FormatCase{7.456, "n7.2", "   7.46"}, FormatCase{7.455, "n7.2", "   7.46"},
        FormatCase{2.675, "n7.2", "   2.68"}, FormatCase{1.005, "n7.2", "   1.01"},
        FormatCase{12.345, "n7.2", "  12.35"},
        FormatCase{0.125, "n5.2", " 0.13"},  // an exact tie goes away from zero
        FormatCase{-0.125, "n-7.2", "  -0.13"}, FormatCase{-2.675, "n-7.2", "  -2.68"},
        FormatCase{7.454999, "n7.2", "   7.45"}, FormatCase{999.99, "n7.2", " 999.99"},
        FormatCase{999.995, "n7.2", "#######"},  // rounds up past the width
        FormatCase{1234.5, "n7.2", "#######"}, FormatCase{25, "n5.2", "25.00"}, FormatCase{100, "n5.2", "#####"},
        FormatCase{29753, "n10.2", " 29,753.00"},
        // grouping, width
        FormatCase{1234567.891, "n13.2", " 1,234,567.89"}, FormatCase{99999999.99, "n13.2", "99,999,999.99"},
        FormatCase{99999999.995, "n13.2", hashes(13)}, FormatCase{100000000, "n13.2", hashes(13)},
        FormatCase{1234567.5, "n13", "    1,234,568"}, FormatCase{1234567.5, "N13", "    1,234,568"},
        FormatCase{999, "n12", "         999"}, FormatCase{1000, "n12", "       1,000"},
        FormatCase{123456789012.345, "N15", "123,456,789,012"}, FormatCase{1234567890123.0, "n15", hashes(15)},
        FormatCase{1e300, "n15", hashes(15)}, FormatCase{1e-300, "n12", blanks(11) + "0"},
        // zero
        FormatCase{0, "n12", blanks(11) + "0"}, FormatCase{0, "n7.2", "   0.00"},
        FormatCase{0, "n-14.2b", blanks(14)}, FormatCase{0, "n9.2b", blanks(9)},
        FormatCase{0.004, "n9.2b", blanks(9)}, FormatCase{-0.004, "n-14.2b", blanks(14)},
        FormatCase{0.005, "n9.2b", "     0.01"}, FormatCase{-0.0, "n7.2", "   0.00"},
        FormatCase{-0.001, "n7.2", "   0.00"},  // never "-0.00"
        FormatCase{-0.4, "n12", blanks(11) + "0"}, FormatCase{0.5, "n12", blanks(11) + "1"},
        // negatives, with and without "-"
        FormatCase{-50000, "n-14.2b", "    -50,000.00"}, FormatCase{-1234567.891, "n-14.2b", " -1,234,567.89"},
        FormatCase{-12345678.9, "n-14.2b", "-12,345,678.90"}, FormatCase{-123456789.0, "n-14.2b", hashes(14)},
        FormatCase{-3.5, "n7.2", "  -3.50"}, FormatCase{-1234.5, "n12", "      -1,235"},
        FormatCase{-0.005, "n7.2", "  -0.01"}, FormatCase{-7, "n3", " -7"}, FormatCase{-10, "n2", "##"},
        // leading zeros
        FormatCase{7, "n03", "007"}, FormatCase{12.6, "n03", "013"}, FormatCase{999, "n03", "999"},
        FormatCase{1000, "n03", "###"}, FormatCase{1234, "n06", "001234"}, FormatCase{-7, "n04", "-007"},
        FormatCase{3.14159, "n07.2", "0003.14"},
        // not a number: never reaches a field as text; shows as overflow
        FormatCase{kNaN, "n7.2", hashes(7)}, FormatCase{kInf, "n-14.2b", hashes(14)},
        FormatCase{-kInf, "n12", hashes(12)}));

// The letter is accepted in either case, a 0 before the width asks for leading zeros, and a
// picture without a decimal part has 0 decimals.
TEST(NumPictureParse, ReadsEveryPart) {
    NumPicture p = parseNumPicture("n-14.2b");
    EXPECT_EQ(p.width, 14);
    EXPECT_EQ(p.decimals, 2);
    EXPECT_TRUE(p.minus);
    EXPECT_TRUE(p.blankWhenZero);
    EXPECT_FALSE(p.zeroFill);
    p = parseNumPicture("n03");
    EXPECT_EQ(p.width, 3);
    EXPECT_TRUE(p.zeroFill);
    p = parseNumPicture("N15");
    EXPECT_EQ(p.width, 15);
    EXPECT_EQ(p.decimals, 0);
    // Each refused text breaks one rule: no width, a wrong letter, a point without decimals, an
    // unknown or doubled suffix, or, in `n2.2`, a width too small for the point and its two
    // decimals.
    for (const char* bad : {"", "n", "x7.2", "n7.", "n7.2c", "n-", "n.2", "n2.2", "s12", "n7.2bb"})
        EXPECT_THROW(parseNumPicture(bad), std::invalid_argument) << bad;
}

// The amount is `units` divided by 10 to the power `scale`: 123456 at scale 2 stands for 1234.56.
struct ScaledCase {
    std::int64_t units;
    int scale;
    const char* picture;
    std::string expected;
};

TEST(FormatScaled, FormatsExactDecimals) {
    // Halves go away from zero on both sides: -149 at scale 2 is -1.49 and shows -1, while -150 is
    // -1.50 and shows -2. The smallest 64-bit count is here because its magnitude does not fit a
    // signed 64-bit integer, so negating it directly would overflow.
    const ScaledCase cases[] = {
        {123456, 2, "n13", "        1,235"},
        {123449, 2, "n13", "        1,234"},
        {-5000000, 2, "n-14.2b", "    -50,000.00"},
        {0, 2, "n9.2b", blanks(9)},
        {-4, 3, "n-14.2b", blanks(14)},  // -0.004 rounds to zero: blank
        {-4, 3, "n7.2", "   0.00"},
        {5, 0, "n7.2", "   5.00"},
        {-149, 2, "n12", "          -1"},
        {-150, 2, "n12", "          -2"},
        {150, 2, "n12", "           2"},
        {123456789, 2, "n15.2", "   1,234,567.89"},
        {7, 0, "n03", "007"},
        {std::numeric_limits<std::int64_t>::min(), 0, "n15", hashes(15)},
        {std::numeric_limits<std::int64_t>::max(), 2, "n15", hashes(15)},
        {99999999999999999, 0, "n15", hashes(15)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatScaled(c.units, c.scale, parseNumPicture(c.picture)), c.expected)
            << c.units << "e-" << c.scale << " with " << c.picture;
}

TEST(ReadBack, IgnoresBlanksAndCommasAndReadsBlankOrOverflowAsZero) {
    // One text is read two ways: `value` is the double, `cents` the count at two decimals. They
    // part where the text has more decimals than the scale, as 0.005 stays 0.005 but counts as 1
    // cent.
    struct Case {
        const char* text;
        double value;
        std::int64_t cents;
    };
    const Case cases[] = {
        {"   7.46", 7.46, 746},
        {" 1,234,567.89", 1234567.89, 123456789},
        {"    -50,000.00", -50000, -5000000},
        {"          12", 12, 1200},
        {"007", 7, 700},
        {"", 0, 0},
        {"             ", 0, 0},
        {"#############", 0, 0},
        {"-0.00", 0, 0},
        {"0.005", 0.005, 1},  // beyond the scale: rounded half away from zero
        {"-7.455", -7.455, -746},
        {"12abc", 0, 0},  // not a number text
        {"1.2.3", 0, 0},
        {"-", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(readNumber(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(readScaled(c.text, 2), c.cents) << '"' << c.text << '"';
    }
    // `EXPECT_DOUBLE_EQ` takes -0.0 and 0.0 as equal, so the sign bit needs a check of its own.
    EXPECT_FALSE(std::signbit(readNumber("-0.00")));
    // Scale 0 asks for whole units from a text with two decimals, so 1,234,567.89 is rounded up to
    // 1234568 and not cut.
    EXPECT_EQ(readScaled(" 1,234,567.89", 0), 1234568);
    EXPECT_EQ(readScaled("99999999999999999999", 2), 0);  // too large for a count of units
}

// Whatever a field holds reads back to a value that formats to the same text.
TEST(ReadBack, RoundTripsEveryFieldPicture) {
    const char* pictures[] = {"n7.2", "n13.2", "n12", "n15", "n-14.2b", "n5.2", "n9.2b", "n10", "n15.2"};
    const double values[] = {0,       0.004,     0.005,      1,        -1,          7.455,       12.5,
                             999.999, 1234.5678, -50000.005, 98765.43, 1234567.891, 99999999.99, 123456789012.0};
    for (const char* p : pictures) {
        const NumPicture pic = parseNumPicture(p);
        for (double v : values) {
            const std::string text = formatNumber(v, pic);
            if (text.find('#') != std::string::npos) continue;  // too wide: reads 0 by design
            // The text must survive both ways back, through the whole count and through the
            // double. For 7.455 in `n7.2` the text is 7.46, which reads as 746 units or 7.46, and
            // either formats to 7.46 again. A blank from a `b` picture reads as zero, which
            // formats to blank again.
            EXPECT_EQ(formatScaled(readScaled(text, pic.decimals), pic.decimals, pic), text) << v << " " << p;
            EXPECT_EQ(formatNumber(readNumber(text), pic), text) << v << " " << p;
        }
    }
}

// The 15 significant digits behind every field agree with the correctly
// rounded conversion of the exact binary value, for amounts in cents, for
// values whose 16th digit is a 5, and for arbitrary doubles of every size.
TEST(SignificantDigits, AgreeWithTheCorrectlyRoundedConversion) {
    // The format `.14e` writes one digit before the point and 14 after it, which makes 15. For
    // 7.455 it gives 7.45500000000000e+00: dropping the point leaves the digits 745500000000000,
    // and the part after the `e` is the power of ten of the first digit.
    auto reference = [](double a, std::string& digits, int& exp10) {
        const std::string e = fmt::format("{:.14e}", a);
        const std::size_t ePos = e.find('e');
        digits.clear();
        for (std::size_t i = 0; i < ePos; ++i)
            if (e[i] != '.') digits.push_back(e[i]);
        exp10 = std::atoi(e.c_str() + ePos + 1);
    };
    std::vector<double> values = {0.0, 1.0, 0.1, 0.005, 7.455, 2.675, 1e15, 1e16, 1e17, 123456789012345.6,
                                  1234567890123455.0, 9999999999999995.0, 0.30000000000000004,
                                  // exact ties at the 16th digit: half to even, as the exact conversion does
                                  123456789012345.5, 123456789012344.5, 2345678901234565.0, 4503599627370497.5,
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min()};
    // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937_64 rng(20160630);
    for (int i = 0; i < 200000; ++i) {
        values.push_back(static_cast<double>(rng() % 100000000000000ULL) / 100.0);  // cents up to 1e12
        // The added 0.0005 puts a 5 in the fourth decimal, the digit that decides the rounding at
        // three decimals.
        values.push_back(static_cast<double>(rng() % 100000000ULL) / 1000.0 + 0.0005);
        std::uint64_t bits = rng();
        double d;
        // Random bits are copied into a double to reach exponents of all sizes, which arithmetic
        // on random integers would not. The copy is the defined way to reinterpret them; a pointer
        // cast would break the aliasing rules. Infinities and NaN are then dropped, having no
        // digits to compare, and the sign is removed because only magnitudes are compared here.
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) values.push_back(std::fabs(d));
    }
    std::string got, want;
    int gotExp = 0, wantExp = 0;
    for (double v : values) {
        significantDigits15(v, got, gotExp);
        reference(v, want, wantExp);
        // `ASSERT_EQ` ends the test at the first difference, which keeps one wrong rule from
        // printing hundreds of thousands of failures. The message gives 17 digits, enough to
        // identify the double.
        ASSERT_EQ(got, want) << fmt::format("{:.17g}", v);
        ASSERT_EQ(gotExp, wantExp) << fmt::format("{:.17g}", v);
    }
}

// The digit-string arithmetic of the references below: one added to the
// last digit of a count ("199" -> "200", "99" -> "100"), and the count a
// string of digits stands for (none past 18 digits).
void addOneToLastDigit(std::string& d) {
    std::size_t k = d.size();
    while (k > 0 && d[k - 1] == '9') d[--k] = '0';
    // Reaching the front means that the digits were all nines, or that there were none. An empty
    // string therefore becomes "1", which the field reference below relies on: 0.005 at two
    // decimals keeps no digits, and its dropped 5 must still give one unit.
    if (k == 0)
        d.insert(d.begin(), '1');
    else
        ++d[k - 1];
}

std::optional<std::int64_t> digitsCount(std::string d) {
    // For a string of zeros only, `find_first_not_of` returns `npos`; the minimum with the size
    // turns that into erasing the whole string, which then counts as 0.
    d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
    // Leading zeros are gone by now, so they don't use up the limit. Any 18 digits fit a signed
    // 64-bit integer, so `std::stoll` below cannot go out of range.
    if (d.size() > 18) return std::nullopt;
    return d.empty() ? 0 : std::stoll(d);
}

// Reading a field back as a count of units, checked against a digit-string
// reading (strip blanks and commas, pad or round the decimals, then count)
// over the texts of many values in every picture and texts at the limits.
TEST(ReadBack, ScaledAgreesWithADigitStringReading) {
    auto reference = [](std::string_view text, int scale) -> std::int64_t {
        std::string s;
        for (char c : text) {
            // A single `#` marks an overflowed field, which holds no amount and reads as 0.
            if (c == '#') return 0;
            if (c != ' ' && c != ',') s.push_back(c);
        }
        bool negative = false;
        std::size_t i = 0;
        // At most one sign is taken. Blanks were removed first, so "- 3" reads as -3.
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
        std::string intDigits, frac;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) intDigits.push_back(s[i++]);
        if (i < s.size() && s[i] == '.')
            for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));) frac.push_back(s[i++]);
        // The whole text must be used up and hold at least one digit. "7.4.5" and "12a" leave
        // characters over, "." and "-" have no digits, and these read as 0; "-.5" passes on its
        // decimals alone.
        if (i != s.size() || (intDigits.empty() && frac.empty())) return 0;
        // The digits of the whole part and of the kept decimals form one count. "1,234.565" at
        // scale 2 gives 123456, and the dropped 5 then makes it 123457; at scale 4 no digit is
        // dropped, and the padding below gives 12345650.
        std::string d = intDigits + frac.substr(0, std::min<std::size_t>(frac.size(), scale));
        d.append(static_cast<std::size_t>(scale) - std::min<std::size_t>(frac.size(), scale), '0');
        // Exact arithmetic on digits: round half away from zero on the first digit dropped.
        if (frac.size() > static_cast<std::size_t>(scale) && frac[static_cast<std::size_t>(scale)] >= '5')
            addOneToLastDigit(d);
        const std::optional<std::int64_t> v = digitsCount(d);
        // The limit is applied after rounding, so rounding can cross it: "999999999999999999.5" at
        // scale 0 becomes a 1 with 18 zeros, which is 19 digits, and reads as 0.
        if (!v) return 0;
        return negative ? -*v : *v;
    };
    std::vector<std::string> texts = {"",
                                      " ",
                                      "#",
                                      "  ###",
                                      "-",
                                      ".",
                                      "-.5",
                                      ".995",
                                      "0.005",
                                      "  1,234.565",
                                      "999999999999999999",
                                      "999999999999999999.5",
                                      "1000000000000000000",
                                      "000000000000000000000012.34",
                                      "+7.455",
                                      "7.4.5",
                                      "12a",
                                      "- 3",
                                      "-0.00"};
    // The narrow pictures add overflow texts to the list, and `n010.3` adds texts with leading
    // zeros.
    const char* pictures[] = {"n7.2", "n13.2", "n12", "n15", "n-14.2b", "n5.2", "n9.2b", "n15.2", "n010.3", "n25.4"};
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const double v = (static_cast<double>(rng() % 2000000000000ULL) - 1e12) / std::pow(10.0, rng() % 6);
        texts.push_back(formatNumber(v, pictures[rng() % std::size(pictures)]));
    }
    for (const std::string& text : texts)
        for (int scale : {0, 1, 2, 3, 4, 18})
            ASSERT_EQ(readScaled(text, scale), reference(text, scale)) << "'" << text << "' at " << scale;
}

// Rounding at a number of decimals gives what a field wide enough for any
// value reads back: the same double, for every kind of value.
TEST(RoundedAt, IsWhatAWideFieldReadsBack) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.004,
                                  -0.004,
                                  0.005,
                                  -0.005,
                                  7.455,
                                  2.675,
                                  -2.675,
                                  110.905,
                                  110.91499999999999,
                                  999.995,
                                  1e15,
                                  123456789012345.6,
                                  1e300,
                                  -1e300,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::denorm_min(),
                                  kNaN,
                                  kInf,
                                  -kInf};
    std::mt19937_64 rng(11);
    for (int i = 0; i < 50000; ++i) {
        values.push_back((static_cast<double>(rng() % 2000000000000ULL) - 1e12) / std::pow(10.0, rng() % 9));
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // These bits are not filtered, so NaN and infinities may be among them; as in the list
        // above, they are expected to come back as 0.
        values.push_back(d);
    }
    for (int decimals : {0, 2, 4}) {
        NumPicture wide;
        // The largest double has 309 digits before the point. With 102 commas, a sign, the point
        // and four decimals that makes 417 characters, so 500 positions hold any finite value and
        // only NaN and the infinities show as overflow.
        wide.width = 500;
        wide.decimals = decimals;
        wide.minus = true;
        for (double v : values) {
            const double want = readNumber(formatNumber(v, wide));
            const double got = roundedAt(v, decimals);
            // Plain equality accepts 0.0 for -0.0, so the sign bits are compared too. A NaN result
            // would fail here, since it equals nothing.
            ASSERT_TRUE(got == want && std::signbit(got) == std::signbit(want))
                << fmt::format("{:.17g} at {} decimals: {:.17g} against {:.17g}", v, decimals, got, want);
        }
    }
    EXPECT_EQ(roundedAt(7.455, 2), 7.46);
    EXPECT_EQ(roundedAt(-2.675, 2), -2.68);
}

// A field's text from a value, against a reference built from the exact
// conversion at 15 significant digits: the count of units rounded half away
// from zero on the digits, laid out as an exact decimal. Values near every
// kind of tie, whole numbers, halves, 15 and 16 significant digits, the
// huge and the tiny, in pictures of 0 to 6 decimals.
TEST(FormatNumber, AgreesWithTheDigitsAtFifteenSignificant) {
    // No answer past 18 digits of units (a count that does not fit; those
    // values take the digits' path whatever their picture).
    auto reference = [](double v, const NumPicture& pic) -> std::optional<std::string> {
        // A value that is not finite has no digits to work on; its field is filled with `#` across
        // the full width.
        if (!std::isfinite(v)) return hashes(static_cast<std::size_t>(pic.width));
        const std::string e = fmt::format("{:.14e}", std::fabs(v));
        const std::size_t ePos = e.find('e');
        std::string mant;
        for (std::size_t i = 0; i < ePos; ++i)
            if (e[i] != '.') mant.push_back(e[i]);
        // `keep` is how many of the digits count as units: those before the point, which is the
        // exponent plus 1, and the picture's decimals. For 110.905 at two decimals it is 2 + 1 + 2
        // = 5, so 11090 is kept, the next digit 5 adds one, and 11091 units are 110.91.
        const long keep = std::atol(e.c_str() + ePos + 1) + 1 + pic.decimals;
        std::string d;
        // With 15 or more places to fill, no digit is dropped and zeros make up the rest. A
        // negative `keep` matches neither branch: the value is below a tenth of a unit, `d` stays
        // empty and counts as 0.
        if (keep >= 15) {
            d = mant + std::string(static_cast<std::size_t>(keep - 15), '0');
        } else if (keep >= 0) {
            d = mant.substr(0, static_cast<std::size_t>(keep));
            if (mant[static_cast<std::size_t>(keep)] >= '5') addOneToLastDigit(d);
        }
        const std::optional<std::int64_t> units = digitsCount(d);
        if (!units) return std::nullopt;
        // The sign is put on the count, so a value that rounds to zero units loses it: -0.001 at
        // two decimals is 0 and not -0.
        return formatScaled(std::signbit(v) ? -*units : *units, pic.decimals, pic);
    };
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  -0.5,
                                  1.5,
                                  2.5,
                                  0.125,
                                  2.675,
                                  -2.675,
                                  1.005,
                                  7.455,
                                  110.905,
                                  999.995,
                                  0.004999,
                                  0.005,
                                  1e-300,
                                  -1e-300,
                                  1e15,
                                  1e16,
                                  1e17,
                                  123456789012345.6,
                                  1234567890123455.0,
                                  9999999999.995,
                                  99999999.995,
                                  0.30000000000000004,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  kNaN,
                                  kInf,
                                  -kInf};
    std::mt19937_64 rng(20270102);
    for (int i = 0; i < 20000; ++i) {
        const double scale = std::pow(10.0, static_cast<double>(rng() % 7));
        const double whole = static_cast<double>(rng() % 20000000000000ULL) - 1e13;
        values.push_back(whole / scale);          // exact decimals of up to 6 places
        values.push_back((whole + 0.5) / scale);  // ties one place further
        // The neighbouring double towards zero lies below the tie, yet its 15 digits are still
        // those of the tie. It must therefore round up in magnitude just as the tie does.
        values.push_back(std::nextafter((whole + 0.5) / scale, 0.0));
        values.push_back(whole / scale * (1 + 1e-15));  // 16 and 17 significant digits
        values.push_back(static_cast<double>(rng() % 1000000000ULL) / 3.0);
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
    }
    const char* pictures[] = {"n-25",   "n-25.1", "n-25.2", "n-25.3", "n-25.4",
                              "n-25.6", "n7.2",   "n9.2b",  "n03",    "n12"};
    for (const char* picture : pictures) {
        const NumPicture pic = parseNumPicture(picture);
        // One field takes all the values in turn, so an assignment has to replace everything left
        // from the one before, the overflow mark included.
        NumField field(picture);
        for (double v : values) {
            // A field assigned the value reads back what its text says.
            field = v;
            const std::string& text = field.text();
            // The field's own value, count and overflow flag are compared with what its text says,
            // so that none of them can keep more precision than the text shows.
            const double back = readNumber(text);
            ASSERT_EQ(field.scaled(), readScaled(text, pic.decimals)) << fmt::format("{:.17g} with {}", v, picture);
            ASSERT_TRUE(field.value() == back && std::signbit(field.value()) == std::signbit(back))
                << fmt::format("{:.17g} with {}", v, picture);
            ASSERT_EQ(field.overflow(), text.find('#') != std::string::npos);
            // Where the reference has no answer only this comparison is skipped; the checks of the
            // field against its own text have already run.
            if (const auto want = reference(v, pic)) {
                ASSERT_EQ(formatNumber(v, pic), *want) << fmt::format("{:.17g} with {}", v, picture);
                // And the value such a field reads back.
                if (pic.width == 25 && std::isfinite(v)) {
                    // Counts of up to 18 digits fit 25 positions with sign, commas and point, so
                    // the expected text here is never an overflow that would read as 0.
                    ASSERT_EQ(roundedAt(v, pic.decimals), readNumber(*want))
                        << fmt::format("{:.17g} at {} decimals", v, pic.decimals);
                }
            }
        }
    }
}

// An exact decimal shown with fewer decimals is rounded half away from zero,
// with more decimals padded: the same text as the count already at the
// picture's decimals.
TEST(FormatScaled, RoundsOrPadsToThePicturesDecimals) {
    const char* pictures[] = {"n7.2", "n13", "n-14.2b", "n15.2", "n010.3", "n25.4", "n5.2"};
    std::mt19937_64 rng(5);
    for (int i = 0; i < 20000; ++i) {
        const NumPicture pic = parseNumPicture(pictures[rng() % std::size(pictures)]);
        const int scale = static_cast<int>(rng() % 7);
        std::int64_t units = static_cast<std::int64_t>(rng() % 100000000000ULL) - 50000000000LL;
        // Every tenth pass takes a small multiple of 5, from 0 to 45, with the sign changing each
        // time. Random large counts would seldom give exact ties or amounts that round to zero.
        if (i % 10 == 0) units = (i % 20 == 0 ? 1 : -1) * (static_cast<std::int64_t>(rng() % 10) * 5);
        std::int64_t atPicture = units;  // the count at the picture's decimals, worked exactly
        // At most four decimals are added to a count of at most 50,000,000,000, so the product
        // stays far below the 64-bit limit.
        for (int k = scale; k < pic.decimals; ++k) atPicture *= 10;
        if (scale > pic.decimals) {
            std::int64_t div = 1;
            for (int k = pic.decimals; k < scale; ++k) div *= 10;
            // Division and remainder are taken on the magnitude so that both signs round alike.
            // For -5 at scale 3 shown with two decimals, `div` is 10, 5 / 10 is 0, and the
            // remainder doubled reaches 10, so one is added: -1 unit, or -0.01.
            const std::int64_t mag = units < 0 ? -units : units;
            const std::int64_t r = mag / div + (mag % div * 2 >= div ? 1 : 0);
            atPicture = units < 0 ? -r : r;
        }
        ASSERT_EQ(formatScaled(units, scale, pic), formatScaled(atPicture, pic.decimals, pic))
            << units << " at scale " << scale;
    }
    const NumPicture n5_2 = parseNumPicture("n5.2");
    EXPECT_EQ(formatScaled(99995, 4, n5_2), "10.00");  // carried into a new digit
    EXPECT_EQ(formatScaled(-4, 3, n5_2), " 0.00");     // rounds to zero: no sign
    EXPECT_EQ(formatScaled(-5, 3, n5_2), "-0.01");
    EXPECT_EQ(formatScaled(7, 0, n5_2), " 7.00");
    // The smallest 64-bit count must show its exact digits when the picture is wide enough,
    // although its magnitude has no positive 64-bit counterpart.
    EXPECT_EQ(formatScaled(std::numeric_limits<std::int64_t>::min(), 2, parseNumPicture("n30.2")),
              "    -92,233,720,368,547,758.08");
}

TEST(NumFieldTest, StoresFormattedAndReadsBack) {
    NumField f("n7.2");
    EXPECT_EQ(f.text(), blanks(7));  // a field starts blank
    EXPECT_EQ(f.value(), 0);
    f = 7.456;
    EXPECT_EQ(f.text(), "   7.46");
    EXPECT_DOUBLE_EQ(f.value(), 7.46);
    EXPECT_EQ(f.scaled(), 746);
    // Asking for fewer decimals than the picture has rounds the shown 7.46 to 7.
    EXPECT_EQ(f.scaled(0), 7);
    EXPECT_FALSE(f.overflow());
    // 1,234.50 needs eight positions. The field does not keep the amount behind the `#`: it reads
    // as 0 from here on.
    f = 1234.5;
    EXPECT_TRUE(f.overflow());
    EXPECT_EQ(f.value(), 0);
    EXPECT_EQ(f.scaled(), 0);
    f.clear();
    EXPECT_EQ(f.text(), blanks(7));

    NumField s("n-14.2b");
    s.setScaled(-5000000, 2);
    EXPECT_EQ(s.text(), "    -50,000.00");
    EXPECT_EQ(s.scaled(), -5000000);
    s = 0.0;
    EXPECT_EQ(s.text(), blanks(14));

    NumField w("n12");
    // A field keeps only what its picture shows. The 56 hundredths are rounded into the whole
    // number, and `scaled()` then counts at the picture's 0 decimals, giving 1235 and not 123456.
    w.setScaled(123456, 2);  // 1,234.56 kept as a whole number
    EXPECT_EQ(w.text(), "       1,235");
    EXPECT_EQ(w.scaled(), 1235);

    EXPECT_THROW(NumField("q7"), std::invalid_argument);
}

TEST(DatePicture, DayMonthYearWithZeroDateBlank) {
    EXPECT_EQ(formatDate(dayNumber(2016, 6, 30)), "30.06.2016");
    EXPECT_EQ(formatDate(dayNumber(2016, 1, 5)), "05.01.2016");
    EXPECT_EQ(formatDate(dayNumber(1999, 12, 31)), "31.12.1999");
    // Day 1 is 28 December 1800; zero and negative numbers stand for no date and give ten blanks.
    EXPECT_EQ(formatDate(1), "28.12.1800");
    EXPECT_EQ(formatDate(0), blanks(10));
    EXPECT_EQ(formatDate(-3), blanks(10));
    for (DayNumber day : {dayNumber(9999, 12, 31), dayNumber(9999, 12, 31) + 1, dayNumber(2000, 2, 29)}) {
        // The expected text is built from the calendar parts. `{:04}` is a minimum width, so for
        // the day after 31.12.9999 a longer year is expected in full and not cut to four digits.
        const Ymd d = ymdOf(day);
        EXPECT_EQ(formatDate(day), fmt::format("{:02}.{:02}.{:04}", d.day, d.month, d.year)) << day;
    }
}

TEST(TimePicture, HoursMinutesSecondsFromTheHostClock) {
    // A clock time is the hundredths of a second since midnight plus 1, which leaves 0 free to
    // mean no time. The 1 must come off before dividing: 8,640,000 would otherwise show as
    // 24.00.00 in place of 23.59.59.
    EXPECT_EQ(formatTime(1), "00.00.00");
    EXPECT_EQ(formatTime((13 * 3600 + 5 * 60 + 9) * 100L + 57 + 1), "13.05.09");
    EXPECT_EQ(formatTime(24L * 3600 * 100), "23.59.59");  // 23:59:59.99 plus 1
    EXPECT_EQ(formatTime(0), blanks(8));
    const std::string now = formatTime(clockNow());
    // The current time differs from run to run, so only its shape is tested. The size is asserted
    // first because the lines below index into the text.
    ASSERT_EQ(now.size(), 8u);
    EXPECT_EQ(now[2], '.');
    EXPECT_EQ(now[5], '.');
}

TEST(TextPicture, CutsOrFills) {
    EXPECT_EQ(formatString("ABC", "s4"), "ABC ");
    EXPECT_EQ(formatString("ABCDEFGHIJKLMN", "s12"), "ABCDEFGHIJKL");
    EXPECT_EQ(formatString("", "s1"), " ");
    EXPECT_EQ(formatString("2", "s1"), "2");
    EXPECT_EQ(formatString("EMPRESA DEMO", "s40"), "EMPRESA DEMO" + blanks(28));
    EXPECT_EQ(formatString("x", "s30").size(), 30u);
    // A number picture is refused for a text, and so is an `s` without a width.
    EXPECT_THROW(formatString("x", "n4"), std::invalid_argument);
    EXPECT_THROW(formatString("x", "s"), std::invalid_argument);
}

TEST(PagePicture, NumberInFourPositions) {
    // The number stands right-aligned in four positions without a thousands comma; five digits
    // turn the four positions into `#` and leave the word in place.
    EXPECT_EQ(formatPage(1), "Página    1");
    EXPECT_EQ(formatPage(12), "Página   12");
    EXPECT_EQ(formatPage(1234), "Página 1234");
    EXPECT_EQ(formatPage(0), "Página    0");  // the last digit is always shown
    EXPECT_EQ(formatPage(10000), "Página ####");
}

TEST(TraceNumber, ShortestPlainDecimal) {
    struct Case {
        double v;
        const char* text;
    };
    // The text has just enough digits to identify the double: 0.1 stays short, while
    // 0.30000000000000004 needs all 17. There is no grouping, no exponent and no sign on zero.
    const Case cases[] = {
        {12, "12"},
        {6.5, "6.5"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000"},
        {1e-7, "0.0000001"},
        {-0.0, "0"},
        {0, "0"},
        {-3.25, "-3.25"},
        {29753, "29753"},
        {1234567.891, "1234567.891"},
        {0.30000000000000004, "0.30000000000000004"},
        {kNaN, "nan"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(traceNumber(c.v), c.text) << c.v;
    for (double v : {1.0 / 3, 2.0 / 3 * 1e10, 1e300, -5e-324, 123456.789e-5}) {
        const std::string s = traceNumber(v);
        EXPECT_EQ(s.find_first_of("eE"), std::string::npos) << s;
        // Reading the text back must give exactly the same double, which shows that no needed
        // digit was left out, even for -5e-324, the negative double closest to zero.
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    }
    // Whole numbers and values of a few decimals are written without the
    // general conversion: the same text, at the limits of that and past them.
    std::vector<double> wholes = {1e15,
                                  -1e15,
                                  9007199254740991.0,
                                  9007199254740992.0,
                                  9007199254740993.0 * 2,
                                  4503599627370496.0,
                                  4503599627370497.0,
                                  1e16,
                                  -1e22};
    std::mt19937_64 rng(53);
    for (int i = 0; i < 20000; ++i) {
        // Shifting by 0 to 63 bits gives whole numbers of many lengths, from a few digits to the
        // full 64 bits. The remainder keeps the shift below 64, where it would be undefined.
        wholes.push_back(static_cast<double>(rng() >> (rng() % 64)));
        wholes.push_back(-static_cast<double>(rng() % 100000000));
        const double decimals = std::pow(10.0, static_cast<double>(rng() % 12));
        wholes.push_back(static_cast<double>(rng() % 100000000000ULL) / decimals);
        wholes.push_back(-static_cast<double>(rng() >> (rng() % 64)) / decimals);
        wholes.push_back(static_cast<double>(rng() % 1000000) / 3.0);
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) wholes.push_back(d);
    }
    for (double v : {0.1, 0.05, -0.05, 1e-9, 1.5e-9, 123456.000001, 99999.9999995, 0.999999999, 999999.999999999,
                     1e14 + 0.5, 4503599627370495.5, 2.675, 110.91499999999999})
        wholes.push_back(v);
    for (double v : wholes) {
        // Without an exponent the largest double needs 309 digits, and the tiny ones well over 300
        // decimals; 400 characters hold either with sign and point.
        char buf[400];
        // Fixed notation without a precision gives the shortest text that reads back to the same
        // double. `std::to_chars` writes no closing null, so the string is cut at `r.ptr`.
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        const std::string want(buf, r.ptr);
        // The standard conversion writes negative zero as "-0", the one text where the trace
        // differs, since it drops that sign. Such zeros can arise above when a random zero is
        // negated.
        ASSERT_EQ(traceNumber(v), want == "-0" ? "0" : want) << fmt::format("{:.17g}", v);
    }
}

}  // namespace
}  // namespace srfs
