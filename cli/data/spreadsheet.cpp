/*
 * Turns the bytes of a CSV file, or of standard input, into UTF-8 text and rewrites single fields
 * between the spreadsheet's form and the canonical one. The steps build on each other: readInput
 * gives the raw bytes, decodeInput settles the encoding, and detectDialect looks for the separator
 * in the decoded text. The field functions keep no state and take one value at a time; the readers
 * of numbers and dates return nothing where the text does not fit, so a caller can tell a refusal
 * from a value. An input that cannot be read or converted is a UsageError instead.
 */
#include "cli/data/spreadsheet.h"

#include <fmt/format.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/database.h"
#include "host/i18n.h"

namespace srfs::cli {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 character at s[i] (1 for ASCII); 0 when
// the bytes there start none.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    // The lead bytes 0xC0, 0xC1 and those above 0xF4 get length 0, as does a continuation byte
    // standing alone or a character cut off by the end of the text. The caller must pass i below
    // s.size(), since s[i] is read without a test.
    std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || n > s.size() - i) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// Counts the line breaks before the byte, so the first line is 1 and a line break belongs to the
// line it ends.
long lineAt(std::string_view s, std::size_t at) {
    return 1 + static_cast<long>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

}  // namespace

std::string readInput(const std::string& file) {
    std::string bytes;
    if (file == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) throw UsageError(_("Cannot read the CSV text from standard input."));
        return bytes;
    }
    std::error_code ec;
    const std::filesystem::path p(file);
    // A symbolic link whose target is gone counts as missing too. Testing this first leaves the
    // message with errno below to a file that is there but cannot be opened.
    if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec)) ||
        (std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)) && !std::filesystem::exists(p, ec))) {
        const std::filesystem::path folder = std::filesystem::absolute(p, ec).parent_path();
        throw UsageError(
            _f("The file {} does not exist (looked for in the folder {}).", p.filename().string(), folder.string()));
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw UsageError(_f("Cannot read the file {}: {}.", file, std::strerror(errno)));
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw UsageError(_f("Cannot read the file {} to its end.", file));
    return bytes;
}

namespace {

// The UTF-16 of a file: "UTF-16LE" or "UTF-16BE" by its byte-order mark
// (dropped), or, without one, by the zero bytes of its ASCII characters
// (a text file in UTF-8 or Windows-1252 holds no zero byte); empty when it
// is not UTF-16.
std::string utf16Of(std::string& bytes) {
    // The mark has to go, because iconv with a named byte order would turn it into a character of
    // the text.
    if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
        bytes.erase(0, 2);
        return "UTF-16LE";
    }
    if (bytes.compare(0, 2, "\xFE\xFF") == 0) {
        bytes.erase(0, 2);
        return "UTF-16BE";
    }
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return {};
    std::size_t evenZeros = 0, oddZeros = 0;
    // The sample has an even length of at most 4096 bytes. Of 4096 bytes 2048 are high bytes: at
    // least 1844 of them must be zero, and no low byte may be. That leaves room for a few
    // characters from U+0100 on.
    const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] == '\0') ++(i % 2 == 0 ? evenZeros : oddZeros);
    // A header line of column names is ASCII: every other byte is zero.
    if (oddZeros * 10 >= n / 2 * 9 && evenZeros == 0) return "UTF-16LE";
    if (evenZeros * 10 >= n / 2 * 9 && oddZeros == 0) return "UTF-16BE";
    return {};
}

}  // namespace

