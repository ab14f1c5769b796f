// `srfs1 apply DB RUN`: runs a reviewed dry run's settings for real. Under
// one hold of the run lock it first runs them dry again and compares every
// employee with the reviewed run; when any figure differs (the data changed
// since the review) nothing is written and the employees that differ are
// listed. Otherwise it runs them for real, through the same code as `run`.
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/company.h"
#include "cli/database.h"
#include "cli/numbers.h"
#include "cli/parser_text.h"
#include "cli/records/apply.h"
#include "cli/records/derivation.h"
#include "cli/records/run_record.h"
#include "cli/records/words.h"
#include "cli/run_once.h"
#include "host/context.h"
#include "host/i18n.h"
#include "host/text.h"

namespace srfs::cli {

namespace {

// The derivation figures of two records agree on every figure both hold: a
// run recorded before a figure was kept is compared on the ones it has.
bool sameFigures(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const Figures x = parseFigures(a), y = parseFigures(b);
    if (x.empty() != y.empty()) return false;
    for (const auto& [name, value] : x) {
        auto it = y.find(name);
        if (it != y.end() && it->second != value) return false;
    }
    return true;
}

// One employee's row of a run, as far as the comparison goes.
struct Row {
    std::string name;
    std::string oldPercentage, newPercentage, oldProcedure, newProcedure, oldHealth, newHealth;
    std::string fate, figures;
};

std::string col(Stmt& s, int i) { return s.isNull(i) ? std::string("-") : s.text(i); }

std::map<std::string, Row> rowsOf(Db& db, const std::string& run) {
    Stmt s = db.prepare(
        "SELECT EMPLEADO, coalesce(NOMBRE, ''), OLD_PORC_RFTE, NEW_PORC_RFTE, OLD_PROCEDIMTO, "
        "NEW_PROCEDIMTO, OLD_VALOR, NEW_VALOR, FATE, FIGURES, FIGURES_PACKED FROM SRFS_RUN_EMP "
        "WHERE RUN = ? ORDER BY SEQ");
    s.bind(1, run);
    std::map<std::string, Row> m;
    while (s.step()) {
        Row r{s.text(1), col(s, 2), col(s, 3),
              col(s, 4), col(s, 5), col(s, 6),
              col(s, 7), s.text(8), recordedFigures(s, 9)};
        m[s.text(0)] = std::move(r);
    }
    return m;
}

// A run's outcome for an employee without what the dry run changes: a dry
// run and a real one differ only in whether they wrote.
std::string fateClass(const std::string& fate) {
    return fate == "left out" || fate == "not calculated" ? fate : "calculated";
}

// A percentage for the command's screen, and as the pages write it.
std::string percent(const std::string& v) {
    if (v == "-") return v;
    return screenAmount(std::strtod(v.c_str(), nullptr), 2);
}
std::string porcentaje(const std::string& v) {
    if (v == "-") return v;
    return fmt::format("{:.2f}", std::strtod(v.c_str(), nullptr));
}

// A health variable's value as the clerk reads it: two decimals, or none.
std::string amount(const std::string& v, const char* none) {
    if (v == "-") return none;
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    return end != v.c_str() && *end == '\0' ? screenAmount(d, 2) : v;
}
std::string valor(const std::string& v, const char* none) {
    if (v == "-") return none;
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    return end != v.c_str() && *end == '\0' ? fmt::format("{:.2f}", d) : v;
}

// The employees whose figures differ between the reviewed run and another
// run of its settings, each with what differs: in the user's language for
// the command, in Spanish for the pages.
std::vector<ApplyDifference> compareRuns(Db& db, const std::string& reviewed, const std::string& other) {
    const auto a = rowsOf(db, reviewed), b = rowsOf(db, other);
    std::vector<ApplyDifference> out;
    for (const auto& [emp, r] : a) {
        auto it = b.find(emp);
        if (it == b.end()) {
            out.push_back({emp, r.name, _("no longer selected"), "ya no es seleccionado"});
            continue;
        }
        const Row& n = it->second;
        std::vector<std::string> what, que;
        if (fateClass(r.fate) != fateClass(n.fate)) {
            what.push_back(_f("{} in the review, now {}", fateShown(r.fate), fateShown(n.fate)));
            que.push_back(fmt::format("resultado '{}' en la revisión, ahora '{}'", r.fate, n.fate));
        }
        if (r.oldPercentage != n.oldPercentage || r.oldProcedure != n.oldProcedure) {
            what.push_back(_f("percentage before the run {} (procedure {}) in the review, now {} ({})",
                              percent(r.oldPercentage), r.oldProcedure, percent(n.oldPercentage), n.oldProcedure));
            que.push_back(fmt::format("porcentaje previo {} (procedimiento {}) en la revisión, ahora {} ({})",
                                      porcentaje(r.oldPercentage), r.oldProcedure, porcentaje(n.oldPercentage),
                                      n.oldProcedure));
        }
        if (r.newPercentage != n.newPercentage || r.newProcedure != n.newProcedure) {
            what.push_back(_f("new percentage {} (procedure {}) in the review, now {} ({})", percent(r.newPercentage),
                              r.newProcedure, percent(n.newPercentage), n.newProcedure));
            que.push_back(fmt::format("porcentaje nuevo {} (procedimiento {}) en la revisión, ahora {} ({})",
                                      porcentaje(r.newPercentage), r.newProcedure, porcentaje(n.newPercentage),
                                      n.newProcedure));
        }
        if (r.oldHealth != n.oldHealth || r.newHealth != n.newHealth) {
            const char* none = _("none");
            what.push_back(_f("health variable {} -> {} in the review, now {} -> {}", amount(r.oldHealth, none),
                              amount(r.newHealth, none), amount(n.oldHealth, none), amount(n.newHealth, none)));
            que.push_back(fmt::format("variable de salud {} -> {} en la revisión, ahora {} -> {}",
                                      valor(r.oldHealth, "ninguna"), valor(r.newHealth, "ninguna"),
                                      valor(n.oldHealth, "ninguna"), valor(n.newHealth, "ninguna")));
        }
        if (what.empty() && !sameFigures(r.figures, n.figures)) {
            what.push_back(_("a figure of the derivation changed"));
            que.push_back("cambió una cifra de la derivación");
        }
        if (what.empty()) continue;
        std::string text, texto;
        for (std::size_t i = 0; i < what.size(); ++i) {
            text += (i ? "; " : "") + what[i];
            texto += (i ? "; " : "") + que[i];
        }
        out.push_back({emp, r.name, text, texto});
    }
    for (const auto& [emp, n] : b)
        if (!a.count(emp))
            out.push_back(
                {emp, n.name, _("selected now, not in the review"), "seleccionado ahora, no en la revisión"});
    return out;
}

}  // namespace

ApplyPlan planApply(const std::string& dbPath, const std::string& runArg) {
    Db db = Db::openOurs(dbPath);
    ApplyPlan p;
    if (runArg == "last") {
        // The newest dry run of the recalculation: never an explanation, the
        // check an apply makes, an applied run or an undo.
        Stmt last =
            db.prepare("SELECT ID FROM SRFS_RUN WHERE KIND = 'run' AND DRY_RUN = 1 ORDER BY rowid DESC LIMIT 1");
        if (!last.step())
            throw UsageError(
                _f("{} has no dry run of the recalculation yet; make one with `srfs1 run {} --dry-run ...`.",
                   db.name(), commandArgument(dbPath)));
        p.reviewed = last.text(0);
    } else {
        p.reviewed = resolveRun(db, dbPath, runArg);
    }
    Stmt s = db.prepare(
        "SELECT KIND, DRY_RUN, OUTCOME, coalesce(F_I, ''), coalesce(F_F, ''), coalesce(ANO, ''), "
        "coalesce(FILTRO, ''), coalesce(MODE, ''), coalesce(DESTINO, ''), coalesce(USUARIO, ''), "
        "coalesce(REGLAS, '') FROM SRFS_RUN WHERE ID = ?");
    s.bind(1, p.reviewed);
    s.step();
    const std::string kind = s.text(0);
    if (kind != "run" && kind != "check")
        throw UsageError(
            _f("Run {} is {}, not a dry run of the recalculation; give the id of a dry run "
               "(`srfs1 runs {}`).",
               p.reviewed,
               kind == "undo"                               ? _("an undo")
               : kind == "explain" || kind == "explanation" ? _("an explanation")
                                                            : _("an applied run"),
               commandArgument(dbPath)));
    if (s.whole(1) == 0)
        throw UsageError(_f("Run {} was not a dry run: it already wrote its figures; nothing to apply.", p.reviewed));
    if (s.text(2) != "done")
        throw UsageError(
            _f("Dry run {} did not finish ({}); run the dry run again and review it before "
               "applying.",
               p.reviewed, s.text(2)));
    {
        // Applied before and not undone since: said first, before any check
        // of the figures.
        Stmt a = db.prepare(
            "SELECT a.ID FROM SRFS_RUN a WHERE a.KIND = 'apply' AND a.OUTCOME = 'done' AND (a.NOTE = ? OR a.NOTE "
            "LIKE ?) AND NOT EXISTS "
            "(SELECT 1 FROM SRFS_RUN u WHERE u.KIND = 'undo' AND u.UNDOES = a.ID AND u.OUTCOME = 'done') "
            "ORDER BY a.rowid DESC LIMIT 1");
        a.bind(1, "applies dry run " + p.reviewed);
        a.bind(2, "applies dry run " + p.reviewed + ";%");
        if (a.step())
            throw UsageError(
                _f("Dry run {} was already applied, as run {}; to apply it again, undo that run first "
                   "(`srfs1 undo {} {}`).",
                   p.reviewed, a.text(0), commandArgument(dbPath), shellQuoted(a.text(0))));
    }
    RunOptions& o = p.options;
    o.from = s.text(3);
    o.to = s.text(4);
    o.year = s.text(5);
    o.filter = s.text(6);
    o.web = s.text(7) == "web";
    o.destination = s.text(8).empty() ? std::string("Archivo") : s.text(8);
    o.user = s.text(9);
    // The rule set the review took (a run recorded before sets were kept
    // took its tax year's).
    o.rules = s.text(10) == o.year ? std::string() : s.text(10);
    o.yes = true;  // the dialogs' defaults, as the review took them
    o.company = companyName(db);
    return p;
}

ApplyResult applyRun(const std::string& dbPath, const ApplyPlan& plan, const RunOptions& where,
                     const std::function<void(const std::string&)>& started) {
    RunOptions o = plan.options;
    o.pathbase = where.pathbase;
    o.file = where.file;
    o.conceptCode = where.conceptCode;
    o.lockTimeout = where.lockTimeout;
    o.historyReaders = where.historyReaders;

    // The check and the real run under one hold of the run lock, so that no
    // other run comes between them.
    // On a server the lock is the company's advisory lock, held by this
    // host's session until both runs are over.
    host::HostContext ctx;
    const std::unique_ptr<host::Host> lockHost = host::open(ctx, dbPath);
    const RunLockHeld lock(*ctx.db, shownName(dbPath), o.lockTimeout);

    ApplyResult r;
    RunOptions check = o;
    check.dryRun = true;
    check.note = "check before applying dry run " + plan.reviewed;
    RunResult c = runOnce(dbPath, check, {}, "check", true, started);
    r.check = c.runId;
    stopWhenChecksFailed(dbPath, c);
    if (c.recordFailed || c.summary.selectionFailed || !c.fault.empty() || !c.summary.outputFaults.empty())
        throw std::runtime_error(
            _f("The check run {} before applying could not be completed; nothing was "
               "applied: see `srfs1 trace {} --run {}`.",
               c.runId, commandArgument(dbPath), shellQuoted(c.runId)));
    {
        Db db = openRecord(dbPath);
        r.differences = compareRuns(db, plan.reviewed, c.runId);
        if (!r.differences.empty()) {
            Stmt a = db.prepare(
                "SELECT ID FROM SRFS_RUN WHERE KIND = 'apply' AND OUTCOME = 'done' AND NOTE LIKE ? "
                "ORDER BY rowid DESC LIMIT 1");
            a.bind(1, "applies dry run " + plan.reviewed + "%");
            if (a.step()) r.appliedBefore = a.text(0);
        }
    }
    if (!r.differences.empty()) return r;

    RunOptions real = o;
    real.dryRun = false;
    real.note = "applies dry run " + plan.reviewed;
    r.real = runOnce(dbPath, real, {}, "apply", true, started);
    r.applied = r.real.runId;
    Db db = openRecord(dbPath);
    r.afterwards = compareRuns(db, plan.reviewed, r.applied);
    return r;
}

int cmdApply(const std::string& dbPath, const std::string& runArg, const RunOptions& where) {
    const ApplyPlan plan = planApply(dbPath, runArg);
    ApplyResult r = applyRun(dbPath, plan, where, {});
    auto list = [](const std::vector<ApplyDifference>& ds) {
        for (const auto& d : ds)
            std::fprintf(stderr, "srfs1:   %s %s: %s\n", d.employee.c_str(), d.name.c_str(), d.what.c_str());
    };
    if (r.applied.empty()) {
        std::fprintf(stderr,
                     n_("srfs1: nothing was applied: the figures of %zu employee differ from dry run %s (the data "
                        "changed since the review); review a new dry run (`srfs1 show %s %s` shows the check):\n",
                        "srfs1: nothing was applied: the figures of %zu employees differ from dry run %s (the data "
                        "changed since the review); review a new dry run (`srfs1 show %s %s` shows the check):\n",
                        r.differences.size()),
                     r.differences.size(), plan.reviewed.c_str(), commandArgument(dbPath).c_str(),
                     shellQuoted(r.check).c_str());
        if (!r.appliedBefore.empty())
            std::fprintf(stderr,
                         _("srfs1: (dry run %s was applied already, as run %s; undo that run first to apply it "
                           "again)\n"),
                         plan.reviewed.c_str(), r.appliedBefore.c_str());
        list(r.differences);
        return 1;
    }
    const int status = endOfRun(dbPath, plan.options, r.real);
    if (!r.afterwards.empty()) {
        std::fprintf(
            stderr,
            n_("srfs1: run %s applied figures that differ from dry run %s for %zu employee (the data changed "
               "while it ran); check them, and put the run back with `srfs1 undo %s %s` if needed:\n",
               "srfs1: run %s applied figures that differ from dry run %s for %zu employees (the data changed "
               "while it ran); check them, and put the run back with `srfs1 undo %s %s` if needed:\n",
               r.afterwards.size()),
            r.applied.c_str(), plan.reviewed.c_str(), r.afterwards.size(), commandArgument(dbPath).c_str(),
            shellQuoted(r.applied).c_str());
        list(r.afterwards);
        return 1;
    }
    std::fprintf(stderr, _("srfs1: dry run %s applied as run %s\n"), plan.reviewed.c_str(), r.applied.c_str());
    return status;
}

Command addApplyCommand(CLI::App& app) {
    struct Args {
        std::string db, run;
        RunOptions where;
    };
    auto a = std::make_shared<Args>();
    RunOptions& where = a->where;
    auto* cmd = app.add_subcommand("apply", _("Run a reviewed dry run's settings for real; nothing is written "
                                              "when a figure would differ from the dry run's"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_option("RUN", a->run, _("Id of the dry run (see 'srfs1 runs'; 'last' for the newest)"))->required();
    cmd->add_option("--pathbase", where.pathbase, _("Folder of the text file; default: the current folder"));
    cmd->add_option("--file", where.file, _("Base name of the output files (interactive mode)"));
    cmd->add_option("--concept", where.conceptCode, _("Policy concept the dry run used; default: the first by code"));
    cmd->add_option("--lock-timeout", where.lockTimeout, _("Seconds to wait for another run to finish (default 60)"))
        ->check(wholeRange(0, 86400));
    return {cmd, [a] { return cmdApply(a->db, a->run, a->where); }};
}

}  // namespace srfs::cli
