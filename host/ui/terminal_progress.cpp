// The progress window on the terminal: the title on its own line, then one
// line redrawn in place with a bar of employees processed out of those
// selected, the count and the employee's name. Nothing is drawn when
// standard error is not a terminal, so logs and pipes stay clean; a terminal
// that takes no control codes (TERM=dumb) gets a plain line at every tenth
// of the way instead of the line redrawn in place. The line is redrawn at
// most ten times a second.
#include "host/ui/terminal_progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace srfs::host {

namespace {

constexpr int kBarWidth = 30;
constexpr std::size_t kLineBytes = 80;  // the employee line is at most 30 characters

class TerminalProgress : public ProgressWindow {
public:
    TerminalProgress() : tty_(::isatty(STDERR_FILENO) != 0), codes_(takesControlCodes(STDERR_FILENO)) {}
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
        if (codes_ && pace_.pending()) draw(true);
        open_ = false;
        if (drawn_ && codes_) {
            std::fprintf(stderr, "\n");
            std::fflush(stderr);
        }
        drawn_ = false;
    }

private:
    std::string bar() const {
        std::string s;
        if (total_ > 0) {
            const long done = done_ > total_ ? total_ : done_;
            const int filled = static_cast<int>(done * kBarWidth / total_);
            s += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
            s += std::to_string(done) + "/" + std::to_string(total_) + " " + std::to_string(done * 100 / total_) +
                 "%  ";
        } else {
            s += std::to_string(done_) + "  ";
        }
        return s + line_;
    }

    void draw(bool force = false) {
        if (!tty_ || !open_) return;
        if (!codes_) {
            // One plain line per tenth of the way (per hundred employees
            // when the total is not known), the first and the last included.
            const long step = total_ > 0 ? (done_ >= total_ ? 10 : done_ * 10 / total_) : done_ / 100;
            if (!started_ || step == shownStep_) return;
            shownStep_ = step;
            std::fprintf(stderr, "%s\n", bar().c_str());
            std::fflush(stderr);
            drawn_ = true;
            return;
        }
        const auto now = RedrawPace::Clock::now();
        if (!force && !pace_.due(now, total_ > 0 && done_ >= total_)) return;
        const std::string s = "\r\033[K" + bar();
        std::fputs(s.c_str(), stderr);
        std::fflush(stderr);
        pace_.drawn(now);
        drawn_ = true;
    }

    bool tty_;
    bool codes_;
    RedrawPace pace_;
    long shownStep_ = -1;  // the tenth of the way shown last (no control codes)
    bool open_ = false;
    bool drawn_ = false;
    bool started_ = false;  // the bar has been drawn once
    std::string title_;
    std::string line_;
    long done_ = 0;
    long total_ = 0;
};

}  // namespace

bool RedrawPace::due(Clock::time_point now, bool last) {
    if (!drawnOnce_ || last || now - last_ >= kEvery) return true;
    pending_ = true;
    return false;
}

void RedrawPace::drawn(Clock::time_point now) {
    drawnOnce_ = true;
    pending_ = false;
    last_ = now;
}

std::unique_ptr<ProgressWindow> makeTerminalProgress() { return std::make_unique<TerminalProgress>(); }

bool takesControlCodes(int fd) {
    if (::isatty(fd) == 0) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace srfs::host
