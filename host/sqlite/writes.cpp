// The SQLite host's reads by key and its writes: the batches of a run
// committed between two employees, the employee write-back, the employee
// variables and the trace rows, and the dry run's variables kept aside.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/i18n.h"
#include "host/processors.h"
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
    // While the writer holds the writing connection, the reads by key go to
    // the reading one: the payroll is held still during a run (its lock), so
    // the committed file and the run's own variables (emvOverlay) are what
    // the writing connection would show.
    sqlite3* db = writer ? rd : wr;
    if (t == Table::TNM) {
        sqlite3_stmt* s = (writer ? getTnmRd : getTnm).fresh();
        bindText(s, 1, ctx.tnm.TNMLLAVE.trimmed());
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            ctx.tnm.TNMLLAVE = columnText(s, 0);
            ctx.tnm.NOMBRE = columnText(s, 1);
        }
        sqlite3_reset(s);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return fail(t, kErrNotFound, "no TNM row with that code", SQLITE_NOTFOUND);
        return readFailed(t, N_("reading a payroll type from"), sqlite3_extended_errcode(db), db);
    }
    if (t == Table::EMV) {
        auto key = emvKey(ctx.emv);
        if (const EmvRecord* v = emvOverlay.find(key)) {
            ctx.emv = *v;
            return true;
        }
        if (inRun) {
            if (key.second != emvAsked) emvAsked = key.second;
            if (bool found = false; variableAhead(key, found))
                return found || fail(t, kErrNotFound, "no EMV row with that key", SQLITE_NOTFOUND);
        }
        sqlite3_stmt* s = (writer ? getEmvRd : getEmv).fresh();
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
        return readFailed(t, N_("reading an employee variable from"), sqlite3_extended_errcode(db), db);
    }
    return fail(t, kErrTable, "read by key is for TNM and EMV only", SQLITE_MISUSE);
}

// Read by a history reader with the same statement as the read by key, for
// the employee the run is at and the variable it asked for last. Not taken
// for another employee's variable, for another variable, a second time, nor
// for a variable this run may have written: those are read by key.
bool SqliteHost::Impl::variableAhead(const EmvOverlay::Key& key, bool& found) {
    if (!readers || key.first != ctx.emp.EMPLEADO.trimmed()) return false;
    takeAhead(key.first);
    if (!aheadValid || !ahead.emvOk || ahead.emvVariable != key.second || emvWritten.mayHold(key)) return false;
    ahead.emvOk = false;
    found = ahead.emvFound;
    if (found) {
        ctx.emv.EMPLEADO = std::string_view(ahead.emvRow[0]);
        ctx.emv.VARIABLE = std::string_view(ahead.emvRow[1]);
        ctx.emv.VALOR = std::string_view(ahead.emvRow[2]);
        ctx.emv.COD_AUX = std::string_view(ahead.emvRow[3]);
    }
    return true;
}

// ------------------------------------------------------------------ writes

