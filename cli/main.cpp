// srfs1: the host program of the semester withholding recalculation. It
// creates and fills the host database, loads and unloads its tables, shows
// the policy parameters, and runs the recalculation (SRFS1) on it.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/help.h"
#include "cli/i18n.h"
#include "cli/parser_text.h"
#include "cli/review/serve.h"
#include "cli/sqlite_util.h"
#include "cli/validate/validate.h"
#include "cli/version.h"
#include "host/i18n.h"
#include "host/postgres/pg_conn.h"
#include "host/sqlite/sqlite_host.h"

namespace {

// Ends a sentence with a full stop unless it has one.
std::string sentence(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (!s.empty() && s.back() != '.' && s.back() != '?' && s.back() != '!') s += '.';
    return s;
}

// Overwrites the password of a connection argument in place (the parsed
// copy keeps it for the connection).
void hidePassword(char* arg) {
    std::string_view a(arg);
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) arg[i] = 'x';
    };
    if (a.rfind("postgres", 0) == 0 && a.find("://") != std::string_view::npos) {
        const std::size_t start = a.find("://") + 3;
        const std::size_t at = a.find('@', start);
        const std::size_t colon = a.find(':', start);
        if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) blank(colon + 1, at);
    }
    for (std::size_t p = a.find("password="); p != std::string_view::npos; p = a.find("password=", p + 1)) {
        std::size_t v = p + 9, e = v;
        if (e < a.size() && a[e] == '\'') {
            ++e;
            while (e < a.size() && a[e] != '\'') e += a[e] == '\\' ? 2 : 1;
            ++e;
        } else {
            while (e < a.size() && a[e] != ' ' && a[e] != '&') ++e;
        }
        blank(v, std::min(e, a.size()));
    }
}

// Standard output is checked once the command is done: a full disk or a
// closed pipe under `srfs1 export DB T > FILE` must not pass for a whole file.
int checkStandardOutput(int status) {
    using srfs::_;
    using srfs::_f;
    std::cout.flush();
    errno = 0;
    const bool bad = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout.good();
    const int flushErr = errno;
    const bool closeBad = std::fclose(stdout) != 0;
    const int err = flushErr != 0 ? flushErr : errno;
    if ((!bad && !closeBad) || status != 0) return status;  // a failed command has said why
    if (err != 0)
        std::fprintf(stderr, "%s\n",
                     _f("srfs1: standard output could not be written ({}): the output is incomplete; free some "
                        "space or write to another file and run again.",
                        std::strerror(err))
                         .c_str());
    else
        std::fprintf(stderr, "%s\n",
                     _("srfs1: standard output could not be written: the output is incomplete; free some space or "
                       "write to another file and run again."));
    return status == 0 ? 1 : status;
}

int runCommand(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
    srfs::cli::startTranslations();
    return checkStandardOutput(runCommand(argc, argv));
}

