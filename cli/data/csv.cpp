// `srfs1 init`, `srfs1 import` and `srfs1 export`: the host tables as CSV
// files. A file has a header row of column names (any order, letter case
// ignored), UTF-8 text, ISO dates (YYYY-MM-DD) and numbers with a decimal
// point; a spreadsheet's file (';' or tab, decimal commas, dd/mm/yyyy,
// Windows-1252) is first brought to that form (cli/data/spreadsheet.h). An import
// loads every row or none: all faults are reported with their line, column
// and reason, and then nothing is loaded.
#include <fmt/format.h>
#include <memory>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "cli/commands.h"
#include "cli/company.h"
#include "cli/data/import_record.h"
#include "cli/data/spreadsheet.h"
#include "cli/data/workbook.h"
#include "cli/database.h"
#include "cli/parser_text.h"
#include "cli/records/payroll_lock.h"
#include "cli/validate/validate.h"
#include "host/database/open.h"
#include "host/host_error.h"
#include "host/i18n.h"
#include "host/out_file.h"
#include "host/text.h"

namespace srfs::cli {

namespace {

const char* const kTables[] = {"EMP", "PRF", "EMR", "EMV",  "TNM", "TIM", "VSY",
                               "CPT", "RRU", "PAR", "ESSO", "AGR", "MOV", "VTR"};

std::string checkTable(Db& db, const std::string& path, const std::string& table) {
    std::string t = upper(table);
    bool known = std::find_if(std::begin(kTables), std::end(kTables), [&](const char* k) { return t == k; }) !=
                 std::end(kTables);
    if (!known) {
        std::string list;
        for (const char* k : kTables) list += (list.empty() ? "" : ", ") + std::string(k);
        throw UsageError(_f("'{}' is not a host table; the tables are {}.", table, list));
    }
    if (!db.hasTable(t))
        throw UsageError(
            _f("The database has no table {}; `srfs1 init {}` adds the missing tables.", t, commandArgument(path)));
    return t;
}

enum class Kind { Text, Whole, Real, Date };

struct Column {
    std::string name;
    Kind kind;
    bool required;  // NOT NULL without a default: the file must give it
};

std::vector<Column> tableColumns(Db& db, const std::string& table) {
    std::vector<Column> cols;
    for (const ColumnInfo& info : db.columnsOf(table)) {
        const std::string& name = info.name;
        const std::string& type = info.type;
        std::string un = upper(name);
        Kind k = Kind::Text;
        if (type.find("INT") != std::string::npos)
            k = Kind::Whole;
        else if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
                 type.find("DOUB") != std::string::npos || type.find("NUM") != std::string::npos)
            k = Kind::Real;
        if (type.find("DATE") != std::string::npos || un == "FECHA" || un.rfind("F_", 0) == 0) k = Kind::Date;
        cols.push_back({name, k, info.required});
    }
    return cols;
}

// One CSV record with the line it starts on.
struct Record {
    long line = 0;
    std::vector<std::string> fields;
    bool unclosed = false;  // the file ended inside a quoted field
    // The first field with text after its closing quote ("AB"C): its line
    // and its index; -1 when none.
    long strayLine = 0;
    long strayField = -1;
};

// Reads RFC 4180 records: fields separated by the file's separator (',',
// ';' or tab), optionally in double quotes with "" for a quote; a quoted
// field may hold line breaks.
class CsvReader {
public:
    CsvReader(std::istream& in, char separator) : in_(in), sep_(separator) {}

    bool next(Record& r) {
        r.fields.clear();
        r.unclosed = false;
        r.strayField = -1;
        int c = in_.peek();
        if (c == EOF) return false;
        r.line = line_;
        std::string field;
        bool quoted = false, wasQuoted = false;
        while (true) {
            c = in_.get();
            if (c == EOF) {
                r.fields.push_back(field);
                r.unclosed = quoted;
                return true;
            }
            char ch = static_cast<char>(c);
            if (quoted) {
                if (ch == '"') {
                    if (in_.peek() == '"') {
                        field += '"';
                        in_.get();
                    } else
                        quoted = false;
                } else {
                    if (ch == '\n') ++line_;
                    field += ch;
                }
                continue;
            }
            if (ch == '"' && field.empty() && !wasQuoted) {
                quoted = wasQuoted = true;
                continue;
            }
            if (ch == sep_) {
                r.fields.push_back(field);
                field.clear();
                wasQuoted = false;
                continue;
            }
            if (ch == '\r' && in_.peek() == '\n') continue;
            if (ch == '\n') {
                ++line_;
                r.fields.push_back(field);
                return true;
            }
            // After the closing quote only the separator or the line end may
            // follow: anything else means the quotes are not what they seem
            // (a doubled quote at the end of "AB,C"" keeps the field open and
            // merges the rows below into it).
            if (wasQuoted && r.strayField < 0) {
                r.strayField = static_cast<long>(r.fields.size());
                r.strayLine = line_;
            }
            field += ch;
        }
    }

private:
    std::istream& in_;
    char sep_;
    long line_ = 1;
};

bool isNumber(std::string_view s, bool whole) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0, frac = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        if (whole) return false;
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++frac;
        }
    }
    if (digits + frac == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E') && !whole) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t e = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++e;
        }
        if (e == 0) return false;
    }
    return i == s.size();
}

