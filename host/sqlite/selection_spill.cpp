// The employee selection of a run put aside in a private temporary file
// (selection_spill.h).

#include "host/sqlite/selection_spill.h"

#include <cstring>
#include <system_error>

#include "host/services_common.h"
#include "host/sqlite/sqlite_internal.h"
#include "host/stored_value.h"

namespace srfs::host::sqlite {

namespace {

// A block is written once it holds this much; the first ones sooner, so that
// the run has its first employees while the rest are put aside.
constexpr std::size_t kBlockBytes = std::size_t{64} * 1024;
// writeBlock multiplies the threshold by four after each block and caps it at kBlockBytes: 2, 8,
// 32, then 64 KiB.
constexpr std::size_t kFirstBlockBytes = std::size_t{2} * 1024;
// The selection's time is looked at every this many of its steps (as on the
// run's own connection).
constexpr int kCheckSteps = 1000;

// The marks of a row's items besides the fields' numbers (EmpField).
constexpr unsigned char kFault = 0xFE;
// A mark is looked for only where an item starts, so a text or number that contains the byte 0xFE
// or 0xFF does no harm. Field numbers share that one byte and must stay below 0xFE.
constexpr unsigned char kRowEnd = 0xFF;

enum class Kind { Text, Day, Amount };

// Decides how putRow encodes a field, and the switch in take() must decode it with the same type.
// The items carry no type of their own, so a field changed on one side alone puts the rest of the
// block out of step.
Kind kindOf(int f) {
    switch (f) {
        case E_F_ANTIGUEDAD: return Kind::Day;
        case E_PORC_RFTE:
        case E_FACT_PREST: return Kind::Amount;
        default: return Kind::Text;
    }
}

void putBytes(std::string& b, const void* p, std::size_t n) { b.append(static_cast<const char*>(p), n); }

// The length goes first, in four bytes, so the text needs no terminator: "ABC" takes seven bytes.
void putText(std::string& b, std::string_view v) {
    const auto n = static_cast<std::uint32_t>(v.size());
    putBytes(b, &n, sizeof n);
    b.append(v);
}

// Copied out with memcpy because values lie packed in the block, at offsets that need not suit T's
// alignment. The pointer moves past the value, ready for the next item.
template <class T>
T getValue(const char*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

// The view points into the block being decoded, and holds only until take() loads the next one
// into read_.
std::string_view getText(const char*& p) {
    const auto n = getValue<std::uint32_t>(p);
    std::string_view v(p, n);
    p += n;
    return v;
}

}  // namespace

std::unique_ptr<SelectionSpill> SelectionSpill::open() {
    std::unique_ptr<SelectionSpill> sp(new SelectionSpill());
    sp->vfs_ = sqlite3_vfs_find(nullptr);
    if (!sp->vfs_) return nullptr;
    // Rounded up to whole 8-byte words, which gives the file object its alignment: a size of 100
    // makes 13 words, and one more is added below.
    const auto words =
        (static_cast<std::size_t>(sp->vfs_->szOsFile) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    // make_unique zeroes the words, so pMethods is null until xOpen sets it; the check after a
    // failed open relies on this.
    sp->fileSpace_ = std::make_unique<std::uint64_t[]>(words + 1);
    auto* f = reinterpret_cast<sqlite3_file*>(sp->fileSpace_.get());
    // A file of no name: the file layer makes one in the temporary folder
    // and deletes it at once, the open file staying ours alone.
    int out = 0;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_DELETEONCLOSE |
                      SQLITE_OPEN_TEMP_JOURNAL;
    if (sp->vfs_->xOpen(sp->vfs_, nullptr, f, flags, &out) != SQLITE_OK) {
        if (f->pMethods) f->pMethods->xClose(f);
        return nullptr;
    }
    // Set only once the open succeeded: the failure path above has already closed the file, and
    // the destructor must not close it again.
    sp->file_ = f;
    sp->flushAt_ = kFirstBlockBytes;
    return sp;
}

// The order matters: the flag makes progress() cut a step under way, the join waits for the
// thread's last write, and only then can the file be closed.
SelectionSpill::~SelectionSpill() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
    if (file_ && file_->pMethods) file_->pMethods->xClose(file_);
}

// A row is a list of items, each a field number and its value, then the fault if there is one,
// then kRowEnd. Columns marked -1 leave nothing in the block.
bool SelectionSpill::putRow(sqlite3_stmt* s, const std::vector<int>& field) {
    const int n = static_cast<int>(field.size());
    fault_.clear();
    for (int i = 0; i < n; ++i) {
        const int f = field[static_cast<std::size_t>(i)];
        if (f < 0) continue;
        block_.push_back(static_cast<char>(f));
        const Kind kind = kindOf(f);
        if (kind == Kind::Text) {
            putText(block_, columnText(s, i));
            continue;
        }
        if (kind == Kind::Day) {
            const DayNumber d = columnDay(s, i);
            putBytes(block_, &d, sizeof d);
        } else {
            const double v = sqlite3_column_double(s, i);
            putBytes(block_, &v, sizeof v);
        }
        // The first number or date of the row that does not read as its
        // type is named in the record.
        if (fault_.empty())
            fault_ = empValueFault(s, i, kEmpFields[f], kind == Kind::Day ? StoredKind::Date : StoredKind::Amount);
    }
    if (!fault_.empty()) {
        block_.push_back(static_cast<char>(kFault));
        putText(block_, fault_);
    }
    block_.push_back(static_cast<char>(kRowEnd));
    // The size is looked at only after a whole row, so a block may run past flushAt_ but never
    // splits a row; take() counts on that.
    return block_.size() < flushAt_ || writeBlock();
}

// The block is listed in blocks_ only after its write succeeded, so the reader never sees an
// offset not yet written. fileLock_ and m_ are taken one after the other, never together.
bool SelectionSpill::writeBlock() {
    // Happens when the selection has no rows, or when its last row had just filled a block.
    if (block_.empty()) return true;
    int rc;
    {
        const std::lock_guard<std::mutex> lock(fileLock_);
        rc = file_->pMethods->xWrite(file_, block_.data(), static_cast<int>(block_.size()), written_);
    }
    if (rc != SQLITE_OK) {
        finishBlocks(rc);
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(m_);
        blocks_.emplace_back(written_, static_cast<std::uint32_t>(block_.size()));
    }
    more_.notify_one();
    written_ += static_cast<std::int64_t>(block_.size());
    block_.clear();
    flushAt_ = std::min(flushAt_ * 4, kBlockBytes);
    return true;
}

void SelectionSpill::finishBlocks(int writeFailure) {
    {
        const std::lock_guard<std::mutex> lock(m_);
        finished_ = true;
        writeFailure_ = writeFailure;
    }
    more_.notify_one();
}

int SelectionSpill::putAside(sqlite3_stmt* s, const std::vector<int>& field,
                             const std::function<int(sqlite3_stmt*)>& step) {
    int rc;
    while ((rc = step(s)) == SQLITE_ROW)
        if (!putRow(s, field)) return rc;
    // The last rows seldom fill a block, so what is left is written here.
    return writeBlock() ? rc : SQLITE_ROW;
}

// end_ is filled before finished_ is set, under the same lock: once take() has returned End, end()
// can be read without locking.
void SelectionSpill::finish(SelectionEnd e) {
    {
        const std::lock_guard<std::mutex> lock(m_);
        if (finished_) return;  // a write failed: that is what the run is told
        end_ = std::move(e);
        finished_ = true;
    }
    more_.notify_one();
}

// SQLite calls this in the middle of a step, so the time of the current step is added to that of
// the finished ones. A nonzero return interrupts the step; timedOut_ tells the time limit from a
// cancellation.
int SelectionSpill::progress(void* p) {
    auto* self = static_cast<SelectionSpill*>(p);
    if (self->cancel_) return 1;
    if (self->stepSpent_ + (std::chrono::steady_clock::now() - self->stepStart_) <= self->limit_) return 0;
    self->timedOut_ = true;
    return 1;
}

bool SelectionSpill::startThread(const std::string& path, HistoryReaders::FileId file, const std::string& sql,
                                 const std::vector<int>& field, PrepareSelection prepare,
                                 std::chrono::nanoseconds limit, std::chrono::nanoseconds spent) {
    try {
        // The arguments are captured by value because the thread goes on reading after this call
        // has returned.
        thread_ = std::thread([this, path, file, sql, field, prepare, limit, spent] {
            work(path, file, sql, field, prepare, limit, spent);
        });
    } catch (const std::system_error&) { return false; }
    // Waits only for the connection and statement to be ready or refused, not for rows. After a
    // refusal the thread is joined and has written nothing, so the caller can use putAside on this
    // same object.
    std::unique_lock<std::mutex> lock(m_);
    more_.wait(lock, [&] { return verdict_; });
    if (started_) return true;
    lock.unlock();
    thread_.join();
    return false;
}

void SelectionSpill::work(const std::string& path, HistoryReaders::FileId file, const std::string& sql,
                          const std::vector<int>& field, PrepareSelection prepare, std::chrono::nanoseconds limit,
                          std::chrono::nanoseconds spent) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    try {
        db = openConnection(path, true);
        // The file the host opened, not another one put in its place since.
        if (!file.names(path) || !prepare(db, sql, &s) || sqlite3_column_count(s) != static_cast<int>(field.size())) {
            sqlite3_finalize(s);
            s = nullptr;
        }
    } catch (...) { s = nullptr; }
    {
        const std::lock_guard<std::mutex> lock(m_);
        verdict_ = true;
        started_ = s != nullptr;
    }
    more_.notify_one();
    if (!s) {
        sqlite3_close_v2(db);
        return;
    }
    sqlite3_exec(db, readCachePragma(), nullptr, nullptr, nullptr);
    limit_ = limit;
    stepSpent_ = spent;
    sqlite3_progress_handler(db, kCheckSteps, progress, this);
    // Only the steps are timed: encoding rows and writing blocks do not count against the limit.
    // With a limit of 10 s and 3 s already spent, the thread's steps have 7 s left.
    const int rc = putAside(s, field, [this](sqlite3_stmt* st) {
        stepStart_ = std::chrono::steady_clock::now();
        const int r = sqlite3_step(st);
        stepSpent_ += std::chrono::steady_clock::now() - stepStart_;
        return r;
    });
    SelectionEnd e;
    e.rc = rc;
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        // Code and message belong to the connection, so they are taken before it is closed below.
        e.code = sqlite3_extended_errcode(db);
        e.message = sqlite3_errmsg(db);
        e.timedOut = timedOut_;
    }
    // The read ends here: the log can be checkpointed past it.
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    // Leaves out what the caller had spent before. After a failed write take() can report the
    // failure before this is set, so finishReading() has to come before threadSpent().
    threadSpent_ = stepSpent_ - spent;
    finish(std::move(e));
}

