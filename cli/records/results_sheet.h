// A recorded run's results as a spreadsheet (.xlsx): one row per employee
// with his code, name, old and new percentage, the change, the outcome in
// words and the derivation's figures as numbers, then the totals of the
// calculated employees. `srfs1 show --xlsx` and the results page's download
// make the same workbook.
#pragma once

#include <functional>
#include <string>

#include "cli/database.h"

namespace srfs::cli {

// The bytes of the workbook of run `run` of db (its headings in the user's
// language). Throws std::runtime_error when the workbook cannot be made.
// The outcome's reason goes through reasonWords (as recorded by default).
std::string resultsWorkbook(Db& db, const std::string& run,
                            const std::function<std::string(const std::string&)>& reasonWords = {});

}  // namespace srfs::cli
