// The progress window of interactive mode, drawn on the terminal.
#pragma once

#include <chrono>
#include <memory>

#include "host/context.h"

namespace srfs::host {

// A progress window on standard error: the title, the employee line and a
// bar of employees processed out of those selected; drawn only when standard
// error is a terminal.
std::unique_ptr<ProgressWindow> makeTerminalProgress();

// The pace of a line redrawn in place: at most ten times a second, so that a
// run of many employees does not flood the terminal; the last state is
// always drawn (at the end of the way, or when the window closes).
class RedrawPace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kEvery = std::chrono::milliseconds(100);
    // True when a change at `now` is to be drawn now; false keeps it pending.
    bool due(Clock::time_point now, bool last);
    // True when a change was kept back and not drawn since.
    bool pending() const { return pending_; }
    void drawn(Clock::time_point now);

private:
    bool drawnOnce_ = false;
    bool pending_ = false;
    Clock::time_point last_{};
};

// True when the stream is a terminal that takes control codes: not when the
// stream is a pipe or a file, nor when TERM is unset or "dumb".
bool takesControlCodes(int fd);

}  // namespace srfs::host