// The whole number or the finite number a field holds; none when it is not
// one or is out of range.
std::optional<long long> wholeOf(std::string_view t) {
    if (!isNumber(t, true)) return std::nullopt;
    std::string s(t);
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') return std::nullopt;
    return v;
}

// The largest amount a file may give: 15 significant digits still hold
// its cents.
constexpr double kMaxAmount = 1e13;

// The finite number a field holds, of at most 10^13 in magnitude; none when
// it is not one or is larger. A number too small for a normal double
// (a subnormal, or one that reads as 0) is a number.
std::optional<double> realOf(std::string_view t) {
    if (!isNumber(t, false)) return std::nullopt;
    std::string s(t);
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
    if (errno == ERANGE && std::fabs(v) > 1) return std::nullopt;  // overflow; underflow is kept
    if (std::fabs(v) > kMaxAmount) return std::nullopt;
    return v;
}

// Why a text is refused, or none: strict UTF-8 (no overlong form, no
// surrogate, nothing above U+10FFFF) and no NUL byte.
std::optional<std::string> textFault(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0) return _("holds a NUL byte (a binary file, or a file saved as UTF-16?)");
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c < 0x80)
            n = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c == 0xE0) {
            n = 2;
            lo = 0xA0;
        }  // no overlong form
        else if (c == 0xED) {
            n = 2;
            hi = 0x9F;
        }  // no surrogate
        else if (c >= 0xE1 && c <= 0xEF)
            n = 2;
        else if (c == 0xF0) {
            n = 3;
            lo = 0x90;
        }  // no overlong form
        else if (c == 0xF4) {
            n = 3;
            hi = 0x8F;
        }  // nothing above U+10FFFF
        else if (c >= 0xF1 && c <= 0xF3)
            n = 3;
        else
            return _("not UTF-8 text (save the file as UTF-8)");
        if (n > s.size() - i - 1) return _("not UTF-8 text (save the file as UTF-8)");
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return _("not UTF-8 text (save the file as UTF-8)");
        }
        i += n + 1;
    }
    return std::nullopt;
}

// Why a field is refused for the outputs it reaches, or none: a control
// character (a tab, a line end, ESC, BEL, or one of U+0080 to U+009F) would
// split a line of the text file or of the record, or act on a terminal; a
// key made only of such characters would pass for a code. The columns the
// text file prints take no "|", which separates its columns.
std::optional<std::string> outputFault(std::string_view table, std::string_view column, std::string_view v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        const bool c1 = c == 0xC2 && i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(v[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            const unsigned code = c1 ? static_cast<unsigned char>(v[i + 1]) : c;
            return _f(
                "holds the control character U+{:04X}; a code, a name or a value is one line of printable "
                "text",
                code);
        }
    }
    if (table == "EMP" &&
        (upper(column) == "EMPLEADO" || upper(column) == "APELLIDOS" || upper(column) == "NOMBRES") &&
        v.find('|') != std::string_view::npos)
        return std::string(_("holds '|', which separates the columns of the text file"));
    return std::nullopt;
}

// A code the run keeps in one of its fixed-width fields (EMP.EMPLEADO in a
// text of 20): a longer code would be cut there and taken for another
// (ABCDEFGHIJKLMNOPQRSTU for ABCDEFGHIJKLMNOPQRST). Widths count bytes, as
// the run does; trailing blanks do not count, as they never do. A key may
// not be blank.
struct CodeRule {
    const char* table;
    const char* column;
    std::size_t width;  // 0: no width of its own
    bool key;
};

