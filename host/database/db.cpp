/*
 * Gives the rest of the program one way to work with either an SQLite file or a PostgreSQL server.
 * A set pg_ sends a call down the server's branch, otherwise it goes to the SQLite handle. A Db is
 * opened first and hands out statements, which are bound, stepped, read and reset through the same
 * calls on both sides. The outcome of exec() and tryStep() is kept in failure_, as a kind that
 * does not depend on the database. On a server, rows may wait in copies_, so exec() sends or drops
 * them before its own statement runs.
 */
#include "host/database/db_internal.h"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>

#include "host/dates.h"
#include "host/i18n.h"
#include "host/postgres/pg_conn.h"
#include "host/sqlite/sqlite_host.h"
#include "host/text.h"

namespace srfs::host::db {

bool isServer(const std::string& arg) { return host::pg::isServerAddress(arg); }

std::string databaseName(const std::string& arg) { return isServer(arg) ? host::pg::serverName(arg) : arg; }

// A file's path is made absolute so that the record holds from another working directory:
// data/a.db used in /srv is recorded as /srv/data/a.db.
std::string recordedName(const std::string& arg) {
    return isServer(arg) ? databaseName(arg) : std::filesystem::absolute(arg).string();
}

// A server goes through the checks and the schema upgrade of openOurs(); a file is opened as it
// stands, with neither.
Db Db::openRecord(const std::string& path) { return isServer(path) ? openOurs(path) : Db(path); }

// The result is meant to be pasted into a shell. An address that carries a password is replaced by
// the server's name, so that the password does not appear in messages.
std::string commandArgument(const std::string& arg) {
    if (isServer(arg) && host::pg::carriesPassword(arg)) return shellQuoted(databaseName(arg));
    return shellQuoted(arg);
}

Db Db::openOurs(const std::string& path) {
    if (isServer(path)) {
        Db d;
        // From here d owns the connection, so its destructor closes it if a step below throws.
        d.pg_ = host::pg::connect(path).release();
        d.name_ = host::pg::serverName(d.pg_);
        // A refused query, as when the table is missing, and an empty answer are treated alike:
        // the schema was never set up here.
        host::pg::Result r(PQexec(d.pg_, "SELECT VALUE FROM SRFS_META WHERE KEY = 'SCHEMA_VERSION'"));
        if (!host::pg::succeeded(r.get()) || PQntuples(r.get()) == 0)
            throw UsageError(_f("The database {} is not a srfs1 database; run 'srfs1 init' on it first.", d.name_));
        host::pg::upgradeSchema(d.pg_);
        return d;
    }
    // With an error code the lookup does not throw; a path that cannot be examined counts as
    // missing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw UsageError(
            _f("The database {} does not exist; create it with `srfs1 init {}`.", path, commandArgument(path)));
    // The real cause: not a regular file (refused before opening), empty, not
    // SQLite, damaged, unreadable, another program's.
    bool fault = false;
    if (std::string why = host::whyNotOurDatabase(path, &fault); !why.empty()) {
        if (fault) throw host::DatabaseFault(why);
        throw UsageError(why);
    }
    // The upgrade works by path, after the file has passed the check and before the connection
    // returned here is opened.
    host::upgradeDatabase(path);
    return Db(path);
}

Db::Db(const std::string& path, bool create) : name_(path) {
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    host::configureLibrary();
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually leaves a handle even when opening fails, and the message belongs to it,
        // so the text is copied before the close. The close is needed here because a constructor
        // that throws gets no destructor call.
        std::string why = db_ ? sqlite3_errmsg(db_) : _("out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw UsageError(_f("Cannot open the database {}: {}.", path, why));
    }
    sqlite3_busy_timeout(db_, 10000);
}

// Both handles are cleared in the source so that the connection is closed once. Move a Db before
// preparing statements on it: prepare() stores its address in a file's Stmt, and a move does not
// update that.
Db::Db(Db&& o) noexcept
    : db_(o.db_),
      pg_(o.pg_),
      name_(std::move(o.name_)),
      bulk_(o.bulk_),
      inTxn_(o.inTxn_),
      statements_(o.statements_),
      copies_(std::move(o.copies_)) {
    o.db_ = nullptr;
    o.pg_ = nullptr;
}

