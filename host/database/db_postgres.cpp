// The host program's statements on a PostgreSQL server: '?' parameters
// become $1, $2, ...; an empty text given for a date is "no date" (NULL),
// as in the file; a row refused inside a transaction is undone alone
// (savepoint), so an import can go on to report every faulty row; the
// inserts of a bulk load travel with COPY.
#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "host/database/db_internal.h"
#include "host/i18n.h"
#include "host/postgres/pg_conn.h"

namespace srfs::host::db {

namespace pg = host::pg;

namespace {

// The numbers PostgreSQL gives these built-in types are the same in every database. pgBind uses
// the first to spot a date parameter; pgType uses the others to choose a type code.
constexpr Oid kDateOid = 1082;
constexpr Oid kInt2Oid = 21, kInt4Oid = 23, kInt8Oid = 20, kFloat4Oid = 700, kFloat8Oid = 701, kNumericOid = 1700;
constexpr Oid kByteaOid = 17;

// '?' outside quotes and comments becomes $n.
std::string numbered(std::string_view sql, int& count) {
    // Copies the text byte by byte and remembers which quote it is inside: a = ? AND b = '?'
    // becomes a = $1 AND b = '?', with count 1. A doubled quote closes and reopens the text at
    // once, so it needs no case of its own.
    std::string out;
    count = 0;
    char quote = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote) {
            out += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        if (c == '?') {
            out += '$' + std::to_string(++count);
            continue;
        }
        out += c;
    }
    return out;
}

// "Key (empleado, variable)=(1001, X) already exists." -> "T.EMPLEADO, T.VARIABLE".
std::string duplicateColumns(const PGresult* r, const std::string& table) {
    // Without a detail line, or without a pair of brackets in it, the table name alone is the
    // answer.
    const char* d = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL);
    std::string detail = d ? d : "";
    const auto open = detail.find('('), close = detail.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return table;
    std::string cols = detail.substr(open + 1, close - open - 1), shown;
    std::size_t p = 0;
    // With "empleado, variable" the first pass ends at the comma; the second drops the leading
    // space, finds no further comma and leaves the loop.
    while (p <= cols.size()) {
        std::size_t comma = cols.find(',', p);
        std::string c = cols.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
        while (!c.empty() && c.front() == ' ') c.erase(c.begin());
        for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (!shown.empty()) shown += ", ";
        shown += table;
        shown += '.';
        shown += c;
        if (comma == std::string::npos) break;
        p = comma + 1;
    }
    return shown;
}

// The name ends at the next space or bracket. A statement without an upper-case "INTO " gives an
// empty name.
std::string tableOf(std::string_view sql) {
    // "INSERT INTO T (" -> T
    std::string s(sql);
    const auto into = s.find("INTO ");
    if (into == std::string::npos) return {};
    std::size_t b = into + 5, e = b;
    while (e < s.size() && s[e] != ' ' && s[e] != '(') ++e;
    return s.substr(b, e - b);
}

}  // namespace

// The connection can run nothing else while a COPY is open, so each table's rows are started,
// sent, ended and read to the last result before the next table's.
void Db::flushCopies() {
    for (auto& [table, c] : copies_) {
        if (c->rows.empty()) continue;
        const std::string sql = "COPY " + c->table + " (" + c->columns + ") FROM STDIN";
        pg::Result start(PQexec(pg_, sql.c_str()));
        if (PQresultStatus(start.get()) != PGRES_COPY_IN)
            throw UsageError(_f("The database refused a statement: {}.", pg::messageOf(pg_, start.get())));
        const bool sent = PQputCopyData(pg_, c->rows.data(), static_cast<int>(c->rows.size())) == 1;
        // A null message ends the COPY normally; a text makes the server abandon it, so a part of
        // the rows is not kept.
        const bool ended = PQputCopyEnd(pg_, sent ? nullptr : "the rows could not be sent") == 1;
        pg::Result end(PQgetResult(pg_));
        // The reason is copied out before the loop below: libpq takes no new command until
        // PQgetResult has returned null.
        std::string why = pg::succeeded(end.get()) ? std::string() : pg::messageOf(pg_, end.get());
        while (PGresult* more = PQgetResult(pg_)) PQclear(more);
        if (!sent || !ended || !why.empty())
            throw UsageError(_f("The database refused the rows of {}: {}.", c->table,
                                why.empty() ? pg::firstLine(PQerrorMessage(pg_)) : why));
        // Only the text is emptied. The entry must stay in copies_, because bulk statements hold a
        // plain pointer to it.
        c->rows.clear();
        c->count = 0;
    }
}

