// Internals of the SQLite host: prepared statements, the schema text, and the
// host object behind SqliteHost (its Database and PayrollServices).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/context.h"
#include "host/payroll_reads.h"
#include "host/sqlite/history_readers.h"
#include "host/sqlite/selection_spill.h"
#include "host/sqlite/sqlite_host.h"
#include "host/stored_value.h"

namespace srfs::host::sqlite {

// The schema version this build writes and reads (SRFS_META 'SCHEMA_VERSION').
// Version 2 added the run record (SRFS_RUN, SRFS_RUN_EMP) and the import
// record (SRFS_IMPORT).
// Version 3 added the run's policy concept (SRFS_RUN.CONCEPTO).
// Version 4 added the record of parameter changes (SRFS_PARAM_CHANGE).
// Version 5 added the year from which a withholding table applies (TIM.ANO),
// the run's rule set (SRFS_RUN.REGLAS) and the law's UVT values and tables.
// Version 6 keeps a record row's figures packed (SRFS_RUN_EMP.FIGURES_PACKED).
inline constexpr int kSchemaVersion = 6;

// A prepared statement owned by the host; finalized with it.
class Stmt {
public:
    Stmt() = default;
    explicit Stmt(sqlite3_stmt* s) : s_(s) {}
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt(Stmt&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Stmt& operator=(Stmt&& o) noexcept {
        if (this != &o) {
            sqlite3_finalize(s_);
            s_ = std::exchange(o.s_, nullptr);
        }
        return *this;
    }
    sqlite3_stmt* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }
    // Ready for a new execution: reset and bindings cleared.
    sqlite3_stmt* fresh() const {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
        return s_;
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

// Binds a text (copied by SQLite).
inline void bindText(sqlite3_stmt* s, int i, std::string_view v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The column's text, "" for NULL.
inline std::string_view columnText(sqlite3_stmt* s, int i) {
    const unsigned char* p = sqlite3_column_text(s, i);
    if (!p) return {};
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, i))};
}

// The column's value as stored, for reading it strictly (host/stored_value.h).
inline StoredValue storedValueAt(sqlite3_stmt* s, int i) {
    StoredValue v;
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_INTEGER: v.type = StoredValue::Type::Integer; break;
        case SQLITE_FLOAT: v.type = StoredValue::Type::Real; break;
        case SQLITE_TEXT: v.type = StoredValue::Type::Text; break;
        case SQLITE_BLOB: v.type = StoredValue::Type::Blob; break;
        default: return v;
    }
    if (v.type == StoredValue::Type::Text)
        v.text = columnText(s, i);
    else if (v.type != StoredValue::Type::Blob)
        v.number = sqlite3_column_double(s, i);
    return v;
}

// A batch of a run's writes is committed at least this often.
constexpr auto kCommitEvery = std::chrono::seconds(1);

inline std::string trimmed(std::string_view s) { return std::string(rtrim(s)); }

// ISO date column to day number: NULL, empty or not a date gives 0.
DayNumber columnDay(sqlite3_stmt* s, int i);

// The sentence that names a number or date of the employee's row that does
// not read as its type ("EMP.F_ANTIGUEDAD ..."); empty when it reads.
std::string empValueFault(sqlite3_stmt* s, int i, std::string_view column, StoredKind kind);

// The statements that create the host's tables and indexes (idempotent).
const char* schemaSql();

// Opens a connection for one host; throws HostError with a sentence.
sqlite3* openConnection(const std::string& path, bool readOnly);

// Refuses, before any opening, a path that is not a regular file (a FIFO, a
// folder, a device: opening one could hang or read nonsense): a sentence,
// empty when the path is a regular file or does not exist.
std::string notRegularFile(const std::string& path);

// What a failed SQLite result code says about the file, in words ("the disk
// is full", "the file is damaged", ...).
std::string causeOf(int rc);
// The same for a failure on the database at `path`: an I/O error or a file
// that cannot be opened on a disk with no space left is told as a full disk
// (SQLite reports a shared-memory file it could not size as an I/O error).
std::string causeOf(int rc, const std::string& path);

