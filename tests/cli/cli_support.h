// Helpers of the command tests: a temporary folder, the srfs1 program run in
// it, and queries on its database (a file, or a database on the throwaway
// PostgreSQL server of scripts/with-postgres.sh).
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "state/record_figures.h"

namespace srfs::testcli {

namespace fs = std::filesystem;

struct Out {
    int status = -1;
    std::string out, err;
};
using Result = Out;

// A new folder /tmp/PREFIX-XXXXXX of the test's own; empty when none could be
// made (the caller asserts).
inline fs::path makeTempFolder(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return {};
    return tmpl;
}

// How a program is started: the words put before it (`env -u ...`, NAME=value)
// and the file that is its standard input (none: /dev/null).
struct Start {
    std::string env;
    fs::path input;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A word for the shell, in single quotes.
inline std::string q(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

inline std::string envOf(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs a program (srfs1 unless named) with the arguments, already quoted
// where needed, in the folder cwd; its standard output and error pass through
// files in the folder scratch.
inline Out runProgram(const fs::path& cwd, const std::string& args, const fs::path& scratch, const Start& how = {},
                      const std::string& exe = SRFS1_EXE) {
    const fs::path o = scratch / "stdout.txt", e = scratch / "stderr.txt";
    const std::string in = how.input.empty() ? std::string("/dev/null") : q(how.input.string());
    const std::string cmd = "cd " + q(cwd.string()) + " && " + how.env + (how.env.empty() ? "" : " ") + q(exe) + " " +
                            args + " <" + in + " >" + q(o.string()) + " 2>" + q(e.string());
    const int rc = std::system(cmd.c_str());
    Out r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(o);
    r.err = slurp(e);
    return r;
}

// A database on a server is given by its connection string.
inline bool onServer(const std::string& db) {
    return db.find("dbname=") != std::string::npos || db.rfind("postgres", 0) == 0;
}

// Rows of a query on a server as '|'-joined texts (NULL as "").
inline std::vector<std::string> serverQuery(const std::string& conninfo, const std::string& sql) {
    std::vector<std::string> rows;
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        ADD_FAILURE() << "cannot connect: " << PQerrorMessage(c);
        PQfinish(c);
        return rows;
    }
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) ADD_FAILURE() << PQerrorMessage(c) << ": " << sql;
    if (st == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(r); ++i) {
            std::string row;
            for (int j = 0; j < PQnfields(r); ++j) row += (j ? "|" : "") + std::string(PQgetvalue(r, i, j));
            rows.push_back(row);
        }
    PQclear(r);
    PQfinish(c);
    return rows;
}

// Drops a database a test made on the server. The server may still report
// it in use by a session that is ending (a run just killed or whose
// connection was ended), or be starting up again after a restart: the drop
// is tried again for up to ten seconds. A database that cannot be dropped
// does not fail a test for its cleanup alone: it is reported as left over,
// on standard output (which ctest's log keeps for a passing test too) and
// as the test's property "leftover_database".
inline void dropServerDatabase(const std::string& url, const std::string& name) {
    std::string why;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PGconn* c = PQconnectdb(url.c_str());
        if (PQstatus(c) != CONNECTION_OK) {
            why = PQerrorMessage(c);
            PQfinish(c);
            continue;
        }
        PGresult* r = PQexec(c, ("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str());
        const bool dropped = PQresultStatus(r) == PGRES_COMMAND_OK;
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        why = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        if (dropped) return;
        // 55006: in use by another session; 57P03: the server is starting.
        const std::string code = state ? state : "";
        if (code != "55006" && code != "57P03" && !code.empty()) break;
    }
    std::printf("note: the test database %s was left on the server: %s\n", name.c_str(), why.c_str());
    std::fflush(stdout);
    ::testing::Test::RecordProperty("leftover_database", name);
}

// Rows of a query as '|'-joined texts.
inline std::vector<std::string> query(const std::string& db, const std::string& sql) {
    if (onServer(db)) return serverQuery(db, sql);
    sqlite3* h = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        ADD_FAILURE() << "cannot open " << db;
        return rows;
    }
    sqlite3_busy_timeout(h, 10000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(h) << ": " << sql;
    } else {
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const unsigned char* t = sqlite3_column_text(s, i);
                row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
            }
            rows.push_back(row);
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(h) << ": " << sql;
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    return rows;
}

// The figures of the run record's rows WHERE cond (in their order) as text,
// one "NAME value" per line, as the commands read them.
inline std::vector<std::string> recordFigures(const std::string& db, const std::string& cond) {
    std::vector<std::string> texts;
    const std::string hex = onServer(db) ? "coalesce(encode(FIGURES_PACKED, 'hex'), '')" : "hex(FIGURES_PACKED)";
    for (const std::string& row : query(db, "SELECT coalesce(FIGURES, '') || '|' || " + hex +
                                                " FROM SRFS_RUN_EMP WHERE " + cond + " ORDER BY SEQ")) {
        const std::size_t bar = row.rfind('|');
        const std::string hex = row.substr(bar + 1);
        if (hex.empty()) {
            texts.push_back(row.substr(0, bar));
            continue;
        }
        std::string packed;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            packed.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        std::string text;
        if (!unpackFigures(packed, text)) ADD_FAILURE() << "packed figures that do not read: " << hex;
        texts.push_back(text);
    }
    return texts;
}

inline void exec(const std::string& db, const std::string& sql) {
    if (onServer(db)) {
        serverQuery(db, sql);
        return;
    }
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(h, 10000);
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "") << sql;
    sqlite3_free(msg);
    sqlite3_close(h);
}

// EMP's percentage and procedure and every EMV row, as one text.
inline std::string payrollState(const std::string& db) {
    std::string s;
    for (const auto& r : query(db, "SELECT EMPLEADO, PORC_RFTE, PROCEDIMTO FROM EMP ORDER BY EMPLEADO"))
        s += r + "\n";
    for (const auto& r : query(db, "SELECT EMPLEADO, VARIABLE, VALOR FROM EMV ORDER BY EMPLEADO, VARIABLE"))
        s += r + "\n";
    return s;
}

// A test with its own temporary folder, kept when the test fails.
class CliTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = makeTempFolder("srfs1-review-test");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        for (const auto& name : serverDatabases_) dropServerDatabase(envOf("SRFS_PG_URL"), name);
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(dir, ec);
    }

    // A new, empty database on the test server (dropped after the test);
    // its connection string. Only after SRFS_NEED_SERVER().
    std::string serverDatabase() {
        static int n = 0;
        const std::string name = "srfs_c" + std::to_string(::getpid()) + "_" + std::to_string(++n);
        serverQuery(envOf("SRFS_PG_URL"), "CREATE DATABASE " + name);
        serverDatabases_.push_back(name);
        return "host=" + envOf("SRFS_PG_HOST") + " port=" + envOf("SRFS_PG_PORT") + " user=srfs dbname=" + name;
    }

    Out srfs1(const std::string& args) { return runProgram(dir, args, dir); }

    std::string demo() {
        const std::string db = (dir / "demo.db").string();
        Out r = srfs1("demo " + q(db));
        EXPECT_EQ(r.status, 0) << r.err;
        return db;
    }

    // A web-mode run of the first semester of 2016; its id.
    std::string webRun(const std::string& db, const std::string& extra = "", int status = 0) {
        Out r = srfs1("run " + q(db) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " +
                      q(dir.string() + "/") + extra);
        EXPECT_EQ(r.status, status) << r.err;
        auto ids = query(db, "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1");
        return ids.empty() ? std::string() : ids[0];
    }

