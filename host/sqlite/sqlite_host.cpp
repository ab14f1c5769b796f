// The SQLite host: opening a database of ours for one host context, and the
// host's Database operations on it.
//
// Statements handed in from outside (the employee selection with the user's
// filter, the profile and service-history statements) must be exactly one
// read-only SELECT: an authorizer installed while the statement is prepared
// allows only reading, and a statement that leaves unparsed text behind
// ("1=1; DELETE FROM EMP") is refused. The filter narrows a read; it can never
// write, attach another file or change a setting.
//
// Writes of a run (employee write-back, employee variables, trace rows) are
// grouped into transactions committed at least every second and at the end
// of the run. Each statement changes one row completely or not at all, so a
// run killed at any point leaves every employee row as it was or as
// recalculated.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "host/i18n.h"
#include "host/processors.h"
#include "host/sqlite/sqlite_host.h"
#include "host/sqlite/sqlite_internal.h"
#include "host/text.h"

namespace srfs::host {

using namespace sqlite;

namespace {

constexpr const char* kNotSingleSelect = "statement is not a single read-only SELECT";
// What a run was doing when the temporary file of its selection failed.
constexpr const char* kPuttingAside = N_("putting the selected employees aside in a temporary file for");
constexpr const char* kReadingBack = N_("reading back the selected employees put aside for");
constexpr long kDefaultBatchEmployees = 500;
constexpr auto kDefaultLockTimeout = std::chrono::seconds(60);
constexpr auto kDefaultSelectionLimit = std::chrono::seconds(60);
// A wait for a lock is told on the terminal once it has lasted this long.
constexpr auto kTellWaitAfter = std::chrono::seconds(1);
// The selection's time is looked at every this many of its steps.
constexpr int kSelectionCheckSteps = 1000;

// The log is checkpointed and started again from its beginning once it
// holds this many pages (32 MB of 4 KB pages), between two batches; the
// checkpoint waits at most this long for readers of older pages.
constexpr int kCheckpointFrames = 8192;
// The thread of the checkpoints copies the log's pages into the file each
// time the log has grown by this many pages (8 MB) since it last did: each
// copy ends with the log and the file synced to the disk, whose writing
// costs processor time too.
constexpr int kCopyFrames = 2048;
constexpr auto kCheckpointWait = std::chrono::milliseconds(100);

// Employee rows fetched ahead of the one being calculated: enough to keep
// the history readers busy, few enough to hold in memory.
// Reads are handed to the readers this many at a time, each hand-in waking
// them once, unless they are about to run out of work.
constexpr std::size_t kEmployeesAhead = 64;
constexpr std::size_t kHandInBatch = 16;
// History readers by default on two processors or more. More readers than
// processors less one pay: while the run's thread waits for the read of the
// employee it is at, the other readers keep the processors busy with the
// next ones (on two processors, 100,000 employees: 4.3 to 4.8 s with one
// reader, 3.4 to 3.9 s with three). On a single processor none: the run
// reads every history itself. Where the process may use a processor for the
// run's thread, the writer and four readers, four: with three the run's
// thread waited 0.16 to 0.21 s for reads at 100,000 employees (its reads by
// key of the health variable now made by the readers too), with four about
// 0.01 s, and the run took 1.47 to 1.53 s instead of 1.62 to 1.67 s. A fifth
// has nothing left to save.
constexpr int kDefaultHistoryReaders = 3;
constexpr int kManyProcessorsHistoryReaders = 4;
constexpr int kManyProcessors = 2 + kManyProcessorsHistoryReaders;
constexpr int kMaxHistoryReaders = 16;

// SRFS_HISTORY_READERS when set to a whole number, else the default for
// this machine.
int defaultHistoryReaders() {
    if (const char* v = std::getenv("SRFS_HISTORY_READERS"); v && *v) {
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        if (end && *end == '\0' && n >= 0) return static_cast<int>(std::min<long>(n, kMaxHistoryReaders));
    }
    // The processors the process may use (taskset), not the machine's.
    const int cpus = usableProcessors();
    if (cpus >= kManyProcessors) return kManyProcessorsHistoryReaders;
    return cpus > 1 ? kDefaultHistoryReaders : 0;
}

// The error texts kept as the last error of an operation are those of
// host/services_common.h; the numbers are SQLite's result codes, which the
// server host gives for the same cases.
static_assert(kCodeServer == SQLITE_ERROR && kCodeBusy == SQLITE_BUSY && kCodeNotFound == SQLITE_NOTFOUND &&
              kCodeRefused == SQLITE_CONSTRAINT && kCodeMisuse == SQLITE_MISUSE);

// The longest text or blob the reading connection makes or reads.
constexpr int kReadValueLimit = 1 << 20;

// What the authorizer saw while a statement from outside was prepared.
struct AuthCheck {
    std::string denied;  // the first action refused, for the error text
};

const char* actionName(int action) {
    switch (action) {
        case SQLITE_INSERT: return "INSERT";
        case SQLITE_UPDATE: return "UPDATE";
        case SQLITE_DELETE: return "DELETE";
        case SQLITE_ATTACH: return "ATTACH";
        case SQLITE_DETACH: return "DETACH";
        case SQLITE_PRAGMA: return "PRAGMA";
        case SQLITE_TRANSACTION: return "a transaction";
        case SQLITE_SAVEPOINT: return "a savepoint";
        case SQLITE_ANALYZE: return "ANALYZE";
        case SQLITE_REINDEX: return "REINDEX";
        case SQLITE_ALTER_TABLE: return "ALTER TABLE";
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_TEMP_INDEX:
        case SQLITE_CREATE_TEMP_TABLE:
        case SQLITE_CREATE_TEMP_TRIGGER:
        case SQLITE_CREATE_TEMP_VIEW:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_VIEW:
        case SQLITE_CREATE_VTABLE: return "CREATE";
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_INDEX:
        case SQLITE_DROP_TEMP_TABLE:
        case SQLITE_DROP_TEMP_TRIGGER:
        case SQLITE_DROP_TEMP_VIEW:
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_VTABLE: return "DROP";
        default: return "an operation other than reading";
    }
}

int readOnlyAuthorizer(void* p, int action, const char*, const char* a2, const char*, const char*) {
    auto* check = static_cast<AuthCheck*>(p);
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_RECURSIVE: return SQLITE_OK;
        case SQLITE_FUNCTION:
            if (a2 && sqlite3_stricmp(a2, "load_extension") == 0) {
                if (check->denied.empty()) check->denied = "load_extension";
                return SQLITE_DENY;
            }
            return SQLITE_OK;
        default:
            if (check->denied.empty()) check->denied = actionName(action);
            return SQLITE_DENY;
    }
}

bool blankTail(const char* tail, const char* end) {
    for (const char* p = tail; p && p < end && *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\f' && *p != '\v') return false;
    return true;
}

// A number or date of the employee's row that does not read as its type is
// named in the record, the first one only.
void checkEmpValue(EmpRecord& r, sqlite3_stmt* s, int c, const char* column, StoredKind kind) {
    if (r.storedFault.empty()) r.storedFault = empValueFault(s, c, column, kind);
}

void fillEmp(EmpRecord& r, int f, sqlite3_stmt* s, int c) {
    switch (f) {
        case E_EMPLEADO: r.EMPLEADO = columnText(s, c); break;
        case E_APELLIDOS: r.APELLIDOS = columnText(s, c); break;
        case E_NOMBRES: r.NOMBRES = columnText(s, c); break;
        case E_F_ANTIGUEDAD:
            r.F_ANTIGUEDAD = columnDay(s, c);
            checkEmpValue(r, s, c, "F_ANTIGUEDAD", StoredKind::Date);
            break;
        case E_NOMINA: r.NOMINA = columnText(s, c); break;
        case E_COD_NOM2: r.COD_NOM2 = columnText(s, c); break;
        case E_REL_LABORAL: r.Rel_Laboral = columnText(s, c); break;
        case E_PROCEDIMTO: r.Procedimto = columnText(s, c); break;
        case E_PORC_RFTE:
            r.PORC_RFTE = sqlite3_column_double(s, c);
            checkEmpValue(r, s, c, "PORC_RFTE", StoredKind::Amount);
            break;
        case E_COD_AUX: r.COD_AUX = columnText(s, c); break;
        case E_FACT_PREST:
            r.Fact_Prest = sqlite3_column_double(s, c);
            checkEmpValue(r, s, c, "FACT_PREST", StoredKind::Amount);
            break;
        case E_ESTADO: r.ESTADO = columnText(s, c); break;
        case E_IND_P_LIQ: r.IND_P_LIQ = columnText(s, c); break;
        default: break;
    }
}

void fillPrf(PrfRecord& r, int f, sqlite3_stmt* s, int c) {
    switch (f) {
        case P_CLASE_TIMP: r.Clase_TImp = columnText(s, c); break;
        case P_N_VAR_TRAB: r.N_Var_Trab = static_cast<long>(sqlite3_column_int64(s, c)); break;
        case P_VRB_SLD: r.Vrb_Sld = static_cast<long>(sqlite3_column_int64(s, c)); break;
        case P_PRC_OBL: r.Prc_Obl = sqlite3_column_double(s, c); break;
        case P_EXN_SEM: r.Exn_Sem = sqlite3_column_double(s, c); break;
        default: break;
    }
}

void fillEmr(EmrRecord& r, int f, sqlite3_stmt* s, int c) {
    switch (f) {
        case R_EMPLEADO: r.EMPLEADO = columnText(s, c); break;
        case R_F_ANTIGUEDAD: r.F_Antiguedad = columnDay(s, c); break;
        case R_F_RETIRO: r.F_Retiro = columnDay(s, c); break;
        default: break;
    }
}

std::string seconds(std::chrono::milliseconds d) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(d.count()) / 1000.0);
    return b;
}

