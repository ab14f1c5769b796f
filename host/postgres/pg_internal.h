// The PostgreSQL host's own pieces: what its files share (the statements
// it sends, the readers of a result's fields, the implementation class).
//
// The PostgreSQL host: the host's Database and PayrollServices on a server.
//
// Three uses of the server, on two connections:
// - the reading connection carries the statements handed in from outside
//   (the employee selection with the user's filter, the profile and the
//   service-history statements) and the bulk reads of the payroll history.
//   It stays in one READ ONLY transaction with a statement timeout, and each
//   statement from outside is one prepared statement: a second statement,
//   a write or DDL is refused with the server's own message. The employee
//   selection is read through a cursor, a batch of rows at a time, ordered
//   by the hidden rowid: the order the rows were loaded, as on SQLite.
// - the writing connection carries every write and the reads by key, so a
//   run sees its own writes. Writes are grouped in transactions committed at
//   least every second and at the end of the run. A failed write or commit,
//   or a lost connection, stops the run: the batch in flight is rolled back
//   whole, and the host keeps the fault and the count of employees whose
//   write-back was committed before it.
// - the run lock is a session advisory lock on the writing connection.
//
// The history of the employees of each batch of the selection is read in
// two requests (movements and work variables, "= ANY($1)"), not one per
// employee; the totals are summed in the same row order as on SQLite, so the

#pragma once

#include "host/i18n.h"
#include "host/postgres/pg_host.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/dates.h"
#include "host/payroll_reads.h"
#include "host/postgres/pg_ahead.h"
#include "host/postgres/pg_conn.h"
#include "host/postgres/pg_stream.h"
#include "host/services_common.h"
#include "host/stored_value.h"
#include "host/text.h"
#include "host/undo.h"

namespace srfs::host {

using namespace pg;

namespace pgdetail {

constexpr auto kCommitEvery = std::chrono::seconds(1);
// Writes of a run sent to the server in one request, at most.
constexpr std::size_t kWritesPerRequest = 256;
// Connections that read the movements of a batch, each a part of its
// employees, at the same time.
constexpr std::size_t kMovementConnections = 3;
// Rows of the employee selection fetched at once; their histories are read
// together.
constexpr int kDefaultBatch = 256;
// How long one statement from outside may take on the server.
constexpr const char* kStatementTimeout = "5min";
// The company's run lock: one advisory lock key per database.
constexpr const char* kRunLockKey = "hashtext('srfs1 run')";

// The work variables and the employee variables of a batch of employees,
// looked up employee by employee through the index on EMPLEADO. Written as
// `EMPLEADO = ANY($1)`, the server estimates the share of the table 256 codes
// select from its statistics of the column, and without them (EMV, empty
// when last analysed and filled by the run itself) takes it for most of the
// table and scans it whole: a cost that grew with the company (5 ms a batch
// at 100,000 employees against 0.6 ms at 10,000). The same rows, in the same
// order (OFFSET 0 keeps the lookup one per employee).
constexpr const char* kWorkVariablesSql =
    "SELECT v.EMPLEADO, v.NUMERO, v.VALOR, v.rowid FROM (SELECT DISTINCT e FROM unnest($1::bpchar[]) AS u(e)) AS k "
    "CROSS JOIN LATERAL (SELECT * FROM VTR WHERE VTR.EMPLEADO = k.e OFFSET 0) AS v ORDER BY v.rowid";
constexpr const char* kEmployeeVariablesSql =
    "SELECT v.EMPLEADO, v.VARIABLE, v.VALOR, v.COD_AUX FROM (SELECT DISTINCT e FROM unnest($1::bpchar[]) AS u(e)) "
    "AS k CROSS JOIN LATERAL (SELECT * FROM EMV WHERE EMV.EMPLEADO = k.e OFFSET 0) AS v ORDER BY v.rowid";
// The movements of a batch of employees ($1) between two days.
constexpr const char* kMovementsSql =
    "SELECT EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD FROM MOV "
    "WHERE EMPLEADO = ANY($1::bpchar[]) AND FECHA BETWEEN $2 AND $3";

// The error texts and numbers kept as the last error, the parameters, the
// brackets, the groupings and the movements are those the file host uses
// (host/services_common.h).

// One employee's history read with his batch.
struct HistoryRead {
    DayNumber first = 0, last = 0;
    std::vector<std::vector<Movement>> movements;
    std::vector<WorkVariable> variables;
    std::string fault;  // the first movement counted that does not read as its type, and why
};

inline std::string trimmed(std::string_view s) { return std::string(rtrim(s)); }

inline double real(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return 0;
    const char* s = PQgetvalue(r, row, col);
    const int n = PQgetlength(r, row, col);
    double v = 0;
    auto res = std::from_chars(s, s + n, v);
    if (res.ec == std::errc()) return v;
    if (std::strcmp(s, "Infinity") == 0) return std::numeric_limits<double>::infinity();
    if (std::strcmp(s, "-Infinity") == 0) return -std::numeric_limits<double>::infinity();
    if (std::strcmp(s, "NaN") == 0) return std::numeric_limits<double>::quiet_NaN();
    return std::strtod(s, nullptr);
}
inline long long whole(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return 0;
    return std::strtoll(PQgetvalue(r, row, col), nullptr, 10);
}
inline std::string_view text(const PGresult* r, int row, int col) {
    return {PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col))};
}
inline DayNumber day(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return 0;
    auto d = parseIsoDate(text(r, row, col));
    return d ? *d : 0;
}

