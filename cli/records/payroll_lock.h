// The payroll held still: a command that changes what a run reads (an import,
// the company's name, a policy parameter) takes the company's run lock for as
// long as it writes, so that no run sees half of the change.
#pragma once

#include <memory>
#include <string>

#include "host/context.h"
#include "host/database/open.h"

namespace srfs::cli {

// Takes the run lock of the database at dbPath as a run takes it: at once
// when it is free, else after saying on standard error that it waits, for at
// most timeoutSeconds. Throws std::runtime_error (status 1) when it was not
// had. Gives it back when the scope ends, by an exception too.
class PayrollHeld {
public:
    PayrollHeld(const std::string& dbPath, long timeoutSeconds);
    ~PayrollHeld();
    PayrollHeld(const PayrollHeld&) = delete;
    PayrollHeld& operator=(const PayrollHeld&) = delete;

private:
    host::HostContext ctx_;
    std::unique_ptr<host::Host> host_;
};

}  // namespace srfs::cli