constexpr std::size_t kEmployeeWidth = 20;    // EmpRecord::EMPLEADO, EmvRecord::EMPLEADO
constexpr std::size_t kVariableWidth = 20;    // EmvRecord::VARIABLE
constexpr std::size_t kAuxWidth = 20;         // EmvRecord::COD_AUX
constexpr std::size_t kPayrollTypeWidth = 4;  // EmpRecord::NOMINA, TnmRecord::TNMLLAVE
constexpr std::size_t kConceptWidth = 4;      // CptRecord::Concepto, GLO:TAB_C
constexpr std::size_t kGroupingWidth = 4;     // the run's grouping fields

constexpr CodeRule kCodeRules[] = {
    {"EMP", "EMPLEADO", kEmployeeWidth, true},
    {"EMP", "NOMINA", kPayrollTypeWidth, false},
    {"EMP", "COD_AUX", kAuxWidth, false},
    {"EMR", "EMPLEADO", kEmployeeWidth, true},
    {"EMV", "EMPLEADO", kEmployeeWidth, true},
    {"EMV", "VARIABLE", kVariableWidth, true},
    {"EMV", "COD_AUX", kAuxWidth, false},
    {"TNM", "CODIGO", kPayrollTypeWidth, true},
    {"CPT", "CONCEPTO", kConceptWidth, true},
    {"PAR", "CONCEPTO", kConceptWidth, true},
    {"PAR", "NOMBRE", 0, true},
    {"PAR", "EMPLEADO", kEmployeeWidth, false},
    {"AGR", "AGRUPACION", kGroupingWidth, true},
    {"AGR", "CONCEPTO", 0, true},
    {"MOV", "EMPLEADO", kEmployeeWidth, true},
    {"MOV", "CONCEPTO", 0, true},
    {"VTR", "EMPLEADO", kEmployeeWidth, true},
    {"ESSO", "TABLA", 0, true},
};

const CodeRule* codeRule(std::string_view table, std::string_view column) {
    for (const CodeRule& r : kCodeRules)
        if (table == r.table && upper(column) == r.column) return &r;
    return nullptr;
}

// Why a code is refused, or none.
std::optional<std::string> codeFault(const CodeRule& rule, std::string_view v) {
    const std::string_view code = rtrim(v);
    if (rule.key && ltrim(code).empty()) return std::string(_("blank, but every row needs this code"));
    if (rule.width > 0 && code.size() > rule.width)
        return _f(
            "'{}' is {} bytes long, more than the {} the run keeps of this code (it would be cut and "
            "taken for another; an accented letter takes two bytes)",
            code, code.size(), rule.width);
    return std::nullopt;
}

// Digits with an optional sign and '.' or ',' among them: a number as a
// spreadsheet writes it, not a code or a word.
bool looksNumeric(std::string_view t) {
    if (t.empty()) return false;
    std::size_t i = t[0] == '+' || t[0] == '-' ? 1 : 0;
    bool digit = false;
    for (; i < t.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(t[i])))
            digit = true;
        else if (t[i] != '.' && t[i] != ',')
            return false;
    }
    return digit;
}

std::string csvField(const std::string& v, char separator = ',') {
    if (v.find_first_of(std::string("\"\r\n") + separator) == std::string::npos) return v;
    std::string r = "\"";
    for (char c : v) r += c == '"' ? std::string("\"\"") : std::string(1, c);
    return r + "\"";
}

std::string formatReal(double v) { return fmt::format("{}", v); }

// The shortest decimal that reads back to the same double, never with an
// exponent (1e+20 is 100000000000000000000): what a spreadsheet reads as
// the stored number.
std::string plainReal(double v) {
    if (!std::isfinite(v)) return formatReal(v);
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : formatReal(v);
}

// Rows that exactly repeat rows of the table or of the file are a fault of
// the file unless the user allows them: a payroll loaded twice doubles the
// income.
void refuseRepeatedRows(Db& db, const std::string& table, long long before,
                        const std::vector<std::pair<long long, long>>& added, bool allow,
                        std::vector<std::string>& faults) {
    if (allow) return;
    const std::vector<long> lines = repeatedLines(db, table, before, added);
    if (lines.empty()) return;
    constexpr std::size_t kShown = 5;
    std::string shown;
    for (std::size_t i = 0; i < lines.size() && i < kShown; ++i) shown += (i ? ", " : "") + std::to_string(lines[i]);
    if (lines.size() > kShown) shown += ", ...";
    faults.push_back(
        n_f("{} row exactly repeats a row already in {} or earlier in the file (line {}); load it with "
            "--allow-duplicates if it is meant",
            "{} rows exactly repeat a row already in {} or earlier in the file (lines {}); load them "
            "with --allow-duplicates if they are meant",
            lines.size(), lines.size(), table, shown));
}

}  // namespace

