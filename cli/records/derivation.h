// The derivation of an employee's percentage in the clerk's words: one step
// per line, with its figure, its name and the rule that applied, told from
// the figures the run recorded for him (SRFS_RUN_EMP.FIGURES), never from a
// second calculation.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace srfs::cli {

struct DerivationStep {
    std::string key;     // what the step is: "income", "pension", ..., "percentage"
    std::string op;      // "", "-", "=", "/", "x": how the figure meets the ones above it
    std::string figure;  // the figure as shown: thousands with ',', decimals with '.'
    std::string name;    // its name in the clerk's words
    std::string rule;    // the rule that applied, with its cap or limit
    double value = 0;    // the figure as a number, rounded as shown (NaN when it has none)
};

struct Derivation {
    std::vector<DerivationStep> steps;
    bool complete = false;  // the record held every figure of the chain
};

// The recorded figures: one "NAME value" per line.
std::map<std::string, double> parseFigures(const std::string& figures);

// A number with thousands separated by ',' and the given decimals.
std::string groupedNumber(double v, int decimals);

// The chain from the recorded figures of one employee; year is the tax
// year of the run (for the UVT line). Empty when nothing was recorded.
Derivation derivationInWords(const std::string& figures, const std::string& year);

// The chain as text, one step per line, each line starting with indent.
std::string derivationText(const Derivation& d, const std::string& indent = "  ");

}  // namespace srfs::cli