// The busy handler of the host's connections: short, frequent polls, so that
// a run waiting for another run's write transaction takes the lock in the gap
// that run leaves after each of its commits; the wait is told once on the
// terminal and given up at the host's lock timeout.
int lockWait(void* p, int tries) {
    auto* self = static_cast<SqliteHost::Impl*>(p);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) {
        self->busySince = now;
        self->waitTold = false;
        self->lockGaveUp = false;
    }
    const auto waited = now - self->busySince;
    if (waited >= self->lockTimeout) {
        self->lockGaveUp = true;
        return 0;
    }
    if (!self->waitTold && waited >= kTellWaitAfter) {
        self->waitTold = true;
        if (self->waitNotice)
            self->waitNotice(
                _f("the run waits for the database {}: another program holds its lock; it gives up after "
                   "{} s.",
                   self->path, seconds(self->lockTimeout)));
    }
    sqlite3_sleep(tries < 100 ? 0 : 1);
    return 1;
}

// The wait of a checkpoint for the readers of older pages: short, since a
// checkpoint that cannot be made now is made after a later batch.
int checkpointWait(void* p, int tries) {
    auto* since = static_cast<std::chrono::steady_clock::time_point*>(p);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) *since = now;
    if (now - *since >= kCheckpointWait) return 0;
    sqlite3_sleep(1);  // readers end their reads within milliseconds: no spinning
    return 1;
}

// After each commit of the writing connection: how many pages its log holds.
int logPages(void* p, sqlite3*, const char*, int pages) {
    *static_cast<int*>(p) = pages;
    return SQLITE_OK;
}

// The selection's text on the connection of the thread that puts its rows
// aside: checked as on the reading connection (sent checks it there first),
// and with the same limit on the values it makes.
bool prepareSelection(sqlite3* db, std::string_view sql, sqlite3_stmt** out) {
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kReadValueLimit);
    AuthCheck check;
    sqlite3_set_authorizer(db, readOnlyAuthorizer, &check);
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), out, &tail);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    if (rc == SQLITE_OK && *out && check.denied.empty() && blankTail(tail, sql.data() + sql.size()) &&
        sqlite3_stmt_readonly(*out) && sqlite3_stmt_isexplain(*out) == 0)
        return true;
    sqlite3_finalize(*out);
    *out = nullptr;
    return false;
}

// The progress handler of the employee selection: interrupts it once its
// own work has lasted longer than the limit.
int selectionProgress(void* p) {
    auto* self = static_cast<SqliteHost::Impl*>(p);
    const auto spent = self->selectionSpent + (std::chrono::steady_clock::now() - self->selectionStart);
    if (spent <= self->selectionLimit) return 0;
    self->selectionTimedOut = true;
    return 1;
}

}  // namespace

// ------------------------------------------------------------------ opening

class SqliteHost::Impl::Checkpointer {
public:
    Checkpointer(const std::string& path, HistoryReaders::FileId file) : path_(path), file_(file) {
        thread_ = std::thread([this] { work(); });
    }
    ~Checkpointer() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;
    // A batch was committed: its pages are copied when the thread is free.
    void poke() {
        {
            std::lock_guard<std::mutex> lock(m_);
            pending_ = true;
        }
        wake_.notify_one();
    }

private:
    void work() {
        sqlite3* db = nullptr;
        try {
            db = openConnection(path_, false);
            // Only the file the host opened (as for the history readers),
            // and its log opened by a first read.
            if (!file_.names(path_) ||
                sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_close_v2(db);
                db = nullptr;
            }
        } catch (...) { db = nullptr; }
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || pending_; });
            if (stop_) break;
            pending_ = false;
            lock.unlock();
            // Copies what no reader still needs from the log; waits for
            // nobody. A failure leaves the pages in the log, where every
            // reader finds them.
            if (db) sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
        }
        lock.unlock();
        if (db) sqlite3_close_v2(db);
    }

    std::string path_;
    HistoryReaders::FileId file_;
    std::mutex m_;
    std::condition_variable wake_;
    bool pending_ = false, stop_ = false;
    std::thread thread_;
};

