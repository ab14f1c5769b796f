// The version texts of srfs1.
#include "cli/version.h"

#include "cli/records/run_record.h"

#include <string>

#include "host/i18n.h"
#include "host/sqlite/sqlite_internal.h"
#include "srfs1_version.h"

namespace srfs::cli {

// The short form: one line from SRFS1_VERSION, without the schema version that versionText adds.
std::string programVersion() { return std::string("srfs1 ") + SRFS1_VERSION; }

// Only the schema line goes through _f, so the program line reads the same in every language.
std::string versionText() {
    return std::string("srfs1 ") + SRFS1_VERSION_TEXT + "\n" +
           _f("database schema version {} (SRFS_META SCHEMA_VERSION of the databases it writes)",
              host::sqlite::kSchemaVersion);
}

}  // namespace srfs::cli
