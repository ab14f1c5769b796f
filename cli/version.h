// The version texts of srfs1: the program's version (with the commit when
// built from a checkout) and the database schema version it writes.
#pragma once

#include <string>

namespace srfs::cli {

// "srfs1 1.0.0 (commit ...)\ndatabase schema version 1 (...)", without a final newline.
std::string versionText();

}  // namespace srfs::cli
