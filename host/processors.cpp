/*
 * Counts the CPUs in the calling thread's scheduler affinity mask, falling back to the hardware
 * count, then to 1.
 */
#include "host/processors.h"

#include <sched.h>

#include <thread>

namespace srfs::host {

int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const int n = static_cast<int>(std::thread::hardware_concurrency());
    return n > 0 ? n : 1;
}

}  // namespace srfs::host