// Statements must be destroyed before their Db: sqlite3_close() refuses to close a connection that
// still has unfinalized ones. The copies go while the server's connection is still open.
Db::~Db() {
    if (db_) sqlite3_close(db_);
    copies_.clear();
    if (pg_) PQfinish(pg_);
}

long long Db::lastInsertRowid() const { return pg_ ? pgLastRowid_ : sqlite3_last_insert_rowid(db_); }

std::string Db::error() const { return pg_ ? pgError_ : std::string(sqlite3_errmsg(db_)); }

namespace {

// The kind of a failure of a file's statement, from its result code.
Failure fileFailure(int rc) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR.
    switch (rc & 0xff) {
        case SQLITE_FULL: return Failure::Full;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN: return Failure::Io;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return Failure::Damaged;
        case SQLITE_READONLY: return Failure::ReadOnly;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return Failure::Busy;
        case SQLITE_ABORT: return Failure::RolledBack;
        case SQLITE_NOMEM: return Failure::Other;
        case SQLITE_CONSTRAINT:
            // This needs the full extended code. A unique index (2067) and a primary key (1555)
            // both reduce to 19, as does a NOT NULL violation, which must come out as Refused.
            return rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY ? Failure::Duplicate
                                                                                        : Failure::Refused;
        case SQLITE_ERROR: return Failure::Statement;
        default: return Failure::Refused;
    }
}

}  // namespace

namespace {

// True for a statement only a file takes: its settings, and the kinds of
// transaction whose locks a server takes otherwise.
bool fileOnly(std::string_view sql) {
    // Skips white space, then takes letters in upper case and leaves the position after them. For
    // "begin immediate" the two calls give BEGIN and IMMEDIATE, so the statement is a file's own;
    // for a plain "BEGIN" the second gives an empty word, and it passes.
    auto word = [&sql](std::size_t& at) {
        while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
        std::string w;
        while (at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at])))
            w += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[at++])));
        return w;
    };
    std::size_t at = 0;
    const std::string first = word(at);
    if (first == "PRAGMA") return true;
    if (first != "BEGIN") return false;
    const std::string second = word(at);
    return second == "IMMEDIATE" || second == "EXCLUSIVE" || second == "DEFERRED";
}

}  // namespace

void Db::exec(std::string_view sql) {
    if (pg_) {
        const std::string s(sql);
        if (fileOnly(s)) {
            failure_ = Failure::Misuse;
            throw std::logic_error(
                _f("The statement \"{}\" is a file's own and cannot run on the server {}; this is a fault of "
                   "srfs1, please report it.",
                   s, name_));
        }
        if (s == "COMMIT") flushCopies();
        // Waiting rows belong to the work being undone, so a rollback drops them. Before other
        // statements they are sent, so that the statement finds them in their tables.
        if (s == "ROLLBACK")
            for (auto& [table, c] : copies_) c->rows.clear();
        else
            flushCopies();
        std::string why;
        failure_ = Failure::None;
        if (!host::pg::run(pg_, s.c_str(), &why)) failure_ = Failure::Other;
        if (failure_ != Failure::None) throw UsageError(_f("The database refused a statement: {}.", why));
        // The flag follows these exact words, in upper case and without a semicolon. Transactions
        // on a server must be written so, since inTransaction() relies on it.
        if (s == "BEGIN") inTxn_ = true;
        if (s == "COMMIT" || s == "ROLLBACK") inTxn_ = false;
        return;
    }
    char* msg = nullptr;
    std::string s(sql);
    failure_ = Failure::None;
    if (sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        failure_ = fileFailure(sqlite3_extended_errcode(db_));
        std::string why = msg ? msg : error();
        sqlite3_free(msg);
        throw UsageError(_f("The database refused a statement: {}.", why));
    }
}

