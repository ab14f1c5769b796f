// `srfs1 params`: every policy parameter the calculation reads, with its
// value as configured (general and for one employee) and the value the run
// works with; PAR rows the system never reads are listed with the closest
// known name, so a misspelt setting does not go unnoticed.
#include <fmt/format.h>
#include <memory>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/database.h"
#include "cli/parameters.h"
#include "cli/parser_text.h"
#include "cli/validate/validate.h"
#include "host/i18n.h"
#include "host/text.h"

namespace srfs::cli {

namespace {

struct ParRow {
    std::string concepto, nombre, empleado, valor;
};

// Terminal columns of a UTF-8 text: one per character.
std::size_t columns(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// How a parameter is kept, in the user's language (storageText() is the
// reference's English).
std::string shownStorage(const ParamInfo& p) {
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

std::string show(const std::optional<std::string>& v) {
    if (!v) return "-";
    return fmt::format("\"{}\"", *v);
}

}  // namespace

int cmdParamsMarkdown() {
    std::string md = parametersMarkdown();
    std::fwrite(md.data(), 1, md.size(), stdout);
    return 0;
}

int cmdParams(const std::string& path, const std::string& conceptArg, const std::string& employee) {
    Db db = Db::openOurs(path);
    std::string conceptCode = conceptArg;
    if (conceptCode.empty()) {
        Stmt s = db.prepare("SELECT CONCEPTO FROM CPT ORDER BY CONCEPTO LIMIT 1");
        if (s.step()) conceptCode = s.text(0);
    } else {
        Stmt s = db.prepare("SELECT 1 FROM CPT WHERE rtrim(CONCEPTO) = rtrim(?)");
        s.bind(1, conceptCode);
        if (!s.step()) throw UsageError(_f("There is no concept '{}' in the CPT table.", conceptCode));
    }
    if (!employee.empty()) {
        Stmt s = db.prepare("SELECT 1 FROM EMP WHERE rtrim(EMPLEADO) = rtrim(?)");
        s.bind(1, employee);
        if (!s.step()) throw UsageError(_f("There is no employee '{}' in the EMP table.", employee));
    }

    std::vector<ParRow> rows;
    {
        Stmt s = db.prepare(
            "SELECT coalesce(CONCEPTO, ''), coalesce(NOMBRE, ''), coalesce(EMPLEADO, ''), "
            "coalesce(VALOR, '') FROM PAR ORDER BY rowid");
        while (s.step()) rows.push_back({s.text(0), s.text(1), s.text(2), s.text(3)});
    }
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
        std::string text = own && !perRun ? *own : general ? *general : std::string();
        std::string ownShown = show(own);
        if (own && perRun) {
            ownShown += _(" (not used: read once per run)");
            ignoredOwn = true;
        }
        const std::string used = effectiveValue(p, text);
        table.push_back({std::string(p.name), perRun ? _("per run") : _("per employee"), shownStorage(p),
                         show(general), ownShown, used == "none" ? std::string(_("none")) : used});
    }
    std::array<std::size_t, 6> width{};
    for (const auto& row : table)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], columns(row[i]));
    for (const auto& row : table) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i] + std::string(width[i] - columns(row[i]) + 2, ' ') : row[i];
        std::printf("%s\n", line.c_str());
    }
    if (ignoredOwn)
        std::printf("\n%s\n", _("A setting read once per run takes its general row; an employee's own row for it is "
                                "not used."));
    // A missing or invalid value is marked, as `validate` names it.
    std::vector<std::string> marked;
    for (const auto& p : knownParameters()) {
        auto general = lookup(p.name, "");
        if (isNeededParameter(p) && (!general || isBlank(*general)))
            marked.push_back("  " + _f("{}: missing; a run cannot do without it (srfs1 params DB --set {} VALUE)",
                                       std::string(p.name), std::string(p.name)));
        else if (general)
            if (std::string why = valueProblem(p, *general); !why.empty())
                marked.push_back("  " + _f("{}: invalid: {}", std::string(p.name), why));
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
    for (const auto& r : rows) {
        if (findParameter(r.nombre)) continue;
        auto [name, dist] = closestParameter(r.nombre);
        std::string where = isBlank(r.empleado) ? _f("concept '{}'", std::string(rtrim(r.concepto)))
                                                : _f("concept '{}', employee '{}'", std::string(rtrim(r.concepto)),
                                                     std::string(rtrim(r.empleado)));
        // A name far from every known one is not offered as "closest": the
        // hint would only mislead.
        const std::size_t length = rtrim(r.nombre).size();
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
        if (name != "PRF:VRB_SLD_A" && name != "PRF:N_VAR_TRAB_A" && name != "PRF:VRB_DEP") continue;
        if (static_cast<long long>(parseNumber(r.valor)) <= kLastWorkVariable) continue;
        std::string where = isBlank(r.empleado) ? _f("concept '{}'", std::string(rtrim(r.concepto)))
                                                : _f("concept '{}', employee '{}'", std::string(rtrim(r.concepto)),
                                                     std::string(rtrim(r.empleado)));
        tooHigh.push_back(fmt::format("  \"{}\" = \"{}\" ({})", std::string(rtrim(r.nombre)), r.valor, where));
    }
    if (!tooHigh.empty()) {
        std::printf(_("\nWarning: work-variable numbers above 255, which a run refuses and takes as not configured "
                      "(%zu):\n"),
                    tooHigh.size());
        for (const auto& u : tooHigh) std::printf("%s\n", u.c_str());
    }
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
    return 0;
}

Command addParamsCommand(CLI::App& app) {
    struct Args {
        std::string db, conceptCode, employee;
        bool markdown = false, changes = false;
        ParamChange change;
    };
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
    return {cmd, [a] {
                if (a->markdown) return cmdParamsMarkdown();
                if (a->db.empty()) throw UsageError(_("params needs the database file (or --markdown)."));
                if (a->changes) return cmdParamChanges(a->db);
                if (!a->change.set.empty() || !a->change.unset.empty()) {
                    if (!a->change.set.empty() && !a->change.unset.empty())
                        throw UsageError(_("Give --set or --unset, not both."));
                    a->change.conceptCode = a->conceptCode;
                    a->change.employee = a->employee;
                    return cmdParamSet(a->db, a->change);
                }
                return cmdParams(a->db, a->conceptCode, a->employee);
            }};
}

}  // namespace srfs::cli
