// Every policy parameter the calculation reads by name, shown to the user:
// who reads it, how its text is stored, what a blank or missing value becomes
// and what it means. `srfs1 params` and docs/parameters.md are made from the
// calculation's own table of parameter definitions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "state/param_table.h"

namespace srfs::cli {

// The definitions live with the calculation (state/param_table.h), which reads
// every parameter through them.
using ParamInfo = ParamDef;

std::span<const ParamInfo> knownParameters();

// The table entry for a name, compared ignoring letter case and trailing blanks.
const ParamInfo* findParameter(std::string_view name);

// The known name closest to `name` (edit distance ignoring letter case) and
// that distance.
std::pair<std::string_view, int> closestParameter(std::string_view name);

// "text 4", "number", "decimal / 100", ...
std::string storageText(const ParamInfo& p);
// The default in words: "blank becomes \"S\"", "0 or less: 360", "".
std::string fallbackText(const ParamInfo& p);
// What a non-positive value becomes for the rules of `year` (a value of the
// law in force that year, times what the step multiplies it by).
std::string fallbackValue(const ParamInfo& p, int year);
// The same as a screen shows it: a default in words in the user's language.
std::string fallbackShown(const ParamInfo& p, int year);

// The value the calculation works with under the rules of `year`, given the
// reader's text (after the storage rule and the fallback), as display text.
std::string effectiveValue(const ParamInfo& p, std::string_view readerText, int year = 0);

// docs/parameters.md.
std::string parametersMarkdown();

int editDistance(std::string_view a, std::string_view b);

}  // namespace srfs::cli
