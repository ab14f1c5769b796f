// The subcommands of the srfs1 host program. Each returns the exit status;
// a usage or data problem is thrown as UsageError (one sentence, status 2).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace srfs::cli {

// A command of the program: its parser, which holds its arguments and
// options, and what runs it once the line is parsed. Each command declares
// itself beside its implementation (the add...Command functions below); the
// program's entry adds them in the order its help lists them.
struct Command {
    CLI::App* parser = nullptr;
    std::function<int()> run;
};

Command addInitCommand(CLI::App& app);      // cli/data/csv.cpp
Command addCompanyCommand(CLI::App& app);   // cli/company.cpp
Command addDemoCommand(CLI::App& app);      // cli/demo/demo.cpp
Command addRunCommand(CLI::App& app);       // cli/run_cmd.cpp
Command addTraceCommand(CLI::App& app);     // cli/run_cmd.cpp
Command addImportCommand(CLI::App& app);    // cli/data/csv.cpp
Command addImportsCommand(CLI::App& app);   // cli/records/record_cmd.cpp
Command addRunsCommand(CLI::App& app);      // cli/records/record_cmd.cpp
Command addShowCommand(CLI::App& app);      // cli/records/record_cmd.cpp
Command addServeCommand(CLI::App& app);     // cli/review/serve.cpp
Command addApplyCommand(CLI::App& app);     // cli/records/apply_cmd.cpp
Command addUndoCommand(CLI::App& app);      // cli/records/record_cmd.cpp
Command addExportCommand(CLI::App& app);    // cli/data/csv.cpp
Command addParamsCommand(CLI::App& app);    // cli/params_cmd.cpp
Command addExplainCommand(CLI::App& app);   // cli/records/explain_cmd.cpp
Command addValidateCommand(CLI::App& app);  // cli/validate/validate.cpp
Command addVerifyCommand(CLI::App& app);    // cli/verify.cpp

// Creates the database (or adds its missing tables) and stores the company's
// name when one is given.
int cmdInit(const std::string& db, const std::optional<std::string>& company);

// Shows the company's name, or stores a new one.
int cmdCompany(const std::string& db, const std::optional<std::string>& name, long lockTimeout = 60);

struct DemoOptions {
    long employees = 0;  // 0 = the small hand-made company
    int months = 12;
    unsigned long seed = 1;
    int year = 0;  // a company for the first semester of this tax year (2017 to 2026); 0 = the 2016 company
};
int cmdDemo(const std::string& db, const DemoOptions& o);

struct RunOptions {
    std::string from, to;  // ISO dates
    std::string year;      // default: the year of `to`
    std::string rules;     // the rule set, a tax year; default: `year`
    bool web = false;
    std::string user;
    std::string company;  // default: the name stored in the database
    std::string filter;
    std::string destination = "Archivo";
    std::string file;      // base name of the output files
    std::string pathbase;  // default: the current folder with its trailing '/'
    int copies = 1;
    std::string printer;
    std::string conceptCode;
    bool landscape = false;
    std::string font;
    int fontSize = 0;
    bool yes = false;
    bool dryRun = false;
    int historyReaders = -1;       // -1: the host's default
    long lockTimeout = 60;         // seconds to wait for another run's lock, and for the database's own
    double selectionTimeout = 60;  // seconds of the employee selection's own work
    std::string note;              // kept in the run's record (what the run is for)
    // A dry run kept out of the record and the trace, without the run lock
    // (`validate`); its outcomes are handed back in memory.
    bool unrecorded = false;
};
int cmdRun(const std::string& db, const RunOptions& o);
// Runs a reviewed dry run's settings for real (see cli/records/apply.h); where gives
// the output folder, file, concept and lock timeout.
int cmdApply(const std::string& db, const std::string& run, const RunOptions& where);

// What `explain` explains from: a recorded run (run), else the newest that
// matches the period, concept and year, else a dry run made with them.
struct ExplainOptions {
    std::string run;
    std::string from, to, year;
    std::string rules;  // the rule set; default: the tax year
    std::string conceptCode;
    std::string filter;
    long lockTimeout = 60;
};
int cmdExplain(const std::string& db, const std::string& employee, const ExplainOptions& options);

int cmdTrace(const std::string& db, long tail, const std::string& run = {});

struct ImportOptions {
    bool replace = false;
    bool again = false;                // load content already loaded into that table
    bool allowDuplicates = false;      // load rows that exactly repeat rows of the table or of the file
    long lockTimeout = 60;             // seconds to wait for a run to finish
    std::optional<std::string> sheet;  // the sheet of an .xlsx workbook (default: the first)
    bool strict = false;               // refuse the file when a check of its table finds an error
};
int cmdImport(const std::string& db, const std::string& table, const std::string& file, const ImportOptions& o);
int cmdImports(const std::string& db, bool csv);

// The run record: the runs, one run's employees, and undoing a run.
int cmdRuns(const std::string& db, bool csv);
int cmdShow(const std::string& db, const std::string& run, bool csv, const std::string& textFile, bool excel = false);
// `srfs1 show DB RUN --xlsx FILE`: the run's results as a spreadsheet.
int cmdShowXlsx(const std::string& db, const std::string& run, const std::string& file);
int cmdUndo(const std::string& db, const std::string& run, long lockTimeout);
int cmdExport(const std::string& db, const std::string& table, const std::string& file, bool excel);

// With a tax year (four digits; "" for none) also the values of the law in
// force for its rule set, each with its source and whether the company's own
// value replaces it.
int cmdParams(const std::string& db, const std::string& conceptCode, const std::string& employee,
              const std::string& year = "");
int cmdParamsMarkdown();

// `params --set NAME VALUE` / `--unset NAME`: one parameter changed, checked
// against its type and sense first, under the company's run lock, and
// recorded; `params --changes` lists the record.
struct ParamChange {
    std::vector<std::string> set;  // NAME VALUE
    std::string unset;             // NAME
    std::string conceptCode;       // default: the first by code
    std::string employee;          // blank: the general value
    long lockTimeout = 60;
};
int cmdParamSet(const std::string& db, const ParamChange& c);
int cmdParamChanges(const std::string& db);

}  // namespace srfs::cli
