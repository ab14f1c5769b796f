// Undoing a recorded run: what the record says a run wrote for one
// employee, what he holds now, and the decision taken for him. Both back
// ends read and write the rows; the decision is the same on each.
#pragma once

#include <optional>
#include <string>

#include "host/context.h"

namespace srfs::host {

// What an undo did with one employee of the run it puts back.
struct UndoOutcome {
    std::string employee;
    std::string name;
    bool putBack = false;
    bool alreadyPutBack = false;  // an earlier undo of the same run put him back
    std::string reason;           // why he was left alone, in English (the run record keeps it)
    std::string shownReason;      // ... in the user's language
};

// One employee row of the run being undone, as the record holds it.
struct RecordedWrite {
    std::string employee, name;
    double oldPercentage = 0;
    std::string oldProcedure;
    double newPercentage = 0;
    std::string newProcedure;
    bool employeeWritten = false;
    std::string variable;
    std::optional<std::string> oldValue, newValue;
    bool healthWritten = false;
};

// What that employee holds now.
struct CurrentValues {
    bool employeeThere = false;
    double percentage = 0;
    std::string procedure;               // trailing blanks removed
    std::optional<std::string> health;   // the health variable, trailing blanks removed; nullopt: absent
    std::string laterRun;                // the latest later run that wrote him ("" when none)
    bool laterRunUndoesThisOne = false;  // ... an undo of the run being undone
};

// Decides for one employee: he is put back unless a later run or a person
// changed him since. `o` becomes the undo's own record row for him (his
// values now as "old", what the undo leaves as "new"); the result says
// whether he is put back and, if not, why.
UndoOutcome decideUndo(const std::string& run, const RecordedWrite& w, const CurrentValues& now, EmployeeOutcome& o);

}  // namespace srfs::host
