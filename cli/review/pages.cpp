// The review pages of a run: its results with their charts, one employee's
// derivation and trace lines, apply, undo and the downloads.

#include "cli/review/site.h"

#include <locale.h>

#include <limits>

namespace srfs::cli::review {

namespace {

// A step of 1, 2 or 5 times a power of ten near `raw`.
double niceStep(double raw) {
    // Written as a negation so that NaN, like zero and negative values, gives 1 and doesn't reach
    // the logarithm.
    if (!(raw > 0)) return 1;
    // p is the power of ten at or below raw, so f lies from 1 up to 10 and is rounded up to 1, 2,
    // 5 or 10. For 0.37, p is 0.1 and f 3.7, which gives a step of 0.5. Rounding up keeps the
    // number of intervals down.
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / p;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * p;
}

// Decimals that show a multiple of the step.
int decimalsOf(double step) { return step >= 1 ? 0 : step >= 0.1 ? 1 : 2; }

}  // namespace

// The histogram of new - old: its intervals from the data (at most about 20
// of 1, 2 or 5 times a power of ten); when every change is the same, one bar
// over that value.
std::string histogram(const std::vector<double>& changes) {
    // The drawing's size in SVG units, with L kept free at the left for the counts, T above for
    // the title and B below for the labels. The bars share what is left.
    const int W = 560, H = 240, L = 52, B = 40, T = 24;
    std::string svg = fmt::format(
        "<svg id=\"histogram\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" role=\"img\" "
        "aria-label=\"{}\"><text x=\"{}\" y=\"16\">{}</text>",
        W, H, W, H, htmlEscape(_("Histogram of the change")), L,
        htmlEscape(_("Employees by change of the percentage (new - old, points)")));
    // The smallest and largest elements below are dereferenced, so an empty list must leave here,
    // with the title and a sentence in place of the bars.
    if (changes.empty())
        return svg + fmt::format("<text x=\"{}\" y=\"{}\">{}</text></svg>", L, H / 2,
                                 htmlEscape(_("No employee calculated.")));
    const double lo = *std::min_element(changes.begin(), changes.end());
    const double hi = *std::max_element(changes.begin(), changes.end());
    // Changes less than 0.005 apart count as the same: the percentages are shown with two
    // decimals.
    const bool single = hi - lo < 0.005;
    // For changes from -3.2 to 8.1 the raw step is 11.3 / 20 = 0.565, which niceStep makes 1. The
    // intervals then start at -4, and there are floor(12.1) + 1 = 13 of them.
    const double width = single ? 1 : niceStep((hi - lo) / 20);
    // The start is a multiple of the width, so the labels are round numbers. The 1e-9 keeps a
    // quotient that should be whole, but came out a hair below, from falling one interval lower. A
    // single value gets an interval of width 1 with the value in its middle.
    const double start = single ? lo - 0.5 : std::floor(lo / width + 1e-9) * width;
    // The added 1 gives the largest change an interval even when it lies exactly on an edge, since
    // an interval holds its lower edge and not its upper one.
    const int bins = single ? 1 : std::max(1, static_cast<int>(std::floor((hi - start) / width + 1e-9)) + 1);
    std::vector<long> count(static_cast<std::size_t>(bins), 0);
    for (double c : changes) {
        // The same start, width and 1e-9 as for the number of intervals must be used here, or a
        // change on an edge could be counted beside its bar. The clamp then keeps the index within
        // the vector whatever the rounding does.
        int i = single ? 0 : static_cast<int>(std::floor((c - start) / width + 1e-9));
        i = std::clamp(i, 0, bins - 1);
        ++count[static_cast<std::size_t>(i)];
    }
    // At least 1, because there is at least one change; the heights below are divided by it.
    const long top = *std::max_element(count.begin(), count.end());
    const double bw = static_cast<double>(W - L - 10) / bins;
    const int ph = H - B - T;
    // Employees are counted whole, so the lines are never less than 1 apart. With 37 in the
    // tallest bar, 7.4 becomes 10 and the lines stand at 0, 10, 20 and 30.
    const double gridStep = std::max(1.0, niceStep(static_cast<double>(top) / 5));
    for (double g = 0; g <= static_cast<double>(top) + 1e-9; g += gridStep) {
        // SVG counts y downwards: zero employees lie at T + ph, the foot of the bars, and the
        // tallest bar reaches up to T.
        const double y = T + ph - ph * g / static_cast<double>(top);
        svg += fmt::format(
            "<line class=\"grid\" x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\"/><text x=\"{}\" "
            "y=\"{:.1f}\" text-anchor=\"end\">{}</text>",
            L, y, W - 10, y, L - 6, y + 4, num(g, 0));
    }
    // The labels take as many decimals as the width needs: none for a width of 2, one for 0.5, two
    // for 0.05.
    const int dec = single ? 2 : decimalsOf(width);
    for (int i = 0; i < bins; ++i) {
        const long n = count[static_cast<std::size_t>(i)];
        const double h = ph * static_cast<double>(n) / static_cast<double>(top);
        const double x = L + i * bw;
        const std::string range =
            single ? num(lo, 2) : _f("{} to {}", num(start + i * width, dec), num(start + (i + 1) * width, dec));
        // The bar starts 1 unit in and is 2 narrower than its interval, which leaves a gap between
        // neighbours. The title element gives the interval and its count when the pointer rests on
        // the bar.
        svg += fmt::format(
            "<rect class=\"bar\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" "
            "height=\"{:.1f}\"><title>{}</title></rect>",
            x + 1, T + ph - h, bw - 2, h, htmlEscape(_f("{}: {} employees", range, num(static_cast<double>(n), 0))));
    }
    if (single) {
        svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>", L + bw / 2, T + ph + 16,
                           num(lo, 2));
    } else {
        // The labels mark edges, not bars, so there is one more of them than there are intervals.
        // Past 12 intervals only each second edge is labelled, to keep the numbers apart: 13
        // intervals get labels at edges 0, 2, ... 12.
        for (int i = 0; i <= bins; ++i)
            if (bins <= 12 || i % 2 == 0)
                svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>", L + i * bw,
                                   T + ph + 16, num(start + i * width, dec));
    }
    svg += fmt::format("<line class=\"axis\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>", L, T + ph, W - 10, T + ph);
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text></svg>", (L + W) / 2, H - 6,
                       htmlEscape(_("change in percentage points")));
    return svg;
}

