// The derivation of an employee's percentage in words, from the figures the
// run recorded. Every figure shown is one the run kept; the rules named are
// the ones the run applied (a cap is said to bite when the amount equals it).
// Each step lists its calculations as "what: EXPRESSION = RESULT" with the
// figures as shown, so that a person with a calculator can redo them.
#include "cli/records/derivation.h"
#include "state/law.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "cli/numbers.h"
#include "host/dates.h"
#include "host/i18n.h"

namespace srfs::cli {

namespace {

// These defaults do not recompute any amount. The step functions use the housing, prepaid and
// dependents ones to recognise a recorded cap: if it equals default x Denom_2$ x UVT, the text can
// spell out that product, otherwise it shows the cap alone. The legal cap default stands in for
// the number of units when no UVT value was recorded.
constexpr double kLegalCapUvt = 3800.0;       // default legal cap of the contributions, in UVT
constexpr double kHousingCapUvt = 100.0;      // default monthly cap of the housing interest, in UVT
constexpr double kPrepaidCapUvt = 16.0;       // default monthly cap of prepaid health, in UVT
constexpr double kDependentsCapUvt = 32.0;    // default monthly cap of the dependents, in UVT
// Appears in the wording of the exempt limit alone; the recorded monthly limit is printed as it is
// and is not multiplied by this again.
constexpr double kExemptCapHundreds = 100.0;  // "RetTopeExn" is given in hundreds
constexpr double kDaysPerMonth = 30.0;
constexpr double kDays360Year = 360.0;
constexpr double kCalendarYear = 365.0;

// Half a cent: two figures that differ by less are the same amount.
bool same(double a, double b) { return std::fabs(a - b) < 0.005; }

// A figure with its decimals trimmed of trailing zeros (up to the given
// decimals), in the screen's form, so that a division by it can be redone
// with a calculator.
std::string trimmed(double v, int decimals) {
    // This string serves to count the decimals worth showing; the text returned comes from
    // screenAmount. For example, 6.5 at ten decimals becomes "6.5000000000", is cut to "6.5", and
    // is then shown with one decimal.
    std::string s = fmt::format("{:.{}f}", v, decimals);
    // With zero decimals there is no point in the string, and the loop below would eat the zeros
    // of a whole number, turning 100 into 1.
    if (s.find('.') == std::string::npos) return groupedNumber(v, decimals);
    while (s.back() == '0') s.pop_back();
    // A whole number such as 12.0000 loses its four zeros and is left as "12.", so the point has
    // to go too; the missing point then means zero decimals below.
    if (s.back() == '.') s.pop_back();
    const auto dot = s.find('.');
    return screenAmount(v, dot == std::string::npos ? 0 : static_cast<int>(s.size() - dot - 1));
}
std::string money(double v) { return groupedNumber(v, 2); }
std::string pesos(double v) { return groupedNumber(v, 0); }
// Divisors keep up to ten decimals because they appear as operands: 200 / 30 shown as 6.67 would
// give a visibly different result when an amount in the millions is divided by it.
std::string months(double v) { return trimmed(v, 10); }
std::string pct(double v) { return trimmed(v, 4); }

std::string date(double day) {
    // An absent date reads 0 through F, so zero and negative days print a dash instead of being
    // converted to a calendar date. The cast below drops a fraction of a day.
    if (day <= 0) return "-";
    const Ymd d = ymdOf(static_cast<DayNumber>(day));
    return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// One calculation of a step: "what: expression = result".
std::string calc(const std::string& what, const std::string& expression, const std::string& result) {
    return what + ": " + expression + " = " + result;
}
std::string lesser(const std::string& a, const std::string& b) { return "min(" + a + "; " + b + ")"; }

// Reads the recorded figures; absent ones read 0.
struct F {
    // A reference, not a copy: an F must not outlive the map it was built from. The step functions
    // build theirs as a local over the map passed in.
    const Figures& m;
    // Needed wherever a missing figure must be told from a recorded zero, since the call operator
    // gives 0 for both.
    bool has(const char* k) const { return m.count(k) > 0; }
    double operator()(const char* k) const {
        auto it = m.find(k);
        return it == m.end() ? 0.0 : it->second;
    }
    // Presence is tested, not the amount, so a recorded income of 0 still counts as having the
    // report fields. When it is false, the steps fall back on the run's working amounts or leave
    // themselves out.
    bool fields() const { return has("RPT:SALARIO"); }  // the report fields as the taxable base took them
    // Steps that test this still show their figure and rule when it is false, then usually end
    // with notRecorded instead of listing calculations built from figures that would read 0.
    bool detailed() const { return has("FORM"); }       // every figure of each step's calculations
};

// A step's figure as shown and as a number rounded as shown (NaN: none).
struct Shown {
    std::string text;
    double value;
};
// Gives text and number the same number of decimals, so a caller comparing or adding values works
// with what the reader sees: 1234.567 at two decimals has the value 1234.57.
Shown shownAt(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return {groupedNumber(v, decimals), std::round(v * scale) / scale};
}

// Appends a step with no details yet and returns it so that the caller can fill them in. The
// reference points into d.steps, so finish with it before the next add on the same derivation,
// which may move the elements.
DerivationStep& add(Derivation& d, std::string key, std::string op, Shown figure, std::string name,
                    std::string rule) {
    d.steps.push_back(
        {std::move(key), std::move(op), std::move(figure.text), std::move(name), std::move(rule), figure.value, {}});
    return d.steps.back();
}

// Returns nothing, so a step can write "return notRecorded(s);" to leave this one line and stop
// before the detailed calculations.
void notRecorded(DerivationStep& s) {
    s.details.push_back(_("(the detail of this step was not recorded by the version that made this run)"));
}

// ---- the steps, in the order the rules take them

void divisorStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    auto& s = add(d, "period", "", Shown{months(f("DENOM_1$")), f("DENOM_1$")}, _("Divisor of the period (months)"),
                  _("the months of income of the employee in the period"));
    if (!f.detailed()) return notRecorded(s);
    s.details.push_back(_f("window of the income: {} to {}", date(f("F_I$")), date(f("LOC:F_FIN"))));
    s.details.push_back(_f("configured divisor (RetSemDenB): {}", months(f("PrfDenomina_1"))));
    // The divisor after the late entry has been dealt with but before absences are taken off; the
    // absence calculation below starts from it and ends at DENOM_1$.
    const double entry = f("DENOM_1$ entry");
    if (f("LOC:MOVDEN") == 1) {
        const double days = f("DIASDEN1");
        const double earlier = f("DiaMulR$");
        s.details.push_back(_f("late entry: hired on {}, after the period start {}", date(f("EMP:F_ANTIGUEDAD")),
                               date(f("LOC:F_INI"))));
        // DIASDEN1 already includes the days of earlier service, so the days since entry are found
        // by subtraction: a total of 200 with 50 earlier is shown as 150 + 50 = 200.
        if (earlier != 0) {
            s.details.push_back(calc(_("days from the entry date to the period end, plus the days of earlier "
                                       "service periods"),
                                     pesos(days - earlier) + " + " + pesos(earlier), pesos(days)));
        } else {
            s.details.push_back(_f("days from the entry date to the period end: {}", pesos(days)));
        }
        const double conf = f("PrfDenomina_1");
        // The calendar setting decides the year length of the proportional formula: with 200 days
        // and a configured divisor of 12, a 365-day year gives 6.5753 months and a 360-day year
        // 6.6667.
        const double year = f("Prf:TipCld J") == 1 ? kCalendarYear : kDays360Year;
        // The formula is found by trying each candidate against the recorded divisor. Scaling both
        // sides by 10,000 tightens the half-cent tolerance to 0.0000005 months. When the
        // configured divisor is 12 and the year has 360 days, both formulas give the same result
        // and the 30-day wording wins. If neither matches, the figure is shown without a formula,
        // so no wrong calculation is printed.
        if (same(entry * 1e4, days / kDaysPerMonth * 1e4))
            s.details.push_back(calc(_("divisor of the late entrant, in months of 30 days"),
                                     pesos(days) + " / " + pesos(kDaysPerMonth), months(entry)));
        else if (same(entry * 1e4, days * conf / year * 1e4))
            s.details.push_back(calc(_("divisor of the late entrant, in proportion to the days"),
                                     pesos(days) + " x " + months(conf) + " / " + pesos(year), months(entry)));
        else
            s.details.push_back(_f("divisor of the late entrant: {}", months(entry)));
    } else {
        s.details.push_back(_("no late entry: the employee was there from the period start"));
    }
    // Zero here means absences are not considered at all, which is a different statement from
    // having considered them and found none, the last branch.
    if (f("absences") == 0) {
        s.details.push_back(_("absences are not taken into account (RetSemPm1Ps3 is not A)"));
    } else if (f("wDiaAus") > 0) {
        // The day count may be missing or zero when there was no late entry, so a year of 360 days
        // takes its place; this also keeps the printed division from having a zero divisor. For
        // example, 10 days out of 360 on 12 months reads (360 - 10) x 12 / 360 = 11.6667.
        const double days = f("DIASDEN1") > 0 ? f("DIASDEN1") : kDays360Year;
        s.details.push_back(
            calc(_f("{} days of absence in the window, out of {}", trimmed(f("wDiaAus"), 4), pesos(days)),
                 "(" + pesos(days) + " - " + trimmed(f("wDiaAus"), 4) + ") x " + months(entry) + " / " + pesos(days),
                 months(f("DENOM_1$"))));
    } else {
        s.details.push_back(_("no absence days in the window"));
    }
    if (f("PrfFechaCorte") > 0) {
        const double a = f("Denom11$"), b = f("Denom12$");
        // The sum is printed if it really gives the divisor: 4 and 8 make 12. When both shares
        // hold 12, adding them would print 12 + 12 = 12, so the other wording says that each is
        // the whole divisor.
        if (same(a + b, f("DENOM_1$")))
            s.details.push_back(
                calc(_f("cut-off date {}: the shares of the divisor before and after it", date(f("PrfFechaCorte"))),
                     months(a) + " + " + months(b), months(f("DENOM_1$"))));
        else
            s.details.push_back(_f("cut-off date {}: each share of the divisor is the whole divisor ({} and {})",
                                   date(f("PrfFechaCorte")), months(a), months(b)));
    }
}

// The bonus exclusion: the monthly amount of the bonus grouping, taken out
// of the income when the monthly wage is within its cap.
void bonusDetails(const F& f, DerivationStep& s) {
    // The stage tells how far the exclusion got: 0 no bonus to exclude, 1 no wage-base grouping, 2
    // no wage, 3 wage above its cap, and other values reach the final comparison. The function
    // prints the calculations up to that point and returns, so the order of the blocks must follow
    // the stages.
    const int stage = static_cast<int>(f("bonus stage"));
    const double excluded = f("wDedTIK$");
    if (stage == 0) {
        // A negative exclusion is subtracted from the income later on, which raises it, so it must
        // be told even though there is no bonus to take out.
        if (excluded != 0)
            s.details.push_back(
                _f("the bonus grouping (RetAgTik) of the window is negative, {}: it raises the income",
                   money(excluded)));
        else
            s.details.push_back(_("no bonus to exclude (RetAgTik blank or without a positive amount)"));
        return;
    }
    const int choice = static_cast<int>(f("RetTipDivTik"));
    // The order of tests matters: a positive fixed divisor wins over the choice, then 2 and 3 are
    // looked at, and every other choice, including an absent one, is worded as DENOM_1$. These
    // words name the divisor; its figure is DivisorTiket$ in each case.
    const char* what =
        f("RetDivTik") > 0 ? _("monthly bonus: the bonus grouping (RetAgTik) of the window over the fixed divisor "
                               "RetDivTik")
        : choice == 2 ? _("monthly bonus: the bonus grouping (RetAgTik) of the window over Denom_2$ (RetTipDivTik 2)")
        : choice == 3
            ? _("monthly bonus: the bonus grouping (RetAgTik) of the window over Denom_3$, the health divisor "
                "left by the last health revision of the run (RetTipDivTik 3)")
            : _("monthly bonus: the bonus grouping (RetAgTik) of the window over DENOM_1$ (RetTipDivTik 1)");
    s.details.push_back(
        calc(what, money(f("bonus grouping")) + " / " + months(f("DivisorTiket$")), money(f("bonus monthly"))));
    if (stage == 1) {
        if (f("bonus monthly") > 0)
            s.details.push_back(_("no wage-base grouping: the whole monthly bonus is excluded"));
        return;
    }
    // The two figures differ when a benefit share was taken off an integral salary; the reduction
    // line is then printed so that the monthly wage below starts from a figure the reader has
    // already seen.
    const double wage = f("wage grouping"), afterIntegral = f("wage after integral");
    if (!same(wage, afterIntegral))
        s.details.push_back(
            _f("wage-base grouping (RetAgBaseTik) {}, less the benefit share of the integral "
               "salary: {}",
               money(wage), money(afterIntegral)));
    // Bonus and wage are divided by the same DivisorTiket$, which makes the monthly wage and the
    // monthly bonus amounts of the same kind.
    s.details.push_back(calc(_("monthly wage base"), money(afterIntegral) + " / " + months(f("DivisorTiket$")),
                             money(f("wBaseTIK$"))));
    if (stage == 2) {
        s.details.push_back(_("no wage: nothing is excluded"));
        return;
    }
    if (stage == 3) {
        s.details.push_back(_f("the monthly wage {} is above its cap {}: nothing is excluded", money(f("wBaseTIK$")),
                               money(f("TopBase$"))));
        return;
    }
    s.details.push_back(_f("the monthly wage {} is within its cap {}", money(f("wBaseTIK$")), money(f("TopBase$"))));
    // Passing the wage test does not exclude the whole bonus: a monthly bonus of 900,000 with a
    // bonus cap of 800,000 excludes 800,000.
    s.details.push_back(calc(_("bonus excluded, within the bonus cap"),
                             lesser(money(f("bonus monthly")), money(f("TopTik$"))), money(excluded)));
}

void incomeStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    // The stored report field is preferred, and the run's working income is used for records
    // without it. The closing subtraction in the details ends at this same figure.
    const double income = f.fields() ? f("RPT:SALARIO") : f("LOC:BASEVLR");
    const std::string rule = f("wDedTIK$") != 0 ? _f("the income groupings of the window, less the bonus excluded {}",
                                                     money(f("wDedTIK$")))
                                                : std::string(_("the income groupings of the window"));
    auto& s = add(d, "income", "", shownAt(income, 2), _("Income of the period"), rule);
    if (!f.detailed()) return notRecorded(s);
    const double base = f("base grouping");
    s.details.push_back(_f("base grouping (RetSemBas) of the window: {}", money(base)));
    // Tracks the amount as the reader has followed it so far, so the integral-salary line starts
    // from the right figure whether or not a second grouping was added.
    double sum = base;
    if (f("second grouping") > 0) {
        s.details.push_back(calc(_("monthly average of the second grouping (RetAgrupa_2) over DENOM_1$"),
                                 money(f("second grouping")) + " / " + months(f("DENOM_1$")), money(f("W_VLRAG2$"))));
        sum = base + f("W_VLRAG2$");
        s.details.push_back(calc(_("base grouping plus the monthly second grouping"),
                                 money(base) + " + " + money(f("W_VLRAG2$")), money(sum)));
    }
    // The share is a percentage, so the line reads as an amount times what remains: 10,000,000
    // with a share of 30 gives 10,000,000 x (100 - 30) % = 7,000,000.
    if (f("integral") == 1) {
        const double p = f("integral share");
        // xgettext:no-c-format
        s.details.push_back(calc(_f("integral salary: the benefit share of {} % is not income", pct(p)),
                                 money(sum) + " x (100 - " + pct(p) + ") %", money(f("income before bonus"))));
    }
    // Must come after the income before bonus has been built up and ahead of the subtraction,
    // which uses the excluded amount these lines explain.
    bonusDetails(f, s);
    if (f("wDedTIK$") != 0)
        s.details.push_back(calc(_("income less the bonus excluded"),
                                 money(f("income before bonus")) + " - " + money(f("wDedTIK$")), money(income)));
}

void pensionStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    const double uvt = f("RetVlrUVT");
    // The deduction shown may be the stored one, while the limits below are tested against
    // wDedTop$, the amount as calculated. Rounding in the stored figure would otherwise make a
    // limit that was reached look unreached.
    const double ded = f.fields() ? f("RPT:DED_OBL") : f("wDedTop$");
    const double prc = f("PRF:Prc_Obl");
    const double legal = f("TopDed$");
    // Two clauses, each said whole: the percentage limit and the legal cap.
    std::string rule;
    // A limit counts as reached when the final deduction equals it. With a base of 10,000,000 and
    // 30 %, the cap is 3,000,000: a deduction of 3,000,000 reaches it and 2,900,000 does not. If
    // the legal cap then lowers the amount further, this clause says not reached and the next one
    // says reached.
    if (prc > 0) {
        const double cap = f("BASEVLR$") * prc / 100.0;
        if (same(f("wDedTop$"), cap))
            // xgettext:no-c-format
            rule = _f("limit {} % of {} = {} reached", pct(prc), money(f("BASEVLR$")), money(cap));
        else
            // xgettext:no-c-format
            rule = _f("limit {} % of {} = {} not reached", pct(prc), money(f("BASEVLR$")), money(cap));
    } else {
        rule = _("no percentage limit");
    }
    // A zero or missing legal cap leaves this clause out altogether. The units are worked back
    // from the amount, so a configured cap is shown with its own number of UVT.
    if (legal > 0) {
        const double units = uvt > 0 ? legal / uvt : kLegalCapUvt;
        rule += "; " + (same(f("wDedTop$"), legal)
                            ? _f("legal cap {} UVT = {} reached", trimmed(units, 4), pesos(legal))
                            : _f("legal cap {} UVT = {} not reached", trimmed(units, 4), pesos(legal)));
    }
    auto& s = add(d, "pension", "-", shownAt(ded, 0), _("Mandatory pension and AFC"), rule);
    if (!f.detailed()) return notRecorded(s);
    const double total = f("pension grouping");
    s.details.push_back(_f("contributions grouping (RetSemPen) of the window: {}", money(total)));
    // Follows the contributions through the limits. Without a percentage limit the window's total
    // goes straight to the legal cap; with one, the recorded intermediate amount replaces it
    // below.
    double after = total;
    if (prc > 0) {
        // Both branches print the same BASEVLR$; what changes is where it came from. A positive
        // accrued-income grouping served as the base, otherwise the income of the period did.
        if (f("W_VLRAGDEV$") > 0)
            s.details.push_back(
                _f("base of the percentage limit: the accrued-income grouping (RetSemDev) of the "
                   "window, {}",
                   money(f("BASEVLR$"))));
        else
            s.details.push_back(
                _f("base of the percentage limit: the income of the period, {}", money(f("BASEVLR$"))));
        const double cap = f("BASEVLR$") * prc / 100.0;
        s.details.push_back(
            calc(_f("percentage limit (PRF:Prc_Obl)"), money(f("BASEVLR$")) + " x " + pct(prc) + " %", money(cap)));
        // With a cut-off date each share is limited by itself and the results are added, so one
        // share's unused room does not help the other: shares of 500 and 100, each with a limit of
        // 300, give 300 + 100 = 400.
        if (f("PrfFechaCorte") > 0) {
            const double a = f("wDedObl11$"), b = f("wDedObl12$");
            // xgettext:no-c-format
            s.details.push_back(calc(_f("contributions up to the cut-off date {}, within {} % of the base grouping "
                                        "of that share ({})",
                                        date(f("PrfFechaCorte")), pct(prc), money(f("W_VLR11$"))),
                                     lesser(money(f("pension share 11")), money(f("MxmObl11$"))), money(a)));
            // xgettext:no-c-format
            s.details.push_back(calc(_f("contributions after the cut-off date, within {} % of the base grouping of "
                                        "that share ({})",
                                        pct(prc), money(f("W_VLR12$"))),
                                     lesser(money(f("pension share 12")), money(f("MxmObl12$"))), money(b)));
            s.details.push_back(calc(_("the two shares, each within its limit, replace the whole window"),
                                     money(a) + " + " + money(b), money(f("pension before legal cap"))));
        } else if (total > 0) {
            s.details.push_back(calc(_("contributions within the percentage limit"), lesser(money(total), money(cap)),
                                     money(f("pension before legal cap"))));
        }
        after = f("pension before legal cap");
    }
    if (legal > 0) {
        if (uvt > 0)
            s.details.push_back(
                calc(_("legal cap (TopDed, in UVT)"), trimmed(legal / uvt, 4) + " x " + pesos(uvt), money(legal)));
        // Starts from the amount left by the percentage limit, not from the window's total,
        // because the legal cap is applied second.
        s.details.push_back(
            calc(_("contributions within the legal cap"), lesser(money(after), money(legal)), money(f("wDedTop$"))));
    }
    s.details.push_back(_f("as stored, in whole pesos: {}", pesos(ded)));
}

