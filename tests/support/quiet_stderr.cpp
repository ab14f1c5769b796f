// Linked into every test program: what a test writes to standard error (the
// progress lines of the report, "srfs1: print preview: ...") is kept in a
// temporary file and shown only when that test fails, so a passing run shows
// the results alone. SRFS_TEST_STDERR=1 shows it always.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

class QuietStderr : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = file_ ? dup(STDERR_FILENO) : -1;
        if (saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) release();
    }

    void OnTestEnd(const testing::TestInfo& info) override {
        if (!file_) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        if (info.result()->Failed()) {
            std::rewind(file_);
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) std::fwrite(buf, 1, n, stderr);
            std::fflush(stderr);
        }
        release();
    }

private:
    void release() {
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
