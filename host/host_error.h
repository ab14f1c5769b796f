// A host-layer failure, as one sentence that says what failed and what to do.
#pragma once

#include <stdexcept>
#include <string>

namespace srfs::host {

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A message shown in the user's language whose English words are what
    // the run record keeps, the same in every locale.
    HostError(const std::string& shown, std::string english)
        : std::runtime_error(shown), english_(std::move(english)) {}
    const char* english() const noexcept { return english_.empty() ? what() : english_.c_str(); }

private:
    std::string english_;
};

// A host-layer failure of the database itself (read-only, damaged, a full
// disk, a failed read): not the user's input; the command failed (status 1).
class DatabaseFault : public HostError {
public:
    using HostError::HostError;
};

}  // namespace srfs::host