// True when a result code is a failure of the database itself (I/O, full
// disk, damage, lock, read-only file...), not a refusal of one statement by
// a key, a check, a trigger or its text.
bool isDatabaseFault(int rc);
// The kind of failure of a result code.
Failure failureOf(int rc);

// The first problem PRAGMA quick_check finds, empty when it finds none (or
// cannot run).
std::string quickCheck(sqlite3* db);
// Brings a database of an older schema version up to this one (the tables
// added since are created, the version is written); true when it did.
// Throws HostError when the file cannot be changed.
bool upgradeSchema(sqlite3* db, const std::string& path);

// Reads the schema version from SRFS_META; 0 when the file is not ours,
// -1 when it is not an SQLite database at all.
int schemaVersionOf(sqlite3* db);

}  // namespace srfs::host::sqlite

namespace srfs::host {

using sqlite::Stmt;

struct SqliteHost::Impl final : Database, PayrollReads {
    Impl(HostContext& ctx, const std::string& path);
    ~Impl() override;

    std::string path;
    std::string runId;
    // The reading connection carries the statements sent to EMP, PRF and EMR
    // and the payroll-services reads; the writing connection carries every
    // write and the reads by key, so that a run always sees its own writes and
    // its long employee read never holds an old snapshot that would stop it
    // from writing after another run on the same file has committed.
    sqlite3* rd = nullptr;
    sqlite3* wr = nullptr;

    // ---- Database
    bool send(Table t, std::string_view sql) override;
    bool next(Table t) override;
    bool getByKey(Table t) override;
    bool add(Table t) override;
    bool put(Table t) override;
    void openRelation() override { relationOpen = true; }
    void closeRelation() override { relationOpen = false; }
    const DbError& lastError() const override { return err; }
    bool fetchFailed() const override { return fetchFailed_; }
    long countRows(std::string_view sql) override;
    void beginRun() override;
    void endRun() override;
    bool guardCommits(const std::function<bool()>& guard) override;
    const RunStop& runStop() const override { return stop; }

    // ---- run lock and run record (run_record.cpp)
    bool acquireRunLock(long waitMs) override;
    void releaseRunLock() override;
    bool runLockIsFree() override;
    bool openRunRecord(const RunDescription& d) override;
    bool recordEmployee(const EmployeeOutcome& o) override;
    bool recordEmployee(EmployeeOutcome&& o) override;
    bool closeRunRecord(const RunEnd& e) override;
    // True while an employee's write-backs wait for his record row: the
    // transaction that holds them is not committed before it.
    bool holdForRecord(Table t);
    bool insertRecordRow(const EmployeeOutcome& o);
    // Prepares the record row's statement when needed and adds the row;
    // SQLite's result code.
    int stepRecordRow(const EmployeeOutcome& o, long seq);
    std::vector<UndoOutcome> undoRun(const std::string& run);
    std::string lockPath() const { return path + ".lock"; }
    int lockFd = -1;
    bool recordOpen = false;
    bool employeeHeld = false;
    long recordSeq = 0;
    Stmt addRunEmp;

    // ---- PayrollServices (the rest is PayrollReads)
    int groupingHasConcepts(std::string_view grouping) override;  // run_record.cpp

