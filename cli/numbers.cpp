// Screen numbers through ICU's number formats for the user's locale.
#include "cli/numbers.h"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "state/picture.h"

namespace srfs::cli {

namespace {

struct FormatCloser {
    void operator()(UNumberFormat* f) const { unum_close(f); }
};
using Format = std::unique_ptr<UNumberFormat, FormatCloser>;

// One decimal and one percent format per thread for the locale last asked
// for (the review pages format from several threads at once).
struct Formats {
    std::string locale;
    Format amount;
    Format percent;
};

Format openFormat(UNumberFormatStyle style, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    Format f(unum_open(style, nullptr, 0, locale.c_str(), nullptr, &status));
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        f.reset(unum_open(style, nullptr, 0, "en_US", nullptr, &status));
        if (U_FAILURE(status)) return nullptr;
    }
    unum_setAttribute(f.get(), UNUM_ROUNDING_MODE, UNUM_ROUND_HALFUP);  // half away from zero
    if (style == UNUM_PERCENT) unum_setAttribute(f.get(), UNUM_MULTIPLIER, 1);
    return f;
}

UNumberFormat* formatFor(UNumberFormatStyle style, const std::string& locale) {
    thread_local Formats cache;
    if (cache.locale != locale || !cache.amount) {
        cache.amount = openFormat(UNUM_DECIMAL, locale);
        cache.percent = openFormat(UNUM_PERCENT, locale);
        cache.locale = locale;
    }
    return style == UNUM_PERCENT ? cache.percent.get() : cache.amount.get();
}

// Blanks the locale writes as no-break spaces (before "%", between
// thousands) are plain spaces on a screen, so columns line up by bytes.
std::string plainSpaces(std::string s) {
    for (const std::string_view wide : {std::string_view("\xc2\xa0"), std::string_view("\xe2\x80\xaf")}) {
        for (auto at = s.find(wide); at != std::string::npos; at = s.find(wide, at + 1))
            s.replace(at, wide.size(), " ");
    }
    return s;
}

// The decimal given exactly ("-1.2345E3", "1234567.50") in the style asked for.
std::string formatDecimal(UNumberFormatStyle style, const std::string& decimal, int decimals,
                          const std::string& locale) {
    UNumberFormat* f = formatFor(style, locale);
    if (f == nullptr) return decimal;
    unum_setAttribute(f, UNUM_MIN_FRACTION_DIGITS, decimals);
    unum_setAttribute(f, UNUM_MAX_FRACTION_DIGITS, decimals);
    UChar buf[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = unum_formatDecimal(f, decimal.c_str(), static_cast<int32_t>(decimal.size()), buf,
                                           static_cast<int32_t>(std::size(buf)), nullptr, &status);
    if (U_FAILURE(status)) return decimal;
    char out[512];
    int32_t outLen = 0;
    u_strToUTF8(out, static_cast<int32_t>(sizeof out), &outLen, buf, len, &status);
    if (U_FAILURE(status)) return decimal;
    return plainSpaces(std::string(out, static_cast<std::size_t>(outLen)));
}

// The value at 15 significant digits as an exact decimal; "0" when it
// rounds to zero at the decimals shown (so no "-0,00").
std::string decimalOf(double value, int decimals) {
    if (roundedAt(value, decimals) == 0) return "0";
    std::string digits;
    int exp10 = 0;
    significantDigits15(std::fabs(value), digits, exp10);
    return (value < 0 ? "-" : "") + digits.substr(0, 1) + "." + digits.substr(1) + "E" + std::to_string(exp10);
}

std::string ofValue(UNumberFormatStyle style, double value, int decimals, const std::string& locale) {
    if (!std::isfinite(value)) return "#";
    return formatDecimal(style, decimalOf(value, decimals), decimals, locale);
}

}  // namespace

std::string screenLocale() {
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') {
            name = v;
            break;
        }
    }
    std::string locale = name == nullptr ? "" : name;
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return "en_US";
    return locale;
}

std::string screenAmount(double value, int decimals) { return screenAmount(value, decimals, screenLocale()); }

std::string screenAmount(double value, int decimals, const std::string& locale) {
    return ofValue(UNUM_DECIMAL, value, decimals, locale);
}

std::string screenScaled(std::int64_t units, int scale, const std::string& locale) {
    if (units == 0) return formatDecimal(UNUM_DECIMAL, "0", scale, locale);
    std::string decimal = std::to_string(units);
    if (scale > 0) decimal += "E-" + std::to_string(scale);
    return formatDecimal(UNUM_DECIMAL, decimal, scale, locale);
}

std::string screenPercent(double value, int decimals) { return screenPercent(value, decimals, screenLocale()); }

std::string screenPercent(double value, int decimals, const std::string& locale) {
    return ofValue(UNUM_PERCENT, value, decimals, locale);
}

}  // namespace srfs::cli
