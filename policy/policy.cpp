// The policy computation of one employee: income of the window less the bonus
// exclusion, less the mandatory contributions, the mandatory health
// contribution and the declared deductions, less the exempt labour income;
// the taxable base, its monthly value and the new percentage.
//
// The report fields are formatted-number fields. The taxable base is formed
// from the fields as stored (income and health contribution with two
// decimals, the other deductions as whole numbers), in exact decimal
// arithmetic on their scaled read-back; the exempt base works with the
// unrounded amounts. A field too wide for its picture holds "#"; the taxable
// base then takes the amount at the field's decimals instead of its read-back.
// The taxable base's own fields are read back for the next step, so a base
// too wide for them leaves the employee not calculable.
#include "policy/policy.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "deductions/deductions.h"
#include "income/income.h"
#include "state/law.h"
#include "trace/trace.h"
#include "withholding/withholding.h"

namespace srfs {

namespace {

// Scale of the exact read-back of the report fields: cents.
constexpr int kCents = 2;

// The amount a report field stands for, in cents: the stored text read back.
// When the amount was too wide for the field's picture (the field holds "#"
// and would read 0), the amount itself at the picture's decimals, so that a
// column too narrow to print an income does not wipe it out of the taxable
// base.
std::int64_t fieldCents(const NumField& f, double amount) {
    if (!f.overflow()) return f.scaled(kCents);
    NumPicture wide = f.picture();
    wide.width = 500;
    wide.blankWhenZero = false;
    wide.minus = true;
    return readScaled(formatNumber(amount, wide), kCents);
}

// The taxable base is kept in report fields of 15 positions ("n15"), which
// hold at most 999,999,999,999. A larger amount would read back 0 and give a
// false 0 %: the employee is left not calculable instead, with one trace
// line, written whatever the switch, that names the field, the amount and
// the employee. True when the field could not hold its amount.
bool tooWide(RunState& rs, const NumField& field, std::string_view name, std::int64_t cents) {
    if (!field.overflow()) return false;
    NumPicture wide = field.picture();
    wide.width = 40;
    wide.minus = true;
    wide.decimals = kCents;
    wide.blankWhenZero = false;
    const std::string amount(ltrim(formatScaled(cents, kCents, wide)));
    rs.ERR = 2;
    rs.outcome.reason = "the taxable base " + amount + " does not fit " + std::string(name) + " (at most " +
                        std::to_string(field.picture().width) + " positions)";
    LOG_RRU(rs, Line() << " Empleado no calculable, la base gravable " << amount << " no cabe en " << name
                       << " EMP:EMPLEADO " << rs.emp().EMPLEADO.trimmed() << " " << rs.emp().APELLIDOS);
    return true;
}

// Runs one step; true when it left the employee not calculable.
template <typename Step>
bool failed(RunState& rs, Step step) {
    step(rs);
    return rs.ERR != 0;
}

}  // namespace

void politica(RunState& rs) {
    auto& rpt = rs.rpt;
    auto& loc = rs.loc;

    // Income of the window and the bonus exclusion.
    if (failed(rs, CalculabaseAcum)) return;
    if (failed(rs, calculaTIKE)) return;
    TRACE(rs) << " despues de calculaTIKE wDedTIK$ " << rs.wDedTIK << " RteBaseMes " << rs.RteBaseMes;
    TRACE(rs) << "DEVENGADOS AL FINAL " << loc.BASEVLR << " wDedTIK$ " << rs.wDedTIK << " DivisorTiket$ "
              << rs.DivisorTiket;

    rs.detail.incomeBeforeBonus = rs.loc.BASEVLR;
    // A negative bonus amount raises the income.
    loc.BASEVLR = loc.BASEVLR - rs.wDedTIK;
    TRACE(rs);
    TRACE(rs) << "DEVENGADOS despues de Restar wDedTIK$ " << loc.BASEVLR << " wDedTIK$ " << rs.wDedTIK;

    // Gross income for the dependents deduction; written whatever the switch.
    loc.ING_BRUT = loc.BASEVLR;
    LOG_RRU(rs, Line() << "DEVENGADOS AL FINAL " << loc.BASEVLR);

    // Without positive income the employee is not calculated.
    if (!(loc.BASEVLR > 0)) {
        rs.ERR = 1;
        LOG_RRU(rs, Line() << "Empleado sin acumulado " << rs.emp().EMPLEADO << " " << rs.emp().APELLIDOS);
        return;
    }

    // Mandatory contributions and their caps, health deductions by
    // grouping, exempt share, mandatory health contribution.
    if (failed(rs, calculaDeducObl)) return;
    if (failed(rs, calculaTopDeducObl)) return;
    if (failed(rs, TopeLegDeducciones)) return;
    if (failed(rs, calculaDeducSL)) return;
    if (failed(rs, VerPorcExc)) return;
    if (failed(rs, DED_SAL)) return;

    // The health contribution into the report.
    rpt.DED_SLD = rs.wDedsld;
    TRACE(rs) << " Total Deducible Salud obligatoria " << rs.wDedsld << " base " << rpt.BASESAL << " Prf:TipExe "
              << rs.prf.TipExe;

    // Declared deductions.
    if (failed(rs, VAR_TRAB)) return;
    rpt.VAR_VIV = rs.DedViv;
    rpt.VAR_SAL = rs.DedSld;
    rpt.VAR_DEP = rs.DedDep;
    rpt.TOT_DED = rs.DedSld + rs.DedViv + rs.DedDep;
    TRACE(rs) << " Total Deducible " << rpt.TOT_DED << " Salud " << rs.DedSld << " Vivienda " << rs.DedViv
              << " Dependiente " << rs.DedDep;

    // From the rules of 2017: the voluntary contributions, and after the
    // exempt income the global cap.
    const bool globalCap = law::GlobalCapShare.inForce(rs.rules);
    if (globalCap && failed(rs, aportesVoluntarios)) return;

    // Exempt base: the unrounded amounts, the health contribution as
    // stored (blank reads 0); stored as a whole number. From the rules of
    // 2017 the voluntary contributions come off it too.
    const double health = rpt.BASESAL.value();
    double exemptBase = loc.BASEVLR - rs.wDedTop - rs.DedViv - rs.DedSld - rs.DedDep - health;
    if (globalCap) exemptBase = exemptBase - rs.wAporRais - rs.wAporVol;
    loc.BASE_EXN = exemptBase;
    TRACE(rs) << " Base Calcular Exento " << loc.BASE_EXN << " Devengados " << loc.BASEVLR
              << " Deducciones obligatoria " << rs.wDedTop << " Salud " << rs.DedSld << " Vivienda " << rs.DedViv
              << " Dependiente " << rs.DedDep << " Salud obligatoria " << rpt.BASESAL;

    // Exempt income.
    if (failed(rs, CalculaSalExc)) return;
    TRACE(rs) << " RteBaseMes  " << rs.RteBaseMes << " SalExcento$ " << rs.SalExcento << " LOC:BASEVLR "
              << loc.BASEVLR << " wDedObl$ " << rs.wDedTop << " wDed$ " << rs.wDed << " RteBaseMes " << rs.RteBaseMes
              << " Denom_1$ " << rs.DENOM_1;

    if (globalCap && failed(rs, topeGlobal)) return;

    // Income, mandatory contributions and exempt income into the report;
    // from the rules of 2017 the non-taxable voluntary contributions count
    // with the mandatory ones and the exempt ones with the exempt income.
    const double nonTaxable = globalCap ? rs.wDedTop + rs.wAporRais : rs.wDedTop;
    const double exempt = globalCap ? rs.SalExcento + rs.wAporVol : rs.SalExcento;
    rpt.SALARIO = loc.BASEVLR;
    rpt.DED_OBL = nonTaxable;
    rpt.SLR_EXN = exempt;

    // Income less the five deductions, as stored, in exact decimals.
    const std::int64_t grava = fieldCents(rpt.SALARIO, loc.BASEVLR) - fieldCents(rpt.DED_OBL, nonTaxable) -
                               fieldCents(rpt.VAR_VIV, rs.DedViv) - fieldCents(rpt.VAR_SAL, rs.DedSld) -
                               fieldCents(rpt.VAR_DEP, rs.DedDep) - rpt.BASESAL.scaled(kCents);
    rpt.BASE_GRAVA.setScaled(grava, kCents);
    TRACE(rs) << " Base Gravable " << rpt.BASE_GRAVA << " Ingresos " << rpt.SALARIO << " - Deducciones "
              << rpt.DED_OBL << " Var Vivienda " << rpt.VAR_VIV << " Var Prepagada " << rpt.VAR_SAL
              << " Variable dependiente " << rpt.VAR_DEP << " Salud obligatoria " << rpt.BASESAL;
    if (tooWide(rs, rpt.BASE_GRAVA, "RPT:BASE_GRAVA", grava)) return;

    // Taxable base of the window; what the global cap cut comes back into it.
    std::int64_t grav = rpt.BASE_GRAVA.scaled(kCents) - fieldCents(rpt.SLR_EXN, exempt);
    if (globalCap && rs.wCorteGlobal > 0) {
        grav += std::llround(rs.wCorteGlobal * 100);
        TRACE(rs) << " Exceso sobre el Tope Global " << rs.wCorteGlobal << " Tope Global " << rs.wTopeGlobal;
    }
    rpt.BASE_GRAV.setScaled(grav, kCents);
    TRACE(rs) << " Base Gravable " << rpt.BASE_GRAV << " Rpt:Base_gravA " << rpt.BASE_GRAVA << " - Exento "
              << rpt.SLR_EXN;
    if (tooWide(rs, rpt.BASE_GRAV, "RPT:BASE_GRAV", grav)) return;

    // Monthly taxable base, printed form only.
    if (zeroDivisor(rs, rs.DENOM_1, "DENOM_1$")) return;
    rpt.BASE_GRAVM = static_cast<double>(rpt.BASE_GRAV.scaled(0)) / rs.DENOM_1;
    TRACE(rs) << " Base Gravable " << rpt.BASE_GRAV << " Ingresos " << rpt.SALARIO << " - Deducciones " << rpt.DED_OBL
              << " - Exento rpt:slr_exn " << rpt.SLR_EXN << " Var Vivienda " << rpt.VAR_VIV << " Var Prepagada "
              << rpt.VAR_SAL << " Variable dependiente " << rpt.VAR_DEP << " Salud obligatoria " << rpt.DED_SLD;

    // Bracket and percentage.
    Ubica_RFT(rs);
}

}  // namespace srfs
