// Parameter texts read as numbers, and the host's day numbers.
#include <gtest/gtest.h>

#include "host/dates.h"
#include "host/text.h"

namespace srfs {
namespace {

TEST(ParseNumber, ReadsOnlyAPlainDecimal) {
    struct Case {
        const char* text;
        double value;
        long long whole;
    };
    const Case cases[] = {
        {"No", 0, 0},
        {"Si", 0, 0},
        {"", 0, 0},
        {"   ", 0, 0},
        {"12abc", 0, 0},
        {"1e5", 0, 0},
        {"1,000", 0, 0},
        {".", 0, 0},
        {"-", 0, 0},
        {" 12.5 ", 12.5, 12},
        {"12.5", 12.5, 12},
        {"-3", -3, -3},
        {"-3.9", -3.9, -3},
        {"+7", 7, 7},
        {"0.25", 0.25, 0},
        {".5", 0.5, 0},
        {"12.", 12, 12},
        {"1 2", 0, 0},
        {"29753", 29753, 29753},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(parseNumber(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(parseWhole(c.text), c.whole) << '"' << c.text << '"';
    }
    EXPECT_EQ(parseWhole("99999999999999999999"), 0);  // beyond a whole number: 0, not undefined
}

TEST(DayNumbers, DayOneIs28December1800) {
    EXPECT_EQ(dayNumber(1800, 12, 28), 1);
    EXPECT_EQ(dayNumber(1800, 12, 31), 4);
    EXPECT_EQ(dayNumber(1801, 1, 1), 5);
    const Ymd one = ymdOf(1);
    EXPECT_EQ(one.year, 1800);
    EXPECT_EQ(one.month, 12);
    EXPECT_EQ(one.day, 28);
    const Ymd none = ymdOf(0);
    EXPECT_EQ(none.year, 0);
    EXPECT_EQ(none.month, 0);
    EXPECT_EQ(none.day, 0);
    EXPECT_EQ(ymdOf(-10).year, 0);
    EXPECT_EQ(isoDate(0), "");
    EXPECT_EQ(isoDate(dayNumber(2016, 2, 29)), "2016-02-29");
    EXPECT_EQ(isoDate(dayNumber(1801, 1, 5)), "1801-01-05");
    EXPECT_EQ(isoDate(dayNumber(9999, 12, 31)), "9999-12-31");
    EXPECT_EQ(isoDate(dayNumber(9999, 12, 31) + 1), "10000-01-01");
}

TEST(DayNumbers, RoundTripEveryDayFrom1801To2100) {
    const DayNumber first = dayNumber(1801, 1, 1), last = dayNumber(2100, 12, 31);
    for (DayNumber d = first; d <= last; ++d) {
        const Ymd v = ymdOf(d);
        ASSERT_EQ(dayNumber(v.year, v.month, v.day), d);
        ASSERT_EQ(parseIsoDate(isoDate(d)), d);
    }
    EXPECT_EQ(dayNumber(2016, 3, 1) - dayNumber(2016, 2, 28), 2);  // leap year
    EXPECT_EQ(dayNumber(1900, 3, 1) - dayNumber(1900, 2, 28), 1);  // not a leap year
    EXPECT_EQ(dayNumber(2000, 3, 1) - dayNumber(2000, 2, 28), 2);
}

TEST(ParseIsoDate, AcceptsOnlyValidCalendarDates) {
    EXPECT_EQ(parseIsoDate("2016-06-30"), dayNumber(2016, 6, 30));
    EXPECT_EQ(parseIsoDate("2016-02-29"), dayNumber(2016, 2, 29));
    for (const char* bad : {"2016-02-30", "2015-02-29", "2016-13-01", "2016-00-10", "2016-04-31", "2016-6-30",
                            "2016/06/30", "", "abcd-ef-gh", "2016-06-30 "})
        EXPECT_EQ(parseIsoDate(bad), std::nullopt) << bad;
}

TEST(Days360, ThirtyDayMonthsWithTheDaysAsTheyAre) {
    EXPECT_EQ(days360(dayNumber(2016, 3, 31), dayNumber(2016, 6, 30)), 90);
    EXPECT_EQ(days360(dayNumber(2016, 1, 1), dayNumber(2016, 6, 30)), 180);
    EXPECT_EQ(days360(dayNumber(2016, 1, 1), dayNumber(2016, 12, 31)), 361);  // the 31st counts as 31
    EXPECT_EQ(days360(dayNumber(2015, 7, 1), dayNumber(2016, 6, 30)), 360);
    EXPECT_EQ(days360(dayNumber(2016, 2, 1), dayNumber(2016, 2, 29)), 29);
    EXPECT_EQ(calendarDays(dayNumber(2016, 1, 1), dayNumber(2016, 6, 30)), 182);
}

}  // namespace
}  // namespace srfs

TEST(FixedTexts, CutsNeverSplitAnAccentedLetter) {
    // "ñ" takes two bytes: a cut that would fall between them moves back.
    srfs::Text<5> t("PEÑAS");
    EXPECT_EQ(t.str(), "PEÑA");  // 5 bytes: P E Ñ(2) A
    srfs::Text<3> u("PEÑA");
    EXPECT_EQ(u.str(), "PE ");  // the Ñ does not fit in the third byte
    srfs::CText<3> c("PEÑA");
    EXPECT_EQ(c.str(), "PE");
    // A one-letter option given as "Ñ" is not taken for blank.
    srfs::Text<1> option("Ñ");
    EXPECT_FALSE(option.blank());
}

// A fixed text assigned again and again, shorter, longer, from itself: it
// always holds exactly the last text, blank-filled to its width.
TEST(FixedTexts, ReassignedTextsHoldOnlyTheLastOne) {
    srfs::Text<8> t;
    EXPECT_EQ(t.str(), std::string(8, ' '));
    struct Step {
        std::string assigned;
        std::string stored;
        std::string trimmed;
    };
    const Step steps[] = {
        {"ABCDEFGHIJ", "ABCDEFGH", "ABCDEFGH"},  // cut to the width
        {"XY", "XY      ", "XY"},                // the old text is blanked out
        {"  Z  ", "  Z     ", "  Z"},            // leading blanks kept, trailing ones not counted
        {"", "        ", ""},
        {"PEÑASCO", "PEÑASCO", "PEÑASCO"},  // 8 bytes exactly
        {"ÑÑÑÑÑ", "ÑÑÑÑ", "ÑÑÑÑ"},          // cut before a letter that does not fit
        {"a", "a       ", "a"},
    };
    for (const Step& s : steps) {
        t = s.assigned;
        EXPECT_EQ(t.str(), s.stored) << s.assigned;
        EXPECT_EQ(t.trimmed(), s.trimmed) << s.assigned;
        EXPECT_EQ(t.str().size(), 8u);
    }
    t = "HOLA MUNDO";
    t = t.trimmed().substr(5);  // from a part of itself
    EXPECT_EQ(t.str(), "MUN     ");
    t = t.str();  // from the whole of itself
    EXPECT_EQ(t.str(), "MUN     ");
    EXPECT_TRUE(t == "MUN");
    t.clear();
    EXPECT_TRUE(t.blank());
    t = "Q";
    EXPECT_EQ(t.str(), "Q       ");
}
