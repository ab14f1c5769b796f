// A host-layer failure, as one sentence that says what failed and what to do.
#pragma once

#include <stdexcept>

namespace srfs::host {

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A host-layer failure of the database itself (read-only, damaged, a full
// disk, a failed read): not the user's input; the command failed (status 1).
class DatabaseFault : public HostError {
public:
    using HostError::HostError;
};

}  // namespace srfs::host
