// Linked into every test program: what a test writes to standard error (the
// progress lines of the report, "srfs1: print preview: ...") is kept in a
// temporary file and shown only when that test fails, so a passing run shows
// the results alone. A test that crashes or exits shows it too.
// SRFS_TEST_STDERR=1 shows it always.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// The kept standard error of the running test and the real one; -1 between tests.
volatile int gKept = -1;
volatile int gReal = -1;

// Writes what the running test kept to the real standard error (only calls
// that are safe in a signal handler).
void replayKept() {
    const int kept = gKept, real = gReal;
    if (kept < 0 || real < 0) return;
    gKept = -1;
    dup2(real, STDERR_FILENO);
    if (lseek(kept, 0, SEEK_SET) < 0) return;
    char buf[4096];
    for (ssize_t n; (n = read(kept, buf, sizeof buf)) > 0;)
        if (write(real, buf, static_cast<std::size_t>(n)) != n) return;
}

void onCrash(int sig) {
    replayKept();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

class QuietStderr : public testing::EmptyTestEventListener {
public:
    QuietStderr() {
        for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, onCrash);
        std::atexit(replayKept);
    }

    void OnTestStart(const testing::TestInfo&) override {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = file_ ? dup(STDERR_FILENO) : -1;
        if (saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
            release();
            return;
        }
        gReal = saved_;
        gKept = fileno(file_);
    }

    void OnTestEnd(const testing::TestInfo& info) override {
        if (!file_) return;
        std::fflush(stderr);
        if (info.result()->Failed()) replayKept();
        gKept = -1;
        dup2(saved_, STDERR_FILENO);
        release();
    }

private:
    void release() {
        gKept = -1;
        gReal = -1;
        if (saved_ >= 0) close(saved_);
        if (file_) std::fclose(file_);
        saved_ = -1;
        file_ = nullptr;
    }

    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

const bool kRegistered = [] {
    const char* show = std::getenv("SRFS_TEST_STDERR");
    if (show == nullptr || *show == '\0' || *show == '0')
        testing::UnitTest::GetInstance()->listeners().Append(new QuietStderr);
    return true;
}();

}  // namespace
