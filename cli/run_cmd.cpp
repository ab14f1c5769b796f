// `srfs1 run`, `srfs1 explain` and `srfs1 trace`: the host program's side of
// a run. It fills the calling thread's host context the way the host payroll
// application does, binds the SQLite host, the terminal and the printing
// system to it, and calls the module's one procedure SRFS1.
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>
#include <memory>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "cli/commands.h"
#include "cli/company.h"
#include "cli/database.h"
#include "cli/parser_text.h"
#include "cli/records/derivation.h"
#include "cli/records/run_record.h"
#include "cli/run_once.h"
#include "cli/run_support.h"
#include "cli/screen_text.h"
#include "host/context.h"
#include "host/dates.h"
#include "host/filter.h"
#include "host/i18n.h"
#include "host/text.h"
#include "host/ui/cups_printing.h"
#include "host/ui/terminal_system.h"
#include "output/text_file.h"
#include "run/srfs1.h"
#include "state/law.h"

namespace srfs::cli {

namespace fs = std::filesystem;

namespace {

// The summary's counts as `show` and `runs` tell the fates: an employee
// without positive income was left out, like those a rule of the run left
// out; "failed" counts those his data made not calculable.
long leftOutCount(const host::HostContext::RunSummary& s) { return s.skipped + (s.failed - s.notCalculated); }
long notCalculableCount(const host::HostContext::RunSummary& s) { return s.notCalculated; }

// The result ends in a slash so that file names can be appended directly; the root folder stays
// "/".
std::string currentFolder() {
    std::error_code ec;
    std::string cwd = fs::current_path(ec).string();
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd;
}

// The selection appends the filter after " AND "; in parentheses, a filter
// with OR still narrows the active employees instead of adding retired ones.
std::string selectionFilter(const std::string& filter) {
    // AND binds tighter than OR, so "A = 1 OR B = 2" has to become "(A = 1 OR B = 2)". A blank
    // filter stays empty because "()" is not valid SQL.
    return isBlank(filter) ? std::string() : "(" + filter + ")";
}

// Gives 0 for an empty trace table. Taken before the run, it separates older trace rows from those
// added afterwards.
long long maxTraceId(Db& db) {
    Stmt s = db.prepare("SELECT coalesce(max(ID), 0) FROM RRU");
    return s.step() ? s.whole(0) : 0;
}

}  // namespace

std::string ruleSetOf(const std::string& year, const std::string& rulesOption) {
    if (!rulesOption.empty()) {
        const bool digits =
            rulesOption.size() == 4 && rulesOption.find_first_not_of("0123456789") == std::string::npos;
        const int y = digits ? std::stoi(rulesOption) : 0;
        if (y < kFirstRules || y > kLastRules)
            throw UsageError(_f("There is no rule set '{}': the rules this program knows are those of {} to {}.",
                                rulesOption, kFirstRules, kLastRules));
        return rulesOption;
    }
    const int y = std::stoi(year);
    // Before its first set the program applies the rules of 2016, as it did.
    if (y < kFirstRules) return std::to_string(kFirstRules);
    if (y > kLastRules)
        throw UsageError(
            _f("There is no rule set for {}: the rules this program knows end with those of {}; if the law has not "
               "changed since, run with --rules {}.",
               year, kLastRules, kLastRules));
    return year;
}

namespace {

// A UVT row counts only with a value above zero. The result does not stop a run;
// stopWhenChecksFailed uses it to word the reason. The year must be all digits, which runOnce
// checks before calling, since stol throws on other text.
bool hasUvt(Db& db, const std::string& year) {
    Stmt s = db.prepare("SELECT 1 FROM ESSO WHERE upper(rtrim(TABLA)) = 'UVT' AND ANO = ? AND VALOR > 0");
    s.bind(1, static_cast<long long>(std::stol(year)));
    return s.step();
}

// Copies the options into the global fields the module reads. The year and folder come as separate
// arguments because runOnce has already worked out their defaults. The folder must end in a slash:
// "/out/" gives the file name "/out/SRFS1".
void fillContext(host::HostContext& ctx, const RunOptions& o, DayNumber from, DayNumber to, const std::string& year,
                 const std::string& pathbase) {
    ctx.glo.EMPRESA = o.company;
    ctx.glo.F_I = from;
    ctx.glo.F_F = to;
    ctx.glo.USUARIO = o.user;
    ctx.glo.FILTRADO = selectionFilter(o.filter);
    ctx.syf.ANO = year;
    ctx.syf.CNFOPCION = "srfs1 - CALCULO SEMESTRAL RETENCION 2016";
    ctx.syf.DESTINO = o.destination;
    ctx.syf.TMPFILE = o.file.empty() ? pathbase + "SRFS1" : o.file;
    ctx.syf.PATHBASE = pathbase;
    ctx.syf.PROCESO_WEB = o.web ? "Vesk.exe" : "srfs1";
    ctx.syf.GENPRINT = o.printer;
    ctx.syf.NCOPIAS = static_cast<short>(o.copies);
    // Either a font or a size is enough to switch the selection on, and the other then takes its
    // default: size 8 alone gives 1, Arial and 8.
    ctx.syf.SLCFONT = o.font.empty() && o.fontSize <= 0 ? 0 : 1;
    ctx.syf.TYPEFACE = o.font.empty() ? std::string("Arial") : o.font;
    ctx.syf.FONTSIZE = o.fontSize > 0 ? o.fontSize : 6;
    ctx.syf.LANDSCAPE = o.landscape ? 1 : 0;
    ctx.dryRun = o.dryRun;
}

// Passes every system service to the terminal and notes whether the user
// confirmed the output-device dialog (the run clears GLOBALRESPONSE again
// right after reading it).
class DialogWatch : public host::SystemServices {
public:
    DialogWatch(host::SystemServices& inner, host::HostContext& ctx) : inner_(inner), ctx_(ctx) {}
    void O_GETDEV() override {
        inner_.O_GETDEV();
        asked_ = true;
        // Read at once after the dialog returns, the one moment when the answer is sure to be
        // there. If the dialog is opened again, the latest answer counts.
        confirmed_ = ctx_.GLOBALRESPONSE == 1;
    }
    host::Answer messageBox(std::string_view text, std::string_view caption, host::Icon icon,
                            host::Buttons buttons) override {
        return inner_.messageBox(text, caption, icon, buttons);
    }
    void stopPrompt(std::string_view text) override { inner_.stopPrompt(text); }
    void setClipboard(std::string_view text) override { inner_.setClipboard(text); }
    std::unique_ptr<host::ProgressWindow> makeProgressWindow() override { return inner_.makeProgressWindow(); }
    // A run that never opens the dialog is not a cancelled one, hence the separate asked_ flag.
    bool cancelled() const { return asked_ && !confirmed_; }

private:
    host::SystemServices& inner_;
    host::HostContext& ctx_;
    bool asked_ = false, confirmed_ = false;
};

}  // namespace

// YYYY-MM-DD, or dd/mm/yyyy as the CSV files and spreadsheets write dates
// (one or two digits for the day and month).
DayNumber parseDateOption(const std::string& option, const std::string& text) {
    auto digits = [&](std::size_t from, std::size_t n) {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    auto allDigits = [&](std::size_t from, std::size_t n) {
        if (n == 0 || from + n > text.size()) return false;
        for (std::size_t i = from; i < from + n; ++i)
            if (text[i] < '0' || text[i] > '9') return false;
        return true;
    };
    int y = 0, m = 0, d = 0;
    const std::size_t s1 = text.find('/'), s2 = s1 == std::string::npos ? s1 : text.find('/', s1 + 1);
    if (text.size() == 10 && text[4] == '-' && text[7] == '-' && allDigits(0, 4) && allDigits(5, 2) &&
        allDigits(8, 2)) {
        y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    } else if (s2 != std::string::npos && s1 >= 1 && s1 <= 2 && s2 - s1 - 1 >= 1 && s2 - s1 - 1 <= 2 &&
               text.size() - s2 - 1 == 4 && allDigits(0, s1) && allDigits(s1 + 1, s2 - s1 - 1) &&
               allDigits(s2 + 1, 4)) {
        d = digits(0, s1), m = digits(s1 + 1, s2 - s1 - 1), y = digits(s2 + 1, 4);
    } else {
        throw UsageError(_f("{} must be a date written YYYY-MM-DD or dd/mm/yyyy, not '{}'.", option, text));
    }
    if (m < 1 || m > 12) throw UsageError(_f("{} {}: there is no month {} in a year.", option, text, m));
    const int inMonth = ymdOf(dayNumber(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - 1).day;
    if (d < 1 || d > inMonth)
        throw UsageError(
            _f("{} {}: that day does not exist (month {} of {} has {} days).", option, text, m, y, inMonth));
    const DayNumber day = dayNumber(y, m, d);
    if (day <= 0) throw UsageError(_f("{} {}: the calendar of the payroll starts in 1801.", option, text));
    return day;
}

// Why the filter's grammar refused it, with the place.
static std::string filterRefusal(const host::FilterVerdict& v) {
    using Cause = host::FilterVerdict::Cause;
    const std::size_t at = v.position;
    const std::string& w = v.what;
    switch (v.cause) {
        case Cause::Character:
            return _f(
                "The filter was refused at character {}: '{}' has no place in a filter, which is one condition "
                "on the columns of EMP.",
                at, w);
        case Cause::Comment: return _f("The filter was refused at character {}: a comment is not allowed.", at);
        case Cause::UnclosedText:
            return _f("The filter was refused at character {}: the text that starts there has no closing quote (').",
                      at);
        case Cause::UnknownColumn:
            return _f("The filter was refused at character {}: '{}' is not a column of EMP.", at, w);
        case Cause::OtherTable:
            return _f(
                "The filter was refused at character {}: only the columns of EMP may be named, not those of "
                "'{}'.",
                at, w);
        case Cause::Function:
            return _f(
                "The filter was refused at character {}: the function '{}' is not allowed; a filter may use "
                "trim, ltrim, rtrim, upper, lower, substr, length, abs and coalesce.",
                at, w);
        case Cause::Word:
            return _f(
                "The filter was refused at character {}: '{}' is not allowed in a filter (no subqueries, "
                "CASE, CAST, GLOB or other statements).",
                at, w);
        case Cause::Expected:
            if (w.empty())
                return _f(
                    "The filter was refused at character {}: the condition ends where a value or a ')' is "
                    "still expected.",
                    at);
            return _f(
                "The filter was refused at character {}: '{}' stands where a column, a literal, an operator "
                "or a ')' is expected.",
                at, w);
        case Cause::TooDeep:
            return _f("The filter was refused at character {}: its parentheses and functions are nested too deeply.",
                      at);
        case Cause::Trailing:
            return _f(
                "The filter was refused at character {}: a whole condition ends before '{}'; join conditions "
                "with AND or OR.",
                at, w);
        case Cause::None: break;
    }
    return {};
}

// A filter is one SQL condition on the employee table: it must compile as
// such, also in the parentheses the selection puts it in, and hold no second
// statement.
void checkFilter(Db& db, const std::string& filter) {
    if (const host::FilterVerdict v = host::checkFilterGrammar(filter); !v.accepted())
        throw UsageError(filterRefusal(v));
    if (isBlank(filter)) return;
    for (const std::string& condition : {filter, selectionFilter(filter)}) {
        std::string sql = "SELECT 1 FROM EMP WHERE " + condition;
        bool tail = false;
        std::string why = db.compileError(sql, tail);
        if (tail) throw UsageError(_("The filter must be one SQL condition, without ';' or a second statement."));
        if (!why.empty() && condition != filter)
            throw UsageError(_("The filter must be one SQL condition that does not end in a comment."));
        if (!why.empty()) throw UsageError(_f("The filter is not a valid SQL condition: {}.", why));
    }
}

std::string shownName(const std::string& db) { return databaseName(db); }

void takeRunLock(host::Database& db, const std::string& dbPath, long timeoutSeconds) {
    if (db.acquireRunLock(0)) return;
    if (db.lastError().kind == host::Failure::Busy) {
        std::fprintf(stderr, _("srfs1: waiting for another run on %s to finish (at most %ld s)...\n"), dbPath.c_str(),
                     timeoutSeconds);
        if (db.acquireRunLock(timeoutSeconds * 1000)) return;
    }
    if (db.lastError().kind == host::Failure::Busy)
        throw std::runtime_error(
            _f("Another run on {} still held the run lock after {} seconds; try again "
               "when it has finished (`srfs1 runs {}` shows it).",
               dbPath, timeoutSeconds, commandArgument(dbPath)));
    throw std::runtime_error(
        _f("The run lock of {} could not be taken ({}); check that its folder can be "
           "written.",
           dbPath, db.lastError().fileError));
}

// Tries the USER variable, then the account name of the effective user, then its bare number, so
// the result is never empty for want of an account entry. The name is copied into the returned
// string, since getpwuid reuses its storage.
std::string osUser() {
    if (const char* u = std::getenv("USER"); u && *u) return u;
    if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
    return std::to_string(::geteuid());
}

RunResult runOnce(const std::string& dbPath, const RunOptions& o, const std::map<std::string, std::string>& overrides,
                  const std::string& kind, bool lockHeld, const std::function<void(const std::string&)>& started) {
    DayNumber from = parseDateOption("--from", o.from);
    DayNumber to = parseDateOption("--to", o.to);
    // The calculation would run on such a period all the same, every
    // employee falling out of it; the command line refuses it as the review
    // page does.
    if (from > to)
        throw UsageError(
            _f("--from {} is after --to {}: give the first day of the period with --from and its last "
               "day with --to.",
               o.from, o.to));
    std::string year = o.year.empty() ? fmt::format("{:04d}", yearOf(to)) : o.year;
    if (year.size() != 4 || year.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(_f("--year must be a year of four digits, not '{}'.", year));
    const std::string rules = ruleSetOf(year, o.rules);
    if (o.copies < 1 || o.copies > 999) throw UsageError(_("--copies must be between 1 and 999."));
    std::string pathbase = o.pathbase.empty() ? currentFolder() : o.pathbase;
    if (pathbase.back() != '/') pathbase += '/';
    std::error_code ec;
    if (!fs::is_directory(pathbase, ec)) throw UsageError(_f("The output folder {} does not exist.", pathbase));
    // The host keeps the output file name in 60 characters (SYF:TMPFILE); a
    // longer name would be cut and the file written under another name, so
    // the folder is given relative to the current one when that is shorter.
    constexpr std::size_t kFileNameWidth = 60;
    constexpr std::size_t kUserWidth = 30;  // GLO:USUARIO keeps the first 30 characters
    const std::size_t userLength = std::min(o.user.size(), kUserWidth);
    auto fits = [&](const std::string& base) {
        std::size_t n = o.web ? base.size() + 5 + userLength + 4 : o.file.empty() ? base.size() + 5 : o.file.size();
        return n <= kFileNameWidth;
    };
    if (!fits(pathbase)) {
        std::string rel = fs::relative(pathbase, ec).string();
        rel = rel.empty() || rel == "." ? std::string("./") : rel + (rel.back() == '/' ? "" : "/");
        if (!ec && fits(rel))
            pathbase = rel;
        else if (o.web || o.file.empty())
            throw UsageError(o.web
                                 ? _f("The output file name {}SRFS1{}.txt is longer than the {} characters the host "
                                      "keeps; give a shorter --pathbase or --user.",
                                      pathbase, o.user, kFileNameWidth)
                                 : _f("The output file name {}SRFS1 is longer than the {} characters the host keeps; "
                                      "give a shorter --pathbase or --file.",
                                      pathbase, kFileNameWidth));
        else
            throw UsageError(_f("--file must be at most {} characters.", kFileNameWidth));
    }

    Db db = Db::openOurs(dbPath);  // a clear sentence for a missing or foreign database
    host::HostContext ctx;
    fillContext(ctx, o, from, to, year, pathbase);
    ctx.syf.REGLAS = rules;
    const std::unique_ptr<host::Host> runHost = host::open(ctx, dbPath);
    // A run kept out of the record sees the database through a layer that
    // takes the record and the trace away.
    std::unique_ptr<UnrecordedDatabase> unrecorded;
    if (o.unrecorded) {
        unrecorded = std::make_unique<UnrecordedDatabase>(*ctx.db);
        ctx.db = unrecorded.get();
        ctx.dryRun = true;
    }
    if (runHost->superuser())
        std::fprintf(stderr,
                     _("srfs1: warning: connected to %s as a superuser; connect as the company's own role "
                       "(see the user's guide, \"On a PostgreSQL server\").\n"),
                     db.name().c_str());
    if (o.historyReaders >= 0) runHost->setHistoryReaders(o.historyReaders);
    // Another program's lock and the selection's own work, each waited for a
    // bounded time.
    runHost->setLimits(std::chrono::milliseconds(static_cast<long long>(o.lockTimeout) * 1000),
                       std::chrono::milliseconds(static_cast<long long>(o.selectionTimeout * 1000)),
                       [](const std::string& notice) { std::fprintf(stderr, "srfs1: %s\n", notice.c_str()); });
    runHost->useConcept(o.conceptCode);  // --concept, else the first CPT row by code
    checkFilter(db, o.filter);

    host::DeviceDefaults defaults;
    defaults.destination = o.destination;
    defaults.file = rtrim(ctx.syf.TMPFILE.str());
    defaults.copies = o.copies;
    defaults.printer = o.printer;
    defaults.acceptDefaults = o.yes;
    auto terminal = host::makeTerminalSystem(ctx, defaults);
    DialogWatch sys(*terminal, ctx);
    auto printing = host::makeCupsPrinting();
    ctx.sys = &sys;
    ctx.printing = printing.get();

    // Per-run parameter overrides sit in front of the host's parameter reader;
    // the dry run (ctx.dryRun) is kept by the host itself.
    OverrideServices services(*ctx.services, overrides);
    ctx.services = &services;
    SettlingDatabase settling(*ctx.db, services);
    ctx.db = &settling;

    RunResult r;
    r.year = year;
    r.rules = rules;
    r.from = from;
    r.to = to;
    services.setPeriod(from, to);
    r.hasUvt = hasUvt(db, year);
    r.traceBefore = maxTraceId(db);

    // The run holds the company's run lock for its whole life and is recorded
    // from its first moment.
    host::Database& hostDb = *ctx.db;
    if (!lockHeld && !o.unrecorded) takeRunLock(hostDb, shownName(dbPath), o.lockTimeout);
    struct Unlock {
        host::Database& db;
        bool held;
        ~Unlock() {
            if (!held) db.releaseRunLock();
        }
    } unlock{hostDb, lockHeld || o.unrecorded};
    host::RunDescription d;
    d.kind = kind;
    d.osUser = osUser();
    d.user = o.user;
    d.database = recordedName(dbPath);
    d.from = isoDate(from);
    d.to = isoDate(to);
    d.year = year;
    d.rules = rules;
    d.filter = o.filter;
    d.mode = o.web ? "web" : "interactive";
    d.destination = o.web ? "Archivo" : o.destination;
    d.dryRun = o.dryRun;
    d.version = programVersion();
    d.conceptCode = ctx.cpt.Concepto.trimmed();
    if (!hostDb.openRunRecord(d))
        throw std::runtime_error(
            _f("The run could not be recorded in {} ({}); nothing was calculated, try "
               "again when the database can be written.",
               shownName(dbPath), hostDb.lastError().fileError));
    r.runId = runHost->runId();
    r.started = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    if (started) started(r.runId);
    {
        host::CurrentScope scope(ctx);
        SRFS1();
    }
    // A stop whose cause the engine names for the program's last line (a
    // server whose session may be gone) is told there and in the record.
    if (const host::RunStop& stop = hostDb.runStop(); !stop.cause.empty()) {
        r.fault = stop.cause;
        r.faultShown = stop.causeShown;
        r.committed = stop.committed;
        ctx.summary.written = r.committed;
    }
    r.summary = ctx.summary;
    r.windows = services.takeWindows();
    r.incomeGrouping = services.incomeGrouping();
    if (unrecorded) r.outcomes = std::move(unrecorded->outcomes);
    r.tmpfile = std::string(rtrim(ctx.syf.TMPFILE.str()));
    r.destination = rtupper(ctx.syf.DESTINO.str());
    r.cancelled = sys.cancelled();
    if (o.dryRun) r.summary.written = 0;

    host::RunEnd e;
    const auto& sum = r.summary;
    e.outcome =
        sum.selectionFailed || sum.checksFailed || sum.runFailed || !sum.databaseFailure.empty() ? "failed" : "done";
    if (sum.runFailed)
        e.note = "an unexpected error ended the run (its last trace line names it)";
    else if (!sum.databaseFailure.empty())
        e.note = sum.databaseFailure;
    else if (sum.checksFailed)
        e.note = "stopped at its checks (period dates or UVT value)";
    else if (sum.selectionFailed)
        e.note = "the employee selection could not be read to its end";
    else if (r.cancelled)
        e.note = "the output-device dialog was cancelled";
    // A server fault stopped the run: the record says so, whatever the
    // loop made of the failed reads that followed it.
    if (!r.fault.empty()) {
        e.outcome = "failed";
        e.note = "the run stopped because " + r.fault;
    }
    // An output that could not be written whole stopped the run (or left a
    // file short): not a finished run, whatever was written back before.
    if (e.outcome == "done" && !sum.outputFaults.empty()) {
        e.outcome = "failed";
        e.note = "an output could not be written whole (the trace names it); " + std::to_string(sum.written) +
                 " employees were written back before the run stopped";
    }
    if (!o.note.empty()) e.note = e.note.empty() ? o.note : o.note + "; " + e.note;
    e.selected = sum.selected;
    e.processed = sum.processed;
    e.written = sum.written;
    e.skipped = leftOutCount(sum);
    e.failed = notCalculableCount(sum);
    if (!r.cancelled && (o.web || r.destination == "ARCHIVO")) {
        e.heading = output::headingLine();
        e.textFile = o.web ? r.tmpfile : r.tmpfile + ".syt";
    }
    if (!hostDb.closeRunRecord(e)) {
        r.recordFailed = true;
        r.recordError = hostDb.lastError().fileError;
    }
    return r;
}

void printOutputs(const std::string& dbPath, const RunOptions& o, const RunResult& r) {
    std::string textFile;
    if (o.web)
        textFile = r.tmpfile;
    else if (r.destination == "ARCHIVO")
        textFile = r.tmpfile + ".syt";
    // A file left by an earlier run is not an output of this one.
    auto written = [&](const std::string& f) {
        std::error_code ec;
        auto t = fs::last_write_time(f, ec);
        // A file that is missing or cannot be examined sets ec and counts as not written.
        return !ec && t >= r.started;
    };
    // After a failed output the files left under the outputs' names are not
    // this run's whole outputs: the sentences that follow name them.
    const bool faults = !r.summary.outputFaults.empty();
    if (!faults && !textFile.empty() && written(textFile))
        std::fprintf(stderr, _("srfs1: text file: %s\n"), textFile.c_str());
    if (!faults && !o.web) {
        if (written(r.tmpfile + ".wsy"))
            std::fprintf(stderr, _("srfs1: page list: %s.wsy (pages %s001.wmf ...)\n"), r.tmpfile.c_str(),
                         r.tmpfile.c_str());
        if (r.destination == "DISCO" && written(r.tmpfile))
            std::fprintf(stderr, _("srfs1: report printed to the file %s\n"), r.tmpfile.c_str());
    }
    // For a server the hints name the database through databaseName instead of repeating the
    // command's argument, so these lines are not ready to paste as the ones below are.
    if (isServer(dbPath)) {
        std::fprintf(stderr, _("srfs1: trace: srfs1 trace on the same database (%s) --run %s\n"),
                     databaseName(dbPath).c_str(), r.runId.c_str());
        std::fprintf(stderr, _("srfs1: record: srfs1 show on the same database (%s) %s\n"),
                     databaseName(dbPath).c_str(), r.runId.c_str());
        return;
    }
    const std::string db = commandArgument(dbPath), run = shellQuoted(r.runId);
    std::fprintf(stderr, _("srfs1: trace: srfs1 trace %s --run %s\n"), db.c_str(), run.c_str());
    std::fprintf(stderr, _("srfs1: record: srfs1 show %s %s\n"), db.c_str(), run.c_str());
}

// The employees of the run that could not be calculated or stored because
// of their data, up to ten, with the reason; the status the run ends with.
int finalStatus(const std::string& dbPath, const RunResult& r) {
    // The database itself failed: the run stopped, and the sentence says
    // what failed and how many employees were written back.
    if (!r.summary.databaseFailure.empty()) {
        const std::string& shown =
            r.summary.databaseFailureShown.empty() ? r.summary.databaseFailure : r.summary.databaseFailureShown;
        std::fprintf(stderr, "srfs1: %s\n", shown.c_str());
        return 1;
    }
    if (r.recordFailed) {
        std::fprintf(stderr,
                     _("srfs1: the end of run %s could not be recorded in %s (%s); its last writes may be "
                       "missing: check `srfs1 show %s %s` before running again.\n"),
                     r.runId.c_str(), shownName(dbPath).c_str(), r.recordError.c_str(),
                     commandArgument(dbPath).c_str(), shellQuoted(r.runId).c_str());
        return 1;
    }
    if (r.summary.runFailed) {
        // The employees after the error were not reached: not a finished run.
        std::fprintf(stderr,
                     _("srfs1: run %s stopped on an unexpected error before its end; the last line of "
                       "`srfs1 trace %s --run %s` names it: run it again.\n"),
                     r.runId.c_str(), commandArgument(dbPath).c_str(), shellQuoted(r.runId).c_str());
        return 1;
    }
    // The filter was refused when the run sent or read the selection.
    if (!r.summary.selectionRefused.empty()) {
        std::fprintf(stderr,
                     _("srfs1: the employee selection was refused when the run sent it (%s); nobody after "
                       "that point was calculated.\n"),
                     r.summary.selectionRefused.c_str());
        return 2;
    }
    if (r.summary.selectionFailed) {
        std::fprintf(stderr,
                     _("srfs1: the run stopped before its end (the employee rows could not be read, or the "
                       "run record could not be written); see `srfs1 trace %s --run %s` for the database's "
                       "error and run again.\n"),
                     commandArgument(dbPath).c_str(), shellQuoted(r.runId).c_str());
        return 1;
    }
    // Employees left out for want of income although they have movements
    // in their window: their data, not a rule, left them out.
    // The run's own counts say whether there is any: the record's rows
    // are read only then.
    Db db = openRecord(dbPath);
    std::vector<std::string> noIncome;
    if (r.summary.failed - r.summary.notCalculated > 0) {
        Stmt s = db.prepare(
            "SELECT EMPLEADO FROM SRFS_RUN_EMP WHERE RUN = ? AND FATE = 'left out' AND REASON = "
            "'no positive income in the period' ORDER BY SEQ");
        s.bind(1, r.runId);
        while (s.step()) noIncome.push_back(s.text(0));
    }
    std::vector<IncomeCause> causes;
    if (!noIncome.empty()) causes = incomeCauses(db, noIncome, r);
    long withoutIncome = 0;
    for (const IncomeCause& c : causes) {
        withoutIncome += static_cast<long>(c.employees.size());
        const auto n = static_cast<unsigned long>(c.employees.size());
        std::fprintf(stderr, "srfs1: %s\n",
                     n_f("{} employee without income: {}; see `srfs1 validate {}`",
                         "{} employees without income: {}; see `srfs1 validate {}`", n, n, c.cause,
                         commandArgument(dbPath))
                         .c_str());
    }
    const long bad = r.summary.notCalculated + r.summary.notStored;
    if (bad == 0) return withoutIncome > 0 ? 3 : 0;
    Stmt s = db.prepare(
        "SELECT EMPLEADO, coalesce(NOMBRE, ''), FATE, coalesce(REASON, '') FROM SRFS_RUN_EMP "
        "WHERE RUN = ? AND FATE IN ('not calculated', 'not stored') ORDER BY SEQ LIMIT 10");
    s.bind(1, r.runId);
    std::fprintf(stderr,
                 n_("srfs1: %ld employee could not be calculated or stored because of his data:\n",
                    "srfs1: %ld employees could not be calculated or stored because of their data:\n",
                    static_cast<unsigned long>(bad)),
                 bad);
    // The fate is shown in the user's language; the reason is the one kept
    // in the run record.
    while (s.step())
        std::fprintf(stderr, "srfs1:   %s %s: %s (%s)\n", escapedControls(s.text(0)).c_str(),
                     escapedControls(s.text(1)).c_str(), _(s.text(2).c_str()), escapedControls(s.text(3)).c_str());
    if (bad > 10) std::fprintf(stderr, _("srfs1:   ... and %ld more\n"), bad - 10);
    std::fprintf(stderr, _("srfs1: every employee's outcome: srfs1 show %s %s\n"), commandArgument(dbPath).c_str(),
                 shellQuoted(r.runId).c_str());
    return 3;
}

// How many of the run's employees the record holds as written back, as
// unchanged (written with the values they already held) and as not written;
// nullopt when the record cannot be read.
struct WrittenCounts {
    long written = 0, unchanged = 0, notWritten = 0;
};
static std::optional<WrittenCounts> recordedCounts(const std::string& dbPath, const std::string& runId) {
    try {
        Db db = openRecord(dbPath);
        Stmt q = db.prepare(
            "SELECT coalesce(sum(CASE WHEN FATE = 'written' THEN 1 ELSE 0 END), 0), "
            "coalesce(sum(CASE WHEN FATE = 'unchanged' THEN 1 ELSE 0 END), 0), "
            "coalesce(sum(CASE WHEN FATE = 'not written' THEN 1 ELSE 0 END), 0) FROM SRFS_RUN_EMP WHERE RUN = ?");
        q.bind(1, runId);
        if (!q.step()) return std::nullopt;
        return WrittenCounts{static_cast<long>(q.whole(0)), static_cast<long>(q.whole(1)),
                             static_cast<long>(q.whole(2))};
    } catch (const std::exception&) { return std::nullopt; }
}

void printSummary(const std::string& dbPath, const RunOptions& o, const RunResult& r) {
    const auto& s = r.summary;
    // The counts the record holds, so that the summary and `srfs1 runs` agree.
    const WrittenCounts c = recordedCounts(dbPath, r.runId).value_or(WrittenCounts{s.written, 0, 0});
    std::string line =
        "srfs1: " + (o.company.empty() ? std::string() : o.company + ": ") +
        _f("employees selected {}, processed {}, written back {}, unchanged {}, not written {}, "
           "skipped {}, failed {}",
           s.selected, s.processed, c.written, c.unchanged, c.notWritten, leftOutCount(s), notCalculableCount(s));
    if (o.dryRun) line += _("; dry run: nothing written to EMP or EMV");
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fprintf(stderr, "%s\n", _f("srfs1: the rules of {}, the UVT of {}", r.rules, r.year).c_str());
    if (s.selected == 0 && s.outputFaults.empty() && s.databaseFailure.empty() && s.selectionRefused.empty())
        std::fprintf(stderr, _("srfs1: no employee was selected: check the filter and the EMP table (ESTADO blank, "
                               "IND_P_LIQ not '0'); the trace tells whether the selection failed.\n"));
    else if (s.processed == 0 && !s.selectionFailed && s.outputFaults.empty())
        std::fprintf(stderr,
                     _("srfs1: no employee was calculated; the last trace line of the run says why: "
                       "srfs1 trace %s --run %s --tail 1\n"),
                     commandArgument(dbPath).c_str(), shellQuoted(r.runId).c_str());
}

// A run whose checks failed calculated nobody: one sentence saying why.
void stopWhenChecksFailed(const std::string& dbPath, const RunResult& r) {
    // Returns quietly unless the checks failed, and then always throws, so code after the call may
    // assume that the checks passed. The missing UVT value is named when hasUvt found none;
    // otherwise the user is sent to the trace.
    if (!r.summary.checksFailed) return;
    if (!r.hasUvt)
        throw UsageError(
            _f("The ESSO table has no UVT value for {} (TABLA 'UVT', ANO {}): the run "
               "stopped at its checks and calculated nobody.",
               r.year, r.year));
    throw UsageError(
        _f("The run stopped at its checks and calculated nobody; see `srfs1 trace {}`.", commandArgument(dbPath)));
}

// An output that could not be written whole makes the run a failure: each
// one in a sentence, after the summary, and exit status 1.
bool reportOutputFaults(const RunResult& r) {
    for (const std::string& f : r.summary.outputFaults) std::fprintf(stderr, "srfs1: %s\n", f.c_str());
    return !r.summary.outputFaults.empty();
}

int cmdRun(const std::string& dbPath, const RunOptions& options) {
    // The company: --company for this run, else the name the database keeps.
    RunOptions o = options;
    // A name given for this run must pass checkedCompanyName. The stored name may be empty, and
    // endOfRun then adds a note about it.
    if (!o.company.empty()) {
        o.company = checkedCompanyName(o.company);
    } else {
        Db db = Db::openOurs(dbPath);
        o.company = companyName(db);
    }
    return endOfRun(dbPath, o, runOnce(dbPath, o, {}));
}

int endOfRun(const std::string& dbPath, const RunOptions& o, const RunResult& r) {
    if (r.cancelled) {
        std::fprintf(stderr, _("srfs1: nothing was calculated.\n"));
        return r.recordFailed ? 1 : 0;
    }
    if (r.summary.checksFailed && !r.summary.outputFaults.empty() && r.summary.databaseFailure.empty()) {
        try {
            if (r.fault.empty()) stopWhenChecksFailed(dbPath, r);
        } catch (const UsageError& e) { std::fprintf(stderr, "srfs1: %s\n", e.what()); }
        reportOutputFaults(r);
        return 1;
    }
    if (r.fault.empty() && r.summary.databaseFailure.empty()) stopWhenChecksFailed(dbPath, r);
    printSummary(dbPath, o, r);
    if (o.company.empty()) noteNoCompanyName(dbPath);
    if (!r.fault.empty()) {
        std::fprintf(stderr,
                     n_("srfs1: the run stopped because %s; %ld employee was written back before it, the rest are as "
                        "they were: run it again when the server answers.\n",
                        "srfs1: the run stopped because %s; %ld employees were written back before it, the rest are "
                        "as they were: run it again when the server answers.\n",
                        static_cast<unsigned long>(r.committed)),
                     r.faultShown.c_str(), r.committed);
        return 1;
    }
    printOutputs(dbPath, o, r);
    const int status = finalStatus(dbPath, r);
    if (reportOutputFaults(r)) {  // the sentences come last
        const long written = recordedCounts(dbPath, r.runId).value_or(WrittenCounts{r.summary.written, 0, 0}).written;
        if (written > 0)
            std::fprintf(stderr,
                         n_("srfs1: %ld employee was written back before the output failed: `srfs1 undo %s %s` puts "
                            "him back.\n",
                            "srfs1: %ld employees were written back before the output failed: `srfs1 undo %s %s` "
                            "puts them back.\n",
                            static_cast<unsigned long>(written)),
                         written, commandArgument(dbPath).c_str(), shellQuoted(r.runId).c_str());
        return 1;
    }
    return status;
}

// Prints trace rows from oldest to newest, for one run or for all. A tail of 0 means no limit, and
// the run may be given as "last".
int cmdTrace(const std::string& dbPath, long tail, const std::string& run) {
    Db db = Db::openOurs(dbPath);
    if (tail < 0) throw UsageError(_("--tail must be 0 or more."));
    const std::string id = run.empty() ? std::string() : resolveRun(db, dbPath, run);
    const std::string where = id.empty() ? "" : " WHERE RUN = ?";
    // The inner query takes the newest rows and the outer one puts them back in order: with ids 1
    // to 5 and a tail of 2 it picks 5 and 4, then prints 4 and 5.
    std::string sql = tail > 0 ? "SELECT RECORD FROM (SELECT ID, RECORD FROM RRU" + where +
                                     " ORDER BY ID DESC LIMIT ?) AS t ORDER BY ID"
                               : "SELECT RECORD FROM RRU" + where + " ORDER BY ID";
    Stmt s = db.prepare(sql);
    // The run and the limit are both optional, so the limit is placeholder 2 after a run id and 1
    // without one.
    int at = 1;
    if (!id.empty()) s.bind(at++, id);
    if (tail > 0) s.bind(at, static_cast<long long>(tail));
    while (s.step()) std::printf("%s\n", std::string(rtrim(s.text(0))).c_str());
    return 0;
}

Command addRunCommand(CLI::App& app) {
    struct Args {
        std::string db;
        RunOptions options;
    };
    auto a = std::make_shared<Args>();
    RunOptions& run = a->options;
    auto* cmd = app.add_subcommand("run", _("Run the semester recalculation"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_option("--from", run.from, _("First day of the period, YYYY-MM-DD or dd/mm/yyyy"))->required();
    cmd->add_option("--to", run.to, _("Last day of the period, YYYY-MM-DD or dd/mm/yyyy"))->required();
    cmd->add_option("--year", run.year, _("Tax year (UVT); default: the year of --to"));
    cmd->add_option("--rules", run.rules,
                    _("Rule set, a tax year from 2016 to 2026 (the law in force that year); default: the tax year"));
    cmd->add_flag("--web", run.web, _("Web mode: no dialogs, the output is the text file"));
    cmd->add_option("--user", run.user, _("User name (part of the web-mode file name)"));
    cmd->add_option("--company", run.company,
                    _("Company name for the report header of this run; default: the name stored by "
                      "'srfs1 company'"));
    cmd->add_option("--filter", run.filter, _("Extra SQL condition on EMP narrowing the selection"));
    cmd->add_option("--destination", run.destination,
                    _("Printer name, Disco, Archivo or MetaFile (interactive mode)"));
    cmd->add_option("--file", run.file, _("Base name of the output files (interactive mode)"));
    cmd->add_option("--pathbase", run.pathbase, _("Folder of the web-mode text file; default: the current folder"));
    cmd->add_option("--copies", run.copies, _("Copies to print"));
    cmd->add_option("--printer", run.printer, _("Printer of a printer destination, or the one selected for Disco"));
    cmd->add_option("--concept", run.conceptCode, _("Policy concept (CPT.CONCEPTO); default: the first by code"));
    cmd->add_flag("--landscape", run.landscape, _("Landscape report"));
    cmd->add_option("--font", run.font, _("Typeface of the report"));
    cmd->add_option("--font-size", run.fontSize, _("Font size of the report"));
    cmd->add_flag("--yes", run.yes, _("Take the device dialog's defaults without asking"));
    cmd->add_flag("--dry-run", run.dryRun, _("Run everything but write nothing to EMP or EMV"));
    cmd->add_option("--history-readers", run.historyReaders,
                    _("Threads that read the payroll history ahead (0: none); default: SRFS_HISTORY_READERS, "
                      "else 3, 4 on six processors or more, none on a single processor. Never changes a figure"))
        ->check(wholeRange(0, 16));
    cmd->add_option("--selection-timeout", run.selectionTimeout,
                    _("Seconds of the database's work the employee selection (with --filter) may take at most "
                      "before it is refused (default 60)"))
        ->check(decimalRange(0.001, 86400.0));
    cmd->add_option("--lock-timeout", run.lockTimeout,
                    _("Seconds to wait for another run on the same database to finish, and at most for another "
                      "program's lock on the database during the run, which then stops with a failure (default 60)"))
        ->check(wholeRange(0, 86400));
    return {cmd, [a] { return cmdRun(a->db, a->options); }};
}

Command addTraceCommand(CLI::App& app) {
    struct Args {
        std::string db, run;
        long tail = 0;
    };
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("trace", _("Print the trace rows (RRU) in the order they were written"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_option("--tail", a->tail, _("Only the last N rows"));
    cmd->add_option("--run", a->run, _("Only the rows of that run (see 'srfs1 runs'; 'last' for the newest)"));
    return {cmd, [a] { return cmdTrace(a->db, a->tail, a->run); }};
}

}  // namespace srfs::cli