namespace {

int runCommand(int argc, char** argv) {
    using namespace srfs::cli;
    using srfs::_;
    // Everything srfs1 creates holds payroll data: readable by its owner only
    // (files 0600, folders 0700).
    ::umask(077);
    CLI::App app{
        _("srfs1: semester recalculation of the fixed income-tax withholding percentage "
          "(procedure 2, 2016 rules) on a host database.")};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", _("Show the help of every command"));
    app.set_version_flag("--version", versionText(), _("Show the version and the database schema version it writes"));

    std::string db, table, file, employee, conceptCode;

    std::optional<std::string> company;
    auto* init = app.add_subcommand("init", _("Create an empty host database"));
    init->add_option("DB", db, _("Database file to create, or a PostgreSQL database to make the tables in"))
        ->required();
    init->add_option("--company", company, _("The company's name, as the report's header shows it"));

    std::optional<std::string> companyArg;
    auto* companyCmd = app.add_subcommand("company", _("Show the company's name, or change it"));
    companyCmd->add_option("DB", db, _("Database file or PostgreSQL database"))->required();
    companyCmd->add_option("NAME", companyArg, _("The new name (in quotes when it has blanks)"));

    DemoOptions demo;
    auto* demoCmd = app.add_subcommand("demo", _("Fill a database with a demo company (creating it when needed)"));
    demoCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    demoCmd
        ->add_option("--employees", demo.employees,
                     _("Generate a synthetic company of N employees instead of the hand-made one"))
        ->check(wholeRange(1, 10000000));
    demoCmd->add_option("--months", demo.months, _("Months of payroll history of the synthetic company"))
        ->check(wholeRange(1, 120));
    demoCmd->add_option("--seed", demo.seed, _("Seed of the synthetic company"));

    RunOptions run;
    auto* runCmd = app.add_subcommand("run", _("Run the semester recalculation"));
    runCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    runCmd->add_option("--from", run.from, _("First day of the period, YYYY-MM-DD or dd/mm/yyyy"))->required();
    runCmd->add_option("--to", run.to, _("Last day of the period, YYYY-MM-DD or dd/mm/yyyy"))->required();
    runCmd->add_option("--year", run.year, _("Tax year (UVT); default: the year of --to"));
    runCmd->add_flag("--web", run.web, _("Web mode: no dialogs, the output is the text file"));
    runCmd->add_option("--user", run.user, _("User name (part of the web-mode file name)"));
    runCmd->add_option("--company", run.company,
                       _("Company name for the report header of this run; default: the name stored by "
                         "'srfs1 company'"));
    runCmd->add_option("--filter", run.filter, _("Extra SQL condition on EMP narrowing the selection"));
    runCmd->add_option("--destination", run.destination,
                       _("Printer name, Disco, Archivo or MetaFile (interactive mode)"));
    runCmd->add_option("--file", run.file, _("Base name of the output files (interactive mode)"));
    runCmd->add_option("--pathbase", run.pathbase,
                       _("Folder of the web-mode text file; default: the current folder"));
    runCmd->add_option("--copies", run.copies, _("Copies to print"));
    runCmd->add_option("--printer", run.printer,
                       _("Printer of a printer destination, or the one selected for Disco"));
    runCmd->add_option("--concept", run.conceptCode, _("Policy concept (CPT.CONCEPTO); default: the first by code"));
    runCmd->add_flag("--landscape", run.landscape, _("Landscape report"));
    runCmd->add_option("--font", run.font, _("Typeface of the report"));
    runCmd->add_option("--font-size", run.fontSize, _("Font size of the report"));
    runCmd->add_flag("--yes", run.yes, _("Take the device dialog's defaults without asking"));
    runCmd->add_flag("--dry-run", run.dryRun, _("Run everything but write nothing to EMP or EMV"));
    runCmd
        ->add_option("--history-readers", run.historyReaders,
                     _("Threads that read the payroll history ahead (0: none); default: SRFS_HISTORY_READERS, "
                       "else up to 3, one fewer than the processors. Never changes a figure"))
        ->check(wholeRange(0, 16));
    runCmd
        ->add_option("--selection-timeout", run.selectionTimeout,
                     _("Seconds of the database's work the employee selection (with --filter) may take at most "
                       "before it is refused (default 60)"))
        ->check(decimalRange(0.001, 86400.0));

    runCmd
        ->add_option("--lock-timeout", run.lockTimeout,
                     _("Seconds to wait for another run on the same database to finish, and at most for another "
                       "program's lock on the database during the run, which then stops with a failure (default 60)"))
        ->check(wholeRange(0, 86400));

    long tail = 0;
    std::string runId;
    auto* traceCmd = app.add_subcommand("trace", _("Print the trace rows (RRU) in the order they were written"));
    traceCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    traceCmd->add_option("--tail", tail, _("Only the last N rows"));
    traceCmd->add_option("--run", runId, _("Only the rows of that run (see 'srfs1 runs'; 'last' for the newest)"));

    ImportOptions imp;
    auto* importCmd = app.add_subcommand("import", _("Load a CSV file into a table (all rows or none)"));
    importCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    importCmd->add_option("TABLE", table, _("Table name (EMP, PAR, MOV, ...)"))->required();
    importCmd
        ->add_option("FILE", file,
                     _("CSV file with a header row of column names ('-': standard input); ',', ';' or tab "
                       "between fields, UTF-8 or Windows-1252"))
        ->required();
    importCmd->add_flag("--replace", imp.replace, _("Delete the table's rows first"));
    importCmd->add_flag("--again", imp.again, _("Load a file whose content was already loaded into that table"));
    importCmd->add_flag("--allow-duplicates", imp.allowDuplicates,
                        _("Load rows that exactly repeat rows of the table or of the file"));
    importCmd->add_flag("--strict", imp.strict,
                        _("Refuse the file when the checks of 'srfs1 validate' find an error in its table"));

    bool csv = false;
    auto* importsCmd = app.add_subcommand("imports", _("List the files 'srfs1 import' loaded, newest first"));
    importsCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    importsCmd->add_flag("--csv", csv, _("Comma-separated, with a header line"));

    auto* runsCmd = app.add_subcommand("runs", _("List the recorded runs, explanations and undos, newest first"));
    runsCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    runsCmd->add_flag("--csv", csv, _("Comma-separated, with a header line; the run id is the first field"));

    std::string textFileOut;
    auto* showCmd = app.add_subcommand("show", _("Show what a recorded run did with each selected employee"));
    showCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    showCmd->add_option("RUN", runId, _("Run id (see 'srfs1 runs'; 'last' for the newest)"))->required();
    showCmd->add_flag("--csv", csv, _("Comma-separated, with a header line, every recorded field"));
    showCmd->add_option("--text-file", textFileOut, _("Write the run's text file again, byte for byte, into FILE"));

    ServeOptions serve;
    auto* serveCmd = app.add_subcommand("serve", _("Serve the review pages of the runs to a browser (prints the link "
                                                   "to open)"));
    serveCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    serveCmd->add_option("--bind", serve.bind,
                         _("Address to listen on (default 127.0.0.1; another one needs --cert "
                           "and --key)"));
    serveCmd->add_option("--port", serve.port, _("Port to listen on (default 8480; 0 takes any free port)"))
        ->check(wholeRange(0, 65535));
    serveCmd->add_option("--cert", serve.cert, _("TLS certificate (PEM)"));
    serveCmd->add_option("--key", serve.key, _("TLS private key (PEM)"));
    serveCmd->add_option("--company", serve.company, _("Company name for the pages and the report header"));
    serveCmd->add_option("--output", serve.output,
                         _("Folder of the runs' text files and reports (default: a private folder under /tmp, "
                           "removed at the end)"));
    serveCmd->add_option("--concept", serve.conceptCode,
                         _("Policy concept (CPT.CONCEPTO); default: the first by code"));

    RunOptions applyWhere;
    auto* applyCmd = app.add_subcommand("apply", _("Run a reviewed dry run's settings for real; nothing is written "
                                                   "when a figure would differ from the dry run's"));
    applyCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    applyCmd->add_option("RUN", runId, _("Id of the dry run (see 'srfs1 runs'; 'last' for the newest)"))->required();
    applyCmd->add_option("--pathbase", applyWhere.pathbase,
                         _("Folder of the text file; default: the current folder"));
    applyCmd->add_option("--file", applyWhere.file, _("Base name of the output files (interactive mode)"));
    applyCmd->add_option("--concept", applyWhere.conceptCode,
                         _("Policy concept the dry run used; default: the first by code"));
    applyCmd
        ->add_option("--lock-timeout", applyWhere.lockTimeout,
                     _("Seconds to wait for another run to finish (default 60)"))
        ->check(wholeRange(0, 86400));

    long undoTimeout = 60;
    auto* undoCmd = app.add_subcommand("undo", _("Put back what a recorded run wrote (itself a recorded run)"));
    undoCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    undoCmd->add_option("RUN", runId, _("Run id (see 'srfs1 runs')"))->required();
    undoCmd->add_option("--lock-timeout", undoTimeout, _("Seconds to wait for another run to finish (default 60)"))
        ->check(wholeRange(0, 86400));

    auto* exportCmd = app.add_subcommand("export", _("Write a table as CSV (to standard output by default)"));
    exportCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    exportCmd->add_option("TABLE", table, _("Table name"))->required();
    exportCmd->add_option("FILE", file, _("CSV file to write ('-': standard output)"));
    bool excel = false;
    exportCmd->add_flag("--excel", excel,
                        _("As a spreadsheet with Colombian settings reads it: ';' between fields, decimal commas, "
                          "dates dd/mm/yyyy, UTF-8 with a byte-order mark"));

    bool markdown = false;
    ParamChange change;
    bool changes = false;
    auto* paramsCmd = app.add_subcommand("params", _("Show every policy parameter: configured and used values; "
                                                     "set or unset one"));
    paramsCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"));
    paramsCmd->add_option("--concept", conceptCode, _("Policy concept; default: the first by code"));
    paramsCmd->add_option("--employee", employee,
                          _("Show that employee's values too; with --set or --unset, change his own value"));
    paramsCmd->add_option("--set", change.set, _("Store a parameter's value, checked first: --set NAME VALUE"))
        ->expected(2);
    paramsCmd->add_option("--unset", change.unset, _("Delete a parameter's stored value: --unset NAME"));
    paramsCmd->add_flag("--changes", changes, _("List the recorded changes of parameters, newest first"));
    paramsCmd->add_option("--lock-timeout", change.lockTimeout, _("Seconds to wait for a run to finish (default 60)"))
        ->check(wholeRange(0, 86400));
    paramsCmd->add_flag("--markdown", markdown, _("Print the parameter reference (docs/parameters.md) and stop"));

    ValidateOptions val;
    auto* validateCmd = app.add_subcommand(
        "validate", _("Check the company's data the way a run reads it: one line per problem, with what to do"));
    validateCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    validateCmd->add_option("--from", val.from,
                            _("First day of the period, YYYY-MM-DD or dd/mm/yyyy; default: the semester of the "
                              "newest movement"));
    validateCmd->add_option("--to", val.to, _("Last day of the period, YYYY-MM-DD or dd/mm/yyyy"));
    validateCmd->add_option("--year", val.year, _("Tax year (UVT); default: the year of --to"));
    validateCmd->add_option("--concept", val.conceptCode, _("Policy concept; default: the first by code"));
    validateCmd->add_option("--filter", val.filter, _("Extra SQL condition on EMP narrowing the selection"));
    validateCmd->add_flag("--csv", val.csv, _("Comma-separated, with a header line, for a spreadsheet"));

    RunOptions ex;
    auto* explainCmd = app.add_subcommand("explain", _("Trace one employee's calculation in a dry run"));
    explainCmd->add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"))
        ->required();
    explainCmd->add_option("EMPLEADO", employee, _("Employee code"))->required();
    explainCmd->add_option("--from", ex.from, _("First day of the period, YYYY-MM-DD or dd/mm/yyyy"))->required();
    explainCmd->add_option("--to", ex.to, _("Last day of the period, YYYY-MM-DD or dd/mm/yyyy"))->required();
    explainCmd->add_option("--year", ex.year, _("Tax year; default: the year of --to"));
    explainCmd->add_option("--concept", conceptCode, _("Policy concept; default: the first by code"));
    explainCmd
        ->add_option("--lock-timeout", ex.lockTimeout, _("Seconds to wait for another run to finish (default 60)"))
        ->check(wholeRange(0, 86400));

    app.footer(helpFooter(""));
    for (CLI::App* sub : app.get_subcommands({})) sub->footer(helpFooter(sub->get_name()));

    translateParser(app);

    auto isCommand = [&](const std::string& name) {
        for (const auto* sub : app.get_subcommands({}))
            if (sub->get_name() == name) return true;
        return false;
    };
    if (argc > 1 && argv[1][0] == '-' && std::string(argv[1]) != "-h" && std::string(argv[1]) != "--help" &&
        std::string(argv[1]) != "--help-all" && std::string(argv[1]) != "--version") {
        std::fprintf(stderr,
                     _("srfs1: %s is not an option of srfs1; start with a command (init, company, demo, validate, "
                       "run, apply, serve, runs, show, undo, trace, import, imports, export, params or explain). See "
                       "`srfs1 --help`.\n"),
                     argv[1]);
        return 2;
    }
    if (argc > 1 && argv[1][0] != '-' && !isCommand(argv[1])) {
        std::fprintf(stderr,
                     _("srfs1: '%s' is not a srfs1 command; the commands are init, company, demo, validate, run, "
                       "apply, serve, runs, show, undo, trace, import, imports, export, params and explain.\n"),
                     argv[1]);
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) { return app.exit(e); } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) { return app.exit(e); } catch (const CLI::ParseError& e) {
        // An option the command does not know is the user's first mistake,
        // even when a required option is missing too.
        if (argc > 1) {
            CLI::App* sub = nullptr;
            for (auto* s : app.get_subcommands({}))
                if (s->get_name() == argv[1]) sub = s;
            for (int i = 2; sub && i < argc; ++i) {
                std::string a = argv[i];
                if (a.size() < 2 || a[0] != '-' || a == "--" || std::isdigit(static_cast<unsigned char>(a[1])))
                    continue;
                std::string name = a.substr(0, a.find('='));
                if (sub->get_option_no_throw(name) == nullptr && name != "-h" && name != "--help") {
                    std::fprintf(stderr, _("srfs1: %s is not an option of 'srfs1 %s'. See `srfs1 %s --help`.\n"),
                                 name.c_str(), argv[1], argv[1]);
                    return 2;
                }
            }
        }
        std::string where;
        for (auto* sub : app.get_subcommands()) where = sub->get_name() + " ";
        std::fprintf(stderr, _("srfs1: %s See `srfs1 %s--help`.\n"), describeParseError(e.what()).c_str(),
                     where.c_str());
        return 2;
    }