int cmdInit(const std::string& path, const std::optional<std::string>& company) {
    const std::string companyArg = company ? checkedCompanyName(*company) : std::string();
    auto storeCompany = [&] {
        if (!company) return;
        Db db = Db::openOurs(path);
        storeCompanyName(db, path, companyArg);
        std::fprintf(stderr, _("srfs1: the company of %s is now %s\n"), databaseName(path).c_str(),
                     companyArg.c_str());
        noteLongCompanyName(companyArg);
    };
    const host::Made made = host::initialize(path);
    const std::string name = databaseName(path);
    if (made == host::Made::Completed)
        std::fprintf(stderr, _("srfs1: %s already is a srfs1 database: missing tables added, no rows changed\n"),
                     name.c_str());
    else if (made == host::Made::Tables)
        std::fprintf(stderr, _("srfs1: created the tables of srfs1 in %s\n"), name.c_str());
    else
        std::fprintf(stderr, _("srfs1: created %s\n"), name.c_str());
    storeCompany();
    return 0;
}

namespace {

// A row the database could not take because the database failed, not the
// row: the engine may have given the transaction up.
bool importFault(host::Failure kind, const Db& db) {
    using host::Failure;
    return kind == Failure::Full || kind == Failure::Io || kind == Failure::Damaged || kind == Failure::ReadOnly ||
           kind == Failure::Busy || kind == Failure::RolledBack || kind == Failure::Other || !db.inTransaction();
}

std::string importStopped(const std::string& table, host::Failure kind, const std::string& why) {
    if (kind == host::Failure::Full)
        return _f(
            "The import into {} stopped: the disk is full ({}); nothing was loaded: free space on the disk and "
            "run it again.",
            table, why);
    return _f(
        "The import into {} stopped: the database failed ({}); nothing was loaded: check the disk and the "
        "file, then run it again.",
        table, why);
}

void rollbackQuietly(Db& db) {
    try {
        db.exec("ROLLBACK");
    } catch (const std::exception&) {}
}

}  // namespace

