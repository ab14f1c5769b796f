// Fixed-width texts of the host, and the small text helpers every step uses.
//
// The host keeps most texts at a fixed width, filled with blanks ("text n");
// some are zero-terminated and hold up to n characters ("zero-terminated text n").
// Comparisons ignore trailing blanks unless a step says otherwise.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace srfs {

// Right-trims blanks (only the blank character, as the host does).
inline std::string_view rtrim(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

inline std::string_view ltrim(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// Upper-cases ASCII letters; other bytes (accents in UTF-8) are kept.
inline std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// Right-trimmed and upper-cased: the usual form of one-letter options.
inline std::string rtupper(std::string_view s) { return upper(rtrim(s)); }

inline bool isBlank(std::string_view s) { return rtrim(s).empty(); }

// A word of a command the user is told to run, quoted for the shell so it
// can be pasted: kept as it is when it holds only letters, digits and
// "_-./:=@%+,", otherwise in single quotes ("empresa andina.db" gives
// 'empresa andina.db', a quote inside becomes '\'').
inline std::string shellQuoted(std::string_view s) {
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_-./:=@%+,").find(c) != std::string_view::npos;
    };
    if (!s.empty() && std::all_of(s.begin(), s.end(), plain)) return std::string(s);
    std::string r = "'";
    for (char c : s) {
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    return r + "'";
}

// Equal when the texts differ only by trailing blanks (letter case matters).
inline bool sameText(std::string_view a, std::string_view b) { return rtrim(a) == rtrim(b); }

// Where a text cut after n bytes should end so that no UTF-8 character
// (an accented name) is split: the cut moves back to the character's start.
// A field too narrow for even the first character (a one-letter option
// given as "Ñ") keeps its first bytes, so that it is not taken for blank.
inline std::size_t utf8Cut(std::string_view s, std::size_t n) {
    if (n >= s.size()) return s.size();
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return cut == 0 ? n : cut;
}

// Cuts or blank-fills a text to exactly n characters (bytes, as the host
// counts them), never splitting a UTF-8 character.
inline std::string fitText(std::string_view s, std::size_t n) {
    std::string r(s.substr(0, utf8Cut(s, n)));
    r.resize(n, ' ');
    return r;
}

// A blank-filled text of exactly N characters ("text N"). It remembers where
// the assigned text ended (everything after is blank fill), so reading it
// trimmed does not walk back over the fill.
template <std::size_t N>
class Text {
public:
    Text() : s_(N, ' ') {}
    Text(std::string_view v) : s_(N, ' ') { assign(v); }  // NOLINT: assignment from any text is the host's rule
    Text& operator=(std::string_view v) {
        assign(v);
        return *this;
    }
    Text& operator=(const std::string& v) {
        assign(v);
        return *this;
    }
    Text& operator=(const char* v) {
        assign(v);
        return *this;
    }

    const std::string& str() const { return s_; }  // as stored, trailing blanks included
    std::string_view trimmed() const { return rtrim(std::string_view(s_.data(), used_)); }
    bool blank() const { return trimmed().empty(); }
    void clear() {
        s_.assign(N, ' ');
        used_ = 0;
    }
    static constexpr std::size_t width = N;

    // Comparison ignores trailing blanks on both sides, letter case matters.
    bool operator==(std::string_view o) const { return trimmed() == rtrim(o); }
    template <std::size_t M>
    bool operator==(const Text<M>& o) const {
        return trimmed() == o.trimmed();
    }

private:
    // Cut or blank-filled to N characters, in the storage already held: the
    // new text over the old, blanks over what is left of the old.
    void assign(std::string_view v) {
        const std::size_t cut = utf8Cut(v, N);
        s_.replace(0, cut, v.data(), cut);  // a source inside this text is allowed
        if (cut < used_)
            std::fill(s_.begin() + static_cast<std::ptrdiff_t>(cut), s_.begin() + static_cast<std::ptrdiff_t>(used_),
                      ' ');
        used_ = cut;
    }

    std::string s_;
    std::size_t used_ = 0;  // characters of s_ before the blank fill
};

// A zero-terminated text of up to N characters ("zero-terminated text N"):
// cut to N, never blank-filled.
template <std::size_t N>
class CText {
public:
    CText() = default;
    CText(std::string_view v) : s_(v.substr(0, utf8Cut(v, N))) {}  // NOLINT
    CText& operator=(std::string_view v) {
        s_ = std::string(v.substr(0, utf8Cut(v, N)));
        return *this;
    }
    CText& operator=(const std::string& v) { return *this = std::string_view(v); }
    CText& operator=(const char* v) { return *this = std::string_view(v); }

    const std::string& str() const { return s_; }
    std::string_view trimmed() const { return rtrim(s_); }
    bool blank() const { return trimmed().empty(); }
    void clear() { s_.clear(); }
    static constexpr std::size_t width = N;

    bool operator==(std::string_view o) const { return rtrim(s_) == rtrim(o); }

private:
    std::string s_;
};

// Reads a parameter text as a decimal number: optional blanks, an optional
// sign, digits, an optional "." with decimals, optional blanks. Anything else
// ("No", "Si", "", "12abc") reads 0.
double parseNumber(std::string_view s);

// Reads a parameter text as a whole number: the decimal number truncated
// toward zero ("12.5" gives 12).
long long parseWhole(std::string_view s);

}  // namespace srfs