    // A password written in the address can be read by every user of the
    // machine (ps): it is blanked in the process's arguments and the user is
    // pointed to ~/.pgpass.
    for (int i = 1; i < argc; ++i) {
        if (!isServer(argv[i]) || !srfs::host::pg::carriesPassword(argv[i])) continue;
        std::fprintf(stderr, "%s",
                     _("srfs1: warning: a password on the command line can be seen by other users of "
                       "this machine; put it in ~/.pgpass instead.\n"));
        hidePassword(argv[i]);
    }
    try {
        if (*init) return cmdInit(db, company);
        if (*companyCmd) return cmdCompany(db, companyArg);
        if (*demoCmd) return cmdDemo(db, demo);
        if (*runCmd) return cmdRun(db, run);
        if (*traceCmd) return cmdTrace(db, tail, runId);
        if (*importCmd) return cmdImport(db, table, file, imp);
        if (*importsCmd) return cmdImports(db, csv);
        if (*runsCmd) return cmdRuns(db, csv);
        if (*showCmd) return cmdShow(db, runId, csv, textFileOut);
        if (*undoCmd) return cmdUndo(db, runId, undoTimeout);
        if (*applyCmd) return cmdApply(db, runId, applyWhere);
        if (*serveCmd) return cmdServe(db, serve);
        if (*exportCmd) return cmdExport(db, table, file, excel);
        if (*validateCmd) return cmdValidate(db, val);
        if (*paramsCmd) {
            if (markdown) return cmdParamsMarkdown();
            if (db.empty()) throw UsageError(_("params needs the database file (or --markdown)."));
            if (changes) return cmdParamChanges(db);
            if (!change.set.empty() || !change.unset.empty()) {
                if (!change.set.empty() && !change.unset.empty())
                    throw UsageError(_("Give --set or --unset, not both."));
                change.conceptCode = conceptCode;
                change.employee = employee;
                return cmdParamSet(db, change);
            }
            return cmdParams(db, conceptCode, employee);
        }
        if (*explainCmd) return cmdExplain(db, employee, ex.from, ex.to, ex.year, conceptCode, ex.lockTimeout);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "srfs1: %s\n", sentence(e.what()).c_str());
        return 2;
    } catch (const srfs::host::DatabaseFault& e) {
        // The database file itself failed (read-only, damaged, full disk).
        std::fprintf(stderr, "srfs1: %s\n", sentence(e.what()).c_str());
        return 1;
    } catch (const srfs::host::HostError& e) {
        std::fprintf(stderr, "srfs1: %s\n", sentence(e.what()).c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "srfs1: %s\n", sentence(e.what()).c_str());
        return 1;
    }
    return 0;
}

}  // namespace