Decoded decodeInput(std::string bytes, std::string_view shownName) {
    Decoded d;
    if (const std::string utf16 = utf16Of(bytes); !utf16.empty()) {
        iconv_t cd = iconv_open("UTF-8", utf16.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
            throw UsageError(
                _f("{} is UTF-16 text and this system cannot convert it; save the file as UTF-8.", shownName));
        // Two bytes of UTF-16 become at most three in UTF-8, and a surrogate pair of four bytes
        // becomes four, so twice the input is room enough for a single call of iconv.
        std::string out(bytes.size() * 2 + 4, '\0');
        char* in = bytes.data();
        std::size_t inLeft = bytes.size();
        char* to = out.data();
        std::size_t outLeft = out.size();
        // iconv moves `in` along, so after a failure it stands at the sequence that could not be
        // converted.
        const std::size_t r = iconv(cd, &in, &inLeft, &to, &outLeft);
        iconv_close(cd);
        if (r == static_cast<std::size_t>(-1)) {
            const std::size_t at = static_cast<std::size_t>(in - bytes.data());
            throw UsageError(
                _f("{}: the UTF-16 text is damaged at byte {}; save the file again, as UTF-8.", shownName, at + 1));
        }
        out.resize(out.size() - outLeft);
        if (out.compare(0, 3, "\xEF\xBB\xBF") == 0) out.erase(0, 3);
        d.text = std::move(out);
        d.fromUtf16 = true;
        return d;
    }
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    // UTF-8 in the file: a well-formed character of several bytes, or a
    // lead byte followed by a continuation byte (a damaged or overlong
    // character). Windows-1252 text puts an accented capital before a letter
    // or a blank, hardly ever before one of the bytes 0x80 to 0xBF.
    std::size_t utf8Chars = 0, foreign = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8Length(bytes, i);
        if (n == 0) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
            // In Windows-1252 the n with tilde of a Spanish name is the byte 0xF1. Before an 'a'
            // it is no sign of UTF-8: foreign becomes 1, utf8Chars stays 0 and the file is
            // converted.
            if (c >= 0xC0 && c <= 0xF7 && (next & 0xC0) == 0x80) ++utf8Chars;
            ++foreign;
            ++i;
            continue;
        }
        if (n > 1) ++utf8Chars;
        i += n;
    }
    // One sign of UTF-8 is enough to leave the whole file alone, since a conversion would garble
    // its good multi-byte characters.
    if (foreign == 0 || utf8Chars > 0) {
        d.text = std::move(bytes);
        return d;
    }
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
    if (cd == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
        throw UsageError(
            _f("{} is not UTF-8 text and this system cannot convert Windows-1252; save the "
               "file as UTF-8.",
               shownName));
    // A Windows-1252 byte becomes at most three bytes in UTF-8, as the euro sign 0x80 does.
    std::string out(bytes.size() * 3 + 4, '\0');
    char* in = bytes.data();
    std::size_t inLeft = bytes.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    const std::size_t r = iconv(cd, &in, &inLeft, &to, &outLeft);
    // Saved before iconv_close, which may change errno.
    const int why = errno;
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) {
        const std::size_t at = static_cast<std::size_t>(in - bytes.data());
        if (why == EILSEQ || why == EINVAL)
            throw UsageError(
                _f("{}: line {}: the byte 0x{:02X} is neither UTF-8 nor Windows-1252 text; "
                   "save the file as UTF-8.",
                   shownName, lineAt(bytes, at), static_cast<unsigned char>(bytes[at])));
        throw UsageError(_f("{} could not be converted from Windows-1252; save the file as UTF-8.", shownName));
    }
    out.resize(out.size() - outLeft);
    d.text = std::move(out);
    d.fromWindows1252 = true;
    return d;
}

// Reads up to the first line break outside quotes, so a quoted column name may hold separators or
// line breaks without their being counted. A doubled quote inside a name flips the state twice and
// leaves it as it was.
Dialect detectDialect(std::string_view text) {
    std::array<std::size_t, 3> count{};  // tab, ';', ','
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n') break;
        if (c == '\t')
            ++count[0];
        else if (c == ';')
            ++count[1];
        else if (c == ',')
            ++count[2];
    }
    Dialect d;
    const char seps[] = {'\t', ';', ','};
    // Starting from ',' with a strict comparison settles ties: ',' wins over an equal count of the
    // others, and tab over an equal count of ';'. The header a;b;"c,d" counts 0, 2 and 0, which
    // gives ';'.
    std::size_t best = 2;
    for (std::size_t i = 0; i < 3; ++i)
        if (count[i] > count[best]) best = i;
    d.separator = seps[best];
    return d;
}

std::string separatorName(char separator) {
    if (separator == '\t') return _("tab");
    return fmt::format("'{}'", separator);
}

std::optional<std::string> decimalCommaToPoint(std::string_view t) {
    std::string r;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) r += t[i++];
    // The whole part: digits, with '.' between groups of three after a first
    // group of one to three.
    const std::size_t start = i;
    // `group` counts the digits since the last point, `groups` the points seen. In "1.234.567,50"
    // the groups have 1, 3 and 3 digits; in "1500.50" the first point comes after 4 digits and the
    // text is refused.
    std::size_t group = 0, groups = 0;
    bool grouped = false;
    for (; i < t.size() && (isDigit(t[i]) || t[i] == '.'); ++i) {
        if (t[i] == '.') {
            if (group == 0 || (groups == 0 ? group > 3 : group != 3)) return std::nullopt;
            grouped = true;
            ++groups;
            group = 0;
            continue;
        }
        r += t[i];
        ++group;
    }
    // No point follows the last group, so the loop has not checked it: "1.5" ends with a group of
    // one digit and is refused here.
    if (grouped && group != 3) return std::nullopt;
    // A text without a whole part passes only when a comma comes next: ",5" becomes ".5", while an
    // empty text or a lone sign is refused.
    if (i == start && (i >= t.size() || t[i] != ',')) return std::nullopt;
    if (i < t.size() && t[i] == ',') {
        r += '.';
        ++i;
        for (; i < t.size() && isDigit(t[i]); ++i) r += t[i];
    }
    // An exponent, as a spreadsheet writes very large or small numbers.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        // The exponent is taken over as it stands: "1,5E+10" becomes "1.5E+10".
        r.append(t.substr(i));
        i = t.size();
    }
    // Anything left unread, such as a blank or a second comma, refuses the text.
    if (i != t.size() || r.find('.') != r.rfind('.')) return std::nullopt;
    return r;
}