// Housing interest: the monthly amount (declared, or the payroll grouping
// over DENOM_1$) within the cap, then for the months of Denom_2$.
void housingStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    // Stored field where there is one, else the working amount. The rules and calculations below
    // compare the working amount, so they stay free of any rounding in the stored one.
    const double shown = f.fields() ? f("RPT:VAR_VIV") : f("DedViv$");
    if (!f.detailed()) {
        std::string rule = _("declared");
        if (f("RetTopViv$") > 0)
            rule = same(f("DedViv$"), f("RetTopViv$")) ? _f("declared, cap {} reached", pesos(f("RetTopViv$")))
                                                       : _f("declared, cap {} not reached", pesos(f("RetTopViv$")));
        // Both figures must be zero before the declaration is called absent; this test comes last
        // so that it overrides the cap wording, which would otherwise say that a cap was not
        // reached by nothing.
        if (shown == 0 && f("DedViv$") == 0) rule = _("not declared");
        notRecorded(add(d, "housing", "-", shownAt(shown, 0), _("Housing interest"), rule));
        return;
    }
    const double declared = f("housing declared");
    // The declaration decides whether there is a deduction at all, so a payroll grouping is not
    // even looked at without a positive one. A negative declaration gets a line of its own to
    // explain the zero.
    if (declared <= 0) {
        auto& s = add(d, "housing", "-", shownAt(shown, 0), _("Housing interest"), _("not declared"));
        if (declared < 0) s.details.push_back(_f("declared {}: no deduction", money(declared)));
        return;
    }
    const bool grouping = f("housing grouping") > 0;
    auto& s = add(d, "housing", "-", shownAt(shown, 0), _("Housing interest"),
                  grouping ? _("from the payroll grouping, which replaces the declaration") : _("declared"));
    const double monthly = f("housing monthly"), capped = f("housing capped"), cap = f("RetTopViv$");
    s.details.push_back(_f("declared (work variable PRF:N_Var_Trab): {}", money(declared)));
    if (grouping)
        s.details.push_back(calc(_("monthly amount of the housing grouping (RetAgrupBaseViv) of the window, which "
                                   "replaces the declared one"),
                                 money(f("housing grouping")) + " / " + months(f("DENOM_1$")), money(monthly)));
    const double uvt = f("RetVlrUVT");
    // The product is spelled out when it gives the recorded cap, as in 100 x 12 x 40,000 =
    // 48,000,000. A configured cap that differs gets the plain line instead.
    if (uvt > 0 && same(cap, kHousingCapUvt * f("Denom_2$") * uvt))
        s.details.push_back(calc(_("cap: 100 UVT x Denom_2$ x UVT"),
                                 pesos(kHousingCapUvt) + " x " + months(f("Denom_2$")) + " x " + pesos(uvt),
                                 money(cap)));
    else
        s.details.push_back(_f("cap (RetTopViv x UVT): {}", money(cap)));
    // Here the comparison with the cap comes before the months are multiplied in; prepaidStep does
    // it the other way round. The lines follow the order of the recorded figures in each step and
    // cannot be swapped.
    s.details.push_back(
        calc(_("the monthly amount, compared with the cap"), lesser(money(monthly), money(cap)), money(capped)));
    // An amount declared for the whole window is not multiplied by the months, so a sentence takes
    // the place of the calculation.
    if (f("PRF:VarAnual S") == 1)
        s.details.push_back(_("the declared value is an amount of the whole window (PRF:VarAnual S)"));
    else
        s.details.push_back(calc(_("for the months of the window (Denom_2$)"),
                                 money(capped) + " x " + months(f("Denom_2$")), money(f("DedViv$"))));
}

