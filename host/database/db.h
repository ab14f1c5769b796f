// The database layer of the host program's own commands (init, demo,
// import, export, params, trace, the run record): a thin RAII layer over the
// host database. The database is an
// SQLite file or, when the argument names a server (postgresql://...,
// postgres://... or a key=value connection string), a PostgreSQL database.
// Statements are written once, with '?' parameters, and run on either. The
// calculation run goes through the host layer instead.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/context.h"
#include "host/stored_value.h"

typedef struct pg_conn PGconn;
typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

namespace srfs::host::db {

// A usage or data problem the user must fix: one sentence, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Stmt;
struct PgStmt;
struct PgCopy;

// True when the database argument names a PostgreSQL server.
bool isServer(const std::string& arg);
// How messages name the database: the file, or the server as
// host:port/database (never a password).
std::string databaseName(const std::string& arg);
// How the run record names the database: the server as host:port/database,
// a file by its absolute path.
std::string recordedName(const std::string& arg);
// The database as a command the user is told to run names it: a file quoted
// for the shell, a server as the argument was given when it holds no
// password, else by its name.
std::string commandArgument(const std::string& arg);

// A count of a table's rows by the values of two of its columns, with the
// values of its typed columns checked as the hosts read them. The names are
// the program's own, written into the statement as they are: never a name
// from outside.
struct CountedRead {
    std::string table;
    std::string first, second;         // the counted columns; the ranges go by the first
    std::vector<TypedColumn> checked;  // columns whose values must read as their kind
    // Values of the first column that cut it into ranges read side by side
    // ("" at either end: open; none: one range).
    std::vector<std::string> bounds{"", ""};
    std::size_t faultLimit = 20;  // the faults kept, at most
};

// What it counted: rows by each column's value (right-trimmed), and the
// first values that do not read as their kind.
struct CountedRows {
    std::map<std::string, long> byFirst, bySecond;
    struct Fault {
        std::string first;  // the row's value of the first column
        // The row and the column, with its value as stored; none when the
        // rows were counted a group at a time (then some amount of the
        // group holds text).
        std::optional<long long> row;
        std::optional<TypedColumn> column;
        StoredValue::Type type = StoredValue::Type::Null;
        std::string text;
    };
    std::vector<Fault> faults;
};

// A column of a host table as the import sees it.
struct ColumnInfo {
    std::string name;  // as the database spells it
    std::string type;  // upper-cased declared type
    bool required;     // NOT NULL without a default
};

class Db {
public:
    // Opens an existing database made by `srfs1 init`; throws UsageError when
    // the file or database is missing or is not one of ours.
    static Db openOurs(const std::string& path);
    // Opens the run record of a database a run has just opened: a file as it
    // is, a server as openOurs does.
    static Db openRecord(const std::string& path);
    // Opens (or creates) any SQLite file without checks.
    explicit Db(const std::string& path, bool create = false);
    ~Db();
    Db(Db&& o) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    const std::string& name() const { return name_; }
    sqlite3* handle() const { return db_; }
    // Runs statements that return no rows. A statement only a file takes
    // (PRAGMA, BEGIN IMMEDIATE ...) is refused on a server as a misuse
    // (throws, Failure::Misuse): the layer's named operations stand for them.
    void exec(std::string_view sql);
    Stmt prepare(std::string_view sql);
    bool hasTable(std::string_view table);
    std::vector<ColumnInfo> columnsOf(const std::string& table);
    // The columns of a table that hold its values, in table order: every
    // column but the row number (an INTEGER PRIMARY KEY on a file, the
    // identity on a server). Names as the database spells them.
    std::vector<std::string> valueColumnsOf(const std::string& table);
    // The column name quoted for a statement.
    std::string quoteName(const std::string& column) const;
    // An SQL condition, true when the expressions a and b hold the same
    // value, two NULLs included.
    std::string sameValueSql(const std::string& a, const std::string& b) const;
    // An SQL expression for the local time now, as text YYYY-MM-DD HH:MM:SS.
    const char* localTimestampSql() const;
    // An SQL condition, true when the expression (a column of a numeric
    // type) holds something that does not read as a number: a file keeps
    // text in such a column, a server never does.
    std::string notNumberSql(const std::string& expr) const;
    // True when every column holds values of its declared type (a server);
    // a file takes any text into a REAL column.
    bool keepsColumnTypes() const { return pg_ != nullptr; }
    // Starts a transaction that writes: on a file it takes the write lock at
    // once, so a second writer waits here rather than failing half way.
    void beginWrite();
    // Lets the planner learn the tables after a large load (outside a
    // transaction; nothing to do on a file, whose planner reads as it goes).
    void analyze(const std::vector<std::string>& tables);
    // Why `SELECT ...` does not compile ("" when it does); `tail` is set when
    // text follows the first statement.
    std::string compileError(const std::string& sql, bool& tail);
    std::string error() const;
    // The kind of the last failure of exec() or Stmt::tryStep().
    Failure lastFailure() const { return failure_; }
    // True while a transaction begun here is open (the engine may have given
    // it up after a failure of the storage).
    bool inTransaction() const;
    // The row number (rowid) of the last row an INSERT added.
    long long lastInsertRowid() const;
    // Readies the connection for a large load into a database of its own
    // (the demo's): on a file the writes are no longer synced one by one and
    // the page cache grows; on a server the inserts are sent with COPY, a
    // table at a time, before COMMIT.
    void startBulkLoad();
    void flushCopies();
    // Counts the rows as `read` asks. On a file outside a transaction the
    // ranges are read side by side, each on a read-only connection of its
    // own, every row checked. Otherwise (a server, or a file inside a
    // transaction whose rows only this connection sees) the rows are counted
    // through this connection a group at a time, and only amounts are
    // checked (a server keeps column types: it has no faults to find). Any
    // failed read throws; a count is never partial.
    CountedRows countRows(const CountedRead& read);
    // A new one of what the argument names, as a message tells the user to
    // make something there: "a new file", "a new database" (translated).
    std::string aNewOne() const;

private:
    friend class Stmt;
    Db() = default;
    CountedRows countGroups(const CountedRead& read);
    CountedRows countFileRanges(const CountedRead& read);
    sqlite3* db_ = nullptr;
    PGconn* pg_ = nullptr;
    std::string name_;
    bool bulk_ = false;
    bool inTxn_ = false;
    int statements_ = 0;
    std::string pgError_;
    Failure failure_ = Failure::None;
    long long pgLastRowid_ = 0;
    std::map<std::string, std::unique_ptr<PgCopy>> copies_;
};

class Stmt {
public:
    Stmt(sqlite3* db, std::string_view sql);
    Stmt(Db& db, std::string_view sql);
    ~Stmt();
    Stmt(Stmt&& o) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::string_view v);
    Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
    Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
    Stmt& bind(int i, double v);
    Stmt& bind(int i, long long v);
    Stmt& bind(int i, int v) { return bind(i, static_cast<long long>(v)); }
    Stmt& bind(int i, long v) { return bind(i, static_cast<long long>(v)); }
    Stmt& bindNull(int i);
    template <class T>
    Stmt& bind(int i, const std::optional<T>& v) {
        return v ? bind(i, *v) : bindNull(i);
    }

