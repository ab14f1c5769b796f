// System services of interactive mode on the terminal: the output-device
// dialog, message boxes, the stop prompt and the clipboard. When standard
// input is not a terminal, every prompt takes its default answer and says so
// on standard error.
#pragma once

#include <memory>
#include <string>

#include "host/context.h"

namespace srfs::host {

struct DeviceDefaults {
    std::string destination = "Archivo";  // Printer / "Disco" / "Archivo" / "MetaFile"
    std::string file;                     // SYF:TMPFILE base
    int copies = 1;
    std::string printer;
    bool acceptDefaults = false;  // --yes: take the defaults without asking
};

std::unique_ptr<SystemServices> makeTerminalSystem(HostContext& ctx, const DeviceDefaults& defaults);

// For the whole process (the review pages' server): no dialog, message box,
// stop prompt or progress reaches the terminal; each takes its default
// answer without a word, as the pages report the run themselves.
void setTerminalQuiet(bool quiet);

}  // namespace srfs::host
