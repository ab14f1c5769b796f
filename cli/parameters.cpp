#include "cli/parameters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/dates.h"
#include "host/i18n.h"
#include "host/text.h"

namespace srfs::cli {

namespace {

using S = Storage;
using F = Fallback;

std::string upperTrim(std::string_view s) { return rtupper(s); }

std::string number(double v) {
    if (!std::isfinite(v)) return "0";
    if (v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
    return fmt::format("{}", v);
}

// The number the reader's text stands for: an ISO date reads as its day number.
double readNumber(std::string_view text) {
    if (auto d = parseIsoDate(ltrim(rtrim(text)))) return static_cast<double>(*d);
    return parseNumber(text);
}

}  // namespace

std::span<const ParamInfo> knownParameters() { return kParameterTable; }

const ParamInfo* findParameter(std::string_view name) {
    std::string key = upperTrim(name);
    for (const auto& p : kParameterTable)
        if (upperTrim(p.name) == key) return &p;
    return nullptr;
}

int editDistance(std::string_view a, std::string_view b) {
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            int sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

std::pair<std::string_view, int> closestParameter(std::string_view name) {
    std::string key = upperTrim(name);
    std::pair<std::string_view, int> best{"", 1 << 30};
    for (const auto& p : kParameterTable) {
        int d = editDistance(key, upperTrim(p.name));
        if (d < best.second) best = {p.name, d};
    }
    return best;
}

std::string storageText(const ParamInfo& p) {
    switch (p.storage) {
        case S::Text: return fmt::format("text {}", p.width);
        case S::CText: return fmt::format("text up to {}", p.width);
        case S::Whole: return "whole number";
        case S::Byte: return "whole number (one byte)";
        case S::Short: return "short whole number";
        case S::Double: return "number";
        case S::DecimalDiv100: return "number / 100";
        case S::DecimalMul100: return "number x 100";
        case S::Date: return "date";
    }
    return "";
}

std::string fallbackValue(const ParamInfo& p, int year) {
    const FallbackDef& f = p.fallback;
    if (f.law == nullptr) return std::string(f.words);
    std::string v = number(f.law->at(year));
    return f.per.empty() ? v : fmt::format("{} x {}", v, f.per);
}

std::string fallbackShown(const ParamInfo& p, int year) {
    // The defaults in words of the table (state/param_table.h), for the catalog.
    static constexpr const char* kWords[] = {N_("the employee's window start"), N_("the period end")};
    std::string v = fallbackValue(p, year);
    for (const char* w : kWords)
        if (v == w) return _(w);
    return v;
}

std::string fallbackText(const ParamInfo& p) {
    const FallbackDef& f = p.fallback;
    switch (f.when) {
        case F::None: return "";
        case F::BlankBecomes: return fmt::format("blank: \"{}\"", f.words);
        case F::NonPositiveIs:
            if (f.law != nullptr)
                return fmt::format("0 or less: the law's {} ({}){}", f.law->name, f.law->unit,
                                   f.per.empty() ? std::string() : fmt::format(" x {}", f.per));
            return fmt::format("0 or less: {}", f.words);
    }
    return "";
}

std::string effectiveValue(const ParamInfo& p, std::string_view text, int year) {
    switch (p.storage) {
        case S::Text:
        case S::CText: {
            std::string stored = p.storage == S::Text ? fitText(text, p.width) : std::string(text.substr(0, p.width));
            std::string shown(rtrim(stored));
            if (p.fallback.when == F::BlankBecomes && shown.empty()) shown = std::string(p.fallback.words);
            return fmt::format("\"{}\"", shown);
        }
        case S::Date: {
            double v = std::trunc(readNumber(text));
            if (v <= 0) return p.fallback.when == F::NonPositiveIs ? fallbackValue(p, year) : std::string("none");
            return isoDate(static_cast<DayNumber>(v));
        }
        default: break;
    }
    double v = readNumber(text);
    switch (p.storage) {
        case S::Whole:
        case S::Short: v = std::trunc(v); break;
        case S::Byte:
            v = static_cast<double>(static_cast<std::uint8_t>(static_cast<long long>(std::trunc(v))));
            break;
        case S::DecimalDiv100: v = v / 100; break;
        case S::DecimalMul100: v = v * 100; break;
        default: break;
    }
    if (p.fallback.when == F::NonPositiveIs && v <= 0) return fallbackValue(p, year);
    return number(v);
}

std::string parametersMarkdown() {
    std::string md;
    md += "# Policy parameters\n\n";
    md += "<!-- Generated by `srfs1 params --markdown`; do not edit by hand. -->\n\n";
    md +=
        "The calculation reads these parameters by name from the `PAR` table. A row applies to the run's\n"
        "policy concept (`PAR.CONCEPTO`, the `--concept` of `srfs1 run`, else the first `CPT` row); for a\n"
        "parameter read for every employee, a row whose `EMPLEADO` names an employee wins over the general\n"
        "row (empty `EMPLEADO`) for that employee.\n"
        "Names compare ignoring letter case and trailing blanks. A missing or blank value reads as the\n"
        "empty text: a text setting becomes blank, a number 0 (then the default below applies). A value\n"
        "that is not a number (\"No\", \"Si\", \"12abc\") reads 0 where a number is wanted; a text is cut\n"
        "to its width, so \"Si\" in a one-character setting reads \"S\". A date may be written as\n"
        "`YYYY-MM-DD`.\n\n";
    md +=
        "Check a database's configuration with `srfs1 params DB [--employee E]`: it shows each value as\n"
        "configured and as the run will use it, and lists rows whose name the system never reads.\n\n";
    auto section = [&](Scope scope, std::string_view title, std::string_view intro) {
        md += fmt::format("## {}\n\n{}\n\n", title, intro);
        md += "| Name | Read by | Stored as | Default | Meaning |\n|---|---|---|---|---|\n";
        for (const auto& p : kParameterTable) {
            if (p.scope != scope) continue;
            std::string def = fallbackText(p);
            md += fmt::format("| `{}` | {} | {} | {} | {}{} |\n", p.name, p.step, storageText(p),
                              def.empty() ? std::string_view("-") : std::string_view(def), p.meaning,
                              p.classText == "AG" ? " (class \"AG\")" : "");
        }
        md += "\n";
    };
    section(Scope::Run, "Read once per run",
            "Read at the start of the calculation, for no employee: the same for every employee, and a row with\n"
            "`EMPLEADO` set is not used for them.");
    section(Scope::Employee, "Read for every employee",
            "Read again for each employee, so a row with `EMPLEADO` set changes the setting for that employee\n"
            "alone.");
    md += "## Values of the law\n\n";
    md +=
        "A default above that names a value of the law is the value in force for the run's rule set (the tax\n"
        "year, see the user's guide). Each value, from the year it takes effect, with its law and article:\n\n";
    md += "| Value | Unit | From | Value | Law | Meaning |\n|---|---|---|---|---|---|\n";
    for (const LawValue* v : law::kLawTable)
        for (const LawEntry& e : v->entries)
            md += fmt::format("| `{}` | {} | {} | {} | {} | {} |\n", v->name, v->unit, e.from, number(e.value),
                              e.source, v->meaning);
    md += "\n";
    return md;
}

}  // namespace srfs::cli