void SelectionSpill::finishReading() {
    if (thread_.joinable()) thread_.join();
}

// Decodes one row from the block in read_, fetching the next block when that one is used up. A
// failed read is remembered and returned again on later calls.
SelectionSpill::Took SelectionSpill::take(EmpRecord& r) {
    if (readFailed_) return Took::ReadFailed;
    if (at_ >= read_.size()) {
        std::pair<std::int64_t, std::uint32_t> b;
        {
            std::unique_lock<std::mutex> lock(m_);
            // Listed blocks come before the end: rows written before a failure or the last step
            // are all handed out first.
            more_.wait(lock, [&] { return nextBlock_ < blocks_.size() || finished_; });
            if (nextBlock_ >= blocks_.size()) {
                if (writeFailure_ == 0) return Took::End;
                failure_ = writeFailure_;
                return Took::WriteFailed;
            }
            // Copied under the lock, since the writer's next emplace_back may move the vector's
            // storage.
            b = blocks_[nextBlock_++];
        }
        read_.resize(b.second);
        int rc;
        {
            const std::lock_guard<std::mutex> lock(fileLock_);
            rc = file_->pMethods->xRead(file_, read_.data(), static_cast<int>(b.second), b.first);
        }
        if (rc != SQLITE_OK) {
            readFailed_ = true;
            failure_ = rc;
            return Took::ReadFailed;
        }
        at_ = 0;
    }
    const char* p = read_.data() + at_;
    for (;;) {
        // Through unsigned char, because where plain char is signed 0xFF would read as -1 and
        // never equal kRowEnd.
        const auto f = static_cast<unsigned char>(*p++);
        if (f == kRowEnd) break;
        switch (f) {
            case kFault: r.storedFault = getText(p); break;
            case E_EMPLEADO: r.EMPLEADO = getText(p); break;
            case E_APELLIDOS: r.APELLIDOS = getText(p); break;
            case E_NOMBRES: r.NOMBRES = getText(p); break;
            case E_F_ANTIGUEDAD: r.F_ANTIGUEDAD = getValue<DayNumber>(p); break;
            case E_NOMINA: r.NOMINA = getText(p); break;
            case E_COD_NOM2: r.COD_NOM2 = getText(p); break;
            case E_REL_LABORAL: r.Rel_Laboral = getText(p); break;
            case E_PROCEDIMTO: r.Procedimto = getText(p); break;
            case E_PORC_RFTE: r.PORC_RFTE = getValue<double>(p); break;
            case E_COD_AUX: r.COD_AUX = getText(p); break;
            case E_FACT_PREST: r.Fact_Prest = getValue<double>(p); break;
            case E_ESTADO: r.ESTADO = getText(p); break;
            case E_IND_P_LIQ: r.IND_P_LIQ = getText(p); break;
            default: break;
        }
    }
    // The next row starts here; when this equals the block's size, the next call fetches another
    // block.
    at_ = static_cast<std::size_t>(p - read_.data());
    return Took::Row;
}

}  // namespace srfs::host::sqlite