SqliteHost::Impl::Impl(HostContext& c, const std::string& p)
    : PayrollReads(c), path(p), runId(newRunId()), historyThreads(defaultHistoryReaders()) {
    batchEmployees = kDefaultBatchEmployees;
    lockTimeout = kDefaultLockTimeout;
    selectionLimit = kDefaultSelectionLimit;
    struct stat st {};
    const bool found = ::stat(path.c_str(), &st) == 0;
    fileId = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    if (!found)
        throw HostError(
            _f("The database file {} does not exist; run `srfs1 init {}` first.", path, shellQuoted(path)));
    {
        bool fault = false;
        if (std::string why = whyNotOurDatabase(path, &fault); !why.empty()) {
            if (fault) throw DatabaseFault(why);
            throw HostError(why);
        }
        if (std::string why = whyNotWritable(path); !why.empty()) throw DatabaseFault(why);
    }
    try {
        rd = openConnection(path, false);
        int v = schemaVersionOf(rd);
        if (v < 0)
            throw DatabaseFault(
                _f("The database file {} cannot be read: {} ({}); check the file and the disk, then run "
                   "again.",
                   path, _(causeOf(sqlite3_extended_errcode(rd), path).c_str()), sqlite3_errmsg(rd)));
        if (v == 0)
            throw HostError(
                _f("The file {} is a database made by another program; run `srfs1 init NEWFILE` and load the "
                   "data into that new file.",
                   path));
        if (v > kSchemaVersion)
            throw HostError(
                _f("The database {} was made by a newer version of srfs1; use that version with it.", path));
        upgradeSchema(rd, path);
        // The reading connection reads the selection once at the start of a
        // run and the histories no reader has started; its page cache is the
        // readers' (readCachePragma). A larger one would only fill with rows
        // read once, and the run's memory would grow with the company.
        sqlite3_exec(rd, readCachePragma(), nullptr, nullptr, nullptr);
        wr = openConnection(path, false);
        sqlite3_busy_handler(rd, lockWait, this);
        sqlite3_busy_handler(wr, lockWait, this);
        // The writing connection's log is checkpointed by the host between
        // batches (checkpointLog), not after every commit.
        sqlite3_wal_hook(wr, logPages, &walPages);
        if (sqlite3_exec(wr, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(wr, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
            const int rc = sqlite3_extended_errcode(wr);
            throw DatabaseFault(
                _f("The database file {} cannot be prepared for writing: {} ({}); check the file, its "
                   "folder and the disk.",
                   path, _(causeOf(rc, path).c_str()), sqlite3_errmsg(wr)));
        }

        auto prep = [&](sqlite3* db, Stmt& s, const char* sql) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
                std::string why = sqlite3_errmsg(db);
                const int rc = sqlite3_extended_errcode(db);
                sqlite3_finalize(st);
                if (isDatabaseFault(rc))
                    throw DatabaseFault(
                        _f("The database file {} cannot be read: {} ({}); check the file and the disk, "
                           "then run again.",
                           path, _(causeOf(rc).c_str()), why));
                throw HostError(
                    _f("The database {} lacks a table or column the host needs ({}); run `srfs1 init {}` "
                       "to add the missing tables.",
                       path, why, shellQuoted(path)));
            }
            s = Stmt(st);
        };
        prep(wr, getTnm, "SELECT CODIGO, NOMBRE FROM TNM WHERE CODIGO = ?1 ORDER BY rowid LIMIT 1");
        prep(wr, getEmv, employeeVariableSql());
        prep(wr, addEmv, "INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) VALUES (?1, ?2, ?3, ?4)");
        prep(wr, putEmv, "UPDATE EMV SET VALOR = ?3 WHERE EMPLEADO = ?1 AND VARIABLE = ?2");
        prep(wr, addRru, "INSERT INTO RRU(RUN, CREATED, RECORD) VALUES (?1, ?3, ?2)");
        prep(wr, putEmp, "UPDATE EMP SET PORC_RFTE = ?2, PROCEDIMTO = ?3 WHERE EMPLEADO = ?1");
        prep(wr, begin, "BEGIN IMMEDIATE");
        prep(wr, commitStmt, "COMMIT");
        prep(rd, getTnmRd, "SELECT CODIGO, NOMBRE FROM TNM WHERE CODIGO = ?1 ORDER BY rowid LIMIT 1");
        prep(rd, getEmvRd, employeeVariableSql());
        prep(rd, movOf, historySql());
        prep(rd, vtrOf, variablesSql());
        prep(rd, essoOf,
             "SELECT VALOR FROM ESSO WHERE TABLA = ?1 AND ANO = ?2 AND VALOR IS NOT NULL ORDER BY rowid LIMIT 1");
        {
            // The other tables the host reads by name, checked now so that a
            // missing one is told at opening rather than in the middle of a run.
            for (const char* sql :
                 {"SELECT EMPLEADO, APELLIDOS, NOMBRES, F_ANTIGUEDAD, NOMINA, COD_NOM2, "
                  "REL_LABORAL, PROCEDIMTO, PORC_RFTE, COD_AUX, FACT_PREST, ESTADO, IND_P_LIQ FROM EMP",
                  "SELECT CLASE_TIMP, N_VAR_TRAB, VRB_SLD, PRC_OBL, EXN_SEM FROM PRF",
                  "SELECT EMPLEADO, F_ANTIGUEDAD, F_RETIRO FROM EMR",
                  "SELECT CONCEPTO, NOMBRE, EMPLEADO, VALOR FROM PAR", "SELECT AGRUPACION, CONCEPTO, FACTOR FROM AGR",
                  "SELECT CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT, ANO FROM TIM",
                  "SELECT SAL_MIN_LEGA, SAL_MIN_EMPR, SAL_MIN_CONV, PORC_SAL_INT, REL_SALIN FROM VSY",
                  "SELECT CONCEPTO, NOMBRE FROM CPT"}) {
                Stmt probe;
                prep(rd, probe, sql);
            }
        }
        // Nothing sent through the reading connection can write, whatever
        // the authorizer lets through.
        sqlite3_exec(rd, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
        // No text or blob made by a statement from outside grows past what a
        // payroll value needs: one function call (randomblob, zeroblob,
        // replace, printf) cannot work for minutes between two checks of the
        // selection's time limit. (A heap limit would need SQLite's memory
        // count, which is switched off for speed; see configureLibrary.)
        sqlite3_limit(rd, SQLITE_LIMIT_LENGTH, kReadValueLimit);
        loadVsy();
        // The first concept by code, when there is one; the host program may
        // choose another with useConcept().
        try {
            useConcept("");
        } catch (const DatabaseFault&) { throw; } catch (const HostError&) {
        }
    } catch (...) {
        cursors.clear();
        getTnm = Stmt();
        getEmv = Stmt();
        getTnmRd = Stmt();
        getEmvRd = Stmt();
        addEmv = Stmt();
        putEmv = Stmt();
        addRru = Stmt();
        putEmp = Stmt();
        begin = Stmt();
        commitStmt = Stmt();
        movOf = Stmt();
        vtrOf = Stmt();
        essoOf = Stmt();
        sqlite3_close_v2(rd);
        sqlite3_close_v2(wr);
        throw;
    }
}

SqliteHost::Impl::~Impl() {
    // The writes handed to the writer are done first; a failure it found
    // has rolled its batch back.
    if (writer) {
        quietWriter(nullptr);
        writer.reset();
    }
    stopReaders();
    checkpointer.reset();
    // Writes already made are complete rows: keep them (never after the run
    // stopped on a failure).
    if (inTxn && !stopped()) commit();
    releaseRunLock();
    if (ctx.db == this) ctx.db = nullptr;
    if (ctx.services == this) ctx.services = nullptr;
    cursors.clear();
    sqlite3_close_v2(rd);
    sqlite3_close_v2(wr);
}

void SqliteHost::Impl::loadVsy() {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(rd,
                                "SELECT SAL_MIN_LEGA, SAL_MIN_EMPR, SAL_MIN_CONV, PORC_SAL_INT, REL_SALIN FROM VSY "
                                "ORDER BY rowid LIMIT 1",
                                -1, &s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        const int code = sqlite3_extended_errcode(rd);
        const std::string why = sqlite3_errmsg(rd);
        sqlite3_finalize(s);
        throw DatabaseFault(
            _f("The system values (VSY) of {} cannot be read: {} ({}); check the file and the disk, "
               "then run again.",
               path, _(causeOf(code).c_str()), why));
    }
    if (rc == SQLITE_ROW) {
        ctx.vsy.SAL_MIN_LEGA = sqlite3_column_double(s, 0);
        ctx.vsy.SAL_MIN_EMPR = sqlite3_column_double(s, 1);
        ctx.vsy.SAL_MIN_CONV = sqlite3_column_double(s, 2);
        ctx.vsy.Porc_Sal_Int = sqlite3_column_double(s, 3);
        ctx.vsy.Rel_SalIn = columnText(s, 4);
    }
    sqlite3_finalize(s);
}

void SqliteHost::Impl::useConcept(const std::string& code) {
    sqlite3_stmt* s = nullptr;
    bool any = code.empty() || isBlank(code);
    const char* sql = any ? "SELECT CONCEPTO, NOMBRE FROM CPT ORDER BY CONCEPTO LIMIT 1"
                          : "SELECT CONCEPTO, NOMBRE FROM CPT WHERE CONCEPTO = ?1 LIMIT 1";
    bool found = false;
    int rc = sqlite3_prepare_v2(rd, sql, -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        if (!any) bindText(s, 1, rtrim(code));
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            ctx.cpt.Concepto = columnText(s, 0);
            ctx.cpt.NOMBRE = columnText(s, 1);
            found = true;
        }
    }
    const int ec = sqlite3_extended_errcode(rd);
    const std::string msg = sqlite3_errmsg(rd);
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // A page that cannot be read is not an empty table.
        const std::string problem = quickCheck(rd);
        throw DatabaseFault(
            _f("The concept table CPT of {} cannot be read: {} ({}); check the file and the disk, then "
               "run again.",
               path,
               _(!problem.empty()                                    ? "the file is damaged"
                 : causeOf(ec) == std::string("the file is damaged") ? "a read of the disk failed"
                                                                     : causeOf(ec).c_str()),
               problem.empty() ? msg : problem));
    }
    if (!found) {
        if (any)
            throw HostError(
                _f("The concept table CPT of {} is empty; add the concept that carries the withholding "
                   "policy.",
                   path));
        throw HostError(
            _f("The concept {} is not in the concept table CPT of {}; give one of its codes.", trimmed(code), path));
    }
}

