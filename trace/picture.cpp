/*
 * Turns numbers, dates, times and texts into fixed-width field texts and reads number texts back.
 * formatNumber and formatScaled both reduce their value to a sign and a string of digits that
 * counts units of the last decimal place, and layOut makes the field from it. Rounding is done on
 * decimal digits, half away from zero. A number that does not fit gives a field full of "#", which
 * splitNumberText refuses, so readNumber and readScaled return 0 for it. NumField stores the
 * finished text, so a number put into it is kept as rounded by its picture.
 */
#include "trace/picture.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "host/text.h"

namespace srfs {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Adds one unit to a string of decimal digits ("199" -> "200", "" -> "1").
void incrementDigits(std::string& d) {
    for (std::size_t i = d.size(); i > 0; --i) {
        if (d[i - 1] == '9') {
            d[i - 1] = '0';
        } else {
            ++d[i - 1];
            return;
        }
    }
    // Reached only when no digit was below 9 or the string was empty: "999" has become "000" and
    // now turns into "1000".
    d.insert(d.begin(), '1');
}

// Drops the last `n` digits of a digit string, rounding half away from zero.
void roundOffDigits(std::string& d, std::size_t n) {
    if (n == 0) return;
    // With more digits to drop than there are, the value is under a tenth of a kept unit and
    // rounds to nothing. The result is an empty string, which callers have to take as 0.
    if (n > d.size()) {
        d.clear();
        return;
    }
    // The first dropped digit alone decides. When all digits are dropped it is the leading one:
    // "7" with n = 1 becomes empty and is then raised to "1".
    bool up = d[d.size() - n] >= '5';
    d.resize(d.size() - n);
    if (up) incrementDigits(d);
}

// Keeps the last digit, so "000" gives "0", and an empty string from roundOffDigits becomes "0"
// too.
std::string stripLeadingZeros(std::string d) {
    std::size_t i = 0;
    while (i + 1 < d.size() && d[i] == '0') ++i;
    d.erase(0, i);
    if (d.empty()) d = "0";
    return d;
}

std::string hashes(const NumPicture& pic) { return std::string(static_cast<std::size_t>(pic.width), '#'); }

// The field text of a value given as its sign and the digits of its count of
// 10^-decimals units.
std::string layOut(bool negative, std::string units, const NumPicture& pic) {
    units = stripLeadingZeros(std::move(units));
    const std::size_t dec = static_cast<std::size_t>(pic.decimals);
    // Makes sure a digit stands before the decimal point: with two decimals "5" becomes "005",
    // shown as 0.05. The substr calls below also need at least dec + 1 digits.
    if (units.size() <= dec) units.insert(0, dec + 1 - units.size(), '0');
    const bool zero = units.find_first_not_of('0') == std::string::npos;
    if (zero) {
        if (pic.blankWhenZero) return std::string(static_cast<std::size_t>(pic.width), ' ');
        negative = false;  // a value that rounds to zero is plain zero
    }
    std::string intPart = units.substr(0, units.size() - dec);
    std::string frac = units.substr(units.size() - dec);

    std::string body;
    // Zero-filled fields have no grouping commas, and the sign goes before the zeros: -5 with
    // width 6 and two decimals is "-05.00". The room is checked first because the unsigned
    // subtraction that pads would wrap around for a body that is too long.
    if (pic.zeroFill) {
        body = intPart;
        if (dec > 0) body += "." + frac;
        const std::size_t room = static_cast<std::size_t>(pic.width) - (negative ? 1 : 0);
        if (body.size() > room) return hashes(pic);
        body.insert(0, room - body.size(), '0');
        if (negative) body.insert(0, 1, '-');
        return body;
    }

    std::string grouped;
    grouped.reserve(intPart.size() + intPart.size() / 3);
    for (std::size_t i = 0; i < intPart.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: "1234567"
        // gets one before the 2 and one before the 5.
        if (i > 0 && (intPart.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(intPart[i]);
    }
    body = negative ? "-" + grouped : grouped;
    if (dec > 0) body += "." + frac;
    // Sign, commas and point all count toward the width: in "n7.2" -999.99 just fits, while
    // 1,000.00 takes eight characters and gives "#######".
    if (body.size() > static_cast<std::size_t>(pic.width)) return hashes(pic);
    body.insert(0, static_cast<std::size_t>(pic.width) - body.size(), ' ');
    return body;
}

// Digits and sign of a field text; false when it is not a number text.
// Blanks and grouping commas are ignored.
struct NumberText {
    bool negative = false;
    std::string intDigits;
    std::string fracDigits;
};

// A sign is taken only in front, and all characters must be used up, so "5-" and "1.2.3" are
// refused. A blank text is refused as well, which makes a field left blank for zero read back as
// 0. On false, out may be partly filled and must not be used.
bool splitNumberText(std::string_view text, NumberText& out) {
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == ',') continue;
        if (c == '#') return false;
        s.push_back(c);
    }
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        out.negative = s[i] == '-';
        ++i;
    }
    while (i < s.size() && isDigit(s[i])) out.intDigits.push_back(s[i++]);
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) out.fracDigits.push_back(s[i++]);
    }
    if (i != s.size()) return false;
    return !(out.intDigits.empty() && out.fracDigits.empty());
}

