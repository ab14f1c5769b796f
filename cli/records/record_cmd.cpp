// `srfs1 runs`, `srfs1 show` and `srfs1 undo`: what the run record says
// about each run, each employee of a run, and putting a run back.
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
#include "cli/numbers.h"
#include "cli/parser_text.h"
#include "cli/records/results_sheet.h"
#include "cli/records/run_record.h"
#include "cli/records/words.h"
#include "cli/screen_text.h"
#include "host/context.h"
#include "host/i18n.h"
#include "host/out_file.h"
#include "host/text.h"
#include "state/record_figures.h"

namespace srfs::cli {

namespace fs = std::filesystem;

namespace {

// Quotes a value only when it holds a comma, a quote or a line end, and doubles the quotes inside:
// a"b becomes "a""b". An empty value stays empty, so in the CSV a NULL and an empty text look the
// same.
std::string csvField(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string r = "\"";
    for (char c : v) r += c == '"' ? std::string("\"\"") : std::string(1, c);
    return r + "\"";
}

std::string csvLine(const std::vector<std::string>& fields) {
    std::string l;
    for (std::size_t i = 0; i < fields.size(); ++i) l += (i ? "," : "") + csvField(fields[i]);
    return l + "\n";
}

// A line for a spreadsheet with Colombian settings: ';' between fields; a
// text that a spreadsheet would take for a formula (=, +, -, @) starts with
// an apostrophe, so it stays text.
std::string excelLine(const std::vector<std::string>& fields) {
    std::string l;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string v = fields[i];
        // The apostrophe goes in before the test for quoting, so that it ends up inside the
        // quotes: =A1;B1 becomes "'=A1;B1". Only the first character is looked at, and an empty
        // field is passed over before v[0] is read.
        if (!v.empty() && std::string_view("=+-@").find(v[0]) != std::string_view::npos) v.insert(0, "'");
        if (v.find_first_of(";\"\r\n") != std::string::npos) {
            std::string q = "\"";
            for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
            v = q + "\"";
        }
        l += (i ? ";" : "") + v;
    }
    return l + "\n";
}

// A percentage as the screen rounds it, with a decimal comma ("" when none).
std::string excelPercentage(Stmt& s, int i) {
    if (s.isNull(i)) return "";
    // The locale is fixed here, unlike in percentage() below, because the decimal comma belongs to
    // the ';' format and must not follow the user's language.
    return screenAmount(s.real(i), 2, "es_CO");
}

// A column as text: "" for NULL.
std::string field(Stmt& s, int i) { return s.isNull(i) ? std::string() : s.text(i); }

// A percentage as the record holds it, with its two decimals as the
// screen writes them ("" when none).
std::string percentage(Stmt& s, int i) {
    if (s.isNull(i)) return "";
    return screenAmount(s.real(i), 2);
}

// A stored number in full, for machines ("" when none).
std::string number(Stmt& s, int i) {
    // The stored type decides the form: an integer is written as one, and for a real "{}" gives
    // the shortest text that reads back as the same double, so nothing is rounded.
    if (s.isNull(i)) return "";
    if (s.valueType(i) == host::StoredValue::Type::Integer) return std::to_string(s.whole(i));
    return fmt::format("{}", s.real(i));
}

// A run holds the run lock while it works, so a row still marked "running" while the lock is free
// belongs to a run that never closed its record. Only the word shown changes; the stored row is
// left as it is.
std::string shownOutcome(const std::string& outcome, bool lockFree) {
    return outcome == "running" && lockFree ? "interrupted" : outcome;
}

// A listing goes out as it is to a file or a pipe; on a terminal its
// control characters are shown as their codes.
void writeOut(const std::string& listing) {
    const std::string text = ::isatty(STDOUT_FILENO) ? escapedControls(listing, true) : listing;
    // The flush belongs to the test: fwrite may only have filled the buffer, and a full disk or a
    // closed pipe then shows up at fflush. Without it the command could end with status 0 after a
    // cut listing.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw std::runtime_error(_("The listing could not be written to standard output."));
}

}  // namespace

