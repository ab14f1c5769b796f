// The SQLite host's reads by key and its writes: the batches of a run
// committed between two employees, the employee write-back, the employee
// variables and the trace rows, and the dry run's variables kept aside.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "host/i18n.h"
#include "host/sqlite/sqlite_internal.h"
#include "host/text.h"

namespace srfs::host {

using namespace sqlite;

// ------------------------------------------------------------------ by key

bool SqliteHost::Impl::getByKey(Table t) {
    err = {};
    if (stopped()) {
        err = stopError;
        return false;
    }
    if (t == Table::TNM) {
        sqlite3_stmt* s = getTnm.fresh();
        bindText(s, 1, ctx.tnm.TNMLLAVE.trimmed());
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            ctx.tnm.TNMLLAVE = columnText(s, 0);
            ctx.tnm.NOMBRE = columnText(s, 1);
        }
        sqlite3_reset(s);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return fail(t, kErrNotFound, "no TNM row with that code", SQLITE_NOTFOUND);
        return readFailed(t, N_("reading a payroll type from"), sqlite3_extended_errcode(wr), wr);
    }
    if (t == Table::EMV) {
        auto key = emvKey(ctx.emv);
        if (const EmvRecord* v = emvOverlay.find(key)) {
            ctx.emv = *v;
            return true;
        }
        sqlite3_stmt* s = getEmv.fresh();
        bindText(s, 1, key.first);
        bindText(s, 2, key.second);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            ctx.emv.EMPLEADO = columnText(s, 0);
            ctx.emv.VARIABLE = columnText(s, 1);
            ctx.emv.VALOR = columnText(s, 2);
            ctx.emv.COD_AUX = columnText(s, 3);
        }
        sqlite3_reset(s);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return fail(t, kErrNotFound, "no EMV row with that key", SQLITE_NOTFOUND);
        return readFailed(t, N_("reading an employee variable from"), sqlite3_extended_errcode(wr), wr);
    }
    return fail(t, kErrTable, "read by key is for TNM and EMV only", SQLITE_MISUSE);
}

// ------------------------------------------------------------------ writes

bool SqliteHost::Impl::startWrite(Table t) {
    if (stopped()) {
        err = stopError;
        return false;
    }
    if (!inRun || inTxn) return true;
    sqlite3_stmt* s = begin.get();
    sqlite3_reset(s);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        return stopRun(t, N_("beginning a batch of writes on"), sqlite3_extended_errcode(wr), sqlite3_errmsg(wr),
                       nullptr);
    inTxn = true;
    txnStart = batchClock();
    employeesInTxn = 1;  // the employee being calculated
    return true;
}

bool SqliteHost::Impl::commit(Table t) {
    if (!inTxn) return !stopped();
    if (sqlite3_get_autocommit(wr))  // the engine gave the batch up after an error
        return stopRun(t, N_("committing a batch of writes to"), SQLITE_ABORT_ROLLBACK,
                       "the database rolled the batch back", nullptr);
    sqlite3_stmt* s = commitStmt.get();
    sqlite3_reset(s);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc == SQLITE_DONE) {
        inTxn = false;
        committedWritten += pendingWritten;
        pendingWritten = 0;
        return true;
    }
    return stopRun(t, N_("committing a batch of writes to"), sqlite3_extended_errcode(wr), sqlite3_errmsg(wr),
                   nullptr);
}

bool SqliteHost::Impl::afterWrite(Table t) {
    if (!inTxn) return true;
    if (sqlite3_get_autocommit(wr))  // the engine gave the transaction up
        return stopRun(t, N_("writing to"), SQLITE_ABORT_ROLLBACK, "the database rolled the batch back", nullptr);
    return true;
}