int cmdImport(const std::string& path, const std::string& tableArg, const std::string& file, const ImportOptions& o) {
    const bool replace = o.replace;
    Db db = Db::openOurs(path);
    std::string table = checkTable(db, path, tableArg);
    // No run reads the company while its rows change: a run started before
    // is waited for, one started after waits for this import.
    const PayrollHeld held(path, o.lockTimeout);
    std::error_code ec;
    if (file != "-" && std::filesystem::is_directory(file, ec))
        throw UsageError(_f("{} is a folder, not a CSV file or a workbook.", file));
    // The file as a spreadsheet saves it, in steps: its bytes (whose digest
    // the import record keeps), its text in UTF-8, its separator; numbers and
    // dates are turned into the canonical form field by field below.
    const std::string shown = file == "-" ? std::string(_("standard input")) : file;
    std::string bytes = readInput(file);
    const FileDigest digest = digestBytes(bytes);
    refuseLoadedBefore(db, table, shown, digest, o.again);
    // A workbook's sheet is read by its cells' types and then taken as a
    // spreadsheet's CSV (';', decimal commas, ISO dates).
    const bool workbook = looksLikeWorkbook(bytes);
    if (looksLikeOldWorkbook(bytes))
        throw UsageError(
            _f("{} is an Excel 97-2003 workbook (.xls), which import does not read; save it as .xlsx "
               "or as CSV and import that.",
               shown));
    if (o.sheet && !workbook)
        throw UsageError(_f("--sheet picks a sheet of an .xlsx workbook, but {} is a text file.", shown));
    Decoded decoded;
    Dialect dialect;
    if (workbook) {
        const Sheet sheet = readSheet(bytes, shown, o.sheet);
        std::fprintf(stderr, _("srfs1: %s: reading the sheet '%s' of the workbook.\n"), shown.c_str(),
                     sheet.name.c_str());
        decoded.text = sheetAsText(sheet);
        dialect.separator = ';';
    } else {
        decoded = decodeInput(std::move(bytes), shown);
        dialect = detectDialect(decoded.text);
    }
    if (decoded.fromUtf16)
        std::fprintf(stderr, _("srfs1: %s is UTF-16 text (\"Unicode text\"): converted to UTF-8.\n"), shown.c_str());
    if (decoded.fromWindows1252)
        std::fprintf(stderr, _("srfs1: %s is not UTF-8 text: read as Windows-1252 and converted to UTF-8.\n"),
                     shown.c_str());
    if (dialect.decimalComma() && !workbook)
        std::fprintf(stderr,
                     _("srfs1: %s has fields separated by %s: numbers read with a decimal comma and '.' "
                       "between thousands (1.234.567,50), dates as dd/mm/yyyy or YYYY-MM-DD.\n"),
                     shown.c_str(), separatorName(dialect.separator).c_str());
    std::istringstream in(std::move(decoded.text));
    CsvReader reader(in, dialect.separator);
    Record head;
    if (!reader.next(head)) throw UsageError(_f("{} is empty: it needs a header row of column names.", shown));
    if (head.unclosed)
        throw UsageError(
            _f("{}: line 1: a quoted column name has no closing quote (\"); nothing was loaded "
               "into {}.",
               shown, table));

    // Columns without a name at the end of the header (a spreadsheet saves
    // "A;B;;" for a sheet once wider) hold nothing to load.
    while (head.fields.size() > 1 && ltrim(rtrim(head.fields.back())).empty()) head.fields.pop_back();
    const std::size_t headerWidth = head.fields.size();

    std::vector<Column> cols = tableColumns(db, table);
    std::vector<std::string> faults;
    std::vector<const Column*> map;
    for (const auto& h : head.fields) {
        if (auto why = textFault(h)) {
            faults.push_back(_f("line 1: a column name {}", *why));
            map.push_back(nullptr);
            continue;
        }
        std::string name(ltrim(rtrim(h)));
        auto it =
            std::find_if(cols.begin(), cols.end(), [&](const Column& c) { return upper(c.name) == upper(name); });
        if (it == cols.end()) {
            faults.push_back(
                _f("line 1, column '{}': unknown column of {} (the header was read with {} "
                   "between columns)",
                   name, table, separatorName(dialect.separator)));
            map.push_back(nullptr);
            continue;
        }
        if (std::find(map.begin(), map.end(), &*it) != map.end())
            faults.push_back(_f("line 1, column '{}': the column is given twice", name));
        map.push_back(&*it);
    }

    for (const auto& c : cols)
        if (c.required && std::find(map.begin(), map.end(), &c) == map.end())
            faults.push_back(_f("line 1, column {}: missing; {} needs it in every row", c.name, table));

    long loaded = 0;
    if (faults.empty()) {
        db.beginWrite();
        try {
            if (replace) db.exec("DELETE FROM " + table);
            const long long rowidBefore = lastRowid(db, table);
            std::vector<std::pair<long long, long>> added;  // rowid and line of each row loaded
            std::string names, marks;
            for (auto* c : map) {
                names += (names.empty() ? "" : ", ") + db.quoteName(c->name);
                marks += marks.empty() ? "?" : ", ?";
            }
            Stmt ins = db.prepare(fmt::format("INSERT INTO {} ({}) VALUES ({})", table, names, marks));
            Record r;
            while (reader.next(r)) {
                // A blank line, or a row of empty fields (";;;;"), holds no row.
                if (std::all_of(r.fields.begin(), r.fields.end(),
                                [](const std::string& f) { return ltrim(rtrim(f)).empty(); }))
                    continue;
                // Empty fields past the header's columns are the sheet's
                // unused columns.
                while (r.fields.size() > headerWidth && ltrim(rtrim(r.fields.back())).empty()) r.fields.pop_back();
                if (r.unclosed) {
                    // Everything after the opening quote would become one
                    // field, and the rows below it would be lost.
                    faults.push_back(_f("line {}: a quoted field has no closing quote (\")", r.line));
                    continue;
                }
                if (r.strayField >= 0) {
                    const std::size_t at = static_cast<std::size_t>(r.strayField);
                    faults.push_back(
                        _f("line {}, column {}: text after the closing quote (\") of the field; "
                           "a quote inside a quoted field is written twice (\"\")",
                           r.strayLine, at < map.size() ? map[at]->name : std::to_string(at + 1)));
                    continue;
                }
                if (r.fields.size() != map.size()) {
                    faults.push_back(
                        _f("line {}: {} fields where the header has {}", r.line, r.fields.size(), map.size()));
                    continue;
                }
                bool good = true;
                for (std::size_t i = 0; i < map.size(); ++i) {
                    const Column& c = *map[i];
                    std::string v = r.fields[i];
                    int at = static_cast<int>(i) + 1;
                    // A text the export marked with an apostrophe so that the
                    // spreadsheet would not take it for a formula.
                    if (c.kind == Kind::Text && dialect.decimalComma()) v = withoutTextMark(v);
                    std::string_view t = ltrim(rtrim(v));
                    // An amount as a spreadsheet shows it: "$ 6.500.000",
                    // with the currency sign and blanks (also no-break ones).
                    std::string bare;
                    if (c.kind == Kind::Real || c.kind == Kind::Whole) {
                        bare = withoutCurrency(t);
                        t = bare;
                    }
                    if (auto why = textFault(v)) {
                        faults.push_back(_f("line {}, column {}: {}", r.line, c.name, *why));
                        good = false;
                        continue;
                    }
                    if (auto why = outputFault(table, c.name, v)) {
                        faults.push_back(fmt::format("line {}, column {}: {}", r.line, c.name, *why));
                        good = false;
                        continue;
                    }
                    // A spreadsheet's decimal commas and dd/mm/yyyy dates in
                    // the canonical form the checks below read.
                    std::string canonical;
                    // PAR.VALOR is text that the parameter reader reads as a
                    // number with a decimal point or as an ISO date: a number
                    // with a decimal comma or a date dd/mm/yyyy written there
                    // is converted the same way.
                    const bool parValue = c.kind == Kind::Text && table == "PAR" && upper(c.name) == "VALOR";
                    // So is a health variable's value in EMV.VALOR, as `export --excel` writes it.
                    const bool emvValue = c.kind == Kind::Text && table == "EMV" && upper(c.name) == "VALOR";
                    const bool numericText = (parValue || emvValue) && looksNumeric(t);
                    std::optional<std::string> parDate;
                    if (parValue && dialect.decimalComma()) parDate = dayMonthYearToIso(t);
                    if (dialect.decimalComma() && !t.empty() &&
                        (c.kind == Kind::Real || c.kind == Kind::Whole || numericText)) {
                        if (auto n = decimalCommaToPoint(t)) {
                            canonical = *n;
                            t = canonical;
                        } else if (t.find('.') != std::string_view::npos) {
                            faults.push_back(
                                _f("line {}, column {}: '{}' is refused: in a file separated by {} the decimals "
                                   "follow a "
                                   "comma and '.' only separates thousands in groups of three (1.234.567,50)",
                                   r.line, c.name, v, separatorName(dialect.separator)));
                            good = false;
                            continue;
                        }
                    }
                    if (const CodeRule* rule = codeRule(table, c.name)) {
                        if (auto why = codeFault(*rule, v)) {
                            faults.push_back(_f("line {}, column {}: {}", r.line, c.name, *why));
                            good = false;
                            continue;
                        }
                    }
                    if (dialect.decimalComma() && c.kind == Kind::Date && !t.empty() && !isIsoDate(t)) {
                        if (auto iso = dayMonthYearToIso(t)) {
                            canonical = *iso;
                            t = canonical;
                        }
                    }
                    const char* numberHint =
                        dialect.decimalComma() ? _("use a decimal comma") : _("use a decimal point, no grouping");
                    const char* dateHint =
                        dialect.decimalComma() ? _("(write dd/mm/yyyy or YYYY-MM-DD)") : _("(write YYYY-MM-DD)");
                    switch (c.kind) {
                        case Kind::Text:
                            if (parDate)
                                ins.bind(at, *parDate);
                            else
                                ins.bind(at, numericText && !canonical.empty() ? canonical : v);
                            break;
                        case Kind::Date:
                            if (t.empty())
                                ins.bindNull(at);
                            else if (isIsoDate(t))
                                ins.bind(at, t);
                            else {
                                faults.push_back(
                                    _f("line {}, column {}: bad date '{}' {}", r.line, c.name, v, dateHint));
                                good = false;
                            }
                            break;
                        case Kind::Whole:
                            if (t.empty())
                                ins.bindNull(at);
                            else if (auto w = wholeOf(t))
                                ins.bind(at, *w);
                            else {
                                faults.push_back(
                                    _f("line {}, column {}: not a whole number '{}'", r.line, c.name, v));
                                good = false;
                            }
                            break;
                        case Kind::Real:
                            if (t.empty())
                                ins.bindNull(at);
                            else if (auto d = realOf(t))
                                ins.bind(at, *d);
                            else {
                                faults.push_back(
                                    _f("line {}, column {}: not a number '{}' ({}; at most "
                                       "10000000000000 in magnitude)",
                                       r.line, c.name, v, numberHint));
                                good = false;
                            }
                            break;
                    }
                }
                if (good) {
                    const host::Failure rc = ins.tryStep();
                    if (rc != host::Failure::None) {
                        std::string why = db.error();
                        // The file itself failed (a full disk, an I/O error):
                        // the engine may have given the transaction up, so
                        // no later row may go in on its own.
                        if (importFault(rc, db)) throw host::DatabaseFault(importStopped(table, rc, why));
                        if (rc == host::Failure::Duplicate) {
                            std::string keyCols = why.substr(why.find(':') + 1);
                            std::string shown;
                            for (std::size_t p = 0; p < keyCols.size(); ++p) {
                                std::size_t dot = keyCols.find('.', p);
                                std::size_t comma = keyCols.find(',', p);
                                if (dot == std::string::npos) break;
                                std::string col =
                                    keyCols.substr(dot + 1,
                                                   comma == std::string::npos ? std::string::npos : comma - dot - 1);
                                shown += (shown.empty() ? "" : ", ") + col;
                                if (comma == std::string::npos) break;
                                p = comma;
                            }
                            faults.push_back(_f("line {}, column {}: duplicate key", r.line, shown));
                        } else {
                            faults.push_back(_f("line {}: the row was refused: {}", r.line, why));
                        }
                    } else {
                        ++loaded;
                        added.emplace_back(db.lastInsertRowid(), r.line);
                    }
                }
                ins.reset();
            }
            if (faults.empty()) {
                refuseRepeatedRows(db, table, rowidBefore, added, o.allowDuplicates, faults);
                if (faults.empty()) recordImport(db, table, file, digest, loaded, replace);
                // The checks of `validate` on the table as loaded, as warnings.
                if (faults.empty() && checkImported(db, table) && o.strict)
                    faults.push_back(_("--strict: a check above found an error; correct the file and load it again"));
            }
        } catch (...) {
            rollbackQuietly(db);  // the engine may have rolled back already; the first failure is the one told
            throw;
        }
        if (!faults.empty()) {
            rollbackQuietly(db);
        } else {
            try {
                db.exec("COMMIT");
            } catch (const UsageError& e) {
                const host::Failure kind = db.lastFailure();
                rollbackQuietly(db);
                throw host::DatabaseFault(importStopped(table, kind, e.what()));
            }
        }
    }
    if (!faults.empty()) {
        for (const auto& f : faults) std::fprintf(stderr, "%s: %s\n", shown.c_str(), f.c_str());
        throw UsageError(n_f("{} has {} faulty entry; nothing was loaded into {}",
                             "{} has {} faulty entries; nothing was loaded into {}", faults.size(), shown,
                             faults.size(), table));
    }
    if (replace)
        std::fprintf(stderr,
                     n_("srfs1: loaded %ld row into %s (replacing its rows)\n",
                        "srfs1: loaded %ld rows into %s (replacing its rows)\n", static_cast<unsigned long>(loaded)),
                     loaded, table.c_str());
    else
        std::fprintf(stderr,
                     n_("srfs1: loaded %ld row into %s\n", "srfs1: loaded %ld rows into %s\n",
                        static_cast<unsigned long>(loaded)),
                     loaded, table.c_str());
    return 0;
}

