// The processors this process may run on.
#pragma once

namespace srfs::host {

// Processors in the process's affinity mask (what `taskset` allows), at
// least 1; the machine's count when the mask cannot be read.
int usableProcessors();

}  // namespace srfs::host
