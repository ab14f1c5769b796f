// The host layer on SQLite: the database file created by `srfs1 init`, the
// Database and PayrollServices of a host context on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/host_error.h"
#include "host/undo.h"

struct sqlite3;

namespace srfs::host {

// The time now, as the host's batches of writes count it.
using BatchClock = std::function<std::chrono::steady_clock::time_point()>;

// Sets the SQLite library up for the host, once per process, before its
// first use; every opening of a database of the host calls it. A program
// that opens SQLite databases by itself calls it first.
void configureLibrary();

// Creates the host's tables and indexes in a new database file. Throws
// HostError when the file exists and is not an empty or compatible database.
void initDatabase(const std::string& path);

// Brings a database made by an older version of srfs1 up to this version's
// tables, saying so on standard error; nothing when it is up to date. Throws
// HostError when the file cannot be changed.
void upgradeDatabase(const std::string& path);

// True when the file is a database made by `srfs1 init`.
bool isOurDatabase(const std::string& path);

// Why a path is not a usable database of ours, in one sentence that names
// the cause: missing, not a regular file (refused before opening), empty,
// not SQLite, damaged (PRAGMA quick_check when a read fails), unreadable,
// made by another program or by a newer version. Empty when it is one of
// ours. `fault` is set when the file itself failed (damaged, unreadable),
// as opposed to a wrong path.
std::string whyNotOurDatabase(const std::string& path, bool* fault = nullptr);

// Why the run cannot write a database of ours: the file is read-only, or
// its folder cannot be written and SQLite's log files are not there yet.
// Empty when it can.
std::string whyNotWritable(const std::string& path);
// Opens a database for one host context (one thread) and binds the context's
// Database and PayrollServices to it. Throws HostError with a clear sentence
// when the file is missing or not one of ours.
class SqliteHost {
public:
    SqliteHost(HostContext& ctx, const std::string& path);
    ~SqliteHost();

    // The writing connection; during a run it belongs to the writer's
    // thread until waitForWriter() returns.
    sqlite3* handle() const;
    // During a run: waits until the writer's thread has done every write
    // handed to it (a failure it found then stops the run); false when the
    // run is stopped.
    bool waitForWriter();
    // Identifier of the run recorded last through this host (openRunRecord
    // gives each run its own), or of this host's session before any: the
    // RRU.RUN column of the trace rows.
    const std::string& runId() const;
    // Fills ctx.cpt with the CPT row of that code (an empty code: the first
    // row by CONCEPTO). Throws HostError when there is no such row.
    void useConcept(const std::string& code);

    // History readers used by the runs of this host: threads that read the
    // payroll history of the employees ahead of the one being calculated
    // (0: the run reads every history itself). By default the value of the
    // environment variable SRFS_HISTORY_READERS, else up to 3, one fewer
    // than the machine's processors. The figures never depend on it.
    void setHistoryReaders(int threads);

    // The longest wait for another program's lock on the file (default 60
    // s); past it the run stops with a failure. `notice` is told once per
    // wait, after a second, that the run waits and for what.
    void setLockTimeout(std::chrono::milliseconds limit, std::function<void(const std::string&)> notice = {});
    // The longest work of the employee selection itself (default 60 s): a
    // selection past it is refused and the run selects nobody after it.
    void setSelectionTimeLimit(std::chrono::milliseconds limit);
    // Write-backs are committed in batches of at most this many employees
    // (default 500) and at least every second.
    void setBatchEmployees(long employees);
    // Whether a run that writes hands its writes to a writer thread: on, off,
    // or (nullopt, the default) when the process may use a processor more
    // than the run's thread and its history readers. Either way a write the
    // database refuses in a run stops it.
    void setWriterThread(std::optional<bool> on);
    // The clock the second between two commits is counted on (by default
    // the steady clock); an empty function puts the steady clock back.
    void setBatchClock(BatchClock clock);
    // Puts back what a recorded run wrote, inside a run record of kind
    // "undo" opened on this host (ctx.db->openRunRecord) and under the run
    // lock: the old percentage, procedure and health variable of every
    // employee the run wrote, unless a later run or a person changed that
    // employee since. One transaction: all of it or nothing. Throws
    // HostError when there is no such run or the database fails.
    std::vector<UndoOutcome> undo(const std::string& run);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace srfs::host
