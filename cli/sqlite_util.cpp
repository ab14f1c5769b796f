/*
 * Opens SQLite databases and runs statements on them, turning SQLite's error codes into a
 * UsageError of one sentence. openOurs tests and upgrades a file before a Db connects to it;
 * Db::prepare then hands out a Stmt on that connection, to be bound, stepped, read by column and
 * reset for its next use. A Stmt holds the raw connection pointer, so it must be gone before its
 * Db closes.
 */
#include "cli/sqlite_util.h"

#include <fmt/format.h>

#include <filesystem>

#include "host/dates.h"
#include "host/sqlite/sqlite_host.h"
#include "host/text.h"

namespace srfs::cli {

Db Db::openOurs(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw UsageError(fmt::format("The database {} does not exist; create it with `srfs1 init {}`.", path,
                                     shellQuoted(path)));
    // Tested before the upgrade, so that a foreign file is refused before upgradeDatabase is
    // called on it.
    if (!host::isOurDatabase(path))
        throw UsageError(fmt::format("{} is not a database made by `srfs1 init`.", path));
    host::upgradeDatabase(path);
    return Db(path);
}

Db::Db(const std::string& path, bool create) {
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    host::configureLibrary();
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite mostly leaves a handle even when opening fails. Its message is copied before the
        // close frees it, and the close is needed here because a constructor that throws gets no
        // destructor call.
        std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw UsageError(fmt::format("Cannot open the database {}: {}.", path, why));
    }
    sqlite3_busy_timeout(db_, 10000);
}

Db::~Db() {
    if (db_) sqlite3_close(db_);
}

void Db::exec(std::string_view sql) {
    char* msg = nullptr;
    // sqlite3_exec needs a terminating zero, which a view need not have.
    std::string s(sql);
    if (sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string why = msg ? msg : error();
        sqlite3_free(msg);
        throw UsageError(fmt::format("The database refused a statement: {}.", why));
    }
}

Stmt Db::prepare(std::string_view sql) { return Stmt(db_, sql); }

bool Db::hasTable(std::string_view table) {
    Stmt s(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND upper(name) = upper(?)");
    s.bind(1, table);
    return s.step();
}

bool Db::hasColumn(std::string_view table, std::string_view column) {
    Stmt s(db_, "SELECT 1 FROM pragma_table_info(?) WHERE upper(name) = upper(?)");
    s.bind(1, table).bind(2, column);
    return s.step();
}

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK)
        throw UsageError(fmt::format("The database refused a statement: {}.", sqlite3_errmsg(db)));
}

Stmt::~Stmt() {
    if (st_) sqlite3_finalize(st_);
}

Stmt& Stmt::bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view may die before the step.
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind(int i, double v) {
    sqlite3_bind_double(st_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, long long v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
}
Stmt& Stmt::bindNull(int i) {
    sqlite3_bind_null(st_, i);
    return *this;
}

int Stmt::stepCode() { return sqlite3_step(st_); }

bool Stmt::step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Copied before the reset, while the message still belongs to the failed step.
    std::string why = sqlite3_errmsg(db_);
    sqlite3_reset(st_);
    throw UsageError(fmt::format("The database refused a statement: {}.", why));
}

void Stmt::reset() {
    sqlite3_reset(st_);
    // sqlite3_reset alone keeps the old values; after this, unbound parameters are NULL.
    sqlite3_clear_bindings(st_);
}

std::string Stmt::text(int i) const {
    const unsigned char* t = sqlite3_column_text(st_, i);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st_, i)) : std::string();
}

bool isIsoDate(std::string_view s) { return s.size() == 10 && parseIsoDate(s).has_value(); }

}  // namespace srfs::cli