// ------------------------------------------------------------------ errors

bool SqliteHost::Impl::fail(Table t, std::string error, std::string fileError, int code) {
    // A wait for the lock that reached its limit is more than a busy lock.
    const Failure kind = (code & 0xff) == SQLITE_BUSY && lockGaveUp ? Failure::LockTimeout : failureOf(code);
    return setError(err, t, std::move(error), std::move(fileError), code, kind);
}

bool SqliteHost::Impl::failDb(Table t, const char* error, sqlite3* db) {
    const int rc = sqlite3_extended_errcode(db);
    std::string why = sqlite3_errmsg(db);
    // A wait for the lock that reached its limit says how long it waited.
    if ((rc & 0xff) == SQLITE_BUSY && lockGaveUp)
        why += ": another program held its lock for more than " + seconds(lockTimeout) + " s";
    return fail(t, error, why, rc);
}

bool SqliteHost::Impl::stopRun(Table t, std::string_view doing, int rc, std::string_view detail, sqlite3* db) {
    if (stopped()) {
        err = stopError;
        return false;
    }
    // Outside a run there is nothing to stop: the operation fails alone.
    if (!inRun) return fail(t, t == Table::RRU || t == Table::EMV ? kErrAdd : kErrFetch, std::string(detail), rc);
    giveUpBatch();
    // The temporary file of the selection is in the temporary folder, not
    // next to the database.
    const bool tempFile = doing == kPuttingAside || doing == kReadingBack;
    std::string cause = tempFile ? causeOf(rc) : causeOf(rc, path);
    std::string shownCause = _(cause.c_str());
    std::string what(detail);
    if ((rc & 0xff) == SQLITE_BUSY && lockGaveUp) {
        static constexpr const char* kHeld = N_("another program held its lock for more than {} s");
        cause = english(kHeld, seconds(lockTimeout));
        shownCause = _f(kHeld, seconds(lockTimeout));
    }
    // A read that fails on a damaged page says so; a read that gave bad
    // bytes once while the file checks whole was the disk's error.
    if (db != nullptr && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED && (rc & 0xff) != SQLITE_FULL) {
        if (std::string problem = quickCheck(db); !problem.empty()) {
            cause = "the file is damaged";
            shownCause = _(cause.c_str());
            what = problem;
        } else if (cause == "the file is damaged") {
            cause = "a read of the disk failed";
            shownCause = _(cause.c_str());
        }
    }
    // A write the database refused, or one that found no row, learned by
    // the writer after the rules went on: the run stops as on a server.
    const bool refused = (rc & 0xff) == SQLITE_CONSTRAINT;
    if (refused || rc == SQLITE_NOTFOUND) {
        cause =
            refused ? N_("the database refused a row the run writes") : N_("a row the run writes back is missing");
        shownCause = _(cause.c_str());
    }
    const long n = committedWritten;
    const char* todo = tempFile  ? (cause == "the disk is full"
                                        ? N_("free space in the temporary folder (TMPDIR, else /var/tmp or /tmp) "
                                              "and run again")
                                        : N_("check the temporary folder (TMPDIR, else /var/tmp or /tmp) and its "
                                              "disk, then run again"))
                       : refused ? N_("find what refused it (a key, a check or a trigger) and run again")
                       : rc == SQLITE_NOTFOUND
                           ? N_("check that the employees and their variables are in the database, then run again")
                       : cause == "the disk is full" ? N_("free space on the disk and run again")
                       : (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED
                           ? N_("run again when the other program has finished")
                       : (rc & 0xff) == SQLITE_READONLY ? N_("make the file and its folder writable, then run again")
                       : cause == "the file is damaged" ? N_("restore the database from a backup")
                                                        : N_("check the disk and the file, then run again");
    // The trace and the run record keep the English sentence; the user is
    // told it in his language.
    static constexpr const char* kStopOne =
        N_("The run stopped {} the database {}: {} ({}); {} employee was written back before it and none after; {}.");
    static constexpr const char* kStopMany = N_(
        "The run stopped {} the database {}: {} ({}); {} employees were written back before it and none after; {}.");
    const std::string doingText(doing);
    stop.sentence = english(n == 1 ? kStopOne : kStopMany, doingText, path, cause, what, n, todo);
    stopShown = _f(n == 1 ? kStopOne : kStopMany, _(doingText.c_str()), path, shownCause, what, n, _(todo));
    fail(t, kErrTransaction, stop.sentence, rc);
    stop.kind = err.kind == Failure::None ? Failure::Other : err.kind;
    stop.committed = n;
    stopError = err;
    return false;
}

void SqliteHost::Impl::giveUpBatch() {
    // The writer's writes are done first (a failure it found is this one's
    // consequence or is told by this one), so the count below is exact.
    if (writer) quietWriter(nullptr);
    // What the database had not committed is gone (or goes now): the rows
    // written back are those of the committed batches.
    if (!sqlite3_get_autocommit(wr)) sqlite3_exec(wr, "ROLLBACK", nullptr, nullptr, nullptr);
    inTxn = false;
    pendingWritten = 0;
    // The run record counts the employee rows it holds: those committed.
    if (recordOpen) {
        sqlite3_stmt* n = nullptr;
        if (sqlite3_prepare_v2(wr, "SELECT count(*) FROM SRFS_RUN_EMP WHERE RUN = ?1", -1, &n, nullptr) ==
            SQLITE_OK) {
            bindText(n, 1, runId);
            if (sqlite3_step(n) == SQLITE_ROW) recordSeq = static_cast<long>(sqlite3_column_int64(n, 0));
        }
        sqlite3_finalize(n);
    }
}

bool SqliteHost::Impl::guardCommits(const std::function<bool()>& guard) {
    if (!inRun) return false;
    commitGuard = guard;
    return true;
}

bool SqliteHost::Impl::guardedCommit() {
    if (!commitGuard || stopped() || commitGuard()) return !stopped();
    // The text file could not take the lines of the employees this batch
    // would make written: the batch goes, and the run stops as on a failure
    // of the database (the file's own sentence is told with the outputs).
    giveUpBatch();
    const long n = committedWritten;
    static constexpr const char* kOne =
        N_("The run stopped because its text file could not take the lines of the employees being written; {} "
           "employee was written back before it and none after; see the text file's sentence below.");
    static constexpr const char* kMany =
        N_("The run stopped because its text file could not take the lines of the employees being written; {} "
           "employees were written back before it and none after; see the text file's sentence below.");
    stop.sentence = english(n == 1 ? kOne : kMany, n);
    stopShown = _f(n == 1 ? kOne : kMany, n);
    fail(Table::EMP, kErrTransaction, stop.sentence, SQLITE_IOERR_WRITE);
    stop.kind = Failure::Other;
    stop.committed = n;
    stopError = err;
    return false;
}

bool SqliteHost::Impl::writeFailed(Table t, const char* error, int rc) {
    const bool gaveUp = inTxn && sqlite3_get_autocommit(wr);
    if ((rc & 0xff) == SQLITE_CONSTRAINT && !gaveUp && !inRun) {
        // A key, a check or a trigger refused this one row, outside a run.
        // In a run it stops the run, as when the writer's thread learns it
        // (writes.cpp), so that a run behaves the same with or without it.
        const bool duplicate = rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE;
        return fail(t, duplicate ? kErrDuplicate : (t == Table::RRU ? error : kErrRefused), sqlite3_errmsg(wr), rc);
    }
    const std::string detail = sqlite3_errmsg(wr);
    const char* doing = t == Table::RRU   ? N_("writing the trace to")
                        : t == Table::EMP ? N_("writing an employee back to")
                                          : N_("storing an employee variable in");
    return stopRun(t, doing, gaveUp && (rc & 0xff) == SQLITE_CONSTRAINT ? SQLITE_ABORT_ROLLBACK : rc, detail,
                   nullptr);
}

bool SqliteHost::Impl::readFailed(Table t, std::string_view doing, int rc, sqlite3* db) {
    return stopRun(t, doing, rc, sqlite3_errmsg(db), db);
}

// ------------------------------------------------------------------ statements

bool SqliteHost::Impl::prepareChecked(Table t, std::string_view sql, Stmt& out, std::string_view* parsed) {
    AuthCheck check;
    sqlite3_set_authorizer(rd, readOnlyAuthorizer, &check);
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(rd, sql.data(), static_cast<int>(sql.size()), &s, &tail);
    sqlite3_set_authorizer(rd, nullptr, nullptr);
    Stmt stmt(s);
    if (rc != SQLITE_OK) {
        if (!check.denied.empty() || rc == SQLITE_AUTH)
            return fail(t, kErrStatement,
                        std::string(kNotSingleSelect) + " (" +
                            (check.denied.empty() ? std::string("not authorized") : check.denied) +
                            " is not allowed)",
                        rc);
        const int code = sqlite3_extended_errcode(rd);
        if (isDatabaseFault(code)) return readFailed(t, N_("preparing a statement on"), code, rd);
        return failDb(t, kErrStatement, rd);
    }
    const char* end = sql.data() + sql.size();
    if (!stmt)
        return fail(t, kErrStatement, std::string(kNotSingleSelect) + " (the statement is empty)", SQLITE_MISUSE);
    if (!blankTail(tail, end))
        return fail(t, kErrStatement,
                    std::string(kNotSingleSelect) + " (text after the first statement: " +
                        std::string(
                            ltrim(std::string_view(tail, static_cast<std::size_t>(end - tail))).substr(0, 60)) +
                        ")",
                    SQLITE_MISUSE);
    if (!sqlite3_stmt_readonly(stmt.get()) || sqlite3_stmt_isexplain(stmt.get()) != 0)
        return fail(t, kErrStatement, kNotSingleSelect, SQLITE_MISUSE);
    if (parsed) *parsed = std::string_view(sql.data(), static_cast<std::size_t>(tail - sql.data()));
    out = std::move(stmt);
    return true;
}

bool SqliteHost::Impl::send(Table t, std::string_view sql) {
    err = {};
    if (t != Table::EMP && t != Table::PRF && t != Table::EMR)
        return fail(t, kErrTable, "statements are sent to EMP, PRF or EMR only", SQLITE_MISUSE);
    Cursor& c = cursors[t];
    c.stmt = Stmt();
    c.done = true;
    c.field.clear();
    c.readAll = false;
    if (t == Table::EMP) {
        empAhead.clear();
        toHandIn.clear();
        empAheadEnd = empAheadFailed = false;
        spill.reset();
        spillTried = false;
    }
    std::string_view text = rtrim(sql);
    if (!prepareChecked(t, text, c.stmt)) return false;
    if (t == Table::EMP) selectionSql = std::string(text);
    int n = sqlite3_column_count(c.stmt.get());
    c.field.assign(static_cast<std::size_t>(n), -1);
    std::vector<bool> taken(16, false);
    for (int i = 0; i < n; ++i) {
        std::string col = upperName(sqlite3_column_name(c.stmt.get(), i));
        int f = t == Table::EMP   ? fieldIndex(kEmpFields, col)
                : t == Table::PRF ? fieldIndex(kPrfFields, col)
                                  : fieldIndex(kEmrFields, col);
        // The first column of a name fills the field (a join may repeat names).
        if (f >= 0 && !taken[static_cast<std::size_t>(f)]) {
            taken[static_cast<std::size_t>(f)] = true;
            c.field[static_cast<std::size_t>(i)] = f;
        }
    }
    c.done = false;
    if (t == Table::PRF || t == Table::EMR) readAllRows(t, c);
    return true;
}

void SqliteHost::Impl::readAllRows(Table t, Cursor& c) {
    sqlite3_stmt* s = c.stmt.get();
    c.readAll = true;
    c.prfRows.clear();
    c.emrRows.clear();
    const int n = static_cast<int>(c.field.size());
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (t == Table::PRF) {
            PrfRecord& r = c.prfRows.emplace_back();
            for (int i = 0; i < n; ++i) fillPrf(r, c.field[static_cast<std::size_t>(i)], s, i);
        } else {
            EmrRecord& r = c.emrRows.emplace_back();
            for (int i = 0; i < n; ++i) fillEmr(r, c.field[static_cast<std::size_t>(i)], s, i);
        }
    }
    c.endRc = rc;
    c.endCode = rc == SQLITE_DONE ? 0 : sqlite3_extended_errcode(rd);
    c.endMessage = rc == SQLITE_DONE ? std::string() : std::string(sqlite3_errmsg(rd));
    sqlite3_reset(s);  // ends the read, so the file's log can be checkpointed
}

