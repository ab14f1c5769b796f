/*
 * Reads one sheet of an .xlsx workbook from memory and turns it into lines of text separated by
 * ';', with decimal commas and ISO dates. readSheet works in a fixed order: it opens the ZIP
 * archive, finds the workbook part and the wanted sheet through relationships, loads the shared
 * texts and date styles, and only then parses the cells, which refer to both by index. Each XML
 * part is unpacked whole and run through parseXml, whose handlers collect into local variables of
 * the calling function. sheetAsText then needs nothing but the finished Sheet.
 */
#include "cli/data/workbook.h"

#include <expat.h>
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "cli/database.h"
#include "host/i18n.h"
#include "host/text.h"

namespace srfs::cli {

namespace {

// A part of the workbook larger than this is refused rather than unpacked
// (an archive can unpack to far more than its own size).
constexpr zip_uint64_t kMaxPart = zip_uint64_t{1} << 30;
// The sheet's limits as the spreadsheets have them.
constexpr long kMaxRows = 1048576;
// Columns are counted from 0 and rows from 1 while reading, so the last cell allowed, XFD1048576,
// has column index 16383.
constexpr long kMaxColumns = 16384;

using Attributes = std::map<std::string, std::string>;

// The local name of an element or attribute read with namespaces
// ("uri|name" -> "name").
std::string localName(const XML_Char* n) {
    // The search runs from the end because the namespace comes before the separator. Without it
    // the prefix a file has chosen no longer matters: r:id is read as "id".
    const char* bar = std::strrchr(n, '|');
    return bar ? bar + 1 : n;
}

// A handler left empty is skipped. The closures set here capture by reference, so what they write
// to must live until parseXml returns.
struct XmlHandlers {
    std::function<void(const std::string&, const Attributes&)> start;
    std::function<void(const std::string&)> end;
    std::function<void(std::string_view)> text;
};

// Parses one XML part with the handlers; false when it is not well-formed.
bool parseXml(const std::string& xml, XmlHandlers& h) {
    XML_Parser p = XML_ParserCreateNS("UTF-8", '|');
    if (p == nullptr) return false;
    // expat hands this pointer back to the callbacks. They are plain C functions, so their lambdas
    // can capture nothing and reach the handlers only this way.
    XML_SetUserData(p, &h);
    XML_SetElementHandler(
        p,
        [](void* data, const XML_Char* name, const XML_Char** attrs) {
            auto& hh = *static_cast<XmlHandlers*>(data);
            if (!hh.start) return;
            Attributes a;
            for (int i = 0; attrs[i] != nullptr; i += 2) a[localName(attrs[i])] = attrs[i + 1];
            hh.start(localName(name), a);
        },
        [](void* data, const XML_Char* name) {
            auto& hh = *static_cast<XmlHandlers*>(data);
            if (hh.end) hh.end(localName(name));
        });
    // expat may deliver one run of text in several calls, so a text handler has to append, not
    // assign.
    XML_SetCharacterDataHandler(p, [](void* data, const XML_Char* s, int len) {
        auto& hh = *static_cast<XmlHandlers*>(data);
        if (hh.text) hh.text(std::string_view(s, static_cast<std::size_t>(len)));
    });
    // The final 1 tells expat that the whole document is in this one call. The size fits an int
    // because Archive::part refuses more than 1 GiB.
    const bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// Keeps a ZIP archive open for as long as the object lives and unpacks its parts on request. It
// cannot be copied, since two objects would then discard the same handle.
class Archive {
public:
    Archive(std::string_view bytes, std::string_view shown) : shown_(shown) {
        zip_error_t error;
        zip_error_init(&error);
        // The 0 leaves the bytes with the caller: libzip reads them in place, so they must outlive
        // the Archive.
        zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (src != nullptr) {
            zip_ = zip_open_from_source(src, ZIP_RDONLY, &error);
            // An opened archive takes the source over; only when opening fails does it still have
            // to be freed here.
            if (zip_ == nullptr) zip_source_free(src);
        }
        if (zip_ == nullptr) {
            // Copied before zip_error_fini, which may release the message.
            const std::string why = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw UsageError(
                _f("{} is not a workbook that can be read (its archive is damaged: {}); open it in "
                   "the spreadsheet and save it again as .xlsx or as CSV.",
                   shown_, why));
        }
        zip_error_fini(&error);
    }
    ~Archive() {
        if (zip_ != nullptr) zip_discard(zip_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The part's text; none when the archive has no such part.
    std::optional<std::string> part(const std::string& name) {
        const zip_int64_t at = zip_name_locate(zip_, name.c_str(), 0);
        if (at < 0) return std::nullopt;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_, static_cast<zip_uint64_t>(at), 0, &st) != 0) damaged(name);
        // The size stated in the archive is tested before anything is unpacked. The loop below
        // counts the bytes that really come out, since the stated size may be absent or wrong.
        if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > kMaxPart)
            throw UsageError(
                _f("{}: the part {} of the workbook unpacks to more than 1 GiB; save the sheet as CSV "
                   "and import that.",
                   shown_, name));
        zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(at), 0);
        if (f == nullptr) damaged(name);
        std::string out;
        char buf[65536];
        while (true) {
            const zip_int64_t n = zip_fread(f, buf, sizeof buf);
            if (n < 0) {
                zip_fclose(f);
                damaged(name);
            }
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            if (out.size() > kMaxPart) {
                zip_fclose(f);
                throw UsageError(
                    _f("{}: the part {} of the workbook unpacks to more than 1 GiB; save the sheet "
                       "as CSV and import that.",
                       shown_, name));
            }
        }
        zip_fclose(f);
        return out;
    }