Db openRecord(const std::string& dbPath) { return Db::openRecord(dbPath); }

// Reads two neighbouring columns: i holds the figures as plain text and i + 1 the packed form,
// which wins when it is not NULL. A SELECT that feeds this function must therefore list FIGURES
// and FIGURES_PACKED side by side, in that order. With both NULL the result is empty.
std::string recordedFigures(Stmt& s, int i) {
    if (s.isNull(i + 1)) return s.isNull(i) ? std::string() : s.text(i);
    std::string text;
    if (!unpackFigures(s.blob(i + 1), text))
        throw std::runtime_error(
            _("The run record holds figures that this version of srfs1 cannot read; read it with the version that "
              "made the run."));
    return text;
}

// Opens a host of its own just to ask, and closes it on return. The answer holds for that moment
// only, so it serves for showing an outcome; a command that writes must take the lock instead.
bool runLockIsFree(const std::string& dbPath) {
    host::HostContext ctx;
    const std::unique_ptr<host::Host> h = host::open(ctx, dbPath);
    return ctx.db->runLockIsFree();
}

// Turns the user's argument into the id of a run that exists, or throws, so callers may read that
// run's row without testing for it. "last" goes by rowid, the order of recording, and takes any
// kind of run: straight after an undo it names the undo itself.
std::string resolveRun(Db& db, const std::string& dbPath, const std::string& run) {
    Stmt s = db.prepare(run == "last" ? "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1"
                                      : "SELECT ID FROM SRFS_RUN WHERE ID = ?");
    // The statement for "last" has no placeholder, so there is nothing to bind in that case.
    if (run != "last") s.bind(1, run);
    if (!s.step())
        throw UsageError(run == "last" ? _f("{} has no recorded run yet.", db.name())
                                       : _f("There is no run '{}' in {}; `srfs1 runs {}` lists the runs.", run,
                                            db.name(), commandArgument(dbPath)));
    return s.text(0);
}

