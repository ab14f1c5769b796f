// The host program's side of the run record: the run lock, the user, the
// program version, and finding a recorded run by its id.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/database.h"
#include "host/context.h"
#include "host/database/open.h"

namespace srfs::cli {

// The version written into every run's record: "srfs1 " and the project's
// version, the one `srfs1 --version` shows.
std::string programVersion();

// Takes the company's run lock: at once when it is free, else after saying
// on standard error that it waits for another run, for at most
// timeoutSeconds. Throws std::runtime_error (status 1) when it was not had.
void takeRunLock(host::Database& db, const std::string& dbPath, long timeoutSeconds);

// The run lock for a scope: taken as takeRunLock takes it, given back when
// the scope ends, by an exception too.
class RunLockHeld {
public:
    RunLockHeld(host::Database& db, const std::string& shown, long timeoutSeconds) : db_(db) {
        takeRunLock(db, shown, timeoutSeconds);
    }
    ~RunLockHeld() { db_.releaseRunLock(); }
    RunLockHeld(const RunLockHeld&) = delete;
    RunLockHeld& operator=(const RunLockHeld&) = delete;

private:
    host::Database& db_;
};

// How messages name the database: the file, or the server as
// host:port/database, without secrets.
std::string shownName(const std::string& dbPath);

// True when no run holds the company's run lock now (on a file or on a
// server): a run record that says "running" then belongs to an interrupted
// run.
bool runLockIsFree(const std::string& dbPath);

// The database's run record for reading: a file opened as it is (a run has
// just checked it), a server as every command opens it.
Db openRecord(const std::string& dbPath);

// A record row's figures as text, one "NAME value" per line ("" when none),
// from the columns "FIGURES, FIGURES_PACKED" at i and i + 1: a row made
// before the figures were packed holds their text in FIGURES. Throws
// std::runtime_error when the packed figures cannot be read.
std::string recordedFigures(Stmt& s, int i);

// The operating-system user running the program.
std::string osUser();

// The id of a recorded run: RUN itself, or the newest run for "last".
// Throws UsageError when the record holds no such run.
std::string resolveRun(Db& db, const std::string& dbPath, const std::string& run);

// Puts back what a recorded run wrote, as a recorded run of its own (kind
// "undo") holding the run lock. Throws when it could not be done or recorded.
struct UndoRecord {
    std::string undone;                     // the run put back
    std::string self;                       // the undo's own run id
    std::vector<host::UndoOutcome> result;  // each employee: put back or left alone, and why
    std::string undoneBy;  // the run was wholly put back before, by this undo: nothing was done or recorded
};
UndoRecord undoRecorded(const std::string& dbPath, const std::string& run, long lockTimeout);

}  // namespace srfs::cli