private:
    std::vector<std::string> serverDatabases_;
};

// The tests on a PostgreSQL server need the one scripts/with-postgres.sh
// starts (SRFS_PG_URL); without it they skip, unless SRFS_REQUIRE_SERVERS=1.
#define SRFS_NEED_SERVER()                                                                          \
    do {                                                                                            \
        if (::srfs::testcli::envOf("SRFS_PG_URL").empty()) {                                        \
            if (::srfs::testcli::envOf("SRFS_REQUIRE_SERVERS") == "1")                              \
                FAIL() << "SRFS_REQUIRE_SERVERS=1 but no PostgreSQL server";                        \
            GTEST_SKIP() << "no PostgreSQL server: run the tests through scripts/with-postgres.sh"; \
        }                                                                                           \
    } while (0)

// Holds the company's run lock of a server database from a session of its
// own, as another run would, until it is destroyed.
class HeldRunLock {
public:
    explicit HeldRunLock(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str())) {
        PGresult* r = PQexec(c_, "SELECT pg_advisory_lock(hashtext('srfs1 run'))");
        held_ = PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!held_) ADD_FAILURE() << "the run lock could not be held: " << PQerrorMessage(c_);
        PQclear(r);
    }
    ~HeldRunLock() { PQfinish(c_); }
    HeldRunLock(const HeldRunLock&) = delete;
    HeldRunLock& operator=(const HeldRunLock&) = delete;
    bool held() const { return held_; }

private:
    PGconn* c_;
    bool held_ = false;
};

}  // namespace srfs::testcli
