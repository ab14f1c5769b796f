// The progress window on the terminal: the title on its own line, then one
// line redrawn in place with a bar of employees processed out of those
// selected, the count and the employee's name. Nothing is drawn when
// standard error is not a terminal, so logs and pipes stay clean.
#include "host/ui/terminal_progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace srfs::host {

namespace {

constexpr int kBarWidth = 30;
constexpr std::size_t kLineBytes = 80;  // the employee line is at most 30 characters

class TerminalProgress : public ProgressWindow {
public:
    TerminalProgress() : tty_(::isatty(STDERR_FILENO) != 0) {}
    ~TerminalProgress() override { close(); }

    void open(std::string_view title) override {
        title_ = std::string(title);
        open_ = true;
        if (!tty_) return;
        std::fprintf(stderr, "%s\n", title_.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    void setEmployeeLine(std::string_view text) override {
        line_ = std::string(text.substr(0, kLineBytes));
        if (!line_.empty() || started_) draw();
    }

    void advance(long done, long total) override {
        started_ = true;
        done_ = done < 0 ? 0 : done;
        total_ = total < 0 ? 0 : total;
        draw();
    }

    void close() override {
        if (!open_) return;
        open_ = false;
        if (drawn_) {
            std::fprintf(stderr, "\n");
            std::fflush(stderr);
        }
        drawn_ = false;
    }

private:
    void draw() {
        if (!tty_ || !open_) return;
        std::string s = "\r\033[K";
        if (total_ > 0) {
            const long done = done_ > total_ ? total_ : done_;
            const int filled = static_cast<int>(done * kBarWidth / total_);
            s += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
            s += std::to_string(done) + "/" + std::to_string(total_) + " " +
                 std::to_string(done * 100 / total_) + "%  ";
        } else {
            s += std::to_string(done_) + "  ";
        }
        s += line_;
        std::fputs(s.c_str(), stderr);
        std::fflush(stderr);
        drawn_ = true;
    }

    bool tty_;
    bool open_ = false;
    bool drawn_ = false;
    bool started_ = false;    // the bar has been drawn once
    std::string title_;
    std::string line_;
    long done_ = 0;
    long total_ = 0;
};

}  // namespace

std::unique_ptr<ProgressWindow> makeTerminalProgress() { return std::make_unique<TerminalProgress>(); }

}  // namespace srfs::host