namespace {

// The length of the blank at s[i]: a space, a tab, U+00A0 or U+202F.
std::size_t blankAt(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    if (s[i] == ' ' || s[i] == '\t') return 1;
    if (s.compare(i, 2, "\xC2\xA0") == 0) return 2;
    if (s.compare(i, 3, "\xE2\x80\xAF") == 0) return 3;
    return 0;
}

std::string_view trimBlanks(std::string_view s) {
    while (std::size_t n = blankAt(s, 0)) s.remove_prefix(n);
    while (!s.empty()) {
        std::size_t n = 0;
        // A no-break blank takes two or three bytes, so a blank is looked for from each possible
        // start; its length must reach exactly to the end of the text.
        for (std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{3}})
            if (s.size() >= k && blankAt(s, s.size() - k) == k) n = k;
        if (n == 0) break;
        s.remove_suffix(n);
    }
    return s;
}

bool dropPrefix(std::string_view& s, std::string_view p) {
    if (s.substr(0, p.size()) != p) return false;
    s.remove_prefix(p.size());
    return true;
}

bool dropSuffix(std::string_view& s, std::string_view p) {
    if (s.size() < p.size() || s.substr(s.size() - p.size()) != p) return false;
    s.remove_suffix(p.size());
    return true;
}

}  // namespace

std::string withoutCurrency(std::string_view t) {
    std::string_view s = trimBlanks(t);
    std::string sign;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        sign = s.substr(0, 1);
        s = trimBlanks(s.substr(1));
    }
    // The sign may stand before or after the currency: "-$500" and "$ -500" both give "-500". Once
    // a sign is taken, a second one stays in the text.
    bool currency = dropPrefix(s, "$") || dropPrefix(s, "COP");
    s = trimBlanks(s);
    if (currency && sign.empty() && !s.empty() && (s[0] == '-' || s[0] == '+')) {
        sign = s.substr(0, 1);
        s = trimBlanks(s.substr(1));
    }
    if (dropSuffix(s, "COP") || dropSuffix(s, "$")) {
        currency = true;
        s = trimBlanks(s);
    }
    // Without a currency only the outer blanks go, so "- 5" keeps the blank inside it.
    if (!currency) return std::string(trimBlanks(t));
    return sign + std::string(s);
}

std::optional<std::string> dayMonthYearToIso(std::string_view t) {
    // Both slashes must be there; a third one ends up in the year, where the digit check refuses
    // it.
    const std::size_t a = t.find('/');
    const std::size_t b = a == std::string_view::npos ? a : t.find('/', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    const std::string_view day = t.substr(0, a), month = t.substr(a + 1, b - a - 1), year = t.substr(b + 1);
    auto digits = [](std::string_view s, std::size_t lo, std::size_t hi) {
        return s.size() >= lo && s.size() <= hi && std::all_of(s.begin(), s.end(), isDigit);
    };
    if (!digits(day, 1, 2) || !digits(month, 1, 2) || !digits(year, 4, 4)) return std::nullopt;
    // The digit check lets 31/2/2016 through; turning away a day that does not exist is left to
    // isIsoDate.
    const std::string iso = fmt::format("{}-{:0>2}-{:0>2}", year, month, day);
    if (!isIsoDate(iso)) return std::nullopt;
    return iso;
}

// Replaces every '.', so the number must come without grouping.
std::string withDecimalComma(std::string number) {
    std::replace(number.begin(), number.end(), '.', ',');
    return number;
}

// A text that is not an ISO date comes back unchanged, so the caller need not test it first.
std::string isoToDayMonthYear(std::string_view iso) {
    if (!isIsoDate(iso)) return std::string(iso);
    return fmt::format("{}/{}/{}", iso.substr(8, 2), iso.substr(5, 2), iso.substr(0, 4));
}

bool readsAsFormula(std::string_view text) {
    return !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@');
}

std::string markedAsText(std::string_view text) { return "'" + std::string(text); }

namespace {

// After any apostrophes it starts with, the text reads as a formula: the
// export marks it (one apostrophe more), the import takes one off.
bool formulaAfterMarks(std::string_view text) {
    const auto at = text.find_first_not_of('\'');
    return at != std::string_view::npos && readsAsFormula(text.substr(at));
}

}  // namespace

// Takes off a single apostrophe: "''=A1" becomes "'=A1". A text such as "'90s" keeps its own,
// because no formula sign follows it.
std::string withoutTextMark(std::string_view text) {
    if (!text.empty() && text[0] == '\'' && formulaAfterMarks(text)) return std::string(text.substr(1));
    return std::string(text);
}

// Uses the same test as withoutTextMark; if the two differed, a text could come back from an
// export changed.
bool needsTextMark(std::string_view text) { return formulaAfterMarks(text); }

}  // namespace srfs::cli
