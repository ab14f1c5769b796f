// The run record on SQLite and the company's run lock.
//
// Every run, explanation and undo has a row in SRFS_RUN, written and
// committed when it starts (outcome "running") and completed when it ends;
// each selected employee has a row in SRFS_RUN_EMP, added in the transaction
// that holds his write-backs and his health variable, so that after a kill
// the record says exactly which employees were written.
//
// The run lock is an exclusive flock on the file DB.lock beside the
// database, held for the whole life of a run (the database's own lock is
// released between commits). A run row that says "running" while the lock is
// free belongs to a run that was interrupted.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <utility>

#include "host/i18n.h"
#include "host/sqlite/sqlite_host.h"
#include "host/sqlite/sqlite_internal.h"

namespace srfs::host {

using namespace sqlite;

namespace {

// Keeps "no value" (NULL) apart from an empty text. undoRun depends on it: a NULL old value makes
// it delete the variable, an empty one makes it write the blank back.
void bindOptional(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
    if (v)
        bindText(s, i, *v);
    else
        sqlite3_bind_null(s, i);
}

// A statement of the record's own, prepared for one use.
struct Once {
    sqlite3_stmt* s = nullptr;
    int rc = SQLITE_OK;
    // A failed prepare is only kept in rc and leaves s null, so ok() must be asked before anything
    // is bound. Finalizing a null statement does nothing.
    Once(sqlite3* db, const char* sql) { rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Once() { sqlite3_finalize(s); }
    // A copy would finalize the same statement twice.
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;
    bool ok() const { return rc == SQLITE_OK; }
};

}  // namespace

// ------------------------------------------------------------------ lock

bool SqliteHost::Impl::acquireRunLock(long waitMs) {
    // Tries the lock about every 50 ms until waitMs has passed. Zero or less gives a single try;
    // 120 gives tries at about 0, 50, 100 and 150 ms, the last one being past the deadline. A host
    // that already holds the lock succeeds at once.
    err = {};
    if (lockFd >= 0) return true;
    const std::string lp = lockPath();
    // The lock belongs to the open file, not to the process. O_CLOEXEC keeps a program started
    // from here from inheriting the descriptor and holding the lock after this process has died.
    int fd = ::open(lp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Table::RRU, kErrLock, lp + ": " + std::strerror(errno), SQLITE_CANTOPEN);
    // The steady clock does not jump when the system time is set, so the wait keeps its length.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    while (true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lockFd = fd;
            return true;
        }
        // A lock held elsewhere or a signal is worth another try. Any other error will not pass by
        // waiting, so it is reported at once.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // Saved first, because close may change errno.
            const int e = errno;
            ::close(fd);
            return fail(Table::RRU, kErrLock, lp + ": " + std::strerror(e), SQLITE_IOERR_LOCK);
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    return fail(Table::RRU, kErrLock, "another run holds " + lp, SQLITE_BUSY);
}

// The lock file stays on the disk. If it were removed, one run could hold the lock on the removed
// file while another makes and locks a new file of the same name.
void SqliteHost::Impl::releaseRunLock() {
    if (lockFd < 0) return;
    (void)::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    lockFd = -1;
}

// Finds out by taking the lock for a moment. The answer holds for that moment only, so a caller
// that needs the lock must still acquire it. A lock held by this host counts as not free.
bool SqliteHost::Impl::runLockIsFree() {
    if (lockFd >= 0) return false;
    // Without O_CREAT the question leaves no lock file behind.
    int fd = ::open(lockPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // never made: nobody holds it
    const bool got = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (got) (void)::flock(fd, LOCK_UN);
    ::close(fd);
    return got;
}

// ------------------------------------------------------------------ record

bool SqliteHost::Impl::openRunRecord(const RunDescription& d) {
    err = {};
    if (inTxn && !commit()) return false;
    // With the lock held, a run row still "running" is a run that died.
    if (lockFd >= 0 &&
        sqlite3_exec(wr, "UPDATE SRFS_RUN SET OUTCOME = 'interrupted' WHERE OUTCOME = 'running'", nullptr, nullptr,
                     nullptr) != SQLITE_OK &&
        isDatabaseFault(sqlite3_extended_errcode(wr)))
        return failDb(Table::RRU, kErrRecord, wr);  // the file failed or stayed locked: told once, not waited twice
    Once ins(wr,
             "INSERT INTO SRFS_RUN(ID, KIND, STARTED, OS_USER, USUARIO, DATABASE, F_I, F_F, ANO, FILTRO, MODE, "
             "DESTINO, DRY_RUN, VERSION, UNDOES, CONCEPTO, OUTCOME, REGLAS) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
             "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, 'running', ?17)");
    if (!ins.ok()) return failDb(Table::RRU, kErrRecord, wr);
    for (int attempt = 0; attempt < 3; ++attempt) {
        runId = newRunId();
        sqlite3_reset(ins.s);
        bindText(ins.s, 1, runId);
        bindText(ins.s, 2, d.kind);
        bindText(ins.s, 3, recordTime());
        bindText(ins.s, 4, d.osUser);
        bindText(ins.s, 5, d.user);
        bindText(ins.s, 6, d.database);
        bindText(ins.s, 7, d.from);
        bindText(ins.s, 8, d.to);
        bindText(ins.s, 9, d.year);
        bindText(ins.s, 10, d.filter);
        bindText(ins.s, 11, d.mode);
        bindText(ins.s, 12, d.destination);
        sqlite3_bind_int(ins.s, 13, d.dryRun ? 1 : 0);
        bindText(ins.s, 14, d.version);
        if (d.undoes.empty())
            sqlite3_bind_null(ins.s, 15);
        else
            bindText(ins.s, 15, d.undoes);
        bindText(ins.s, 16, d.conceptCode);
        bindText(ins.s, 17, d.rules);
        const int rc = sqlite3_step(ins.s);
        if (rc == SQLITE_DONE) {
            recordOpen = true;
            recordSeq = 0;
            employeeHeld = false;
            return true;
        }
        if (sqlite3_extended_errcode(wr) != SQLITE_CONSTRAINT_PRIMARYKEY) break;
    }
    return failDb(Table::RRU, kErrRecord, wr);
}

// Answers whether an employee's write-back still waits for his record row. A write to EMP or EMV
// raises the flag, and the answer then stays true for every table until recordEmployee or
// closeRunRecord lowers it. Without an open record it is false.
bool SqliteHost::Impl::holdForRecord(Table t) {
    if (!recordOpen) return false;
    if (t == Table::EMP || t == Table::EMV) employeeHeld = true;
    return employeeHeld;
}

bool SqliteHost::Impl::insertRecordRow(const EmployeeOutcome& o) {
    if (stepRecordRow(o, recordSeq + 1) != SQLITE_DONE) return failDb(Table::RRU, kErrRecord, wr);
    ++recordSeq;
    return true;
}

int SqliteHost::Impl::stepRecordRow(const EmployeeOutcome& o, long seq) {
    if (!addRunEmp) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(
                wr,
                "INSERT INTO SRFS_RUN_EMP(RUN, SEQ, EMPLEADO, NOMBRE, OLD_PORC_RFTE, OLD_PROCEDIMTO, "
                "NEW_PORC_RFTE, NEW_PROCEDIMTO, EMP_WRITTEN, VARIABLE, OLD_VALOR, NEW_VALOR, "
                "EMV_WRITTEN, FATE, REASON, TEXT_LINE, FIGURES_PACKED) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
                -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            return sqlite3_extended_errcode(wr);
        }
        addRunEmp = Stmt(st);
    }
    // The values are bound where they are, without a copy: they outlive
    // the one step below, and the next use clears the bindings first.
    auto bindKept = [](sqlite3_stmt* st, int i, std::string_view v) {
        sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    };
    auto bindKeptOptional = [&](sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
        if (v)
            bindKept(st, i, *v);
        else
            sqlite3_bind_null(st, i);
    };
    sqlite3_stmt* s = addRunEmp.fresh();
    bindKept(s, 1, runId);
    sqlite3_bind_int64(s, 2, seq);
    bindKept(s, 3, o.employee);
    bindKept(s, 4, o.name);
    sqlite3_bind_double(s, 5, o.oldPercentage);
    bindKept(s, 6, o.oldProcedure);
    if (o.calculated) {
        sqlite3_bind_double(s, 7, o.newPercentage);
        bindKept(s, 8, o.newProcedure);
    }
    sqlite3_bind_int(s, 9, o.employeeWritten ? 1 : 0);
    if (!o.healthVariable.empty()) bindKept(s, 10, o.healthVariable);
    bindKeptOptional(s, 11, o.oldHealth);
    bindKeptOptional(s, 12, o.newHealth);
    sqlite3_bind_int(s, 13, o.healthWritten ? 1 : 0);
    bindKept(s, 14, fateName(o.fate));
    bindKept(s, 15, o.reason);
    bindKeptOptional(s, 16, o.textLine);
    if (!o.figures.empty())
        sqlite3_bind_blob(s, 17, o.figures.data(), static_cast<int>(o.figures.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc;
}

// With the writer the row waits in its queue: it takes the outcome over.
bool SqliteHost::Impl::recordEmployee(EmployeeOutcome&& o) {
    if (!recordOpen || !writer) return recordEmployee(std::as_const(o));
    err = {};
    if (!startWrite(Table::RRU)) return false;
    WriteOp op;
    op.kind = WriteOp::Kind::RecordRow;
    op.outcome = std::make_unique<EmployeeOutcome>(std::move(o));
    op.seq = ++recordSeq;
    hand(std::move(op));
    employeeHeld = false;
    return true;
}

bool SqliteHost::Impl::recordEmployee(const EmployeeOutcome& o) {
    if (!recordOpen) return true;
    if (writer) return recordEmployee(EmployeeOutcome(o));
    err = {};
    if (!startWrite(Table::RRU)) return false;
    if (!insertRecordRow(o)) {
        // Without his row the record would not tell what this transaction
        // wrote: it is given up whole (the run stops on this failure).
        const DbError why = err;
        if (!sqlite3_get_autocommit(wr)) sqlite3_exec(wr, "ROLLBACK", nullptr, nullptr, nullptr);
        inTxn = false;
        employeeHeld = false;
        // The rows that remain are those committed before.
        Once n(wr, "SELECT count(*) FROM SRFS_RUN_EMP WHERE RUN = ?1");
        if (n.ok()) {
            bindText(n.s, 1, runId);
            if (sqlite3_step(n.s) == SQLITE_ROW) recordSeq = static_cast<long>(sqlite3_column_int64(n.s, 0));
        }
        err = why;
        // In a run this stops it like any other write of it (a refusal of
        // the row too, as when the writer's thread learns it); outside a
        // run the row fails alone.
        if (inRun) return stopRun(Table::RRU, N_("writing the run record to"), why.errorCode, why.fileError, nullptr);
        return false;
    }
    employeeHeld = false;
    return afterWrite(Table::RRU);
}

bool SqliteHost::Impl::closeRunRecord(const RunEnd& e) {
    if (!recordOpen) return true;
    err = {};
    employeeHeld = false;
    bool ok = !inTxn || commit();
    recordOpen = false;
    // Every employee row given must be in the file now: fewer means a
    // transaction of the run was lost (a failed commit, a rollback by the
    // engine), and with it the write-backs it held.
    long long committed = -1;
    {
        Once n(wr, "SELECT count(*) FROM SRFS_RUN_EMP WHERE RUN = ?1");
        if (n.ok()) {
            bindText(n.s, 1, runId);
            if (sqlite3_step(n.s) == SQLITE_ROW) committed = sqlite3_column_int64(n.s, 0);
        }
    }
    if (committed != recordSeq) ok = false;
    Once up(wr,
            "UPDATE SRFS_RUN SET ENDED = ?2, OUTCOME = ?3, NOTE = ?4, SELECTED = ?5, PROCESSED = ?6, WRITTEN = ?7, "
            "SKIPPED = ?8, FAILED = ?9, TEXT_FILE = ?10, HEADING = ?11 WHERE ID = ?1");
    if (!up.ok()) return failDb(Table::RRU, kErrRecord, wr);
    bindText(up.s, 1, runId);
    bindText(up.s, 2, recordTime());
    bindText(up.s, 3, ok ? e.outcome : std::string("failed"));
    std::string note = e.note;
    if (!ok)
        note += (note.empty() ? "" : "; ") + std::string("writes of the run were lost: ") +
                std::to_string(committed < 0 ? 0 : committed) + " of " + std::to_string(recordSeq) +
                " employee rows are in the record";
    bindText(up.s, 4, note);
    sqlite3_bind_int64(up.s, 5, e.selected);
    sqlite3_bind_int64(up.s, 6, e.processed);
    sqlite3_bind_int64(up.s, 7, e.written);
    sqlite3_bind_int64(up.s, 8, e.skipped);
    sqlite3_bind_int64(up.s, 9, e.failed);
    bindText(up.s, 10, e.textFile);
    bindOptional(up.s, 11, e.heading);
    if (sqlite3_step(up.s) != SQLITE_DONE) return failDb(Table::RRU, kErrRecord, wr);
    if (!ok) return fail(Table::RRU, kErrRecord, note, SQLITE_IOERR);
    // The run's commits are on the disk once the log is synced and copied
    // into the file: a sync that fails here fails the run, which the record
    // then says, as far as the file still takes it.
    const int rc = sqlite3_wal_checkpoint_v2(wr, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) {
        const std::string why = sqlite3_errmsg(wr);
        Once mark(wr, "UPDATE SRFS_RUN SET OUTCOME = 'failed', NOTE = ?2 WHERE ID = ?1");
        if (mark.ok()) {
            bindText(mark.s, 1, runId);
            bindText(mark.s, 2,
                     note + (note.empty() ? "" : "; ") + "the database could not be saved to the disk (" + why + ")");
            (void)sqlite3_step(mark.s);
        }
        return fail(Table::RRU, kErrRecord, "the database could not be saved to the disk (" + why + ")", rc);
    }
    return true;
}

// Loads the groupings at the first question. Trailing blanks are cut off, so a padded name finds
// the same grouping as the bare one.
int SqliteHost::Impl::groupingHasConcepts(std::string_view grouping) {
    if (!agrLoaded) loadGroupings();
    return groupingIndex.count(std::string(rtrim(grouping))) > 0 ? 1 : 0;
}

// ------------------------------------------------------------------ undo

std::vector<UndoOutcome> SqliteHost::Impl::undoRun(const std::string& run) {
    if (!recordOpen) throw HostError(_("An undo must be a recorded run of its own; open its record first."));
    long long runRow = 0;
    {
        Once q(wr, "SELECT rowid FROM SRFS_RUN WHERE ID = ?1");
        if (!q.ok()) throw HostError(_f("The run record of {} cannot be read ({}).", path, sqlite3_errmsg(wr)));
        bindText(q.s, 1, run);
        if (sqlite3_step(q.s) != SQLITE_ROW)
            throw HostError(
                _f("There is no run {} in the run record of {}; `srfs1 runs {}` lists the runs.", run, path, path));
        runRow = sqlite3_column_int64(q.s, 0);
    }
    auto dbFail = [&](const char* what) {
        // The database's own text, or its cause when it gave none.
        std::string why = sqlite3_errcode(wr) == SQLITE_OK ? causeOf(SQLITE_IOERR, path) : sqlite3_errmsg(wr);
        if (!sqlite3_get_autocommit(wr)) sqlite3_exec(wr, "ROLLBACK", nullptr, nullptr, nullptr);
        inTxn = false;
        // Shown in the user's language, kept in the run record in English.
        static constexpr const char* kFailed =
            N_("The undo failed while it {} ({}); nothing was put back, try again.");
        throw HostError(_f(kFailed, _(what), why), english(kFailed, what, why));
    };
    if (inTxn && !commit()) dbFail(N_("committed the run record"));
    // A run refuses a damaged file; so does the undo, before it writes.
    if (std::string problem = quickCheck(wr); !problem.empty()) {
        static constexpr const char* kDamaged =
            N_("The database file {} is damaged ({}); nothing was put back; restore it from a backup.");
        throw DatabaseFault(_f(kDamaged, path, problem), english(kDamaged, path, problem));
    }
    if (sqlite3_exec(wr, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        dbFail(N_("started its transaction"));
    inTxn = true;
    // A record row the undo cannot read as it was written is not put back
    // as 0: the undo is refused, naming it.
    auto refuseRow = [&](const std::string& employee, const char* column, const std::string& why) {
        sqlite3_exec(wr, "ROLLBACK", nullptr, nullptr, nullptr);
        inTxn = false;
        static constexpr const char* kUnreadable =
            N_("The run record of {} cannot be read: the row of employee {}, {} {}; nothing was put back.");
        throw HostError(_f(kUnreadable, run, employee, column, why),
                        english(kUnreadable, run, employee, column, why));
    };

    Once rows(wr,
              "SELECT EMPLEADO, coalesce(NOMBRE, ''), OLD_PORC_RFTE, OLD_PROCEDIMTO, NEW_PORC_RFTE, NEW_PROCEDIMTO, "
              "EMP_WRITTEN, coalesce(VARIABLE, ''), OLD_VALOR, NEW_VALOR, EMV_WRITTEN FROM SRFS_RUN_EMP "
              "WHERE RUN = ?1 AND (EMP_WRITTEN = 1 OR EMV_WRITTEN = 1) AND FATE <> 'unchanged' ORDER BY SEQ");
    Once later(wr,
               "SELECT r.ID, r.KIND = 'undo' AND r.UNDOES = ?4 FROM SRFS_RUN_EMP e JOIN SRFS_RUN r ON r.ID = e.RUN "
               "WHERE e.EMPLEADO = ?1 AND "
               "(e.EMP_WRITTEN = 1 OR e.EMV_WRITTEN = 1) AND e.FATE <> 'unchanged' AND r.rowid > ?2 AND r.ID <> ?3 "
               "ORDER BY r.rowid DESC LIMIT 1");
    Once empNow(wr, "SELECT PORC_RFTE, PROCEDIMTO FROM EMP WHERE EMPLEADO = ?1");
    Once emvNow(wr, "SELECT VALOR FROM EMV WHERE EMPLEADO = ?1 AND VARIABLE = ?2");
    Once putEmpOld(wr, "UPDATE EMP SET PORC_RFTE = ?2, PROCEDIMTO = ?3 WHERE EMPLEADO = ?1");
    Once delEmv(wr, "DELETE FROM EMV WHERE EMPLEADO = ?1 AND VARIABLE = ?2");
    Once setEmv(wr,
                "INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) VALUES (?1, ?2, ?3, "
                "coalesce((SELECT COD_AUX FROM EMP WHERE EMPLEADO = ?1), '')) "
                "ON CONFLICT(EMPLEADO, VARIABLE) DO UPDATE SET VALOR = excluded.VALOR");
    for (Once* q : {&rows, &later, &empNow, &emvNow, &putEmpOld, &delEmv, &setEmv})
        if (!q->ok()) dbFail(N_("prepared its statements"));
    bindText(rows.s, 1, run);

    auto optText = [](sqlite3_stmt* s, int i) -> std::optional<std::string> {
        if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
        return std::string(columnText(s, i));
    };
    auto step = [&](Once& q, const char* what) {
        const int rc = sqlite3_step(q.s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) dbFail(what);
        return rc == SQLITE_ROW;
    };
    std::vector<UndoOutcome> result;
    while (step(rows, N_("read the run's employees"))) {
        RecordedWrite w;
        w.employee = std::string(columnText(rows.s, 0));
        w.name = std::string(columnText(rows.s, 1));
        w.oldPercentage = sqlite3_column_double(rows.s, 2);
        w.oldProcedure = std::string(columnText(rows.s, 3));
        w.newPercentage = sqlite3_column_double(rows.s, 4);
        w.newProcedure = std::string(columnText(rows.s, 5));
        w.employeeWritten = sqlite3_column_int(rows.s, 6) != 0;
        w.variable = std::string(columnText(rows.s, 7));
        w.oldValue = optText(rows.s, 8);
        w.newValue = optText(rows.s, 9);
        w.healthWritten = sqlite3_column_int(rows.s, 10) != 0;
        if (w.employeeWritten)
            for (const auto& [col, name] : {std::pair{2, "OLD_PORC_RFTE"}, std::pair{4, "NEW_PORC_RFTE"}})
                if (std::string why = storedValueFault(StoredKind::Amount, storedValueAt(rows.s, col), false);
                    !why.empty())
                    refuseRow(w.employee, name, why);

        // What he holds now.
        CurrentValues now;
        sqlite3_reset(empNow.s);
        bindText(empNow.s, 1, w.employee);
        now.employeeThere = step(empNow, N_("read the employee row"));
        if (now.employeeThere) {
            now.percentage = sqlite3_column_double(empNow.s, 0);
            now.procedure = std::string(rtrim(columnText(empNow.s, 1)));
        }
        sqlite3_reset(empNow.s);
        if (w.healthWritten) {
            sqlite3_reset(emvNow.s);
            bindText(emvNow.s, 1, w.employee);
            bindText(emvNow.s, 2, w.variable);
            if (step(emvNow, N_("read the health variable")))
                now.health = std::string(rtrim(columnText(emvNow.s, 0)));
            sqlite3_reset(emvNow.s);
        }
        sqlite3_reset(later.s);
        bindText(later.s, 1, w.employee);
        sqlite3_bind_int64(later.s, 2, runRow);
        bindText(later.s, 3, runId);
        bindText(later.s, 4, run);
        if (step(later, N_("looked for later runs"))) {
            now.laterRun = std::string(columnText(later.s, 0));
            now.laterRunUndoesThisOne = sqlite3_column_int(later.s, 1) != 0;
        }
        sqlite3_reset(later.s);

        EmployeeOutcome o;
        UndoOutcome u = decideUndo(run, w, now, o);
        if (u.putBack) {
            if (w.employeeWritten) {
                sqlite3_reset(putEmpOld.s);
                bindText(putEmpOld.s, 1, w.employee);
                sqlite3_bind_double(putEmpOld.s, 2, w.oldPercentage);
                bindText(putEmpOld.s, 3, w.oldProcedure);
                step(putEmpOld, N_("put back the employee row"));
                sqlite3_reset(putEmpOld.s);
            }
            if (w.healthWritten) {
                Once& q = w.oldValue ? setEmv : delEmv;
                sqlite3_reset(q.s);
                bindText(q.s, 1, w.employee);
                bindText(q.s, 2, w.variable);
                if (w.oldValue) bindText(q.s, 3, *w.oldValue);
                step(q, N_("put back the health variable"));
                sqlite3_reset(q.s);
            }
        }
        if (!insertRecordRow(o)) dbFail(N_("wrote the run record"));
        result.push_back(std::move(u));
    }
    inTxn = false;
    if (sqlite3_exec(wr, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) dbFail(N_("committed"));
    return result;
}

std::vector<UndoOutcome> SqliteHost::undo(const std::string& run) { return impl_->undoRun(run); }

}  // namespace srfs::host
