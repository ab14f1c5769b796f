#include "run/srfs1.h"

#include <exception>
#include <string>
#include <string_view>

#include "host/context.h"
#include "run/frame.h"

namespace {

// An unexpected error ended the run: the run is marked failed for the host
// program and one trace line names the error. The run frame has already
// closed the service-history relation and ended the run on the database
// while the error passed through it; the line is written on its own.
void endFailedRun(srfs::host::HostContext& h, std::string_view what) noexcept {
    h.summary.runFailed = true;
    try {
        if (h.db == nullptr) return;
        h.rru.RECORD = std::string(" SRFS1 terminado por un error inesperado: ") + std::string(what);
        (void)h.db->add(srfs::host::Table::RRU);
    } catch (...) {
        // The trace cannot take the line either; the failed run still tells it.
    }
}

}  // namespace

// Nothing thrown below leaves the module: the host process goes on.
extern "C" void SRFS1(void) {
    srfs::host::HostContext* h = srfs::host::current();
    if (h == nullptr) return;  // no host context on this thread: nothing to run on
    try {
        srfs::runSRFS1(*h);
    } catch (const std::exception& e) { endFailedRun(*h, e.what()); } catch (...) {
        endFailedRun(*h, "error sin descripcion");
    }
}