int cmdRuns(const std::string& dbPath, bool csv) {
    Db db = Db::openOurs(dbPath);
    // Asked once for the whole listing, since it opens a second host; each row marked "running" is
    // then judged by the same answer.
    const bool lockFree = runLockIsFree(dbPath);
    // The counts come from the employees' rows, so that an interrupted run
    // shows what it committed.
    Stmt s = db.prepare(
        "SELECT r.ID, r.KIND, r.STARTED, coalesce(r.ENDED, ''), r.OUTCOME, r.DRY_RUN, coalesce(r.F_I, ''), "
        "coalesce(r.F_F, ''), coalesce(r.ANO, ''), coalesce(r.FILTRO, ''), coalesce(r.MODE, ''), "
        "coalesce(r.DESTINO, ''), coalesce(r.USUARIO, ''), coalesce(r.OS_USER, ''), "
        "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = r.ID), "
        "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = r.ID AND e.FATE = 'written'), "
        "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = r.ID AND e.FATE = 'unchanged'), "
        "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = r.ID AND e.FATE = 'not written'), "
        "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = r.ID AND e.FATE = 'left out'), "
        "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = r.ID AND e.FATE = 'not calculated'), "
        "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = r.ID AND e.FATE = 'not stored'), "
        "coalesce(r.UNDOES, ''), coalesce(r.NOTE, ''), coalesce(r.VERSION, '') "
        "FROM SRFS_RUN r ORDER BY r.rowid DESC");
    // The listing is gathered whole and written at the end, so a failure while reading leaves no
    // half listing on standard output.
    std::string out;
    if (csv)
        out += csvLine({"ID",       "KIND",    "STARTED",   "ENDED",       "OUTCOME",  "DRY_RUN",        "F_I",
                        "F_F",      "ANO",     "FILTRO",    "MODE",        "DESTINO",  "USUARIO",        "OS_USER",
                        "SELECTED", "WRITTEN", "UNCHANGED", "NOT_WRITTEN", "LEFT_OUT", "NOT_CALCULATED", "NOT_STORED",
                        "UNDOES",   "NOTE",    "VERSION"});
    long n = 0;
    while (s.step()) {
        ++n;
        std::vector<std::string> f;
        // The 24 columns are taken in SELECT order, so the positions used below are column
        // positions: 4 OUTCOME, 5 DRY_RUN, 9 FILTRO, 12 USUARIO, 14 to 20 the counts, 21 UNDOES,
        // 22 NOTE. A column put in the middle shifts them all, and the CSV header above must
        // follow the same order.
        for (int i = 0; i < 24; ++i) f.push_back(field(s, i));
        // Done before the two forms part, so that the CSV too says "interrupted". The CSV keeps
        // the English word, while the screen form passes it through outcomeShown.
        f[4] = shownOutcome(f[4], lockFree);
        f[5] = s.whole(5) ? "yes" : "no";
        if (csv) {
            out += csvLine(f);
            continue;
        }
        // The kind, the outcome and the note are stored in English and shown in the user's language.
        std::string what = f[1] == "undo"  ? _f("undo of {}", f[21])
                           : f[5] == "yes" ? _f("{} {} to {} (dry run)", kindShown(f[1]), f[6], f[7])
                                           : _f("{} {} to {}", kindShown(f[1]), f[6], f[7]);
        out += fmt::format("{}  {}  {}  {}\n", f[0], f[2], outcomeShown(f[4]), what);
        out +=
            _f("    selected {}: written {}, unchanged {}, not written {}, left out {}, not calculated {}, "
               "not stored {}{}{}{}\n",
               f[14], f[15], f[16], f[17], f[18], f[19], f[20], f[9].empty() ? "" : _f("; filter {}", f[9]),
               f[12].empty() ? "" : _f("; user {}", f[12]), f[22].empty() ? "" : "; " + recordTextShown(f[22]));
    }
    // With no runs the CSV is its header line alone, so a program reading it still finds the
    // columns; the sentence is for people only.
    if (!csv && n == 0) out += _f("No run is recorded in {} yet.\n", db.name());
    writeOut(out);
    return 0;
}