bool SqliteHost::Impl::next(Table t) {
    err = {};
    fetchFailed_ = false;
    if (t == Table::EMP) employeeBoundary();  // the employee before is complete
    auto it = cursors.find(t);
    if (it == cursors.end() || it->second.done || !it->second.stmt) return false;
    Cursor& c = it->second;
    if (stopped()) {
        // Nothing more is read for a run that stopped on a failure.
        c.done = true;
        fetchFailed_ = true;
        err = stopError;
        return false;
    }
    // Rows fetched ahead are handed out first, also after the run ended.
    if (t == Table::EMP && (inRun || spill || !empAhead.empty() || empAheadEnd)) return nextAhead(c);
    if (c.readAll) {
        if (t == Table::PRF && !c.prfRows.empty()) {
            ctx.prf = std::move(c.prfRows.front());
            c.prfRows.pop_front();
            return true;
        }
        if (t == Table::EMR && !c.emrRows.empty()) {
            ctx.emr = std::move(c.emrRows.front());
            c.emrRows.pop_front();
            return true;
        }
        c.done = true;
        if (c.endRc == SQLITE_DONE) return false;
        // A row that cannot be read is not the end of the rows.
        fetchFailed_ = true;
        return stopRun(t,
                       t == Table::PRF ? N_("reading the withholding profile from")
                                       : N_("reading the service history from"),
                       c.endCode, c.endMessage, rd);
    }
    sqlite3_stmt* s = c.stmt.get();
    int rc = t == Table::EMP ? stepSelection(s) : sqlite3_step(s);
    if (rc == SQLITE_DONE) {
        c.done = true;
        sqlite3_reset(s);  // ends the read, so the file's log can be checkpointed
        return false;
    }
    if (rc != SQLITE_ROW) {
        c.done = true;
        fetchFailed_ = true;
        const int code = sqlite3_extended_errcode(rd);
        if (t == Table::EMP && !isDatabaseFault(code) && !selectionStopped(t, rc)) {
            // The selection's own error (the user's filter failing on a
            // row): the selection is refused there.
            failDb(t, kErrFetch, rd);
        } else if (!selectionStopped(t, rc)) {
            // A row that cannot be read is not the end of the rows.
            const std::string msg = sqlite3_errmsg(rd);
            sqlite3_reset(s);
            return stopRun(t,
                           t == Table::EMP   ? N_("reading the employees from")
                           : t == Table::PRF ? N_("reading the withholding profile from")
                                             : N_("reading the service history from"),
                           code, msg, rd);
        }
        sqlite3_reset(s);
        return false;
    }
    // A fetched row replaces the whole record: a column the statement does not
    // return leaves its field empty, never the previous row's value.
    int n = static_cast<int>(c.field.size());
    switch (t) {
        case Table::EMP: {
            ctx.emp = EmpRecord{};
            for (int i = 0; i < n; ++i) fillEmp(ctx.emp, c.field[static_cast<std::size_t>(i)], s, i);
            break;
        }
        case Table::PRF: {
            ctx.prf = PrfRecord{};
            for (int i = 0; i < n; ++i) fillPrf(ctx.prf, c.field[static_cast<std::size_t>(i)], s, i);
            break;
        }
        case Table::EMR: {
            ctx.emr = EmrRecord{};
            for (int i = 0; i < n; ++i) fillEmr(ctx.emr, c.field[static_cast<std::size_t>(i)], s, i);
            break;
        }
        default: break;
    }
    return true;
}

