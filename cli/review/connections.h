// The connections of the review pages: one thread for each open connection,
// up to a bound far above what a few idle or slow sockets can hold, so that
// such sockets (each dropped at the read or keep-alive timeout) never keep a
// clerk's page waiting for a free thread.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace srfs::cli {

class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t most) : most_(most) {}
    ~ConnectionThreads() override { shutdown(); }
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(m_);
        queued_.push_back(std::move(fn));
        if (idle_ >= queued_.size()) {
            wake_.notify_one();
            return;
        }
        // Every thread is busy with a connection: one more, up to the bound;
        // past it the connection waits for the first thread to come free.
        if (threads_.size() < most_) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // The threads there take it when they come free.
            }
        }
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (stop_) return;
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
            --idle_;
            if (queued_.empty()) return;  // stopping, nothing left
            std::function<void()> fn = std::move(queued_.front());
            queued_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    const std::size_t most_;
    std::mutex m_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queued_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stop_ = false;
};

}  // namespace srfs::cli
