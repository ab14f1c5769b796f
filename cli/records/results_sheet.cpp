/*
 * Turns one recorded run into the bytes of an .xlsx workbook. The run's rows are first read from
 * the database into plain row structs, with the derivation's figures matched to columns by step
 * key. They are then written top to bottom, while running sums and counts build up for the totals
 * line. One table of figure columns sets the order, number formats and totals, and the figure
 * vectors share its index. The library writes to a file in a temporary folder, so the workbook
 * must be closed before the file is read back, and both must happen before the folder goes.
 */
#include "cli/records/results_sheet.h"

#include <fmt/format.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "cli/records/derivation.h"
#include "cli/records/run_record.h"
#include "host/i18n.h"

namespace srfs::cli {

namespace {

namespace fs = std::filesystem;

// The derivation's figures the sheet shows, by the key of their step, and
// how the totals line takes them.
enum class Total { None, Sum, Average };
struct FigureColumn {
    const char* key;
    const char* heading;
    // Used twice: for the cells' number format and for rounding the column's total.
    int decimals;
    Total total;
};
// The order here is the order on the sheet, and a figure's index is its place in
// SheetRow::figures, the sums, the counts and the formats. N_ only marks a heading for
// translation; _ looks it up when the heading row is built.
constexpr FigureColumn kFigureColumns[] = {
    {"income", N_("Income of the period"), 2, Total::Sum},
    {"pension", N_("Pension and AFC"), 0, Total::Sum},
    {"housing", N_("Housing interest"), 0, Total::Sum},
    {"prepaid", N_("Prepaid health"), 0, Total::Sum},
    {"dependents", N_("Dependents"), 0, Total::Sum},
    {"health", N_("Mandatory health"), 2, Total::Sum},
    {"net", N_("Income less deductions"), 0, Total::Sum},
    {"exempt", N_("Exempt income"), 2, Total::Sum},
    {"taxable", N_("Taxable base"), 0, Total::Sum},
    {"divisor", N_("Divisor (months)"), 2, Total::None},
    {"monthly", N_("Monthly taxable base"), 2, Total::Sum},
    {"uvt", N_("UVT value"), 0, Total::None},
    {"base_uvt", N_("Monthly base in UVT"), 2, Total::None},
    {"bracket", N_("Marginal rate %"), 2, Total::None},
    {"tax", N_("Tax in UVT"), 4, Total::None},
    {"table", N_("Table percentage"), 2, Total::Average},
};
constexpr std::size_t kFigureCount = sizeof kFigureColumns / sizeof kFigureColumns[0];

struct SheetRow {
    std::string code, name, oldProc, newProc, outcome;
    // Empty when the record holds NULL, which leaves a blank cell instead of a 0.
    std::optional<double> oldPct, newPct;
    std::vector<std::optional<double>> figures;  // by kFigureColumns
};

// A private folder for the workbook while the library writes it (it can
// only write to a named file), removed with what is in it.
class ScratchFolder {
public:
    ScratchFolder() {
        // A TMPDIR that is set but empty counts as unset.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/srfs1-sheet.XXXXXX";
        // mkdtemp writes the folder's real name over the X's in pattern, so path_ is taken only
        // afterwards. When it fails the constructor throws, and no destructor runs for a folder
        // that was never made.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(
                _f("No temporary folder could be made for the spreadsheet ({}); free some "
                   "space in {} or set TMPDIR to another folder.",
                   std::strerror(errno), tmp && *tmp ? tmp : "/tmp"));
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        // The error_code overload reports a failure without throwing, so a folder that can't be
        // removed doesn't disturb a result or an exception on its way out.
        fs::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, perhaps while the other still uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Reads the run's employees in SEQ order and hands back the run's year through `year`, which stays
// as it was when no such run is found. The year is read first because each derivation needs it.
std::vector<SheetRow> sheetRows(Db& db, const std::string& run, std::string& year,
                                const std::function<std::string(const std::string&)>& reasonWords) {
    {
        Stmt r = db.prepare("SELECT coalesce(ANO, '') FROM SRFS_RUN WHERE ID = ?");
        r.bind(1, run);
        if (r.step()) year = r.text(0);
    }
    // Columns are read by position below. FIGURES and FIGURES_PACKED must stay side by side at 8
    // and 9, as recordedFigures takes the index of the first.
    Stmt s = db.prepare(
        "SELECT EMPLEADO, coalesce(NOMBRE, ''), OLD_PORC_RFTE, NEW_PORC_RFTE, coalesce(OLD_PROCEDIMTO, ''), "
        "coalesce(NEW_PROCEDIMTO, ''), FATE, coalesce(REASON, ''), FIGURES, FIGURES_PACKED FROM SRFS_RUN_EMP "
        "WHERE RUN = ? ORDER BY SEQ");
    s.bind(1, run);
    std::vector<SheetRow> rows;
    while (s.step()) {
        SheetRow r;
        r.code = s.text(0);
        r.name = s.text(1);
        if (!s.isNull(2)) r.oldPct = s.real(2);
        if (!s.isNull(3)) r.newPct = s.real(3);
        r.oldProc = s.text(4);
        r.newProc = s.text(5);
        const std::string fate = s.text(6), reason = s.text(7);
        r.outcome = fate.empty() ? std::string() : std::string(_(fate.c_str()));
        if (!reason.empty()) r.outcome += ": " + (reasonWords ? reasonWords(reason) : reason);
        r.figures.assign(kFigureCount, std::nullopt);
        // Only a row with a new percentage gets figures, so the figure totals cover calculated
        // employees alone.
        if (r.newPct) {
            const Derivation d = derivationInWords(recordedFigures(s, 8), year);
            // Steps whose key has no column are passed over, and a value that is infinite or not a
            // number leaves its cell blank. If a key comes twice, the last finite value stays.
            for (const DerivationStep& step : d.steps)
                for (std::size_t i = 0; i < kFigureCount; ++i)
                    if (step.key == kFigureColumns[i].key && std::isfinite(step.value)) r.figures[i] = step.value;
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// Halves go away from zero: 2.125 to 2 decimals is 212.5, then 213, then 2.13.
double rounded(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

// 0 gives "#,##0" and 2 gives "#,##0.00"; the case for 0 avoids a format that ends in a bare
// point.
std::string numberFormat(int decimals) {
    return decimals == 0 ? std::string("#,##0") : "#,##0." + std::string(static_cast<std::size_t>(decimals), '0');
}

}  // namespace

std::string resultsWorkbook(Db& db, const std::string& run,
                            const std::function<std::string(const std::string&)>& reasonWords) {
    std::string year;
    const std::vector<SheetRow> rows = sheetRows(db, run, year, reasonWords);

    const ScratchFolder scratch;
    const std::string file = scratch.path() + "/results.xlsx";
    lxw_workbook_options options{};
    // The library keeps its own temporary files here too, so they go with the folder.
    options.tmpdir = const_cast<char*>(scratch.path().c_str());  // the library's field is not const
    // Rows go out as they are written (in order, the totals last), so that
    // a run of 100,000 employees does not hold the whole sheet in memory.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(file.c_str(), &options);
    if (wb == nullptr)
        throw std::runtime_error(
            _f("The spreadsheet of run {} could not be started in {}; free some memory or "
               "space and try again.",
               run, scratch.path()));
    lxw_worksheet* ws = workbook_add_worksheet(wb, _("Results"));
    lxw_format* head = workbook_add_format(wb);
    format_set_bold(head);
    format_set_text_wrap(head);
    format_set_align(head, LXW_ALIGN_VERTICAL_TOP);
    format_set_bg_color(head, 0xE8EDF2);
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_format* pct = workbook_add_format(wb);
    format_set_num_format(pct, "0.00");
    lxw_format* change = workbook_add_format(wb);
    // The three parts are for positive, negative and zero: 1.5 shows as +1.50, and no change as
    // 0.00.
    format_set_num_format(change, "+0.00;-0.00;0.00");
    std::vector<lxw_format*> figureFormat, figureTotalFormat;
    for (const FigureColumn& c : kFigureColumns) {
        lxw_format* f = workbook_add_format(wb);
        format_set_num_format(f, numberFormat(c.decimals).c_str());
        figureFormat.push_back(f);
        lxw_format* t = workbook_add_format(wb);
        format_set_num_format(t, numberFormat(c.decimals).c_str());
        format_set_bold(t);
        figureTotalFormat.push_back(t);
    }
    lxw_format* pctTotal = workbook_add_format(wb);
    format_set_num_format(pctTotal, "0.00");
    format_set_bold(pctTotal);

    // Every text goes in as a string cell, whatever its first character: a
    // name such as "=HYPERLINK(...)" stays a name.
    std::vector<std::string> headings = {
        _("Code"),          _("Name"),          _("Old %"),  _("New %"), _("Change (points)"),
        _("Old procedure"), _("New procedure"), _("Outcome")};
    // Taken before the figure headings are added, so it is 8 and figure i goes to column 8 + i.
    const auto firstFigure = static_cast<lxw_col_t>(headings.size());
    for (const FigureColumn& c : kFigureColumns) headings.emplace_back(_(c.heading));
    for (std::size_t i = 0; i < headings.size(); ++i)
        worksheet_write_string(ws, 0, static_cast<lxw_col_t>(i), headings[i].c_str(), head);

    lxw_row_t at = 1;
    long calculated = 0;
    double sumOld = 0, sumNew = 0;
    std::vector<double> sums(kFigureCount, 0);
    std::vector<long> counts(kFigureCount, 0);
    for (const SheetRow& r : rows) {
        worksheet_write_string(ws, at, 0, r.code.c_str(), nullptr);
        worksheet_write_string(ws, at, 1, r.name.c_str(), nullptr);
        if (r.oldPct) worksheet_write_number(ws, at, 2, *r.oldPct, pct);
        if (r.newPct) {
            worksheet_write_number(ws, at, 3, *r.newPct, pct);
            // A missing old percentage counts as 0, here and in sumOld: none before and 3.25 now
            // shows +3.25. Rounding drops the binary residue of the subtraction.
            worksheet_write_number(ws, at, 4, rounded(*r.newPct - r.oldPct.value_or(0), 2), change);
            ++calculated;
            sumOld += r.oldPct.value_or(0);
            sumNew += *r.newPct;
        }
        worksheet_write_string(ws, at, 5, r.oldProc.c_str(), nullptr);
        worksheet_write_string(ws, at, 6, r.newProc.c_str(), nullptr);
        worksheet_write_string(ws, at, 7, r.outcome.c_str(), nullptr);
        for (std::size_t i = 0; i < kFigureCount; ++i) {
            if (!r.figures[i]) continue;
            worksheet_write_number(ws, at, firstFigure + static_cast<lxw_col_t>(i), *r.figures[i], figureFormat[i]);
            sums[i] += *r.figures[i];
            ++counts[i];
        }
        ++at;
    }
    // The totals of the calculated employees: sums of the amounts, averages
    // of the percentages.
    const lxw_row_t totals = at + 1;
    const std::string label =
        n_f("Totals of the {} calculated employee (percentages: averages)",
            "Totals of the {} calculated employees (percentages: averages)", calculated, calculated);
    // A blank row parts the totals from the employees: three employees fill rows 1 to 3, `at` ends
    // at 4 and the totals go to row 5.
    worksheet_write_string(ws, totals, 0, label.c_str(), bold);
    if (calculated > 0) {
        const double n = static_cast<double>(calculated);
        worksheet_write_number(ws, totals, 2, rounded(sumOld / n, 2), pctTotal);
        worksheet_write_number(ws, totals, 3, rounded(sumNew / n, 2), pctTotal);
        // Worked out from the unrounded sums, so it can differ by a hundredth from the two
        // averages beside it: 1.004 and 2.006 show as 1.00 and 2.01, yet the change is 1.00.
        worksheet_write_number(ws, totals, 4, rounded((sumNew - sumOld) / n, 2), pctTotal);
    }
    for (std::size_t i = 0; i < kFigureCount; ++i) {
        if (kFigureColumns[i].total == Total::None || counts[i] == 0) continue;
        // An average divides by the rows that have the figure, not by all calculated employees: 2
        // and 4 among three employees give 3.
        const double v = kFigureColumns[i].total == Total::Sum ? sums[i] : sums[i] / static_cast<double>(counts[i]);
        worksheet_write_number(ws, totals, firstFigure + static_cast<lxw_col_t>(i),
                               rounded(v, kFigureColumns[i].decimals), figureTotalFormat[i]);
    }

    worksheet_set_column(ws, 0, 0, 12, nullptr);
    worksheet_set_column(ws, 1, 1, 34, nullptr);
    worksheet_set_column(ws, 2, 6, 10, nullptr);
    worksheet_set_column(ws, 7, 7, 40, nullptr);
    worksheet_set_column(ws, firstFigure, firstFigure + static_cast<lxw_col_t>(kFigureCount) - 1, 15, nullptr);
    worksheet_freeze_panes(ws, 1, 2);
    // The range ends at the last employee, so sorting or filtering leaves the totals alone. With
    // no employees there is nothing to filter.
    if (at > 1) worksheet_autofilter(ws, 0, 0, at - 1, firstFigure + static_cast<lxw_col_t>(kFigureCount) - 1);
    worksheet_set_landscape(ws);
    worksheet_repeat_rows(ws, 0, 0);

    // The .xlsx file is put together only here. The call also frees the workbook with its sheet
    // and formats, even when it fails, so none of them may be used afterwards.
    const lxw_error e = workbook_close(wb);
    if (e != LXW_NO_ERROR)
        throw std::runtime_error(
            _f("The spreadsheet of run {} could not be written ({}); free some space in {} "
               "and try again.",
               run, lxw_strerror(e), scratch.path()));
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The stream fails when the file could not be opened; the empty check catches a file that gave
    // no bytes.
    if (!in || bytes.str().empty())
        throw std::runtime_error(
            _f("The spreadsheet of run {} could not be read back from {}; try again.", run, scratch.path()));
    return bytes.str();
}

}  // namespace srfs::cli
