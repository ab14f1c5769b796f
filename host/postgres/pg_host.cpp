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
// figures are the same to the last digit.

#include "host/postgres/pg_host.h"
#include "host/i18n.h"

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
#include "host/postgres/pg_ahead.h"
#include "host/postgres/pg_conn.h"
#include "host/services_common.h"
#include "host/text.h"
#include "host/undo.h"

namespace srfs::host {

using namespace pg;

namespace {

constexpr auto kCommitEvery = std::chrono::seconds(1);
// Writes of a run sent to the server in one request, at most.
constexpr std::size_t kWritesPerRequest = 256;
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
};

std::string trimmed(std::string_view s) { return std::string(rtrim(s)); }

double real(const PGresult* r, int row, int col) {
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
long long whole(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return 0;
    return std::strtoll(PQgetvalue(r, row, col), nullptr, 10);
}
std::string_view text(const PGresult* r, int row, int col) {
    return {PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col))};
}
DayNumber day(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return 0;
    auto d = parseIsoDate(text(r, row, col));
    return d ? *d : 0;
}

// Fields of a result in binary format: a float8 (IEEE, network byte order)
// and a date (days since 2000-01-01), the same values as their texts.
double binaryReal(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col) || PQgetlength(r, row, col) != 8) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, col));
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = u << 8 | b[i];
    double v = 0;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
DayNumber binaryDay(const PGresult* r, int row, int col) {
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
bool binaryMovementsAsExpected(const PGresult* r) {
    return !PQbinaryTuples(r) ||
           (PQftype(r, 2) == kDateType && PQftype(r, 3) == kFloat8Type && PQftype(r, 4) == kFloat8Type);
}

std::string exact(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

void fillEmp(EmpRecord& e, int f, const PGresult* r, int row, int c) {
    switch (f) {
        case E_EMPLEADO: e.EMPLEADO = text(r, row, c); break;
        case E_APELLIDOS: e.APELLIDOS = text(r, row, c); break;
        case E_NOMBRES: e.NOMBRES = text(r, row, c); break;
        case E_F_ANTIGUEDAD: e.F_ANTIGUEDAD = day(r, row, c); break;
        case E_NOMINA: e.NOMINA = text(r, row, c); break;
        case E_COD_NOM2: e.COD_NOM2 = text(r, row, c); break;
        case E_REL_LABORAL: e.Rel_Laboral = text(r, row, c); break;
        case E_PROCEDIMTO: e.Procedimto = text(r, row, c); break;
        case E_PORC_RFTE: e.PORC_RFTE = real(r, row, c); break;
        case E_COD_AUX: e.COD_AUX = text(r, row, c); break;
        case E_FACT_PREST: e.Fact_Prest = real(r, row, c); break;
        case E_ESTADO: e.ESTADO = text(r, row, c); break;
        case E_IND_P_LIQ: e.IND_P_LIQ = text(r, row, c); break;
        default: break;
    }
}
void fillPrf(PrfRecord& p, int f, const PGresult* r, int row, int c) {
    switch (f) {
        case P_CLASE_TIMP: p.Clase_TImp = text(r, row, c); break;
        case P_N_VAR_TRAB: p.N_Var_Trab = static_cast<long>(whole(r, row, c)); break;
        case P_VRB_SLD: p.Vrb_Sld = static_cast<long>(whole(r, row, c)); break;
        case P_PRC_OBL: p.Prc_Obl = real(r, row, c); break;
        case P_EXN_SEM: p.Exn_Sem = real(r, row, c); break;
        default: break;
    }
}
void fillEmr(EmrRecord& e, int f, const PGresult* r, int row, int c) {
    switch (f) {
        case R_EMPLEADO: e.EMPLEADO = text(r, row, c); break;
        case R_F_ANTIGUEDAD: e.F_Antiguedad = day(r, row, c); break;
        case R_F_RETIRO: e.F_Retiro = day(r, row, c); break;
        default: break;
    }
}

std::string newRunId() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::random_device rd;
    char tail[32];
    std::snprintf(tail, sizeof tail, "-%ld-%04x", static_cast<long>(::getpid()), rd() & 0xffffu);
    return std::string(stamp) + tail;
}

// True when the connection is gone or the server ended the session
// (terminated, shutting down, restarting).
bool lostConnection(PGconn* c, const PGresult* r) {
    if (PQstatus(c) != CONNECTION_OK) return true;
    const std::string state = sqlState(r);
    return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0;
}

// The body of a statement without its trailing blanks and semicolons.
std::string_view body(std::string_view sql) {
    while (!sql.empty() &&
           (sql.back() == ';' || sql.back() == ' ' || sql.back() == '\n' || sql.back() == '\t' || sql.back() == '\r'))
        sql.remove_suffix(1);
    return sql;
}

}  // namespace

struct PostgresHost::Impl final : Database, PayrollServices {
    Impl(HostContext& c, const std::string& conninfo);
    ~Impl() override;

    HostContext& ctx;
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
    std::string runFailure() const override;
    long countRows(std::string_view sql) override;
    void beginRun() override;
    void endRun() override;
    bool acquireRunLock(long waitMs) override;
    void releaseRunLock() override;
    bool runLockIsFree() override;
    bool openRunRecord(const RunDescription& d) override;
    bool recordEmployee(const EmployeeOutcome& o) override;
    bool closeRunRecord(const RunEnd& e) override;
    std::vector<UndoOutcome> undoRun(const std::string& run);

    // ---- PayrollServices
    std::string VARCPTGEN(std::string_view name, std::string_view class1, std::string_view class2,
                          std::string_view conceptCode, bool flag) override;
    std::string LEERESSO_P(std::string_view table, std::string_view year) override;
    double O_SALPRO(std::string_view codNom2, std::string_view nomina, std::string_view empleado,
                    std::string_view grouping, DayNumber first, DayNumber last) override;
    double O_REVAPE(std::string_view grouping, DayNumber first, DayNumber last, std::string_view type,
                    std::uint8_t debug) override;
    std::uint8_t O_TABIMP(std::string_view clase, double base) override;
    double LEERVRBTRB(std::uint8_t number) override;
    std::string FNSQLFMT(std::string_view value) override;

    // ---- helpers
    bool fail(Table t, std::string error, std::string fileError, int code);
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
    void loadParameters();
    void loadGroupings();
    void loadBrackets();
    bool fetchBatch();
    void readBatchHistory(std::size_t from);
    bool readHistoryOf(const std::string* codes, std::size_t n, DayNumber first, DayNumber last,
                       std::unordered_map<std::string, HistoryRead>& out, bool variables, Result* given = nullptr,
                       bool movementsRead = false);
    void parseMovements(const PGresult* r, const std::string* codes, std::size_t n, DayNumber first, DayNumber last,
                        std::unordered_map<std::string, HistoryRead>& out) const;
    // The movements read ahead, put into groupings on another thread while
    // the run calculates (started once they have arrived).
    std::future<std::unordered_map<std::string, HistoryRead>> histParsed;
    void parseAheadWhenArrived();
    void loadEmployeeMovements(std::string_view empleado, DayNumber first, DayNumber last);
    void readMovements(DayNumber first, DayNumber last, bool before);
    double sumWindow(std::string_view grouping, DayNumber first, DayNumber last, bool quantity);
    void resetCaches();
    std::string_view localTimestamp();

    DbError err;
    bool fetchFailed_ = false;
    std::string fault;       // the server fault that stopped the run, in English (the record keeps it)
    std::string faultShown;  // ... in the user's language
    long committedEmp = 0;   // employee write-backs committed
    long pendingEmp = 0;     // ... made in the open transaction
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
    bool inRun = false, inTxn = false;
    std::chrono::steady_clock::time_point txnStart;
    std::map<std::pair<std::string, std::string>, EmvRecord> emvOverlay;

    // Loaded once per run.
    bool parLoaded = false;
    ParameterTable par;
    bool agrLoaded = false;
    TextMap<std::vector<GroupingMember>> groupsOfConcept;
    TextMap<std::size_t> groupingIndex;
    bool timLoaded = false;
    std::vector<Bracket> brackets;
    std::map<std::pair<std::string, long long>, std::string> esso;

    // The current employee's movements by grouping (see the file host).
    bool movLoaded = false;
    std::string movEmployee;
    std::vector<std::vector<Movement>> movements;
    DayNumber loadedFirst = 0, loadedLast = 0;
    DayNumber spanFirst = 0, spanLast = 0;
    bool spanSet = false;
    bool vtrLoaded = false;
    std::string vtrEmployee;
    std::vector<WorkVariable> vtr;

    // Employee variables of the employees of the current batch, read
    // together; a key the run writes is taken out.
    std::map<std::pair<std::string, std::string>, EmvRecord> emvAhead;
    std::set<std::string> emvAheadOf;
    std::set<std::pair<std::string, std::string>> emvWritten;
    // Histories of the employees of the current batch, read together.
    std::unordered_map<std::string, HistoryRead> batchReads;
    bool batchRead = false;  // read for the batch in cursors[EMP].rows

