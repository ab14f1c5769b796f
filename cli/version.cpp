// The version texts of srfs1.
#include "cli/version.h"

#include <string>

#include "host/sqlite/sqlite_internal.h"
#include "srfs1_version.h"

namespace srfs::cli {

std::string versionText() {
    return std::string("srfs1 ") + SRFS1_VERSION_TEXT + "\ndatabase schema version " +
           std::to_string(host::sqlite::kSchemaVersion) + " (SRFS_META SCHEMA_VERSION of the databases it writes)";
}

}  // namespace srfs::cli
