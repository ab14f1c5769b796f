// The values the law sets for the calculation, as dated data: each value with
// the tax year from which it applies and the law and article it comes from.
// A rule set is a tax year; the value of a rule set is the last entry whose
// year is not after it. The first entries are those of the 2016 rules, which
// also answer for a year before 2016.
//
// A step takes a legal value through its constant (`law::HousingCapUvt`),
// either directly or as the fallback a parameter of state/param_table.h
// names; `srfs1 params` and docs/parameters.md list these same entries.
#pragma once

#include <span>
#include <string_view>

namespace srfs {

struct LawEntry {
    int from;                 // first tax year it applies to
    double value;             // in the unit of its LawValue
    std::string_view source;  // law and article
};

struct LawValue {
    std::string_view name;
    std::string_view unit;
    std::span<const LawEntry> entries;  // in the order of their years
    std::string_view meaning;

    // The entry in force for a rule set (the first one for a year before it).
    constexpr const LawEntry& entry(int year) const {
        const LawEntry* in = &entries.front();
        for (const LawEntry& e : entries)
            if (e.from <= year) in = &e;
        return *in;
    }
    constexpr double at(int year) const { return entry(year).value; }
    // True when the rule set has a value: a step the law added applies from
    // the year of its first entry.
    constexpr bool inForce(int year) const { return entries.front().from <= year; }
};

// The rule sets the program knows: one per tax year.
inline constexpr int kFirstRules = 2016;
inline constexpr int kLastRules = 2026;

namespace law {

// clang-format off
inline constexpr LawEntry kLegalCapUvt[] = {{2016, 3800, "ET art. 126-1 and 126-4 (Ley 1607 de 2012)"}};
inline constexpr LawEntry kPrepaidHealthCapUvt[] = {{2016, 16, "ET art. 387 par. 2; DUR 1625 de 2016 art. 1.2.4.1.18"}};
inline constexpr LawEntry kHousingCapUvt[] = {{2016, 100, "ET art. 119; DUR 1625 de 2016 art. 1.2.4.1.18"}};
inline constexpr LawEntry kDependentsCapUvt[] = {{2016, 32, "ET art. 387 par. 1"}};
inline constexpr LawEntry kDependentsShare[] = {{2016, 0.1, "ET art. 387 par. 1"}};
inline constexpr LawEntry kExemptShare[] = {{2016, 25, "ET art. 206 num. 10"}};
inline constexpr LawEntry kExemptCapUvtMonth[] = {{2016, 240, "ET art. 206 num. 10 (Ley 1607 de 2012)"},
                                                 {2023, 790.0 / 12, "ET art. 206 num. 10 (Ley 2277 de 2022 art. 2): 790 UVT a year"}};
inline constexpr LawEntry kGlobalCapShare[] = {{2017, 0.40, "ET art. 336 num. 3 and 388 (Ley 1819 de 2016); DUR 1625 de 2016 art. 1.2.4.1.6 par. 3"}};
inline constexpr LawEntry kGlobalCapUvtYear[] = {{2017, 5040, "ET art. 336 num. 3 (Ley 1819 de 2016); DUR 1625 de 2016 art. 1.2.4.1.6 par. 3 (420 UVT a month)"},
                                                {2023, 1340, "ET art. 336 num. 3 (Ley 2277 de 2022 art. 7); DUR 1625 de 2016 art. 1.2.4.1.6 par. 3 (Decreto 2231 de 2023)"}};
inline constexpr LawEntry kVoluntaryShare[] = {{2017, 0.30, "ET art. 126-1 and 126-4"}};
inline constexpr LawEntry kVoluntaryCapUvtYear[] = {{2017, 3800, "ET art. 126-1 and 126-4"}};
inline constexpr LawEntry kRaisShare[] = {{2017, 1, "ET art. 55 (Ley 1819 de 2016 art. 13): non-taxable without limit"},
                                          {2019, 0.25, "ET art. 55 (Ley 1943 de 2018 art. 23; Ley 2010 de 2019 art. 31)"}};
// 0 = no cap in UVT.
inline constexpr LawEntry kRaisCapUvtYear[] = {{2017, 0, "ET art. 55 (Ley 1819 de 2016 art. 13): no cap"},
                                              {2019, 2500, "ET art. 55 (Ley 1943 de 2018 art. 23; Ley 2010 de 2019 art. 31)"}};
inline constexpr LawEntry kWageCapUnits[] = {{2016, 310, "ET art. 387-1 par. 2"}};
inline constexpr LawEntry kBonusCapUnits[] = {{2016, 41, "ET art. 387-1 par. 2"}};

inline constexpr LawValue LegalCapUvt{"LegalCapUvt", "UVT", kLegalCapUvt, "Maximum of the contributions of the pension grouping (TopDed)."};
inline constexpr LawValue PrepaidHealthCapUvt{"PrepaidHealthCapUvt", "UVT a month", kPrepaidHealthCapUvt, "Cap of the prepaid-health deduction (TopSalud)."};
inline constexpr LawValue HousingCapUvt{"HousingCapUvt", "UVT a month", kHousingCapUvt, "Cap of the housing-interest deduction (RetTopViv)."};
inline constexpr LawValue DependentsCapUvt{"DependentsCapUvt", "UVT a month", kDependentsCapUvt, "Cap of the dependents deduction (TopDepend)."};
inline constexpr LawValue DependentsShare{"DependentsShare", "share of the gross income", kDependentsShare, "Dependents deduction (PorcDep)."};
inline constexpr LawValue ExemptShare{"ExemptShare", "percent", kExemptShare, "Exempt share of the labour income left after deductions (PRF.EXN_SEM)."};
inline constexpr LawValue ExemptCapUvtMonth{"ExemptCapUvtMonth", "UVT a month", kExemptCapUvtMonth, "Monthly cap of the exempt labour income (RetTopeExn)."};
inline constexpr LawValue WageCapUnits{"WageCapUnits", "units (UVT) a month", kWageCapUnits, "Wage up to which food vouchers leave the income (RetNSalTopeBas)."};
inline constexpr LawValue GlobalCapShare{"GlobalCapShare", "share of the income less non-taxable income", kGlobalCapShare, "Deductions plus exempt income at most (the global cap)."};
inline constexpr LawValue GlobalCapUvtYear{"GlobalCapUvtYear", "UVT a year", kGlobalCapUvtYear, "Deductions plus exempt income at most, in UVT (the global cap)."};
inline constexpr LawValue VoluntaryShare{"VoluntaryShare", "share of the income", kVoluntaryShare, "Voluntary pension and AFC contributions exempt at most (RetSemVol)."};
inline constexpr LawValue VoluntaryCapUvtYear{"VoluntaryCapUvtYear", "UVT a year", kVoluntaryCapUvtYear, "Voluntary pension and AFC contributions exempt at most, in UVT (RetSemVol)."};
inline constexpr LawValue RaisShare{"RaisShare", "share of the labour income", kRaisShare, "Voluntary contributions to the mandatory fund (RAIS) non-taxable at most (RetSemRais)."};
inline constexpr LawValue RaisCapUvtYear{"RaisCapUvtYear", "UVT a year", kRaisCapUvtYear, "Voluntary contributions to the mandatory fund (RAIS) non-taxable at most, in UVT (RetSemRais)."};
inline constexpr LawValue BonusCapUnits{"BonusCapUnits", "units (UVT) a month", kBonusCapUnits, "Food vouchers taken out of the income at most (RetNSalTopeTik)."};

// Every value of the law, in the order docs/parameters.md lists them.
inline constexpr const LawValue* kLawTable[] = {
    &LegalCapUvt, &PrepaidHealthCapUvt, &HousingCapUvt, &DependentsCapUvt, &DependentsShare,
    &ExemptShare, &ExemptCapUvtMonth, &WageCapUnits, &BonusCapUnits, &GlobalCapShare,
    &GlobalCapUvtYear, &VoluntaryShare, &VoluntaryCapUvtYear, &RaisShare, &RaisCapUvtYear,
};
// clang-format on

}  // namespace law

}  // namespace srfs
