// The closing part of each command's help: an example and the exit statuses.
#pragma once

#include <string>

namespace srfs::cli {

// The footer of a command's help ("" for srfs1's own help): an example and
// the exit statuses.
std::string helpFooter(const std::string& command);

}  // namespace srfs::cli
