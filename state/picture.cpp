#include "state/picture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "host/text.h"

namespace srfs {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string hashes(const NumPicture& pic) { return std::string(static_cast<std::size_t>(pic.width), '#'); }

// The field text of a value given as its sign and the digits of its count of
// 10^-decimals units, written into `out` (its storage is reused). The text
// is always the picture's width: it is sized once and filled in place.
// False when the value is too wide for the picture (a field of "#").
bool layOut(std::string& out, bool negative, std::string_view units, const NumPicture& pic) {
    std::size_t skip = 0;
    while (skip + 1 < units.size() && units[skip] == '0') ++skip;
    units.remove_prefix(skip);
    if (units.empty()) units = "0";
    const std::size_t dec = static_cast<std::size_t>(pic.decimals);
    const std::size_t width = static_cast<std::size_t>(pic.width);
    // Zeros in front when the value is below one: 5 units at 2 decimals is 0.05.
    const std::size_t lead = units.size() <= dec ? dec + 1 - units.size() : 0;
    const std::size_t total = lead + units.size();
    const std::size_t intLen = total - dec;
    if (units.size() == 1 && units[0] == '0') {
        if (pic.blankWhenZero) {
            out.assign(width, ' ');
            return true;
        }
        negative = false;  // a value that rounds to zero is plain zero
    }
    const std::size_t fracLen = dec > 0 ? dec + 1 : 0;
    const std::size_t sign = negative ? 1 : 0;
    std::size_t pad = 0;
    std::size_t commas = 0;
    if (pic.zeroFill) {
        if (intLen + fracLen + sign > width) {
            out.assign(width, '#');
            return false;
        }
        pad = width - sign - intLen - fracLen;
    } else {
        commas = (intLen - 1) / 3;
        const std::size_t bodyLen = sign + intLen + commas + fracLen;
        if (bodyLen > width) {
            out.assign(width, '#');
            return false;
        }
        pad = width - bodyLen;
    }
    out.resize(width);
    char* p = out.data();
    if (pic.zeroFill) {
        if (negative) *p++ = '-';
        std::memset(p, '0', pad);
        p += pad;
    } else {
        std::memset(p, ' ', pad);
        p += pad;
        if (negative) *p++ = '-';
    }
    // The digits: `lead` zeros (there are some only when the whole part is
    // the one digit 0), then the units; a comma before each group of three
    // whole digits but the first.
    const char* digits = units.data();
    if (lead > 0) {
        *p++ = '0';
    } else {
        std::size_t group = intLen - 3 * commas;  // the first group's digits
        for (std::size_t k = 0; k < intLen; ++k) {
            if (group == 0) {
                *p++ = ',';
                group = 3;
            }
            --group;
            *p++ = *digits++;
        }
    }
    if (dec > 0) {
        *p++ = '.';
        if (lead > 1) {
            std::memset(p, '0', lead - 1);
            p += lead - 1;
        }
        std::memcpy(p, digits, static_cast<std::size_t>(units.data() + units.size() - digits));
    }
    return true;
}

// Sign and digits of a field text, as views into the caller's buffer, which
// must hold text.size() characters; false when it is not a number text.
// Blanks and grouping commas are ignored.
struct NumberText {
    bool negative = false;
    std::string_view intDigits;
    std::string_view fracDigits;
};

bool splitNumberText(std::string_view text, char* buf, NumberText& out) {
    std::size_t n = 0;
    for (char c : text) {
        if (c == ' ' || c == ',') continue;
        if (c == '#') return false;
        buf[n++] = c;
    }
    std::size_t i = 0;
    if (i < n && (buf[i] == '-' || buf[i] == '+')) {
        out.negative = buf[i] == '-';
        ++i;
    }
    std::size_t start = i;
    while (i < n && isDigit(buf[i])) ++i;
    out.intDigits = std::string_view(buf + start, i - start);
    if (i < n && buf[i] == '.') {
        start = ++i;
        while (i < n && isDigit(buf[i])) ++i;
        out.fracDigits = std::string_view(buf + start, i - start);
    }
    if (i != n) return false;
    return !(out.intDigits.empty() && out.fracDigits.empty());
}

// A buffer for splitNumberText: on the stack for field-sized texts.
class NumberBuffer {
public:
    explicit NumberBuffer(std::size_t size) {
        if (size > sizeof small_) big_.resize(size);
    }
    char* data() { return big_.empty() ? small_ : big_.data(); }

private:
    char small_[96];
    std::string big_;
};

int parseWidth(std::string_view digits) {
    int v = 0;
    for (char c : digits) {
        if (!isDigit(c) || v > 10000) throw std::invalid_argument("bad picture width");
        v = v * 10 + (c - '0');
    }
    return v;
}

// Splits a text d[.ddd]e±x into its digits (at most 20 kept) and exponent;
// returns how many digits it has.
std::size_t splitScientific(const char* p, const char* end, char* digits, int& exp10) {
    std::size_t n = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.' && n < 20) digits[n++] = *p;
    exp10 = 0;
    if (p < end) {
        ++p;
        if (p < end && *p == '+') ++p;
        std::from_chars(p, end, exp10);
    }
    return n;
}

constexpr std::size_t kSignificant = 15;

// The digits of a finite non-negative value rounded to 15 significant digits
// (correctly, from its exact binary value), and the exponent of the first.
//
// The shortest decimal that reads back as the same double is the answer
// whenever it has 15 digits or fewer: it lies within half a unit in the last
// place of the double, at most 1.2e-16 of the value, while two 15-digit
// decimals lie at least 1e-15 of it apart, so no other 15-digit decimal is
// nearer. That shortest form is cheap to find and covers the amounts a run
// handles; a value that needs 16 or 17 digits to read back, or one below the
// normal range (where a double's step is no longer a fraction of its value),
// is rounded at 15 digits from its exact value.
void significant15(double a, char (&mant)[kSignificant], int& exp10) {
    char buf[64];
    char digits[20];
    if (a == 0 || std::isnormal(a)) {
        auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
        const std::size_t n = splitScientific(buf, r.ptr, digits, exp10);
        if (n <= kSignificant) {
            std::memcpy(mant, digits, n);
            std::memset(mant + n, '0', kSignificant - n);
            return;
        }
    }
    auto r =
        std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, static_cast<int>(kSignificant) - 1);
    splitScientific(buf, r.ptr, digits, exp10);
    std::memcpy(mant, digits, kSignificant);
}