// Four outputs share this function and the first that applies wins: the text file, then the
// spreadsheet lines, then the CSV, else the screen listing. A text file asked for together with
// --csv or --excel therefore gives the text file alone.
int cmdShow(const std::string& dbPath, const std::string& runArg, bool csv, const std::string& textFile, bool excel) {
    Db db = Db::openOurs(dbPath);
    const std::string run = resolveRun(db, dbPath, runArg);

    if (!textFile.empty()) {
        Stmt h = db.prepare("SELECT HEADING, OUTCOME FROM SRFS_RUN WHERE ID = ?");
        h.bind(1, run);
        // The row is there, because resolveRun has just found it.
        h.step();
        // A NULL heading is the sign that there are no text-file lines to repeat. The outcome only
        // chooses the message: a run still marked "running" may not have come to its heading, any
        // other had no text file to write.
        if (h.isNull(0)) {
            if (h.text(1) == "running")
                throw UsageError(
                    _f("Run {} has not ended (or was interrupted) and its record holds no "
                       "heading line; the text file cannot be written again.",
                       run));
            throw UsageError(_f("Run {} wrote no text file (its destination was not Archivo).", run));
        }
        // The heading and each line the run wrote, CR LF after each.
        std::string text = h.text(0) + "\r\n";
        // Employees without a line are skipped, and SEQ keeps the lines in the order the run
        // recorded them.
        Stmt l =
            db.prepare("SELECT TEXT_LINE FROM SRFS_RUN_EMP WHERE RUN = ? AND TEXT_LINE IS NOT NULL ORDER BY SEQ");
        l.bind(1, run);
        while (l.step()) text += l.text(0) + "\r\n";
        // Written the safe way, like the run's own text file.
        std::string why;
        std::string shown;
        // On failure the exception carries shown, the text meant for the user.
        if (!host::writeWholeFile(textFile, "text file", text, why, true, &shown)) throw std::runtime_error(shown);
        std::fprintf(stderr, _("srfs1: text file of run %s written again to %s\n"), run.c_str(), textFile.c_str());
        return 0;
    }

    // One statement feeds the three listings below, which read it by position. The percentages and
    // the values are left without coalesce so that a missing one can be told from a zero; FIGURES
    // and FIGURES_PACKED stand last, as columns 13 and 14, for recordedFigures.
    Stmt s = db.prepare(
        "SELECT EMPLEADO, coalesce(NOMBRE, ''), OLD_PORC_RFTE, NEW_PORC_RFTE, coalesce(OLD_PROCEDIMTO, ''), "
        "coalesce(NEW_PROCEDIMTO, ''), EMP_WRITTEN, coalesce(VARIABLE, ''), OLD_VALOR, NEW_VALOR, EMV_WRITTEN, FATE, "
        "coalesce(REASON, ''), FIGURES, FIGURES_PACKED FROM SRFS_RUN_EMP WHERE RUN = ? ORDER BY SEQ");
    s.bind(1, run);
    std::string out;
    if (excel) {
        // For a person at a spreadsheet: the screen's columns, headings and
        // words in the user's language, percentages rounded as on the screen.
        out += "\xEF\xBB\xBF" + excelLine({_("Employee"), _("Name"), _("Percentage before"), _("New percentage"),
                                           _("Procedure before"), _("New procedure"), _("Outcome"), _("Reason")});
        while (s.step())
            out += excelLine({field(s, 0), field(s, 1), excelPercentage(s, 2), excelPercentage(s, 3), field(s, 4),
                              field(s, 5), fateShown(field(s, 11)), recordTextShown(field(s, 12))});
        writeOut(out);
        return 0;
    }
    if (csv) {
        out += csvLine({"EMPLEADO", "NOMBRE", "OLD_PORC_RFTE", "NEW_PORC_RFTE", "OLD_PROCEDIMTO", "NEW_PROCEDIMTO",
                        "EMP_WRITTEN", "VARIABLE", "OLD_VALOR", "NEW_VALOR", "EMV_WRITTEN", "FATE", "REASON",
                        "FIGURES"});
    } else {
        Stmt r = db.prepare(
            "SELECT KIND, STARTED, coalesce(ENDED, ''), OUTCOME, DRY_RUN, coalesce(F_I, ''), "
            "coalesce(F_F, ''), coalesce(FILTRO, ''), coalesce(UNDOES, ''), coalesce(NOTE, '') "
            "FROM SRFS_RUN WHERE ID = ?");
        r.bind(1, run);
        r.step();
        // The lock is asked about only when the row still says "running", since && stops at the
        // first false; a run that has ended is shown without opening a second host.
        const std::string outcome = shownOutcome(r.text(3), r.text(3) == "running" && runLockIsFree(dbPath));
        out += r.whole(4) ? _f("Run {} ({}, dry run), {} to {}: {}\n", run, kindShown(r.text(0)), r.text(1),
                               r.text(2).empty() ? "?" : r.text(2), outcomeShown(outcome))
                          : _f("Run {} ({}), {} to {}: {}\n", run, kindShown(r.text(0)), r.text(1),
                               r.text(2).empty() ? "?" : r.text(2), outcomeShown(outcome));
        // An undo is described by the run it puts back, from UNDOES, and the other kinds by their
        // period, with the filter named only when there was one.
        if (r.text(0) == "undo")
            out += _f("  puts back run {}\n", r.text(8));
        else if (r.text(7).empty())
            out += _f("  period {} to {}\n", r.text(5), r.text(6));
        else
            out += _f("  period {} to {}, filter {}\n", r.text(5), r.text(6), r.text(7));
        if (!r.text(9).empty()) out += "  " + recordTextShown(r.text(9)) + "\n";
    }
    long n = 0;
    while (s.step()) {
        ++n;
        if (csv) {
            // One line per employee: the figures' lines joined with "; ".
            std::string figures = recordedFigures(s, 13);
            while (!figures.empty() && figures.back() == '\n') figures.pop_back();
            // The line ends at the tail are gone by now, so no separator is left hanging: "A 1\nB
            // 2\n" becomes "A 1; B 2". The search goes on from the place just replaced, which ends
            // because the replacement holds no line end itself.
            for (std::size_t at = figures.find('\n'); at != std::string::npos; at = figures.find('\n', at))
                figures.replace(at, 1, "; ");
            out += csvLine({field(s, 0), field(s, 1), number(s, 2), number(s, 3), field(s, 4), field(s, 5),
                            std::to_string(s.whole(6)), field(s, 7), field(s, 8), field(s, 9),
                            std::to_string(s.whole(10)), field(s, 11), field(s, 12), figures});
            continue;
        }
        // Empty when the record holds no new percentage, and then shown as "-", so that the arrow
        // does not point at nothing. A zero percentage is not empty and is shown as a figure.
        const std::string newPct = percentage(s, 3);
        out += fmt::format("  {:<10} {:<30} ", field(s, 0), field(s, 1)) +
               _f("{:>6} -> {:>6}  proc {} -> {}  {}{}\n", percentage(s, 2), newPct.empty() ? "-" : newPct,
                  field(s, 4), field(s, 5).empty() ? "-" : field(s, 5), fateShown(field(s, 11)),
                  field(s, 12).empty() ? "" : ": " + recordTextShown(field(s, 12)));
    }
    if (!csv && n == 0) out += _("  (no employee row recorded)\n");
    writeOut(out);
    return 0;
}