bool SqliteHost::Impl::startWrite(Table t) {
    if (stopped()) {
        err = stopError;
        return false;
    }
    if (writer && writer->failed()) return drainWriter();
    if (!inRun || inTxn) return true;
    if (writer) {  // the writer begins the batch at its first write
        giveWriter();
        inTxn = true;
        txnStart = batchClock();
        employeesInTxn = 1;
        return true;
    }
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
    if (writer && !drainWriter()) return false;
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
    if (writer && writer->failed()) {
        drainWriter();
        return;
    }
    if (inTxn && (employeesInTxn >= batchEmployees || batchClock() - txnStart >= kCommitEvery)) {
        if (!guardedCommit()) return;
        if (writer) {
            WriteOp op;
            op.kind = WriteOp::Kind::Commit;
            if (const auto now = batchClock(); now - lastGap >= kCommitEvery) {
                op.gap = true;
                lastGap = now;
            }
            hand(std::move(op));
            inTxn = false;
            return;
        }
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
        if (writer) {
            WriteOp op;
            op.kind = WriteOp::Kind::Trace;
            op.a = ctx.rru.RECORD.trimmed();
            op.c = traceClock.now();
            hand(std::move(op));
            return true;
        }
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
        emvWritten.add(key);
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
            emvOverlay.set(key, ctx.emv, false);  // a dry run's variables are only here
            return true;
        }
        if (!startWrite(t)) return false;
        if (writer) {
            WriteOp op;
            op.kind = WriteOp::Kind::AddVariable;
            op.a = key.first;
            op.b = key.second;
            op.c = ctx.emv.VALOR.trimmed();
            op.d = ctx.emv.COD_AUX.trimmed();
            hand(std::move(op));
            emvOverlay.set(key, ctx.emv, inRun);
            return true;
        }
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
        if (writer) {
            WriteOp op;
            op.kind = WriteOp::Kind::PutEmployee;
            op.a = ctx.emp.EMPLEADO.trimmed();
            op.number = ctx.emp.PORC_RFTE;
            op.b = ctx.emp.Procedimto.trimmed();
            hand(std::move(op));
            return true;
        }
        sqlite3_stmt* s = putEmp.fresh();
        bindText(s, 1, ctx.emp.EMPLEADO.trimmed());
        sqlite3_bind_double(s, 2, ctx.emp.PORC_RFTE);
        bindText(s, 3, ctx.emp.Procedimto.trimmed());
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return writeFailed(t, kErrPut, sqlite3_extended_errcode(wr));
        const bool changed = sqlite3_changes(wr) > 0;
        if (!afterWrite(t)) return false;
        if (!changed && inRun)  // as the writer's thread tells it
            return stopRun(t, N_("writing an employee back to"), SQLITE_NOTFOUND, "no EMP row with that code",
                           nullptr);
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
        emvWritten.add(emvKey(ctx.emv));
        if (ctx.dryRun) {
            if (stopped()) {
                err = stopError;
                return false;
            }
            emvOverlay.set(emvKey(ctx.emv), ctx.emv, false);
            return true;
        }
        if (!startWrite(t)) return false;
        if (writer) {
            auto key = emvKey(ctx.emv);
            WriteOp op;
            op.kind = WriteOp::Kind::PutVariable;
            op.a = key.first;
            op.b = key.second;
            op.c = ctx.emv.VALOR.trimmed();
            hand(std::move(op));
            emvOverlay.set(key, ctx.emv, inRun);
            return true;
        }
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
        if (!changed && inRun)
            return stopRun(t, N_("storing an employee variable in"), SQLITE_NOTFOUND, "no EMV row with that key",
                           nullptr);
        if (!changed) return fail(t, kErrNotFound, "no EMV row with that key", SQLITE_NOTFOUND);
        return true;
    }
    return fail(t, kErrTable, "rows are written back to EMP and EMV only", SQLITE_MISUSE);
}

// ------------------------------------------------------------------ writer

namespace {
// The queue is long enough to wake the writer before the batch ends ...
constexpr std::size_t kWakeWriterAt = 1024;
// ... and the run's thread waits when it is this long or two batches ahead.
constexpr std::size_t kMostQueued = 16384;
constexpr long kMostBatchesAhead = 2;
}  // namespace

SqliteHost::Impl::Writer::Writer(Impl& host) : host_(host) {
    queue_.reserve(kWakeWriterAt);
    thread_ = std::thread([this] { loop(); });
}

SqliteHost::Impl::Writer::~Writer() {
    {
        std::lock_guard<std::mutex> lock(m_);
        quit_ = true;
        work_.notify_one();
    }
    thread_.join();
}

void SqliteHost::Impl::Writer::push(WriteOp&& op) {
    std::unique_lock<std::mutex> lock(m_);
    while (commitsQueued_ >= kMostBatchesAhead || queue_.size() >= kMostQueued) {
        if (sleeping_) work_.notify_one();
        room_.wait(lock);
    }
    const bool end = op.kind == WriteOp::Kind::Commit;
    if (end) ++commitsQueued_;
    queue_.push_back(std::move(op));
    if (sleeping_ && (end || queue_.size() >= kWakeWriterAt)) work_.notify_one();
}