// Prepaid health: the monthly declaration for the months of Denom_2$, then
// the cap.
void prepaidStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    const double shown = f.fields() ? f("RPT:VAR_SAL") : f("DedSld$");
    if (!f.detailed()) {
        std::string rule = _("declared");
        // A cap of 0 or less means none to report, and the rule stays at "declared". The details
        // below leave out the comparison in the same case, since min(amount; 0) would wrongly
        // print 0.
        if (f("TopSalud$") > 0)
            rule = same(f("DedSld$"), f("TopSalud$")) ? _f("declared, cap {} reached", pesos(f("TopSalud$")))
                                                      : _f("declared, cap {} not reached", pesos(f("TopSalud$")));
        if (shown == 0 && f("DedSld$") == 0) rule = _("not declared");
        notRecorded(add(d, "prepaid", "-", shownAt(shown, 0), _("Prepaid health"), rule));
        return;
    }
    const double declared = f("prepaid declared");
    if (declared <= 0) {
        auto& s = add(d, "prepaid", "-", shownAt(shown, 0), _("Prepaid health"), _("not declared"));
        if (declared < 0) s.details.push_back(_f("declared {}: no deduction", money(declared)));
        return;
    }
    auto& s = add(d, "prepaid", "-", shownAt(shown, 0), _("Prepaid health"), _("declared"));
    // The window amount is the declaration after the months and before the cap. A declaration of
    // 500,000 for 12 months gives 6,000,000, which is then compared with a cap such as 16 x 12 x
    // 40,000 = 7,680,000.
    const double window = f("prepaid window"), cap = f("TopSalud$"), uvt = f("RetVlrUVT");
    if (f("PRF:VarAnual S") == 1)
        s.details.push_back(_f("declared for the whole window (PRF:VarAnual S): {}", money(declared)));
    else
        s.details.push_back(calc(_("the monthly declaration (PRF:Vrb_Sld) for the months of the window (Denom_2$)"),
                                 money(declared) + " x " + months(f("Denom_2$")), money(window)));
    if (uvt > 0 && same(cap, kPrepaidCapUvt * f("Denom_2$") * uvt))
        s.details.push_back(calc(_("cap: 16 UVT x Denom_2$ x UVT"),
                                 pesos(kPrepaidCapUvt) + " x " + months(f("Denom_2$")) + " x " + pesos(uvt),
                                 money(cap)));
    else
        s.details.push_back(_f("cap (TopSalud x UVT): {}", money(cap)));
    if (cap > 0)
        s.details.push_back(calc(_("within the cap"), lesser(money(window), money(cap)), money(f("DedSld$"))));
}