// Batches end between two employees, so that a batch holds whole employees:
// a run stopped by a failure leaves every employee with all of his writes or
// none of them.
void SqliteHost::Impl::employeeBoundary() {
    if (!inRun || stopped()) return;
    if (inTxn && (employeesInTxn >= batchEmployees || batchClock() - txnStart >= kCommitEvery)) {
        if (!commit(Table::EMP)) return;
        checkpointLog();
        // Leave a short gap before this run's next transaction, once a
        // second, so that another program waiting for the file takes its
        // turn (its wait polls every millisecond).
        if (const auto now = batchClock(); now - lastGap >= kCommitEvery) {
            sqlite3_sleep(2);
            lastGap = now;
        }
    }
    if (inTxn) ++employeesInTxn;
}

bool SqliteHost::Impl::add(Table t) {
    err = {};
    if (t == Table::RRU) {
        if (!startWrite(t)) return false;
        sqlite3_stmt* s = addRru.fresh();
        bindText(s, 1, runId);
        bindText(s, 2, ctx.rru.RECORD.trimmed());
        bindText(s, 3, traceClock.now());
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return writeFailed(t, kErrAdd, sqlite3_extended_errcode(wr));
        return afterWrite(t);
    }
    if (t == Table::EMV) {
        if (const std::string why = storedValueRefusal(); !why.empty())
            return fail(t, kErrRefused, why, SQLITE_CONSTRAINT_CHECK);
        auto key = emvKey(ctx.emv);
        if (ctx.dryRun) {
            if (stopped()) {
                err = stopError;
                return false;
            }
            // Nothing is written; the run still sees the variable it made.
            bool exists = emvOverlay.find(key) != nullptr;
            if (!exists) {
                sqlite3_stmt* s = getEmv.fresh();
                bindText(s, 1, key.first);
                bindText(s, 2, key.second);
                const int rc = sqlite3_step(s);
                sqlite3_reset(s);
                if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                    return readFailed(t, N_("reading an employee variable from"), sqlite3_extended_errcode(wr), wr);
                exists = rc == SQLITE_ROW;
            }
            if (exists)
                return fail(t, kErrDuplicate, "UNIQUE constraint failed: EMV.EMPLEADO, EMV.VARIABLE",
                            SQLITE_CONSTRAINT_PRIMARYKEY);
            emvOverlay.set(key, ctx.emv);
            return true;
        }
        if (!startWrite(t)) return false;
        sqlite3_stmt* s = addEmv.fresh();
        bindText(s, 1, key.first);
        bindText(s, 2, key.second);
        bindText(s, 3, ctx.emv.VALOR.trimmed());
        bindText(s, 4, ctx.emv.COD_AUX.trimmed());
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return writeFailed(t, kErrAdd, sqlite3_extended_errcode(wr));
        return afterWrite(t);
    }
    return fail(t, kErrTable, "rows are added to EMV and RRU only", SQLITE_MISUSE);
}

bool SqliteHost::Impl::put(Table t) {
    err = {};
    if (t == Table::EMP) {
        // Only the two fields the run recalculates are written, so a change
        // another user made to the employee meanwhile is kept.
        if (!std::isfinite(ctx.emp.PORC_RFTE))
            return fail(t, kErrPut, "the withholding percentage is not a finite number", SQLITE_MISMATCH);
        if (ctx.dryRun) {
            if (stopped()) {
                err = stopError;
                return false;
            }
            return true;
        }
        if (!startWrite(t)) return false;
        sqlite3_stmt* s = putEmp.fresh();
        bindText(s, 1, ctx.emp.EMPLEADO.trimmed());
        sqlite3_bind_double(s, 2, ctx.emp.PORC_RFTE);
        bindText(s, 3, ctx.emp.Procedimto.trimmed());
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return writeFailed(t, kErrPut, sqlite3_extended_errcode(wr));
        const bool changed = sqlite3_changes(wr) > 0;
        if (!afterWrite(t)) return false;
        if (!changed) return fail(t, kErrNotFound, "no EMP row with that code", SQLITE_NOTFOUND);
        if (inTxn)
            ++pendingWritten;
        else
            ++committedWritten;
        return true;
    }
    if (t == Table::EMV) {
        if (const std::string why = storedValueRefusal(); !why.empty())
            return fail(t, kErrRefused, why, SQLITE_CONSTRAINT_CHECK);
        if (ctx.dryRun) {
            if (stopped()) {
                err = stopError;
                return false;
            }
            emvOverlay.set(emvKey(ctx.emv), ctx.emv);
            return true;
        }
        if (!startWrite(t)) return false;
        const auto [employee, variable] = emvKey(ctx.emv);
        sqlite3_stmt* s = putEmv.fresh();
        bindText(s, 1, employee);
        bindText(s, 2, variable);
        bindText(s, 3, ctx.emv.VALOR.trimmed());
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return writeFailed(t, kErrPut, sqlite3_extended_errcode(wr));
        const bool changed = sqlite3_changes(wr) > 0;
        if (!afterWrite(t)) return false;
        if (!changed) return fail(t, kErrNotFound, "no EMV row with that key", SQLITE_NOTFOUND);
        return true;
    }
    return fail(t, kErrTable, "rows are written back to EMP and EMV only", SQLITE_MISUSE);
}