// Old against new percentage with the diagonal of no change: one dot per
// employee for a few hundred, else squares shaded by how many employees
// fall in each (so that 100,000 points still show where they lie).
std::string scatter(const std::vector<std::pair<double, double>>& points) {
    constexpr std::size_t kMaxDots = 400;
    constexpr int kCells = 48;
    const int S = 240, L = 40, B = 36, T = 24, W = S + L + 12, H = S + T + B;
    // Starting at 5 keeps the scale above zero when there are no points or all percentages are 0;
    // the positions are divided by it.
    double top = 5;
    // Both axes share one scale, taken from the larger of the old and new percentages. Without
    // that the diagonal wouldn't mean "no change".
    for (const auto& [a, b] : points) top = std::max({top, a, b});
    // Rounded up to a multiple of 5, so that a fifth of it is a whole number: 33.4 gives 35 and
    // lines at 0, 7, ... 35. Adding whole numbers is exact, so the loop below also reaches the
    // last line, at the top.
    top = std::ceil(top / 5) * 5;
    std::string svg = fmt::format(
        "<svg id=\"scatter\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" role=\"img\" "
        "aria-label=\"{}\"><text x=\"{}\" y=\"16\">{}</text>",
        W, H, W, H, htmlEscape(_("Old against new")), 4,
        htmlEscape(_("Old percentage (horizontal) and new (vertical)")));
    for (double g = 0; g <= top; g += top / 5) {
        // One pass draws the vertical and the horizontal line of the same value. y is turned round
        // because SVG counts it downwards.
        const double x = L + S * g / top, y = T + S - S * g / top;
        svg += fmt::format(
            "<line class=\"grid\" x1=\"{:.1f}\" y1=\"{}\" x2=\"{:.1f}\" y2=\"{}\"/><line class=\"grid\" "
            "x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\"/><text x=\"{:.1f}\" y=\"{}\" "
            "text-anchor=\"middle\">{}</text><text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>",
            x, T, x, T + S, L, y, L + S, y, x, T + S + 14, num(g, 0), L - 4, y + 4, num(g, 0));
    }
    svg += fmt::format("<line class=\"diag\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>", L, T + S, L + S, T);
    if (points.size() <= kMaxDots) {
        for (const auto& [a, b] : points)
            svg += fmt::format(
                "<circle class=\"dot\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\"><title>{} a {}</title></circle>",
                L + S * a / top, T + S - S * b / top, num(a, 2), num(b, 2));
    } else {
        // Only the squares that hold someone are kept, so the drawing has at most 48 x 48 = 2304
        // of them however many employees the run has.
        std::map<std::pair<int, int>, long> cells;
        // A value equal to the top would give 48, one past the last square; the clamp puts it in
        // square 47.
        auto cellOf = [&](double v) { return std::clamp(static_cast<int>(v / top * kCells), 0, kCells - 1); };
        for (const auto& [a, b] : points) ++cells[{cellOf(a), cellOf(b)}];
        long most = 1;
        for (const auto& [c, n] : cells) most = std::max(most, n);
        const double side = static_cast<double>(S) / kCells, step = top / kCells;
        for (const auto& [c, n] : cells) {
            // The shade grows with the logarithm of the count, so that one crowded square doesn't
            // make the others invisible. With 1000 in the fullest square, a lone employee gets
            // 0.15 + 0.85 * 0.693 / 6.909, about 0.24, and the fullest gets 1.
            const double shade =
                0.15 + 0.85 * std::log1p(static_cast<double>(n)) / std::log1p(static_cast<double>(most));
            svg += fmt::format(
                "<rect class=\"cell\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{:.2f}\" "
                "fill-opacity=\"{:.2f}\"><title>{}</title></rect>",
                L + c.first * side, T + S - (c.second + 1) * side, side, side, shade,
                htmlEscape(_f("{} to {} before, {} to {} after: {} employees", num(c.first * step, 2),
                              num((c.first + 1) * step, 2), num(c.second * step, 2), num((c.second + 1) * step, 2),
                              num(static_cast<double>(n), 0))));
        }
    }
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text></svg>", L + S / 2, H - 4,
                       htmlEscape(points.size() <= kMaxDots ? _("above the diagonal: up; below: down")
                                                            : _("darker: more employees; above the diagonal: up")));
    return svg;
}

namespace {}  // namespace

