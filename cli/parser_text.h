// The command-line parser's own texts in the user's language: the help's
// headings, type names and help options, range checks, and its errors.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace srfs::cli {

// Translates the headings, groups, type names and help options of the app
// and of every command under it; call once every option is declared.
void translateParser(CLI::App& app);

// A whole number from lo to hi, checked with a translated message.
CLI::Validator wholeRange(long lo, long hi);
// A number (decimals allowed) from lo to hi.
CLI::Validator decimalRange(double lo, double hi);

// The argument DB of a command that works on a database file or server.
CLI::Option* addDatabaseArgument(CLI::App& command, std::string& db);

// A positional argument's name ("TABLE", "FILE") in the user's language.
std::string positionalShown(const std::string& name);

// The parser's error as one translated sentence, without the program's name.
std::string describeParseError(const std::string& what);

}  // namespace srfs::cli
