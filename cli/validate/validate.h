// `srfs1 validate`: the company's data checked the way a run reads it, one
// line per problem (where, what is wrong, what to do, and its weight), and
// the same checks after an import and before `params --set` stores a value.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/database.h"
#include "cli/parameters.h"

namespace srfs::cli {

// error: a run would leave employees out, not calculate them, or stop;
// warning: the run goes on, a figure may not be what the clerk meant;
// note: a default is used.
enum class Weight { Error, Warning, Note };

struct Finding {
    Weight weight = Weight::Error;
    std::string table;   // EMP, MOV, PAR, ...
    std::string key;     // the row: an employee, a concept, a parameter ...
    std::string column;  // may be empty
    std::string what;    // what is wrong
    std::string todo;    // what to do
};

// "error", "warning", "note" in the user's language.
std::string weightName(Weight w);
// One line: "error: MOV 1, CONCEPTO: ...; ...".
std::string findingLine(const Finding& f);

struct ValidateOptions {
    std::string from, to;  // the period; both empty: the semester of the newest movement
    std::string year;      // default: the year of `to`
    std::string conceptCode;
    std::string filter;
    bool csv = false;
    std::set<std::string> tables;  // only findings of these tables (import); empty: all
    bool withRun = true;           // make the dry run (what depends on the windows)
};

// Every problem of the company's data (in the order of the checks). Throws
// UsageError for options refused.
std::vector<Finding> validateCompany(const std::string& dbPath, const ValidateOptions& o);

int cmdValidate(const std::string& dbPath, const ValidateOptions& o);

// After a successful import: the checks of that table, as warnings; true
// when one of them is an error (`import --strict` then refuses the file).
// They read through db, inside the import's transaction.
bool checkImported(Db& db, const std::string& table);

// ---- pieces shared with the end of a run and with `params`

// The AGR rows: the concepts of each grouping (right-trimmed, as loaded),
// every grouped code, and the grouped code of each value without leading
// zeros.
struct Groupings {
    std::map<std::string, std::vector<std::string>> members;
    std::set<std::string> grouped;
    std::multimap<std::string, std::string> byValue;
};
Groupings loadGroupings(Db& db);
std::string withoutLeadingZeros(std::string_view code);
// "concept 1 of MOV is in no grouping, while 001 is: ..." (with the hint
// about spreadsheets when the grouped code differs only by leading zeros).
// With its advice in parentheses, for a cause told alone; without it when
// the caller gives the advice on its own.
std::string ungroupedConcept(const Groupings& g, const std::string& code, bool withAdvice = true);

// Parameters whose value names a concept grouping, a percentage, or a
// work-variable number.
bool isGroupingParameter(const ParamInfo& p);
bool isPercentParameter(const ParamInfo& p);
bool isWorkVariableParameter(const ParamInfo& p);
// Parameters a run cannot do without (the income grouping, the income
// denominator).
bool isNeededParameter(const ParamInfo& p);

// Why a value cannot be stored for the parameter (its type, its range), in
// the user's language; "" when it can.
std::string valueProblem(const ParamInfo& p, std::string_view value);

}  // namespace srfs::cli