    // For a part the workbook cannot do without, where a missing one is an error and not an empty
    // result. A ZIP archive of another kind is refused here for want of its workbook part.
    std::string needed(const std::string& name) {
        auto p = part(name);
        if (!p)
            throw UsageError(
                _f("{} is not an .xlsx workbook (it has no {}); open it in the spreadsheet and save "
                   "it again as .xlsx or as CSV.",
                   shown_, name));
        return *p;
    }

    // Does not return, so the code in part after a call can rely on what was tested, such as f not
    // being null.
    [[noreturn]] void damaged(const std::string& name) {
        throw UsageError(
            _f("{}: the part {} of the workbook cannot be unpacked ({}); open it in the spreadsheet "
               "and save it again.",
               shown_, name, zip_strerror(zip_)));
    }

    [[noreturn]] void notXml(const std::string& name) {
        throw UsageError(
            _f("{}: the part {} of the workbook is not well-formed XML; open it in the spreadsheet "
               "and save it again.",
               shown_, name));
    }

private:
    std::string shown_;
    zip_t* zip_ = nullptr;
};

// "worksheets/sheet1.xml" beside "xl/workbook.xml" -> "xl/worksheets/sheet1.xml";
// a target from the root ("/xl/...") as it is.
std::string partPath(const std::string& base, const std::string& target) {
    if (!target.empty() && target[0] == '/') return target.substr(1);
    const auto slash = base.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    std::string t = target;
    // Each "../" takes one folder off: from "xl/worksheets/" the target "../media/a.png" leads to
    // "xl/media/a.png". At the root the folder stays empty.
    while (t.rfind("../", 0) == 0) {
        t.erase(0, 3);
        if (!dir.empty()) dir.pop_back();
        const auto up = dir.rfind('/');
        dir = up == std::string::npos ? std::string() : dir.substr(0, up + 1);
    }
    return dir + t;
}

// The relationships of a part: id -> target part.
std::map<std::string, std::string> relationships(Archive& a, const std::string& part) {
    const auto slash = part.rfind('/');
    // For "xl/workbook.xml" this is "xl/_rels/workbook.xml.rels"; for the empty name, which stands
    // for the package itself, it is "_rels/.rels".
    const std::string rels = (slash == std::string::npos ? std::string() : part.substr(0, slash + 1)) + "_rels/" +
                             (slash == std::string::npos ? part : part.substr(slash + 1)) + ".rels";
    std::map<std::string, std::string> m;
    auto xml = a.part(rels);
    // A part without relationships is no error here; the caller gets an empty map.
    if (!xml) return m;
    XmlHandlers h;
    h.start = [&](const std::string& n, const Attributes& at) {
        if (n != "Relationship") return;
        auto id = at.find("Id"), target = at.find("Target");
        if (id != at.end() && target != at.end()) m[id->second] = partPath(part, target->second);
    };
    if (!parseXml(*xml, h)) a.notXml(rels);
    return m;
}

// Reads the letters as a number in base 26 with the digits 1 to 26, then counts from 0: "A1" gives
// 0, "Z1" 25 and "AA1" 26 + 1 - 1 = 26. Without letters the result is -1, which readSheet treats
// as outside the sheet.
long columnIndex(std::string_view ref) {
    long c = 0;
    std::size_t i = 0;
    for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i)
        c = c * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    return i == 0 ? -1 : c - 1;
}