// Puts every row of the selection aside in a private temporary file, in the
// statement's order and with its values as they are read (selection_spill.h):
// with the history readers on a thread of its own, which the run takes the
// rows from as they come, else here before the first row is taken. How the
// statement ended (its last row, a row that failed to read, its time limit)
// is kept and told once the run reaches the end of the rows put aside.
// False, with the statement untouched, when no temporary file can be made:
// the run then reads the statement as it goes.
bool SqliteHost::Impl::spillRows(Cursor& c) {
    spillTried = true;
    sqlite3_stmt* s = c.stmt.get();
    if (sqlite3_column_count(s) <= 0) return false;
    auto sp = sqlite::SelectionSpill::open();
    if (!sp) return false;
    if (historyThreads > 0 &&
        sp->startThread(path, fileId, selectionSql, c.field, prepareSelection, selectionLimit, selectionSpent)) {
        spill = std::move(sp);
        return true;
    }
    const int rc = sp->putAside(s, c.field, [this](sqlite3_stmt* st) { return stepSelection(st); });
    sqlite::SelectionEnd end;
    end.rc = rc;
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        end.code = sqlite3_extended_errcode(rd);
        end.message = sqlite3_errmsg(rd);
        // A wait for the lock that reached its limit says how long it waited.
        if ((end.code & 0xff) == SQLITE_BUSY && lockGaveUp)
            end.message += ": another program held its lock for more than " + seconds(lockTimeout) + " s";
        end.timedOut = selectionTimedOut;
    }
    sqlite3_reset(s);  // ends the read, so the file's log can be checkpointed
    sp->finish(std::move(end));
    spill = std::move(sp);
    return true;
}

