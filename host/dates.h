// Day numbers: the host counts dates as whole days, day 1 being 28 December 1800.
// Day number 0 means "no date".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace srfs {

using DayNumber = long;

struct Ymd {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Day number of a calendar date (proleptic Gregorian).
DayNumber dayNumber(int year, int month, int day);

// Calendar date of a day number; day number 0 or less gives {0,0,0}.
Ymd ymdOf(DayNumber d);

inline int yearOf(DayNumber d) { return ymdOf(d).year; }
inline int monthOf(DayNumber d) { return ymdOf(d).month; }
inline int dayOf(DayNumber d) { return ymdOf(d).day; }

// Parses an ISO date "YYYY-MM-DD" (a valid calendar date); nullopt otherwise.
std::optional<DayNumber> parseIsoDate(std::string_view s);

// ISO text of a day number; "" for 0 or less.
std::string isoDate(DayNumber d);

// Today's day number and the host's clock time (hundredths of a second after
// midnight, plus 1), both local time.
DayNumber today();
long clockNow();

// Day counts, both ends included.
inline long calendarDays(DayNumber s, DayNumber e) { return e - s + 1; }

// 30-day months: (year(e) - year(s)) * 360 + (month(e) - month(s)) * 30
// + (day(e) - day(s)) + 1, days of the month taken as they are.
long days360(DayNumber s, DayNumber e);

}  // namespace srfs