    // Steps once: true when a row came back. Throws on a failure.
    bool step();
    // Runs a statement that changes rows without throwing: Failure::None
    // when it ran, else the kind of its failure (Duplicate for a key held
    // already, Refused or Statement for a row the database refused, or a
    // failure of the database itself); Db::error() tells why. On a server a
    // refused row leaves the transaction open.
    Failure tryStep();
    void reset();
    // Runs a statement that returns no rows, then resets it for the next use.
    void run() {
        step();
        reset();
    }

    int columns() const;
    std::string name(int i) const;
    // The kind of the value (Null when the column holds none).
    StoredValue::Type valueType(int i) const;
    bool isNull(int i) const { return valueType(i) == StoredValue::Type::Null; }
    std::string text(int i) const;
    // A blob column's bytes ("" for NULL).
    std::string blob(int i) const;
    double real(int i) const;
    long long whole(int i) const;

private:
    friend class Db;
    int type(int i) const;  // the file's own code of the value's type
    Stmt& pgBind(int i, std::optional<std::string> v);
    int pgStep(bool throwing);
    void pgReset();
    int pgColumns() const;
    std::string pgName(int i) const;
    int pgType(int i) const;
    std::string pgText(int i) const;
    std::string pgBlob(int i) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
    Db* owner_ = nullptr;
    std::unique_ptr<PgStmt> pg_;
};

// The count a `SELECT count(*) ...` of the user's gives, read on a read-only
// connection of its own that waits at most a few seconds (on a server, in a
// READ ONLY transaction with a statement time limit); nothing when the
// statement does not compile, would write, or does not finish in time.
std::optional<long long> readOnlyCount(const std::string& arg, const std::string& sql);

// Text of an ISO date for day-number-free code: true for a real YYYY-MM-DD.
bool isIsoDate(std::string_view s);

}  // namespace srfs::host::db