// ------------------------------------------------------------------ dry run

namespace {
// Variables kept in memory before they are moved to the overlay's database.
constexpr std::size_t kOverlayInMemory = 256;
}  // namespace

const EmvRecord* SqliteHost::Impl::EmvOverlay::find(const Key& key) {
    if (auto it = recent_.find(key); it != recent_.end()) return &it->second;
    if (!store_) return nullptr;
    sqlite3_stmt* s = get_.fresh();
    bindText(s, 1, key.first);
    bindText(s, 2, key.second);
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    if (found) {
        found_ = EmvRecord{};
        found_.EMPLEADO = columnText(s, 2);
        found_.VARIABLE = columnText(s, 3);
        found_.VALOR = columnText(s, 4);
        found_.COD_AUX = columnText(s, 5);
    }
    sqlite3_reset(s);
    return found ? &found_ : nullptr;
}

void SqliteHost::Impl::EmvOverlay::set(const Key& key, const EmvRecord& value) {
    recent_[key] = value;
    if (recent_.size() >= kOverlayInMemory && !storeFailed_ && !moveToStore()) storeFailed_ = true;
}

// Moves the variables in memory to the overlay's database, in one
// transaction; false, with nothing moved, when that fails.
bool SqliteHost::Impl::EmvOverlay::moveToStore() {
    if (!store_) {
        sqlite3* db = nullptr;
        sqlite3_stmt* g = nullptr;
        sqlite3_stmt* p = nullptr;
        if (sqlite3_open_v2("", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
                SQLITE_OK ||
            sqlite3_exec(db,
                         "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-512; "
                         "CREATE TABLE emv(K1 TEXT, K2 TEXT, EMPLEADO TEXT, VARIABLE TEXT, VALOR TEXT, "
                         "COD_AUX TEXT, PRIMARY KEY (K1, K2)) WITHOUT ROWID",
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "SELECT * FROM emv WHERE K1 = ?1 AND K2 = ?2", -1, &g, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO emv VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &p, nullptr) !=
                SQLITE_OK) {
            sqlite3_finalize(g);
            sqlite3_finalize(p);
            sqlite3_close_v2(db);
            return false;
        }
        store_ = db;
        get_ = Stmt(g);
        put_ = Stmt(p);
    }
    if (sqlite3_exec(store_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    for (const auto& [key, v] : recent_) {
        sqlite3_stmt* s = put_.fresh();
        bindText(s, 1, key.first);
        bindText(s, 2, key.second);
        bindText(s, 3, v.EMPLEADO.str());
        bindText(s, 4, v.VARIABLE.str());
        bindText(s, 5, v.VALOR.str());
        bindText(s, 6, v.COD_AUX.str());
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) {
            sqlite3_exec(store_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    if (sqlite3_exec(store_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(store_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    recent_.clear();
    return true;
}

void SqliteHost::Impl::EmvOverlay::clear() {
    recent_.clear();
    get_ = Stmt();
    put_ = Stmt();
    sqlite3_close_v2(store_);
    store_ = nullptr;
    storeFailed_ = false;
}

}  // namespace srfs::host
