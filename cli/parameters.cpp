#include "cli/parameters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/dates.h"
#include "host/text.h"

namespace srfs::cli {

namespace {

using S = Storage;
using F = Fallback;
constexpr Scope R = Scope::Run;
constexpr Scope E = Scope::Employee;

// The reads in the order a run makes them.
constexpr ParamInfo kParameters[] = {
    // ---- run parameters, read once at the start of the calculation
    {"RetDebug", "RetDebug", R, "run parameters", "No", S::Byte, 0, false, F::None, "",
     "Tracing switch: nonzero writes the trace of every employee into RRU."},
    {"RetDebugEmp", "RetDebugEmp", R, "run parameters", "No", S::CText, 20, false, F::None, "",
     "Employee code whose calculation alone is traced; blank = none."},
    {"RetSemBas", "RetSemBas", R, "income base", "AG", S::Text, 4, false, F::None, "",
     "Grouping of the concepts that make the income base of the window."},
    {"RetSemPen", "RetSemPen", R, "pension contributions", "AG", S::Text, 4, false, F::None, "",
     "Grouping of the mandatory pension (and AFC) contributions; blank = none."},
    {"RetSemPm1Ps1", "RetSemPm1Ps1", R, "income base", "No", S::Text, 1, false, F::None, "",
     "\"I\" (either case) = remove the benefit share of an integral salary from the income."},
    {"RetSemPm1Ps2", "RetSemPm1Ps2", R, "income base", "No", S::Text, 1, false, F::None, "",
     "\"E\" (upper case) = use the employee's own benefit share EMP.FACT_PREST when it is positive."},
    {"RetSemPm1Ps3", "RetSemPm1Ps3", R, "absence adjustment", "No", S::Text, 1, false, F::None, "",
     "\"A\" (either case) = reduce the denominators by the days of absence."},
    {"RetSemDenB", "PrfDenomina_1", R, "denominators", "No", S::Whole, 0, false, F::None, "",
     "Income denominator in months (for example 12 or 13)."},
    {"RetDen1Prop", "PrfDen1Prop", R, "denominators", "No", S::Text, 4, false, F::None, "",
     "Proportional rule for a late entrant: \"P\", \"PM\", \"PC\"; any other value = the months of the window."},
    {"RetSemDenP", "PrfDenomina_2", R, "denominators", "No", S::Whole, 0, false, F::NonPositiveIs,
     "RetSemDenB", "Second denominator in months (deductions and caps)."},
    {"RetSemDenS", "PrfDenomina_3", R, "health denominator", "No", S::Whole, 0, false, F::NonPositiveIs,
     "RetSemDenB", "Health denominator in months (mandatory health contribution)."},
    {"RetAgTik", "RetAgTik", R, "bonus exclusion", "No", S::Text, 4, false, F::None, "",
     "Grouping of bonuses and vouchers taken out of the income; blank = none."},
    {"RetAgrupa_2", "RetAgrupa_2", R, "income base", "No", S::Text, 4, false, F::None, "",
     "Second income grouping, added as a monthly average; blank = none."},
    {"RetAgrupa_Int", "RetAgrupa_Int", R, "income base", "No", S::Text, 4, false, F::None, "",
     "Grouping of interest income; blank = none."},
    {"RetSemDenD", "PrfDenomina_4", R, "denominators", "No", S::Whole, 0, false, F::NonPositiveIs,
     "RetSemDenP", "Fourth denominator in months (exempt income)."},
    {"RetSemDev", "RetSemDev", R, "income base", "AG", S::Text, 4, false, F::None, "",
     "Grouping of accrued income; blank = none."},
    // ---- per-employee parameters of the employee loop
    {"Ret:VerEMR", "Ret:VerEMR", E, "employee loop", "No", S::CText, 4, true, F::None, "",
     "\"S\" = count earlier service periods of the employee (EMR rows)."},
    {"RetSinActEMP", "RetSinActEMP", E, "result application", "No", S::Text, 1, false, F::None, "",
     "\"S\" or \"V\" = calculate and report but do not write the employee row back."},
    {"RetSemPm1Ps4", "RetSemPm1Ps4", E, "result application", "No", S::Text, 1, false, F::None, "",
     "Rule for employees of procedure 1: \"S\" leave out, \"C\" calculate without update, \"N\" report 0, "
     "\"A\" move to procedure 2 after RettopProc1 days, \"E\" move in the December run."},
    {"RettopProc1", "RettopProc1", E, "result application", "No", S::Whole, 0, false, F::NonPositiveIs, "360",
     "Days of service after which an employee of procedure 1 moves to procedure 2 (option \"A\")."},
    {"PRf:NPAG", "PRf:NPAG", E, "employee loop", "No", S::Text, 4, false, F::None, "",
     "\"S\" (upper case) = the withholding is calculated by another process: the employee is skipped."},
    {"PRF:Vrb_Sld_A", "PRFVrb_Sld_A", E, "employee loop", "No", S::Whole, 0, false, F::None, "",
     "Greater than 0: replaces the profile's prepaid-health work variable PRF.VRB_SLD (kept for the "
     "following employees)."},
    {"PRF:N_Var_Trab_A", "PRFN_Var_Trab_A", E, "employee loop", "AG", S::Whole, 0, false, F::None, "",
     "Greater than 0: replaces the profile's housing-interest work variable PRF.N_VAR_TRAB (kept for the "
     "following employees)."},
    {"PRF:VarAnual", "PRF:VarAnual", E, "declared deductions", "AG", S::Text, 5, false, F::None, "",
     "\"S\" = declared deductions are amounts of the whole window; otherwise monthly amounts."},
    {"RetTipAu", "RetTipAu", E, "absence adjustment", "No", S::Text, 4, false, F::BlankBecomes, "M",
     "Absence type handed to the absence count."},
    {"RteAgrup_Cpt_Au", "RteAgrup_Cpt_Au", E, "absence adjustment", "AG", S::Text, 4, false, F::None, "",
     "Grouping of the absence concepts (their CANTIDAD are days)."},
    {"RetFechaCorte", "PrfFechaCorte", E, "denominators", "No", S::Date, 0, false, F::None, "",
     "Cut-off date splitting the window in two shares; 0 or blank = no split."},
    {"RetSinDivDen", "RetSinDivDen", E, "denominators", "No", S::Text, 1, false, F::None, "",
     "\"S\" (either case) = both shares of a split keep the whole denominator."},
    {"RteBaseMes", "RteBaseMes", E, "employee loop", "No", S::CText, 4, false, F::None, "",
     "Monthly-base setting; shown in the trace only."},
    {"RteTopDias", "RteTopDias", E, "employee loop", "No", S::Whole, 0, false, F::None, "",
     "Minimum days of service in the period; fewer = the employee is skipped; 0 = no test."},
    {"Prf:TipCld", "Prf:TipCld", E, "denominators", "No", S::Text, 1, false, F::None, "",
     "Calendar: \"J\" (either case) = calendar days, other = 30-day months; \"C\" = 30-day months in the "
     "service-period count."},
    {"TopDed", "TopDed", E, "legal cap", "No", S::Double, 0, false, F::NonPositiveIs, "3800",
     "Legal maximum of the mandatory contributions, in UVT."},
    {"PRF:Vrb_Dep", "PRF:Vrb_Dep", E, "declared deductions", "No", S::Short, 0, true, F::None, "",
     "Number of the work variable (VTR) declaring dependents; 0 = no dependents deduction."},
    {"PrfFechaCorteE", "PrfFechaCorteE", E, "exempt income", "No", S::Date, 0, false, F::None, "",
     "Cut-off date of the exempt income (UVT of the year before up to it); 0 = none."},
    // ---- bonus exclusion and integral-salary factor
    {"RetTipDivTik", "RetTipDivTik", E, "bonus exclusion", "No", S::Text, 5, false, F::None, "",
     "Divisor of the bonuses: \"2\" = second denominator, \"3\" = health denominator, other = income "
     "denominator."},
    {"RetDivTik", "RetDivTik", E, "bonus exclusion", "No", S::Double, 0, false, F::None, "",
     "A fixed divisor of the bonuses; greater than 0 replaces the choice above."},
    {"RetAgBaseTik", "RetAgBaseTik", E, "bonus exclusion", "No", S::Text, 4, false, F::None, "",
     "Grouping of the wage base tested against the wage cap; blank = no test and no cap."},
    {"RetFactPres", "RetFactPres", E, "bonus exclusion", "No", S::Text, 5, false, F::BlankBecomes, "S",
     "\"S\" = reduce the wage base of an integral salary by its benefit share."},
    {"RetSalTopeBas", "RetSalTopeBas", E, "bonus exclusion", "No", S::Text, 20, false, F::BlankBecomes, "UVT",
     "Measure of the wage cap: \"Convencional\", \"Legal\", \"Empresa\", \"Informado\" or \"UVT\"."},
    {"RetNSalTopeBas", "RetNSalTopeBas", E, "bonus exclusion", "No", S::Double, 0, true, F::NonPositiveIs,
     "310", "Number of units of the wage cap."},
    {"RetTopTik", "RetTopTik", E, "bonus exclusion", "No", S::DecimalDiv100, 0, false, F::None, "",
     "Amount of one unit for the measure \"Informado\" (written in hundredths)."},
    {"RetSalTopeTik", "RetSalTopeTik", E, "bonus exclusion", "No", S::Text, 20, false, F::BlankBecomes, "UVT",
     "Measure of the bonus cap (same words as RetSalTopeBas)."},
    {"RetNSalTopeTik", "RetNSalTopeTik", E, "bonus exclusion", "No", S::Double, 0, true, F::NonPositiveIs,
     "41", "Number of units of the bonus cap (monthly bonus taken out at most)."},
    // ---- mandatory pension contributions
    {"RetTopeDedObl", "RetTopeDedObl", E, "pension contributions", "No", S::Text, 1, false, F::BlankBecomes,
     "S", "\"S\" (upper case) = cap the contributions at PRF.PRC_OBL percent of the income; other = no cap."},
    // ---- mandatory health contribution
    {"PrfAgrup_Cpt_Sl", "PrfAgrup_Cpt_SL", E, "health contribution", "No", S::Text, 4, false, F::None, "",
     "Grouping of the mandatory health contribution; blank = none."},
    {"Prf:VaribSldObl", "Prf:VaribSldObl", E, "health contribution", "No", S::Text, 35, false, F::None, "",
     "Employee variable (EMV) that receives the monthly health contribution; blank = nothing stored."},
    {"Prf:Fechaini", "Prf:Fechaini", E, "health contribution", "No", S::Date, 0, false, F::NonPositiveIs,
     "the employee's window start", "Start of the health window."},
    {"Prf:Fechafin", "Prf:Fechafin", E, "health contribution", "No", S::Date, 0, false, F::NonPositiveIs,
     "the period end", "End of the health window."},
    {"Prf:NoVerAnt", "Prf:NoVerAnt", E, "health contribution", "No", S::Text, 5, false, F::None, "",
     "\"S\" = move the health window start to the entry date only when it lies inside the window."},
    {"Prf:SldVlrCero", "Prf:SldVlrCero", E, "health contribution", "No", S::Text, 5, false, F::None, "",
     "\"S\" (either case) = go on with a health amount of 0."},
    {"Prf:VerPerAct", "Prf:VerPerAct", E, "health contribution", "No", S::Text, 4, false, F::None, "",
     "\"S\" = when the entry date lies after the window end, take the end from Prf:FechafinN."},
    {"Prf:FechafinN", "Prf:Fechafin", E, "health contribution", "No", S::Date, 0, false, F::None, "",
     "Replacement end of the health window (with Prf:VerPerAct \"S\")."},
    {"RetTopeSalud", "RetTopeSalud", E, "health contribution", "No", S::Double, 0, false, F::None, "",
     "Monthly cap of the health contribution in pesos; 0 or less = no cap."},
    // ---- health deductions by grouping (traced only)
    {"PrfAgr_Ded_Sl", "PrfAgr_Ded_SL", E, "health deductions", "No", S::Text, 4, false, F::None, "",
     "Grouping of health deductions; shown in the trace only; blank = none."},
    // ---- declared deductions
    {"RetAgrupBaseViv", "RetAgrupBaseViv", E, "declared deductions", "No", S::Text, 4, false, F::None, "",
     "Grouping carrying housing-loan interest; a positive total replaces the declared value."},
    {"RetTopViv", "RetTopViv", E, "declared deductions", "No", S::Double, 0, false, F::NonPositiveIs,
     "100 x Denom_2$", "Housing-interest cap in UVT."},
    {"TopSalud", "TopSalud", E, "declared deductions", "No", S::Double, 0, true, F::NonPositiveIs,
     "16 x Denom_2$", "Prepaid-health cap in UVT."},
    {"TopDepend", "TopDepend", E, "declared deductions", "No", S::Double, 0, true, F::NonPositiveIs,
     "32 x Denom_2$", "Dependents cap in UVT."},
    {"PorcDep", "PorcDep", E, "declared deductions", "No", S::DecimalDiv100, 0, true, F::NonPositiveIs, "0.1",
     "Share of the gross income deducted for dependents, in percent."},
    {"Ret:DenDep", "Ret:DenDep", E, "declared deductions", "No", S::Text, 4, true, F::BlankBecomes, "DV",
     "Dependents label; shown in the trace only."},
    // ---- exempt income
    {"Prf:TipExe", "Prf:TipExe", E, "exempt income", "No", S::Text, 15, false, F::None, "",
     "Exempt-income label; shown in the trace only."},
    {"RetExcAnt", "PrfRetExcAnt", E, "exempt income", "No", S::DecimalDiv100, 0, false, F::None, "",
     "Exempt percentage before the cut-off date; shown in the trace only."},
    {"RetTopeExn", "RetTopeExn", E, "exempt income", "No", S::DecimalMul100, 0, false, F::NonPositiveIs,
     "240 x UVT", "Monthly cap of the exempt income in pesos, written in hundreds."},
};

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

std::span<const ParamInfo> knownParameters() { return kParameters; }

const ParamInfo* findParameter(std::string_view name) {
    std::string key = upperTrim(name);
    for (const auto& p : kParameters)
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
    for (const auto& p : kParameters) {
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

std::string fallbackText(const ParamInfo& p) {
    switch (p.fallback) {
        case F::None: return "";
        case F::BlankBecomes: return fmt::format("blank: \"{}\"", p.fallbackValue);
        case F::NonPositiveIs: return fmt::format("0 or less: {}", p.fallbackValue);
    }
    return "";
}

std::string effectiveValue(const ParamInfo& p, std::string_view text) {
    switch (p.storage) {
        case S::Text:
        case S::CText: {
            std::string stored = p.storage == S::Text ? fitText(text, p.width) : std::string(text.substr(0, p.width));
            std::string shown(rtrim(stored));
            if (p.fallback == F::BlankBecomes && shown.empty()) shown = std::string(p.fallbackValue);
            return fmt::format("\"{}\"", shown);
        }
        case S::Date: {
            double v = std::trunc(readNumber(text));
            if (v <= 0)
                return p.fallback == F::NonPositiveIs ? std::string(p.fallbackValue) : std::string("none");
            return isoDate(static_cast<DayNumber>(v));
        }
        default: break;
    }
    double v = readNumber(text);
    switch (p.storage) {
        case S::Whole:
        case S::Short: v = std::trunc(v); break;
        case S::Byte: v = static_cast<double>(static_cast<std::uint8_t>(static_cast<long long>(std::trunc(v)))); break;
        case S::DecimalDiv100: v = v / 100; break;
        case S::DecimalMul100: v = v * 100; break;
        default: break;
    }
    if (p.fallback == F::NonPositiveIs && v <= 0) return std::string(p.fallbackValue);
    return number(v);
}

std::string parametersMarkdown() {
    std::string md;
    md += "# Policy parameters\n\n";
    md += "<!-- Generated by `srfs1 params --markdown`; do not edit by hand. -->\n\n";
    md += "The calculation reads these parameters by name from the `PAR` table. A row applies to the run's\n"
          "policy concept (`PAR.CONCEPTO`, the `--concept` of `srfs1 run`, else the first `CPT` row); for a\n"
          "parameter read for every employee, a row whose `EMPLEADO` names an employee wins over the general\n"
          "row (empty `EMPLEADO`) for that employee.\n"
          "Names compare ignoring letter case and trailing blanks. A missing or blank value reads as the\n"
          "empty text: a text setting becomes blank, a number 0 (then the default below applies). A value\n"
          "that is not a number (\"No\", \"Si\", \"12abc\") reads 0 where a number is wanted; a text is cut\n"
          "to its width, so \"Si\" in a one-character setting reads \"S\". A date may be written as\n"
          "`YYYY-MM-DD`.\n\n";
    md += "Check a database's configuration with `srfs1 params DB [--employee E]`: it shows each value as\n"
          "configured and as the run will use it, and lists rows whose name the system never reads.\n\n";
    auto section = [&](Scope scope, std::string_view title, std::string_view intro) {
        md += fmt::format("## {}\n\n{}\n\n", title, intro);
        md += "| Name | Read by | Stored as | Default | Meaning |\n|---|---|---|---|---|\n";
        for (const auto& p : kParameters) {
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
    return md;
}

}  // namespace srfs::cli