// Builds the page as one string: the run's facts, the actions its state allows, the charts, the
// counts and an empty table. Words from the record go through htmlEscape where they are text and
// through urlEncode inside a link; additions must keep to that.
void Site::results(const httplib::Request&, httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    auto r = runInfo(db, id);
    if (!r) return sendError(res, 404, _("Unknown run"), _("There is no run with that code in the record."));
    std::string kind = kindWords(r->kind);
    // toupper takes an int that must be a valid unsigned char, so the cast is needed for a letter
    // outside ASCII, whose char may be negative.
    kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
    std::string b = runningBanner() + "<h1>" + htmlEscape(r->dryRun ? _f("{} (dry run)", kind) : kind) + " " +
                    htmlEscape(r->id) + "</h1>";
    b += "<div class=\"box\" id=\"run-info\">";
    // An undo is described by the run it undoes, with a link to it; the other kinds by their
    // period, year and filter.
    if (r->kind == "undo")
        b += htmlEscape(_("Undoes run")) + " <a href=\"/runs/" + urlEncode(r->undoes) + "\">" +
             htmlEscape(r->undoes) + "</a>. ";
    else
        b += htmlEscape(_f("Period {} to {}, year {}", r->from, r->to, r->year)) +
             (r->filter.empty() ? htmlEscape(_(", no filter"))
                                : htmlEscape(_(", filter")) + " <code>" + htmlEscape(r->filter) + "</code>") +
             ". ";
    b += htmlEscape(_f("Start {}", r->started)) +
         (r->ended.empty() ? std::string() : htmlEscape(_f(", end {}", r->ended))) +
         (r->osUser.empty() ? std::string() : htmlEscape(_f(", user {}", r->osUser))) + ". " +
         htmlEscape(_("State:")) + " <b id=\"run-outcome\">" + htmlEscape(outcomeWords(r->outcome)) + "</b>. " +
         htmlEscape(r->dryRun ? std::string(_("Dry run: nothing was written to EMP or EMV."))
                              : _f("Employees written: {}.", num(static_cast<double>(r->written), 0)));
    if (!r->note.empty()) b += "<br>" + htmlEscape(reasonWords(r->note));
    b += "</div><div class=\"actions\">";
    // Only a finished dry run of kind "run" offers this; the dry runs of a check or an explanation
    // don't. The button decides what is shown, not what is allowed: apply asks planApply again
    // when the form arrives.
    if (r->kind == "run" && r->dryRun && r->outcome == "done")
        b +=
            "<form class=\"inline\" method=\"post\" action=\"/runs/" + urlEncode(id) + "/apply\" data-confirm=\"" +
            htmlEscape(_("Write these percentages to the payroll? First it is checked that no figure has changed.")) +
            "\">" + csrfField() + "<button type=\"submit\" id=\"apply\">" +
            htmlEscape(_("Apply: write these percentages")) + "</button></form>";
    // Needs a real run that wrote someone. A dry run has nothing to give back, and an undo isn't
    // itself undone from here.
    if (!r->dryRun && r->kind != "undo" && r->written > 0)
        b += "<form class=\"inline\" method=\"post\" action=\"/runs/" + urlEncode(id) + "/undo\" data-confirm=\"" +
             htmlEscape(_("Give every employee back the values he held before this run?")) + "\">" + csrfField() +
             "<button type=\"submit\" class=\"danger\" id=\"undo\">" + htmlEscape(_("Undo this run")) +
             "</button></form>";
    b += "<a id=\"dl-xlsx\" href=\"/runs/" + urlEncode(id) + "/results.xlsx\">" +
         htmlEscape(_("Spreadsheet (.xlsx)")) + "</a>";
    {
        // Asks only whether there is a heading, without reading it. textFile answers 404 when the
        // heading is null, so the link shows just when there is a file to give.
        Stmt h = db.prepare("SELECT CASE WHEN HEADING IS NULL THEN 0 ELSE 1 END FROM SRFS_RUN WHERE ID = ?");
        h.bind(1, id);
        if (h.step() && h.whole(0))
            b += "<a id=\"dl-text\" href=\"/runs/" + urlEncode(id) + "/text-file\">" + htmlEscape(_("Text file")) +
                 "</a>";
    }
    b += "<a id=\"dl-trace\" href=\"/runs/" + urlEncode(id) + "/trace\">" + htmlEscape(_("Trace")) + "</a>";
    // The report is a file in the output folder and not part of the record, so the link depends on
    // the file being there. The name must stay the one that report() opens.
    if (fs::exists(fs::path(o_.output) / ("SRFS1-" + id + ".pdf")))
        b += "<a id=\"dl-report\" href=\"/runs/" + urlEncode(id) + "/report.pdf\">" + htmlEscape(_("PDF report")) +
             "</a>";
    b += "</div>";

    // The charts and the counts from the record; the table's rows come
    // from /runs/ID/rows (all of them, paged, sorted and searched by the
    // page's script).
    std::vector<double> changes;
    std::vector<std::pair<double, double>> points;
    std::map<std::string, long> fates;
    long total = 0, nonPositive = 0;
    {
        // One pass over the employees feeds both charts and the counts. FIGURES_PACKED stands
        // right after FIGURES, here as in rows(), and recordedFigure is given the position of
        // FIGURES alone; keep the two together when changing the columns.
        Stmt e = db.prepare(
            "SELECT OLD_PORC_RFTE, NEW_PORC_RFTE, FATE, FIGURES, FIGURES_PACKED FROM SRFS_RUN_EMP WHERE RUN = ?");
        e.bind(1, id);
        while (e.step()) {
            ++total;
            ++fates[e.text(2)];
            // Without a new percentage the employee wasn't calculated: he counts in the total and
            // under his outcome, but has no place in the charts.
            if (e.isNull(1)) continue;
            // No old percentage counts as 0, so a new 8.07 shows as a change of 8.07 and as a
            // point on the left edge of the scatter. rows() sends null for it instead.
            const double oldPct = e.isNull(0) ? 0 : e.real(0);
            changes.push_back(e.real(1) - oldPct);
            points.emplace_back(oldPct, e.real(1));
            // A figure the record doesn't have is not taken for zero: such an employee isn't
            // counted here.
            const auto base = recordedFigure(e, 3, "RPT:BASE_GRAV");
            if (base && *base <= 0) ++nonPositive;
        }
    }
    if (r->kind != "undo") b += "<div class=\"charts\">" + histogram(changes) + scatter(points) + "</div>";
    b += "<p class=\"hint\" id=\"fate-counts\">";
    // The map is sorted by the stored word, so the order of the counts follows the stored words
    // and not their translations.
    for (const auto& [f, n] : fates) b += htmlEscape(fateWords(f)) + ": " + num(static_cast<double>(n), 0) + ". ";
    if (nonPositive > 0)
        b += "<span class=\"flag\">" +
             htmlEscape(_f("Taxable base negative or zero: {}.", num(static_cast<double>(nonPositive), 0))) +
             "</span> ";
    b += htmlEscape(_("Click a heading to sort and a code to see the employee's derivation.")) + "</p>";
    // The total is already known here and is written at once; the number shown starts at 0, since
    // the table has no rows yet.
    b += "<div class=\"filterbar\"><label class=\"inline\">" + htmlEscape(_("Search:")) +
         " <input type=\"search\" id=\"filter-rows\" "
         "placeholder=\"" +
         htmlEscape(_("code, name, outcome... (accents ignored)")) +
         "\"></label> "
         "<label class=\"inline\">" +
         htmlEscape(_("Show:")) + " <select id=\"row-kind\"><option value=\"\">" + htmlEscape(_("all")) +
         "</option>"
         "<option value=\"base\">" +
         htmlEscape(_("taxable base negative or zero")) +
         "</option>"
         "<option value=\"notcalc\">" +
         htmlEscape(_("employees not calculated")) +
         "</option></select></label> "
         "<label class=\"inline\">" +
         htmlEscape(_("Rows per page:")) +
         " <select id=\"page-size\"><option>10</option><option>25</option>"
         "<option selected>100</option><option>500</option><option value=\"0\">" +
         htmlEscape(_("all rows")) +
         "</option></select></label> "
         "<span id=\"shown\">" +
         htmlEscape(_("showing")) + " <span id=\"shown-count\">0</span> " + htmlEscape(_("of")) +
         " <span id=\"total-count\">" + num(static_cast<double>(total), 0) + "</span></span></div>";
    // The data-text attributes hand the page's script its sentences already translated. The table
    // has nine columns: the colspan of the loading row and the cells of the footer (one over two
    // columns, then seven) must add up to the same nine when a column is added.
    b += "<table class=\"results\" id=\"results\" data-rows=\"/runs/" + urlEncode(id) + "/rows\" data-run=\"" +
         urlEncode(id) + "\" data-text-base-flag=\"" + htmlEscape(_("Taxable base negative or zero")) +
         "\" data-text-no-match=\"" + htmlEscape(_("No employee matches the search.")) +
         "\" data-text-load-failed=\"" + htmlEscape(_("The results could not be loaded; load the page again.")) +
         // {} stand for the first and last row shown, the page and the pages.
         "\" data-text-page-info=\"" + htmlEscape(_("rows {} to {}, page {} of {}")) +
         "\"><thead><tr><th class=\"sortable\" data-key=\"code\">" + htmlEscape(_("Employee")) +
         "</th>"
         "<th class=\"sortable\" data-key=\"name\">" +
         htmlEscape(_("Name")) + "</th><th class=\"sortable num\" data-key=\"old\">" + htmlEscape(_("old %")) +
         ""
         "</th><th class=\"sortable num\" data-key=\"new\">" +
         htmlEscape(_("new %")) +
         "</th><th class=\"sortable num\" data-key=\"change\" "
         "id=\"sort-change\">" +
         htmlEscape(_("Change")) + "</th><th class=\"sortable\" data-key=\"proc\">" + htmlEscape(_("Procedure")) +
         "</th>"
         "<th class=\"sortable num\" data-key=\"base\">" +
         htmlEscape(_("Taxable base")) +
         "</th><th class=\"sortable num\" "
         "data-key=\"uvt\">" +
         htmlEscape(_("Monthly base UVT")) + "</th><th class=\"sortable\" data-key=\"outcome\">" +
         htmlEscape(_("Outcome")) +
         "</th></tr>"
         "</thead><tbody><tr><td colspan=\"9\" id=\"rows-loading\">" +
         htmlEscape(_("Loading the results...")) +
         "</td></tr></tbody>"
         "<tfoot><tr><td colspan=\"2\">" +
         htmlEscape(_("Totals of the")) + " <span id=\"totals-count\"></span> " +
         htmlEscape(_("calculated shown (average of the percentages)")) +
         "</td><td class=\"num\" id=\"total-old\"></td><td class=\"num\" "
         "id=\"total-new\"></td><td class=\"num\" id=\"total-change\"></td><td></td><td class=\"num\" "
         "id=\"total-base\"></td><td></td><td></td></tr></tfoot></table>"
         "<div class=\"pager\" id=\"pager\"><button type=\"button\" class=\"secondary\" id=\"page-prev\">&larr; " +
         htmlEscape(_("Previous")) +
         "</button> <span id=\"page-info\"></span> <button type=\"button\" class=\"secondary\" "
         "id=\"page-next\">" +
         htmlEscape(_("Next")) +
         " &rarr;</button></div>"
         "<noscript><p class=\"error\">" +
         htmlEscape(_("The results table needs JavaScript; the spreadsheet has the same rows.")) + "</p></noscript>";
    sendPage(res, 200, _f("Results {}", id), b);
}

