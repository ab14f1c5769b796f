// CSV files as spreadsheets save them: the separator found on the header
// line (',', ';' or tab), text in UTF-8 or else Windows-1252, and, in a file
// separated by ';' or tab, decimal commas ("1.234.567,50") and dates written
// dd/mm/yyyy. Each step turns the file into the canonical form (UTF-8, ISO
// dates, decimal points) that the per-field checks of `import` read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace srfs::cli {

// Step 1: the bytes of a file, or of standard input for "-". Throws a
// UsageError when they cannot be read whole.
std::string readInput(const std::string& file);

// Step 2: the text as UTF-8. A UTF-8 byte-order mark is dropped. A file with
// bytes that are not UTF-8 and nothing of UTF-8 at all (no character of
// several bytes, not even a damaged one) is Windows-1252 and is converted;
// any other file is left as it is, so that the field checks name every
// damaged field.
// A file in UTF-16 (as a spreadsheet saves "Unicode text"), with or without
// its byte-order mark, is converted to UTF-8 first.
struct Decoded {
    std::string text;
    bool fromWindows1252 = false;
    bool fromUtf16 = false;
};
// Throws a UsageError naming the line of a byte Windows-1252 leaves undefined.
Decoded decodeInput(std::string bytes, std::string_view shownName);

// Step 3: the separator, from the header line (outside quotes): the most
// frequent of tab, ';' and ',' (',' when there is none).
struct Dialect {
    char separator = ',';
    bool decimalComma() const { return separator != ','; }
};
Dialect detectDialect(std::string_view text);
// "','", "';'" or "tab", for messages.
std::string separatorName(char separator);

// Step 4, per field of a file with decimal commas: the number with a decimal
// point and no grouping ("1.234.567,50" -> "1234567.50", "-12,5" -> "-12.5",
// "1500" as it is). A '.' is only a thousands separator between groups of
// three digits; none when the text uses '.' any other way ("1500.50",
// "1.5", "1.2345"), which is then refused instead of read a thousand times
// too large or too small.
std::optional<std::string> decimalCommaToPoint(std::string_view t);

// An amount without the currency sign and the blanks a spreadsheet puts
// around it: "$ 6.500.000" -> "6.500.000", "-$1.500,50" -> "-1.500,50",
// "6.500.000 COP" -> "6.500.000" (blanks include the no-break ones). Blanks
// inside the digits stay, so that "1 500" is refused, not read as 1500.
std::string withoutCurrency(std::string_view t);

// "31/12/2015" or "5/1/2016" as "2015-12-31", "2016-01-05"; none when the
// text is not a real date so written.
std::optional<std::string> dayMonthYearToIso(std::string_view t);

// For `export --excel`: a number with a decimal comma, an ISO date as
// dd/mm/yyyy.
std::string withDecimalComma(std::string number);
std::string isoToDayMonthYear(std::string_view iso);

// A text a spreadsheet would take for a formula when it opens the file: it
// starts with '=', '+', '-' or '@'. `export --excel` writes such a text
// after an apostrophe, which the spreadsheet shows as text and does not
// show; `import` of a ';' or tab file drops that apostrophe again.
bool readsAsFormula(std::string_view text);
// Whether the export marks the text: it reads as a formula after any
// apostrophes it starts with (so that an apostrophe of its own comes back).
bool needsTextMark(std::string_view text);
std::string markedAsText(std::string_view text);
std::string withoutTextMark(std::string_view text);

}  // namespace srfs::cli
