/*
 * Converts between calendar dates and day numbers, reads and writes ISO dates, and tells the local
 * day and time. Conversions go through a count of days from 1970-01-01, shifted by kEpochOffset. A
 * day number of 0 or less means no date: isoDate gives an empty text for it, and parseIsoDate
 * never returns one.
 */
#include "host/dates.h"

#include <chrono>
#include <ctime>

namespace srfs {

namespace {

// Days from 1970-01-01 to a civil date (H. Hinnant's algorithm).
long daysFromCivil(long y, unsigned m, unsigned d) {
    // The year is taken to start in March, so a leap day falls at its end and month lengths follow
    // one formula. January 1970 counts as month 10 of 1969.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// The inverse of daysFromCivil. For z = 0: era 4, yoe 369, doy 306 and mp 10, which is 1 January,
// so the year moves on from 1969 to 1970.
Ymd civilFromDays(long z) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Ymd{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Day 1 is 28 December 1800.
const long kEpochOffset = daysFromCivil(1800, 12, 28) - 1;

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int monthLength(int y, int m) {
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : len[m - 1];
}

}  // namespace

DayNumber dayNumber(int year, int month, int day) {
    // For 1 January 1970 this is 0 - (-61731) = 61731.
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochOffset;
}

Ymd ymdOf(DayNumber d) {
    if (d <= 0) return Ymd{};
    return civilFromDays(d + kEpochOffset);
}

std::optional<DayNumber> parseIsoDate(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto num = [&](std::size_t pos, std::size_t len, int& out) {
        out = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, m, d;
    if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
    // The month is checked before monthLength uses it as an index into its table.
    if (y < 1800 || m < 1 || m > 12 || d < 1 || d > monthLength(y, m)) return std::nullopt;
    DayNumber n = dayNumber(y, m, d);
    // The year test lets all of 1800 through; 27 December 1800 gives 0 and is refused here.
    if (n < 1) return std::nullopt;  // before the first day the host can count
    return n;
}

std::string isoDate(DayNumber d) {
    if (d <= 0) return "";
    Ymd v = ymdOf(d);
    constexpr int kLastYearOfFour = 9999;
    if (v.year < 1 || v.year > kLastYearOfFour) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", v.year, v.month, v.day);
        return buf;
    }
    // The usual date, written without the general formatting.
    std::string out = "0000-00-00";
    auto put = [&](std::size_t at, int value, int digits) {
        // Fills from the last digit back, so 7 in two digits becomes 07.
        for (int i = digits - 1; i >= 0; --i) {
            out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, v.year, 4);
    put(5, v.month, 2);
    put(8, v.day, 2);
    return out;
}

DayNumber today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return dayNumber(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

long clockNow() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    long cs = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000) / 10;
    // Hundredths of a second since local midnight, plus 1, so midnight itself is 1 and not 0.
    // 12:34:56.78 gives 45296 * 100 + 78 + 1 = 4529679.
    return (tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec) * 100L + cs + 1;
}

long days360(DayNumber s, DayNumber e) {
    Ymd a = ymdOf(s), b = ymdOf(e);
    // Counts every month as 30 days, both ends included: 16 January to 15 March is 2 * 30 - 1 + 1
    // = 60. Days are taken as they stand, a 31st too.
    return (b.year - a.year) * 360L + (b.month - a.month) * 30L + (b.day - a.day) + 1;
}

}  // namespace srfs
