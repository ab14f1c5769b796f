// History readers: threads that read the movement history of the employees
// the selection has already fetched ahead, each on its own read-only
// connection, while the run calculates the employee before them.
//
// The run never writes MOV, so a history read on another connection gives
// the same rows, in the same order, as the run's own connection would. Each
// read covers the days asked when it was handed in; the host reads any days
// a later window needs outside them itself, exactly as for an employee it
// read alone. A read that fails, or an employee never handed in, is read by
// the host itself: the readers only ever save time, never change a figure.
// They also read the employee variable the run asked for last (the health
// variable, the same one for nearly every employee) with the statement of
// the host's read by key; the host answers from it only what no write of
// the run can have changed since (see SqliteHost::Impl::variableAhead).
#pragma once

#include <sqlite3.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/dates.h"
#include "host/services_common.h"

namespace srfs::host {

// One employee's movements by grouping for the days first to last, his
// work variables and one of his employee variables.
struct HistoryRead {
    std::string employee;
    DayNumber first = 0, last = 0;
    std::size_t groupings = 0;
    std::vector<std::vector<Movement>> movements;  // by grouping index
    std::vector<WorkVariable> variables;
    bool done = false;
    bool ok = false;           // the movements were read
    bool variablesOk = false;  // the work variables were read
    std::string fault;         // the first movement that does not read as its type, and why
    // The employee variable (EMV) asked for, "" for none; emvOk: it was read
    // (found or not), emvFound: a row was there, with these columns
    // (EMPLEADO, VARIABLE, VALOR, COD_AUX) as the statement gave them.
    std::string emvVariable;
    bool emvOk = false;
    bool emvFound = false;
    std::array<std::string, 4> emvRow;
};

// The history statement: ?1 employee, ?2 and ?3 the first and last day as
// ISO dates.
const char* historySql();
// The work-variable statement: ?1 employee.
const char* variablesSql();
// The employee-variable statement of the host's read by key: ?1 employee,
// ?2 variable.
const char* employeeVariableSql();
// The page cache of a connection that only reads (the readers', the run's
// reading connection): what an employee's read uses again is the path of
// the index's upper pages down to his rows, a handful of pages; the rows
// themselves are read once and come from the file's pages the system keeps.
// 256 KB hold that path many times over, at 300,000 employees too; more
// would only fill with rows read once (2 MB each cost 7 MB of the run's
// memory for the same instructions).
const char* readCachePragma();

// Reads the work variables of `employee` with the prepared statement: for
// each whole NUMERO, the row with the lowest rowid. False when a row fails
// to read.
bool readWorkVariables(sqlite3_stmt* s, std::string_view employee, std::vector<WorkVariable>& out);

// Reads the employee variable `variable` of `employee` with the prepared
// employee-variable statement as the read by key does (its first row, each
// column as text, "" for NULL) into `row`; `found` tells whether there was
// one. False when the read fails.
bool readEmployeeVariable(sqlite3_stmt* s, std::string_view employee, std::string_view variable, bool& found,
                          std::array<std::string, 4>& row);

// Reads the movements of `employee` of the days first to last (both
// included) with the prepared history statement, in date order, appending
// each to its groupings' lists in `into`. False when a row fails to read.
// The first movement of a grouping whose date, amount or quantity does not
// read as its type is named in `fault` (when it is still empty).
bool readHistory(sqlite3_stmt* s, std::string_view employee, DayNumber first, DayNumber last,
                 const GroupsOfConcept& groups, std::vector<std::vector<Movement>>& into, std::string& fault);

class HistoryReaders {
public:
    // Starts `threads` readers on the database file, each opening its own
    // connection. `groups` must stay valid until the readers are stopped and
    // must not change while a read is handed in. Throws nothing: a reader
    // that cannot open the file simply never reads.
    // The readers read only the file the host opened: one that opens a
    // file of that path with another identity (device and inode; the file
    // was replaced meanwhile) does not read.
    struct FileId {
        unsigned long long device = 0, inode = 0;
        // True while `path` still names this file (not another one put in
        // its place since the host opened it).
        bool names(const std::string& path) const;
    };
    HistoryReaders(const std::string& path, FileId file, int threads, const GroupsOfConcept& groups);
    ~HistoryReaders();  // stops and joins the readers
    HistoryReaders(const HistoryReaders&) = delete;
    HistoryReaders& operator=(const HistoryReaders&) = delete;

    // Hands in the reads of these employees for the days first to last, in
    // their order, each filling `groupings` lists, and reading the employee
    // variable `variable` (none when empty). Handing several in at once
    // wakes the readers once.
    void request(const std::deque<std::string>& employees, DayNumber first, DayNumber last, std::size_t groupings,
                 std::string_view variable);
    // The read of `employee`, waiting for it when a reader is at it; its
    // `ok`, `variablesOk` and `emvOk` tell which parts were read. Reads handed in
    // before it are dropped (employees the run passed by without asking
    // for their history). False, with nothing dropped, when the employee
    // was not handed in; false too when no reader has started his read yet
    // (it is withdrawn: the run is quicker reading it itself than waiting).
    bool take(std::string_view employee, HistoryRead& out);
    // How many reads are handed in and not yet taken or dropped.
    std::size_t pending() const;
    // Gives back the lists of a read that is no longer needed, for a later
    // read to fill: reads then reuse the same storage instead of allocating.
    void giveBack(std::vector<std::vector<Movement>>&& lists);

private:
    void work(std::size_t index);

    std::string path_;
    FileId file_;
    const GroupsOfConcept& groups_;
    mutable std::mutex m_;
    std::condition_variable wake_;                           // a read was handed in, or stop
    std::condition_variable ready_;                          // a read is done
    std::deque<std::shared_ptr<HistoryRead>> handedIn_;      // in the order handed in
    std::deque<std::shared_ptr<HistoryRead>> queued_;        // not yet started
    std::vector<std::vector<std::vector<Movement>>> spare_;  // lists given back
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace srfs::host