// The workbook is built whole in memory first, so a fault while reading the record comes before
// the target file is touched.
int cmdShowXlsx(const std::string& dbPath, const std::string& runArg, const std::string& file) {
    Db db = Db::openOurs(dbPath);
    const std::string run = resolveRun(db, dbPath, runArg);
    const std::string bytes = resultsWorkbook(db, run);
    // Written beside and put in place when whole, like every output.
    std::string why;
    std::string shown;
    if (!host::writeWholeFile(file, "spreadsheet", bytes, why, true, &shown)) throw std::runtime_error(shown);
    std::fprintf(stderr, _("srfs1: results of run %s written to %s\n"), run.c_str(), file.c_str());
    return 0;
}

// Lists the loads by descending ID. REPLACED is a number in the table: the CSV gives it as yes or
// no, and the screen form chooses between two whole sentences, so that each can be translated as
// one.
int cmdImports(const std::string& dbPath, bool csv) {
    Db db = Db::openOurs(dbPath);
    Stmt s = db.prepare(
        "SELECT ID, LOADED, TABLA, FILE, SIZE, ROWS, SHA256, coalesce(OS_USER, ''), REPLACED "
        "FROM SRFS_IMPORT ORDER BY ID DESC");
    std::string out;
    if (csv) out += csvLine({"ID", "LOADED", "TABLA", "FILE", "SIZE", "ROWS", "SHA256", "OS_USER", "REPLACED"});
    long n = 0;
    while (s.step()) {
        ++n;
        if (csv) {
            out += csvLine({field(s, 0), field(s, 1), field(s, 2), field(s, 3), field(s, 4), field(s, 5), field(s, 6),
                            field(s, 7), s.whole(8) ? "yes" : "no"});
            continue;
        }
        out += fmt::format("{}  {:<5} ", field(s, 1), field(s, 2)) +
               (s.whole(8) ? _f("{} rows (replacing)  {} ({} bytes, SHA-256 {}) by {}\n", field(s, 5), field(s, 3),
                                field(s, 4), field(s, 6), field(s, 7))
                           : _f("{} rows  {} ({} bytes, SHA-256 {}) by {}\n", field(s, 5), field(s, 3), field(s, 4),
                                field(s, 6), field(s, 7)));
    }
    if (!csv && n == 0) out += _f("No file has been loaded into {} with 'srfs1 import'.\n", db.name());
    writeOut(out);
    return 0;
}

