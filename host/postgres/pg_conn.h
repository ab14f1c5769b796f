// Connections to a PostgreSQL server through libpq: opening one with the
// session settings the host relies on, naming the server without its
// secrets, and owning results.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>

namespace srfs::host::pg {

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

struct ConnFinish {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFinish>;

// True when a database argument names a server: a postgresql:// or
// postgres:// address, or a key=value connection string.
bool isServerAddress(std::string_view arg);

// True when the connection string itself carries a password.
bool carriesPassword(std::string_view conninfo);

// The server as "host:port/database", never with a user or password; the
// libpq defaults (PGHOST, PGPORT, PGDATABASE, PGSERVICE) fill what the
// string leaves out.
std::string serverName(const std::string& conninfo);
std::string serverName(PGconn* c);

// Opens a connection with ISO dates, exact floating-point texts and UTF-8;
// throws HostError with one sentence naming the server when it cannot.
Conn connect(const std::string& conninfo);

// The first line of a server or libpq message, without its "ERROR:" prefix.
std::string firstLine(const char* message);
// The message of a failed result (or of the connection when there is none).
std::string messageOf(PGconn* c, const PGresult* r);

// True for a command or a query that completed.
inline bool succeeded(const PGresult* r) {
    if (!r) return false;
    const ExecStatusType s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// Runs fixed SQL of the program (simple protocol, several statements
// allowed); true when it completed.
bool run(PGconn* c, const char* sql, std::string* why = nullptr);

// A text[] literal of the codes, for "= ANY($1::bpchar[])".
std::string textArray(const std::string* codes, std::size_t n);

// The shortest text that reads back as the same double.
std::string exactText(double v);

// The SQLSTATE of a failed result ("" when none).
std::string sqlState(const PGresult* r);

}  // namespace srfs::host::pg
