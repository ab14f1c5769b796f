// The company's name as the database keeps it (SRFS_META 'COMPANY').
#pragma once

#include <string>
#include <string_view>

#include "cli/database.h"

namespace srfs::cli {

// The name trimmed, or a UsageError: empty, a control character, not UTF-8,
// longer than the host's 100 bytes.
std::string checkedCompanyName(std::string_view name);

// The stored name; empty when none is set.
std::string companyName(Db& db);

// Stores a checked name; a write the database refuses is an error (status 1).
void storeCompanyName(Db& db, const std::string& path, std::string_view name);

// The notes the commands give: the header shows only 40 characters; no name
// is set and how to set it.
void noteLongCompanyName(std::string_view name);
void noteNoCompanyName(const std::string& path);

}  // namespace srfs::cli