// Dependents: the declaration switches the deduction on; the amount is a
// share of the gross income, within its cap.
void dependentsStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    const double shown = f.fields() ? f("RPT:VAR_DEP") : f("DedDep$");
    if (!f.detailed()) {
        std::string rule = _("declared");
        if (f("TopDepend$") > 0)
            rule = same(f("DedDep$"), f("TopDepend$")) ? _f("declared, cap {} reached", pesos(f("TopDepend$")))
                                                       : _f("declared, cap {} not reached", pesos(f("TopDepend$")));
        if (shown == 0 && f("DedDep$") == 0) rule = _("not declared");
        notRecorded(add(d, "dependents", "-", shownAt(shown, 0), _("Dependents"), rule));
        return;
    }
    // This value works as a switch: it must be above zero, but its size does not enter the amount,
    // which comes from the gross income. Declaring 1 or 3 makes no difference to the calculations
    // printed here.
    const double declared = f("dependents declared");
    if (declared <= 0) {
        auto& s = add(d, "dependents", "-", shownAt(shown, 0), _("Dependents"), _("not declared"));
        if (declared < 0) s.details.push_back(_f("declared {}: no deduction", trimmed(declared, 2)));
        return;
    }
    auto& s = add(d, "dependents", "-", shownAt(shown, 0), _("Dependents"),
                  _("declared: a share of the gross income, within its cap"));
    const double share = f("dependents share"), cap = f("TopDepend$"), uvt = f("RetVlrUVT");
    s.details.push_back(
        _f("declared (work variable PRF:Vrb_Dep): {}, which switches the deduction on", trimmed(declared, 2)));
    // PorcDep is kept as a fraction and shown as a percentage: 0.1 prints as 10 %, so 80,000,000
    // of gross income gives a share of 8,000,000 before the cap.
    s.details.push_back(calc(_f("share of the gross income (PorcDep {} %)", pct(f("PorcDep") * 100)),
                             money(f("LOC:ING_BRUT")) + " x " + pct(f("PorcDep") * 100) + " %", money(share)));
    if (uvt > 0 && same(cap, kDependentsCapUvt * f("Denom_2$") * uvt))
        s.details.push_back(calc(_("cap: 32 UVT x Denom_2$ x UVT"),
                                 pesos(kDependentsCapUvt) + " x " + months(f("Denom_2$")) + " x " + pesos(uvt),
                                 money(cap)));
    else
        s.details.push_back(_f("cap (TopDepend x UVT): {}", money(cap)));
    if (cap > 0)
        s.details.push_back(calc(_("within the cap"), lesser(money(share), money(cap)), money(f("DedDep$"))));
}

void healthStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    // Without the report fields there is no health figure to show, so the step is left out instead
    // of appearing as a deduction of 0.
    if (!f.fields()) return;
    std::string rule = _("health contributions of the health window");
    auto& s = add(d, "health", "-", shownAt(f("RPT:BASESAL"), 2), _("Mandatory health"), rule);
    // Older detail still allows the monthly amount to be shown, since its figures do not depend on
    // the detailed record; the note about missing detail follows it. The divisor test keeps a
    // division by zero out of the text.
    if (!f.detailed()) {
        if (f("Denom_3$") > 0)
            s.details.push_back(calc(_("monthly amount, stored as the employee variable"),
                                     money(f("RPT:BASESAL")) + " / " + months(f("Denom_3$")), money(f("wDedsld$"))));
        return notRecorded(s);
    }
    s.details.push_back(_f("health grouping (PrfAgrup_Cpt_SL) of the health window {} to {}: {}",
                           date(f("health from")), date(f("health to")), money(f("health grouping"))));
    if (f("health cap") > 0)
        s.details.push_back(calc(_("within the cap (RetTopeSalud x Denom_3$)"),
                                 lesser(money(f("health grouping")), money(f("health cap"))),
                                 money(f("RPT:BASESAL"))));
    // The health window has a configured divisor of its own; when that is zero or absent, the one
    // of the income period is named as the starting point of the proportion.
    const double conf = f("PrfDenomina_3") > 0 ? f("PrfDenomina_3") : f("PrfDenomina_1");
    if (f("moverden3") == 1)
        s.details.push_back(
            _f("health divisor Denom_3$: the configured {} made proportional over the health window "
               "from the entry date, {}",
               months(conf), months(f("Denom_3$"))));
    else
        s.details.push_back(_f("health divisor Denom_3$ (RetSemDenS): {}", months(f("Denom_3$"))));
    if (f("Denom_3$") > 0 && f("RPT:BASESAL") > 0)
        s.details.push_back(calc(_("monthly amount, stored as the employee variable"),
                                 money(f("RPT:BASESAL")) + " / " + months(f("Denom_3$")), money(f("wDedsld$"))));
}

void netStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    // Left out for records without the report fields, because the base would read 0 and look like
    // a real result.
    if (!f.fields()) return;
    add(d, "net", "=", shownAt(f("RPT:BASE_GRAVA"), 0), _("Income less the deductions"),
        _("the figures as stored, in exact decimals, rounded to the peso"));
}

void exemptStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    const double uvt = f("RetVlrUVT");
    // These records keep the exempt amount and its limit but are not taken to hold the parts of
    // the calculation, so the rule names the limit and does not say whether it was reached.
    if (!f.fields()) {
        add(d, "exempt", "-", shownAt(f("SalExcento$"), 2), _("Exempt income"),
            _f("limit {}", money(f("RetTopeExn$"))));
        return;
    }
    // The exempt share is recorded as a fraction and printed as a percentage, so 0.25 reads 25 %.
    // The raw amount below uses the fraction directly.
    const double share = f("wPrcExn$") * 100.0;
    const double limit = f("RetTopeExn$");
    // The monthly limit of the rules of the record (240 UVT, or 790 a year from 2023).
    const double capUvt = law::ExemptCapUvtMonth.at(static_cast<int>(f("REGLAS")));
    const double mon = f("Denom_4$");
    const double base = f("LOC:BASE_EXN");
    const double raw = base * f("wPrcExn$");
    // Equality counts as reached. A base of 40,000,000 at 25 % gives 10,000,000: a limit of
    // 9,600,000 is reached, one of 12,000,000 is not. The test for a positive base keeps a zero
    // limit on a zero base from being called reached.
    const bool reached = base > 0 && limit <= raw;
    std::string limitText;
    // The product is printed if it gives the recorded limit, for instance 240 x 12 x 40,000 =
    // 115,200,000. A limit built from two UVT values or from a configured amount may not match it,
    // and is then shown by itself.
    if (uvt > 0 && same(limit, capUvt * uvt * mon))
        limitText = reached ? _f("limit {} UVT x {} months x {} = {} reached", pct(capUvt), months(mon), pesos(uvt),
                                 money(limit))
                            : _f("limit {} UVT x {} months x {} = {} not reached", pct(capUvt), months(mon),
                                 pesos(uvt), money(limit));
    else
        limitText = reached ? _f("limit {} reached", money(limit)) : _f("limit {} not reached", money(limit));
    auto& s = add(d, "exempt", "-", shownAt(f("RPT:SLR_EXN"), 2), _("Exempt income"),
                  // xgettext:no-c-format
                  _f("{} % of {} = {}", pct(share), pesos(base), money(raw)) + "; " + limitText);
    if (!f.detailed()) return notRecorded(s);
    // The base uses the working amounts, which can differ from the stored figures of the steps
    // above by their rounding; that is why this line repeats every deduction instead of pointing
    // at the net step.
    s.details.push_back(calc(_("base: the income less the deductions as calculated (not as stored), in whole pesos"),
                             money(f("LOC:BASEVLR")) + " - " + money(f("wDedTop$")) + " - " + money(f("DedViv$")) +
                                 " - " + money(f("DedSld$")) + " - " + money(f("DedDep$")) + " - " +
                                 money(f("RPT:BASESAL")),
                             pesos(base)));
    s.details.push_back(
        calc(_f("exempt share (PRF:Exn_Sem {} %)", pct(share)), pesos(base) + " x " + pct(share) + " %", money(raw)));
    // Both the cut-off date and the previous year's UVT are needed to split the limit. The
    // window's limit is then a sum of two products, such as 240 x 38,000 x 4 + 240 x 40,000 x 8 =
    // 36,480,000 + 76,800,000 = 113,280,000.
    if (f("PrfFechaCorteE") > 0 && f("RetVlrUVT1") > 0) {
        const std::string prev = pesos(f("RetVlrUVT1"));
        s.details.push_back(calc(_f("limit of the months up to the cut-off date {}, at the previous year's UVT",
                                    date(f("PrfFechaCorteE"))),
                                 pct(capUvt) + " x " + prev + " x " + months(f("DenomExc1$")),
                                 money(f("PrfTopeExn1$"))));
        s.details.push_back(calc(_("limit of the months after it, at this year's UVT"),
                                 pct(capUvt) + " x " + pesos(uvt) + " x " + months(f("DenomExc2$")),
                                 money(f("PrfTopeExn2$"))));
        s.details.push_back(calc(_("limit of the window"),
                                 money(f("PrfTopeExn1$")) + " + " + money(f("PrfTopeExn2$")), money(limit)));
    } else {
        // Tells a monthly limit that follows from the UVT from one that was configured. Both
        // wordings multiply by Denom_4$ and end at the same window limit.
        const double monthly = f("exempt monthly cap");
        if (uvt > 0 && same(monthly, capUvt * uvt))
            s.details.push_back(
                calc(_f("limit of the window: {} UVT a month for the months of Denom_4$", pct(capUvt)),
                     pct(capUvt) + " x " + pesos(uvt) + " x " + months(mon), money(limit)));
        else
            s.details.push_back(calc(_f("limit of the window: the configured monthly limit (RetTopeExn x {}) for the "
                                        "months of Denom_4$",
                                        pesos(kExemptCapHundreds)),
                                     money(monthly) + " x " + months(mon), money(limit)));
    }
    if (base > 0)
        s.details.push_back(calc(_("within the limit"), lesser(money(raw), money(limit)), money(f("SalExcento$"))));
    else
        s.details.push_back(_("the base is not positive: no limit applies"));
}