// Puts a run back and records that as a run of its own. The order matters: name the run, take the
// lock, see whether it is already undone, open the record, undo, close the record. If it was
// already undone, undoneBy is set while self and result stay empty, so callers must test undoneBy
// first. Failures come out as exceptions.
UndoRecord undoRecorded(const std::string& dbPath, const std::string& runArg, long lockTimeout) {
    UndoRecord u;
    {
        // The run is named before the lock is waited for, so "last" means the newest run when the
        // command was given, not one that finishes during the wait. The block closes this
        // connection before the host opens its own.
        Db db = Db::openOurs(dbPath);
        u.undone = resolveRun(db, dbPath, runArg);
    }
    const std::string& run = u.undone;
    // The undo runs on the host of the database, file or server.
    host::HostContext ctx;
    const std::unique_ptr<host::Host> undoHost = host::open(ctx, dbPath);
    const std::string shown = shownName(dbPath);
    host::Database& hostDb = *ctx.db;
    // Held from the check below to the end of the function, so no run can write between the check
    // and the undo. It is declared after the host and so destroyed before it, while the connection
    // is still open.
    const RunLockHeld lock(hostDb, shown, lockTimeout);
    {
        // A run an earlier undo put back whole (the last run that wrote each
        // of its employees since is an undo of it) is not undone again:
        // nothing is written, not even a record of this undo.
        Db db = Db::openOurs(dbPath);
        // Gives the newest finished undo of this run, and the number of employees still to put
        // back. For each row the run wrote, the inner query finds the newest later run that wrote
        // to that employee and asks whether it is an undo of this one; no later writer counts as
        // no, through the FALSE. If the run wrote three employees and an undo restored two, the
        // count is 1 and the undo goes on. An employee written again by another run after the undo
        // counts too.
        Stmt s = db.prepare(
            "SELECT (SELECT ID FROM SRFS_RUN WHERE KIND = 'undo' AND UNDOES = ? AND OUTCOME = 'done' "
            "ORDER BY rowid DESC LIMIT 1), "
            "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = ? AND (e.EMP_WRITTEN = 1 OR e.EMV_WRITTEN = 1) "
            "AND e.FATE <> 'unchanged' AND NOT coalesce((SELECT r.KIND = 'undo' AND r.UNDOES = ? "
            "FROM SRFS_RUN_EMP b JOIN SRFS_RUN r ON r.ID = b.RUN WHERE b.EMPLEADO = e.EMPLEADO AND "
            "(b.EMP_WRITTEN = 1 OR b.EMV_WRITTEN = 1) AND b.FATE <> 'unchanged' AND "
            "r.rowid > (SELECT rowid FROM SRFS_RUN WHERE ID = ?) ORDER BY r.rowid DESC LIMIT 1), FALSE))");
        // The four placeholders all stand for the run to be undone.
        for (int i = 1; i <= 4; ++i) s.bind(i, run);
        // Both conditions are needed: a run that wrote nothing also counts 0, but without a
        // finished undo it goes on and is recorded as an undo with nothing to put back.
        if (s.step() && !s.isNull(0) && s.whole(1) == 0) {
            u.undoneBy = s.text(0);
            return u;
        }
    }

    host::RunDescription d;
    d.kind = "undo";
    d.osUser = osUser();
    d.database = recordedName(dbPath);
    d.version = programVersion();
    d.undoes = run;
    // The record is opened before any employee is touched, so when this fails the payroll is as it
    // was.
    if (!hostDb.openRunRecord(d))
        throw std::runtime_error(
            _f("The undo could not be recorded in {} ({}); nothing was put back, try "
               "again when the database can be written.",
               shown, hostDb.lastError().fileError));
    u.self = undoHost->runId();
    const std::string& self = u.self;
    std::vector<host::UndoOutcome>& result = u.result;
    host::RunEnd e;
    try {
        result = undoHost->undo(run);
    } catch (const host::HostError& x) {
        // The record keeps its notes in English, while the user gets the text of what(). The
        // undo's own failure is the one thrown, whatever closing the record gives.
        e.outcome = "failed";
        e.note = x.english();
        hostDb.closeRunRecord(e);
        throw std::runtime_error(x.what());
    }
    long putBack = 0, leftAlone = 0;
    for (const auto& o : result) (o.putBack ? putBack : leftAlone)++;
    e.outcome = "done";
    // Selected and processed count every outcome, written only those put back: with five outcomes
    // of which three were put back, the record says 5, 5 and 3.
    e.selected = static_cast<long>(result.size());
    e.processed = e.selected;
    e.written = putBack;
    e.note = "undo of run " + run;
    // By now the employees' rows are committed, so this failure does not take the undo back; the
    // message names the undo's own run, where its result can be looked up.
    if (!hostDb.closeRunRecord(e))
        throw std::runtime_error(
            _f("The end of the undo could not be recorded in {} ({}); what it put back "
               "is committed: see `srfs1 show {} {}`.",
               shown, hostDb.lastError().fileError, commandArgument(dbPath), shellQuoted(self)));
    return u;
}

