// One host handle for any database argument: a database file, or a
// PostgreSQL server (postgresql://..., postgres://... or a key=value
// connection string). Opening it binds the context's Database and
// PayrollServices to the engine; the handle holds what a command asks of the
// host beyond them, the same on every engine.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/host_error.h"
#include "host/undo.h"

namespace srfs::host {

class Host {
public:
    virtual ~Host() = default;
    // The id of the run recorded last through this host (openRunRecord gives
    // each run its own), or of the host's session before any.
    virtual const std::string& runId() const = 0;
    // Fills ctx.cpt with the CPT row of that code (an empty code: the first
    // by code). Throws HostError when there is no such row.
    virtual void useConcept(const std::string& code) = 0;
    // History read ahead of the employee being calculated (0: none); the
    // figures never depend on it.
    virtual void setHistoryReaders(int threads) = 0;
    // The longest wait for another program's lock on the database during a
    // run (past it the run stops with a failure; `notice` is told once per
    // wait that the run waits), and the longest work of the employee
    // selection. An engine whose server bounds the waits itself takes only
    // the second.
    virtual void setLimits(std::chrono::milliseconds lockWait, std::chrono::milliseconds selection,
                           std::function<void(const std::string&)> notice) = 0;
    // True when the session runs with more rights than the company's own
    // role (a server's superuser): the program says so.
    virtual bool superuser() const { return false; }
    // Puts back what a recorded run wrote, inside a run record of kind
    // "undo" opened on this host and under the run lock: one transaction, all
    // of it or nothing. Throws HostError when there is no such run or the
    // database fails.
    virtual std::vector<UndoOutcome> undo(const std::string& run) = 0;
};

// What making the host's tables found: a file made anew, the tables made in
// a database that had none, or a database of ours whose missing tables were
// added (no row changed).
enum class Made { File, Tables, Completed };
// Creates the host's tables in the database, or adds the missing ones.
// Throws HostError when it holds another program's tables or was made by a
// newer version.
Made initialize(const std::string& database);
// Creates the host's tables in a database that has none yet (a file that
// does not exist, a server database without them); nothing otherwise.
void initializeIfNew(const std::string& database);

// Opens the database for one host context (one thread). Throws HostError
// with a clear sentence when it is missing, cannot be reached or is not one
// of ours.
std::unique_ptr<Host> open(HostContext& ctx, const std::string& database);

}  // namespace srfs::host
