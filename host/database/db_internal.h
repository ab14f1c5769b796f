// Inside the database layer: the file engine's own codes, and the server
// side of the host program's statements (see db_postgres.cpp).
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "host/database/db.h"
#include "host/postgres/pg_conn.h"

namespace srfs::host::db {

// The rows of one table waiting to be sent with COPY.
struct PgCopy {
    std::string table, columns;
    std::string rows;
    long count = 0;
};

struct PgStmt {
    Db* db = nullptr;
    std::string name;
    std::string table;
    int params = 0;
    std::vector<Oid> paramTypes;
    std::vector<std::optional<std::string>> values;
    host::pg::Result result;
    int row = -1;
    bool executed = false;
    PgCopy* copy = nullptr;     // a bulk insert
    bool returnsRowid = false;  // an INSERT that tells the rowid of its row
};

}  // namespace srfs::host::db
