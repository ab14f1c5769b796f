// `srfs1 params`: every policy parameter the calculation reads, with its
// value as configured (general and for one employee) and the value the run
// works with; PAR rows the system never reads are listed with the closest
// known name, so a misspelt setting does not go unnoticed.
#include <fmt/format.h>
#include <memory>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/database.h"
#include "cli/numbers.h"
#include "cli/parameters.h"
#include "cli/parser_text.h"
#include "cli/validate/validate.h"
#include "host/i18n.h"
#include "host/law_tables.h"
#include "host/text.h"
#include "state/law.h"

namespace srfs::cli {

namespace {

// One PAR row as text. The query turns nulls into empty strings, so an empty empleado marks the
// general row and a null valor looks the same as an empty one.
struct ParRow {
    std::string concepto, nombre, empleado, valor;
};

// Terminal columns of a UTF-8 text: one per character.
std::size_t columns(const std::string& s) {
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx). "ñ" is the two
    // bytes C3 B1: C3 counts, B1 does not, so it takes one column. Padding by size() instead would
    // push the columns after an accented word out of line.
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// How a parameter is kept, in the user's language (storageText() is the
// reference's English).
std::string shownStorage(const ParamInfo& p) {
    // The cases mirror those of storageText(), so a new Storage value needs a line in both. One
    // that is absent here falls through to the English text below.
    switch (p.storage) {
        case Storage::Text: return _f("text {}", p.width);
        case Storage::CText: return _f("text up to {}", p.width);
        case Storage::Whole: return _("whole number");
        case Storage::Byte: return _("whole number (one byte)");
        case Storage::Short: return _("short whole number");
        case Storage::Double: return _("number");
        case Storage::DecimalDiv100: return _("number / 100");
        case Storage::DecimalMul100: return _("number x 100");
        case Storage::Date: return _("date");
    }
    return storageText(p);
}

// The value a run works with, as the screen shows it: a number in the
// locale's form, a date's default in words of the user's language.
std::string shownValue(const ParamInfo& p, const std::string& used) {
    // The defaults of the date settings (state/param_table.h), for the catalog.
    static constexpr const char* kDateDefaults[] = {N_("the employee's window start"), N_("the period end")};
    // effectiveValue() gives the bare word for a date with no value and no default. A text setting
    // arrives in quotes, so a stored text of none does not match here or in the loop below.
    if (used == "none") return _("none");
    for (const char* d : kDateDefaults)
        if (used == d) return _(d);
    // Texts are already quoted and dates already in ISO form. Neither may be regrouped as a
    // number, so both leave before the parse.
    if (p.storage == Storage::Text || p.storage == Storage::CText || p.storage == Storage::Date) return used;
    // The decimals shown are those the text already has, so nothing is rounded away: "0.625" keeps
    // three and "1200" none, which es_CO shows as "1.200".
    const auto dot = used.find('.');
    char* end = nullptr;
    const double v = std::strtod(used.c_str(), &end);
    // The whole text has to be a number. A default that is a multiple of a law value, in the form
    // "number x unit", stops the parse at the blank and is shown as it stands.
    if (end == used.c_str() || *end != '\0') return used;
    return screenAmount(v, dot == std::string::npos ? 0 : static_cast<int>(used.size() - dot - 1));
}

// Keeps two cases apart on the screen: "-" when there is no row, and a pair of quotes with nothing
// between them when the row exists but its value is blank.
std::string show(const std::optional<std::string>& v) {
    if (!v) return "-";
    return fmt::format("\"{}\"", *v);
}

}  // namespace

// A whole number prints without decimals and anything else with two: 1200 gives "1200", 14.5 gives
// "14.50". The 1e15 bound keeps the cast within long long. There is no grouping here, unlike the
// USED column, which goes through screenAmount().
std::string amount(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
    return fmt::format("{:.2f}", v);
}

// One withholding bracket, filled from both the company's TIM rows and the law's table so that the
// two lists can be compared directly. The defaulted equality is exact on all four numbers. An
// upper bound of -1 is also what the query gives for a null HASTA_UVT.
struct TimRow {
    double from = 0, to = -1, rate = 0, plus = 0;
    bool operator==(const TimRow&) const = default;
};

// The values of the law in force for the rules of `year`, each with its
// source, and where the company's own value takes its place.
void printLaw(Db& db, int year, const std::string& conceptCode) {
    // Years before the first rule set use that first set for the general law values at the end.
    // The UVT and the withholding table are still looked up by the year itself, which is why the
    // heading prints both.
    const int rules = year < kFirstRules ? kFirstRules : year;
    std::printf("\n%s\n", _f("The law for the tax year {} (the rules of {}):", year, rules).c_str());
    // The UVT.
    double own = 0;
    {
        // With several UVT rows for the year, the one stored first is taken. No row leaves own at
        // 0, which is then shown as "none".
        Stmt s = db.prepare("SELECT VALOR FROM ESSO WHERE upper(rtrim(TABLA)) = 'UVT' AND ANO = ? ORDER BY rowid");
        s.bind(1, static_cast<long long>(year));
        if (s.step()) own = s.real(0);
    }
    const host::law::UvtValue* uvt = nullptr;
    for (const auto& u : host::law::kUvt)
        if (u.year == year) uvt = &u;
    // Three outcomes: the year is not in the built-in list, so there is nothing to compare with;
    // ESSO holds exactly the law's value; or it differs. An ESSO without a UVT for a known year
    // falls in the last case.
    if (uvt == nullptr)
        std::printf("  %s\n", _f("UVT {}: {} in ESSO; the law's value for that year is not known to this program",
                                 year, own > 0 ? amount(own) : std::string(_("none")))
                                  .c_str());
    else if (own == uvt->value)
        std::printf("  %s\n", _f("UVT {}: {} ({})", year, amount(uvt->value), uvt->source).c_str());
    else
        std::printf("  %s\n", _f("UVT {}: {} in ESSO, DIFFERS from the law's {} ({})", year,
                                 own > 0 ? amount(own) : std::string(_("none")), amount(uvt->value), uvt->source)
                                  .c_str());
    // The withholding table of the profile's class in force that year.
    std::string clase;
    {
        // The class comes from the first profile row. With no row or a null class it stays empty,
        // and the query below then looks for TIM rows of a blank class.
        Stmt s = db.prepare("SELECT coalesce(CLASE_TIMP, '') FROM PRF ORDER BY rowid LIMIT 1");
        if (s.step()) clase = std::string(rtrim(s.text(0)));
    }
    std::vector<std::pair<long long, TimRow>> rows;
    {
        // Reads the class's brackets of all years at once; the year is chosen below. The order by
        // lower bound matters, because the comparison with the law goes bracket by bracket.
        Stmt s = db.prepare(
            "SELECT coalesce(ANO, 0), coalesce(DESDE_UVT, 0), coalesce(HASTA_UVT, -1), coalesce(TASA, 0), "
            "coalesce(ADICION_UVT, 0) FROM TIM WHERE rtrim(CLASE) = ? ORDER BY DESDE_UVT");
        s.bind(1, clase);
        while (s.step()) rows.push_back({s.whole(0), {s.real(1), s.real(2), s.real(3), s.real(4)}});
    }
    // Finds the latest ANO that is not after the year asked for. With tables of 2017 and 2023, the
    // year 2022 takes 2017. Rows with a null or zero ANO have year 0, so they are used only when
    // no dated table applies.
    long long inForce = 0;
    for (const auto& r : rows)
        if (r.first > inForce && r.first <= year) inForce = r.first;
    std::vector<TimRow> company;
    for (const auto& r : rows)
        if (r.first == inForce) company.push_back(r.second);
    // The last table that starts in or before the year wins, so kTables has to stay in ascending
    // order of its first year.
    const host::law::LawTable* table = nullptr;
    for (const auto& t : host::law::kTables)
        if (t.from <= year) table = &t;
    // Put in the same form as the company's rows. Vector equality then checks the number of
    // brackets, their order and every figure, so the law's brackets have to be listed from the
    // lowest bound up, as the query returns the others.
    std::vector<TimRow> lawRows;
    if (table != nullptr)
        for (const auto& b : table->brackets) lawRows.push_back({b.from, b.to, b.rate, b.plus});
    if (table == nullptr)
        std::printf("  %s\n",
                    _f("Withholding table of class '{}': the law's table for that year is not known to this "
                       "program",
                       clase)
                        .c_str());
    else if (company == lawRows)
        std::printf("  %s\n", _f("Withholding table of class '{}': the law's, {} brackets ({})", clase,
                                 lawRows.size(), table->source)
                                  .c_str());
    else
        std::printf("  %s\n",
                    _f("Withholding table of class '{}': {} brackets, DIFFERS from the law's {} brackets ({})", clase,
                       company.size(), lawRows.size(), table->source)
                        .c_str());
    // The other values of the law, and a parameter that replaces one.
    for (const LawValue* v : law::kLawTable) {
        // A value with nothing in force under these rules is left out of the list, and entry() is
        // asked only after this check.
        if (!v->inForce(rules)) continue;
        const LawEntry& e = v->entry(rules);
        // Stays empty when no parameter replaces the value, and the line then ends after the
        // source. If several parameters fall back to the same value, the last one in table order
        // with a positive setting is the one named.
        std::string by;
        for (const auto& p : knownParameters()) {
            if (p.fallback.law != v) continue;
            // Reads the general row only, since an employee's own setting does not replace the law
            // for the company. As in lookup() of cmdParams, the earliest row counts when a name is
            // repeated.
            Stmt s = db.prepare(
                "SELECT coalesce(VALOR, '') FROM PAR WHERE rtrim(CONCEPTO) = rtrim(?) AND upper(rtrim(NOMBRE)) = "
                "upper(?) AND rtrim(coalesce(EMPLEADO, '')) = '' ORDER BY rowid");
            s.bind(1, conceptCode).bind(2, std::string(p.name));
            // A missing, blank, non-numeric or non-positive setting replaces nothing: the law's
            // value stays in use, in line with the "0 or less" fallback.
            if (!s.step() || !(parseNumber(s.text(0)) > 0)) continue;
            // Applies the storage rule before comparing, as effectiveValue() does: a setting
            // written 12 and stored divided by 100 compares as 0.12. The scaling is not exact in
            // binary, hence the small tolerance below instead of plain equality.
            const double scale = p.storage == Storage::DecimalDiv100   ? 0.01
                                 : p.storage == Storage::DecimalMul100 ? 100.0
                                                                       : 1.0;
            const double mine = parseNumber(s.text(0)) * scale;
            const std::string value(rtrim(s.text(0)));
            // Such a parameter's default is a multiple of the law's value, so its own figure is in
            // another unit and cannot be said to equal or differ from the law's.
            if (!p.fallback.per.empty())
                by = _f("; the company's {} = {} is used instead", p.name, value);
            else if (std::fabs(mine - e.value) < 1e-9)
                by = _f("; the company's {} = {} is used instead (the same value)", p.name, value);
            else
                by = _f("; the company's {} = {} is used instead, and DIFFERS from the law's", p.name, value);
        }
        std::printf("  %s\n", _f("{}: {} {} ({}){}", v->name, amount(e.value), v->unit, e.source, by).c_str());
    }
}

int cmdParamsMarkdown() {
    std::string md = parametersMarkdown();
    // Written by length in one piece, not as a printf format, so a percent sign in the text has no
    // effect.
    std::fwrite(md.data(), 1, md.size(), stdout);
    return 0;
}

// Prints the report in a fixed sequence: the table of settings, the missing or invalid values,
// unknown names, work-variable numbers out of range, rows of other concepts, and the law when a
// year is given. Findings are printed and do not change the result, which is 0; only a wrong
// argument or a database error stops it.
int cmdParams(const std::string& path, const std::string& conceptArg, const std::string& employee,
              const std::string& year) {
    // Exactly four digits, so the conversion below can neither fail nor overflow. The check comes
    // before the database is opened.
    if (!year.empty() && (year.size() != 4 || year.find_first_not_of("0123456789") != std::string::npos))
        throw UsageError(_f("--year must be a year of four digits, not '{}'.", year));
    // 0 stands for no year given. It still goes to effectiveValue(), but the law section is
    // printed only when the year's text is not empty.
    const int ruleYear = year.empty() ? 0 : std::stoi(year);
    Db db = Db::openOurs(path);
    std::string conceptCode = conceptArg;
    if (conceptCode.empty()) {
        // Without --concept the lowest code is used. An empty CPT leaves the code blank, and the
        // report goes on with whatever PAR rows have a blank concept.
        Stmt s = db.prepare("SELECT CONCEPTO FROM CPT ORDER BY CONCEPTO LIMIT 1");
        if (s.step()) conceptCode = s.text(0);
    } else {
        // A concept the user names has to exist; otherwise a misspelt code would show every
        // setting as missing.
        Stmt s = db.prepare("SELECT 1 FROM CPT WHERE rtrim(CONCEPTO) = rtrim(?)");
        s.bind(1, conceptCode);
        if (!s.step()) throw UsageError(_f("There is no concept '{}' in the CPT table.", conceptCode));
    }
    if (!employee.empty()) {
        Stmt s = db.prepare("SELECT 1 FROM EMP WHERE rtrim(EMPLEADO) = rtrim(?)");
        s.bind(1, employee);
        if (!s.step()) throw UsageError(_f("There is no employee '{}' in the EMP table.", employee));
    }

    // PAR is read once, in rowid order, for all concepts and employees. The table, the value
    // checks and the lists of stray rows all work from this copy.
    std::vector<ParRow> rows;
    {
        Stmt s = db.prepare(
            "SELECT coalesce(CONCEPTO, ''), coalesce(NOMBRE, ''), coalesce(EMPLEADO, ''), "
            "coalesce(VALOR, '') FROM PAR ORDER BY rowid");
        while (s.step()) rows.push_back({s.text(0), s.text(1), s.text(2), s.text(3)});
    }
    // The first matching row wins when a name is repeated. Names compare ignoring case and
    // trailing blanks, concept and employee ignoring trailing blanks only. An empty emp asks for
    // the general row. An empty optional means no row, which differs from a row with a blank
    // value.
    auto lookup = [&](std::string_view name, std::string_view emp) -> std::optional<std::string> {
        for (const auto& r : rows)
            if (rtrim(r.concepto) == rtrim(conceptCode) && rtupper(r.nombre) == rtupper(name) &&
                rtrim(r.empleado) == rtrim(emp))
                return r.valor;
        return std::nullopt;
    };

    if (employee.empty())
        std::printf("%s\n\n", _f("Policy parameters of concept '{}' (general value, employee value, value used):",
                                 std::string(rtrim(conceptCode)))
                                  .c_str());
    else
        std::printf("%s\n\n", _f("Policy parameters of concept '{}' for employee {} (general value, this employee's "
                                 "value, value used):",
                                 std::string(rtrim(conceptCode)), employee)
                                  .c_str());
    // All rows, heading included, are collected before anything is printed, because the column
    // widths depend on the longest cell.
    std::vector<std::array<std::string, 6>> table;
    bool ignoredOwn = false;
    table.push_back(
        {_("NAME"), _("READ"), _("STORED AS"), _("GENERAL"), employee.empty() ? _("EMPLOYEE") : employee, _("USED")});
    for (const auto& p : knownParameters()) {
        auto general = lookup(p.name, "");
        std::optional<std::string> own;
        if (!employee.empty()) own = lookup(p.name, employee);
        // A setting read once per run is read for no employee: an
        // employee's own row does not change it.
        const bool perRun = p.scope == Scope::Run;
        // An employee's own row wins as soon as it exists, even with a blank value: the general
        // value is not consulted and the blank goes on to the parameter's fallback. Without either
        // row the text is empty too.
        std::string text = own && !perRun ? *own : general ? *general : std::string();
        std::string ownShown = show(own);
        if (own && perRun) {
            ownShown += _(" (not used: read once per run)");
            ignoredOwn = true;
        }
        // GENERAL and EMPLOYEE show the text as stored; only this column goes through the storage
        // rule and the fallback.
        const std::string used = effectiveValue(p, text, ruleYear);
        table.push_back({std::string(p.name), perRun ? _("per run") : _("per employee"), shownStorage(p),
                         show(general), ownShown, shownValue(p, used)});
    }
    std::array<std::size_t, 6> width{};
    for (const auto& row : table)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], columns(row[i]));
    for (const auto& row : table) {
        std::string line;
        // Pads to the column's width plus two blanks: a cell of 7 columns in a width of 10 gets 5.
        // The width is the maximum over the same rows, so the subtraction cannot go below zero.
        // The last cell gets no padding, which avoids trailing blanks.
        for (std::size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i] + std::string(width[i] - columns(row[i]) + 2, ' ') : row[i];
        std::printf("%s\n", line.c_str());
    }
    if (ignoredOwn)
        std::printf("\n%s\n", _("A setting read once per run takes its general row; an employee's own row for it is "
                                "not used."));
    // A missing or invalid value is marked, as `validate` names it.
    std::vector<std::string> marked;
    // The values are checked as stored, not as the run ends up using them, so a fallback that
    // covers up a bad value does not hide it from this list.
    for (const auto& p : knownParameters()) {
        auto general = lookup(p.name, "");
        // A blank counts as missing for a needed parameter, and the else keeps it from being
        // listed a second time as invalid.
        if (isNeededParameter(p) && (!general || isBlank(*general)))
            marked.push_back("  " + _f("{}: missing; a run cannot do without it (srfs1 params DB --set {} VALUE)",
                                       std::string(p.name), std::string(p.name)));
        else if (general)
            if (std::string why = valueProblem(p, *general); !why.empty())
                marked.push_back("  " + _f("{}: invalid: {}", std::string(p.name), why));
        // The employee's own value is checked separately, also for a setting read once per run. An
        // employee without an own row is not reported, since the general one applies.
        if (!employee.empty())
            if (auto own = lookup(p.name, employee))
                if (std::string why = valueProblem(p, *own); !why.empty())
                    marked.push_back("  " + _f("{} ({}): invalid: {}", std::string(p.name), employee, why));
    }
    if (!marked.empty()) {
        std::printf("\n%s\n", _f("Missing or invalid values ({}):", marked.size()).c_str());
        for (const auto& m : marked) std::printf("%s\n", m.c_str());
    }
    std::vector<std::string> unknown;
    // Goes through the rows of every concept and employee, not just those shown above, since a
    // misspelt name is read by no run whichever concept it belongs to.
    for (const auto& r : rows) {
        if (findParameter(r.nombre)) continue;
        auto [name, dist] = closestParameter(r.nombre);
        std::string where = isBlank(r.empleado) ? _f("concept '{}'", std::string(rtrim(r.concepto)))
                                                : _f("concept '{}', employee '{}'", std::string(rtrim(r.concepto)),
                                                     std::string(rtrim(r.empleado)));
        // A name far from every known one is not offered as "closest": the
        // hint would only mislead.
        const std::size_t length = rtrim(r.nombre).size();
        // The tolerance grows with the length of the name, but is at least two edits: 5 characters
        // allow 2, 12 allow 4.
        const bool close = dist <= std::max<int>(2, static_cast<int>(length / 3));
        const std::string shown = fmt::format("\"{}\" = \"{}\"", std::string(rtrim(r.nombre)), r.valor);
        unknown.push_back(
            "  " +
            (close ? _f("{} ({}): not a parameter the system reads; closest known name: {}", shown, where, name)
                   : _f("{} ({}): not a parameter the system reads; no known name is close to it", shown, where)));
    }
    if (!unknown.empty()) {
        std::printf("\n%s\n", _f("Unknown parameter names in PAR ({}):", unknown.size()).c_str());
        for (const auto& u : unknown) std::printf("%s\n", u.c_str());
    }
    // Work-variable numbers reach the payroll services as one byte: a run
    // refuses a number above 255 (it would read another variable) and takes
    // the variable as not configured.
    constexpr long long kLastWorkVariable = 255;
    std::vector<std::string> tooHigh;
    {
        // The withholding profile holds two of these numbers in its own columns; the others come
        // from PAR rows below. As in printLaw(), the first profile row is the one that counts.
        Stmt s = db.prepare("SELECT VRB_SLD, N_VAR_TRAB FROM PRF ORDER BY rowid LIMIT 1");
        if (s.step()) {
            const char* names[] = {"PRF.VRB_SLD", "PRF.N_VAR_TRAB"};
            for (int i = 0; i < 2; ++i)
                if (s.whole(i) > kLastWorkVariable)
                    tooHigh.push_back("  " + _f("{} = {} (the withholding profile)", names[i], s.whole(i)));
        }
    }
    for (const auto& r : rows) {
        const std::string name = rtupper(r.nombre);
        // The PAR names that hold a work-variable number. They are written in capitals here
        // because name has already been through rtupper(); a new setting of this kind has to be
        // added by hand.
        if (name != "PRF:VRB_SLD_A" && name != "PRF:N_VAR_TRAB_A" && name != "PRF:VRB_DEP") continue;
        // Decimals are dropped before comparing: 255.9 passes as 255, 256 is listed. Text that is
        // not a number reads as 0 and passes.
        if (static_cast<long long>(parseNumber(r.valor)) <= kLastWorkVariable) continue;
        std::string where = isBlank(r.empleado) ? _f("concept '{}'", std::string(rtrim(r.concepto)))
                                                : _f("concept '{}', employee '{}'", std::string(rtrim(r.concepto)),
                                                     std::string(rtrim(r.empleado)));
        tooHigh.push_back(fmt::format("  \"{}\" = \"{}\" ({})", std::string(rtrim(r.nombre)), r.valor, where));
    }
    if (!tooHigh.empty()) {
        // Here the translated text is itself the printf format, so a translation has to keep the
        // %zu. The other messages are formatted first and printed through %s.
        std::printf(_("\nWarning: work-variable numbers above 255, which a run refuses and takes as not configured "
                      "(%zu):\n"),
                    tooHigh.size());
        for (const auto& u : tooHigh) std::printf("%s\n", u.c_str());
    }
    // Only known names are listed here. An unknown name under another concept is already in the
    // list of unknown names and is not repeated.
    std::vector<std::string> otherConcept;
    for (const auto& r : rows)
        if (findParameter(r.nombre) && rtrim(r.concepto) != rtrim(conceptCode))
            otherConcept.push_back(
                "  " + _f("\"{}\" (concept '{}')", std::string(rtrim(r.nombre)), std::string(rtrim(r.concepto))));
    if (!otherConcept.empty()) {
        std::printf("\n%s\n", _f("Rows of another concept, not read by a run of concept '{}' ({}):",
                                 std::string(rtrim(conceptCode)), otherConcept.size())
                                  .c_str());
        for (const auto& u : otherConcept) std::printf("%s\n", u.c_str());
    }
    if (!year.empty()) printLaw(db, ruleYear, conceptCode);
    return 0;
}

