// The host layer on a PostgreSQL server: the company's database made by
// `srfs1 init`, the Database and PayrollServices of a host context on it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/host_error.h"
#include "host/undo.h"

namespace srfs::host {

// Creates the host's tables and indexes in the server's database (missing
// ones only). Throws HostError when the database holds tables of another
// program or was made by a newer version.
void initServerDatabase(const std::string& conninfo);

// The schema version of the server's database: 0 when it is not ours.
// Throws HostError when the server cannot be reached.
int serverSchemaVersion(const std::string& conninfo);

// Opens the server's database for one host context (one thread) and binds
// the context's Database and PayrollServices to it. Throws HostError with a
// clear sentence when the server cannot be reached or the database is not
// one of ours.
class PostgresHost {
public:
    PostgresHost(HostContext& ctx, const std::string& conninfo);
    ~PostgresHost();

    // "host:port/database", for messages.
    const std::string& name() const;
    const std::string& runId() const;
    void useConcept(const std::string& code);
    // Employees whose history is read in one request (0: one request per
    // employee). The figures never depend on it.
    void setHistoryReaders(int threads);
    // The longest a statement from outside (the employee selection with the
    // user's filter, the profile, the service periods) or a read of a batch
    // may work on the server (default five minutes).
    void setStatementTimeLimit(std::chrono::milliseconds limit);
    // True when the role is a superuser (the program should not run as one).
    bool superuser() const;

    // Puts back what a recorded run wrote, inside a run record of kind
    // "undo" opened on this host and under the run lock, exactly as on a
    // database file (SqliteHost::undo): one transaction, all or nothing.
    std::vector<UndoOutcome> undo(const std::string& run);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace srfs::host
