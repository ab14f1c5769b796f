// The progress window of interactive mode, drawn on the terminal.
#pragma once

#include <memory>

#include "host/context.h"

namespace srfs::host {

// A progress window on standard error: the title, the employee line and a
// bar of employees processed out of those selected; drawn only when standard
// error is a terminal.
std::unique_ptr<ProgressWindow> makeTerminalProgress();

}  // namespace srfs::host
