// `srfs1 explain`: the derivation of one employee's percentage, told from
// a recorded run: the one named with --run, else the newest run that took
// the employee up for the same period, concept and year while the data
// stayed as it was, else a dry run of the whole selection made now and
// recorded as an explanation. Every value carried from one employee to the
// next is then the run's own, and the figures are those of the employee's
// line of that run's text file.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/database.h"
#include "cli/parser_text.h"
#include "cli/records/derivation.h"
#include "cli/records/run_record.h"
#include "cli/run_once.h"
#include "cli/run_support.h"
#include "cli/temp_folder.h"
#include "host/context.h"
#include "host/i18n.h"
#include "host/text.h"

namespace srfs::cli {

namespace fs = std::filesystem;

namespace {

// The kinds of run whose figures are a calculation of the whole rules.
constexpr const char* kCalculatingKinds = "('run', 'apply', 'check', 'explanation')";

std::vector<std::string> splitColumns(const std::string& l) {
    std::vector<std::string> cols;
    std::size_t start = 0;
    for (std::size_t i = 0; i < l.size(); ++i)
        if (l[i] == '|') {
            cols.push_back(l.substr(start, i - start));
            start = i + 1;
        }
    return cols;
}

// The policy concept a run with these options takes: the one given, else
// the first by code (as the run itself chooses it).
std::string conceptOf(Db& db, const std::string& given) {
    if (!isBlank(given)) return std::string(rtrim(given));
    Stmt s = db.prepare("SELECT CONCEPTO FROM CPT ORDER BY CONCEPTO LIMIT 1");
    return s.step() ? std::string(rtrim(s.text(0))) : std::string();
}

// The newest recorded run that took the employee up for the period, concept
// and year, unless the data changed after it: a file imported, or a run or
// an undo that wrote to the employees.
std::optional<std::string> matchingRun(Db& db, const std::string& employee, const ExplainOptions& e,
                                       const std::string& year, const std::string& conceptCode) {
    Stmt s = db.prepare(std::string("SELECT r.ID, r.STARTED FROM SRFS_RUN r WHERE r.KIND IN ") + kCalculatingKinds +
                        " AND r.OUTCOME = 'done' AND r.F_I = ? AND r.F_F = ? AND r.ANO = ? AND "
                        "rtrim(coalesce(r.CONCEPTO, '')) = ? AND EXISTS (SELECT 1 FROM SRFS_RUN_EMP x WHERE x.RUN = "
                        "r.ID AND rtrim(x.EMPLEADO) = rtrim(?)) AND coalesce(r.REGLAS, r.ANO) = ? "
                        "ORDER BY r.rowid DESC LIMIT 1");
    s.bind(1, e.from);
    s.bind(2, e.to);
    s.bind(3, year);
    s.bind(4, conceptCode);
    s.bind(5, employee);
    s.bind(6, ruleSetOf(year, e.rules));  // a run recorded before the rule sets took its tax year's
    if (!s.step()) return std::nullopt;
    const std::string id = s.text(0), started = s.text(1);
    Stmt w = db.prepare(
        "SELECT count(*) FROM SRFS_RUN WHERE rowid > (SELECT rowid FROM SRFS_RUN WHERE ID = ?) AND DRY_RUN = 0");
    w.bind(1, id);
    if (w.step() && w.whole(0) > 0) return std::nullopt;
    Stmt i = db.prepare("SELECT count(*) FROM SRFS_IMPORT WHERE LOADED >= ?");
    i.bind(1, started);
    if (i.step() && i.whole(0) > 0) return std::nullopt;
    return id;
}

struct MadeRun {
    std::string id;
    int status = 0;
};

// A dry run of the whole selection with the options given, recorded as an
// explanation; the employee's calculation is traced.
MadeRun explanationRun(const std::string& dbPath, const std::string& employee, const ExplainOptions& e) {
    const TempFolder temp("srfs1-explain");
    if (!temp.made()) throw UsageError(_("Cannot create a temporary folder for the explanation."));
    RunOptions o;
    o.from = e.from;
    o.to = e.to;
    o.year = e.year;
    o.rules = e.rules;
    o.web = true;
    o.user = "explain";
    o.pathbase = temp.path();
    o.conceptCode = e.conceptCode;
    o.dryRun = true;
    o.yes = true;
    o.filter = e.filter;
    o.lockTimeout = e.lockTimeout;
    RunResult r = runOnce(dbPath, o, {{"RETDEBUGEMP", employee}}, "explanation");
    if (!r.summary.databaseFailure.empty())
        throw host::DatabaseFault(r.summary.databaseFailureShown.empty() ? r.summary.databaseFailure
                                                                         : r.summary.databaseFailureShown);
    stopWhenChecksFailed(dbPath, r);
    if (!r.summary.outputFaults.empty()) throw std::runtime_error(r.summary.outputFaults.front());
    if (!r.fault.empty()) throw std::runtime_error(_f("The explanation stopped because {}", r.faultShown));
    MadeRun m{r.runId, 0};
    if (r.summary.runFailed) {
        std::fprintf(stderr, _("srfs1: the calculation stopped on an unexpected error; the last trace line of the "
                               "run names it.\n"));
        m.status = 1;
    }
    if (r.recordFailed) m.status = 1;
    return m;
}

// The employee's block of the run's trace: from the line that starts his
// calculation to the next employee's. A run traced for him alone (made for
// this explanation) starts his tracing after that line: all of its trace.
std::vector<std::string> traceOf(Db& db, const std::string& run, const std::string& employee, bool whole) {
    Stmt t = db.prepare("SELECT RECORD FROM RRU WHERE RUN = ? ORDER BY ID");
    t.bind(1, run);
    std::vector<std::string> lines;
    bool in = false;
    const std::string mark = "INICIA CALCULO EMPLEADO " + std::string(rtrim(employee));
    while (t.step()) {
        const std::string line(rtrim(t.text(0)));
        if (line.find("INICIA CALCULO EMPLEADO ") != std::string::npos) {
            const auto at = line.find(mark);
            in = at != std::string::npos &&
                 (at + mark.size() == line.size() || line[at + mark.size()] == '-' || line[at + mark.size()] == ' ');
        }
        if (in || whole) lines.push_back(line);
    }
    return lines;
}

}  // namespace

Command addExplainCommand(CLI::App& app) {
    struct Args {
        std::string db, employee;
        ExplainOptions options;
    };
    auto a = std::make_shared<Args>();
    ExplainOptions& ex = a->options;
    auto* cmd =
        app.add_subcommand("explain",
                           _("Tell how one employee's percentage was reached, from a recorded run's figures"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_option("EMPLEADO", a->employee, _("Employee code"))->required();
    cmd->add_option("--run", ex.run, _("The recorded run to explain from (an id, or last)"));
    cmd->add_option("--from", ex.from, _("First day of the period, YYYY-MM-DD"));
    cmd->add_option("--to", ex.to, _("Last day of the period, YYYY-MM-DD"));
    cmd->add_option("--year", ex.year, _("Tax year; default: the year of --to"));
    cmd->add_option("--rules", ex.rules,
                    _("Rule set, a tax year from 2016 to 2026 (the law in force that year); default: the tax year"));
    cmd->add_option("--concept", ex.conceptCode, _("Policy concept; default: the first by code"));
    cmd->add_option("--filter", ex.filter,
                    _("Extra SQL condition on EMP narrowing the selection of a dry run made for the explanation"));
    cmd->add_option("--lock-timeout", ex.lockTimeout, _("Seconds to wait for another run to finish (default 60)"))
        ->check(wholeRange(0, 86400));
    return {cmd, [a] {
                if (a->options.run.empty() && (a->options.from.empty() || a->options.to.empty()))
                    throw UsageError(_("Give the period (--from and --to), or the run to explain from (--run)."));
                return cmdExplain(a->db, a->employee, a->options);
            }};
}

int cmdExplain(const std::string& dbPath, const std::string& employee, const ExplainOptions& e) {
    std::string id;
    bool made = false;
    int status = 0;
    {
        Db db = Db::openOurs(dbPath);
        Stmt s = db.prepare("SELECT 1 FROM EMP WHERE rtrim(EMPLEADO) = rtrim(?)");
        s.bind(1, employee);
        if (!s.step()) throw UsageError(_f("There is no employee '{}' in the EMP table.", employee));
        if (!e.run.empty()) {
            id = resolveRun(db, dbPath, e.run);
        } else {
            const std::string year = e.year.empty() ? e.to.substr(0, 4) : e.year;
            if (auto m = matchingRun(db, employee, e, year, conceptOf(db, e.conceptCode))) id = *m;
        }
    }
    if (id.empty()) {
        if (e.from.empty() || e.to.empty())
            throw UsageError(_("Give the period (--from and --to), or the run to explain from (--run)."));
        const MadeRun m = explanationRun(dbPath, employee, e);
        id = m.id;
        status = m.status;
        made = true;
    }

    Db db = Db::openOurs(dbPath);
    Stmt r = db.prepare(
        "SELECT KIND, STARTED, coalesce(F_I, ''), coalesce(F_F, ''), coalesce(ANO, ''), coalesce(HEADING, ''), "
        "DRY_RUN FROM SRFS_RUN WHERE ID = ?");
    r.bind(1, id);
    if (!r.step()) throw UsageError(_f("There is no run '{}' in {}.", id, db.name()));
    const std::string kind = r.text(0), started = r.text(1), from = r.text(2), to = r.text(3), year = r.text(4);
    const std::string heading = r.text(5);
    if (kind == "undo")
        throw UsageError(_f("Run {} is an undo, which calculates nothing; explain from the run it put back.", id));

    Stmt emp = db.prepare(
        "SELECT FATE, coalesce(REASON, ''), coalesce(TEXT_LINE, ''), CASE WHEN NEW_PORC_RFTE IS NULL THEN 0 ELSE "
        "1 END, FIGURES, FIGURES_PACKED FROM SRFS_RUN_EMP WHERE RUN = ? AND rtrim(EMPLEADO) = "
        "rtrim(?) ORDER BY SEQ LIMIT "
        "1");
    emp.bind(1, id);
    emp.bind(2, employee);
    const bool selected = emp.step();
    const std::string fate = selected ? emp.text(0) : std::string();
    const std::string reason = selected ? emp.text(1) : std::string();
    const std::string textLine = selected ? emp.text(2) : std::string();
    const bool calculated = selected && emp.whole(3) != 0;
    const std::string figures = selected ? recordedFigures(emp, 4) : std::string();

    std::printf("%s\n", _f("Derivation of the percentage of employee {}, {} to {}, from run {} ({}, {}):", employee,
                           from, to, id, kind, started)
                            .c_str());
    const Derivation chain = derivationInWords(calculated ? figures : std::string(), year);
    if (!selected)
        std::printf(
            "%s\n",
            _f("  (no percentage: run {} did not select this employee: ESTADO is not blank, IND_P_LIQ is '0' or "
               "the filter leaves him out)",
               id)
                .c_str());
    else if (!calculated)
        // The fate in the user's language (the record keeps it in English), the reason as kept.
        std::printf("%s\n", _f("  (no percentage: the employee was not calculated: {}, {})", _(fate.c_str()), reason)
                                .c_str());
    else if (chain.steps.empty())
        std::printf("%s\n", _("  (no percentage: the run recorded no figures for this employee)"));
    else
        std::printf("%s", derivationText(chain).c_str());

    std::printf("\n%s\n", _f("Figures of the text-file line of run {}:", id).c_str());
    if (textLine.empty()) {
        std::printf("%s\n", _("  (no line: the employee has no line in that run's text file)"));
    } else {
        const auto heads = splitColumns(heading);
        const auto vals = splitColumns(textLine);
        std::size_t wide = 0;
        for (const auto& h : heads) wide = std::max(wide, rtrim(h).size());
        for (std::size_t i = 0; i < heads.size() && i < vals.size(); ++i)
            std::printf("  %-*s  %s\n", static_cast<int>(wide), std::string(rtrim(heads[i])).c_str(),
                        std::string(ltrim(rtrim(vals[i]))).c_str());
    }

    auto trace = traceOf(db, id, employee, false);
    if (trace.empty() && made) trace = traceOf(db, id, employee, true);
    std::printf("\n%s\n", _f("Trace of employee {} in run {}:", employee, id).c_str());
    if (trace.empty())
        std::printf("%s\n", _("  (the run did not trace this employee)"));
    else
        for (const auto& l : trace) std::printf("%s\n", l.c_str());

    if (made)
        std::printf("\n%s\n",
                    _f("(a dry run of the whole selection, made now and recorded as explanation {}: nothing "
                       "was written to EMP or EMV)",
                       id)
                        .c_str());
    else
        std::printf("\n%s\n", _f("(told from the recorded run {}; nothing was calculated again)", id).c_str());
    return status;
}

}  // namespace srfs::cli