int cmdExport(const std::string& path, const std::string& tableArg, const std::string& file, bool excel) {
    Db db = Db::openOurs(path);
    std::string table = checkTable(db, path, tableArg);
    // --excel: what a spreadsheet with Colombian settings opens as it is:
    // ';' between fields, decimal commas, dates dd/mm/yyyy, UTF-8 with its
    // byte-order mark (so accents are read right). `import` reads it back.
    const char sep = excel ? ';' : ',';
    std::vector<bool> isDate, isParValue, isNumberText;
    for (const Column& c : tableColumns(db, table)) {
        isDate.push_back(c.kind == Kind::Date);
        isParValue.push_back(table == "PAR" && upper(c.name) == "VALOR");
        isNumberText.push_back((table == "PAR" || table == "EMV") && upper(c.name) == "VALOR");
    }
    std::ostringstream out;
    if (excel) out << "\xEF\xBB\xBF";
    // The table's own columns, in the order the rows were loaded.
    std::string names;
    for (const ColumnInfo& c : db.columnsOf(table)) names += (names.empty() ? "" : ", ") + db.quoteName(c.name);
    Stmt s = db.prepare(fmt::format("SELECT {} FROM {} ORDER BY rowid", names, table));
    for (int i = 0; i < s.columns(); ++i) out << (i ? std::string(1, sep) : "") << csvField(s.name(i), sep);
    out << '\n';
    while (s.step()) {
        for (int i = 0; i < s.columns(); ++i) {
            if (i) out << sep;
            const std::size_t col = static_cast<std::size_t>(i);
            const bool date = col < isDate.size() && isDate[col];
            const bool parValue = col < isParValue.size() && isParValue[col];
            const bool numberText = col < isNumberText.size() && isNumberText[col];
            switch (s.valueType(i)) {
                case host::StoredValue::Type::Null: break;
                case host::StoredValue::Type::Integer: out << s.whole(i); break;
                case host::StoredValue::Type::Real:
                    out << (excel ? withDecimalComma(plainReal(s.real(i))) : formatReal(s.real(i)));
                    break;
                default: {
                    std::string v = s.text(i);
                    // A date, and a parameter's or a health variable's
                    // number or date, as the spreadsheet writes them, every
                    // stored digit kept; `import` turns them back.
                    if (excel && (date || (parValue && isIsoDate(v))))
                        v = isoToDayMonthYear(v);
                    else if (excel && numberText && isNumber(v, false) && v.find_first_of("eE") == std::string::npos)
                        v = withDecimalComma(v);
                    else if (excel && needsTextMark(v) && !isNumber(v, false))
                        v = markedAsText(v);
                    out << csvField(v, sep);
                    break;
                }
            }
        }
        out << '\n';
    }
    const std::string text = out.str();
    if (file.empty() || file == "-") {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            throw std::runtime_error(
                _f("The table {} could not be written to standard output ({}): free "
                   "some space or write to another file and run again.",
                   table, std::strerror(errno)));
        return 0;
    }
    // Written beside and put in place when whole, readable by its owner only.
    std::string why;
    std::string shown;
    if (!host::writeWholeFile(file, "export file", text, why, true, &shown)) throw std::runtime_error(shown);
    return 0;
}