// Fields of a result in binary format: a float8 (IEEE, network byte order)
// and a date (days since 2000-01-01), the same values as their texts.
inline double binaryReal(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col) || PQgetlength(r, row, col) != 8) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, col));
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = u << 8 | b[i];
    double v = 0;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
inline DayNumber binaryDay(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col) || PQgetlength(r, row, col) != 4) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, col));
    const auto v =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                                  static_cast<std::uint32_t>(b[2]) << 8 | b[3]);
    static const DayNumber kEpoch = dayNumber(2000, 1, 1), kLastDay = dayNumber(9999, 12, 31);
    const DayNumber d = kEpoch + v;
    // As the text would read: days the host cannot count are no date.
    return d >= 1 && d <= kLastDay ? d : 0;
}

// The server's type numbers of the movement columns read in binary format.
constexpr Oid kDateType = 1082, kFloat8Type = 701;

// True for movements in text, or in binary with the column types the host's
// tables have.
inline bool binaryMovementsAsExpected(const PGresult* r) {
    return !PQbinaryTuples(r) ||
           (PQftype(r, 2) == kDateType && PQftype(r, 3) == kFloat8Type && PQftype(r, 4) == kFloat8Type);
}

inline std::string exact(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// The first number or date of the employee's row that does not read as its
// type is named in the record (a server's typed columns hold no text in a
// number, but NaN, infinity, 1e300 or, in another schema, any text).
inline void checkEmpValue(EmpRecord& e, const PGresult* r, int row, int c, const char* column, StoredKind kind) {
    if (!e.storedFault.empty() || PQgetisnull(r, row, c)) return;
    // What every employee's row holds, read without making texts: a whole
    // number text that reads as a payroll amount, or a day of the calendar.
    const std::string_view s = text(r, row, c);
    if (kind == StoredKind::Amount) {
        double d = 0;
        const auto res = std::from_chars(s.data(), s.data() + s.size(), d);
        if (!s.empty() && res.ec == std::errc() && res.ptr == s.data() + s.size() && std::isfinite(d) &&
            std::fabs(d) <= kLargestStoredAmount)
            return;
    } else if (s.empty() || parseIsoDate(s)) {
        return;  // as storedValueFault reads a nullable date
    }
    StoredValue v;
    const std::string t(s);
    v.type = StoredValue::Type::Text;
    v.text = t;
    if (kind == StoredKind::Amount) {
        char* end = nullptr;
        const double d = std::strtod(t.c_str(), &end);
        if (!t.empty() && end && *end == '\0') {
            v.type = StoredValue::Type::Real;
            v.number = d;
        }
    }
    if (std::string why = storedValueFault(kind, v, true); !why.empty())
        e.storedFault = std::string("EMP.") + column + " " + why;
}

inline void fillEmp(EmpRecord& e, int f, const PGresult* r, int row, int c) {
    switch (f) {
        case E_EMPLEADO: e.EMPLEADO = text(r, row, c); break;
        case E_APELLIDOS: e.APELLIDOS = text(r, row, c); break;
        case E_NOMBRES: e.NOMBRES = text(r, row, c); break;
        case E_F_ANTIGUEDAD:
            e.F_ANTIGUEDAD = day(r, row, c);
            checkEmpValue(e, r, row, c, "F_ANTIGUEDAD", StoredKind::Date);
            break;
        case E_NOMINA: e.NOMINA = text(r, row, c); break;
        case E_COD_NOM2: e.COD_NOM2 = text(r, row, c); break;
        case E_REL_LABORAL: e.Rel_Laboral = text(r, row, c); break;
        case E_PROCEDIMTO: e.Procedimto = text(r, row, c); break;
        case E_PORC_RFTE:
            e.PORC_RFTE = real(r, row, c);
            checkEmpValue(e, r, row, c, "PORC_RFTE", StoredKind::Amount);
            break;
        case E_COD_AUX: e.COD_AUX = text(r, row, c); break;
        case E_FACT_PREST:
            e.Fact_Prest = real(r, row, c);
            checkEmpValue(e, r, row, c, "FACT_PREST", StoredKind::Amount);
            break;
        case E_ESTADO: e.ESTADO = text(r, row, c); break;
        case E_IND_P_LIQ: e.IND_P_LIQ = text(r, row, c); break;
        default: break;
    }
}
inline void fillPrf(PrfRecord& p, int f, const PGresult* r, int row, int c) {
    switch (f) {
        case P_CLASE_TIMP: p.Clase_TImp = text(r, row, c); break;
        case P_N_VAR_TRAB: p.N_Var_Trab = static_cast<long>(whole(r, row, c)); break;
        case P_VRB_SLD: p.Vrb_Sld = static_cast<long>(whole(r, row, c)); break;
        case P_PRC_OBL: p.Prc_Obl = real(r, row, c); break;
        case P_EXN_SEM: p.Exn_Sem = real(r, row, c); break;
        default: break;
    }
}
inline void fillEmr(EmrRecord& e, int f, const PGresult* r, int row, int c) {
    switch (f) {
        case R_EMPLEADO: e.EMPLEADO = text(r, row, c); break;
        case R_F_ANTIGUEDAD: e.F_Antiguedad = day(r, row, c); break;
        case R_F_RETIRO: e.F_Retiro = day(r, row, c); break;
        default: break;
    }
}

// True when the connection is gone or the server ended the session
// (terminated, shutting down, restarting).
inline bool lostConnection(PGconn* c, const PGresult* r) {
    if (PQstatus(c) != CONNECTION_OK) return true;
    const std::string state = sqlState(r);
    return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0;
}

// The kind of a failure the server reported, from its SQLSTATE (a lost
// session is told by lostConnection first).
inline Failure failureOfState(const std::string& state) {
    auto is = [&](const char* prefix) { return state.rfind(prefix, 0) == 0; };
    if (state == "23505") return Failure::Duplicate;
    if (is("23") || state == "P0001") return Failure::Refused;  // a key, a check, or a trigger's RAISE
    if (is("08") || is("57P")) return Failure::ConnectionLost;
    if (state == "53100") return Failure::Full;
    if (state == "55P03" || state == "40P01" || state == "40001") return Failure::Busy;
    if (state == "25P02") return Failure::RolledBack;
    if (state == "25006") return Failure::ReadOnly;
    if (is("58")) return Failure::Io;
    if (is("XX001") || is("XX002")) return Failure::Damaged;
    if (is("42") || is("22") || state == "57014") return Failure::Statement;
    return Failure::Other;
}

// The body of a statement without its trailing blanks and semicolons.
inline std::string_view body(std::string_view sql) {
    while (!sql.empty() &&
           (sql.back() == ';' || sql.back() == ' ' || sql.back() == '\n' || sql.back() == '\t' || sql.back() == '\r'))
        sql.remove_suffix(1);
    return sql;
}

}  // namespace pgdetail

