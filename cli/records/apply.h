// Applying a reviewed dry run: its settings run for real once a dry run of
// them gives every employee the same figures again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/run_once.h"

namespace srfs::cli {

// The settings of a reviewed dry run (period, year, filter, mode,
// destination, user). Throws UsageError when the run is not a finished dry
// run of the recalculation.
struct ApplyPlan {
    std::string reviewed;
    RunOptions options;
};
ApplyPlan planApply(const std::string& dbPath, const std::string& run);

struct ApplyDifference {
    std::string employee, name;
    std::string what;  // what differs, in one phrase
    std::string que;   // the same in Spanish, for the pages
};

struct ApplyResult {
    std::string check;                         // the dry run made to compare
    std::vector<ApplyDifference> differences;  // non-empty: nothing was applied
    std::string appliedBefore;                 // with differences: an earlier run that applied the review
    std::string applied;                       // the real run, when there was one
    RunResult real;
    std::vector<ApplyDifference> afterwards;  // the real run against the review (empty when equal)
};

// Runs the check and, when nothing differs, the real run, holding the run
// lock across both. where gives the output folder and file, the concept,
// the lock timeout and the history readers. started is told each run's id.
ApplyResult applyRun(const std::string& dbPath, const ApplyPlan& plan, const RunOptions& where,
                     const std::function<void(const std::string&)>& started = {});

}  // namespace srfs::cli
