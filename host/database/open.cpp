/*
 * Chooses the engine for a database argument: db::isServer sends it to the PostgreSQL side or to
 * the SQLite side. Creating tables goes straight to that engine's own functions, while open()
 * wraps its host object in a Host, so callers work through one interface. The wrappers keep no
 * state besides the engine host they own, and nearly all their calls pass straight through; the
 * limits are where the two differ.
 */
#include "host/database/open.h"

#include <filesystem>

#include "host/database/db.h"
#include "host/postgres/pg_host.h"
#include "host/sqlite/sqlite_host.h"

namespace srfs::host {

namespace {

class FileHost final : public Host {
public:
    FileHost(HostContext& ctx, const std::string& path) : h_(ctx, path) {}
    const std::string& runId() const override { return h_.runId(); }
    void useConcept(const std::string& code) override { h_.useConcept(code); }
    void setHistoryReaders(int threads) override { h_.setHistoryReaders(threads); }
    void setLimits(std::chrono::milliseconds lockWait, std::chrono::milliseconds selection,
                   std::function<void(const std::string&)> notice) override {
        // The notice belongs to the lock wait alone, so it goes with that limit and not with the
        // selection's.
        h_.setLockTimeout(lockWait, std::move(notice));
        h_.setSelectionTimeLimit(selection);
    }
    std::vector<UndoOutcome> undo(const std::string& run) override { return h_.undo(run); }

private:
    SqliteHost h_;
};

class ServerHost final : public Host {
public:
    ServerHost(HostContext& ctx, const std::string& conninfo) : h_(ctx, conninfo) {}
    const std::string& runId() const override { return h_.runId(); }
    void useConcept(const std::string& code) override { h_.useConcept(code); }
    void setHistoryReaders(int threads) override { h_.setHistoryReaders(threads); }
    // The server bounds its own lock waits (the statement timeout).
    void setLimits(std::chrono::milliseconds, std::chrono::milliseconds selection,
                   std::function<void(const std::string&)>) override {
        h_.setStatementTimeLimit(selection);
    }
    bool superuser() const override { return h_.superuser(); }
    std::vector<UndoOutcome> undo(const std::string& run) override { return h_.undo(run); }

private:
    PostgresHost h_;
};

}  // namespace

Made initialize(const std::string& database) {
    if (db::isServer(database)) {
        // Read before the tables are made; afterwards the version could no longer tell a new
        // database from an old one.
        const bool existed = serverSchemaVersion(database) > 0;
        initServerDatabase(database);
        return existed ? Made::Completed : Made::Tables;
    }
    std::error_code ec;
    // An empty file holds no tables yet, so it counts as new: a file of 0 bytes gives Made::File,
    // not Made::Completed.
    const bool existed = std::filesystem::exists(database, ec) && std::filesystem::file_size(database, ec) > 0;
    initDatabase(database);
    return existed ? Made::Completed : Made::File;
}

void initializeIfNew(const std::string& database) {
    if (db::isServer(database)) {
        if (serverSchemaVersion(database) == 0) initServerDatabase(database);
        return;
    }
    std::error_code ec;
    // Unlike initialize, this leaves any existing file alone, even an empty one.
    if (!std::filesystem::exists(database, ec)) initDatabase(database);
}

std::unique_ptr<Host> open(HostContext& ctx, const std::string& database) {
    if (db::isServer(database)) return std::make_unique<ServerHost>(ctx, database);
    return std::make_unique<FileHost>(ctx, database);
}

}  // namespace srfs::host
