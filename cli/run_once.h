// One recorded run of the calculation as the host program makes it, shared
// by `run`, `explain`, `apply` and the review pages of `serve`.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "cli/commands.h"
#include "cli/database.h"
#include "cli/run_support.h"
#include "host/context.h"

namespace srfs::cli {

struct RunResult {
    host::HostContext::RunSummary summary;
    std::string tmpfile;        // SYF:TMPFILE after the run
    std::string destination;    // SYF:DESTINO after the run
    long long traceBefore = 0;  // last RRU id before the run
    std::string runId;
    std::string year;            // SYF:ANO of the run
    std::string rules;           // the rule set of the run (a tax year)
    DayNumber from = 0, to = 0;  // the period
    bool hasUvt = true;          // ESSO holds a UVT value for that year
    bool cancelled = false;      // the user cancelled the output-device dialog
    bool recordFailed = false;   // the run record could not be completed
    std::string recordError;
    std::filesystem::file_time_type started;  // files older than this are not this run's
    std::string fault;                        // the server fault that stopped the run (English, as recorded)
    std::string faultShown;                   // ... in the user's language
    long committed = 0;                       // employee write-backs committed before it
    IncomeWindows windows;                    // the income grouping's window of each employee
    std::string incomeGrouping;               // RetSemBas as the run read it
    // An unrecorded run (RunOptions::unrecorded): the employees left out,
    // not calculated or not stored, with their reasons.
    std::vector<host::EmployeeOutcome> outcomes;
};

// Why employees the run left out for having no positive income had none
// although they have movements in their window, one cause per line with its
// count ("8 employees without income: concept 1 of MOV is in no grouping
// ..."), in the user's language. Employees without movements in their
// window are not counted: having no payroll is no fault of the data.
struct IncomeCause {
    std::string cause;
    std::vector<std::string> employees;
};
std::vector<IncomeCause> incomeCauses(Db& db, const std::vector<std::string>& employees, const RunResult& r);

// A date of --from or --to as the clerk writes it: YYYY-MM-DD or dd/mm/yyyy;
// a day the calendar does not have is named as such (UsageError).
DayNumber parseDateOption(const std::string& option, const std::string& text);

// Checks the options, fills the host context, takes the run lock (unless
// the caller holds it: lockHeld), opens the run's record, calls SRFS1 and
// closes the record. started, when given, is told the run's id as soon as
// its record is open. Throws UsageError for options refused.
RunResult runOnce(const std::string& dbPath, const RunOptions& o, const std::map<std::string, std::string>& overrides,
                  const std::string& kind = "run", bool lockHeld = false,
                  const std::function<void(const std::string&)>& started = {});

// The rule set of a run for the tax year `year` (four digits): the set of
// --rules when given, refused (UsageError) when the program has no such set;
// else the tax year's own set (the rules of 2016 for a year before them),
// refused for a year after the last set.
std::string ruleSetOf(const std::string& year, const std::string& rulesOption);

// Refuses (UsageError) a filter that is not one SQL condition on EMP, also
// in the parentheses the selection puts it in, or that holds a second
// statement. runOnce checks every filter with it.
void checkFilter(Db& db, const std::string& filter);

// What `run` says at its end (summary, outputs, faults, employees not
// calculated or stored), and the status it ends with.
int endOfRun(const std::string& dbPath, const RunOptions& o, const RunResult& r);
// Its parts.
void printSummary(const RunOptions& o, const RunResult& r);
void printOutputs(const std::string& dbPath, const RunOptions& o, const RunResult& r);
int finalStatus(const std::string& dbPath, const RunResult& r);
// Throws UsageError (one sentence) when the run stopped at its checks.
void stopWhenChecksFailed(const std::string& dbPath, const RunResult& r);
// Says each output that could not be written whole; true when there was one.
bool reportOutputFaults(const RunResult& r);

}  // namespace srfs::cli