int parseWidth(std::string_view digits) {
    int v = 0;
    for (char c : digits) {
        // The limit is tested before multiplying, so v stays at or below 100,009 and cannot
        // overflow. The digit test matters for formatString, which passes its text unchecked.
        if (!isDigit(c) || v > 10000) throw std::invalid_argument("bad picture width");
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

// Accepts n, an optional "-", an optional "0" for zero fill, the total width, an optional point
// with decimals and an optional "b" for blank when zero; "n7.2" is seven characters with two
// decimals. Anything else throws std::invalid_argument.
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
    // A zero here is the fill flag and not part of the width: "n07.2" is a zero-filled field of
    // width 7, and "n0" fails for want of a width.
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
    // A value that is not a number never reaches a field: it shows as too wide.
    if (!std::isfinite(value)) return hashes(pic);
    const bool negative = std::signbit(value);
    // The value at 15 significant digits: d.dddddddddddddde±x.
    const std::string e = fmt::format("{:.14e}", std::fabs(value));
    // Example with 2.675 and two decimals: the text is 2.67500000000000e+00, mant is
    // "267500000000000", exp10 is 0 and keep is 3. Twelve digits are dropped, the first of them a
    // 5, so "267" becomes "268" and the field shows 2.68, although the binary value lies just
    // below 2.675.
    const std::size_t ePos = e.find('e');
    std::string mant;
    for (std::size_t i = 0; i < ePos; ++i)
        if (e[i] != '.') mant.push_back(e[i]);
    int exp10 = 0;
    // std::from_chars takes a minus sign but no plus sign, so a "+" has to be skipped or the
    // exponent would stay 0.
    std::from_chars(e.data() + ePos + 1 + (e[ePos + 1] == '+' ? 1 : 0), e.data() + e.size(), exp10);
    // mant holds 15 digits; the value is 0.mant x 10^(exp10 + 1). Keep the
    // digits down to the picture's decimals, then round on the next one.
    const long keep = static_cast<long>(exp10) + 1 + pic.decimals;
    std::string units;
    // The picture asks for more digits than the 15 that are held, so zeros fill the rest. The
    // limit of 400 bounds the string when a picture has very many decimals.
    if (keep >= static_cast<long>(mant.size())) {
        if (keep > 400) return hashes(pic);
        units = mant + std::string(static_cast<std::size_t>(keep) - mant.size(), '0');
    } else if (keep >= 0) {
        units = mant;
        roundOffDigits(units, mant.size() - static_cast<std::size_t>(keep));
    } else {
        // A negative keep means the value is under a tenth of the last decimal place: 0.0004 with
        // two decimals has keep -1 and shows as 0.
        units = "0";
    }
    if (value == 0) units = "0";
    return layOut(negative, units, pic);
}

// Formats units x 10^-scale with integers and digits alone, so no binary fraction comes in: 12345
// at scale 2 is 123.45, and a picture without decimals shows 123.
std::string formatScaled(std::int64_t units, int scale, const NumPicture& pic) {
    const bool negative = units < 0;
    // Negated as unsigned, because the lowest 64-bit value has no positive counterpart in the
    // signed type.
    std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    std::string digits = std::to_string(mag);
    const int diff = pic.decimals - scale;
    if (diff > 0) {
        if (diff > 400) return hashes(pic);
        digits.append(static_cast<std::size_t>(diff), '0');
    } else if (diff < 0) {
        roundOffDigits(digits, static_cast<std::size_t>(-diff));
    }
    if (digits.empty()) digits = "0";
    return layOut(negative, digits, pic);
}

// Text that is no number, or a number too large for a double, reads as 0, and "-0.00" gives plain
// zero without a sign.
double readNumber(std::string_view text) {
    NumberText t;
    if (!splitNumberText(text, t)) return 0;
    std::string s = (t.intDigits.empty() ? std::string("0") : t.intDigits);
    if (!t.fracDigits.empty()) s += "." + t.fracDigits;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    return t.negative && v != 0 ? -v : v;
}

// Returns the number as a count of 10^-scale units: "1.235" at scale 2 drops the 5, rounds up and
// gives 124; "1.2" is padded to 120.
std::int64_t readScaled(std::string_view text, int scale) {
    NumberText t;
    if (!splitNumberText(text, t) || scale < 0 || scale > 18) return 0;
    std::string digits = t.intDigits + t.fracDigits;
    const long fracLen = static_cast<long>(t.fracDigits.size());
    if (fracLen < scale)
        digits.append(static_cast<std::size_t>(scale - fracLen), '0');
    else
        roundOffDigits(digits, static_cast<std::size_t>(fracLen - scale));
    // Leading zeros go before the length is tested, so a wide zero-filled field is not mistaken
    // for a number that is too large.
    digits = stripLeadingZeros(digits);
    // Beyond what a count of units can hold: read as a field that overflowed.
    if (digits.size() > 18) return 0;
    // At most 18 digits are left, which fit a signed 64-bit integer, so neither the conversion nor
    // the negation can overflow.
    std::int64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return t.negative ? -v : v;
}

std::string formatDate(DayNumber day) {
    if (day <= 0) return std::string(10, ' ');
    const Ymd d = ymdOf(day);
    return fmt::format("{:02}.{:02}.{:04}", d.day, d.month, d.year);
}

std::string formatTime(long clock) {
    if (clock <= 0) return std::string(8, ' ');
    // The clock counts hundredths of a second from 1, with 0 or less meaning no time: 1 to 100
    // show 00.00.00 and 101 shows 00.00.01. Hours start again at 00 after 24.
    const long seconds = (clock - 1) / 100;
    const long h = (seconds / 3600) % 24;
    const long m = (seconds / 60) % 60;
    const long s = seconds % 60;
    return fmt::format("{:02}.{:02}.{:02}", h, m, s);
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
    // Large enough for any finite double in fixed notation, which can run to more than 300
    // characters, so the result code is not tested. The digits are the shortest that read back to
    // the same value: 110.91 is written as 110.91.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s == "-0") s = "0";
    return s;
}

NumField::NumField(std::string_view picture) : pic_(parseNumPicture(picture)) { clear(); }

NumField& NumField::operator=(double v) {
    text_ = formatNumber(v, pic_);
    return *this;
}

void NumField::setScaled(std::int64_t units, int scale) { text_ = formatScaled(units, scale, pic_); }

// Also true after a NaN or an infinity was assigned, since formatNumber fills the field with "#"
// for those as well.
bool NumField::overflow() const { return text_.find('#') != std::string::npos; }

}  // namespace srfs
