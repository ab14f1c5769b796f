// The closing part of each command's help: an example and the exit statuses.
#pragma once

#include <CLI/CLI.hpp>

namespace srfs::cli {

// Sets the footer of srfs1's own help and of each of its commands.
void addHelpFooters(CLI::App& app);

}  // namespace srfs::cli