// The ahead rows stop at a failure, told when the run reaches it.
void SqliteHost::Impl::aheadFailed(const char* doing, bool onFile) {
    empAheadFailed = true;
    empAheadFault = isDatabaseFault(err.errorCode);
    empAheadError = err;
    empAheadDoing = doing;
    empAheadOnFile = onFile;
    err = {};
}

// The next row of the selection into r: from the rows put aside when there
// are, else from the statement.
int SqliteHost::Impl::stepAhead(Cursor& c, EmpRecord& r) {
    const int n = static_cast<int>(c.field.size());
    if (!spill) {
        sqlite3_stmt* s = c.stmt.get();
        const int rc = stepSelection(s);
        if (rc == SQLITE_ROW) {
            for (int i = 0; i < n; ++i) fillEmp(r, c.field[static_cast<std::size_t>(i)], s, i);
            return rc;
        }
        if (rc != SQLITE_DONE) {
            if (!selectionStopped(Table::EMP, rc)) failDb(Table::EMP, kErrFetch, rd);
            aheadFailed(N_("reading the employees from"), true);
        }
        sqlite3_reset(s);  // ends the read, so the file's log can be checkpointed
        return rc;
    }
    if (empAheadFailed) return SQLITE_ERROR;
    switch (spill->take(r)) {
        case sqlite::SelectionSpill::Took::Row: return SQLITE_ROW;
        case sqlite::SelectionSpill::Took::End: {
            const sqlite::SelectionEnd& end = spill->end();
            if (end.rc == SQLITE_DONE) return SQLITE_DONE;
            if ((end.rc & 0xff) == SQLITE_INTERRUPT && end.timedOut)
                selectionTimeExceeded(Table::EMP);
            else
                fail(Table::EMP, kErrFetch, end.message, end.code);
            aheadFailed(N_("reading the employees from"), true);
            return end.rc;
        }
        case sqlite::SelectionSpill::Took::WriteFailed:
            // The rows after these could not be put aside: the run stops
            // there, never at a shorter selection.
            fail(Table::EMP, kErrFetch, "a temporary file in the temporary folder could not be written",
                 spill->failure());
            aheadFailed(kPuttingAside, false);
            return SQLITE_IOERR;
        case sqlite::SelectionSpill::Took::ReadFailed:
            fail(Table::EMP, kErrFetch, "a temporary file in the temporary folder could not be read back",
                 spill->failure());
            aheadFailed(kReadingBack, false);
            return SQLITE_IOERR;
    }
    return SQLITE_ERROR;
}

// The employee selection of a run, fetched ahead: the rows come out in the
// statement's order with the same contents, and a row that fails to read is
// told when the run reaches it, after the rows before it.
bool SqliteHost::Impl::nextAhead(Cursor& c) {
    // The readers open their connections while the run calculates its first
    // employee; they are handed reads from the second on.
    if (!readers && inRun && historyThreads > 0)
        readers = std::make_unique<HistoryReaders>(path, fileId, historyThreads, groupsOfConcept);
    if (inRun && !spillTried && !empAheadEnd) spillRows(c);
    while (!empAheadEnd && empAhead.size() < kEmployeesAhead) {
        // Read where it is kept: a fresh record, then the row's fields.
        EmpRecord& r = empAhead.emplace_back();
        if (stepAhead(c, r) == SQLITE_ROW) {
            toHandIn.emplace_back(r.EMPLEADO.trimmed());
            continue;
        }
        empAhead.pop_back();
        empAheadEnd = true;
    }
    handIn();
    if (empAhead.empty()) {
        c.done = true;
        if (empAheadFailed) {
            fetchFailed_ = true;
            err = empAheadError;
            // A row that could not be read, told when the run reaches it.
            if (empAheadFault)
                return stopRun(Table::EMP, empAheadDoing, empAheadError.errorCode, empAheadError.fileError,
                               empAheadOnFile ? rd : nullptr);
        }
        return false;
    }
    // An employee reached before the span was known is read by the run.
    if (!toHandIn.empty() && toHandIn.front() == empAhead.front().EMPLEADO.trimmed()) toHandIn.pop_front();
    ctx.emp = std::move(empAhead.front());
    empAhead.pop_front();
    return true;
}

// Hands the employees fetched ahead to the history readers once the run's
// span of windows is known (after its first employee), a batch at a time so
// that the readers are woken once for several employees.
void SqliteHost::Impl::handIn() {
    if (!readers || toHandIn.empty() || !spanSet || !agrLoaded) return;
    const bool behind = readers->pending() <= static_cast<std::size_t>(historyThreads);
    if (toHandIn.size() < kHandInBatch && !empAheadEnd && !behind) return;
    readers->request(toHandIn, spanFirst, spanLast, movements.size(), emvAsked);
    toHandIn.clear();
}

void SqliteHost::Impl::stopReaders() { readers.reset(); }