using namespace pgdetail;

struct PostgresHost::Impl final : Database, PayrollReads {
    Impl(HostContext& c, const std::string& conninfo);
    ~Impl() override;

    std::string name;
    std::string runId;
    Conn rd, wr;
    bool isSuperuser = false;

    // ---- Database
    bool send(Table t, std::string_view sql) override;
    bool next(Table t) override;
    bool getByKey(Table t) override;
    bool add(Table t) override;
    bool put(Table t) override;
    void openRelation() override {}
    void closeRelation() override {}
    const DbError& lastError() const override { return err; }
    bool fetchFailed() const override { return fetchFailed_; }
    const RunStop& runStop() const override { return stop; }
    long countRows(std::string_view sql) override;

    // ---- the run record and the undo (pg_record.cpp)
    bool openRunRecord(const RunDescription& d) override;
    using Database::recordEmployee;
    bool recordEmployee(const EmployeeOutcome& o) override;
    bool closeRunRecord(const RunEnd& e) override;
    std::vector<UndoOutcome> undoRun(const std::string& run);

    // ---- a run and its lock (pg_services.cpp)
    void beginRun() override;
    bool acquireRunLock(long waitMs) override;
    bool runLockIsFree() override;
    void releaseRunLock() override;
    void endRun() override;

    // ---- the rows of the payroll services (pg_services.cpp; the services
    // themselves are PayrollReads): the tables read once per run...
    void readParameters() override;
    void readGroupings() override;
    void readBrackets() override;
    bool readTaxUnit(const std::string& table, long long year, std::string& value) override;