Stmt Db::prepare(std::string_view sql) {
    if (pg_) return Stmt(*this, sql);
    Stmt s(db_, sql);
    // Lets tryStep() report its outcome to this Db; the constructor that takes a bare SQLite
    // handle does not set it.
    s.owner_ = this;
    return s;
}

// SQLite leaves autocommit mode during a transaction and returns to it even when it rolls back by
// itself, so a file's answer needs no flag.
bool Db::inTransaction() const { return pg_ ? inTxn_ : sqlite3_get_autocommit(db_) == 0; }

bool Db::hasTable(std::string_view table) {
    if (pg_) {
        Stmt s(*this,
               "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND "
               "upper(table_name) = upper(?)");
        s.bind(1, table);
        return s.step();
    }
    Stmt s(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND upper(name) = upper(?)");
    s.bind(1, table);
    return s.step();
}

// The third value is true when an insert has to supply the column: it refuses null, has no default
// and is not numbered by the database. A TEXT NOT NULL column gives true, an INTEGER primary key
// false. An unknown table gives an empty list.
std::vector<ColumnInfo> Db::columnsOf(const std::string& table) {
    std::vector<ColumnInfo> cols;
    if (pg_) {
        // The hidden load-order column is the server's own.
        Stmt s(*this,
               "SELECT column_name, upper(data_type), is_nullable = 'NO' AND column_default IS NULL AND "
               "is_identity = 'NO' FROM information_schema.columns WHERE table_schema = current_schema() AND "
               "upper(table_name) = upper(?) AND column_name <> 'rowid' ORDER BY ordinal_position");
        s.bind(1, table);
        // Unquoted names are folded to lower case on the server; the tables'
        // names are upper case.
        while (s.step()) {
            std::string name = s.text(0);
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            cols.push_back({name, s.text(1), s.text(2) == "t"});
        }
        return cols;
    }
    Stmt s(db_,
           "SELECT name, upper(type), \"notnull\" AND dflt_value IS NULL AND NOT "
           "(pk = 1 AND upper(type) = 'INTEGER') FROM pragma_table_info(?) ORDER BY cid");
    s.bind(1, table);
    while (s.step()) cols.push_back({s.text(0), s.text(1), s.whole(2) != 0});
    return cols;
}

// Leaves out the columns the database numbers itself. Names keep the database's own case, so a
// server's come back in lower case where columnsOf() gives upper case.
std::vector<std::string> Db::valueColumnsOf(const std::string& table) {
    std::vector<std::string> cols;
    Stmt s = prepare(pg_ ? "SELECT column_name FROM information_schema.columns WHERE table_schema = "
                           "current_schema() AND upper(table_name) = upper(?) AND is_identity = 'NO' "
                           "ORDER BY ordinal_position"
                         : "SELECT name FROM pragma_table_info(?) WHERE NOT (pk = 1 AND upper(type) = "
                           "'INTEGER') ORDER BY cid");
    s.bind(1, table);
    while (s.step()) cols.push_back(s.text(0));
    return cols;
}

// Unlike a plain =, both forms are true when both sides are null, and false rather than null when
// one is.
std::string Db::sameValueSql(const std::string& a, const std::string& b) const {
    return pg_ ? a + " IS NOT DISTINCT FROM " + b : a + " IS " + b;
}

// Both give text such as 2024-03-05 14:07:09, which sorts in order of time. On a server it is the
// start of the transaction, so rows written in one transaction share it.
const char* Db::localTimestampSql() const {
    return pg_ ? "to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS')"
               : "strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')";
}

// SQLite can keep text or a blob in a column declared as a number, so the stored type is asked
// for. A server's numeric columns cannot hold them, hence the constant.
std::string Db::notNumberSql(const std::string& expr) const {
    return pg_ ? std::string("false") : "typeof(" + expr + ") IN ('text', 'blob')";
}

// IMMEDIATE takes the file's write lock at once, so a wait for another writer happens here and not
// halfway through the work. exec() refuses that form on a server.
void Db::beginWrite() { exec(pg_ ? "BEGIN" : "BEGIN IMMEDIATE"); }

// Call this before beginWrite(): SQLite does not change the synchronous setting inside a
// transaction.
void Db::startBulkLoad() {
    if (pg_) {
        bulk_ = true;
        return;
    }
    // A crash leaves a file to make again, never one to trust.
    exec("PRAGMA synchronous = OFF");
    // A negative size is in KiB, so this is about 195 MiB.
    exec("PRAGMA cache_size = -200000");
}

std::string Db::aNewOne() const { return pg_ ? _("a new database") : _("a new file"); }

// Must run outside a transaction, where PostgreSQL refuses VACUUM. An empty list returns early
// because VACUUM without names would take in the whole database.
void Db::analyze(const std::vector<std::string>& tables) {
    if (!pg_ || tables.empty()) return;
    std::string sql = "VACUUM (ANALYZE) ";
    for (std::size_t i = 0; i < tables.size(); ++i) sql += (i ? ", " : "") + tables[i];
    exec(sql);
}

// A quoted name is matched by its exact case, and the server folded the tables' names to lower
// case when they were made. Inner quotes are doubled: A"B becomes "a""b" on a server and "A""B" on
// a file.
std::string Db::quoteName(const std::string& column) const {
    std::string r = "\"";
    for (char c : column) {
        if (pg_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return r + "\"";
}

// Compiles without running; an empty result means the text was accepted. On a file, check tail as
// well, since a good first statement followed by more text returns no error.
std::string Db::compileError(const std::string& sql, bool& tail) {
    tail = false;
    if (pg_) {
        flushCopies();
        host::pg::Result r(PQprepare(pg_, "", sql.c_str(), 0, nullptr));
        if (host::pg::succeeded(r.get())) return {};
        std::string why = host::pg::messageOf(pg_, r.get());
        if (why.find("multiple commands") != std::string::npos) tail = true;
        return why;
    }
    sqlite3_stmt* st = nullptr;
    const char* rest = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, &rest);
    std::string why = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    // rest points just past the first statement. "SELECT 1; " leaves a space and no tail; "SELECT
    // 1; SELECT 2" sets it, and so does a trailing comment.
    if (rc == SQLITE_OK && rest)
        for (const char* p = rest; *p; ++p)
            if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') tail = true;
    return why;
}

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK)
        throw UsageError(_f("The database refused a statement: {}.", sqlite3_errmsg(db)));
}

