// An .xlsx workbook as `import` reads it: one sheet (the first, or the one
// named), its cells by their types: a number as the number it holds, a
// number shown as a date as that day (in the workbook's 1900 or 1904 date
// system), text as text, a formula by the value it last showed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace srfs::cli {

// The bytes start as a zip archive does (an .xlsx is one).
bool looksLikeWorkbook(std::string_view bytes);
// The bytes start as an Excel 97-2003 workbook (.xls) does.
bool looksLikeOldWorkbook(std::string_view bytes);

struct SheetCell {
    enum class Type { Empty, Number, Date, Text };
    Type type = Type::Empty;
    double number = 0;  // Number
    std::string text;   // Text; Date as YYYY-MM-DD
};

struct Sheet {
    std::string name;
    std::vector<std::vector<SheetCell>> rows;  // row 1 first; a row missing in the sheet is empty
};

// The sheet of a workbook's bytes: the first one, or the one named `only`
// (exactly, else ignoring letter case). Throws a UsageError naming the file
// (`shownName`) when it is not a workbook that can be read, or has no such
// sheet (the message lists the sheets).
Sheet readSheet(std::string_view bytes, std::string_view shownName, const std::optional<std::string>& only);

// A day number of the workbook's date system as YYYY-MM-DD; none when it is
// not a day from 1900 to 9999.
std::optional<std::string> workbookDay(double serial, bool system1904);

// Whether a number format shows a date (built-in id or format code).
bool isDateFormat(int id, std::string_view code);

// The sheet as the text of a file separated by ';' with decimal commas,
// which the import then reads as a spreadsheet's CSV: numbers at their full
// precision, dates as YYYY-MM-DD, text quoted where it must be.
std::string sheetAsText(const Sheet& sheet);

}  // namespace srfs::cli
