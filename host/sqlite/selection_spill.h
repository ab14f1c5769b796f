// The employee selection of a run put aside: its rows read once at the start
// of the run into a private temporary file of our own, then handed out one
// by one, so that no read of the company's file lasts the whole run.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/context.h"
#include "host/sqlite/history_readers.h"

namespace srfs::host::sqlite {

// How the selection's statement ended: its last row, or the step that failed
// (the user's filter failing on a row, a read of the file failing, the
// selection's time limit).
struct SelectionEnd {
    int rc = SQLITE_DONE;
    int code = 0;           // the connection's extended result code
    std::string message;    // and its message
    bool timedOut = false;  // the step was cut at the selection's time limit
};

// Prepares the selection's text on a connection, as the host checks a
// statement from outside: true with the statement, false (nothing prepared)
// when the connection refuses it.
using PrepareSelection = bool (*)(sqlite3* db, std::string_view sql, sqlite3_stmt** out);

// The rows go into the file in blocks, each a run of whole rows; a row holds
// the fields the statement's columns fill (field numbers of EmpField), the
// value of each as the host reads it from the column, and the first stored
// value that does not read as its type. Handing a row out is copying these
// into the record: the columns' conversions and checks are made once, while
// the rows are put aside. The file is deleted as it is opened: nothing is
// left of it after the run, however the run ends.
//
// The rows are put aside either by the run's thread before it takes the
// first (putAside), or by a thread of their own on a connection of their own
// (startThread), the run taking each block as soon as it is written.
class SelectionSpill {
public:
    // What take() found.
    enum class Took {
        Row,          // a row, in the record
        End,          // no more rows: end() tells how the statement ended
        WriteFailed,  // the rows after these could not be put aside (failure())
        ReadFailed,   // the rows put aside could not be read back (failure())
    };

    // The private temporary file; null when none can be made.
    static std::unique_ptr<SelectionSpill> open();
    ~SelectionSpill();
    SelectionSpill(const SelectionSpill&) = delete;
    SelectionSpill& operator=(const SelectionSpill&) = delete;

    // Puts every row of the statement aside, on this thread; `step` steps it.
    // field[i] is the EmpField the statement's column i fills, -1 none.
    // Returns the statement's last step (SQLITE_ROW when a write of the file
    // failed: take() tells that after the rows before it); then finish()
    // says how the statement ended, from its connection.
    int putAside(sqlite3_stmt* s, const std::vector<int>& field, const std::function<int(sqlite3_stmt*)>& step);
    void finish(SelectionEnd e);

    // Starts the thread that opens its own read-only connection to the file
    // at `path` (the one of `file`), prepares `sql` there and puts its rows
    // aside, within `limit` of the database's work less `spent` already
    // used. False, with nothing read, when the thread or its connection or
    // statement cannot be had: the caller then puts the rows aside itself.
    bool startThread(const std::string& path, HistoryReaders::FileId file, const std::string& sql,
                     const std::vector<int>& field, PrepareSelection prepare, std::chrono::nanoseconds limit,
                     std::chrono::nanoseconds spent);

    // The next row into r (a fresh record), in the statement's order; waits
    // for the thread when it is behind.
    Took take(EmpRecord& r);
    // After Took::End.
    const SelectionEnd& end() const { return end_; }
    // After Took::WriteFailed or Took::ReadFailed: the file layer's code.
    int failure() const { return failure_; }
    // The database's work the thread spent on the selection, once it ended.
    std::chrono::nanoseconds threadSpent() const { return threadSpent_; }

    // Waits until the thread has read the selection to its end and closed
    // its connection (the rows stay, to be taken).
    void finishReading();

private:
    SelectionSpill() = default;
    // Encodes the row the statement is at into the current block, written
    // out once it is large enough; false when a write failed.
    bool putRow(sqlite3_stmt* s, const std::vector<int>& field);
    bool writeBlock();
    // Records that no more blocks come (under the lock), with the failure of
    // a write when there was one.
    void finishBlocks(int writeFailure);
    void work(const std::string& path, HistoryReaders::FileId file, const std::string& sql,
              const std::vector<int>& field, PrepareSelection prepare, std::chrono::nanoseconds limit,
              std::chrono::nanoseconds spent);
    static int progress(void* p);

    sqlite3_vfs* vfs_ = nullptr;
    std::unique_ptr<std::uint64_t[]> fileSpace_;  // the file layer's object, aligned
    sqlite3_file* file_ = nullptr;
    std::mutex fileLock_;  // the file's writes and reads (the writer's and the run's threads)

    // Putting aside (one thread).
    std::string block_;
    std::size_t flushAt_ = 0;
    std::int64_t written_ = 0;
    std::string fault_;

    // Between the two threads.
    mutable std::mutex m_;
    std::condition_variable more_;
    std::vector<std::pair<std::int64_t, std::uint32_t>> blocks_;  // offset and size of each block written
    bool finished_ = false;
    int writeFailure_ = 0;
    bool verdict_ = false, started_ = false;

    // The thread.
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    std::chrono::steady_clock::time_point stepStart_;
    std::chrono::nanoseconds stepSpent_{0}, limit_{0};
    bool timedOut_ = false;
    std::chrono::nanoseconds threadSpent_{0};

    // Taking (the run's thread).
    std::size_t nextBlock_ = 0;
    std::string read_;
    std::size_t at_ = 0;
    int failure_ = 0;
    bool readFailed_ = false;
    SelectionEnd end_;
};

}  // namespace srfs::host::sqlite