Stmt::Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_), owner_(o.owner_), pg_(std::move(o.pg_)) { o.st_ = nullptr; }

Stmt::~Stmt() {
    if (st_) sqlite3_finalize(st_);
}

// Parameters count from 1, while result columns count from 0. SQLITE_TRANSIENT makes SQLite copy
// the bytes, so the caller's text need not outlive the call. A file's statement that has been
// stepped needs reset() before it takes new values.
Stmt& Stmt::bind(int i, std::string_view v) {
    if (pg_) return pgBind(i, std::string(v));
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind(int i, double v) {
    if (pg_) return pgBind(i, host::pg::exactText(v));
    sqlite3_bind_double(st_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, long long v) {
    if (pg_) return pgBind(i, std::to_string(v));
    sqlite3_bind_int64(st_, i, v);
    return *this;
}
Stmt& Stmt::bindNull(int i) {
    if (pg_) return pgBind(i, std::nullopt);
    sqlite3_bind_null(st_, i);
    return *this;
}

// Reports a failure instead of throwing. A row and the end of the rows both give None, so use
// step() where the difference matters.
Failure Stmt::tryStep() {
    Failure f = Failure::None;
    if (pg_) {
        // The server keeps the transaction through a refused row.
        const int rc = pgStep(false);
        if (rc == SQLITE_CONSTRAINT) f = Failure::Duplicate;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE && rc != SQLITE_CONSTRAINT) f = Failure::Refused;
    } else {
        const int rc = sqlite3_step(st_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) f = fileFailure(sqlite3_extended_errcode(db_));
    }
    if (owner_) owner_->failure_ = f;
    return f;
}

bool Stmt::step() {
    if (pg_) return pgStep(true) == SQLITE_ROW;
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Copied before the reset, because the message is SQLite's own and later calls on the
    // connection may overwrite it.
    std::string why = sqlite3_errmsg(db_);
    sqlite3_reset(st_);
    throw UsageError(_f("The database refused a statement: {}.", why));
}

void Stmt::reset() {
    if (pg_) return pgReset();
    sqlite3_reset(st_);
    // A reset alone keeps the old values; clearing them makes a parameter left unbound null
    // instead of the previous row's value.
    sqlite3_clear_bindings(st_);
}

int Stmt::columns() const { return pg_ ? pgColumns() : sqlite3_column_count(st_); }
std::string Stmt::name(int i) const { return pg_ ? pgName(i) : std::string(sqlite3_column_name(st_, i)); }
int Stmt::type(int i) const { return pg_ ? pgType(i) : sqlite3_column_type(st_, i); }
// pgType() answers in SQLite's type codes too, so one switch serves both.
StoredValue::Type Stmt::valueType(int i) const {
    switch (type(i)) {
        case SQLITE_NULL: return StoredValue::Type::Null;
        case SQLITE_INTEGER: return StoredValue::Type::Integer;
        case SQLITE_FLOAT: return StoredValue::Type::Real;
        case SQLITE_TEXT: return StoredValue::Type::Text;
        default: return StoredValue::Type::Blob;
    }
}
double Stmt::real(int i) const {
    return pg_ ? std::strtod(pgText(i).c_str(), nullptr) : sqlite3_column_double(st_, i);
}
// A fraction is cut off, not rounded: 12.7 gives 12 on both sides.
long long Stmt::whole(int i) const {
    return pg_ ? std::strtoll(pgText(i).c_str(), nullptr, 10) : sqlite3_column_int64(st_, i);
}

std::string Stmt::text(int i) const {
    if (pg_) return pgText(i);
    // The text is fetched before its length, since the fetch may convert the value and change the
    // byte count. A null gives an empty string; type() tells the two apart.
    const unsigned char* t = sqlite3_column_text(st_, i);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st_, i)) : std::string();
}

