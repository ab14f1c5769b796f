// From the rules of 2017 the law adds two steps to the deductions: voluntary
// contributions of their own, and a global cap on deductions plus exempt
// income.
//
// Voluntary pension and AFC contributions (RetSemVol) are exempt income up to
// 30 % of the income and 3,800 UVT a year; voluntary contributions to the
// mandatory fund (RAIS, RetSemRais) are non-taxable income, without limit
// under the rules of 2017 and 2018 and up to 25 % of the labour income and
// 2,500 UVT a year from the rules of 2019. The global
// cap: the declared deductions, the exempt 25 % and the voluntary pension and
// AFC together at most 40 % of the income less the non-taxable income
// (mandatory pension, mandatory health, RAIS voluntary contributions), and at
// most 5,040 UVT a year (1,340 from the rules of 2023).
//
// The annual caps are taken as a twelfth a month, the way the regulation
// states the 5,040 UVT (420 a month), and a month's cap counts as many times
// as the window's denominator of deductions and caps (Denom_2$), as the
// monthly caps of the declared deductions do.
#include "deductions/deductions.h"
#include "income/income.h"
#include "state/params.h"
#include "trace/trace.h"

namespace srfs {

namespace {
constexpr double kMonthsPerYear = 12.0;

// An annual cap in UVT as an amount of the window in pesos.
double windowCap(const RunState& rs, const LawValue& uvtYear) {
    return uvtYear.at(rs.rules) / kMonthsPerYear * rs.Denom_2 * rs.RetVlrUVT;
}

// A grouping's amount over the window, at most `share` of the income and the
// annual cap; 0 without a grouping or for a rule set without the step.
double capped(RunState& rs, const Text<4>& grouping, const LawValue& share, const LawValue& uvtYear,
              std::string_view label) {
    if (grouping.blank() || !share.inForce(rs.rules)) return 0;
    double amount = accumulated(rs, grouping.str(), windowStart(rs), rs.loc.F_FIN);
    if (!(amount > 0)) amount = 0;
    const double byShare = rs.loc.BASEVLR * share.at(rs.rules);
    // An annual cap of 0 is none (the RAIS contributions before 2019).
    const double byUvt = uvtYear.at(rs.rules) > 0 ? windowCap(rs, uvtYear) : amount;
    TRACE(rs) << " " << label << " " << amount << " de Agrupacion " << grouping << " Tope % " << byShare
              << " Tope UVT " << byUvt;
    if (byShare < amount) amount = byShare;
    if (byUvt < amount) amount = byUvt;
    return amount;
}
}  // namespace

void aportesVoluntarios(RunState& rs) {
    rs.RetSemVol = paramText(rs, param::RetSemVol);
    rs.RetSemRais = paramText(rs, param::RetSemRais);
    TRACE(rs);
    TRACE(rs) << " aportesVoluntarios REGLAS " << rs.rules << " RetSemVol " << rs.RetSemVol << " RetSemRais "
              << rs.RetSemRais;
    rs.wAporVol =
        capped(rs, rs.RetSemVol, law::VoluntaryShare, law::VoluntaryCapUvtYear, "Aportes voluntarios y AFC");
    rs.wAporRais = capped(rs, rs.RetSemRais, law::RaisShare, law::RaisCapUvtYear, "Aportes voluntarios RAIS");
    TRACE(rs) << " Aportes voluntarios y AFC exentos " << rs.wAporVol << " Aportes voluntarios RAIS no gravados "
              << rs.wAporRais;
}

void topeGlobal(RunState& rs) {
    // Income less the non-taxable income: the base of the 40 %.
    rs.wCorteGlobal = 0;
    rs.wBaseGlobal = rs.loc.BASEVLR - rs.wDedTop - rs.rpt.BASESAL.value() - rs.wAporRais;
    const double byShare = rs.wBaseGlobal * law::GlobalCapShare.at(rs.rules);
    const double byUvt = windowCap(rs, law::GlobalCapUvtYear);
    rs.wTopeGlobal = byShare < byUvt ? byShare : byUvt;
    if (rs.wTopeGlobal < 0) rs.wTopeGlobal = 0;

    // Deductions plus exempt income as claimed, and what passes the cap.
    const double claimed = rs.DedViv + rs.DedSld + rs.DedDep + rs.SalExcento + rs.wAporVol;
    if (claimed > rs.wTopeGlobal) rs.wCorteGlobal = claimed - rs.wTopeGlobal;
    TRACE(rs);
    TRACE(rs) << " topeGlobal Base " << rs.wBaseGlobal << " Tope % " << byShare << " Tope UVT " << byUvt
              << " Tope Global " << rs.wTopeGlobal << " Deducciones y exentas " << claimed << " Exceso "
              << rs.wCorteGlobal;
}

}  // namespace srfs