// The digits of a finite value's count of 10^-decimals units: at 15
// significant digits, then rounded half away from zero on the next digit.
// False when the count would have more than 400 digits (too wide for any
// field).
constexpr long kMaxUnits = 400;
struct Units {
    char d[kMaxUnits + 1];
    std::size_t len = 0;
    std::string_view view() const { return {d, len}; }
};

bool unitsOf(double value, int decimals, Units& u) {
    char mant[kSignificant];
    int exp10 = 0;
    significant15(std::fabs(value), mant, exp10);
    // The value is 0.mant x 10^(exp10 + 1). Keep the digits down to the
    // decimals, then round on the next one.
    const long keep = static_cast<long>(exp10) + 1 + decimals;
    u.len = 0;
    if (keep >= static_cast<long>(kSignificant)) {
        if (keep > kMaxUnits) return false;
        u.len = static_cast<std::size_t>(keep);
        std::memcpy(u.d, mant, kSignificant);
        std::memset(u.d + kSignificant, '0', u.len - kSignificant);
    } else if (keep >= 0) {
        u.len = static_cast<std::size_t>(keep);
        std::memcpy(u.d, mant, u.len);
        if (mant[u.len] >= '5') {
            std::size_t i = u.len;
            while (i > 0 && u.d[i - 1] == '9') u.d[--i] = '0';
            if (i > 0) {
                ++u.d[i - 1];
            } else {
                std::memmove(u.d + 1, u.d, u.len);
                u.d[0] = '1';
                ++u.len;
            }
        }
    }
    if (value == 0 || u.len == 0) {
        u.d[0] = '0';
        u.len = 1;
    }
    return true;
}