    // ---- helpers
    bool fail(Table t, std::string error, std::string fileError, int code, Failure kind = Failure::Other);
    bool failServer(Table t, const char* error, PGconn* c, const PGresult* r);
    bool readTxn(Table t);
    void endReadTxn(bool rollback);
    Result exec(PGconn* c, const char* sql, std::initializer_list<const std::string*> params);
    Result readAll(const char* sql);
    bool startWrite(Table t);
    bool flushWrites();
    bool sendWrites();
    bool collectWrites();
    bool commit(Table t = Table::RRU);
    bool write(Table t, const char* errorText, const char* sql, std::initializer_list<const std::string*> params,
               long* changed);
    void stopOnFault(bool reading);
    void useConcept(const std::string& code);
    void loadVsy();
    bool fetchBatch();
    // ... and the history, an employee's or his batch's read together.
    bool takeMovementsAhead(const std::string& employee, std::vector<std::vector<Movement>>& into, DayNumber& first,
                            DayNumber& last) override;
    void readWorkVariables(const std::string& employee, std::vector<WorkVariable>& into) override;
    bool readMovementRows(DayNumber first, DayNumber last, std::vector<std::vector<Movement>>& into) override;
    void readBatchHistory(std::size_t from);
    bool readHistoryOf(const std::string* codes, std::size_t n, DayNumber first, DayNumber last,
                       std::unordered_map<std::string, HistoryRead>& out, bool variables, Result* given = nullptr,
                       bool movementsRead = false);
    void parseMovements(const PGresult* r, const std::string* codes, std::size_t n, DayNumber first, DayNumber last,
                        std::unordered_map<std::string, HistoryRead>& out) const;
    // The movements of a batch read on the movement connection's thread
    // (or, without it, read ahead on hist and put into groupings on another
    // thread once they have arrived); ok false when the read failed.
    struct BatchMovements {
        bool ok = false;
        std::unordered_map<std::string, HistoryRead> reads;
    };
    std::future<BatchMovements> histParsed;
    void parseAheadWhenArrived();
    // The movement connections: the movements of each batch are read in
    // parts, one on each connection, and each part is sent, received and put
    // into groupings on the connection's own thread (the server reads the
    // parts at the same time).
    std::vector<std::unique_ptr<ConnectionThread>> movementReaders;
    bool movementsUsable() const { return !movementReaders.empty(); }
    bool movementsTried = false;
    std::string conninfo;
    void startMovementReads();
    std::future<BatchMovements> streamMovements(std::vector<std::string> codes, DayNumber first, DayNumber last);
    bool copyMovements(PGconn* c, const std::vector<std::string>& codes, DayNumber first, DayNumber last,
                       std::unordered_map<std::string, HistoryRead>& out) const;
    void resetCaches();
    TraceClock traceClock;  // trace row time stamps

    DbError err;
    bool fetchFailed_ = false;
    // The server fault that stopped the run: its cause in English (the
    // record keeps it) and in the user's language, the sentence, the count.
    RunStop stop;
    long committedEmp = 0;  // employee write-backs committed
    long pendingEmp = 0;    // ... made in the open transaction
    bool lockHeld = false;
    bool lostState = false;  // the last failure said the session was ended

    // The run record: open between openRunRecord and closeRunRecord; the
    // employee rows given so far (queued with his writes, committed with
    // them).
    bool recordOpen = false;
    long recordSeq = 0;
    Result execValues(const char* sql, const std::vector<std::optional<std::string>>& values);
    long long recordedRows();
    bool reconnectForRecord();

    // The reading connection's transaction and the employee cursor.
    bool inReadTxn = false;
    std::string statementTimeout = kStatementTimeout;  // of the reading transaction
    struct Cursor {
        Result rows;
        int row = 0;
        std::vector<int> field;
        bool done = true;
    };
    std::map<Table, Cursor> cursors;
    bool empCursorOpen = false;
    bool empCursorLost = false;  // ended by a failure before its last row
    std::string empLostError;
    bool empEnd = false;
    int batch = kDefaultBatch;