// Prepares at once, so a mistake in the SQL throws here and not at the first step. During a bulk
// load an INSERT with a column list is also tied to its table's COPY buffer, and pgStep then
// queues its rows instead of executing it.
Stmt::Stmt(Db& db, std::string_view sql) : owner_(&db), pg_(std::make_unique<PgStmt>()) {
    PgStmt& s = *pg_;
    s.db = &db;
    std::string text = numbered(sql, s.params);
    // An INSERT tells the row number of its row, as the file does.
    if (!db.bulk_ && std::string_view(sql).substr(0, 12) == "INSERT INTO " &&
        std::string_view(sql).find("RETURNING") == std::string_view::npos) {
        text += " RETURNING rowid";
        s.returnsRowid = true;
    }
    s.table = tableOf(sql);
    // The counter keeps the names apart, since several prepared statements can live on one
    // connection.
    s.name = "srfs_cli_" + std::to_string(++db.statements_);
    db.flushCopies();
    // No parameter types are passed, so the server infers them; the describe call below reads them
    // back for pgBind.
    pg::Result r(PQprepare(db.pg_, s.name.c_str(), text.c_str(), 0, nullptr));
    if (!pg::succeeded(r.get()))
        throw UsageError(_f("The database refused a statement: {}.", pg::messageOf(db.pg_, r.get())));
    pg::Result d(PQdescribePrepared(db.pg_, s.name.c_str()));
    if (pg::succeeded(d.get()))
        for (int i = 0; i < PQnparams(d.get()); ++i) s.paramTypes.push_back(PQparamtype(d.get(), i));
    // From here the server's count holds, not the one from numbered(). If the describe failed it
    // is 0, and pgBind refuses every parameter.
    s.params = static_cast<int>(s.paramTypes.size());
    s.values.assign(static_cast<std::size_t>(s.params), std::nullopt);
    // A bulk insert: "INSERT INTO T (a, b) VALUES (?, ?)".
    if (db.bulk_ && std::string_view(sql).substr(0, 12) == "INSERT INTO ") {
        // In the form above, the first pair of brackets holds "a, b". Without a pair, s.copy stays
        // null and the insert is executed row by row.
        const auto open = sql.find('('), close = sql.find(')');
        if (open != std::string_view::npos && close != std::string_view::npos) {
            auto& c = db.copies_[s.table];
            if (!c) {
                c = std::make_unique<PgCopy>();
                c->table = s.table;
                c->columns = std::string(sql.substr(open + 1, close - open - 1));
            }
            s.copy = c.get();
        }
    }
}

Stmt& Stmt::pgBind(int i, std::optional<std::string> v) {
    PgStmt& s = *pg_;
    // Parameters count from 1, as in the file engine; the vectors count from 0.
    if (i < 1 || i > s.params) throw UsageError(_f("Statement parameter {} is out of range.", i));
    // An empty date is "no date".
    if (v && v->empty() && s.paramTypes[static_cast<std::size_t>(i - 1)] == kDateOid) v.reset();
    s.values[static_cast<std::size_t>(i - 1)] = std::move(v);
    return *this;
}

// Answers in the file engine's codes, so callers need not know which engine ran. The first call
// executes and holds the whole result; later calls only move s.row through it until pgReset.
int Stmt::pgStep(bool throwing) {
    PgStmt& s = *pg_;
    Db& db = *s.db;
    if (s.copy) {
        // Writes one line of COPY's text form: 1001, NULL and a text a, tab, b become 1001, a tab,
        // \N, a tab, a\tb and a newline. Unescaped, a tab or newline inside a value would split
        // the column or the row.
        std::string& out = s.copy->rows;
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            if (i) out += '\t';
            if (!s.values[i]) {
                out += "\\N";
                continue;
            }
            for (char c : *s.values[i]) {
                switch (c) {
                    case '\\': out += "\\\\"; break;
                    case '\t': out += "\\t"; break;
                    case '\n': out += "\\n"; break;
                    case '\r': out += "\\r"; break;
                    default: out += c;
                }
            }
        }
        out += '\n';
        // Past 8 MiB (8 << 20 bytes) the queued rows are sent, which limits the memory a load
        // holds. A row the server refuses therefore shows up at a flush, as a UsageError, and not
        // at its own step.
        if (out.size() > (8u << 20)) db.flushCopies();
        return SQLITE_DONE;
    }
    if (!s.executed) {
        // Queued rows must reach the server first, or this statement would not see them.
        db.flushCopies();
        std::vector<const char*> values;
        // The pointers lead into s.values, which must stay unchanged until the call returns. A
        // null pointer is libpq's NULL.
        for (auto& v : s.values) values.push_back(v ? v->c_str() : nullptr);
        // Inside a transaction a refused row must not end it.
        const bool guard = db.inTxn_ && !throwing;
        // After an error PostgreSQL refuses further commands until a rollback, so the row gets a
        // savepoint to return to. A throwing step sets none.
        if (guard) pg::run(db.pg_, "SAVEPOINT srfs_row");
        s.result.reset(PQexecPrepared(db.pg_, s.name.c_str(), s.params, values.data(), nullptr, nullptr, 0));
        s.executed = true;
        s.row = -1;
        if (!pg::succeeded(s.result.get())) {
            // Taken before the rollback below, because the next command replaces the connection's
            // error text.
            db.pgError_ = pg::messageOf(db.pg_, s.result.get());
            // 23505 is PostgreSQL's code for a unique violation. The message is then put in
            // SQLite's wording, so a duplicate reads alike on both engines.
            const bool duplicate = pg::sqlState(s.result.get()) == "23505";
            if (duplicate) db.pgError_ = "UNIQUE constraint failed: " + duplicateColumns(s.result.get(), s.table);
            if (guard) pg::run(db.pg_, "ROLLBACK TO SAVEPOINT srfs_row");
            s.result.reset();
            if (throwing) throw UsageError(_f("The database refused a statement: {}.", db.pgError_));
            return duplicate ? SQLITE_CONSTRAINT : SQLITE_ERROR;
        }
        if (guard) pg::run(db.pg_, "RELEASE SAVEPOINT srfs_row");
        // The returned row is used up here, so the caller sees an INSERT end without rows. When no
        // row was inserted, the previous row number stays.
        if (s.returnsRowid) {
            if (PQntuples(s.result.get()) > 0)
                db.pgLastRowid_ = std::strtoll(PQgetvalue(s.result.get(), 0, 0), nullptr, 10);
            s.result.reset();
            return SQLITE_DONE;
        }
    }
    if (!s.result || PQresultStatus(s.result.get()) != PGRES_TUPLES_OK) return SQLITE_DONE;
    // s.row starts at -1: a result of two rows gives SQLITE_ROW at 0 and 1, then SQLITE_DONE at 2.
    if (++s.row < PQntuples(s.result.get())) return SQLITE_ROW;
    return SQLITE_DONE;
}

