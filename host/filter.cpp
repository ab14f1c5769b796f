/*
 * Decides whether a typed filter fits the grammar, without building a tree or changing the text.
 * The Reader constructor first splits the whole filter into tokens; condition() then descends
 * through the grammar methods, which share pos_ as their place in the token list, and finish()
 * checks that nothing is left over. A refusal at either stage throws Refused, which
 * checkFilterGrammar() turns into the verdict it returns. Because tokenizing ends before the
 * grammar starts, a bad character late in the text is reported ahead of a misplaced word near its
 * start.
 */
#include "host/filter.h"

#include <array>
#include <vector>

#include "host/text.h"

namespace srfs::host {

namespace {

using Cause = FilterVerdict::Cause;

// Entries must be upper case: among() compares exactly, and callers hand it an upper-cased name.
// The array size must equal the number of names, as a larger one would add empty names to the
// list.
constexpr std::array<std::string_view, 13> kEmployeeColumns = {"EMPLEADO",     "APELLIDOS",  "NOMBRES",
                                                               "F_ANTIGUEDAD", "NOMINA",     "COD_NOM2",
                                                               "REL_LABORAL",  "PROCEDIMTO", "PORC_RFTE",
                                                               "COD_AUX",      "FACT_PREST", "ESTADO",
                                                               "IND_P_LIQ"};

// Plain functions of one or more values, the same on both databases.
constexpr std::array<std::string_view, 9> kFunctions = {"TRIM",   "LTRIM",  "RTRIM", "UPPER",   "LOWER",
                                                        "SUBSTR", "LENGTH", "ABS",   "COALESCE"};

// Words the grammar uses; any other word is a column or a function.
constexpr std::array<std::string_view, 10> kKeywords = {"AND",  "OR",     "NOT", "BETWEEN", "IN",
                                                        "LIKE", "ESCAPE", "IS",  "NULL",    "EMP"};

// Nesting of parentheses and functions: far more than a selection needs,
// few enough that reading it can never run out of stack.
constexpr int kMaxDepth = 64;

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view upperWord) {
    for (std::string_view w : list)
        if (w == upperWord) return true;
    return false;
}

enum class Kind { End, Word, Number, Text, Symbol };

// `text` points into the filter and is not a copy. `up` is filled for words alone and stays empty
// for the other kinds.
struct Token {
    Kind kind = Kind::End;
    std::string_view text;  // as typed
    std::size_t at = 0;     // byte offset
    std::string up;         // a word upper-cased
};

// ASCII letters only, whatever the locale: an accented letter outside quotes starts no word and is
// refused as a character.
bool isWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isWordChar(char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Carries the verdict out of any depth of nested grammar calls in one throw.
struct Refused {
    FilterVerdict verdict;
};

// The token list ends with an End token, and pos_ moves only over tokens already seen to be
// something else, so it never passes that end.
class Reader {
public:
    // The other members have their initial values before the body runs, so tokenize() can fill
    // tokens_ here. It may throw Refused out of the constructor.
    explicit Reader(std::string_view s) : s_(s) { tokenize(); }

    // OR is the loosest operator, so it is read outermost. Long chains of OR are read by the loop
    // and use no extra stack; only parentheses and functions raise `depth`.
    void condition(int depth) {
        if (depth > kMaxDepth) refuse(Cause::TooDeep, peek());
        andPart(depth);
        while (isWord("OR")) {
            ++pos_;
            andPart(depth);
        }
    }

    // condition() simply stops at the first token it cannot use. In "ESTADO = 1)" it returns after
    // the 1, and the ")" is refused here at position 11.
    void finish() {
        if (peek().kind != Kind::End) refuse(Cause::Trailing, peek());
    }

    // Copies the token's text, so the verdict does not depend on the filter staying alive. At the
    // End token the text is empty and the position is one past the last character.
    [[noreturn]] void refuse(Cause c, const Token& t) {
        FilterVerdict v;
        v.cause = c;
        v.position = characters(t.at) + 1;
        v.what = std::string(t.text);
        throw Refused{v};
    }

private:
    // Skips UTF-8 continuation bytes (10xxxxxx). In "'ñ' ;" the ";" is at byte offset 5 with four
    // characters before it, so refuse() reports position 5.
    std::size_t characters(std::size_t bytes) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < bytes && i < s_.size(); ++i)
            if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) ++n;
        return n;
    }

    void tokenize() {
        std::size_t i = 0;
        while (true) {
            while (i < s_.size() && isSpace(s_[i])) ++i;
            Token t;
            t.at = i;
            if (i >= s_.size()) {
                t.kind = Kind::End;
                // The End token is stored even for an empty text, since peek() falls back on
                // tokens_.back().
                tokens_.push_back(t);
                return;
            }
            const char c = s_[i];
            const char next = i + 1 < s_.size() ? s_[i + 1] : '\0';
            // Tested before the operators, because "-" and "/" are also symbols of their own:
            // "5--3" is refused, while "5 - -3" is a subtraction. Dashes inside a quoted text
            // never get here, as that branch takes the literal whole.
            if ((c == '-' && next == '-') || (c == '/' && next == '*')) {
                t.text = s_.substr(i, 2);
                refuse(Cause::Comment, t);
            }
            if (isWordStart(c)) {
                std::size_t j = i;
                while (j < s_.size() && isWordChar(s_[j])) ++j;
                t.kind = Kind::Word;
                t.text = s_.substr(i, j - i);
                t.up = upper(t.text);
                // A word glued to a quote is a prefixed literal (E'..', X'..',
                // B'..'), which the databases read each their own way.
                if (j < s_.size() && s_[j] == '\'') {
                    t.text = s_.substr(i, j - i + 1);
                    refuse(Cause::Word, t);
                }
                i = j;
            } else if (isDigit(c) || (c == '.' && isDigit(next))) {
                std::size_t j = i;
                while (j < s_.size() && isDigit(s_[j])) ++j;
                if (j < s_.size() && s_[j] == '.') {
                    ++j;
                    while (j < s_.size() && isDigit(s_[j])) ++j;
                }
                // The exponent is taken only when a digit follows it. For "1e+" j stays on the
                // "e", and the check below refuses "1e".
                if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
                    std::size_t k = j + 1;
                    if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
                    if (k < s_.size() && isDigit(s_[k])) {
                        while (k < s_.size() && isDigit(s_[k])) ++k;
                        j = k;
                    }
                }
                // 0x10, 12abc: not a plain number.
                if (j < s_.size() && (isWordChar(s_[j]) || s_[j] == '.')) {
                    std::size_t k = j;
                    while (k < s_.size() && (isWordChar(s_[k]) || s_[k] == '.')) ++k;
                    t.text = s_.substr(i, k - i);
                    refuse(Cause::Expected, t);
                }
                t.kind = Kind::Number;
                t.text = s_.substr(i, j - i);
                i = j;
            } else if (c == '\'') {
                std::size_t j = i + 1;
                while (true) {
                    if (j >= s_.size()) {
                        t.text = s_.substr(i, 1);
                        refuse(Cause::UnclosedText, t);
                    }
                    if (s_[j] == '\'') {
                        // A doubled quote is part of the text and a single one closes it:
                        // 'O''Neil' is one token, kept with its outer quotes.
                        if (j + 1 < s_.size() && s_[j + 1] == '\'') {
                            j += 2;
                            continue;
                        }
                        ++j;
                        break;
                    }
                    ++j;
                }
                t.kind = Kind::Text;
                t.text = s_.substr(i, j - i);
                i = j;
            } else {
                // "==" and "<<" are listed only to be refused as a pair below; otherwise each
                // would pass as two valid symbols and be refused later, at the second one.
                static constexpr std::array<std::string_view, 7> kTwo = {"<>", "!=", "<=", ">=", "||", "==", "<<"};
                std::size_t len = 0;
                for (std::string_view two : kTwo)
                    if (s_.substr(i, 2) == two) len = 2;
                if (len == 0 && std::string_view("=<>+-*/(),.").find(c) != std::string_view::npos) len = 1;
                if (len == 0 || s_.substr(i, 2) == "==" || s_.substr(i, 2) == "<<") {
                    // One whole UTF-8 character, for the message.
                    std::size_t n = 1;
                    while (i + n < s_.size() && (static_cast<unsigned char>(s_[i + n]) & 0xC0) == 0x80) ++n;
                    t.text = s_.substr(i, len == 2 ? 2 : n);
                    refuse(Cause::Character, t);
                }
                t.kind = Kind::Symbol;
                t.text = s_.substr(i, len);
                i += len;
            }
            tokens_.push_back(t);
        }
    }

    // Looking beyond the last token gives End, so callers can look ahead without a bounds check.
    // The reference stays valid while pos_ moves, because tokens_ no longer changes after
    // construction.
    const Token& peek(std::size_t ahead = 0) const {
        const std::size_t i = pos_ + ahead;
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }
    // `up` must be given in upper case. A quoted 'and' is of kind Text and so never matches a
    // keyword.
    bool isWord(std::string_view up, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == Kind::Word && t.up == up;
    }
    bool isSymbol(std::string_view sym, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == Kind::Symbol && t.text == sym;
    }
    void expectSymbol(std::string_view sym) {
        if (!isSymbol(sym)) refuse(Cause::Expected, peek());
        ++pos_;
    }
    void expectWord(std::string_view up) {
        if (!isWord(up)) refuse(Cause::Expected, peek());
        ++pos_;
    }

    // Binds tighter than OR. The AND inside a BETWEEN does not reach this loop, since test()
    // consumes it first.
    void andPart(int depth) {
        notPart(depth);
        while (isWord("AND")) {
            ++pos_;
            notPart(depth);
        }
    }

    // Repeated NOTs are counted in a loop instead of by recursion; the 65th in a row is refused.
    void notPart(int depth) {
        int nots = 0;
        while (isWord("NOT")) {
            if (++nots > kMaxDepth) refuse(Cause::TooDeep, peek());
            ++pos_;
        }
        test(depth);
    }

    // A value with no operator after it passes. This is needed because term() reads a
    // parenthesised condition as a value: after "(ESTADO = 1)" nothing more has to follow. One
    // comparison is read per test, so in "ESTADO = 1 = 2" the second "=" is left for finish() to
    // refuse.
    void test(int depth) {
        value(depth);
        const Token& t = peek();
        if (t.kind == Kind::Symbol && (t.text == "=" || t.text == "<>" || t.text == "!=" || t.text == "<" ||
                                       t.text == "<=" || t.text == ">" || t.text == ">=")) {
            ++pos_;
            value(depth);
            return;
        }
        if (isWord("IS")) {
            ++pos_;
            if (isWord("NOT")) ++pos_;
            expectWord("NULL");
            return;
        }
        // This NOT stands after the value, as in "ESTADO NOT IN (1)"; a leading one was taken by
        // notPart(). Once it is read, one of the three operators must follow.
        const bool negated = isWord("NOT");
        if (negated) ++pos_;
        if (isWord("BETWEEN")) {
            ++pos_;
            // The bounds are values, not conditions, so each stops at AND. In "PORC_RFTE BETWEEN 1
            // AND 5 AND ESTADO = 1" the first AND is taken here and the second by andPart().
            value(depth);
            expectWord("AND");
            value(depth);
        } else if (isWord("IN")) {
            ++pos_;
            expectSymbol("(");
            // Read once before the loop, so an empty list "()" is refused.
            literal();
            while (isSymbol(",")) {
                ++pos_;
                literal();
            }
            expectSymbol(")");
        } else if (isWord("LIKE")) {
            ++pos_;
            value(depth);
            if (isWord("ESCAPE")) {
                ++pos_;
                if (peek().kind != Kind::Text) refuse(Cause::Expected, peek());
                ++pos_;
            }
        } else if (negated) {
            refuse(Cause::Expected, peek());
        }
    }

    // Takes at most one sign, and only before a number, unlike term(), which accepts several.
    void literal() {
        if (isSymbol("-") || isSymbol("+")) {
            ++pos_;
            if (peek().kind != Kind::Number) refuse(Cause::Expected, peek());
            ++pos_;
            return;
        }
        const Token& t = peek();
        if (t.kind == Kind::Number || t.kind == Kind::Text || isWord("NULL")) {
            ++pos_;
            return;
        }
        // Gives a subquery in an IN list the cause Word instead of the general Expected.
        if (t.kind == Kind::Word && t.up == "SELECT") refuse(Cause::Word, t);
        refuse(Cause::Expected, t);
    }

    // Reads all the operators at one level, left to right: only the form is checked, so precedence
    // makes no difference.
    void value(int depth) {
        term(depth);
        while (isSymbol("+") || isSymbol("-") || isSymbol("*") || isSymbol("/") || isSymbol("||")) {
            ++pos_;
            term(depth);
        }
    }

    void term(int depth) {
        int signs = 0;
        while (isSymbol("-") || isSymbol("+")) {
            if (++signs > kMaxDepth) refuse(Cause::TooDeep, peek());
            ++pos_;
        }
        const Token& t = peek();
        // refuse() does not return, so the End and Symbol cases cannot fall into the next one;
        // only a word goes on past the switch.
        switch (t.kind) {
            case Kind::Number:
            case Kind::Text: ++pos_; return;
            case Kind::End: refuse(Cause::Expected, t);
            case Kind::Symbol:
                if (t.text == "(") {
                    // The outermost "(" opens depth 1, so 64 nested levels pass and the 65th is
                    // refused at its own parenthesis.
                    if (depth + 1 > kMaxDepth) refuse(Cause::TooDeep, t);
                    ++pos_;
                    // Checked before descending because in "(VALUES (1))" the word is followed by
                    // "(", and term() would report it as an unknown function.
                    if (isWord("SELECT") || isWord("VALUES") || isWord("WITH")) refuse(Cause::Word, peek());
                    condition(depth + 1);
                    expectSymbol(")");
                    return;
                }
                refuse(Cause::Expected, t);
            case Kind::Word: break;
        }
        // Must come before the keyword test below, which would refuse NULL.
        if (t.up == "NULL") {
            ++pos_;
            return;
        }
        if (isSymbol("(", 1)) {
            if (!among(kFunctions, t.up)) refuse(Cause::Function, t);
            if (depth + 1 > kMaxDepth) refuse(Cause::TooDeep, t);
            // Steps over the name and its "(". The first value() is unconditional, so a call
            // without arguments is refused.
            pos_ += 2;
            value(depth + 1);
            while (isSymbol(",")) {
                ++pos_;
                value(depth + 1);
            }
            expectSymbol(")");
            return;
        }
        if (isSymbol(".", 1)) {
            if (t.up != "EMP") refuse(Cause::OtherTable, t);
            const Token& col = peek(2);
            if (col.kind != Kind::Word) refuse(Cause::Expected, col);
            if (!isEmployeeColumn(col.up)) refuse(Cause::UnknownColumn, col);
            pos_ += 3;
            return;
        }
        // None of these words is a column, so they would be refused anyway; the test only gives
        // them the cause Word instead of UnknownColumn.
        if (among(kKeywords, t.up) || t.up == "SELECT" || t.up == "CASE" || t.up == "CAST" || t.up == "EXISTS" ||
            t.up == "GLOB" || t.up == "REGEXP" || t.up == "MATCH" || t.up == "COLLATE" || t.up == "ISNULL" ||
            t.up == "NOTNULL" || t.up == "VALUES" || t.up == "WITH" || t.up == "TRUE" || t.up == "FALSE")
            refuse(Cause::Word, t);
        if (!isEmployeeColumn(t.up)) refuse(Cause::UnknownColumn, t);
        ++pos_;
    }

    // A view of the caller's text, which must outlive the Reader; the tokens point into it too.
    std::string_view s_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

}  // namespace

bool isEmployeeColumn(std::string_view name) { return among(kEmployeeColumns, upper(name)); }

FilterVerdict checkFilterGrammar(std::string_view filter) {
    // Needed before the Reader, whose grammar demands at least one value and would refuse an empty
    // text as Expected.
    if (isBlank(filter)) return {};
    try {
        // Built inside the try because tokenizing can already refuse. Exceptions other than
        // Refused pass through to the caller.
        Reader r(filter);
        r.condition(0);
        r.finish();
    } catch (const Refused& e) { return e.verdict; }
    return {};
}

}  // namespace srfs::host
