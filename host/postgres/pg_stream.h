// A connection of its own with a thread of its own: the reads it is given
// are sent, received and turned into what the run wants there, in the order
// they were given, while the run's thread calculates. The run's thread never
// waits on this connection's socket.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/postgres/pg_conn.h"

namespace srfs::host::pg {

class ConnectionThread {
public:
    using Job = std::function<void(PGconn*)>;

    ConnectionThread() = default;
    ConnectionThread(const ConnectionThread&) = delete;
    ConnectionThread& operator=(const ConnectionThread&) = delete;
    ~ConnectionThread() { stop(); }

    // Takes the connection and starts the thread; false (and nothing
    // started) without a connection.
    bool start(Conn c);
    bool usable() const { return thread_.joinable(); }
    // Queues a job; it runs on the thread with the connection.
    void post(Job job);
    // Asks the server to give up the statement running now, if any (its job
    // then sees the statement fail).
    void cancelRunning();
    // Waits until every job posted has run.
    void waitIdle();
    // Ends the thread once the jobs posted have run, and closes the
    // connection.
    void stop();

private:
    void loop();

    Conn conn_;
    PGcancel* cancel_ = nullptr;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool running_ = false, stopping_ = false;
};

// One COPY ... TO STDOUT (FORMAT binary) read to its end: each row's fields
// (data and length, -1 for NULL) handed to `row` as they arrive, without
// keeping the result. False, with the reason, when the statement failed, the
// data did not read as the binary format, or `row` refused a row (the rest
// is then read and thrown away).
bool copyBinaryRows(PGconn* c, const std::string& sql,
                    const std::function<bool(const char* const* data, const int* length, int fields)>& row,
                    std::string& why);

}  // namespace srfs::host::pg
