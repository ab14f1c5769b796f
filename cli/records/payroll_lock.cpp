/*
 * Opens its own host on the database, takes the run lock there and releases it in the destructor.
 */
#include "cli/records/payroll_lock.h"

#include "cli/records/run_record.h"

namespace srfs::cli {

PayrollHeld::PayrollHeld(const std::string& dbPath, long timeoutSeconds) : host_(host::open(ctx_, dbPath)) {
    takeRunLock(*ctx_.db, shownName(dbPath), timeoutSeconds);
}

PayrollHeld::~PayrollHeld() {
    if (ctx_.db) ctx_.db->releaseRunLock();
}

}  // namespace srfs::cli