namespace {

// The calculations of one step of the derivation, as `explain` shows them.
std::string stepDetails(const DerivationStep& s) {
    // No details, no list: an empty string keeps an empty ul out of the cell.
    if (s.details.empty()) return {};
    std::string b = "<ul class=\"calc\">";
    for (const auto& d : s.details) b += "<li>" + htmlEscape(colombianNumbers(d)) + "</li>";
    return b + "</ul>";
}

}  // namespace
// Sends all employees of the run in one JSON answer, in the order of SEQ. The answer is built
// whole in memory. Bytes that aren't valid UTF-8, in a name for instance, are replaced when it is
// written out; by default the JSON library would throw and the table would get no rows.
void Site::rows(httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    if (!runInfo(db, id))
        return sendError(res, 404, _("Unknown run"), _("There is no run with that code in the record."));
    // The texts that may be null come as empty strings. The two percentages are left null on
    // purpose, because null and 0 mean different things: not there, and zero per cent.
    Stmt e = db.prepare(
        "SELECT EMPLEADO, coalesce(NOMBRE, ''), OLD_PORC_RFTE, NEW_PORC_RFTE, coalesce(OLD_PROCEDIMTO, ''), "
        "coalesce(NEW_PROCEDIMTO, ''), FATE, coalesce(REASON, ''), FIGURES, FIGURES_PACKED FROM SRFS_RUN_EMP "
        "WHERE RUN = ? ORDER BY SEQ");
    e.bind(1, id);
    // One array per employee: code, name, old %, new %, procedure, taxable
    // base, monthly base in UVT, outcome in words, its class, and the marks
    // ("b": taxable base negative or zero, "n": not calculated).
    nlohmann::json all = nlohmann::json::array();
    // A figure, or null when the record has none (NaN stands for none here).
    auto number = [](double v) { return std::isnan(v) ? nlohmann::json(nullptr) : nlohmann::json(v); };
    // JSON has no NaN, so the values travel as NaN only inside this method and pass through
    // number() on their way out.
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    while (e.step()) {
        // As in results(), a new percentage in the record is what makes an employee calculated.
        // Without one, his base and UVT figures are left out too, even if the record holds some.
        const bool calc = !e.isNull(3);
        const std::string fate = e.text(6), reason = e.text(7);
        const double base = calc ? recordedFigure(e, 8, "RPT:BASE_GRAV").value_or(none) : none;
        const double uvt = calc ? recordedFigure(e, 8, "wBaseTabla$").value_or(none) : none;
        std::string marks;
        if (base <= 0) marks += 'b';  // false for NaN
        if (fate == "not calculated") marks += 'n';
        std::string proc = e.text(4);
        // The arrow appears only when a new procedure is recorded: "2" before and "1" after give
        // "2 → 1", while an employee with no new one shows just "2".
        if (!e.text(5).empty()) proc += " → " + e.text(5);
        // The ten values are told apart by position alone, so a new one belongs at the end unless
        // the script changes with it. The change between the percentages isn't sent, as it follows
        // from the old and the new one.
        all.push_back({e.text(0), e.text(1), number(e.isNull(2) ? none : e.real(2)), number(calc ? e.real(3) : none),
                       proc, number(base), number(uvt),
                       fateWords(fate) + (reason.empty() ? "" : ": " + reasonWords(reason)), fateClass(fate), marks});
    }
    // With its charset named the answer goes out as it is: the server's
    // compression (brotli at its slowest setting) took 20 s over the 13 MB of
    // 100,000 employees, far longer than sending them whole.
    res.set_content(withoutConnection(all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
                    "application/json; charset=utf-8");
}

void Site::workbook(httplib::Response& res, const std::string& id) {
    // Opening the record and building the workbook both lie inside the try, so a failure of either
    // gives an error page with its reason. The headers are set only once the bytes are complete,
    // and no half-made file goes out.
    try {
        Db db = Db::openOurs(db_);
        if (!runInfo(db, id))
            return sendError(res, 404, _("Unknown run"), _("There is no run with that code in the record."));
        // The pages are Spanish, and so is the workbook they give: its
        // headings from the Spanish catalog (this thread only), its reasons
        // as the pages word them.
        std::string bytes;
        {
            // The Spanish catalog holds while this object lives, so the block ends right after the
            // workbook is built; the bytes are declared outside to outlast it.
            const SpanishMessages spanish;
            bytes = resultsWorkbook(db, id, [](const std::string& r) { return reasonWords(r); });
        }
        res.set_header("Content-Disposition", "attachment; filename=\"SRFS1-" + id + ".xlsx\"");
        res.set_content(bytes, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    } catch (const std::exception& e) { sendError(res, 500, _("No spreadsheet"), sentenceOf(e.what())); }
}

// Shows one employee of one run in three parts: the outcome as recorded, the derivation rebuilt in
// words from the recorded figures, and his lines of the trace. Nothing is calculated again here;
// where the lines are missing, a form offers the explanation run that makes them.
void Site::employee(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    auto r = runInfo(db, id);
    const std::string code = req.get_param_value("code");
    // The employee is looked up only when the run exists. An unknown run and an unknown employee
    // then share one answer, and past it both r and the first row can be used.
    const auto rows = r ? empRows(db, id, code) : std::vector<EmpRow>{};
    if (!r || rows.empty())
        return sendError(res, 404, _("Unknown employee"), _("That employee is not in the record of that run."));
    const EmpRow& e = rows.front();
    std::string b = "<p><a href=\"/runs/" + urlEncode(id) + "\">&larr; " + htmlEscape(_f("Results of run {}", id)) +
                    "</a></p><h1>" + htmlEscape(e.code) + " " + htmlEscape(e.name) + "</h1>";
    // A percentage that isn't recorded shows as "-" and not as 0, which would read as a result.
    b += "<div class=\"box\" id=\"emp-outcome\">" + htmlEscape(_("Old percentage")) + " <b>" +
         (e.oldPct ? num(*e.oldPct, 2) : std::string("-")) + "</b> " + htmlEscape(_f("(procedure {})", e.oldProc)) +
         ", " + htmlEscape(_("new")) + " <b id=\"emp-new\">" + (e.newPct ? num(*e.newPct, 2) : std::string("-")) +
         "</b>" + (e.newProc.empty() ? std::string() : " " + htmlEscape(_f("(procedure {})", e.newProc))) + ". " +
         htmlEscape(_("Outcome:")) + " " + htmlEscape(fateWords(e.fate)) +
         (e.reason.empty() ? "" : ": " + htmlEscape(reasonWords(e.reason))) + ".</div>";
    // The derivation is told in the user's language; the pages' is Spanish.
    const Derivation d = [&] {
        // The language must be set before the derivation is worded and put back straight after, so
        // both steps sit in a lambda; this also lets d be const.
        const SpanishMessages spanish;
        // Without a new percentage the figures are passed as empty, whatever the record holds, so
        // that no derivation is told for a result that doesn't exist.
        return derivationInWords(e.newPct ? e.figures : std::string(), r->year);
    }();
    b += "<h2>" + htmlEscape(_("How the percentage was reached")) + "</h2>";
    // This test must come before the one for empty steps. An undo has no calculation either, and
    // would otherwise be told as an employee left uncalculated.
    if (r->kind == "undo") {
        b += "<p>" +
             htmlEscape(_("Undo does not calculate: it gave the employee back the values he held before run")) +
             " <a href=\"/runs/" + urlEncode(r->undoes) + "/employee?code=" + urlEncode(e.code) + "\">" +
             htmlEscape(r->undoes) + "</a>" + htmlEscape(_(", where his derivation is.")) + "</p>";
    } else if (d.steps.empty()) {
        b += "<p>" + htmlEscape(_("The employee was not calculated in this run; the outcome above says why.")) +
             "</p>";
    } else {
        b += "<p class=\"hint\">" +
             htmlEscape(_("Every line is a step of the calculation with the figure the run recorded; all of them can "
                          "be checked with a calculator.")) +
             "</p><table class=\"chain\" id=\"derivation\"><thead><tr><th></th>"
             "<th class=\"num\">" +
             htmlEscape(_("Figure")) + "</th><th>" + htmlEscape(_("Concept")) + "</th><th>" +
             htmlEscape(_("Rule applied")) + "</th></tr></thead><tbody>";
        // The hyphen and the slash of the stored operations become the proper minus and division
        // signs; other signs pass as they are. Numbers are put in the Colombian form before the
        // escaping, as the last change to the text.
        for (const auto& s : d.steps)
            b += "<tr><td class=\"op\">" +
                 htmlEscape(s.op == "-"   ? "−"
                            : s.op == "/" ? "÷"
                                          : s.op) +
                 "</td><td class=\"fig\">" + htmlEscape(colombianNumbers(s.figure)) + "</td><td>" +
                 htmlEscape(s.name) + "</td><td>" + htmlEscape(colombianNumbers(s.rule)) + stepDetails(s) +
                 "</td></tr>";
        b += "</tbody></table>";
        // The steps that could be rebuilt are shown even when some are missing, with this sentence
        // to say so.
        if (!d.complete)
            b += "<p class=\"hint\">" + htmlEscape(_("Older record: figures of the chain are missing.")) + "</p>";
    }
    // His trace lines: the block of the run's trace that starts at his
    // calculation, when the run was traced.
    Stmt t = db.prepare("SELECT RECORD FROM RRU WHERE RUN = ? ORDER BY ID");
    t.bind(1, id);
    std::string lines;
    bool in = false;
    // Trailing blanks are cut from the code, as from the lines below, so that padding on either
    // side doesn't spoil the comparison.
    const std::string mark = "INICIA CALCULO EMPLEADO " + std::string(rtrim(e.code));
    while (t.step()) {
        const std::string line(rtrim(t.text(0)));
        // Each line that starts a calculation decides anew whether the block is his, so the next
        // employee's start closes it. For the last employee the block runs to the end of the
        // trace.
        if (line.find("INICIA CALCULO EMPLEADO ") != std::string::npos) {
            // The code must end where the mark ends: at the end of the line, a hyphen or a blank.
            // Otherwise code "12" would also take the block of "123", whose line contains the same
            // mark followed by "3".
            const auto at = line.find(mark);
            in = at != std::string::npos &&
                 (at + mark.size() == line.size() || line[at + mark.size()] == '-' || line[at + mark.size()] == ' ');
        }
        if (in) lines += line + "\n";
    }
    b += "<h2>" + htmlEscape(_("Lines of the trace")) + "</h2>";
    // The presence of lines decides, not the kind of run, so whoever has none in this run gets the
    // form.
    if (!lines.empty()) {
        b += "<pre class=\"trace\" id=\"trace\">" + htmlEscape(lines) + "</pre>";
    } else {
        b += "<p>" +
             htmlEscape(_("This run did not trace the employee. An explanation calculates him again as a dry run (it "
                          "writes nothing) and keeps his whole trace.")) +
             "</p><form method=\"post\" action=\"/runs/" + urlEncode(id) + "/explain\">" + csrfField() +
             "<input type=\"hidden\" name=\"code\" value=\"" + htmlEscape(e.code) +
             "\"><button type=\"submit\" class=\"secondary\" id=\"explain\">" + htmlEscape(_("Trace this employee")) +
             "</button></form>";
    }
    sendPage(res, 200, _f("Employee {}", e.code), b);
}

// Runs the calculation again for one employee as a traced dry run and leads to his page in that
// new run; the record of the run he was viewed in stays as it was. The run is made within the
// request and not as a job, so the browser waits for it.
void Site::explainEmployee(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    // The check of the form's code comes first, before the database is opened or a run is looked
    // up.
    if (!csrfOk(req))
        return sendError(res, 403, _("Request refused"),
                         _("The request does not carry this page's security code; go back to the page and use the "
                           "button from there."));
    Db db = Db::openOurs(db_);
    auto r = runInfo(db, id);
    const std::string code = req.get_param_value("code");
    if (!r || empRows(db, id, code).empty())
        return sendError(res, 404, _("Unknown employee"), _("That employee is not in the record of that run."));
    if (busy())
        return sendError(res, 409, _("Run in progress"),
                         _("A run for this company is already in progress; wait for it to finish and try again."));
    if (lockTaken()) return refuseLockTaken(res);
    // The period and the year come from the recorded run, so the same months are calculated; the
    // folder and the concept code come from this server's own options. The data is read as it
    // stands now, so the figures may differ from those recorded.
    RunOptions o;
    o.from = r->from;
    o.to = r->to;
    o.year = r->year;
    o.web = true;
    o.user = "explain";
    o.pathbase = o_.output;
    o.conceptCode = o_.conceptCode;
    // The setting that keeps this from writing to the payroll.
    o.dryRun = true;
    o.yes = true;
    o.lockTimeout = kLockWait;
    // Takes the place of the recorded run's own filter. The filter is SQL text and not a bound
    // value, so the code must pass through sqlLiteral.
    o.filter = "EMP.EMPLEADO = " + sqlLiteral(code);
    try {
        RunResult x = runOnce(db_, o, {{"RETDEBUGEMP", code}}, "explain");
        // 303 makes the browser fetch the new page with GET, so loading it again doesn't start
        // another run.
        res.status = 303;
        res.set_header("Location", "/runs/" + urlEncode(x.runId) + "/employee?code=" + urlEncode(code));
    } catch (const std::exception& e) { sendError(res, 409, _("Could not trace"), sentenceOf(e.what())); }
}

// Writes the percentages of a reviewed dry run. The request only checks and starts a job, then
// sends the browser to /job; the job makes the report, checks that the figures still hold and
// writes. Its result is told through the fields of Job, under its mutex.
void Site::apply(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    if (!csrfOk(req))
        return sendError(res, 403, _("Request refused"),
                         _("The request does not carry this page's security code; go back to the run's page and "
                           "use the button from there."));
    ApplyPlan plan;
    try {
        // The plan is made before looking for other runs, so a run that can't be applied is
        // refused with its own reason even while another is at work.
        plan = planApply(db_, id);
    } catch (const UsageError& e) { return sendError(res, 400, _("Cannot apply"), e.what()); }
    if (busy())
        return sendError(res, 409, _("Run in progress"),
                         _("A run for this company is already in progress; wait for it to finish and try again."));
    if (lockTaken()) return refuseLockTaken(res);
    // What belongs to this server and not to the reviewed run. The job uses it twice: copied into
    // the settings of the report, and passed to applyRun as it is.
    RunOptions where;
    where.pathbase = o_.output;
    where.conceptCode = o_.conceptCode;
    where.lockTimeout = kLockWait;
    // The number of employees the reviewed run selected, given to startJob as the expected count;
    // 0 if the run isn't found. The block closes the record before the job begins.
    long expected = 0;
    {
        Db db = openRecord(db_);
        auto info = runInfo(db, plan.reviewed);
        expected = info ? info->selected : 0;
    }
    // Must come before the lambda, which takes its own copy of the plan; a later change wouldn't
    // reach the job.
    plan.options.company = o_.company;
    // plan and where are captured by value because this method returns while the job is still at
    // work, and references to its locals would dangle. The job also uses this, so the Site must
    // outlive it.
    const bool started = startJob("apply", expected, plan.reviewed, [this, plan, where](Job& job) {
        // A copy to change: what a lambda captures by value is const inside it, and applyRun is to
        // get the plan as it was made.
        RunOptions settings = plan.options;
        settings.pathbase = where.pathbase;
        settings.conceptCode = where.conceptCode;
        settings.lockTimeout = kLockWait;
        std::string reportNote;
        setMessage(job, _("Step 1 of 3, the report"));
        // The report is made before there is a run to name it after. The path is kept, and
        // fileReport ties it to the applied run at the end.
        const std::string pdf = makeReport(settings, reportNote, job);
        {
            // The id is emptied along with the message so that the callback below can tell the
            // first run it hears of from the second. The lock ends with this block: the callback
            // takes the same mutex, and holding it across applyRun would block the job on itself.
            std::lock_guard<std::mutex> g(job.m);
            job.message = _("Step 2 of 3, checking that the figures did not change");
            job.runId.clear();
        }
        // The callback gets the id of each run as it comes. The first finds runId empty and leaves
        // "Step 2"; a later, different id is the writing run and moves the message to step 3. The
        // same id given twice changes nothing.
        ApplyResult a = applyRun(db_, plan, where, [&](const std::string& run) {
            std::lock_guard<std::mutex> g(job.m);
            // The check comes first, then the real run.
            if (!job.runId.empty() && run != job.runId) job.message = _("Step 3 of 3, writing the percentages");
            job.runId = run;
        });
        std::lock_guard<std::mutex> g(job.m);
        // No applied run means the check found differences and stopped before writing. The
        // differences are kept for the job's page, and the next link goes back to the dry run that
        // was reviewed.
        if (a.applied.empty()) {
            job.state = "refused";
            job.differences = a.differences;
            job.message =
                _f("Nothing was written: the figures of {} employee(s) are no longer those of the dry run reviewed "
                   "(the data changed since). Make and review a new dry run.{}",
                   num(static_cast<double>(a.differences.size()), 0),
                   a.appliedBefore.empty()
                       ? std::string()
                       : " " + _f("This dry run was already applied in run {}.", a.appliedBefore));
            job.next = "/runs/" + urlEncode(plan.reviewed);
            return;
        }
        job.next = "/runs/" + urlEncode(a.applied);
        // Here the percentages were written, but some aren't those reviewed. The state is "failed"
        // although the run exists, and the next link leads to that run, where the undo is offered.
        // The return comes before the report is filed, so it isn't filed under this run.
        if (!a.afterwards.empty()) {
            job.state = "failed";
            job.message =
                _f("Run {} wrote figures other than those reviewed for {} employee(s) (the data changed while it "
                   "ran); review them and undo the run if need be.",
                   a.applied, num(static_cast<double>(a.afterwards.size()), 0));
            return;
        }
        job.message = _f("Applied as run {}: {}", a.applied, fateCounts(db_, a.applied)) + reportNote;
        fileReport(pdf, a.applied);
    });
    // busy() above was only a look: another request may have started a job since. startJob has the
    // last word, and its refusal is answered in the same way.
    if (!started) return refuseBusy(res);
    res.status = 303;
    res.set_header("Location", "/job");
}

// Gives back the values held before a run, within the request itself and not as a job. The order
// is that of the other actions: the form's code, a run in progress, the run's existence, then the
// lock.
void Site::undo(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    if (!csrfOk(req))
        return sendError(res, 403, _("Request refused"),
                         _("The request does not carry this page's security code; go back to the run's page and "
                           "use the button from there."));
    if (busy())
        return sendError(res, 409, _("Run in progress"),
                         _("A run for this company is already in progress; wait for it to finish and try again."));
    try {
        {
            // The block ends this connection before undoRecorded does its own work on the same
            // database.
            Db db = Db::openOurs(db_);
            if (!runInfo(db, id))
                return sendError(res, 404, _("Unknown run"), _("There is no run with that code in the record."));
        }
        if (lockTaken()) return refuseLockTaken(res);
        // Waits for the lock up to kLockWait, since another process may take it after the look
        // above. What it throws becomes the 409 page below, with the reason as a sentence.
        const UndoRecord u = undoRecorded(db_, id, kLockWait);
        res.status = 303;
        // When the answer names a run in undoneBy, that page is opened, otherwise the one in self.
        // In both cases the browser ends on a page it can load again without undoing twice.
        res.set_header("Location", "/runs/" + urlEncode(u.undoneBy.empty() ? u.self : u.undoneBy));
    } catch (const std::exception& e) { sendError(res, 409, _("Could not undo"), sentenceOf(e.what())); }
}

// Puts the text file together again from the record: the heading of the run, then the line kept
// for each employee. No file on disk is needed.
void Site::textFile(httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    Stmt h = db.prepare("SELECT HEADING FROM SRFS_RUN WHERE ID = ?");
    h.bind(1, id);
    // An unknown run gives no row and a run without a text file gives a null heading; both get the
    // same answer. The order of the tests matters, as the column can only be looked at after a row
    // was read.
    if (!h.step() || h.isNull(0)) return sendError(res, 404, _("No text file"), _("That run wrote no text file."));
    // Each line ends in CR LF, the last one too, whatever system the server runs on.
    std::string text = h.text(0) + "\r\n";
    // Employees without a line are skipped, so the file may have fewer lines than the run has
    // employees. SEQ keeps the order of the run.
    Stmt l = db.prepare("SELECT TEXT_LINE FROM SRFS_RUN_EMP WHERE RUN = ? AND TEXT_LINE IS NOT NULL ORDER BY SEQ");
    l.bind(1, id);
    while (l.step()) text += l.text(0) + "\r\n";
    res.set_header("Content-Disposition", "attachment; filename=\"SRFS1-" + id + ".txt\"");
    res.set_content(text, "text/plain; charset=utf-8");
}

void Site::trace(httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    // Asked apart from the trace itself, because a run that wasn't traced has no lines either: it
    // gives an empty file, while an unknown run gives 404.
    if (!runInfo(db, id))
        return sendError(res, 404, _("Unknown run"), _("There is no run with that code in the record."));
    // The whole trace of the run in the order of ID, with the blanks at the end of each record
    // cut; employee() shows one block of the same lines.
    Stmt s = db.prepare("SELECT RECORD FROM RRU WHERE RUN = ? ORDER BY ID");
    s.bind(1, id);
    std::string text;
    while (s.step()) text += std::string(rtrim(s.text(0))) + "\n";
    res.set_header("Content-Disposition", "attachment; filename=\"SRFS1-" + id + "-traza.txt\"");
    res.set_content(text, "text/plain; charset=utf-8");
}

void Site::report(httplib::Response& res, const std::string& id) {
    // The record isn't asked: the file alone decides, so a run whose report was made elsewhere or
    // removed gets the 404 below. The name follows the pattern results() looks for.
    const fs::path pdf = fs::path(o_.output) / ("SRFS1-" + id + ".pdf");
    // Opened as binary, so that no line-end translation changes the bytes of the PDF. The file is
    // then read whole into memory before it is sent.
    std::ifstream in(pdf, std::ios::binary);
    if (!in) return sendError(res, 404, _("No report"), _("This server has no PDF report of that run."));
    std::ostringstream s;
    s << in.rdbuf();
    res.set_header("Content-Disposition", "attachment; filename=\"SRFS1-" + id + ".pdf\"");
    res.set_content(s.str(), "application/pdf");
}

}  // namespace srfs::cli::review
