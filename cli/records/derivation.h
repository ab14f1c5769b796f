// The derivation of an employee's percentage in the clerk's words: one step
// per line, in the order the rules take them, each with the figure it gives,
// the figures it read and its calculations, told from the figures the run
// recorded for him (SRFS_RUN_EMP.FIGURES), never from a second calculation.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace srfs::cli {

struct DerivationStep {
    std::string key;     // what the step is: "divisor", "income", "pension", ..., "percentage"
    std::string op;      // "", "-", "=", "/": how the figure meets the one above it
    std::string figure;  // the figure as the screen writes it (groupedNumber)
    std::string name;    // its name in the user's language
    std::string rule;    // the rule that applied, in a few words
    double value = 0;    // the figure as a number, rounded as shown (NaN when it has none)
    // The step's own calculations, one a line: "what: EXPRESSION = RESULT"
    // (numbers as shown, operators + - x /, "%" for a hundredth, min(a; b)),
    // or words alone where nothing is calculated.
    std::vector<std::string> details;
};

struct Derivation {
    std::vector<DerivationStep> steps;
    bool complete = false;  // the record held every figure of the chain
    bool detailed = false;  // ... and every figure of each step's calculations
};

// The recorded figures: one "NAME value" per line (a name may hold blanks).
using Figures = std::map<std::string, double>;
Figures parseFigures(const std::string& figures);

// Every number of the derivation is written by this function: the given
// decimals in the screen's form (cli/numbers.h: "1.234.567,50" for es_CO),
// rounded half away from zero.
std::string groupedNumber(double v, int decimals);

// One step of the derivation made from the recorded figures: it appends its
// step (or nothing, when it does not apply) to d. The steps are a list, in
// the order the rules take them (derivationSteps); a rule set that adds a
// step adds its function there.
struct StepMaker {
    const char* key;
    void (*make)(const Figures& f, const std::string& year, Derivation& d);
};
const std::vector<StepMaker>& derivationSteps();

// The chain from the recorded figures of one employee; year is the tax
// year of the run (for the UVT line). Empty when nothing was recorded.
Derivation derivationInWords(const std::string& figures, const std::string& year);

// The chain as text, one step per line (its calculations indented below
// it), each line starting with indent.
std::string derivationText(const Derivation& d, const std::string& indent = "  ");

}  // namespace srfs::cli