    std::string stamp;
    long long stampSecond = -1;
    std::map<const char*, std::string> prepared;  // statement text -> name on wr
    // Writes of the run's transaction not yet sent.
    struct QueuedWrite {
        Table table;
        bool checkChanged;  // an UPDATE that must change a row
    };
    std::string queued;
    std::vector<QueuedWrite> queuedKinds;
    // Rows inserted into one table, gathered into one multi-row INSERT (the
    // server parses and plans it once, not once per row).
    struct InsertRows {
        std::string head;  // "INSERT INTO T(...) VALUES "
        Table table;
        std::string rows;
        std::size_t count = 0;
    };
    std::vector<InsertRows> inserts;
    std::size_t queuedRows = 0;  // writes queued, rows of the inserts included
    void queueWrite(Table t, std::string_view text, bool checkChanged);
    void closeInserts(Table t, bool all);
    bool lastQueued = false;  // the last write was queued, not yet sent
    // Writes sent and not yet answered (one request at most).
    bool inFlight = false;
    std::vector<QueuedWrite> flightKinds;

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

// ------------------------------------------------------------------ opening

PostgresHost::Impl::Impl(HostContext& c, const std::string& conninfo) : ctx(c), runId(newRunId()) {
    rd = connect(conninfo);
    name = serverName(rd.get());
    {
        Result r(
            PQexec(rd.get(),
                   "SELECT (SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema() "
                   "AND table_name = 'srfs_meta'), (SELECT rolsuper FROM pg_roles WHERE rolname = current_user)"));
        if (!succeeded(r.get()) || PQntuples(r.get()) != 1)
            throw HostError(_f("The PostgreSQL server {} could not be asked for its tables ({}).", name,
                               messageOf(rd.get(), r.get())));
        if (std::strcmp(PQgetvalue(r.get(), 0, 0), "0") == 0)
            throw HostError(_f("The database {} is not a srfs1 database; run 'srfs1 init' on it first.", name));
        isSuperuser = std::strcmp(PQgetvalue(r.get(), 0, 1), "t") == 0;
    }
    {
        Result r(PQexec(rd.get(), "SELECT VALUE FROM SRFS_META WHERE KEY = 'SCHEMA_VERSION'"));
        const long v =
            succeeded(r.get()) && PQntuples(r.get()) > 0 ? std::strtol(PQgetvalue(r.get(), 0, 0), nullptr, 10) : 0;
        if (v <= 0)
            throw HostError(_f("The database {} is not a srfs1 database; run 'srfs1 init' on it first.", name));
        if (v > schemaVersion())
            throw HostError(
                _f("The database {} was made by a newer version of srfs1; use that version with it.", name));
    }
    upgradeSchema(rd.get());
    // The other tables the host reads by name, checked now so that a missing
    // one is told at opening rather than in the middle of a run.
    for (const char* sql :
         {"SELECT EMPLEADO, APELLIDOS, NOMBRES, F_ANTIGUEDAD, NOMINA, COD_NOM2, REL_LABORAL, "
          "PROCEDIMTO, PORC_RFTE, COD_AUX, FACT_PREST, ESTADO, IND_P_LIQ, rowid FROM EMP",
          "SELECT CLASE_TIMP, N_VAR_TRAB, VRB_SLD, PRC_OBL, EXN_SEM FROM PRF",
          "SELECT EMPLEADO, F_ANTIGUEDAD, F_RETIRO FROM EMR", "SELECT CONCEPTO, NOMBRE, EMPLEADO, VALOR FROM PAR",
          "SELECT AGRUPACION, CONCEPTO, FACTOR FROM AGR",
          "SELECT CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT FROM TIM",
          "SELECT SAL_MIN_LEGA, SAL_MIN_EMPR, SAL_MIN_CONV, PORC_SAL_INT, REL_SALIN FROM VSY",
          "SELECT CONCEPTO, NOMBRE FROM CPT", "SELECT EMPLEADO, NUMERO, VALOR FROM VTR",
          "SELECT EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD FROM MOV",
          "SELECT EMPLEADO, VARIABLE, VALOR, COD_AUX FROM EMV", "SELECT CODIGO, NOMBRE FROM TNM",
          "SELECT TABLA, ANO, VALOR FROM ESSO", "SELECT ID, RUN, CREATED, RECORD FROM RRU",
          "SELECT ID, OUTCOME, rowid FROM SRFS_RUN", "SELECT RUN, SEQ, FATE FROM SRFS_RUN_EMP"}) {
        Result r(PQprepare(rd.get(), "", sql, 0, nullptr));
        if (!succeeded(r.get()))
            throw HostError(
                _f("The database {} lacks a table or column the host needs ({}); run 'srfs1 init' on it to "
                   "add the missing tables.",
                   name, messageOf(rd.get(), r.get())));
    }
    wr = connect(conninfo);
    hist = connect(conninfo);
    // The history connection carries only reads: the movements of the next
    // batch and the service-period statements read ahead, each under the
    // same limits as the statements on the reading connection.
    {
        const std::string limits = std::string("SET default_transaction_read_only = on; SET statement_timeout = '") +
                                   kStatementTimeout + "'";
        if (run(hist.get(), limits.c_str())) ahead.start(hist.get());
    }
    loadVsy();
    try {
        useConcept("");
    } catch (const HostError&) {}
}

PostgresHost::Impl::~Impl() {
    if (histParsed.valid()) histParsed.wait();  // it reads the groupings
    if (inTxn) commit();
    endReadTxn(false);
    if (ctx.db == this) ctx.db = nullptr;
    if (ctx.services == this) ctx.services = nullptr;
}

// ------------------------------------------------------------------ errors

bool PostgresHost::Impl::fail(Table t, std::string error, std::string fileError, int code) {
    return setError(err, t, std::move(error), std::move(fileError), code);
}

bool PostgresHost::Impl::failServer(Table t, const char* error, PGconn* c, const PGresult* r) {
    fail(t, error, messageOf(c, r), kCodeServer);
    if (lostConnection(c, r)) lostState = true;
    return false;
}

// A server that stops answering, or a write the server refused inside the
// batch: the batch is rolled back whole and the run stops at its next row.
void PostgresHost::Impl::stopOnFault(bool reading) {
    if (!fault.empty()) return;
    const bool lost = lostConnection(wr.get(), nullptr) || lostConnection(rd.get(), nullptr) || lostState;
    static constexpr const char* kLost = N_("the connection to the PostgreSQL server {} was lost ({})");
    static constexpr const char* kUnread = N_("the PostgreSQL server {} could not read the payroll history ({})");
    static constexpr const char* kRefused = N_("the PostgreSQL server {} refused a write of the run ({})");
    const char* what = lost ? kLost : reading ? kUnread : kRefused;
    fault = english(what, name, err.fileError);
    faultShown = _f(what, name, err.fileError);
    queued.clear();
    queuedKinds.clear();
    inserts.clear();
    queuedRows = 0;
    if (inFlight) {
        // The outcome of the writes in flight no longer matters: they are
        // rolled back with the transaction.
        inFlight = false;
        flightKinds.clear();
        while (PGresult* more = PQgetResult(wr.get())) PQclear(more);
    }
    if (inTxn && PQstatus(wr.get()) == CONNECTION_OK) run(wr.get(), "ROLLBACK");
    inTxn = false;
    pendingEmp = 0;
}

// Once a fault stopped the run, the loop stops at its next employee and the
// text file does not take its name: it holds lines of employees whose
// write-backs were rolled back with the batch in flight.
std::string PostgresHost::Impl::runFailure() const {
    if (fault.empty()) return {};
    const auto n = static_cast<unsigned long>(committedEmp);
    return n_f(
        "The run stopped because {}; {} employee was written back before it, the rest are as they were: run it "
        "again when the server answers.",
        "The run stopped because {}; {} employees were written back before it, the rest are as they were: run "
        "it again when the server answers.",
        n, faultShown, n);
}

// ------------------------------------------------------------------ statements

Result PostgresHost::Impl::exec(PGconn* c, const char* sql, std::initializer_list<const std::string*> params) {
    const char* values[8] = {};
    int i = 0;
    for (const std::string* p : params) values[i++] = p ? p->c_str() : nullptr;
    if (c != wr.get()) return Result(PQexecParams(c, sql, i, nullptr, values, nullptr, nullptr, 0));
    // A request on the writing connection comes after the writes in flight,
    // whose outcome is taken first (libpq would throw it away).
    if (!collectWrites()) return nullptr;
    // The host's own statements on the writing connection are prepared once
    // (parsed and planned once per run, not once per employee).
    auto it = prepared.find(sql);
    if (it == prepared.end()) {
        const std::string name = "srfs_w" + std::to_string(prepared.size() + 1);
        Result p(PQprepare(c, name.c_str(), sql, i, nullptr));
        if (!succeeded(p.get())) return p;
        it = prepared.emplace(sql, name).first;
    }
    return Result(PQexecPrepared(c, it->second.c_str(), i, values, nullptr, nullptr, 0));
}

// The reading connection's READ ONLY transaction, begun at its first use.
bool PostgresHost::Impl::readTxn(Table t) {
    if (inReadTxn) return true;
    std::string why;
    const std::string sql =
        std::string("BEGIN TRANSACTION READ ONLY; SET LOCAL statement_timeout = '") + kStatementTimeout + "'";
    if (!run(rd.get(), sql.c_str(), &why)) {
        fail(t, kErrStatement, why, kCodeServer);
        return false;
    }
    inReadTxn = true;
    return true;
}

void PostgresHost::Impl::endReadTxn(bool rollback) {
    if (!inReadTxn) return;
    inReadTxn = false;
    // A failure that ends the transaction ends the employee cursor with it:
    // the rest of the selection is then a failure, never its end.
    if (rollback && empCursorOpen && !empEnd) {
        empCursorLost = true;
        empLostError = err.fileError.empty() ? std::string("the server gave the read up") : err.fileError;
    }
    empCursorOpen = false;
    if (PQstatus(rd.get()) == CONNECTION_OK) run(rd.get(), rollback ? "ROLLBACK" : "COMMIT");
}

// One of the host's own reads on the reading connection, whole.
Result PostgresHost::Impl::readAll(const char* sql) {
    if (!readTxn(Table::EMP)) return nullptr;
    Result r(PQexec(rd.get(), sql));
    if (!succeeded(r.get())) {
        endReadTxn(true);
        return nullptr;
    }
    return r;
}

bool PostgresHost::Impl::send(Table t, std::string_view sql) {
    err = {};
    if (t != Table::EMP && t != Table::PRF && t != Table::EMR)
        return fail(t, kErrTable, "statements are sent to EMP, PRF or EMR only", kCodeMisuse);
    if (!fault.empty()) return fail(t, kErrStatement, fault, kCodeServer);
    Cursor& c = cursors[t];
    c = Cursor{};
    if (!readTxn(t)) {
        if (inRun && lostConnection(rd.get(), nullptr)) stopOnFault(true);
        return false;
    }
    if (t == Table::EMP) {
        dropAhead();
        handedNow = askedNow = handedBefore = askedBefore = 0;
        empCursorLost = false;
        batchReads.clear();
        batchRead = false;
        empEnd = false;
        if (empCursorOpen) {
            empCursorOpen = false;
            if (!run(rd.get(), "CLOSE srfs_emp")) endReadTxn(true);
            if (!readTxn(t)) return false;
        }
    }
    // One statement, prepared on its own: the server refuses a second one.
    const std::string text(rtrim(sql));
    if (rtrim(text).empty()) return fail(t, kErrStatement, "the statement is empty", kCodeMisuse);
    Result rows;
    const PGresult* desc = nullptr;
    Result described;
    if (t == Table::EMP) {
        Result prep(PQprepare(rd.get(), "", text.c_str(), 0, nullptr));
        if (!succeeded(prep.get())) {
            failServer(t, kErrStatement, rd.get(), prep.get());
            endReadTxn(true);
            return false;
        }
        described.reset(PQdescribePrepared(rd.get(), ""));
        if (!succeeded(described.get())) {
            failServer(t, kErrStatement, rd.get(), described.get());
            endReadTxn(true);
            return false;
        }
        desc = described.get();
    } else {
        if (t == Table::EMR) rows = serviceReadAhead(text);
        // Parsed, planned and run in one request (still one statement only).
        if (!rows) rows.reset(PQexecParams(rd.get(), text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
        if (!succeeded(rows.get())) {
            failServer(t, kErrStatement, rd.get(), rows.get());
            endReadTxn(true);
            // Without the server the employee's figures cannot be right.
            if (inRun && lostConnection(rd.get(), rows.get())) stopOnFault(true);
            return false;
        }
        desc = rows.get();
    }
    const int n = PQnfields(desc);
    if (n == 0) return fail(t, kErrStatement, "statement is not a single read-only SELECT", kCodeMisuse);
    c.field.assign(static_cast<std::size_t>(n), -1);
    std::vector<bool> taken(16, false);
    int rowids = 0;
    for (int i = 0; i < n; ++i) {
        const std::string col = upperName(PQfname(desc, i));
        if (col == "ROWID") ++rowids;
        const int f = t == Table::EMP   ? fieldIndex(kEmpFields, col)
                      : t == Table::PRF ? fieldIndex(kPrfFields, col)
                                        : fieldIndex(kEmrFields, col);
        if (f >= 0 && !taken[static_cast<std::size_t>(f)]) {
            taken[static_cast<std::size_t>(f)] = true;
            c.field[static_cast<std::size_t>(i)] = f;
        }
    }
    if (t == Table::EMP) {
        // The rows come in the order they were loaded, as in the file.
        std::string decl = "DECLARE srfs_emp NO SCROLL CURSOR FOR ";
        if (rowids == 1)
            decl += "SELECT * FROM (" + std::string(body(text)) + "\n) AS srfs_sel ORDER BY srfs_sel.rowid";
        else
            decl += std::string(body(text));
        Result r(PQexecParams(rd.get(), decl.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
        if (!succeeded(r.get())) {
            failServer(t, kErrStatement, rd.get(), r.get());
            endReadTxn(true);
            return false;
        }
        empCursorOpen = true;
        c.done = false;
        return true;
    }
    c.rows = std::move(rows);
    c.done = false;
    return true;
}

// The next batch of the employee selection.
bool PostgresHost::Impl::fetchBatch() {
    Cursor& c = cursors[Table::EMP];
    c.rows.reset();
    c.row = 0;
    batchReads.clear();
    batchRead = false;
    emvAhead.clear();
    emvAheadOf.clear();
    if (empCursorLost && !empEnd) {
        empCursorLost = false;
        empEnd = true;
        fail(Table::EMP, kErrFetch,
             "the employee selection was interrupted by a failure on the server (" + empLostError + ")", kCodeServer);
        fetchFailed_ = true;
        if (inRun && lostConnection(rd.get(), nullptr)) stopOnFault(true);
        return false;
    }
    if (empEnd || !empCursorOpen) return false;
    Result r;
    if (aheadFetched) {
        // The batch fetched ahead, or what stopped its fetch, now.
        aheadFetched = false;
        if (aheadFailed) {
            aheadFailed = false;
            err = aheadError;
            fetchFailed_ = true;
            endReadTxn(true);
            if (inRun && aheadLost) stopOnFault(true);
            return false;
        }
        r = std::move(aheadRows);
    } else {
        const std::string sql = "FETCH FORWARD " + std::to_string(batch > 0 ? batch : 1) + " FROM srfs_emp";
        r.reset(PQexec(rd.get(), sql.c_str()));
    }
    if (!succeeded(r.get())) {
        failServer(Table::EMP, kErrFetch, rd.get(), r.get());
        fetchFailed_ = true;
        endReadTxn(true);
        // A lost server stops the run; a row the statement cannot deliver is
        // the statement's failure, told by the run like any other.
        if (inRun && lostState) stopOnFault(true);
        return false;
    }
    if (PQntuples(r.get()) == 0) {
        empEnd = true;
        empCursorOpen = false;
        if (!run(rd.get(), "CLOSE srfs_emp")) endReadTxn(true);
        return false;
    }
    c.rows = std::move(r);
    ++batchSeq;
    handedBefore = handedNow;
    askedBefore = askedNow;
    handedNow = askedNow = 0;
    return true;
}

bool PostgresHost::Impl::next(Table t) {
    err = {};
    fetchFailed_ = false;
    auto it = cursors.find(t);
    if (it == cursors.end() || it->second.done) return false;
    Cursor& c = it->second;
    if (!fault.empty()) {
        // A run stopped by a server fault reads no further employee.
        c.done = true;
        fetchFailed_ = true;
        return fail(t, kErrFetch, fault, kCodeServer);
    }
    // The server goes on sending the movements read ahead.
    ahead.poll();
    if (t == Table::EMP) parseAheadWhenArrived();
    if (t == Table::EMP && (!c.rows || c.row >= PQntuples(c.rows.get()))) {
        if (!fetchBatch()) {
            c.done = true;
            return false;
        }
    }
    if (!c.rows || c.row >= PQntuples(c.rows.get())) {
        c.done = true;
        c.rows.reset();
        return false;
    }
    const PGresult* r = c.rows.get();
    const int row = c.row++;
    if (t == Table::EMP) ++handedNow;
    const int n = static_cast<int>(c.field.size());
    switch (t) {
        case Table::EMP:
            ctx.emp = EmpRecord{};
            for (int i = 0; i < n; ++i) fillEmp(ctx.emp, c.field[static_cast<std::size_t>(i)], r, row, i);
            break;
        case Table::PRF:
            ctx.prf = PrfRecord{};
            for (int i = 0; i < n; ++i) fillPrf(ctx.prf, c.field[static_cast<std::size_t>(i)], r, row, i);
            break;
        case Table::EMR:
            ctx.emr = EmrRecord{};
            for (int i = 0; i < n; ++i) fillEmr(ctx.emr, c.field[static_cast<std::size_t>(i)], r, row, i);
            break;
        default: break;
    }
    return true;
}

long PostgresHost::Impl::countRows(std::string_view sql) {
    if (!fault.empty() || !readTxn(Table::EMP)) return -1;
    const std::string text(rtrim(sql));
    Result prep(PQprepare(rd.get(), "", text.c_str(), 0, nullptr));
    if (!succeeded(prep.get())) {
        failServer(Table::EMP, kErrStatement, rd.get(), prep.get());
        endReadTxn(true);
        return -1;
    }
    const std::string wrapped = "SELECT count(*) FROM (" + std::string(body(text)) + "\n) AS srfs_count";
    Result r(PQexecParams(rd.get(), wrapped.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (!succeeded(r.get()) || PQntuples(r.get()) != 1) {
        failServer(Table::EMP, kErrStatement, rd.get(), r.get());
        endReadTxn(true);
        return -1;
    }
    return static_cast<long>(whole(r.get(), 0, 0));
}

// ------------------------------------------------------------------ by key

bool PostgresHost::Impl::getByKey(Table t) {
    err = {};
    if (!fault.empty()) return fail(t, kErrFetch, fault, kCodeServer);
    if (t == Table::TNM) {
        const std::string code = trimmed(ctx.tnm.TNMLLAVE.str());
        Result r = exec(wr.get(), "SELECT CODIGO, NOMBRE FROM TNM WHERE CODIGO = $1 ORDER BY rowid LIMIT 1", {&code});
        if (!succeeded(r.get())) {
            failServer(t, kErrFetch, wr.get(), r.get());
            if (inTxn || PQstatus(wr.get()) != CONNECTION_OK) stopOnFault(false);
            return false;
        }
        if (PQntuples(r.get()) == 0) return fail(t, kErrNotFound, "no TNM row with that code", kCodeNotFound);
        ctx.tnm.TNMLLAVE = text(r.get(), 0, 0);
        ctx.tnm.NOMBRE = text(r.get(), 0, 1);
        return true;
    }
    if (t == Table::EMV) {
        auto key = std::make_pair(trimmed(ctx.emv.EMPLEADO.str()), trimmed(ctx.emv.VARIABLE.str()));
        if (auto it = emvOverlay.find(key); it != emvOverlay.end()) {
            ctx.emv = it->second;
            return true;
        }
        if (inRun && emvAheadOf.count(key.first) && !emvWritten.count(key)) {
            auto it = emvAhead.find(key);
            if (it == emvAhead.end()) return fail(t, kErrNotFound, "no EMV row with that key", kCodeNotFound);
            ctx.emv = it->second;
            return true;
        }
        // The read sees the run's own writes.
        if (!flushWrites()) return false;
        Result r =
            exec(wr.get(), "SELECT EMPLEADO, VARIABLE, VALOR, COD_AUX FROM EMV WHERE EMPLEADO = $1 AND VARIABLE = $2",
                 {&key.first, &key.second});
        if (!succeeded(r.get())) {
            failServer(t, kErrFetch, wr.get(), r.get());
            if (inTxn || PQstatus(wr.get()) != CONNECTION_OK) stopOnFault(false);
            return false;
        }
        if (PQntuples(r.get()) == 0) return fail(t, kErrNotFound, "no EMV row with that key", kCodeNotFound);
        ctx.emv.EMPLEADO = text(r.get(), 0, 0);
        ctx.emv.VARIABLE = text(r.get(), 0, 1);
        ctx.emv.VALOR = text(r.get(), 0, 2);
        ctx.emv.COD_AUX = text(r.get(), 0, 3);
        return true;
    }
    return fail(t, kErrTable, "read by key is for TNM and EMV only", kCodeMisuse);
}

// ------------------------------------------------------------------ writes

std::string_view PostgresHost::Impl::localTimestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != stampSecond || stamp.empty()) {
        std::tm tm{};
        const std::time_t t = now.tv_sec;
        localtime_r(&t, &tm);
        char b[32];
        std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
        stamp = b;
        stamp += ".000";
        stampSecond = now.tv_sec;
    }
    const long ms = now.tv_nsec / 1000000;
    const std::size_t n = stamp.size();
    stamp[n - 3] = static_cast<char>('0' + ms / 100);
    stamp[n - 2] = static_cast<char>('0' + ms / 10 % 10);
    stamp[n - 1] = static_cast<char>('0' + ms % 10);
    return stamp;
}

bool PostgresHost::Impl::startWrite(Table t) {
    if (!fault.empty()) return fail(t, kErrTransaction, fault, kCodeServer);
    if (!inRun || inTxn) return true;
    std::string why;
    if (!run(wr.get(), "BEGIN", &why)) {
        fail(t, kErrTransaction, why, kCodeServer);
        stopOnFault(false);
        return false;
    }
    inTxn = true;
    txnStart = std::chrono::steady_clock::now();
    return true;
}

// Sends the writes queued in the run's transaction in one request, without
// waiting: the server carries them out while the run calculates the next
// employees. The outcome of the request before is taken first, so at most one
// request of writes is in flight.
bool PostgresHost::Impl::sendWrites() {
    if (!collectWrites()) return false;
    closeInserts(Table::RRU, true);
    queuedRows = 0;
    if (queuedKinds.empty()) return true;
    const std::string text = std::move(queued);
    flightKinds = std::move(queuedKinds);
    queued.clear();
    queuedKinds.clear();
    if (!PQsendQuery(wr.get(), text.c_str())) {
        flightKinds.clear();
        fail(Table::RRU, kErrTransaction, firstLine(PQerrorMessage(wr.get())), kCodeServer);
        stopOnFault(false);
        return false;
    }
    inFlight = true;
    return true;
}

// Queues one write of the run's transaction. An INSERT joins the rows of its
// table's multi-row INSERT; any other write comes after the rows inserted
// before it into the same table, so the order of the writes to each table
// is kept.
void PostgresHost::Impl::queueWrite(Table t, std::string_view text, bool checkChanged) {
    ++queuedRows;
    constexpr std::string_view kValues = " VALUES (";
    const std::size_t at = text.rfind("INSERT INTO ", 0) == 0 ? text.find(kValues) : std::string_view::npos;
    if (at != std::string_view::npos) {
        const std::string_view head = text.substr(0, at + kValues.size() - 1),
                               row = text.substr(at + kValues.size() - 1);
        auto it = std::find_if(inserts.begin(), inserts.end(), [&](const InsertRows& r) { return r.head == head; });
        if (it == inserts.end()) it = inserts.insert(inserts.end(), InsertRows{std::string(head), t, {}, 0});
        if (it->count++) it->rows += ",\n";
        it->rows += row;
        return;
    }
    closeInserts(t, false);
    queued += text;
    queued += ";\n";
    queuedKinds.push_back({t, checkChanged});
}

// Puts the gathered rows of the table t (or of every table) into the
// request as one INSERT each.
void PostgresHost::Impl::closeInserts(Table t, bool all) {
    for (InsertRows& r : inserts) {
        if (r.count == 0 || (!all && r.table != t)) continue;
        queued += r.head;
        queued += r.rows;
        queued += ";\n";
        queuedKinds.push_back({r.table, false});
        r.rows.clear();
        r.count = 0;
    }
}

// Takes the outcome of the writes in flight and checks each one's; a failure
// stops the run (the server has given the transaction up).
bool PostgresHost::Impl::collectWrites() {
    if (!inFlight) return true;
    inFlight = false;
    const std::vector<QueuedWrite> kinds = std::move(flightKinds);
    flightKinds.clear();
    std::size_t i = 0;
    std::string why;
    Table failed = Table::RRU;
    while (PGresult* raw = PQgetResult(wr.get())) {
        Result r(raw);
        if (!why.empty()) continue;
        if (!succeeded(r.get())) {
            why = messageOf(wr.get(), r.get());
            if (i < kinds.size()) failed = kinds[i].table;
            continue;
        }
        if (i < kinds.size() && kinds[i].checkChanged && std::strcmp(PQcmdTuples(r.get()), "0") == 0) {
            if (kinds[i].table == Table::EMP) {
                // The employee row went away during the run: not written.
                --pendingEmp;
                if (ctx.summary.written > 0) --ctx.summary.written;
            } else {
                why = "an employee variable was deleted by someone else during the run";
                failed = kinds[i].table;
            }
        }
        ++i;
    }
    if (why.empty() && i != kinds.size()) why = firstLine(PQerrorMessage(wr.get()));
    if (why.empty()) return true;
    fail(failed, failed == Table::RRU ? kErrAdd : kErrPut, why, kCodeServer);
    stopOnFault(false);
    return false;
}

// Every write of the run so far carried out and checked.
bool PostgresHost::Impl::flushWrites() { return sendWrites() && collectWrites(); }

bool PostgresHost::Impl::commit(Table t) {
    if (!inTxn) return true;
    if (!flushWrites()) return false;
    std::string why;
    if (run(wr.get(), "COMMIT", &why)) {
        inTxn = false;
        committedEmp += pendingEmp;
        pendingEmp = 0;
        return true;
    }
    fail(t, kErrTransaction, why, kCodeServer);
    stopOnFault(false);
    return false;
}

// One write of the run; outside a run it commits on its own. A failure inside
// the run's transaction stops the run (the server has given the batch up).
bool PostgresHost::Impl::write(Table t, const char* errorText, const char* sql,
                               std::initializer_list<const std::string*> params, long* changed) {
    lastQueued = false;
    if (!startWrite(t)) return false;
    if (inTxn) {
        // Inside the run's transaction the write travels with the next
        // request on this connection; its outcome is checked then, and a
        // failure stops the run with the whole batch rolled back.
        std::string text;
        for (const char* p = sql; *p; ++p) {
            if (*p == '$' && p[1] >= '1' && p[1] <= '9') {
                const std::string* v = *(params.begin() + (p[1] - '1'));
                char* quoted = PQescapeLiteral(wr.get(), v->data(), v->size());
                if (!quoted) return failServer(t, errorText, wr.get(), nullptr);
                text += quoted;
                PQfreemem(quoted);
                ++p;
                continue;
            }
            text += *p;
        }
        queueWrite(t, text, changed != nullptr);
        if (changed) *changed = 1;  // told at the flush when it was not
        if (t == Table::EMP) ++pendingEmp;
        lastQueued = true;
        if (queuedRows >= kWritesPerRequest) {
            if (!sendWrites()) return false;
        }
        // While the run is recorded, a commit waits for the employee's
        // record row, so that his writes and his row travel together.
        if (!recordOpen && std::chrono::steady_clock::now() - txnStart >= kCommitEvery) return commit(t);
        return true;
    }
    Result r = exec(wr.get(), sql, params);
    if (!succeeded(r.get())) {
        const bool duplicate = sqlState(r.get()) == "23505";
        failServer(t, duplicate ? kErrDuplicate : errorText, wr.get(), r.get());
        if (inTxn || PQstatus(wr.get()) != CONNECTION_OK) stopOnFault(false);
        return false;
    }
    if (changed) *changed = std::strtol(PQcmdTuples(r.get()), nullptr, 10);
    if (inTxn && !recordOpen && std::chrono::steady_clock::now() - txnStart >= kCommitEvery) commit(t);
    return true;
}

bool PostgresHost::Impl::add(Table t) {
    err = {};
    if (t == Table::RRU) {
        const std::string record = trimmed(ctx.rru.RECORD.str());
        const std::string created(localTimestamp());
        return write(t, kErrAdd, "INSERT INTO RRU(RUN, CREATED, RECORD) VALUES ($1, $2, $3)",
                     {&runId, &created, &record}, nullptr);
    }
    if (t == Table::EMV) {
        auto key = std::make_pair(trimmed(ctx.emv.EMPLEADO.str()), trimmed(ctx.emv.VARIABLE.str()));
        if (ctx.dryRun) {
            bool exists = emvOverlay.count(key) > 0;
            if (!exists) {
                Result r = exec(wr.get(), "SELECT 1 FROM EMV WHERE EMPLEADO = $1 AND VARIABLE = $2",
                                {&key.first, &key.second});
                if (!succeeded(r.get())) return failServer(t, kErrFetch, wr.get(), r.get());
                exists = PQntuples(r.get()) > 0;
            }
            if (exists)
                return fail(t, kErrDuplicate, "duplicate key value violates unique constraint \"emv_pkey\"", 19);
            emvOverlay[key] = ctx.emv;
            return true;
        }
        const std::string valor = trimmed(ctx.emv.VALOR.str()), aux = trimmed(ctx.emv.COD_AUX.str());
        emvWritten.insert(key);
        return write(t, kErrAdd, "INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) VALUES ($1, $2, $3, $4)",
                     {&key.first, &key.second, &valor, &aux}, nullptr);
    }
    return fail(t, kErrTable, "rows are added to EMV and RRU only", kCodeMisuse);
}

bool PostgresHost::Impl::put(Table t) {
    err = {};
    if (t == Table::EMP) {
        if (!std::isfinite(ctx.emp.PORC_RFTE))
            return fail(t, kErrPut, "the withholding percentage is not a finite number", 20);
        if (ctx.dryRun) return true;
        const std::string code = trimmed(ctx.emp.EMPLEADO.str()), porc = exact(ctx.emp.PORC_RFTE),
                          proc = trimmed(ctx.emp.Procedimto.str());
        long changed = 0;
        if (!write(t, kErrPut, "UPDATE EMP SET PORC_RFTE = $2, PROCEDIMTO = $3 WHERE EMPLEADO = $1",
                   {&code, &porc, &proc}, &changed))
            return false;
        if (changed == 0) return fail(t, kErrNotFound, "no EMP row with that code", kCodeNotFound);
        if (!lastQueued) ++committedEmp;
        return true;
    }
    if (t == Table::EMV) {
        auto key = std::make_pair(trimmed(ctx.emv.EMPLEADO.str()), trimmed(ctx.emv.VARIABLE.str()));
        if (ctx.dryRun) {
            emvOverlay[key] = ctx.emv;
            return true;
        }
        const std::string valor = trimmed(ctx.emv.VALOR.str());
        emvWritten.insert(key);
        long changed = 0;
        if (!write(t, kErrPut, "UPDATE EMV SET VALOR = $3 WHERE EMPLEADO = $1 AND VARIABLE = $2",
                   {&key.first, &key.second, &valor}, &changed))
            return false;
        if (changed == 0) return fail(t, kErrNotFound, "no EMV row with that key", kCodeNotFound);
        return true;
    }
    return fail(t, kErrTable, "rows are written back to EMP and EMV only", kCodeMisuse);
}

// ------------------------------------------------------------------ runs

void PostgresHost::Impl::beginRun() {
    if (inTxn) commit();
    for (auto& [t, c] : cursors) c = Cursor{};
    // A fresh view of the company for this run.
    endReadTxn(false);
    dropAhead();
    inRun = true;
    fault.clear();
    lostState = false;
    committedEmp = pendingEmp = 0;
    emvOverlay.clear();
    resetCaches();
}

void PostgresHost::Impl::endRun() {
    if (inTxn && !commit())
        std::fprintf(stderr, _("srfs1: the last writes of the run could not be committed to %s: %s\n"), name.c_str(),
                     err.fileError.c_str());
    inRun = false;
    dropAhead();
    vtrLoaded = false;
    batchReads.clear();
    emvOverlay.clear();
    endReadTxn(false);
}

bool PostgresHost::Impl::acquireRunLock(long waitMs) {
    if (lockHeld) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0L, waitMs));
    const std::string sql = std::string("SELECT pg_try_advisory_lock(") + kRunLockKey + ")";
    while (true) {
        Result r(PQexec(wr.get(), sql.c_str()));
        if (!succeeded(r.get()) || PQntuples(r.get()) != 1) {
            fail(Table::EMP, kErrTransaction,
                 "the run lock could not be asked for (" + messageOf(wr.get(), r.get()) + ")", kCodeServer);
            return false;
        }
        if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0) {
            lockHeld = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            fail(Table::EMP, kErrTransaction, "another run of this company holds the run lock", kCodeBusy);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void PostgresHost::Impl::releaseRunLock() {
    if (!lockHeld) return;
    lockHeld = false;
    const std::string sql = std::string("SELECT pg_advisory_unlock(") + kRunLockKey + ")";
    run(wr.get(), sql.c_str());
}

bool PostgresHost::Impl::runLockIsFree() {
    if (lockHeld) return false;
    const std::string sql = std::string("SELECT pg_try_advisory_lock(") + kRunLockKey + ")";
    Result r(PQexec(wr.get(), sql.c_str()));
    if (!succeeded(r.get()) || PQntuples(r.get()) != 1) return false;
    if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") != 0) return false;
    const std::string unlock = std::string("SELECT pg_advisory_unlock(") + kRunLockKey + ")";
    run(wr.get(), unlock.c_str());
    return true;
}

// ------------------------------------------------------------------ services

void PostgresHost::Impl::loadVsy() {
    Result r = readAll(
        "SELECT SAL_MIN_LEGA, SAL_MIN_EMPR, SAL_MIN_CONV, PORC_SAL_INT, REL_SALIN FROM VSY "
        "ORDER BY rowid LIMIT 1");
    if (!r || PQntuples(r.get()) == 0) return;
    ctx.vsy.SAL_MIN_LEGA = real(r.get(), 0, 0);
    ctx.vsy.SAL_MIN_EMPR = real(r.get(), 0, 1);
    ctx.vsy.SAL_MIN_CONV = real(r.get(), 0, 2);
    ctx.vsy.Porc_Sal_Int = real(r.get(), 0, 3);
    ctx.vsy.Rel_SalIn = text(r.get(), 0, 4);
}

void PostgresHost::Impl::useConcept(const std::string& code) {
    const bool any = code.empty() || isBlank(code);
    Result r;
    const std::string c = trimmed(code);
    if (any)
        r = readAll("SELECT CONCEPTO, NOMBRE FROM CPT ORDER BY CONCEPTO COLLATE \"C\" LIMIT 1");
    else if (readTxn(Table::EMP)) {
        r = exec(rd.get(), "SELECT CONCEPTO, NOMBRE FROM CPT WHERE CONCEPTO = $1 ORDER BY rowid LIMIT 1", {&c});
        if (!succeeded(r.get())) {
            const std::string why = messageOf(rd.get(), r.get());
            endReadTxn(true);
            throw HostError(_f("The concept table CPT of {} cannot be read ({}).", name, why));
        }
    }
    if (!r) throw HostError(_f("The concept table CPT of {} cannot be read.", name));
    if (PQntuples(r.get()) == 0) {
        if (any)
            throw HostError(
                _f("The concept table CPT of {} is empty; add the concept that carries the withholding "
                   "policy.",
                   name));
        throw HostError(_f("The concept {} is not in the concept table CPT of {}; give one of its codes.", c, name));
    }
    ctx.cpt.Concepto = text(r.get(), 0, 0);
    ctx.cpt.NOMBRE = text(r.get(), 0, 1);
}

void PostgresHost::Impl::resetCaches() {
    parLoaded = false;
    par.clear();
    agrLoaded = false;
    groupsOfConcept.clear();
    groupingIndex.clear();
    timLoaded = false;
    brackets.clear();
    esso.clear();
    movLoaded = false;
    movEmployee.clear();
    vtrLoaded = false;
    vtr.clear();
    movements.clear();
    batchReads.clear();
    batchRead = false;
    emvAhead.clear();
    emvAheadOf.clear();
    emvWritten.clear();
    spanSet = false;
    spanFirst = spanLast = loadedFirst = loadedLast = 0;
}

void PostgresHost::Impl::loadParameters() {
    par.clear();
    parLoaded = true;
    Result r = readAll("SELECT CONCEPTO, NOMBRE, EMPLEADO, VALOR FROM PAR ORDER BY rowid");
    if (!r) return;
    for (int i = 0, n = PQntuples(r.get()); i < n; ++i)
        par.add(text(r.get(), i, 0), text(r.get(), i, 1), text(r.get(), i, 2), text(r.get(), i, 3));
}

std::string PostgresHost::Impl::VARCPTGEN(std::string_view name, std::string_view, std::string_view,
                                          std::string_view conceptCode, bool) {
    if (!parLoaded) loadParameters();
    return par.find(name, conceptCode, ctx.emp.EMPLEADO.trimmed());
}

std::string PostgresHost::Impl::LEERESSO_P(std::string_view table, std::string_view year) {
    auto key = std::make_pair(std::string(rtrim(table)), parseWhole(year));
    if (auto it = esso.find(key); it != esso.end()) return it->second;
    std::string value = "0";
    if (readTxn(Table::EMP)) {
        const std::string y = std::to_string(key.second);
        Result r = exec(rd.get(),
                        "SELECT VALOR FROM ESSO WHERE TABLA = $1 AND ANO = $2 AND VALOR IS NOT NULL "
                        "ORDER BY rowid LIMIT 1",
                        {&key.first, &y});
        if (!succeeded(r.get()))
            endReadTxn(true);
        else if (PQntuples(r.get()) > 0)
            value = plainDecimal(real(r.get(), 0, 0));
    }
    esso.emplace(std::move(key), value);
    return value;
}

void PostgresHost::Impl::loadGroupings() {
    groupsOfConcept.clear();
    groupingIndex.clear();
    movements.clear();
    movLoaded = false;
    agrLoaded = true;
    Result r = readAll("SELECT AGRUPACION, CONCEPTO, FACTOR FROM AGR ORDER BY rowid");
    if (r) {
        for (int i = 0, n = PQntuples(r.get()); i < n; ++i)
            addGroupingMember(groupingIndex, groupsOfConcept, text(r.get(), i, 0), text(r.get(), i, 1),
                              PQgetisnull(r.get(), i, 2), real(r.get(), i, 2));
    }
    movements.resize(groupingIndex.size());
}

// Reads the movements and, when asked, the work variables of these
// employees for the days first to last. The movements of one employee come
// in the order the file's index gives them (date, concept, amount,
// quantity), so that every total is summed in the same order.
bool PostgresHost::Impl::readHistoryOf(const std::string* codes, std::size_t n, DayNumber first, DayNumber last,
                                       std::unordered_map<std::string, HistoryRead>& out, bool variables,
                                       Result* given, bool movementsRead) {
    if (n == 0) return true;
    if (!fault.empty()) return false;
    if (!readTxn(Table::EMP)) {
        if (inRun) stopOnFault(true);
        return false;
    }
    static const DayNumber kLastDay = dayNumber(9999, 12, 31);
    const std::string list = textArray(codes, n);
    const std::string from = isoDate(std::max<DayNumber>(first, 1)), to = isoDate(std::min(last, kLastDay));
    if (!movementsRead) {
        // No ordering on the server: the rows come straight from the index, and
        // each employee's rows are put in the file index's order here.
        // In binary format: the amounts and dates travel as the values
        // themselves, without text to write on the server and to read here.
        auto movements = [&](int format) {
            const char* values[] = {list.c_str(), from.c_str(), to.c_str()};
            return Result(PQexecParams(rd.get(), kMovementsSql, 3, nullptr, values, nullptr, nullptr, format));
        };
        Result r = given && *given ? std::move(*given) : movements(1);
        // A database whose columns have other types than the host's tables is
        // read as text.
        if (succeeded(r.get()) && !binaryMovementsAsExpected(r.get())) r = movements(0);
        if (!succeeded(r.get())) {
            failServer(Table::EMP, kErrFetch, rd.get(), r.get());
            endReadTxn(true);
            // Figures from a history that could not be read would be wrong.
            if (inRun) stopOnFault(true);
            return false;
        }
        parseMovements(r.get(), codes, n, first, last, out);
    }
    if (!variables) return true;
    // The batch's work variables read ahead, when they were (the run never
    // writes VTR); a read ahead that failed is made again here.
    Result v =
        succeeded(aheadVariables.get()) ? std::move(aheadVariables) : exec(rd.get(), kWorkVariablesSql, {&list});
    aheadVariables.reset();
    if (!succeeded(v.get())) {
        failServer(Table::EMP, kErrFetch, rd.get(), v.get());
        endReadTxn(true);
        if (inRun) stopOnFault(true);
        return false;
    }
    for (int i = 0, rows = PQntuples(v.get()); i < rows; ++i) {
        auto it = out.find(std::string(rtrim(text(v.get(), i, 0))));
        if (it == out.end()) continue;
        const WorkVariable w{whole(v.get(), i, 1), whole(v.get(), i, 3), real(v.get(), i, 2)};
        auto& vars = it->second.variables;
        // The first row of a number wins.
        if (std::none_of(vars.begin(), vars.end(), [&](const WorkVariable& x) { return x.number == w.number; }))
            vars.push_back(w);
    }
    return true;
}

// Puts the movements of a result into each employee's groupings, in the
// file index's order. Reads only the result and the groupings (loaded before
// the first history read of a run), so it may run on another thread.
void PostgresHost::Impl::parseMovements(const PGresult* result, const std::string* codes, std::size_t n,
                                        DayNumber first, DayNumber last,
                                        std::unordered_map<std::string, HistoryRead>& out) const {
    const PGresult* const r = result;
    // Concepts are numbered as they come and ranked in byte order (trailing
    // blanks ignored), so that rows are sorted and put in their groupings
    // without comparing or looking up texts row by row.
    struct Row {
        DayNumber day;
        int cpt;  // the concept: its number, then its rank
        bool valorNull, cantidadNull;
        double valor, cantidad;
    };
    std::unordered_map<std::string_view, int> conceptNumber;
    std::vector<std::string_view> concepts;
    std::unordered_map<std::string, std::vector<Row>> rowsOf;
    for (std::size_t i = 0; i < n; ++i) {
        HistoryRead& h = out[codes[i]];
        h.first = first;
        h.last = last;
        h.movements.assign(groupingIndex.size(), {});
        rowsOf[codes[i]];
    }
    const bool binary = PQbinaryTuples(r) == 1;
    std::string lastDate, lastEmp;
    std::string_view lastConcept;
    int lastNumber = -1;
    DayNumber d = 0;
    std::vector<Row>* into = nullptr;
    for (int i = 0, rows = PQntuples(r); i < rows; ++i) {
        std::string_view emp = rtrim(text(r, i, 0));
        if (!into || emp != lastEmp) {
            lastEmp.assign(emp);
            auto it = rowsOf.find(lastEmp);
            into = it == rowsOf.end() ? nullptr : &it->second;
        }
        if (!into) continue;
        if (binary) {
            d = binaryDay(r, i, 2);
        } else {
            std::string_view date = text(r, i, 2);
            if (date != lastDate) {
                lastDate.assign(date);
                auto p = parseIsoDate(date);
                d = p ? *p : 0;
            }
        }
        if (d <= 0) continue;
        const std::string_view code = rtrim(text(r, i, 1));
        if (lastNumber < 0 || code != lastConcept) {
            auto [it, added] = conceptNumber.emplace(code, static_cast<int>(concepts.size()));
            if (added) concepts.push_back(code);
            lastConcept = code;
            lastNumber = it->second;
        }
        const bool valorNull = PQgetisnull(r, i, 3) != 0, cantidadNull = PQgetisnull(r, i, 4) != 0;
        into->push_back({d, lastNumber, valorNull, cantidadNull, binary ? binaryReal(r, i, 3) : real(r, i, 3),
                         binary ? binaryReal(r, i, 4) : real(r, i, 4)});
    }
    std::vector<int> byText(concepts.size());
    for (std::size_t k = 0; k < byText.size(); ++k) byText[k] = static_cast<int>(k);
    std::sort(byText.begin(), byText.end(), [&](int a, int b) {
        return concepts[static_cast<std::size_t>(a)] < concepts[static_cast<std::size_t>(b)];
    });
    std::vector<int> rank(concepts.size());
    std::vector<const std::vector<GroupingMember>*> membersOfRank(concepts.size(), nullptr);
    for (std::size_t k = 0; k < byText.size(); ++k) {
        const auto number = static_cast<std::size_t>(byText[k]);
        rank[number] = static_cast<int>(k);
        auto g = groupsOfConcept.find(concepts[number]);
        if (g != groupsOfConcept.end()) membersOfRank[k] = &g->second;
    }
    // The file's order: date, concept (bytes, trailing blanks ignored),
    // amount, quantity, an empty amount or quantity first. Rows equal in all
    // of these add the same terms whatever their order.
    auto numberLess = [](bool an, double a, bool bn, double b) { return an != bn ? an : !an && a < b; };
    for (auto& [emp, rows] : rowsOf) {
        for (Row& row : rows) row.cpt = rank[static_cast<std::size_t>(row.cpt)];
        std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            if (a.day != b.day) return a.day < b.day;
            if (a.cpt != b.cpt) return a.cpt < b.cpt;
            if (a.valorNull != b.valorNull || a.valor != b.valor)
                return numberLess(a.valorNull, a.valor, b.valorNull, b.valor);
            return numberLess(a.cantidadNull, a.cantidad, b.cantidadNull, b.cantidad);
        });
        HistoryRead& h = out[emp];
        for (const Row& row : rows) {
            const std::vector<GroupingMember>* members = membersOfRank[static_cast<std::size_t>(row.cpt)];
            if (!members) continue;
            for (const GroupingMember& m : *members)
                h.movements[m.grouping].push_back({row.day, row.valor * m.factor, row.cantidad * m.factor});
        }
    }
}

// Fetches the next batch of the selection and sends the read of its
// movements for the run's span on the history connection.
void PostgresHost::Impl::fetchAhead() {
    if (aheadFetched || empEnd || !empCursorOpen || !inRun || batch <= 0 || !ahead.usable()) return;
    const std::string sql = "FETCH FORWARD " + std::to_string(batch) + " FROM srfs_emp";
    Result r(PQexec(rd.get(), sql.c_str()));
    aheadFetched = true;
    if (!succeeded(r.get())) {
        // Told when the run reaches that batch.
        aheadFailed = true;
        const DbError before = err;
        failServer(Table::EMP, kErrFetch, rd.get(), r.get());
        aheadLost = lostConnection(rd.get(), r.get());
        aheadError = err;
        err = before;
        return;
    }
    aheadRows = std::move(r);
    const Cursor& c = cursors[Table::EMP];
    int col = -1;
    for (std::size_t i = 0; i < c.field.size(); ++i)
        if (c.field[i] == E_EMPLEADO) col = static_cast<int>(i);
    if (col < 0 || PQntuples(aheadRows.get()) == 0) return;
    histCodes.clear();
    for (int i = 0, n = PQntuples(aheadRows.get()); i < n; ++i)
        histCodes.emplace_back(rtrim(text(aheadRows.get(), i, col)));
    static const DayNumber kLastDay = dayNumber(9999, 12, 31);
    histFirst = std::max<DayNumber>(spanFirst, 1);
    histLast = std::min(spanLast, kLastDay);
    const std::string list = textArray(histCodes.data(), histCodes.size());
    const std::string from = isoDate(histFirst), to = isoDate(histLast);
    const char* values[] = {list.c_str(), from.c_str(), to.c_str()};
    histTicket = ahead.send(kMovementsSql, 3, values, 1);
    const char* batchList[] = {list.c_str()};
    vtrTicket = ahead.send(kWorkVariablesSql, 1, batchList);
    emvTicket = ahead.send(kEmployeeVariablesSql, 1, batchList);
    if (serviceShape.known() && servicesWanted()) predictServices(batchSeq + 1, aheadRows.get(), 0);
}

// Once the movements read ahead have arrived, puts them into groupings on
// another thread while the run calculates the current batch. A read that
// failed is left for readBatchHistory, which then reads directly.
void PostgresHost::Impl::parseAheadWhenArrived() {
    if (!histTicket || histParsed.valid() || !ahead.ready(histTicket)) return;
    Result got = ahead.take(histTicket);
    histTicket = 0;
    if (!succeeded(got.get()) || !binaryMovementsAsExpected(got.get())) return;
    std::shared_ptr<PGresult> r(got.release(), PQclear);
    histParsed = std::async(std::launch::async, [this, r, codes = histCodes, first = histFirst, last = histLast] {
        std::unordered_map<std::string, HistoryRead> out;
        parseMovements(r.get(), codes.data(), codes.size(), first, last, out);
        return out;
    });
}

// Forgets what was fetched and sent ahead (a new selection, a new run).
void PostgresHost::Impl::dropAhead() {
    if (histParsed.valid()) histParsed.wait();
    histParsed = {};
    aheadFetched = aheadFailed = aheadEnd = aheadLost = false;
    aheadRows.reset();
    histTicket = vtrTicket = emvTicket = 0;
    aheadVariables.reset();
    servicesAhead.clear();
    ahead.dropAll();
}

// The column of the employee code in the selection's rows (-1: none).
int PostgresHost::Impl::employeeColumn() const {
    auto it = cursors.find(Table::EMP);
    if (it == cursors.end()) return -1;
    for (std::size_t i = 0; i < it->second.field.size(); ++i)
        if (it->second.field[i] == E_EMPLEADO) return static_cast<int>(i);
    return -1;
}

// True while most employees handed out (in this batch and the one before)
// asked for their service periods: reading them ahead for everyone would
// otherwise cost the server more than the few round trips it saves.
bool PostgresHost::Impl::servicesWanted() const {
    const long asked = askedNow + askedBefore, handed = handedNow + handedBefore;
    return asked > 0 && 2 * asked >= handed;
}

// Sends, on the history connection, the service-period statement of each
// employee of these selection rows from `from` on, in the exact text the
// rules would send for him: his code as the employee record holds it
// (blank-filled to its width), in the shape learned.
void PostgresHost::Impl::predictServices(long batchNo, const PGresult* rows, int from) {
    const int col = employeeColumn();
    if (col < 0 || !rows || !ahead.usable()) return;
    for (int i = from, n = PQntuples(rows); i < n; ++i) {
        const std::string code = fitText(text(rows, i, col), decltype(EmpRecord::EMPLEADO)::width);
        auto sql = serviceShape.predict(code);
        if (!sql) continue;  // a code the statement may quote otherwise: sent as the rules send it
        const AheadReads::Ticket ticket = ahead.send(sql->c_str(), 0, nullptr);
        if (!ticket) return;
        servicesAhead.push_back({batchNo, i, std::move(*sql), ticket});
    }
}

void PostgresHost::Impl::dropServices() {
    for (const ServiceAhead& s : servicesAhead) ahead.drop(s.ticket);
    servicesAhead.clear();
}

// The current employee's service periods from the read made ahead for him,
// when the statement the rules send is byte for byte the one predicted for
// him; nullptr otherwise, and the statement then runs as sent. The run never
// writes EMR (its writes go to EMP, EMV, RRU and the run record only), so a
// read made ahead sees the rows the statement would see now. A read ahead
// that failed is never taken for "no service periods": the statement then
// runs as sent and its own outcome counts.
Result PostgresHost::Impl::serviceReadAhead(const std::string& text) {
    if (!inRun || batch <= 0 || !ahead.usable()) return nullptr;
    const Cursor& c = cursors[Table::EMP];
    if (!c.rows || c.row <= 0) return nullptr;
    const int row = c.row - 1;  // the employee being calculated
    ++askedNow;
    if (!serviceShape.known()) {
        // The first statement teaches the shape: the rest of this batch and
        // the batch fetched ahead are read ahead from now on.
        if (serviceShape.learn(text, ctx.emp.EMPLEADO.str()) && servicesWanted()) {
            predictServices(batchSeq, c.rows.get(), row + 1);
            if (aheadFetched && aheadRows) predictServices(batchSeq + 1, aheadRows.get(), 0);
        }
        return nullptr;
    }
    // Reads made for employees before this one are not wanted any more.
    while (!servicesAhead.empty() && (servicesAhead.front().batch < batchSeq ||
                                      (servicesAhead.front().batch == batchSeq && servicesAhead.front().row < row))) {
        ahead.drop(servicesAhead.front().ticket);
        servicesAhead.pop_front();
    }
    if (servicesAhead.empty() || servicesAhead.front().batch != batchSeq || servicesAhead.front().row != row) {
        if (servicesAhead.empty() && servicesWanted()) predictServices(batchSeq, c.rows.get(), row + 1);
        return nullptr;
    }
    ServiceAhead s = std::move(servicesAhead.front());
    servicesAhead.pop_front();
    if (s.text != text) {
        // The statement has another shape than the one learned: the reads
        // made ahead are dropped and the shape learned again from this one.
        ahead.drop(s.ticket);
        dropServices();
        if (serviceShape.learn(text, ctx.emp.EMPLEADO.str()) && servicesWanted())
            predictServices(batchSeq, c.rows.get(), row + 1);
        return nullptr;
    }
    Result r = ahead.take(s.ticket);
    if (!succeeded(r.get())) return nullptr;
    return r;
}

// The histories of the employees of the current batch from the current one
// on, in two requests, once the run's span of windows is known.
void PostgresHost::Impl::readBatchHistory(std::size_t from) {
    batchRead = true;
    batchReads.clear();
    const Cursor& c = cursors[Table::EMP];
    if (!c.rows || batch <= 0) return;
    int col = -1;
    for (std::size_t i = 0; i < c.field.size(); ++i)
        if (c.field[i] == E_EMPLEADO) col = static_cast<int>(i);
    if (col < 0) return;
    std::vector<std::string> codes;
    for (int i = static_cast<int>(from), n = PQntuples(c.rows.get()); i < n; ++i)
        codes.emplace_back(rtrim(text(c.rows.get(), i, col)));
    std::unordered_map<std::string, HistoryRead> reads;
    // The movements read ahead for exactly these employees, when they were.
    Result given;
    DayNumber first = spanFirst, last = spanLast;
    bool movementsRead = false;
    if (histParsed.valid()) {
        auto parsed = histParsed.get();
        if (histCodes == codes) {
            reads = std::move(parsed);
            first = histFirst;
            last = histLast;
            movementsRead = true;
        }
    } else if (histTicket) {
        Result got = ahead.take(histTicket);
        histTicket = 0;
        if (histCodes == codes && succeeded(got.get())) {
            given = std::move(got);
            first = histFirst;
            last = histLast;
        }
    }
    // The work and employee variables read ahead with the movements.
    Result aheadEmv;
    if (vtrTicket || emvTicket) {
        Result vtr = ahead.take(vtrTicket), emv = ahead.take(emvTicket);
        vtrTicket = emvTicket = 0;
        if (histCodes == codes) {
            aheadVariables = std::move(vtr);
            aheadEmv = std::move(emv);
        }
    }
    const bool read = readHistoryOf(codes.data(), codes.size(), first, last, reads, true, &given, movementsRead);
    aheadVariables.reset();
    if (!read) return;
    fetchAhead();
    batchReads = std::move(reads);
    // Their employee variables too: the run reads each one's before writing
    // it (a variable the run writes is read from the server again).
    emvAhead.clear();
    emvAheadOf.clear();
    const std::string list = textArray(codes.data(), codes.size());
    // Read ahead with the movements when they were: an employee variable the
    // run has written since is read from the server again (emvWritten).
    Result v = succeeded(aheadEmv.get()) ? std::move(aheadEmv) : exec(rd.get(), kEmployeeVariablesSql, {&list});
    if (!succeeded(v.get())) {
        endReadTxn(true);
        return;  // read one by one instead
    }
    for (int i = 0, rows = PQntuples(v.get()); i < rows; ++i) {
        EmvRecord e;
        e.EMPLEADO = text(v.get(), i, 0);
        e.VARIABLE = text(v.get(), i, 1);
        e.VALOR = text(v.get(), i, 2);
        e.COD_AUX = text(v.get(), i, 3);
        emvAhead.emplace(std::make_pair(trimmed(text(v.get(), i, 0)), trimmed(text(v.get(), i, 1))), e);
    }
    for (const auto& c : codes) emvAheadOf.insert(c);
}

void PostgresHost::Impl::readMovements(DayNumber first, DayNumber last, bool before) {
    std::unordered_map<std::string, HistoryRead> one;
    if (!readHistoryOf(&movEmployee, 1, first, last, one, false)) return;
    auto& got = one[movEmployee].movements;
    for (std::size_t g = 0; g < got.size() && g < movements.size(); ++g) {
        if (got[g].empty()) continue;
        if (before)
            movements[g].insert(movements[g].begin(), got[g].begin(), got[g].end());
        else
            movements[g].insert(movements[g].end(), got[g].begin(), got[g].end());
    }
}

void PostgresHost::Impl::loadEmployeeMovements(std::string_view empleado, DayNumber first, DayNumber last) {
    if (!agrLoaded) loadGroupings();
    if (!spanSet) {
        spanFirst = first;
        spanLast = last;
        spanSet = true;
    } else {
        spanFirst = std::min(spanFirst, first);
        spanLast = std::max(spanLast, last);
    }
    if (!movLoaded || movEmployee != empleado) {
        movEmployee.assign(empleado);
        movLoaded = true;
        const Cursor& c = cursors[Table::EMP];
        // The employee being calculated is the last row handed out.
        if (inRun && !batchRead && c.rows && c.row > 0) readBatchHistory(static_cast<std::size_t>(c.row - 1));
        auto it = batchReads.find(movEmployee);
        if (it != batchReads.end()) {
            std::swap(movements, it->second.movements);
            loadedFirst = it->second.first;
            loadedLast = it->second.last;
            it->second.movements.clear();
        } else {
            for (auto& v : movements) v.clear();
            loadedFirst = spanFirst;
            loadedLast = spanLast;
            readMovements(loadedFirst, loadedLast, false);
            return;
        }
    }
    if (first < loadedFirst) {
        readMovements(first, loadedFirst - 1, true);
        loadedFirst = first;
    }
    if (last > loadedLast) {
        readMovements(loadedLast + 1, last, false);
        loadedLast = last;
    }
}

double PostgresHost::Impl::sumWindow(std::string_view grouping, DayNumber first, DayNumber last, bool quantity) {
    if (first < 1) first = 1;
    if (first > last) return 0;
    if (!agrLoaded) loadGroupings();
    auto it = groupingIndex.find(rtrim(grouping));
    if (it == groupingIndex.end()) return 0;
    loadEmployeeMovements(ctx.emp.EMPLEADO.trimmed(), first, last);
    return sumMovements(movements[it->second], first, last, quantity);
}

double PostgresHost::Impl::O_SALPRO(std::string_view, std::string_view, std::string_view, std::string_view grouping,
                                    DayNumber first, DayNumber last) {
    return sumWindow(grouping, first, last, false);
}

double PostgresHost::Impl::O_REVAPE(std::string_view grouping, DayNumber first, DayNumber last, std::string_view,
                                    std::uint8_t) {
    return sumWindow(grouping, first, last, true);
}

void PostgresHost::Impl::loadBrackets() {
    brackets.clear();
    timLoaded = true;
    Result r =
        readAll("SELECT CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT FROM TIM ORDER BY rowid");
    if (!r) return;
    for (int i = 0, n = PQntuples(r.get()); i < n; ++i) {
        Bracket b;
        b.clase = std::string(rtrim(text(r.get(), i, 0)));
        b.hasDesde = !PQgetisnull(r.get(), i, 1);
        b.hasHasta = !PQgetisnull(r.get(), i, 2);
        b.desde = real(r.get(), i, 1);
        b.hasta = real(r.get(), i, 2);
        b.tasa = real(r.get(), i, 3);
        b.descuento = real(r.get(), i, 4);
        b.adicion = real(r.get(), i, 5);
        brackets.push_back(std::move(b));
    }
    sortBrackets(brackets);
}

std::uint8_t PostgresHost::Impl::O_TABIMP(std::string_view clase, double base) {
    if (!timLoaded) loadBrackets();
    return findBracket(brackets, clase, base, ctx.tim);
}

double PostgresHost::Impl::LEERVRBTRB(std::uint8_t number) {
    const std::string_view emp = ctx.emp.EMPLEADO.trimmed();
    if (!vtrLoaded || vtrEmployee != emp) {
        vtrEmployee.assign(emp);
        vtrLoaded = true;
        vtr.clear();
        const Cursor& c = cursors[Table::EMP];
        if (inRun && spanSet && !batchRead && c.rows && c.row > 0)
            readBatchHistory(static_cast<std::size_t>(c.row - 1));
        auto it = inRun ? batchReads.find(vtrEmployee) : batchReads.end();
        if (it != batchReads.end()) {
            vtr = it->second.variables;
        } else {
            std::unordered_map<std::string, HistoryRead> one;
            if (!agrLoaded) loadGroupings();
            if (readHistoryOf(&vtrEmployee, 1, 1, 1, one, true)) vtr = one[vtrEmployee].variables;
        }
        if (!inRun) vtrLoaded = false;
    }
    for (const WorkVariable& v : vtr)
        if (v.number == number) return v.value;
    return 0;
}

std::string PostgresHost::Impl::FNSQLFMT(std::string_view value) { return sqlLiteral(value); }

// ------------------------------------------------------------------ run record

namespace {

constexpr const char* kInsertRunEmp =
    "INSERT INTO SRFS_RUN_EMP(RUN, SEQ, EMPLEADO, NOMBRE, OLD_PORC_RFTE, OLD_PROCEDIMTO, NEW_PORC_RFTE, "
    "NEW_PROCEDIMTO, EMP_WRITTEN, VARIABLE, OLD_VALOR, NEW_VALOR, EMV_WRITTEN, FATE, REASON, TEXT_LINE, FIGURES) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)";

std::string nowText() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
    return b;
}

using Values = std::vector<std::optional<std::string>>;

// The values of an employee's row of the run record, in kInsertRunEmp's order.
Values recordValues(const std::string& run, long seq, const EmployeeOutcome& o) {
    Values v;
    v.emplace_back(run);
    v.emplace_back(std::to_string(seq));
    v.emplace_back(o.employee);
    v.emplace_back(o.name);
    v.emplace_back(exactText(o.oldPercentage));
    v.emplace_back(o.oldProcedure);
    v.push_back(o.calculated ? std::optional<std::string>(exactText(o.newPercentage)) : std::nullopt);
    v.push_back(o.calculated ? std::optional<std::string>(o.newProcedure) : std::nullopt);
    v.emplace_back(o.employeeWritten ? "1" : "0");
    v.push_back(o.healthVariable.empty() ? std::nullopt : std::optional<std::string>(o.healthVariable));
    v.push_back(o.oldHealth);
    v.push_back(o.newHealth);
    v.emplace_back(o.healthWritten ? "1" : "0");
    v.emplace_back(fateName(o.fate));
    v.emplace_back(o.reason);
    v.push_back(o.textLine);
    v.emplace_back(o.figures);
    return v;
}

// The statement with its $n replaced by quoted literals ("" when one cannot
// be quoted).
std::string withLiterals(PGconn* c, const char* sql, const Values& values) {
    std::string out;
    for (const char* p = sql; *p; ++p) {
        if (*p != '$' || p[1] < '1' || p[1] > '9') {
            out += *p;
            continue;
        }
        std::size_t n = 0;
        while (p[1] >= '0' && p[1] <= '9') n = n * 10 + static_cast<std::size_t>(*++p - '0');
        const std::optional<std::string>& v = values.at(n - 1);
        if (!v) {
            out += "NULL";
            continue;
        }
        char* quoted = PQescapeLiteral(c, v->data(), v->size());
        if (!quoted) return {};
        out += quoted;
        PQfreemem(quoted);
    }
    return out;
}

}  // namespace

Result PostgresHost::Impl::execValues(const char* sql, const Values& values) {
    std::vector<const char*> p;
    for (const auto& v : values) p.push_back(v ? v->c_str() : nullptr);
    return Result(PQexecParams(wr.get(), sql, static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0));
}

// The employee rows of this run the server holds (committed); -1 when it
// cannot tell.
long long PostgresHost::Impl::recordedRows() {
    Result r = execValues("SELECT count(*) FROM SRFS_RUN_EMP WHERE RUN = $1", {runId});
    if (!succeeded(r.get()) || PQntuples(r.get()) != 1) return -1;
    return whole(r.get(), 0, 0);
}

// After the session was lost, a new one for the end of the record (the
// run's lock went with the old session).
bool PostgresHost::Impl::reconnectForRecord() {
    if (PQstatus(wr.get()) == CONNECTION_OK) {
        Result r(PQexec(wr.get(), "SELECT 1"));
        if (succeeded(r.get())) return true;
    }
    PQreset(wr.get());
    prepared.clear();
    lockHeld = false;
    return PQstatus(wr.get()) == CONNECTION_OK;
}

bool PostgresHost::Impl::openRunRecord(const RunDescription& d) {
    err = {};
    if (inTxn && !commit()) return false;
    // With the lock held, a run row still "running" is a run that died.
    if (lockHeld) {
        Result r(PQexec(wr.get(), "UPDATE SRFS_RUN SET OUTCOME = 'interrupted' WHERE OUTCOME = 'running'"));
        if (!succeeded(r.get())) return failServer(Table::RRU, kErrRecord, wr.get(), r.get());
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string id = newRunId();
        Result r = execValues(
            "INSERT INTO SRFS_RUN(ID, KIND, STARTED, OS_USER, USUARIO, DATABASE, F_I, F_F, ANO, FILTRO, MODE, "
            "DESTINO, DRY_RUN, VERSION, UNDOES, OUTCOME) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
            "$13, $14, $15, 'running') ON CONFLICT (ID) DO NOTHING",
            {id, d.kind, nowText(), d.osUser, d.user, d.database, d.from, d.to, d.year, d.filter, d.mode,
             d.destination, std::string(d.dryRun ? "1" : "0"), d.version,
             d.undoes.empty() ? std::nullopt : std::optional<std::string>(d.undoes)});
        if (!succeeded(r.get())) return failServer(Table::RRU, kErrRecord, wr.get(), r.get());
        if (std::strcmp(PQcmdTuples(r.get()), "1") == 0) {
            runId = id;
            recordOpen = true;
            recordSeq = 0;
            return true;
        }
    }
    return fail(Table::RRU, kErrRecord, "no free run id could be made", kCodeServer);
}

bool PostgresHost::Impl::recordEmployee(const EmployeeOutcome& o) {
    if (!recordOpen) return true;
    err = {};
    if (!fault.empty()) return fail(Table::RRU, kErrRecord, fault, kCodeServer);
    if (!startWrite(Table::RRU)) return false;
    const std::string sql = withLiterals(wr.get(), kInsertRunEmp, recordValues(runId, recordSeq + 1, o));
    if (sql.empty()) return failServer(Table::RRU, kErrRecord, wr.get(), nullptr);
    ++recordSeq;
    if (!inTxn) {
        // Outside a run's transaction the row is committed on its own.
        Result r(PQexec(wr.get(), sql.c_str()));
        if (!succeeded(r.get())) {
            --recordSeq;
            return failServer(Table::RRU, kErrRecord, wr.get(), r.get());
        }
        return true;
    }
    // His row goes in the same request and the same transaction as his
    // writes; the transaction may end now, between two employees.
    queueWrite(Table::RRU, sql, false);
    if (queuedRows >= kWritesPerRequest && !sendWrites()) return false;
    if (std::chrono::steady_clock::now() - txnStart >= kCommitEvery) return commit(Table::RRU);
    return true;
}

bool PostgresHost::Impl::closeRunRecord(const RunEnd& e) {
    if (!recordOpen) return true;
    err = {};
    bool ok = !inTxn || commit();
    recordOpen = false;
    if (!reconnectForRecord())
        return fail(Table::RRU, kErrRecord, "the connection to the PostgreSQL server " + name + " was lost",
                    kCodeServer);
    const long long committed = recordedRows();
    std::string note = e.note;
    // A run stopped by a fault gave its open transaction up whole, his
    // record rows with his writes: the rows that remain are those committed.
    if (!fault.empty()) {
        if (committed >= 0) recordSeq = static_cast<long>(committed);
        if (note.find(fault) == std::string::npos) note += (note.empty() ? "" : "; ") + fault;
        ok = false;
    }
    // Every employee row given must be on the server now: fewer means a
    // transaction of the run was lost, and with it the write-backs it held.
    const bool lost = committed != recordSeq;
    if (lost)
        note += (note.empty() ? "" : "; ") + std::string("writes of the run were lost: ") +
                std::to_string(committed < 0 ? 0 : committed) + " of " + std::to_string(recordSeq) +
                " employee rows are in the record";
    Result r = execValues(
        "UPDATE SRFS_RUN SET ENDED = $2, OUTCOME = $3, NOTE = $4, SELECTED = $5, PROCESSED = $6, WRITTEN = $7, "
        "SKIPPED = $8, FAILED = $9, TEXT_FILE = $10, HEADING = $11 WHERE ID = $1",
        {runId, nowText(), std::string(ok && !lost ? e.outcome : "failed"), note, std::to_string(e.selected),
         std::to_string(e.processed), std::to_string(e.written), std::to_string(e.skipped), std::to_string(e.failed),
         e.textFile, e.heading});
    if (!succeeded(r.get())) return failServer(Table::RRU, kErrRecord, wr.get(), r.get());
    if (std::strcmp(PQcmdTuples(r.get()), "1") != 0)
        return fail(Table::RRU, kErrRecord, "the run's row is missing from SRFS_RUN", kCodeNotFound);
    if (lost) return fail(Table::RRU, kErrRecord, note, kCodeServer);
    return true;
}

// ------------------------------------------------------------------ undo

std::vector<UndoOutcome> PostgresHost::Impl::undoRun(const std::string& run) {
    if (!recordOpen) throw HostError(_("An undo must be a recorded run of its own; open its record first."));
    long long runRow = 0;
    {
        Result q = execValues("SELECT rowid FROM SRFS_RUN WHERE ID = $1", {run});
        if (!succeeded(q.get()))
            throw HostError(_f("The run record of {} cannot be read ({}).", name, messageOf(wr.get(), q.get())));
        if (PQntuples(q.get()) == 0)
            throw HostError(
                _f("There is no run {} in the run record of {}; `srfs1 runs` lists the runs.", run, name));
        runRow = whole(q.get(), 0, 0);
    }
    auto dbFail = [&](const char* what, const PGresult* r) {
        const std::string why = messageOf(wr.get(), r);
        if (PQstatus(wr.get()) == CONNECTION_OK) pg::run(wr.get(), "ROLLBACK");
        // Shown in the user's language, kept in the run record in English.
        static constexpr const char* kFailed =
            N_("The undo failed while it {} ({}); nothing was put back, try again.");
        throw HostError(_f(kFailed, _(what), why), english(kFailed, what, why));
    };
    auto must = [&](Result r, const char* what) {
        if (!succeeded(r.get())) dbFail(what, r.get());
        return r;
    };
    if (inTxn && !commit()) dbFail(N_("committed the run record"), nullptr);
    {
        std::string why;
        if (!pg::run(wr.get(), "BEGIN", &why)) dbFail(N_("started its transaction"), nullptr);
    }
    const std::string runRowText = std::to_string(runRow);
    Result rows = must(execValues("SELECT EMPLEADO, coalesce(NOMBRE, ''), OLD_PORC_RFTE, OLD_PROCEDIMTO, "
                                  "NEW_PORC_RFTE, NEW_PROCEDIMTO, EMP_WRITTEN, coalesce(VARIABLE, ''), OLD_VALOR, "
                                  "NEW_VALOR, EMV_WRITTEN FROM SRFS_RUN_EMP WHERE RUN = $1 AND (EMP_WRITTEN = 1 OR "
                                  "EMV_WRITTEN = 1) AND FATE <> 'unchanged' ORDER BY SEQ",
                                  {run}),
                       N_("read the run's employees"));
    auto opt = [](const PGresult* r, int row, int col) -> std::optional<std::string> {
        if (PQgetisnull(r, row, col)) return std::nullopt;
        return std::string(text(r, row, col));
    };
    std::vector<UndoOutcome> result;
    long seq = recordSeq;
    for (int i = 0, n = PQntuples(rows.get()); i < n; ++i) {
        const PGresult* R = rows.get();
        RecordedWrite w;
        w.employee = std::string(text(R, i, 0));
        w.name = std::string(text(R, i, 1));
        w.oldPercentage = real(R, i, 2);
        w.oldProcedure = std::string(text(R, i, 3));
        w.newPercentage = real(R, i, 4);
        w.newProcedure = std::string(text(R, i, 5));
        w.employeeWritten = whole(R, i, 6) != 0;
        w.variable = std::string(text(R, i, 7));
        w.oldValue = opt(R, i, 8);
        w.newValue = opt(R, i, 9);
        w.healthWritten = whole(R, i, 10) != 0;

        // What he holds now, held until the undo commits.
        CurrentValues now;
        Result emp =
            must(execValues("SELECT PORC_RFTE, PROCEDIMTO FROM EMP WHERE EMPLEADO = $1 FOR UPDATE", {w.employee}),
                 N_("read the employee row"));
        now.employeeThere = PQntuples(emp.get()) > 0;
        if (now.employeeThere) {
            now.percentage = real(emp.get(), 0, 0);
            now.procedure = trimmed(text(emp.get(), 0, 1));
        }
        if (w.healthWritten) {
            Result emv = must(execValues("SELECT VALOR FROM EMV WHERE EMPLEADO = $1 AND VARIABLE = $2 FOR UPDATE",
                                         {w.employee, w.variable}),
                              N_("read the health variable"));
            if (PQntuples(emv.get()) > 0) now.health = trimmed(text(emv.get(), 0, 0));
        }
        Result later =
            must(execValues("SELECT r.ID FROM SRFS_RUN_EMP e JOIN SRFS_RUN r ON r.ID = e.RUN WHERE "
                            "e.EMPLEADO = $1 AND (e.EMP_WRITTEN = 1 OR e.EMV_WRITTEN = 1) AND "
                            "e.FATE <> 'unchanged' AND r.rowid > $2 AND r.ID <> $3 ORDER BY r.rowid LIMIT 1",
                            {w.employee, runRowText, runId}),
                 N_("looked for later runs"));
        if (PQntuples(later.get()) > 0) now.laterRun = std::string(text(later.get(), 0, 0));

        EmployeeOutcome o;
        UndoOutcome u = decideUndo(run, w, now, o);
        if (u.putBack) {
            if (w.employeeWritten)
                must(execValues("UPDATE EMP SET PORC_RFTE = $2, PROCEDIMTO = $3 WHERE EMPLEADO = $1",
                                {w.employee, exactText(w.oldPercentage), w.oldProcedure}),
                     N_("put back the employee row"));
            if (w.healthWritten && w.oldValue)
                must(execValues("INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) VALUES ($1, $2, $3, "
                                "coalesce((SELECT COD_AUX FROM EMP WHERE EMPLEADO = $1 ORDER BY rowid LIMIT 1), '')) "
                                "ON CONFLICT (EMPLEADO, VARIABLE) DO UPDATE SET VALOR = EXCLUDED.VALOR",
                                {w.employee, w.variable, *w.oldValue}),
                     N_("put back the health variable"));
            else if (w.healthWritten)
                must(execValues("DELETE FROM EMV WHERE EMPLEADO = $1 AND VARIABLE = $2", {w.employee, w.variable}),
                     N_("put back the health variable"));
        }
        must(execValues(kInsertRunEmp, recordValues(runId, seq + 1, o)), N_("wrote the run record"));
        ++seq;
        result.push_back(std::move(u));
    }
    {
        std::string why;
        if (!pg::run(wr.get(), "COMMIT", &why)) dbFail(N_("committed"), nullptr);
    }
    recordSeq = seq;
    return result;
}

// ------------------------------------------------------------------ PostgresHost

PostgresHost::PostgresHost(HostContext& ctx, const std::string& conninfo)
    : impl_(std::make_unique<Impl>(ctx, conninfo)) {
    ctx.db = impl_.get();
    ctx.services = impl_.get();
}

PostgresHost::~PostgresHost() = default;

const std::string& PostgresHost::name() const { return impl_->name; }
const std::string& PostgresHost::runId() const { return impl_->runId; }
void PostgresHost::useConcept(const std::string& code) { impl_->useConcept(code); }
void PostgresHost::setHistoryReaders(int threads) { impl_->batch = threads > 0 ? kDefaultBatch : 0; }
bool PostgresHost::superuser() const { return impl_->isSuperuser; }
const std::string& PostgresHost::fault() const { return impl_->fault; }
const std::string& PostgresHost::faultShown() const { return impl_->faultShown; }
long PostgresHost::committedEmployees() const { return impl_->committedEmp; }
std::vector<UndoOutcome> PostgresHost::undo(const std::string& run) { return impl_->undoRun(run); }

}  // namespace srfs::host
