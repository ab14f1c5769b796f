// SQLite database files of the tests, read and changed through connections of
// their own (never the host's).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace srfs::test {

// Runs SQL on the file through its own connection; fails the test on error.
inline void execSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    std::string why = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why << "\n" << sql;
}

// The first column of the first row of a query, as text ("<null>" for NULL,
// "<none>" when there is no row).
inline std::string queryText(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* s = nullptr;
    std::string r = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW)
            r = sqlite3_column_type(s, 0) == SQLITE_NULL
                    ? "<null>"
                    : std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        else if (rc == SQLITE_DONE)
            r = "<none>";
    } else {
        r = std::string("<error> ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return r;
}

}  // namespace srfs::test
