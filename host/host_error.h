// A host-layer failure, as one sentence that says what failed and what to do.
#pragma once

#include <stdexcept>

namespace srfs::host {

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace srfs::host