// Runs the undo and tells its result on standard error. The status is 3 when at least one employee
// was left alone for a reason, and 0 otherwise, also when there was nothing to put back.
int cmdUndo(const std::string& dbPath, const std::string& runArg, long lockTimeout) {
    const UndoRecord u = undoRecorded(dbPath, runArg, lockTimeout);
    const std::string& run = u.undone;
    const std::string& self = u.self;
    const auto& result = u.result;
    if (!u.undoneBy.empty()) {
        std::fprintf(stderr, "%s\n",
                     _f("srfs1: run {} was already undone by run {}: nothing to put back, nothing written.", run,
                        u.undoneBy)
                         .c_str());
        return 0;
    }
    long putBack = 0, leftAlone = 0, before = 0;
    // Each outcome falls into one count, tested in this order. Ten outcomes with six put back now,
    // three put back by an earlier undo and one refused give 6, 3 and 1, and so status 3; the
    // three from before do not raise the status.
    for (const auto& o : result) (o.putBack ? putBack : o.alreadyPutBack ? before : leftAlone)++;
    if (before > 0)
        std::fprintf(stderr, "%s\n",
                     n_f("srfs1: run {} was partly undone before: {} employee was put back then; the others are "
                         "tried again.",
                         "srfs1: run {} was partly undone before: {} employees were put back then; the others are "
                         "tried again.",
                         static_cast<unsigned long>(before), run, before)
                         .c_str());
    if (result.empty())
        std::fprintf(stderr, _("srfs1: run %s wrote no employee row or health variable: nothing to put back.\n"),
                     run.c_str());
    else
        std::fprintf(stderr,
                     n_("srfs1: undo of run %s: %ld employee put back, %ld left alone\n",
                        "srfs1: undo of run %s: %ld employees put back, %ld left alone\n",
                        static_cast<unsigned long>(putBack)),
                     run.c_str(), putBack, leftAlone);
    // Inside this loop u is one outcome and hides the UndoRecord of the same name. Employees put
    // back by an earlier undo are not listed, as they were already counted above. The code and the
    // name come from the database, so their control characters are escaped before they reach a
    // terminal.
    for (const auto& u : result)
        if (!u.putBack && !u.alreadyPutBack)
            std::fprintf(stderr, _("srfs1:   left alone %s %s: %s\n"), escapedControls(u.employee).c_str(),
                         escapedControls(u.name).c_str(), recordTextShown(u.reason).c_str());
    std::fprintf(stderr, _("srfs1: recorded as run %s (srfs1 show %s %s)\n"), self.c_str(),
                 commandArgument(dbPath).c_str(), shellQuoted(self).c_str());
    return leftAlone > 0 ? 3 : 0;
}

