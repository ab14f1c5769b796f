/*
 * Runs queued jobs one after another on a worker thread that holds a PostgreSQL connection, and
 * parses binary COPY output row by row. start() hands over the connection, post() fills the queue
 * that loop() empties, and stop() lets the queue run out before the connection goes. One condition
 * variable, guarded with the queue by m_, signals both new and finished work. copyBinaryRows
 * blocks on the connection it is given, so it suits a posted job.
 */
#include "host/postgres/pg_stream.h"

#include <cstring>

namespace srfs::host::pg {

bool ConnectionThread::start(Conn c) {
    // Assigning over a joinable std::thread would terminate the process, so a second start is
    // refused while one is attached.
    if (!c || thread_.joinable()) return false;
    conn_ = std::move(c);
    cancel_ = PQgetCancel(conn_.get());
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void ConnectionThread::post(Job job) {
    {
        std::lock_guard<std::mutex> lock(m_);
        jobs_.push_back(std::move(job));
    }
    // loop() and waitIdle() sleep on the same variable; waking just one could pick the wrong
    // sleeper and leave the job waiting.
    cv_.notify_all();
}

void ConnectionThread::loop() {
    std::unique_lock<std::mutex> lock(m_);
    while (true) {
        cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, nothing left
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        // The job runs unlocked, so post() and cancelRunning() can get in meanwhile.
        lock.unlock();
        job(conn_.get());
        lock.lock();
        running_ = false;
        cv_.notify_all();
    }
}

void ConnectionThread::cancelRunning() {
    // Holding m_ while the request is sent keeps loop() from marking this job finished and
    // starting the next one.
    std::lock_guard<std::mutex> lock(m_);
    if (!running_ || !cancel_) return;
    char buf[256];
    PQcancel(cancel_, buf, sizeof buf);  // a cancel that cannot be sent leaves the statement to end on its own
}

void ConnectionThread::waitIdle() {
    std::unique_lock<std::mutex> lock(m_);
    // A job leaves the queue before it runs, so an empty queue alone is not enough. Called from
    // inside a job, this would wait for itself forever.
    cv_.wait(lock, [&] { return jobs_.empty() && !running_; });
}

void ConnectionThread::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    // The join comes first because a running job still uses the connection released below.
    thread_.join();
    if (cancel_) PQfreeCancel(cancel_);
    cancel_ = nullptr;
    conn_.reset();
}

namespace {

std::int32_t int32At(const unsigned char* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                                     static_cast<std::uint32_t>(p[2]) << 8 | p[3]);
}

}  // namespace

bool copyBinaryRows(PGconn* c, const std::string& sql,
                    const std::function<bool(const char* const* data, const int* length, int fields)>& row,
                    std::string& why) {
    Result started(PQexec(c, sql.c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
        why = messageOf(c, started.get());
        return false;
    }
    static constexpr unsigned char kSignature[11] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', 0xff, '\r', '\n', 0};
    constexpr int kMaxFields = 16;
    const char* data[kMaxFields];
    int length[kMaxFields];
    bool header = false, ended = false, refused = false;
    while (true) {
        char* buf = nullptr;
        const int n = PQgetCopyData(c, &buf, 0);
        if (n == -1) break;  // the end of the data
        if (n < 0) {
            why = firstLine(PQerrorMessage(c));
            return false;  // the connection failed: nothing more to read on it
        }
        const auto* p = reinterpret_cast<const unsigned char*>(buf);
        const unsigned char* const end = p + n;
        bool bad = false;
        // The fixed part is 19 bytes: 11 of signature, 4 of flags, 4 of extension length. Rows may
        // follow in the same buffer, so parsing goes on from p.
        if (!header) {
            // The signature, the flags and the header extension.
            if (n < 19 || std::memcmp(p, kSignature, sizeof kSignature) != 0) {
                bad = true;
            } else {
                const std::int32_t ext = int32At(p + 15);
                if (ext < 0 || ext > end - (p + 19))
                    bad = true;
                else
                    p += 19 + ext;
                header = true;
            }
        }
        while (!bad && !ended && !refused && p < end) {
            if (end - p < 2) {
                bad = true;
                break;
            }
            // The count is a signed 16-bit number, high byte first: ff ff gives -1, the trailer.
            const int fields = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] << 8 | p[1]));
            p += 2;
            if (fields == -1) {
                ended = true;
                break;
            }
            if (fields < 0 || fields > kMaxFields) {
                bad = true;
                break;
            }
            for (int f = 0; f < fields; ++f) {
                if (end - p < 4) {
                    bad = true;
                    break;
                }
                const std::int32_t len = int32At(p);
                p += 4;
                if (len == -1) {
                    data[f] = nullptr;
                    length[f] = -1;
                    continue;
                }
                if (len < 0 || len > end - p) {
                    bad = true;
                    break;
                }
                data[f] = reinterpret_cast<const char*>(p);
                length[f] = len;
                p += len;
            }
            // The pointers lead into buf, which is freed below: `row` must copy what it keeps and
            // go by the lengths, as no terminator follows a field.
            if (!bad && !row(data, length, fields)) refused = true;
        }
        PQfreemem(buf);
        if (bad && why.empty()) why = "the server's binary data did not read as expected";
        if (bad) refused = true;
    }
    // The status after the data shows whether the COPY succeeded; reading results until null then
    // frees the connection for its next statement.
    Result done(PQgetResult(c));
    bool ok = PQresultStatus(done.get()) == PGRES_COMMAND_OK;
    if (!ok && why.empty()) why = messageOf(c, done.get());
    while (PGresult* more = PQgetResult(c)) PQclear(more);
    if (ok && !ended) {
        ok = false;
        if (why.empty()) why = "the server's binary data ended without its trailer";
    }
    if (refused) ok = false;
    if (refused && why.empty()) why = "a row did not read as expected";
    return ok;
}

}  // namespace srfs::host::pg