// Powers of ten a double holds exactly.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The count of 10^-decimals units of a finite non-negative value, as
// unitsOf gives it, when a product of doubles already tells it; false when
// it does not (the caller then takes the digits).
//
// unitsOf rounds T = (the value at 15 significant digits) x 10^decimals half
// up. The value at 15 digits lies within 5e-15 of the value, and t, the
// product in doubles, within 2^-53 of the exact product: below 1e10 units t
// is within 5.2e-5 of T. Unless t's fraction lies within 1e-4 of a half
// (where the 15 digits decide: 2.675 is 267.49999999999997 cents in doubles
// and 267.5 at 15 digits), T rounds the way t does.
bool quickUnits(double a, int decimals, std::uint64_t& units) {
    constexpr double kMaxUnits = 1e10;
    constexpr double kNearHalf = 1e-4;
    if (decimals < 0 || decimals >= static_cast<int>(std::size(kPow10))) return false;
    const double t = a * kPow10[decimals];
    if (!(t < kMaxUnits)) return false;
    const double whole = std::floor(t);
    const double fraction = t - whole;  // exact below 2^52
    if (std::fabs(fraction - 0.5) < kNearHalf) return false;
    units = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
    return true;
}

// The field text of a number, written into `out` (its storage is reused),
// and in `shown` the count of units the text shows when it shows one of at
// most 18 digits (none for a field of "#").
void formatNumberInto(std::string& out, double value, const NumPicture& pic, std::optional<std::int64_t>& shown) {
    shown.reset();
    // A value that is not a number never reaches a field: it shows as too wide.
    if (!std::isfinite(value)) {
        out.assign(static_cast<std::size_t>(pic.width), '#');
        return;
    }
    const bool negative = std::signbit(value);
    std::uint64_t quick = 0;
    if (quickUnits(std::fabs(value), pic.decimals, quick)) {
        char d[24];
        const auto r = std::to_chars(d, d + sizeof d, quick);
        if (layOut(out, negative, std::string_view(d, static_cast<std::size_t>(r.ptr - d)), pic)) {
            const auto units = static_cast<std::int64_t>(quick);
            shown = negative ? -units : units;
        }
        return;
    }
    Units u;
    if (!unitsOf(value, pic.decimals, u)) {
        out.assign(static_cast<std::size_t>(pic.width), '#');
        return;
    }
    if (!layOut(out, negative, u.view(), pic)) return;
    constexpr std::size_t kMaxDigits = 18;
    if (u.len > kMaxDigits) return;
    std::int64_t units = 0;
    for (std::size_t i = 0; i < u.len; ++i) units = units * 10 + (u.d[i] - '0');
    shown = negative ? -units : units;
}

}  // namespace

void significantDigits15(double a, std::string& digits, int& exp10) {
    char mant[kSignificant];
    significant15(a, mant, exp10);
    digits.assign(mant, kSignificant);
}