// Registers the subcommand and returns it with the action to run after parsing. Nothing is read or
// checked here beyond setting up the options; combinations of options are checked in the action.
Command addParamsCommand(CLI::App& app) {
    struct Args {
        std::string db, conceptCode, employee, year, from, to;
        bool markdown = false, changes = false;
        ParamChange change;
    };
    // CLI11 keeps references to these fields and fills them while parsing, after this function has
    // returned. The struct therefore lives on the heap, and the action's copy of the pointer keeps
    // it alive: the returned Command has to be kept until parsing and running are done.
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("params", _("Show every policy parameter: configured and used values; "
                                               "set or unset one"));
    addDatabaseArgument(*cmd, a->db);
    cmd->add_option("--concept", a->conceptCode, _("Policy concept; default: the first by code"));
    cmd->add_option("--employee", a->employee,
                    _("Show that employee's values too; with --set or --unset, change his own value"));
    cmd->add_option("--set", a->change.set, _("Store a parameter's value, checked first: --set NAME VALUE"))
        ->expected(2);
    cmd->add_option("--unset", a->change.unset, _("Delete a parameter's stored value: --unset NAME"));
    cmd->add_flag("--changes", a->changes, _("List the recorded changes of parameters, newest first"));
    cmd->add_option("--lock-timeout", a->change.lockTimeout, _("Seconds to wait for a run to finish (default 60)"))
        ->check(wholeRange(0, 86400));
    cmd->add_flag("--markdown", a->markdown, _("Print the parameter reference (docs/parameters.md) and stop"));
    cmd->add_option("--year", a->year, _("Also show the law in force for this tax year, with its sources"));
    cmd->add_option("--from", a->from, _("First day of a period (with --to: the law of the year of --to)"));
    cmd->add_option("--to", a->to, _("Last day of a period, YYYY-MM-DD"));
    // The order of the tests decides which option wins: --markdown first, as it needs no database,
    // then --changes, then --set or --unset, and the report when none of them is given.
    return {cmd, [a] {
                if (a->markdown) return cmdParamsMarkdown();
                if (a->db.empty()) throw UsageError(_("params needs the database file (or --markdown)."));
                if (a->changes) return cmdParamChanges(a->db);
                if (!a->change.set.empty() || !a->change.unset.empty()) {
                    if (!a->change.set.empty() && !a->change.unset.empty())
                        throw UsageError(_("Give --set or --unset, not both."));
                    // The concept and employee options are shared with the report, so they are
                    // copied into the change just before it is carried out.
                    a->change.conceptCode = a->conceptCode;
                    a->change.employee = a->employee;
                    return cmdParamSet(a->db, a->change);
                }
                std::string year = a->year;
                // An explicit --year wins, and --to is then not even checked. Otherwise the
                // period's last day gives the year: 2024-06-30 gives 2024. Without either the year
                // stays empty and the report has no law section.
                if (year.empty() && !a->to.empty()) {
                    if (!isIsoDate(a->to))
                        throw UsageError(_f("--to must be a date written YYYY-MM-DD, not '{}'.", a->to));
                    year = a->to.substr(0, 4);
                }
                return cmdParams(a->db, a->conceptCode, a->employee, year);
            }};
}

}  // namespace srfs::cli
