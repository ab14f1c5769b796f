// The host layer on SQLite: the database file created by `srfs1 init`, the
// Database and PayrollServices of a host context on it.
#pragma once

#include <memory>
#include <string>

#include "host/context.h"
#include "host/host_error.h"

struct sqlite3;

namespace srfs::host {

// Sets the SQLite library up for the host, once per process, before its
// first use; every opening of a database of the host calls it. A program
// that opens SQLite databases by itself calls it first.
void configureLibrary();

// Creates the host's tables and indexes in a new database file. Throws
// HostError when the file exists and is not an empty or compatible database.
void initDatabase(const std::string& path);

// True when the file is a database made by `srfs1 init`.
bool isOurDatabase(const std::string& path);

// Opens a database for one host context (one thread) and binds the context's
// Database and PayrollServices to it. Throws HostError with a clear sentence
// when the file is missing or not one of ours.
class SqliteHost {
public:
    SqliteHost(HostContext& ctx, const std::string& path);
    ~SqliteHost();
    SqliteHost(const SqliteHost&) = delete;
    SqliteHost& operator=(const SqliteHost&) = delete;

    sqlite3* handle() const;
    // Identifier of the runs made through this host (the RRU.RUN column).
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

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace srfs::host
