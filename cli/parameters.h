// Every policy parameter the calculation reads by name: who reads it, how its
// text is stored, what a blank or missing value becomes and what it means.
// `srfs1 params` and docs/parameters.md are made from this one table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace srfs::cli {

enum class Storage {
    Text,          // cut or blank-filled to `width` characters
    CText,         // cut to `width` characters (zero-terminated text)
    Whole,         // decimal number truncated to a whole number
    Byte,          // whole number kept in one byte
    Short,         // short whole number
    Double,        // decimal number
    DecimalDiv100, // decimal number divided by 100
    DecimalMul100, // decimal number multiplied by 100
    Date,          // whole number holding a day number; an ISO date is accepted
};

// What the calculation does with the stored value when it is blank or not
// positive.
enum class Fallback {
    None,           // the stored value is used as it is
    BlankBecomes,   // a blank text becomes `fallback`
    NonPositiveIs,  // 0 or less becomes `fallback` (a number, or a formula in words)
};

enum class Scope { Run, Employee };

struct ParamInfo {
    std::string_view name;      // name passed to the parameter reader
    std::string_view variable;  // run variable receiving it (as the trace names it)
    Scope scope;                // read once per run, or for every employee
    std::string_view step;      // the calculation step that reads it
    std::string_view classText; // class texts passed to the reader: "No" or "AG"
    Storage storage;
    int width;                  // for Text and CText
    bool tabC;                  // passes the concept copy held in GLO:TAB_C
    Fallback fallback;
    std::string_view fallbackValue;
    std::string_view meaning;
};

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

// The value the calculation works with, given the reader's text (after the
// storage rule and the fallback), as display text.
std::string effectiveValue(const ParamInfo& p, std::string_view readerText);

// docs/parameters.md.
std::string parametersMarkdown();

int editDistance(std::string_view a, std::string_view b);

}  // namespace srfs::cli