    // ---- helpers
    void useConcept(const std::string& code);
    void loadVsy();
    bool fail(Table t, std::string error, std::string fileError, int code);
    bool failDb(Table t, const char* error, sqlite3* db);
    // Prepares a statement handed in from outside: exactly one read-only
    // SELECT, or false with lastError set.
    bool prepareChecked(Table t, std::string_view sql, Stmt& out, std::string_view* parsed = nullptr);
    bool startWrite(Table t);
    // After a write statement: false (the run stopped) when the database
    // gave the transaction up.
    bool afterWrite(Table t);
    bool commit(Table t = Table::RRU);
    // Pages in the writing connection's log after its last commit.
    int walPages = 0;
    int walPagesCopied = 0;  // ... when the thread of the checkpoints was last asked to copy them
    void checkpointLog();
    // During a run, a thread with a connection of its own copies the pages
    // of each committed batch into the file, so that the run's thread does
    // not; the run's thread only starts the log again (checkpointLog).
    class Checkpointer;
    std::unique_ptr<Checkpointer> checkpointer;
    // ---- the writer (writes.cpp)
    // During a run that writes, the writing connection belongs to a thread
    // of its own: the run's thread hands it each write in order, its values
    // copied, and the ends of the batches; the writer begins a batch at its
    // first write and commits it at its end, so that the run's thread
    // calculates the next employees meanwhile. A write the database refuses,
    // or one that finds no row, is learned late: it stops the run, as on a
    // server (the batch rolled back, the employees written those committed).
    struct WriteOp {
        enum class Kind : unsigned char { Trace, AddVariable, PutVariable, PutEmployee, RecordRow, Commit };
        Kind kind = Kind::Trace;
        std::string a, b, c, d;
        double number = 0;
        long seq = 0;      // a record row's number
        bool gap = false;  // a commit: leave other programs a short turn after it
        std::unique_ptr<EmployeeOutcome> outcome;
    };
    // What the writer did, handed back and forth with the connection.
    struct WriterState {
        bool inTxn = false;
        long pending = 0;    // employee rows written in the open batch
        long committed = 0;  // ... in the batches committed
    };
    // A write that failed on the writer: what stopRun needs to tell it.
    struct LateFailure {
        Table table = Table::EMP;
        const char* doing = "";
        int rc = SQLITE_OK;
        std::string detail;
    };
    class Writer;
    std::unique_ptr<Writer> writer;
    bool writerOwnsWr = false;         // the writer's state is current, not the host's
    std::optional<bool> writerWanted;  // setWriterThread; nullopt: by the processors
    // Starts the writer at the start of a run that writes; without a thread
    // the run's thread writes as before.
    void startWriter();
    // Hands the connection and the counts to the writer, when the host's
    // thread holds them.
    void giveWriter();
    // Hands a write to the writer.
    void hand(WriteOp&& op);
    // Waits until the writer has done every write handed to it and takes
    // the connection and its state back; true, with the failure, when a
    // write failed on it.
    bool quietWriter(LateFailure* failure);
    // quietWriter, then a failure found by the writer stops the run; false
    // when the run is stopped.
    bool drainWriter();
    // drainWriter and the thread's end.
    void endWriter();
    // On the writer's thread: one write; false, the batch rolled back and
    // the failure kept, when it failed.
    bool executeWrite(WriteOp& op, WriterState& st, LateFailure& f);
    // Between two employees of the selection: commits the batch when it
    // holds enough employees or is old enough.
    void employeeBoundary();
    // A failure of the database itself: rolls back what is not committed,
    // writes nothing more in this run, keeps the sentence for runStop()
    // and the last error for the caller. Returns false.
    bool stopRun(Table t, std::string_view doing, int rc, std::string_view detail, sqlite3* db);
    // The batch in progress given up: the writer's writes done, the rest
    // rolled back, the record's count of rows taken from the file.
    void giveUpBatch();
    // Before a commit of the run's writes: the guard the run gave (its text
    // file takes the batch's lines); false when it failed and the run stopped.
    bool guardedCommit();
    std::function<bool()> commitGuard;
    // A failed write statement: a refusal by a key, a check or a trigger
    // fails alone; anything else stops the run. Returns false.
    bool writeFailed(Table t, const char* error, int rc);
    // A read that did not return what it should: stops the run.
    bool readFailed(Table t, std::string_view doing, int rc, sqlite3* db);
    // Steps the employee selection under its time limit.
    int stepSelection(sqlite3_stmt* s);
    bool selectionStopped(Table t, int rc);
    void selectionTimeExceeded(Table t);
    void resetCaches();