Command addInitCommand(CLI::App& app) {
    struct Args {
        std::string db;
        std::optional<std::string> company;
    };
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("init", _("Create an empty host database"));
    cmd->add_option("DB", a->db, _("Database file to create, or a PostgreSQL database to make the tables in"))
        ->required();
    cmd->add_option("--company", a->company, _("The company's name, as the report's header shows it"));
    return {cmd, [a] { return cmdInit(a->db, a->company); }};
}

Command addImportCommand(CLI::App& app) {
    struct Args {
        std::string db, table, file;
        ImportOptions options;
    };
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("import", _("Load a CSV file or an .xlsx sheet into a table (all rows or none)"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_option("TABLE", a->table, _("Table name (EMP, PAR, MOV, ...)"))->required();
    cmd->add_option("FILE", a->file,
                    _("CSV file or .xlsx workbook with a header row of column names ('-': standard input); "
                      "',', ';' or tab between fields, UTF-8, UTF-16 or Windows-1252"))
        ->required();
    cmd->add_option("--sheet", a->options.sheet,
                    _("The sheet of an .xlsx workbook to load (by its name; default: the first)"));
    cmd->add_flag("--replace", a->options.replace, _("Delete the table's rows first"));
    cmd->add_flag("--again", a->options.again, _("Load a file whose content was already loaded into that table"));
    cmd->add_flag("--allow-duplicates", a->options.allowDuplicates,
                  _("Load rows that exactly repeat rows of the table or of the file"));
    cmd->add_option("--lock-timeout", a->options.lockTimeout,
                    _("Seconds to wait for another run to finish (default 60)"))
        ->check(wholeRange(0, 86400));
    cmd->add_flag("--strict", a->options.strict,
                  _("Refuse the file when the checks of 'srfs1 validate' find an error in its table"));
    return {cmd, [a] { return cmdImport(a->db, a->table, a->file, a->options); }};
}

Command addExportCommand(CLI::App& app) {
    struct Args {
        std::string db, table, file;
        bool excel = false;
    };
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("export", _("Write a table as CSV (to standard output by default)"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_option("TABLE", a->table, _("Table name"))->required();
    cmd->add_option("FILE", a->file, _("CSV file to write ('-': standard output)"));
    cmd->add_flag("--excel", a->excel,
                  _("As a spreadsheet with Colombian settings reads it: ';' between fields, decimal commas, "
                    "dates dd/mm/yyyy, UTF-8 with a byte-order mark"));
    return {cmd, [a] { return cmdExport(a->db, a->table, a->file, a->excel); }};
}

}  // namespace srfs::cli