Command addImportsCommand(CLI::App& app) {
    struct Args {
        std::string db;
        bool csv = false;
    };
    // The parser fills these fields through references after this function has returned, and the
    // action reads them later still. The shared pointer held by the action keeps them alive until
    // then; a local Args would be gone. The other commands below do the same.
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("imports", _("List the files 'srfs1 import' loaded, newest first"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_flag("--csv", a->csv, _("Comma-separated, with a header line"));
    return {cmd, [a] { return cmdImports(a->db, a->csv); }};
}

Command addRunsCommand(CLI::App& app) {
    struct Args {
        std::string db;
        bool csv = false;
    };
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("runs", _("List the recorded runs, explanations and undos, newest first"));
    addDatabaseArgument(*cmd, a->db)->required();
    // The help promises the id as the first field, so ID must stay first in the SELECT and the
    // header of cmdRuns.
    cmd->add_flag("--csv", a->csv, _("Comma-separated, with a header line; the run id is the first field"));
    return {cmd, [a] { return cmdRuns(a->db, a->csv); }};
}

Command addShowCommand(CLI::App& app) {
    struct Args {
        std::string db, run, textFile, xlsx;
        bool csv = false, excel = false;
    };
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("show", _("Show what a recorded run did with each selected employee"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_option("RUN", a->run, _("Run id (see 'srfs1 runs'; 'last' for the newest)"))->required();
    auto* csv = cmd->add_flag("--csv", a->csv, _("Comma-separated, with a header line, every recorded field"));
    auto* excel =
        cmd->add_flag("--excel", a->excel,
                      _("Each employee's line for a spreadsheet with Colombian settings: ';' between fields, decimal "
                        "commas, the percentages rounded as the screen shows them, UTF-8 with a byte-order mark"))
            ->excludes(csv);
    // Not set to exclude --csv or --excel, so they can be given together; cmdShow then settles
    // which one counts.
    auto* text =
        cmd->add_option("--text-file", a->textFile, _("Write the run's text file again, byte for byte, into FILE"));
    cmd->add_option("--xlsx", a->xlsx,
                    _("Write the results as a spreadsheet (.xlsx) into FILE: one row per employee, the "
                      "derivation's figures as numbers, the totals"))
        ->excludes(csv)
        ->excludes(excel)
        ->excludes(text);
    return {cmd, [a] {
                // Since --xlsx excludes the three other forms, testing it alone is enough to
                // choose the function.
                return a->xlsx.empty() ? cmdShow(a->db, a->run, a->csv, a->textFile, a->excel)
                                       : cmdShowXlsx(a->db, a->run, a->xlsx);
            }};
}

Command addUndoCommand(CLI::App& app) {
    struct Args {
        std::string db, run;
        // Stands when the option is not given. The help text below repeats the 60, so the two must
        // change together; the option itself takes 0 to 86400 seconds, at most a day.
        long lockTimeout = 60;
    };
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("undo", _("Put back what a recorded run wrote (itself a recorded run)"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_option("RUN", a->run, _("Run id (see 'srfs1 runs')"))->required();
    cmd->add_option("--lock-timeout", a->lockTimeout, _("Seconds to wait for another run to finish (default 60)"))
        ->check(wholeRange(0, 86400));
    return {cmd, [a] { return cmdUndo(a->db, a->run, a->lockTimeout); }};
}

}  // namespace srfs::cli