std::string Stmt::blob(int i) const {
    if (pg_) return pgBlob(i);
    // SQLite returns a null pointer for an empty blob as well as for a null, so both give an empty
    // string.
    const void* b = sqlite3_column_blob(st_, i);
    return b ? std::string(static_cast<const char*>(b), static_cast<std::size_t>(sqlite3_column_bytes(st_, i)))
             : std::string();
}

// Returns the first column of the first row, or nothing when the query fails or yields no row; the
// cause is not reported.
std::optional<long long> readOnlyCount(const std::string& arg, const std::string& sql) {
    if (isServer(arg)) {
        try {
            Db db = Db::openOurs(arg);
            db.exec("BEGIN");
            // Must come before the transaction's first query. The time limit below is LOCAL, so it
            // ends with the transaction.
            db.exec("SET TRANSACTION READ ONLY");
            db.exec("SET LOCAL statement_timeout = '5s'");
            std::optional<long long> n;
            {
                Stmt st = db.prepare(sql);
                if (st.step()) n = st.whole(0);
            }
            db.exec("ROLLBACK");
            return n;
        } catch (const std::exception&) { return std::nullopt; }
    }
    sqlite3* h = nullptr;
    std::optional<long long> n;
    if (sqlite3_open_v2(arg.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 5000);
        sqlite3_stmt* st = nullptr;
        // The order matters: a statement that would write to the file is turned away before it is
        // stepped. The five seconds above limit the wait for a lock, not the query's running time.
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_stmt_readonly(st) &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        // Finalizing a null statement does nothing, so this also serves a failed prepare.
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

bool isIsoDate(std::string_view s) { return s.size() == 10 && parseIsoDate(s).has_value(); }

}  // namespace srfs::host::db
