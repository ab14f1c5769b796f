// The progress window of interactive mode, drawn on the terminal.
#pragma once

#include <memory>

#include "host/context.h"

namespace srfs::host {

// A progress window on standard error: the title, the employee line and a
// bar of employees processed out of those selected; drawn only when standard
// error is a terminal.
std::unique_ptr<ProgressWindow> makeTerminalProgress();

// True when the stream is a terminal that takes control codes: not when the
// stream is a pipe or a file, nor when TERM is unset or "dumb".
bool takesControlCodes(int fd);

}  // namespace srfs::host