    // ---- the rows of the payroll services (services.cpp)
    void readParameters() override;
    void readGroupings() override;
    void readBrackets() override;
    bool readTaxUnit(const std::string& table, long long year, std::string& value) override;
    bool readMovementRows(DayNumber first, DayNumber last, std::vector<std::vector<Movement>>& into) override;
    bool takeMovementsAhead(const std::string& employee, std::vector<std::vector<Movement>>& into, DayNumber& first,
                            DayNumber& last) override;
    void readWorkVariables(const std::string& employee, std::vector<WorkVariable>& into) override;

    DbError err;
    bool fetchFailed_ = false;  // the last next() stopped on an error
    bool relationOpen = false;

    // Statements sent to the tables, with the column-to-field map of each.
    struct Cursor {
        Stmt stmt;
        std::vector<int> field;  // per result column: field index, -1 = not a field
        bool done = true;
        // PRF and EMR: every row read when the statement is sent, so that
        // no read stays open while the rules hold the statement; how the
        // statement ended is told after the last row.
        bool readAll = false;
        std::deque<PrfRecord> prfRows;
        std::deque<EmrRecord> emrRows;
        int endRc = SQLITE_DONE, endCode = 0;
        std::string endMessage;
    };
    void readAllRows(Table t, Cursor& c);
    std::map<Table, Cursor> cursors;

    // The host's own statements, prepared once.
    Stmt getTnm, getEmv, addEmv, putEmv, addRru, putEmp, begin, commitStmt;
    // The reads by key on the reading connection, while the writer holds
    // the writing one.
    Stmt getTnmRd, getEmvRd;
    Stmt movOf, vtrOf, essoOf;

    // Run grouping of writes.
    bool inTxn = false;
    std::chrono::steady_clock::time_point txnStart;
    std::chrono::steady_clock::time_point lastGap;  // the last pause left for other programs
    long employeesInTxn = 0;                        // employees begun since the batch began
    long batchEmployees = 0;                        // a batch holds at most this many
    long pendingWritten = 0;                        // employee rows written in the open batch
    long committedWritten = 0;                      // ... in the batches committed in this run
    // The clock a batch's second is counted on.
    BatchClock batchClock = [] { return std::chrono::steady_clock::now(); };

    // A failure of the database itself stopped the run (runStop()).
    RunStop stop;
    std::string stopShown;  // stop.sentence in the user's language
    DbError stopError;
    bool stopped() const { return static_cast<bool>(stop); }

    // Lock waits: how long at most, and whom to tell that the run waits.
    std::chrono::milliseconds lockTimeout{0};
    std::function<void(const std::string&)> waitNotice;
    std::chrono::steady_clock::time_point busySince;
    bool waitTold = false;
    bool lockGaveUp = false;  // the last busy wait reached its limit

    // The employee selection's own work, limited in time.
    std::chrono::milliseconds selectionLimit{0};
    std::chrono::steady_clock::duration selectionSpent{};
    std::chrono::steady_clock::time_point selectionStart;
    bool selectionTimedOut = false;

    // Dry run: variables as this run would have left them.
    // The variables of the last employees in memory, those of the employees
    // before them in a private temporary database, so that a dry run's
    // memory does not grow with the company (in memory all the same when
    // that database cannot be made or written).
    class EmvOverlay {
    public:
        using Key = std::pair<std::string, std::string>;
        EmvOverlay() = default;
        EmvOverlay(const EmvOverlay&) = delete;
        EmvOverlay& operator=(const EmvOverlay&) = delete;
        ~EmvOverlay() { clear(); }
        // The variable as the run left it, or null.
        const EmvRecord* find(const Key& key);
        // writingRun: from a run that writes, whose employees come one at a
        // time (see set).
        void set(const Key& key, const EmvRecord& value, bool writingRun);
        void clear();