// The statement stays prepared but its values are cleared: a parameter not bound again goes as
// NULL in the next run.
void Stmt::pgReset() {
    PgStmt& s = *pg_;
    s.result.reset();
    s.executed = false;
    s.row = -1;
    for (auto& v : s.values) v.reset();
}

int Stmt::pgColumns() const {
    const PgStmt& s = *pg_;
    if (s.result) return PQnfields(s.result.get());
    // Before the first step there is no result to ask, so the server describes the statement, at
    // the cost of a round trip.
    pg::Result d(PQdescribePrepared(s.db->pg_, s.name.c_str()));
    return pg::succeeded(d.get()) ? PQnfields(d.get()) : 0;
}

std::string Stmt::pgName(int i) const {
    const PgStmt& s = *pg_;
    std::string n;
    if (s.result)
        n = PQfname(s.result.get(), i);
    else {
        pg::Result d(PQdescribePrepared(s.db->pg_, s.name.c_str()));
        if (pg::succeeded(d.get())) n = PQfname(d.get(), i);
    }
    // The server folds unquoted names to lower case; the tables' names are
    // upper case.
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
}

int Stmt::pgType(int i) const {
    const PgStmt& s = *pg_;
    // Before the first row there is no value, which counts as NULL.
    if (!s.result || s.row < 0 || PQgetisnull(s.result.get(), s.row, i)) return SQLITE_NULL;
    switch (PQftype(s.result.get(), i)) {
        case kInt2Oid:
        case kInt4Oid:
        case kInt8Oid: return SQLITE_INTEGER;
        case kFloat4Oid:
        case kFloat8Oid:
        case kNumericOid: return SQLITE_FLOAT;
        case kByteaOid: return SQLITE_BLOB;
        default: return SQLITE_TEXT;
    }
}

std::string Stmt::pgText(int i) const {
    const PgStmt& s = *pg_;
    if (!s.result || s.row < 0 || s.row >= PQntuples(s.result.get())) return {};
    return std::string(PQgetvalue(s.result.get(), s.row, i),
                       static_cast<std::size_t>(PQgetlength(s.result.get(), s.row, i)));
}

std::string Stmt::pgBlob(int i) const {
    const PgStmt& s = *pg_;
    if (!s.result || s.row < 0 || s.row >= PQntuples(s.result.get()) || PQgetisnull(s.result.get(), s.row, i))
        return {};
    // The server's text of a bytea, in either of its output forms.
    std::size_t n = 0;
    unsigned char* b =
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(s.result.get(), s.row, i)), &n);
    if (!b)
        throw std::runtime_error(
            _("The answer of the PostgreSQL server could not be read: the program ran out of memory."));
    // The bytes are copied with their length, since a blob may hold zeros; libpq's buffer must
    // then be released with PQfreemem.
    std::string bytes(reinterpret_cast<const char*>(b), n);
    PQfreemem(b);
    return bytes;
}

}  // namespace srfs::host::db