    // Writes.
    bool inTxn = false;
    std::chrono::steady_clock::time_point txnStart;
    std::map<std::pair<std::string, std::string>, EmvRecord> emvOverlay;

    // Employee variables of the employees of the current batch, read
    // together; a key the run writes is taken out.
    std::map<std::pair<std::string, std::string>, EmvRecord> emvAhead;
    std::set<std::string> emvAheadOf;
    std::set<std::pair<std::string, std::string>> emvWritten;
    // Histories of the employees of the current batch, read together.
    std::unordered_map<std::string, HistoryRead> batchReads;
    bool batchRead = false;  // read for the batch in cursors[EMP].rows

    std::map<const char*, std::string> prepared;  // statement text -> name on wr
    long preparedCount = 0;                       // names given so far (never given twice)
    // Writes of the run's transaction not yet sent: the host's own
    // statements, each prepared once on the writing connection and sent with
    // its values apart (the server parses none of them again), or a
    // statement with its values in its text.
    struct QueuedWrite {
        Table table;
        bool checkChanged = false;  // an UPDATE that must change a row
        const char* sql = nullptr;  // the host's statement, with values...
        std::vector<std::string> values;
        std::string text;    // ... or a statement with its values written in it
        bool setup = false;  // when sent: a preparation, not a write
    };
    std::vector<QueuedWrite> queued;
    void queuePrepared(Table t, const char* sql, std::initializer_list<const std::string*> params, bool checkChanged);
    // Rows inserted into one table, gathered into one multi-row INSERT (the
    // server parses and plans it once, not once per row).
    struct InsertRows {
        std::string head;  // "INSERT INTO T(...) VALUES "
        Table table;
        std::string rows;
        std::size_t count = 0;
    };
    std::vector<InsertRows> inserts;
    // Rows inserted with one of the host's statements, gathered into arrays
    // of text (the tables the run inserts into, RRU and EMV, hold texts).
    struct ArrayInsert {
        const char* sql;
        Table table;
        std::vector<std::vector<std::string>> columns;
        std::size_t count = 0;
    };
    std::vector<ArrayInsert> arrayInserts;
    std::map<const char*, std::string> arraySql;  // a statement's form with arrays
    std::size_t queuedRows = 0;                   // writes queued, rows of the inserts included
    void queueWrite(Table t, std::string_view text, bool checkChanged);
    void closeInserts(Table t, bool all);
    bool lastQueued = false;  // the last write was queued, not yet sent
    // Writes sent and not yet answered (one request at most).
    bool inFlight = false;
    std::vector<QueuedWrite> flight;
    std::vector<const char*> preparing;  // statements first prepared in the request in flight
    void drainWrites();

    // The next batch of the selection, fetched while the run works on the
    // current one, and the read of its movements, sent on its own
    // connection so that the server reads them meanwhile.
    Conn hist;
    AheadReads ahead;           // the reads sent ahead on hist
    bool aheadFetched = false;  // aheadRows, aheadFailed or aheadEnd hold the next batch
    Result aheadRows;
    bool aheadFailed = false, aheadEnd = false;
    DbError aheadError;
    bool aheadLost = false;
    AheadReads::Ticket histTicket = 0;                // the movements of the next batch
    AheadReads::Ticket vtrTicket = 0, emvTicket = 0;  // its work and employee variables
    Result aheadVariables;                            // the work variables read ahead, for readHistoryOf
    std::vector<std::string> histCodes;
    DayNumber histFirst = 0, histLast = 0;
    void fetchAhead();
    void dropAhead();

    // The service-period statement the rules send for an employee, read
    // ahead for the employees after him (see serviceReadAhead).
    StatementShape serviceShape;
    struct ServiceAhead {
        long batch = 0;
        int row = 0;
        std::string text;
        AheadReads::Ticket ticket = 0;
    };
    std::deque<ServiceAhead> servicesAhead;
    long batchSeq = 0;  // the batch in cursors[EMP].rows; the one fetched ahead is the next
    // Employees handed out and service statements sent, in this batch and
    // the one before: reads are made ahead only while most employees ask.
    long handedNow = 0, askedNow = 0, handedBefore = 0, askedBefore = 0;
    int employeeColumn() const;
    bool servicesWanted() const;
    void predictServices(long batchNo, const PGresult* rows, int from);
    void dropServices();
    Result serviceReadAhead(const std::string& text);
};

}  // namespace srfs::host
