// The derivation of an employee's percentage in words, from the figures the
// run recorded. Every figure shown is one the run kept; the rules named are
// the ones the run applied (a cap is said to bite when the amount equals it).
#include "cli/records/derivation.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace srfs::cli {

namespace {

constexpr double kCapUvtPerMonth = 240.0;  // monthly limit of the exempt income, in UVT
constexpr double kLegalCapUvt = 3800.0;    // default legal cap of the contributions, in UVT

// Half a cent: two figures that differ by less are the same amount.
bool same(double a, double b) { return std::fabs(a - b) < 0.005; }

std::string pct(double v) {
    std::string s = fmt::format("{:.2f}", v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// A count of months as recorded, to ten decimals without trailing zeros, so
// that a division by it can be redone with a calculator.
std::string fullNumber(double v) {
    std::string s = groupedNumber(v, 10);
    if (s.find('.') == std::string::npos) return s;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

std::map<std::string, double> parseFigures(const std::string& figures) {
    std::map<std::string, double> m;
    std::istringstream in(figures);
    for (std::string line; std::getline(in, line);) {
        const auto sp = line.rfind(' ');
        if (sp == std::string::npos || sp == 0) continue;
        const std::string value = line.substr(sp + 1);
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0') continue;
        m[line.substr(0, sp)] = v;
    }
    return m;
}

std::string groupedNumber(double v, int decimals) {
    if (!std::isfinite(v)) return "#";
    const double scale = std::pow(10.0, decimals);
    double r = std::round(std::fabs(v) * scale) / scale;
    const bool negative = v < 0 && r != 0;
    std::string s = fmt::format("{:.{}f}", r, decimals);
    const auto dot = s.find('.');
    std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot);
    std::string g;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) g += ',';
        g += whole[i];
    }
    return (negative ? "-" : "") + g + frac;
}

Derivation derivationInWords(const std::string& figures, const std::string& year) {
    Derivation d;
    const auto f = parseFigures(figures);
    if (f.empty()) return d;
    auto has = [&](const char* k) { return f.count(k) > 0; };
    auto v = [&](const char* k) {
        auto it = f.find(k);
        return it == f.end() ? 0.0 : it->second;
    };
    // Each step keeps its figure as a number too (NaN when it has none), at
    // the decimals it is shown with.
    struct Figure {
        std::string text;
        double value;
    };
    // A figure as shown and as a number, at the decimals it is shown with.
    auto fig = [](double x, int decimals) {
        return Figure{groupedNumber(x, decimals),
                      std::round(x * std::pow(10.0, decimals)) / std::pow(10.0, decimals)};
    };
    auto step = [&](std::string key, std::string op, Figure figure, std::string name, std::string rule) {
        d.steps.push_back(
            {std::move(key), std::move(op), std::move(figure.text), std::move(name), std::move(rule), figure.value});
    };
    // Records made before the report fields were kept have the run's
    // working amounts only: those are shown, and the chain says it is partial.
    const bool fields = has("RPT:SALARIO");
    const double uvt = v("RetVlrUVT");

    {
        std::string rule = "devengados de la ventana de cálculo";
        if (v("wDedTIK$") != 0) rule += ", menos bonificaciones excluidas " + groupedNumber(v("wDedTIK$"), 2);
        step("income", "", fig(fields ? v("RPT:SALARIO") : v("LOC:BASEVLR"), 2), "Ingresos del período", rule);
    }
    {
        const double ded = fields ? v("RPT:DED_OBL") : v("wDedTop$");
        std::string rule;
        const double prc = v("PRF:Prc_Obl");
        const double legal = v("TopDed$");
        if (prc > 0) {
            const double cap = v("BASEVLR$") * prc / 100.0;
            rule = fmt::format("límite {} % de {} = {} {}", pct(prc), groupedNumber(v("BASEVLR$"), 2),
                               groupedNumber(cap, 2), same(v("wDedTop$"), cap) ? "alcanzado" : "no alcanzado");
        } else {
            rule = "sin límite de porcentaje";
        }
        if (legal > 0) {
            const double units = uvt > 0 ? legal / uvt : kLegalCapUvt;
            rule += fmt::format("; tope legal {} UVT = {} {}", groupedNumber(units, 0), groupedNumber(legal, 0),
                                same(v("wDedTop$"), legal) ? "alcanzado" : "no alcanzado");
        }
        step("pension", "-", fig(ded, 0), "Pensión obligatoria y AFC", rule);
    }
    auto declared = [&](const char* key, const char* field, const char* amount, const char* cap, const char* name) {
        const double a = fields ? v(field) : v(amount);
        std::string rule = "declarado";
        if (v(cap) > 0)
            rule = fmt::format("declarado, tope {} {}", groupedNumber(v(cap), 0),
                               same(v(amount), v(cap)) ? "alcanzado" : "no alcanzado");
        if (a == 0 && v(amount) == 0) rule = "sin declaración";
        step(key, "-", fig(a, 0), name, rule);
    };
    declared("housing", "RPT:VAR_VIV", "DedViv$", "RetTopViv$", "Intereses de vivienda");
    declared("prepaid", "RPT:VAR_SAL", "DedSld$", "TopSalud$", "Medicina prepagada");
    declared("dependents", "RPT:VAR_DEP", "DedDep$", "TopDepend$", "Dependientes");
    if (fields) {
        std::string rule = "aportes de salud del período de salud";
        if (v("Denom_3$") > 0)
            rule += fmt::format("; mensual {} = {} / {} meses", groupedNumber(v("wDedsld$"), 2),
                                groupedNumber(v("RPT:BASESAL"), 2), fullNumber(v("Denom_3$")));
        step("health", "-", fig(v("RPT:BASESAL"), 2), "Salud obligatoria", rule);
        step("net", "=", fig(v("RPT:BASE_GRAVA"), 0), "Ingresos menos deducciones", "redondeado al peso");
        const double share = v("wPrcExn$") * 100.0;
        const double limit = v("RetTopeExn$");
        const double months = v("Denom_4$");
        std::string limitText = uvt > 0 && same(limit, kCapUvtPerMonth * uvt * months)
                                    ? fmt::format("límite 240 UVT x {} meses x {} = {}", fullNumber(months),
                                                  groupedNumber(uvt, 0), groupedNumber(limit, 2))
                                    : fmt::format("límite {}", groupedNumber(limit, 2));
        const double raw = v("LOC:BASE_EXN") * v("wPrcExn$");
        step("exempt", "-", fig(v("RPT:SLR_EXN"), 2), "Renta exenta",
             fmt::format("{} % de {} = {}; {} {}", pct(share), groupedNumber(v("LOC:BASE_EXN"), 0),
                         groupedNumber(raw, 2), limitText,
                         v("LOC:BASE_EXN") > 0 && limit <= raw ? "alcanzado" : "no alcanzado"));
    } else {
        step("exempt", "-", fig(v("SalExcento$"), 2), "Renta exenta",
             fmt::format("límite {}", groupedNumber(v("RetTopeExn$"), 2)));
    }
    step("taxable", "=", fig(v("RPT:BASE_GRAV"), 0), "Base gravable del período", "redondeada al peso");
    step("divisor", "/", Figure{fullNumber(v("DENOM_1$")), v("DENOM_1$")}, "Divisor (meses del período)",
         "meses de ingresos del empleado en el período");
    step("monthly", "=", fig(fields ? v("wBaseconvertir$") : v("RPT:BASE_GRAVM"), 2), "Base gravable mensual",
         "base gravable del período / divisor");
    step("uvt", "/", fig(uvt, 0), "Valor de la UVT " + year, "tabla ESSO, UVT del año");
    step("base_uvt", "=", fig(v("wBaseTabla$"), 2), "Base mensual en UVT",
         "base mensual / UVT, redondeada a centésimas");
    if (fields && v("w_TImp#") == 0) {
        step("bracket", "", Figure{"-", std::nan("")}, "Rango de la tabla",
             "ningún rango de la tabla contiene la base: 0 %");
        step("percentage", "=", fig(v("RPT:RFTE_ACT"), 2), "Porcentaje de retención", "sin rango");
        d.complete = true;
        return d;
    }
    {
        const double to = v("TIM:HASTA_UVT");
        std::string range =
            fmt::format("más de {} UVT{}", groupedNumber(v("TIM:DESDE_UVT"), 2),
                        to > 0 ? " hasta " + groupedNumber(to, 2) + " UVT" : std::string(" sin límite"));
        const double rate = fields ? v("TIM:TASA") : v("wTasaMarginal$") * 100.0;
        step("bracket", "", Figure{pct(rate) + " %", rate}, "Tarifa marginal", "rango " + range);
    }
    if (fields) {
        step("tax", "=", fig(v("Impuesto$"), 4), "Impuesto en UVT",
             fmt::format("({} - {}) x {} % + {}", groupedNumber(v("wBaseTabla$"), 2),
                         groupedNumber(v("TIM:DESCUENTO_UVT"), 2), pct(v("TIM:TASA")),
                         groupedNumber(v("TIM:ADICION_UVT"), 2)));
        const double table = std::round(v("wTarifa$") * 100.0) / 100.0;
        step("table", "=", fig(table, 2), "Porcentaje de la tabla",
             fmt::format("impuesto / base en UVT x 100 = {}, redondeado a dos decimales",
                         groupedNumber(v("wTarifa$"), 4)));
        // Only the procedure-1 rules of the result change the table's figure.
        step("percentage", "=", fig(v("RPT:RFTE_ACT"), 2), "Porcentaje de retención",
             same(table, v("RPT:RFTE_ACT"))
                 ? std::string("el de la tabla")
                 : std::string("el empleado está en procedimiento 1 y la política (RetSemPm1Ps4, RetSinActEMP) "
                               "deja su porcentaje en 0"));
    } else {
        step("tax", "=", fig(v("Impuesto$"), 4), "Impuesto en UVT", "según el rango");
        step("percentage", "=", fig(v("RPT:RFTE_ACT"), 2), "Porcentaje de retención", "impuesto / base en UVT x 100");
    }
    d.complete = fields;
    return d;
}

std::string derivationText(const Derivation& d, const std::string& indent) {
    std::size_t wide = 0;
    for (const auto& s : d.steps) wide = std::max(wide, s.figure.size());
    std::string out;
    for (const auto& s : d.steps)
        out += fmt::format("{}{:1} {:>{}}  {}: {}\n", indent, s.op, s.figure, wide, s.name, s.rule);
    if (!d.steps.empty() && !d.complete)
        out += indent + "(registro anterior: faltan cifras de la cadena; repita el cálculo para verla completa)\n";
    return out;
}

}  // namespace srfs::cli