// From the rules of 2017: the voluntary contributions (in the two lines
// above) and what the global cap on deductions plus exempt income took off,
// which comes back into the taxable base.
void globalCapStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    // The set of rules is looked up in the tables below, so a record that does not name one gets
    // no step. Presence is tested because a missing figure would read 0 and be used as a key.
    if (!f.has("REGLAS")) return;
    const int rules = static_cast<int>(f("REGLAS"));
    const double uvt = f("RetVlrUVT"), base = f("wBaseGlobal$"), cap = f("wTopeGlobal$"), cut = f("wCorteGlobal$");
    const double share = law::GlobalCapShare.at(rules) * 100.0, capUvt = law::GlobalCapUvtYear.at(rules);
    const std::string rule =
        cut > 0 ? _f("deductions and exempt income over the global cap {} of the rules of {}", money(cap), rules)
                : _f("deductions and exempt income within the global cap {} of the rules of {}", money(cap), rules);
    // The sign is a plus because the amount cut is income that is taxed after all. The step also
    // appears when nothing was cut, with a figure of 0 and the rule saying that the claims fit
    // within the cap.
    auto& s = add(d, "global", "+", shownAt(cut, 2), _("Over the global cap"), rule);
    if (f("wAporVol$") > 0)
        s.details.push_back(_f("voluntary pension and AFC (RetSemVol), exempt, in the exempt income above: {}",
                               money(f("wAporVol$"))));
    if (f("wAporRais$") > 0)
        s.details.push_back(
            _f("voluntary contributions to the mandatory fund (RetSemRais), non-taxable, in the "
               "pension line above: {}",
               money(f("wAporRais$"))));
    // The contributions to the mandatory fund reduce this base as non-taxable income, so they are
    // not among the claims added up below; counting them there too would take them off twice.
    s.details.push_back(calc(_("base: income less the non-taxable income"),
                             money(f("LOC:BASEVLR")) + " - " + money(f("wDedTop$")) + " - " +
                                 money(f("RPT:BASESAL")) + " - " + money(f("wAporRais$")),
                             money(base)));
    // The lower of a share of the base and a yearly amount brought to the window's months. With 40
    // % of 100,000,000 and 1,340 UVT / 12 x 12 x 40,000, it is min(40,000,000; 53,600,000) =
    // 40,000,000.
    s.details.push_back(calc(_("global cap"),
                             lesser(money(base) + " x " + pct(share) + " %",
                                    pct(capUvt) + " UVT / 12 x " + months(f("Denom_2$")) + " x " + pesos(uvt)),
                             money(cap)));
    // The one total here that is added up from the recorded amounts instead of being read. Claims
    // of 45,000,000 against a cap of 40,000,000 leave 5,000,000 over, which should agree with the
    // recorded cut.
    const double claimed = f("DedViv$") + f("DedSld$") + f("DedDep$") + f("SalExcento$") + f("wAporVol$");
    s.details.push_back(calc(_("deductions and exempt income claimed"),
                             money(f("DedViv$")) + " + " + money(f("DedSld$")) + " + " + money(f("DedDep$")) + " + " +
                                 money(f("SalExcento$")) + " + " + money(f("wAporVol$")),
                             money(claimed)));
    if (cut > 0) s.details.push_back(calc(_("over the cap"), money(claimed) + " - " + money(cap), money(cut)));
}

void taxableStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    // Unlike the net step, this one has no test for the report fields, so it appears for every
    // record that is not empty.
    add(d, "taxable", "=", shownAt(f("RPT:BASE_GRAV"), 0), _("Taxable base of the period"),
        _("the figures as stored, in exact decimals, rounded to the peso"));
}

void monthlyStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    // Shows the divisor a second time, next to the division that uses it, under the key "divisor"
    // and not "period". Its reference is dropped, so the next add can do no harm.
    add(d, "divisor", "/", Shown{months(f("DENOM_1$")), f("DENOM_1$")}, _("Divisor (months of the period)"),
        _("the divisor of the period, above"));
    // The monthly base with its cents is the one that goes on to the UVT step. Records without the
    // report fields have the stored whole-peso figure in its place, and get no division line
    // because it might not come out exactly.
    auto& s = add(d, "monthly", "=", shownAt(f.fields() ? f("wBaseconvertir$") : f("RPT:BASE_GRAVM"), 2),
                  _("Monthly taxable base"), _("the taxable base in whole pesos over the divisor"));
    if (f.fields()) {
        s.details.push_back(calc(_("taxable base in whole pesos over the divisor"),
                                 pesos(f("RPT:BASE_GRAV")) + " / " + months(f("DENOM_1$")),
                                 money(f("wBaseconvertir$"))));
        s.details.push_back(
            _f("as stored in the report and the text file, in whole pesos: {}", pesos(f("RPT:BASE_GRAVM"))));
    }
}

void uvtStep(const Figures& m, const std::string& year, Derivation& d) {
    const F f{m};
    // The year passed in by the caller goes into this label and nothing else; the UVT value itself
    // comes from the record.
    add(d, "uvt", "/", shownAt(f("RetVlrUVT"), 0), _f("UVT value {}", year), _("ESSO table, UVT of the year"));
    add(d, "base_uvt", "=", shownAt(f("wBaseTabla$"), 2), _("Monthly base in UVT"),
        _("the monthly base over the UVT, rounded to hundredths"));
}