NumPicture parseNumPicture(std::string_view picture) {
    NumPicture p;
    std::size_t i = 0;
    const std::string bad = "bad numeric picture: " + std::string(picture);
    if (picture.empty() || (picture[0] != 'n' && picture[0] != 'N')) throw std::invalid_argument(bad);
    ++i;
    if (i < picture.size() && picture[i] == '-') {
        p.minus = true;
        ++i;
    }
    if (i < picture.size() && picture[i] == '0') {
        p.zeroFill = true;
        ++i;
    }
    std::size_t start = i;
    while (i < picture.size() && isDigit(picture[i])) ++i;
    if (i == start) throw std::invalid_argument(bad);
    p.width = parseWidth(picture.substr(start, i - start));
    if (i < picture.size() && picture[i] == '.') {
        ++i;
        start = i;
        while (i < picture.size() && isDigit(picture[i])) ++i;
        if (i == start) throw std::invalid_argument(bad);
        p.decimals = parseWidth(picture.substr(start, i - start));
    }
    if (i < picture.size() && (picture[i] == 'b' || picture[i] == 'B')) {
        p.blankWhenZero = true;
        ++i;
    }
    if (i != picture.size() || p.width <= 0 || p.decimals >= p.width) throw std::invalid_argument(bad);
    return p;
}

std::string formatNumber(double value, std::string_view picture) {
    return formatNumber(value, parseNumPicture(picture));
}

std::string formatNumber(double value, const NumPicture& pic) {
    std::string out;
    std::optional<std::int64_t> shown;
    formatNumberInto(out, value, pic, shown);
    return out;
}

double roundedAt(double value, int decimals) {
    if (!std::isfinite(value) || decimals < 0) return 0;
    std::uint64_t quick = 0;
    if (quickUnits(std::fabs(value), decimals, quick)) {
        // Both exact, so the quotient is the double nearest the decimal, as
        // reading its text gives it.
        const double v = static_cast<double>(quick) / kPow10[decimals];
        return std::signbit(value) && v != 0 ? -v : v;
    }
    Units u;
    if (!unitsOf(value, decimals, u)) return 0;
    // The units as a decimal text, "0.05" for 5 units at 2 decimals.
    const std::size_t dec = static_cast<std::size_t>(decimals);
    std::string text;
    text.reserve(u.len + dec + 2);
    if (u.len <= dec) {
        text = "0.";
        text.append(dec - u.len, '0');
        text.append(u.view());
    } else {
        text.append(u.d, u.len - dec);
        if (dec > 0) {
            text.push_back('.');
            text.append(u.d + u.len - dec, dec);
        }
    }
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    return std::signbit(value) && v != 0 ? -v : v;
}

std::string formatScaled(std::int64_t units, int scale, const NumPicture& pic) {
    const bool negative = units < 0;
    const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    const int diff = pic.decimals - scale;
    if (diff > kMaxUnits) return hashes(pic);
    // The digits of the count at the picture's decimals: padded with zeros,
    // or rounded half away from zero on the first digit dropped.
    char d[kMaxUnits + 24];
    std::size_t len = static_cast<std::size_t>(std::to_chars(d, d + 24, mag).ptr - d);
    if (diff > 0) {
        std::memset(d + len, '0', static_cast<std::size_t>(diff));
        len += static_cast<std::size_t>(diff);
    } else if (diff < 0) {
        const std::size_t drop = static_cast<std::size_t>(-diff);
        if (drop > len) {
            len = 0;
        } else {
            const bool up = d[len - drop] >= '5';
            len -= drop;
            if (up) {
                std::size_t i = len;
                while (i > 0 && d[i - 1] == '9') d[--i] = '0';
                if (i > 0) {
                    ++d[i - 1];
                } else {
                    std::memmove(d + 1, d, len);
                    d[0] = '1';
                    ++len;
                }
            }
        }
    }
    if (len == 0) {
        d[0] = '0';
        len = 1;
    }
    std::string out;
    layOut(out, negative, std::string_view(d, len), pic);
    return out;
}

double readNumber(std::string_view text) {
    NumberBuffer buf(text.size());
    NumberText t;
    if (!splitNumberText(text, buf.data(), t)) return 0;
    double v = 0;
    std::from_chars_result r{};
    if (!t.intDigits.empty()) {
        // Integer digits, point and decimals lie side by side in the buffer.
        const char* end = t.fracDigits.empty() ? t.intDigits.data() + t.intDigits.size()
                                               : t.fracDigits.data() + t.fracDigits.size();
        r = std::from_chars(t.intDigits.data(), end, v);
    } else {
        const std::string s = "0." + std::string(t.fracDigits);
        r = std::from_chars(s.data(), s.data() + s.size(), v);
    }
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    return t.negative && v != 0 ? -v : v;
}