// The number after the letters, counted from 1: "B12" gives 12. A reference of letters alone gives
// -1, and readSheet then keeps the row it has.
long rowOf(std::string_view ref) {
    std::size_t i = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) ++i;
    if (i == ref.size()) return -1;
    return std::strtol(std::string(ref.substr(i)).c_str(), nullptr, 10);
}

bool sameIgnoringCase(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

}  // namespace

// These four bytes show a ZIP archive, not yet a workbook; readSheet finds out the rest from the
// parts inside.
bool looksLikeWorkbook(std::string_view bytes) { return bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

// The signature of the compound file that holds an .xls workbook; other old office documents share
// it.
bool looksLikeOldWorkbook(std::string_view bytes) { return bytes.substr(0, 4) == "\xD0\xCF\x11\xE0"; }

std::optional<std::string> workbookDay(double serial, bool system1904) {
    // Tested before the cast, because converting NaN or a huge double to long is undefined. In the
    // 1900 system 2958465 is 9999-12-31.
    if (!std::isfinite(serial) || serial < (system1904 ? 0 : 1) || serial > 2958465) return std::nullopt;
    // The fraction is the time of day and is dropped: 42374.75 becomes day 42374.
    long days = static_cast<long>(std::floor(serial));
    // Day numbers count from 1899-12-31 (day 1 is 1900-01-01) or from
    // 1904-01-01 (day 0). The 1900 system holds a 29 February 1900 (day 60)
    // that never was: from day 61 on, one day less.
    long civil = 0;  // days since 1970-01-01
    if (system1904)
        civil = days - 24107;  // 1904-01-01 (day 0) is 24,107 days before 1970-01-01
    else {
        if (days == 60) return std::nullopt;
        // Day 61 becomes 60, and 60 - 25568 = -25508 is 1900-03-01.
        if (days > 60) --days;
        civil = days - 25568;  // 1900-01-01 (day 1) is 25,567 days before 1970-01-01
    }
    // Civil date from days since 1970-01-01.
    civil += 719468;
    // Day 0 is now 0000-03-01. Years that begin in March have the leap day at their end, and the
    // calendar repeats every 400 years, or 146097 days. For serial 42374 in the 1900 system civil
    // is 736273 here, which gives era 5, doe 5788, yoe 15, doy 310, mp 10, d 5 and m 1:
    // 2016-01-05.
    const long era = (civil >= 0 ? civil : civil - 146096) / 146097;
    const long doe = civil - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts the months from March as 0. Five months from March on have 31, 30, 31, 30 and 31
    // days, together 153.
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began the March before, so their calendar year is one
    // more.
    if (m <= 2) ++y;
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

bool isDateFormat(int id, std::string_view code) {
    // Built-in formats are known by their id, and a workbook need not spell out their code, so
    // this test must come before the one for an empty code. The built-in times of day, 18 to 21,
    // are left out.
    if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return true;
    if (code.empty()) return false;
    // The letters outside quoted text, escaped characters and [...] parts
    // (colours, conditions, elapsed hours).
    std::string letters;
    // "[Red]0.00" leaves "0.00", and a quoted "days" after a 0 leaves just the 0. Without the
    // skipping, the d in either word would make a date of a plain number.
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            // Moves to the closing quote, and the loop steps past it. An unclosed quote ends the
            // scan, and the letters gathered so far decide.
            i = code.find('"', i + 1);
            if (i == std::string_view::npos) break;
        } else if (c == '\\' || c == '_' || c == '*') {
            // These signs take the next character with them, so the d in "\d" is not counted.
            ++i;
        } else if (c == '[') {
            i = code.find(']', i + 1);
            if (i == std::string_view::npos) break;
        } else {
            letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (letters.find_first_of("dy") != std::string::npos) return true;
    // "m" alone is a month; beside hours or seconds it is minutes.
    return letters.find('m') != std::string::npos && letters.find_first_of("hs") == std::string::npos;
}

// The bytes must stay valid for the whole call, since the archive reads from them. Without `only`
// the first sheet in the workbook's order is read. Empty cells at the end of a row are not stored,
// so rows may differ in length.
Sheet readSheet(std::string_view bytes, std::string_view shownName, const std::optional<std::string>& only) {
    const std::string shown(shownName);
    Archive a(bytes, shown);

    // The workbook part, as the package's relationships name it.
    std::string workbookPart = "xl/workbook.xml";
    // The empty name asks for the relationships of the package itself. When no target ends in
    // "workbook.xml", the usual path set above stands.
    for (const auto& [id, target] : relationships(a, "")) {
        (void)id;
        if (target.size() >= 12 && target.compare(target.size() - 12, 12, "workbook.xml") == 0) workbookPart = target;
    }
    bool system1904 = false;
    std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
    {
        const std::string xml = a.needed(workbookPart);
        XmlHandlers h;
        h.start = [&](const std::string& n, const Attributes& at) {
            if (n == "workbookPr") {
                auto d = at.find("date1904");
                // A workbook without this attribute counts its days in the 1900 system.
                system1904 = d != at.end() && (d->second == "1" || d->second == "true");
            } else if (n == "sheet") {
                // "id" is the relationship id (r:id without its prefix); the sheetId is an
                // attribute of its own and is not used.
                auto name = at.find("name"), id = at.find("id");
                if (name != at.end() && id != at.end()) sheets.emplace_back(name->second, id->second);
            }
        };
        if (!parseXml(xml, h)) a.notXml(workbookPart);
    }
    if (sheets.empty()) throw UsageError(_f("{}: the workbook has no sheet.", shown));
    std::size_t chosen = 0;
    if (only) {
        // An exact match goes first; a name that differs only in case is taken when there is none.
        auto it = std::find_if(sheets.begin(), sheets.end(), [&](const auto& s) { return s.first == *only; });
        if (it == sheets.end())
            it = std::find_if(sheets.begin(), sheets.end(),
                              [&](const auto& s) { return sameIgnoringCase(s.first, *only); });
        if (it == sheets.end()) {
            std::string names;
            for (const auto& s : sheets) names += (names.empty() ? "" : ", ") + s.first;
            throw UsageError(_f("{} has no sheet named '{}'; its sheets are {}.", shown, *only, names));
        }
        chosen = static_cast<std::size_t>(it - sheets.begin());
    }
    const auto rels = relationships(a, workbookPart);
    // The relationship id leads to the sheet's part. The number in a part's file name need not
    // match the sheet's position.
    const auto target = rels.find(sheets[chosen].second);
    if (target == rels.end())
        throw UsageError(
            _f("{}: the sheet '{}' has no part in the workbook; open it in the spreadsheet and save it "
               "again.",
               shown, sheets[chosen].first));

    // The shared texts.
    std::vector<std::string> shared;
    // Cells name these texts by position, so an empty si must add an entry too; leaving it out
    // would shift the texts after it.
    for (const auto& [id, part] : rels) {
        (void)id;
        if (part.size() < 17 || part.compare(part.size() - 17, 17, "sharedStrings.xml") != 0) continue;
        const auto xml = a.part(part);
        if (!xml) continue;
        std::string cur;
        // A text with mixed formatting is split over several t elements, which are joined: "Net "
        // and "pay" give "Net pay". The phonetic readings in rPh have t elements of their own and
        // are left out.
        bool inT = false, inPhonetic = false;
        XmlHandlers h;
        h.start = [&](const std::string& n, const Attributes&) {
            if (n == "si") cur.clear();
            if (n == "rPh") inPhonetic = true;
            if (n == "t" && !inPhonetic) inT = true;
        };
        h.end = [&](const std::string& n) {
            if (n == "t") inT = false;
            if (n == "rPh") inPhonetic = false;
            if (n == "si") shared.push_back(cur);
        };
        h.text = [&](std::string_view s) {
            if (inT) cur.append(s);
        };
        if (!parseXml(*xml, h)) a.notXml(part);
    }
    // Which cell styles show a date.
    std::vector<bool> dateStyle;
    for (const auto& [id, part] : rels) {
        (void)id;
        if (part.size() < 10 || part.compare(part.size() - 10, 10, "styles.xml") != 0) continue;
        const auto xml = a.part(part);
        if (!xml) continue;
        std::map<int, std::string> codes;
        std::vector<int> xfFormats;
        // xf elements also stand in cellStyleXfs. A cell's style is a position within cellXfs
        // alone, so counting the others would give cells the wrong format.
        bool inCellXfs = false;
        XmlHandlers h;
        h.start = [&](const std::string& n, const Attributes& at) {
            if (n == "numFmt") {
                auto fid = at.find("numFmtId"), code = at.find("formatCode");
                if (fid != at.end() && code != at.end()) codes[std::atoi(fid->second.c_str())] = code->second;
            } else if (n == "cellXfs") {
                inCellXfs = true;
            } else if (n == "xf" && inCellXfs) {
                auto fid = at.find("numFmtId");
                xfFormats.push_back(fid == at.end() ? 0 : std::atoi(fid->second.c_str()));
            }
        };
        h.end = [&](const std::string& n) {
            if (n == "cellXfs") inCellXfs = false;
        };
        if (!parseXml(*xml, h)) a.notXml(part);
        // Resolved after the parse, when the format codes are all known, so the order of the
        // elements does not matter. The index in dateStyle is the cell's style number.
        for (int fid : xfFormats) {
            auto code = codes.find(fid);
            dateStyle.push_back(isDateFormat(fid, code == codes.end() ? std::string_view() : code->second));
        }
    }

    Sheet sheet;
    sheet.name = sheets[chosen].first;
    const std::string sheetPart = target->second;
    const std::string xml = a.needed(sheetPart);
    // The position is kept between elements because a file may leave references out.
    long row = 0, col = -1;
    std::string type, value;
    int style = 0;
    bool inValue = false, inInline = false, tooLarge = false;
    XmlHandlers h;
    h.start = [&](const std::string& n, const Attributes& at) {
        if (n == "row") {
            auto r = at.find("r");
            row = r != at.end() ? std::strtol(r->second.c_str(), nullptr, 10) : row + 1;
            col = -1;
        } else if (n == "c") {
            auto r = at.find("r"), t = at.find("t"), s = at.find("s");
            // A cell without a reference follows the one before: after column B (1) comes 2. As
            // col is -1 at the start of a row, the first such cell lands at 0.
            col = r != at.end() ? columnIndex(r->second) : col + 1;
            // The row in the cell's own reference wins over that of its row element.
            if (r != at.end() && rowOf(r->second) > 0) row = rowOf(r->second);
            type = t == at.end() ? std::string("n") : t->second;
            style = s == at.end() ? 0 : std::atoi(s->second.c_str());
            value.clear();
        } else if (n == "v") {
            // Only v and is switch collecting on. The text of a formula, in an f element, is
            // passed over, so a formula cell gives the result saved with it.
            inValue = true;
        } else if (n == "is") {
            inInline = true;
        }
    };
    h.text = [&](std::string_view s) {
        if (inValue || inInline) value.append(s);
    };
    h.end = [&](const std::string& n) {
        if (n == "v") inValue = false;
        if (n == "is") inInline = false;
        if (n != "c") return;
        // Tested before the rows are resized, so that a wild reference cannot claim memory. The
        // flag puts the refusal off until the parse is over, which keeps its exception out of
        // expat's C code.
        if (row < 1 || row > kMaxRows || col < 0 || col >= kMaxColumns) {
            tooLarge = true;
            return;
        }
        SheetCell cell;
        if (type == "s") {
            const long i = std::strtol(value.c_str(), nullptr, 10);
            // An index outside the shared texts leaves the cell empty.
            if (!value.empty() && i >= 0 && static_cast<std::size_t>(i) < shared.size()) {
                cell.type = SheetCell::Type::Text;
                cell.text = shared[static_cast<std::size_t>(i)];
            }
        } else if (type == "str" || type == "inlineStr" || type == "e") {
            // An error cell ("e") keeps its text, such as #N/A, and so does not pass for an empty
            // one.
            cell.type = SheetCell::Type::Text;
            cell.text = value;
        } else if (type == "d") {
            cell.type = SheetCell::Type::Date;
            // Cuts off a time of day: "2016-01-05T08:30:00" becomes "2016-01-05".
            cell.text = value.substr(0, 10);
        } else if (!value.empty()) {  // "n" and "b"
            char* end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            // The whole value must read as a number; otherwise the branch below keeps it as text.
            if (end != value.c_str() && *end == '\0') {
                cell.type = SheetCell::Type::Number;
                cell.number = v;
                const bool date = style >= 0 && static_cast<std::size_t>(style) < dateStyle.size() &&
                                  dateStyle[static_cast<std::size_t>(style)];
                // A truth value ("b") stays 0 or 1 whatever its style. A day that workbookDay
                // refuses, such as 0 or 60 in the 1900 system, stays a number.
                if (date && type == "n")
                    if (auto day = workbookDay(v, system1904)) {
                        cell.type = SheetCell::Type::Date;
                        cell.text = *day;
                    }
            } else {
                cell.type = SheetCell::Type::Text;
                cell.text = value;
            }
        }
        // A cell with a style but no value ends here; storing it would widen its row.
        if (cell.type == SheetCell::Type::Empty) return;
        auto& rows = sheet.rows;
        // Rows the file skips become empty ones, so the index stays the sheet's row number less
        // one.
        if (rows.size() < static_cast<std::size_t>(row)) rows.resize(static_cast<std::size_t>(row));
        auto& cells = rows[static_cast<std::size_t>(row) - 1];
        if (cells.size() <= static_cast<std::size_t>(col)) cells.resize(static_cast<std::size_t>(col) + 1);
        cells[static_cast<std::size_t>(col)] = std::move(cell);
    };
    if (!parseXml(xml, h)) a.notXml(sheetPart);
    if (tooLarge)
        throw UsageError(
            _f("{}: the sheet '{}' has a cell outside {} rows and {} columns; open it in the "
               "spreadsheet and save it again.",
               shown, sheet.name, kMaxRows, kMaxColumns));
    return sheet;
}

std::string sheetAsText(const Sheet& sheet) {
    // A row's empty cells at its end are not in the sheet: each row of
    // cells gets the header's width.
    std::size_t width = 0;
    for (const auto& cells : sheet.rows)
        if (!cells.empty()) {
            // The first row that has cells is taken for the header.
            width = cells.size();
            break;
        }
    std::string out;
    const SheetCell empty;
    for (const auto& cells : sheet.rows) {
        // With a header of 4 cells, a row of 2 is written with 4 fields and a row of 5 keeps its
        // 5. An empty row still gets its line break, so line numbers match the sheet's rows as
        // long as no text holds a line break.
        const std::size_t n = cells.empty() ? 0 : std::max(width, cells.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (i) out += ';';
            const SheetCell& c = i < cells.size() ? cells[i] : empty;
            switch (c.type) {
                case SheetCell::Type::Empty: break;
                case SheetCell::Type::Number: {
                    // fmt writes the shortest digits that read back as the same double and no
                    // grouping, so 1234567.5 ends up as "1234567,5".
                    std::string n = fmt::format("{}", c.number);
                    std::replace(n.begin(), n.end(), '.', ',');
                    out += n;
                    break;
                }
                case SheetCell::Type::Date: out += c.text; break;
                case SheetCell::Type::Text:
                    if (c.text.find_first_of("\";\r\n") == std::string::npos) {
                        out += c.text;
                    } else {
                        out += '"';
                        // A quote inside is doubled: the text a;"b" is written as "a;""b""".
                        for (char ch : c.text) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                        out += '"';
                    }
                    break;
            }
        }
        out += '\n';
    }
    return out;
}

}  // namespace srfs::cli