    private:
        bool moveToStore();
        std::map<Key, EmvRecord> recent_;
        std::string at_;  // the employee of the run's latest variable
        sqlite3* store_ = nullptr;
        Stmt get_, put_;
        bool storeFailed_ = false;
        std::vector<bool> filter_;  // the keys the database may hold (filterBits)
        EmvRecord found_;
    };
    EmvOverlay emvOverlay;
    // The keys of the employee variables this run added or wrote back, or
    // tried to (two bits a key, as the overlay's filter): a history reader
    // may have read such a variable before the write, so its answer is not
    // taken for them; a key the run never wrote reads the same on a
    // reader's connection as on the host's (the payroll is held still).
    class KeysWritten {
    public:
        void add(const EmvOverlay::Key& key);
        bool mayHold(const EmvOverlay::Key& key) const;
        void clear() { bits_ = {}; }

    private:
        std::vector<bool> bits_;  // empty: none written
    };
    KeysWritten emvWritten;
    // The variable of the run's latest read by key, which the history
    // readers read for the employees handed in next.
    std::string emvAsked;

    // Trace row time stamps.
    TraceClock traceClock;

    // The current employee's read by the history readers, when there is one.
    void takeAhead(std::string_view emp);
    // The answer of the read by key of `key` from the current employee's
    // read ahead, once: true with `found` when it holds it (ctx.emv then
    // holds the row when found), false when the variable must be read.
    bool variableAhead(const EmvOverlay::Key& key, bool& found);
    HistoryRead ahead;
    std::string aheadEmployee;
    bool aheadTried = false;  // taken (or tried) for aheadEmployee
    bool aheadValid = false;  // ahead holds his read

    // During a run the employee selection is fetched a few rows ahead, and
    // the history of each employee fetched ahead is handed to the history
    // readers, once the run's span of windows is known.
    int historyThreads = 0;
    HistoryReaders::FileId fileId;  // the database file the host opened
    std::unique_ptr<HistoryReaders> readers;
    std::deque<EmpRecord> empAhead;
    std::deque<std::string> toHandIn;  // codes fetched ahead, not yet handed in
    bool empAheadEnd = false;          // the statement has no more rows
    bool empAheadFailed = false;       // ... because a row failed to read
    bool empAheadFault = false;        // ... because the database failed
    DbError empAheadError;
    // ... and what failed: the company's file, or the temporary file of the
    // rows put aside (empAheadDoing tells which, for the run's sentence).
    const char* empAheadDoing = nullptr;
    bool empAheadOnFile = true;
    // The selection's rows of a run, read once at its start into a private
    // temporary file of their own and handed out from there, so that no read
    // of the company's file lasts the whole run (its log can then be
    // checkpointed and reused between batches). With the history readers
    // (more than one processor) a thread of their own puts them aside while
    // the run already calculates the first ones. Empty when no temporary
    // file can be made: the run then reads the selection as it goes.
    std::unique_ptr<sqlite::SelectionSpill> spill;
    std::string selectionSql;  // the selection's text, for the thread's connection
    bool spillTried = false;
    bool spillRows(Cursor& c);
    int stepAhead(Cursor& c, EmpRecord& r);
    void aheadFailed(const char* doing, bool onFile);
    bool nextAhead(Cursor& c);
    void handIn();
    void stopReaders();
};

// The writer's thread and its queue of writes (writes.cpp).
class SqliteHost::Impl::Writer {
public:
    // Starts the thread; throws std::system_error when it cannot.
    explicit Writer(Impl& host);
    // Does the writes handed in, then ends the thread.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Queues a write; waits while the queue is full (two batches ahead).
    // The thread is woken at the end of a batch, or when the queue grows
    // long, not at every write.
    void push(WriteOp&& op);
    // Waits until every write handed in is done.
    void wait();
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Takes the failure, once.
    bool takeFailure(LateFailure* f);
    // Read and set by the host's thread only between wait() and push().
    WriterState state;

private:
    void loop();
    Impl& host_;
    std::mutex m_;
    std::condition_variable work_, room_;
    std::vector<WriteOp> queue_;
    long commitsQueued_ = 0;  // batch ends queued or being done
    bool busy_ = false;       // the thread is doing writes taken from the queue
    bool sleeping_ = false;   // ... or waits for more
    bool quit_ = false;
    std::atomic<bool> failed_{false};
    LateFailure failure_;
    std::thread thread_;
};

}  // namespace srfs::host