void percentageStep(const Figures& m, const std::string&, Derivation& d) {
    const F f{m};
    const bool fields = f.fields();
    // A bracket number of 0 means that no bracket was found, but a missing one also reads 0, so
    // the report fields must be there before it is believed.
    if (fields && f("w_TImp#") == 0) {
        // NaN marks a step that has a text but no number, so that the dash is not mistaken for a
        // marginal rate of 0.
        add(d, "bracket", "", Shown{"-", std::nan("")}, _("Table bracket"),
            _("no bracket of the table holds the base: 0 %"));
        add(d, "percentage", "", shownAt(f("RPT:RFTE_ACT"), 2), _("Withholding percentage"), _("no bracket"));
        // The chain ends here legitimately: with no bracket there is no tax or table percentage to
        // show, so nothing is missing.
        d.complete = true;
        return;
    }
    {
        // An upper bound of 0 stands for the open last bracket, which is worded as having no
        // limit.
        const double to = f("TIM:HASTA_UVT");
        const std::string range =
            to > 0 ? _f("bracket from more than {} UVT up to {} UVT", money(f("TIM:DESDE_UVT")), money(to))
                   : _f("bracket from more than {} UVT, without limit", money(f("TIM:DESDE_UVT")));
        // The two sources use different scales: the table's rate is already a percentage, while
        // the working one is a fraction, so 0.19 becomes 19.
        const double rate = fields ? f("TIM:TASA") : f("wTasaMarginal$") * 100.0;
        add(d, "bracket", "", Shown{pct(rate) + " %", rate}, _("Marginal rate"), range);
    }
    // Older records stop after the tax and the percentage, and leave the completeness flag unset,
    // which makes derivationText add its closing note.
    if (!fields) {
        add(d, "tax", "", shownAt(f("Impuesto$"), 4), _("Tax in UVT"), _("as the bracket says"));
        add(d, "percentage", "", shownAt(f("RPT:RFTE_ACT"), 2), _("Withholding percentage"),
            _("the tax over the base in UVT x 100"));
        return;
    }
    // With a base of 120 UVT, a lower bound of 95, a rate of 19 % and 0 units, the line reads (120
    // - 95) x 19 % + 0 = 4.75. This reference must be done with before the next add.
    auto& tax = add(d, "tax", "", shownAt(f("Impuesto$"), 4), _("Tax in UVT"),
                    _("(base in UVT - the bracket's lower bound) x rate + the bracket's units"));
    tax.details.push_back(calc(_("tax of the bracket"),
                               "(" + money(f("wBaseTabla$")) + " - " + money(f("TIM:DESCUENTO_UVT")) + ") x " +
                                   pct(f("TIM:TASA")) + " % + " + money(f("TIM:ADICION_UVT")),
                               groupedNumber(f("Impuesto$"), 4)));
    // Rounded here so that it can be compared with the stored percentage, shown at two decimals: a
    // tax of 4.75 over a base of 120 is 3.9583 %, which becomes 3.96.
    const double table = std::round(f("wTarifa$") * 100.0) / 100.0;
    auto& t = add(d, "table", "", shownAt(table, 2), _("Percentage of the table"),
                  _("the tax over the base in UVT x 100, rounded to two decimals"));
    // A base of zero would print a division by zero, so the line is left out.
    if (f("wBaseTabla$") != 0)
        t.details.push_back(calc(_("share of the base"),
                                 groupedNumber(f("Impuesto$"), 4) + " / " + money(f("wBaseTabla$")) + " x 100",
                                 groupedNumber(f("wTarifa$"), 4)));
    // Only the procedure-1 rules of the result change the table's figure.
    const bool fromTable = same(table, f("RPT:RFTE_ACT"));
    // The equals sign claims that the percentage follows from the table, so it is given when the
    // two agree. Otherwise the sign is left blank and the rule explains the difference.
    add(d, "percentage", fromTable ? "=" : "", shownAt(f("RPT:RFTE_ACT"), 2), _("Withholding percentage"),
        fromTable ? _("the table's")
                  : _("the employee is in procedure 1 and the policy (RetSemPm1Ps4, RetSinActEMP) leaves his "
                      "percentage at 0"));
    d.complete = true;
}

}  // namespace

Figures parseFigures(const std::string& figures) {
    Figures m;
    std::istringstream in(figures);
    for (std::string line; std::getline(in, line);) {
        // The split is at the last space because names may contain spaces: "DENOM_1$ entry 12"
        // gives the name "DENOM_1$ entry" and the value 12. Lines with no space, or with nothing
        // before it, hold no pair and are skipped.
        const auto sp = line.rfind(' ');
        if (sp == std::string::npos || sp == 0) continue;
        const std::string value = line.substr(sp + 1);
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // The whole remainder must be a number. An empty value or one with trailing characters,
        // such as "12x", drops the line, and the figure then counts as absent.
        if (end == value.c_str() || *end != '\0') continue;
        // If a name occurs twice, the later line replaces the earlier one.
        m[line.substr(0, sp)] = v;
    }
    return m;
}

std::string groupedNumber(double v, int decimals) { return screenAmount(v, decimals); }

const std::vector<StepMaker>& derivationSteps() {
    // Built once and shared by all callers. The order is the order of the text, and rules that say
    // "above" depend on it. One maker can add several steps or none, and their keys need not match
    // the name listed here: "monthly" adds "divisor" and "monthly".
    static const std::vector<StepMaker> steps = {
        {"period", divisorStep},  {"income", incomeStep},         {"pension", pensionStep}, {"housing", housingStep},
        {"prepaid", prepaidStep}, {"dependents", dependentsStep}, {"health", healthStep},   {"net", netStep},
        {"exempt", exemptStep},   {"global", globalCapStep},      {"taxable", taxableStep}, {"monthly", monthlyStep},
        {"uvt", uvtStep},         {"percentage", percentageStep},
    };
    return steps;
}

Derivation derivationInWords(const std::string& figures, const std::string& year) {
    Derivation d;
    const Figures f = parseFigures(figures);
    // With no readable figure there is nothing to derive, so the result has no steps and
    // derivationText turns it into an empty text without the older-record note.
    if (f.empty()) return d;
    // Every maker gets the same figures and decides for itself whether to add steps. The
    // percentage step is the one that sets the completeness flag, so the flag can be judged after
    // the loop and not before.
    for (const StepMaker& s : derivationSteps()) s.make(f, year, d);
    // Records made before the report fields were kept have the run's
    // working amounts only: those are shown, and the chain says it is partial.
    d.complete = d.complete && f.count("RPT:SALARIO") > 0;
    // Detail is claimed for complete chains alone, so a record with the detailed figures but an
    // incomplete chain is not marked as detailed.
    d.detailed = d.complete && f.count("FORM") > 0;
    return d;
}

std::string derivationText(const Derivation& d, const std::string& indent) {
    // A first pass finds the longest figure, so that the second can align all figures to the right
    // in one column.
    std::size_t wide = 0;
    for (const auto& s : d.steps) wide = std::max(wide, s.figure.size());
    std::string out;
    for (const auto& s : d.steps) {
        out += fmt::format("{}{:1} {:>{}}  {}: {}\n", indent, s.op, s.figure, wide, s.name, s.rule);
        // The padding of two more than the figure column covers the sign and the space after it,
        // so the dot of each detail falls under the first letter of the step's name. With figures
        // up to 10 characters wide, that is 12 blanks and the two spaces that follow.
        for (const auto& line : s.details) out += fmt::format("{}{:{}}  · {}\n", indent, "", wide + 2, line);
    }
    if (!d.steps.empty() && !d.complete)
        out += indent +
               _("(an older record: figures of the chain are missing; run the calculation again to see it "
                 "whole)") +
               "\n";
    return out;
}

}  // namespace srfs::cli