long SqliteHost::Impl::countRows(std::string_view sql) {
    Stmt first;
    std::string_view parsed;
    if (!prepareChecked(Table::EMP, rtrim(sql), first, &parsed)) return -1;
    first = Stmt();
    std::string_view body = rtrim(parsed);
    while (!body.empty() && (body.back() == ';' || body.back() == ' ' || body.back() == '\n' || body.back() == '\t' ||
                             body.back() == '\r'))
        body.remove_suffix(1);
    std::string wrapped = "SELECT count(*) FROM (" + std::string(body) + "\n)";
    Stmt counter;
    if (!prepareChecked(Table::EMP, wrapped, counter)) return -1;
    // The count does the selection's work once more: under the same limit,
    // and a count past it leaves the selection none of its time.
    const auto spentBefore = selectionSpent;
    int rc = stepSelection(counter.get());
    if (rc != SQLITE_ROW) {
        if (!selectionStopped(Table::EMP, rc)) failDb(Table::EMP, kErrStatement, rd);
        return -1;
    }
    selectionSpent = spentBefore;
    return static_cast<long>(sqlite3_column_int64(counter.get(), 0));
}

int SqliteHost::Impl::stepSelection(sqlite3_stmt* s) {
    selectionStart = std::chrono::steady_clock::now();
    selectionTimedOut = false;
    sqlite3_progress_handler(rd, kSelectionCheckSteps, selectionProgress, this);
    const int rc = sqlite3_step(s);
    sqlite3_progress_handler(rd, 0, nullptr, nullptr);
    selectionSpent += std::chrono::steady_clock::now() - selectionStart;
    return rc;
}

bool SqliteHost::Impl::selectionStopped(Table t, int rc) {
    if ((rc & 0xff) != SQLITE_INTERRUPT || !selectionTimedOut) return false;
    selectionTimeExceeded(t);
    return true;
}

void SqliteHost::Impl::selectionTimeExceeded(Table t) {
    fail(t, kErrStatement,
         "the employee selection took more than " + seconds(selectionLimit) +
             " s of the database's work; narrow the filter or give a longer --selection-timeout",
         SQLITE_INTERRUPT);
}

// ------------------------------------------------------------------ the log

// Copies the log's pages into the file and has the next batch write the log
// from its beginning again, once the log has grown past kCheckpointFrames,
// so that the log stays small however long the run. The history readers
// and other programs' readers keep reading meanwhile; when one of them
// still reads older pages after a short wait, or the checkpoint fails, the
// pages stay in the log, where every reader finds them, and a later batch
// tries again. What was committed is never at stake.
void SqliteHost::Impl::checkpointLog() {
    if (walPages < kCheckpointFrames) {
        if (walPages - walPagesCopied < kCopyFrames) return;
        walPagesCopied = walPages;
        if (!checkpointer) {
            try {
                checkpointer = std::make_unique<Checkpointer>(path, fileId);
            } catch (const std::system_error&) {
                return;  // no thread: the run's thread copies the pages at the next restart
            }
        }
        checkpointer->poke();
        return;
    }
    std::chrono::steady_clock::time_point since;
    sqlite3_busy_handler(wr, checkpointWait, &since);
    int logged = 0, copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(wr, "main", SQLITE_CHECKPOINT_RESTART, &logged, &copied);
    sqlite3_busy_handler(wr, lockWait, this);
    if (rc == SQLITE_OK) walPages = walPagesCopied = 0;
}

// ------------------------------------------------------------------ runs

void SqliteHost::Impl::beginRun() {
    if (inTxn) commit();
    // A statement a previous run left unread would hold that run's view of
    // the file: this run reads afresh.
    for (auto& [t, c] : cursors) {
        if (c.stmt) sqlite3_reset(c.stmt.get());
        c.done = true;
    }
    inRun = true;
    stop = RunStop{};
    stopShown.clear();
    stopError = {};
    committedWritten = pendingWritten = 0;
    employeesInTxn = 0;
    selectionSpent = {};
    selectionTimedOut = false;
    emvOverlay.clear();
    emvWritten.clear();
    emvAsked.clear();
    spill.reset();
    spillTried = false;
    resetCaches();
    startWriter();
}

void SqliteHost::Impl::endRun() {
    if (!inRun) return;  // ended already (the frame ends the run before its outputs close)
    endWriter();
    if (inTxn && guardedCommit()) commit();
    commitGuard = nullptr;
    if (stopped()) {
        // The failure is told in the trace once, in a transaction of its own
        // (the batch it stopped is gone); when even that cannot be written,
        // the terminal still says it.
        // A run stopped by another program's lock does not wait for it
        // once more.
        const int primary = stopError.errorCode & 0xff;
        ctx.rru.RECORD = stop.sentence;
        if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED &&
            sqlite3_exec(wr, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = addRru.fresh();
            bindText(s, 1, runId);
            bindText(s, 2, ctx.rru.RECORD.trimmed());
            bindText(s, 3, traceClock.now());
            const int rc = sqlite3_step(s);
            sqlite3_reset(s);
            sqlite3_exec(wr, rc == SQLITE_DONE ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
            if (!sqlite3_get_autocommit(wr)) sqlite3_exec(wr, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        ctx.summary.databaseFailure = stop.sentence;
        ctx.summary.databaseFailureShown = stopShown;
    }
    if (!ctx.dryRun) ctx.summary.written = committedWritten;
    // No read of the file is left behind the run (the rows put aside stay).
    if (spill) spill->finishReading();
    checkpointer.reset();
    inRun = false;
    vtrLoaded = false;
    aheadTried = aheadValid = false;
    stopReaders();
    emvOverlay.clear();
    emvWritten.clear();
    emvAsked.clear();
}

// ------------------------------------------------------------------ SqliteHost

SqliteHost::SqliteHost(HostContext& ctx, const std::string& path) : impl_(std::make_unique<Impl>(ctx, path)) {
    ctx.db = impl_.get();
    ctx.services = impl_.get();
}

SqliteHost::~SqliteHost() = default;

sqlite3* SqliteHost::handle() const { return impl_->wr; }

bool SqliteHost::waitForWriter() { return impl_->drainWriter(); }

const std::string& SqliteHost::runId() const { return impl_->runId; }

void SqliteHost::setHistoryReaders(int threads) {
    impl_->stopReaders();
    impl_->historyThreads = std::clamp(threads, 0, kMaxHistoryReaders);
}

void SqliteHost::setLockTimeout(std::chrono::milliseconds limit, std::function<void(const std::string&)> notice) {
    impl_->lockTimeout = std::max(limit, std::chrono::milliseconds(0));
    impl_->waitNotice = std::move(notice);
}

void SqliteHost::setSelectionTimeLimit(std::chrono::milliseconds limit) {
    impl_->selectionLimit = std::max(limit, std::chrono::milliseconds(1));
}

void SqliteHost::setBatchEmployees(long employees) { impl_->batchEmployees = std::max(employees, 1L); }

void SqliteHost::setWriterThread(std::optional<bool> on) { impl_->writerWanted = on; }

void SqliteHost::setBatchClock(BatchClock clock) {
    impl_->batchClock = clock ? std::move(clock) : BatchClock([] { return std::chrono::steady_clock::now(); });
}

void SqliteHost::useConcept(const std::string& code) { impl_->useConcept(code); }

}  // namespace srfs::host