void SqliteHost::Impl::Writer::wait() {
    std::unique_lock<std::mutex> lock(m_);
    if (sleeping_ && !queue_.empty()) work_.notify_one();
    room_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool SqliteHost::Impl::Writer::takeFailure(LateFailure* f) {
    if (!failed_.load(std::memory_order_acquire)) return false;
    if (f) *f = std::move(failure_);
    failure_ = {};
    failed_.store(false, std::memory_order_release);
    return true;
}

void SqliteHost::Impl::Writer::loop() {
    std::vector<WriteOp> work;
    work.reserve(kWakeWriterAt);
    std::unique_lock<std::mutex> lock(m_);
    while (true) {
        if (queue_.empty()) {
            if (quit_) return;
            sleeping_ = true;
            work_.wait(lock);
            sleeping_ = false;
            continue;
        }
        work.swap(queue_);
        busy_ = true;
        lock.unlock();
        long ends = 0;
        for (WriteOp& op : work) {
            if (op.kind == WriteOp::Kind::Commit) ++ends;
            // After a failure the rest of the run's writes are given up.
            if (!failed_.load(std::memory_order_relaxed) && !host_.executeWrite(op, state, failure_))
                failed_.store(true, std::memory_order_release);
        }
        work.clear();
        lock.lock();
        busy_ = false;
        commitsQueued_ -= ends;
        room_.notify_all();
    }
}

void SqliteHost::Impl::startWriter() {
    if (writer || ctx.dryRun) return;
    // On a machine where the writer would take a processor from the run's
    // thread or its history readers it costs more than it gains (measured
    // on two processors at 100,000 employees: 3.4-4.2 s against 3.0-3.2 s).
    if (!writerWanted.value_or(usableProcessors() > 1 + historyThreads)) return;
    try {
        writer = std::make_unique<Writer>(*this);
    } catch (const std::system_error&) {
        writer.reset();  // no thread: the run's thread writes
    }
    writerOwnsWr = false;
}

void SqliteHost::Impl::giveWriter() {
    if (writerOwnsWr) return;
    // The writer is idle here (it was waited for, or has had nothing yet):
    // it takes the connection and the counts as the host left them.
    writer->state = WriterState{inTxn, pendingWritten, committedWritten};
    writerOwnsWr = true;
}

void SqliteHost::Impl::hand(WriteOp&& op) {
    giveWriter();
    writer->push(std::move(op));
}

bool SqliteHost::Impl::quietWriter(LateFailure* failure) {
    if (!writer) return false;
    writer->wait();
    if (writerOwnsWr) {
        inTxn = writer->state.inTxn;
        pendingWritten = writer->state.pending;
        committedWritten = writer->state.committed;
        writerOwnsWr = false;
    }
    return writer->takeFailure(failure);
}

bool SqliteHost::Impl::drainWriter() {
    LateFailure f;
    if (quietWriter(&f)) return stopRun(f.table, f.doing, f.rc, f.detail, nullptr);
    if (stopped()) {
        err = stopError;
        return false;
    }
    return true;
}

void SqliteHost::Impl::endWriter() {
    if (!writer) return;
    drainWriter();
    writer.reset();
    writerOwnsWr = false;
}

bool SqliteHost::Impl::executeWrite(WriteOp& op, WriterState& st, LateFailure& f) {
    auto failed = [&](Table t, const char* doing, int rc, std::string detail) {
        if (!sqlite3_get_autocommit(wr)) sqlite3_exec(wr, "ROLLBACK", nullptr, nullptr, nullptr);
        st.inTxn = false;
        st.pending = 0;
        f = LateFailure{t, doing, rc, std::move(detail)};
        return false;
    };
    if (op.kind == WriteOp::Kind::Commit) {
        if (!st.inTxn) return true;
        if (sqlite3_get_autocommit(wr))  // the engine gave the batch up after an error
            return failed(Table::EMP, N_("committing a batch of writes to"), SQLITE_ABORT_ROLLBACK,
                          "the database rolled the batch back");
        sqlite3_stmt* s = commitStmt.get();
        sqlite3_reset(s);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return failed(Table::EMP, N_("committing a batch of writes to"), sqlite3_extended_errcode(wr),
                          sqlite3_errmsg(wr));
        st.inTxn = false;
        st.committed += st.pending;
        st.pending = 0;
        checkpointLog();
        // A short gap, once a second, so that another program waiting for
        // the file takes its turn (its wait polls every millisecond).
        if (op.gap) sqlite3_sleep(2);
        return true;
    }
    Table t = Table::RRU;
    const char* doing = N_("writing the trace to");
    const char* missing = nullptr;
    switch (op.kind) {
        case WriteOp::Kind::AddVariable:
        case WriteOp::Kind::PutVariable:
            t = Table::EMV;
            doing = N_("storing an employee variable in");
            if (op.kind == WriteOp::Kind::PutVariable) missing = "no EMV row with that key";
            break;
        case WriteOp::Kind::PutEmployee:
            t = Table::EMP;
            doing = N_("writing an employee back to");
            missing = "no EMP row with that code";
            break;
        case WriteOp::Kind::RecordRow: doing = N_("writing the run record to"); break;
        default: break;
    }
    if (!st.inTxn) {
        sqlite3_stmt* s = begin.get();
        sqlite3_reset(s);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return failed(t, N_("beginning a batch of writes on"), sqlite3_extended_errcode(wr), sqlite3_errmsg(wr));
        st.inTxn = true;
    }
    int rc = SQLITE_DONE;
    if (op.kind == WriteOp::Kind::RecordRow) {
        rc = stepRecordRow(*op.outcome, op.seq);
    } else {
        sqlite3_stmt* s = nullptr;
        switch (op.kind) {
            case WriteOp::Kind::Trace:
                s = addRru.fresh();
                bindText(s, 1, runId);
                bindText(s, 2, op.a);
                bindText(s, 3, op.c);
                break;
            case WriteOp::Kind::AddVariable:
                s = addEmv.fresh();
                bindText(s, 1, op.a);
                bindText(s, 2, op.b);
                bindText(s, 3, op.c);
                bindText(s, 4, op.d);
                break;
            case WriteOp::Kind::PutVariable:
                s = putEmv.fresh();
                bindText(s, 1, op.a);
                bindText(s, 2, op.b);
                bindText(s, 3, op.c);
                break;
            default:
                s = putEmp.fresh();
                bindText(s, 1, op.a);
                sqlite3_bind_double(s, 2, op.number);
                bindText(s, 3, op.b);
                break;
        }
        rc = sqlite3_step(s);
        sqlite3_reset(s);
    }
    if (rc != SQLITE_DONE) {
        const int code = sqlite3_extended_errcode(wr);
        // A refusal the engine answered by giving the batch up is told as that.
        const bool gaveUp = sqlite3_get_autocommit(wr) && (code & 0xff) == SQLITE_CONSTRAINT;
        return failed(t, doing, gaveUp ? SQLITE_ABORT_ROLLBACK : code, sqlite3_errmsg(wr));
    }
    if (missing && sqlite3_changes(wr) == 0) return failed(t, doing, SQLITE_NOTFOUND, missing);
    if (sqlite3_get_autocommit(wr))  // the engine gave the transaction up
        return failed(t, N_("writing to"), SQLITE_ABORT_ROLLBACK, "the database rolled the batch back");
    if (op.kind == WriteOp::Kind::PutEmployee) ++st.pending;
    return true;
}

// ------------------------------------------------------------------ dry run

namespace {
// Variables kept in memory before they are moved to the overlay's database.
constexpr std::size_t kOverlayInMemory = 256;
// The bits that say which keys the overlay's database may hold (two bits a
// key): most reads are of keys the run never wrote, and are answered without
// a look into that database.
constexpr std::size_t kOverlayFilterBits = std::size_t{1} << 22;

std::pair<std::size_t, std::size_t> filterBits(const std::pair<std::string, std::string>& key) {
    const std::size_t h1 = std::hash<std::string>{}(key.first);
    const std::size_t h2 = std::hash<std::string>{}(key.second);
    const std::size_t a = h1 ^ (h2 * 0x9E3779B97F4A7C15ULL);
    const std::size_t b = (a >> 29) ^ (a * 0xBF58476D1CE4E5B9ULL);
    return {a % kOverlayFilterBits, b % kOverlayFilterBits};
}
}  // namespace

const EmvRecord* SqliteHost::Impl::EmvOverlay::find(const Key& key) {
    if (auto it = recent_.find(key); it != recent_.end()) return &it->second;
    if (!store_) return nullptr;
    if (const auto [a, b] = filterBits(key); !filter_[a] || !filter_[b]) return nullptr;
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

void SqliteHost::Impl::EmvOverlay::set(const Key& key, const EmvRecord& value, bool writingRun) {
    // In a run that writes, the overlay holds the variables the writer has
    // not committed yet, for the run's own reads. The run reads and writes an
    // employee's variables only while it is at him, and it comes to each
    // employee once (EMP's code is its key, with trailing blanks ignored, as
    // here). So when it writes the first variable of another employee, the
    // ones in memory can no longer be asked for: they are dropped rather than
    // moved to the database. A dry run keeps them all: they are the only
    // record of what it made, and it answers for them however many employees
    // later they are asked for.
    if (writingRun && key.first != at_) {
        recent_.clear();
        at_ = key.first;
    }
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
        filter_.assign(kOverlayFilterBits, false);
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
    for (const auto& [key, v] : recent_) {
        const auto [a, b] = filterBits(key);
        filter_[a] = true;
        filter_[b] = true;
    }
    recent_.clear();
    return true;
}

void SqliteHost::Impl::KeysWritten::add(const EmvOverlay::Key& key) {
    if (bits_.empty()) bits_.assign(kOverlayFilterBits, false);
    const auto [a, b] = filterBits(key);
    bits_[a] = true;
    bits_[b] = true;
}

bool SqliteHost::Impl::KeysWritten::mayHold(const EmvOverlay::Key& key) const {
    if (bits_.empty()) return false;
    const auto [a, b] = filterBits(key);
    return bits_[a] && bits_[b];
}

void SqliteHost::Impl::EmvOverlay::clear() {
    recent_.clear();
    at_.clear();
    get_ = Stmt();
    put_ = Stmt();
    sqlite3_close_v2(store_);
    store_ = nullptr;
    storeFailed_ = false;
    filter_ = {};
}

}  // namespace srfs::host
