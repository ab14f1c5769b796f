// A thin RAII layer over the SQLite C API for the host program's own
// commands (demo, import, export, params, trace). The calculation run goes
// through the host layer instead.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace srfs::cli {

// A usage or data problem the user must fix: one sentence, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Stmt;

class Db {
public:
    // Opens an existing database made by `srfs1 init`; throws UsageError when
    // the file is missing or is not one of ours.
    static Db openOurs(const std::string& path);
    // Opens (or creates) any SQLite file without checks.
    explicit Db(const std::string& path, bool create = false);
    ~Db();
    Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* handle() const { return db_; }
    void exec(std::string_view sql);
    Stmt prepare(std::string_view sql);
    bool hasTable(std::string_view table);
    bool hasColumn(std::string_view table, std::string_view column);
    std::string error() const { return sqlite3_errmsg(db_); }

private:
    sqlite3* db_ = nullptr;
};

class Stmt {
public:
    Stmt(sqlite3* db, std::string_view sql);
    ~Stmt();
    Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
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
    Stmt& bind(int i, const std::optional<T>& v) { return v ? bind(i, *v) : bindNull(i); }

    // Steps once: true when a row came back. Throws on a failure.
    bool step();
    // Steps and returns the SQLite result code without throwing.
    int stepCode();
    void reset();
    // Runs a statement that returns no rows, then resets it for the next use.
    void run() { step(); reset(); }

    int columns() const { return sqlite3_column_count(st_); }
    std::string name(int i) const { return sqlite3_column_name(st_, i); }
    int type(int i) const { return sqlite3_column_type(st_, i); }
    std::string text(int i) const;
    double real(int i) const { return sqlite3_column_double(st_, i); }
    long long whole(int i) const { return sqlite3_column_int64(st_, i); }
    sqlite3_stmt* raw() const { return st_; }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

// Text of an ISO date for day-number-free code: true for a real YYYY-MM-DD.
bool isIsoDate(std::string_view s);

}  // namespace srfs::cli