std::int64_t readScaled(std::string_view text, int scale) {
    if (scale < 0 || scale > 18) return 0;
    // One pass over the text, blanks and grouping commas skipped: an
    // optional sign first, digits, one point, digits; anything else, "#"
    // included, reads 0.
    // Beyond what a count of units can hold (more than 18 digits once
    // rounded): read as a field that overflowed.
    constexpr std::size_t kMaxDigits = 18;
    const std::size_t kept = static_cast<std::size_t>(scale);
    std::uint64_t v = 0;
    std::size_t significant = 0;
    auto take = [&](char c) {
        if (significant == 0 && c == '0') return;
        ++significant;
        if (significant <= kMaxDigits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    };
    bool negative = false;
    bool started = false;  // a sign, digit or point seen
    bool inFraction = false;
    std::size_t fracSeen = 0;
    bool up = false;  // the first digit dropped is 5 or more
    for (char c : text) {
        if (c == ' ' || c == ',') continue;
        if (isDigit(c)) {
            if (!inFraction || fracSeen < kept)
                take(c);
            else if (fracSeen == kept)
                up = c >= '5';
            if (inFraction) ++fracSeen;
        } else if (c == '.' && !inFraction) {
            inFraction = true;
        } else if ((c == '-' || c == '+') && !started) {
            negative = c == '-';
        } else {
            return 0;
        }
        started = true;
    }
    for (std::size_t k = fracSeen; k < kept; ++k) take('0');
    // Rounded half away from zero on the first digit dropped.
    if (up) {
        ++v;
        if (significant == 0)
            significant = 1;
        else if (significant <= kMaxDigits && v == std::uint64_t{1000000000000000000ULL})
            ++significant;
    }
    if (significant > kMaxDigits) return 0;
    const auto r = static_cast<std::int64_t>(v);
    return negative ? -r : r;
}

namespace {

// Writes v (0 to 99) as two digits.
char* twoDigits(char* p, long v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

}  // namespace

std::string formatDate(DayNumber day) {
    if (day <= 0) return std::string(10, ' ');
    const Ymd d = ymdOf(day);
    constexpr int kLastYearOfFour = 9999;
    if (d.year < 1 || d.year > kLastYearOfFour) return fmt::format("{:02}.{:02}.{:04}", d.day, d.month, d.year);
    std::string out(10, '.');
    char* p = twoDigits(out.data(), d.day);
    p = twoDigits(p + 1, d.month);
    p = twoDigits(p + 1, d.year / 100);
    twoDigits(p, d.year % 100);
    return out;
}

std::string formatTime(long clock) {
    if (clock <= 0) return std::string(8, ' ');
    const long seconds = (clock - 1) / 100;
    const long h = (seconds / 3600) % 24;
    const long m = (seconds / 60) % 60;
    const long s = seconds % 60;
    std::string out(8, '.');
    char* p = twoDigits(out.data(), h);
    p = twoDigits(p + 1, m);
    twoDigits(p + 1, s);
    return out;
}

std::string formatString(std::string_view text, std::string_view picture) {
    if (picture.size() < 2 || (picture[0] != 's' && picture[0] != 'S'))
        throw std::invalid_argument("bad text picture: " + std::string(picture));
    const int width = parseWidth(picture.substr(1));
    return fitText(text, static_cast<std::size_t>(width));
}

std::string formatPage(long page) {
    constexpr long kMaxPage = 9999;  // four positions
    if (page < 0 || page > kMaxPage) return "Página ####";
    return fmt::format("Página {:>4}", page);
}

std::string traceNumber(double value) {
    // Not a number: shown by name so that the trace tells the fault.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[400];
    // A whole number below 2^53 is its own shortest decimal: the doubles
    // next to it lie at most 1 away, so no other whole number reads back as
    // it, and a fraction has more characters.
    constexpr double kExactWhole = 9007199254740992.0;  // 2^53
    if (std::fabs(value) < kExactWhole && value == std::trunc(value)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
        return std::string(buf, r.ptr);  // -0 is 0
    }
    // A value with a few decimals: the first count of decimals k at which
    // n / 10^k, n the nearest whole number to value x 10^k, is the value
    // again. Below 1e15 units two decimals of k places lie further apart
    // than the doubles that read back as the value, so that n is the only
    // candidate, and the shortest text is n's digits with k decimals.
    constexpr int kMaxQuickDecimals = 9;
    constexpr double kMaxQuickUnits = 1e15;
    const double a = std::fabs(value);
    for (int k = 1; k <= kMaxQuickDecimals; ++k) {
        const double scaled = a * kPow10[k];
        if (!(scaled < kMaxQuickUnits)) break;
        const double n = std::round(scaled);
        if (n == 0 || n / kPow10[k] != a) continue;
        const auto units = static_cast<std::uint64_t>(n);
        const auto unit = static_cast<std::uint64_t>(kPow10[k]);
        char* p = buf;
        if (value < 0) *p++ = '-';
        p = std::to_chars(p, buf + sizeof buf, units / unit).ptr;
        *p++ = '.';
        // The decimals with their leading zeros.
        std::uint64_t frac = units % unit;
        for (int i = k - 1; i >= 0; --i) {
            p[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        return std::string(buf, p + k);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s == "-0") s = "0";
    return s;
}

NumField::NumField(std::string_view picture) : pic_(parseNumPicture(picture)) { clear(); }

NumField& NumField::operator=(double v) {
    formatNumberInto(text_, v, pic_, shown_);
    assigned_ = v;
    units_.reset();
    return *this;
}

void NumField::setScaled(std::int64_t units, int scale) {
    text_ = formatScaled(units, scale, pic_);
    units_.emplace(units, scale);
    shown_.reset();
}

double NumField::value() const {
    // The text's decimal read as a double is the double nearest to it, which
    // the quotient of two exact doubles is as well.
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (!shown_ || pic_.decimals >= static_cast<int>(std::size(kPow10)) || *shown_ >= kExact || *shown_ <= -kExact)
        return readNumber(text_);
    const double v = static_cast<double>(*shown_ < 0 ? -*shown_ : *shown_) / kPow10[pic_.decimals];
    return *shown_ < 0 ? -v : v;
}

std::string NumField::formatFull(const NumPicture& pic) const {
    constexpr int kWide = 64;  // wider than any count of 18 digits with its commas
    constexpr std::size_t kMaxDigits = 18;
    NumPicture wide = pic;
    wide.width = kWide;
    // The exact value at the field's decimals.
    std::int64_t units = 0;
    if (!overflow()) {
        units = scaled();
    } else {
        NumPicture own = pic_;
        own.width = kWide;
        own.minus = true;
        own.blankWhenZero = false;
        const std::string full =
            units_ ? formatScaled(units_->first, units_->second, own) : formatNumber(assigned_, own);
        if (full.find('#') != std::string::npos ||
            static_cast<std::size_t>(std::count_if(full.begin(), full.end(), isDigit)) > kMaxDigits)
            return hashes(pic);
        units = readScaled(full, pic_.decimals);
    }
    std::string s = formatScaled(units, pic_.decimals, pic);
    if (s.find('#') == std::string::npos) return s;
    s = formatScaled(units, pic_.decimals, wide);
    if (s.find('#') != std::string::npos) return hashes(pic);
    return std::string(ltrim(s));
}

bool NumField::overflow() const { return !shown_ && text_.find('#') != std::string::npos; }

}  // namespace srfs
