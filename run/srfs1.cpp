#include "run/srfs1.h"

#include "host/context.h"
#include "run/frame.h"

extern "C" void SRFS1(void) {
    srfs::host::HostContext* h = srfs::host::current();
    if (h == nullptr) return;  // no host context on this thread: nothing to run on
    srfs::runSRFS1(*h);
}
