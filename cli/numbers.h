// Amounts and percentages as the user's locale writes them (LC_NUMERIC of the
// environment, read through ICU's locale data), for what a screen or a page
// shows only. The program's own locale stays "C": files, CSV, parameters and
// the trace never go through here.
//
//   screenAmount(1234567.5)        "1.234.567,50" for es_CO, "1,234,567.50" for C
//   screenPercent(14.49)           "14,49 %" for es_CO, "14.49%" for C
//
// Values are rounded as the number fields round them: at 15 significant
// digits, then half away from zero; a value that rounds to zero has no sign;
// a value that is not finite gives "#".
#pragma once

#include <cstdint>
#include <string>

namespace srfs::cli {

// The ICU name of the locale of the environment's numbers: LC_ALL, else
// LC_NUMERIC, else LANG ("es_CO.UTF-8" gives "es_CO"). "C", "POSIX" or none
// give "en_US", the form the screens had before they followed the locale.
std::string screenLocale();

// An amount with thousands grouped and the given decimals.
std::string screenAmount(double value, int decimals = 2);
std::string screenAmount(double value, int decimals, const std::string& locale);

// An exact amount given as a count of 10^-scale units (no rounding through a
// double): screenScaled(123456750, 2) is "1.234.567,50" for es_CO.
std::string screenScaled(std::int64_t units, int scale, const std::string& locale = screenLocale());

// A percentage (14.49 means 14.49 %) with its sign placed as the locale does.
std::string screenPercent(double value, int decimals = 2);
std::string screenPercent(double value, int decimals, const std::string& locale);

}  // namespace srfs::cli
