// Absence adjustment: the absence days of the employee inside the window
// reduce DENOM_1$, Denom_2$ and Denom_4$ to the share of the days present.
#include "denominators/denominators.h"
#include "state/params.h"
#include "trace/trace.h"

namespace srfs {

namespace {

constexpr long kDefaultDayCount = 360;  // a day count of 0 or less stands for a 360-day year

// Makes the employee's payroll-type row current in the TNM record. A row read
// earlier in the run for the same payroll type is reused; a failed read leaves
// nothing to reuse, so the next employee of that type is looked up again and
// reported again.
bool payrollTypeCurrent(RunState& rs) {
    host::HostContext& h = rs.h();
    if (rs.tnmHeld && h.tnm.TNMLLAVE == rs.emp().NOMINA) return true;
    h.tnm.clear();
    h.tnm.TNMLLAVE = rs.emp().NOMINA.str();
    rs.tnmHeld = h.db->getByKey(host::Table::TNM);
    return rs.tnmHeld;
}

// One denominator reduced by the absence days out of its day count.
void reduce(RunState& rs, double& denom, long days, const char* name, const char* daysName) {
    TRACE(rs) << " wDiaAus$ " << rs.wDiaAus << " " << name << " " << denom << " " << daysName << " " << days;
    denom = (static_cast<double>(days) - rs.wDiaAus) * denom / static_cast<double>(days);
    TRACE(rs) << " Nuevo " << name << " " << denom;
}

}  // namespace

void RevisaAusencias(RunState& rs) {
    rs.DiaAus = 0;  // the health denominator takes no absence reduction
    TRACE(rs) << " RevisaAusencias RetSemPm1Ps3 " << rs.RetSemPm1Ps3 << " RetTipAu " << rs.RetTipAu
              << " RteAgrup_Cpt_Au " << rs.RteAgrup_Cpt_Au;
    if (rtupper(rs.RetSemPm1Ps3.str()) != "A") return;

    if (!payrollTypeCurrent(rs)) {
        // Written whatever the tracing switch.
        LOG_RRU(rs, Line() << "Empleado sin Nomina Definida " << rs.emp().EMPLEADO);
        return;
    }

    if (rs.RetTipAu.blank()) rs.RetTipAu = blankFallback(param::RetTipAu);
    const DayNumber first = static_cast<DayNumber>(rs.F_I);
    rs.wDiaAus =
        rs.h().services->O_REVAPE(rs.RteAgrup_Cpt_Au.str(), first, rs.loc.F_FIN, rs.RetTipAu.str(), rs.RetDebug);
    TRACE(rs) << " wDiaAus$ " << rs.wDiaAus << " RetTipAu " << rs.RetTipAu << " RteAgrup_Cpt_Au "
              << rs.RteAgrup_Cpt_Au << " F_I$ " << D6(first) << " LOC:F_FIN " << D6(rs.loc.F_FIN);

    if (rs.DIASDEN1 <= 0) rs.DIASDEN1 = kDefaultDayCount;
    if (rs.DIASDEN2 <= 0) rs.DIASDEN2 = kDefaultDayCount;
    if (rs.DIASDEN4 <= 0) rs.DIASDEN4 = kDefaultDayCount;

    rs.detail.absencesRan = true;
    if (rs.wDiaAus > 0) {
        rs.detail.absenceDays = rs.wDiaAus;
        reduce(rs, rs.DENOM_1, rs.DIASDEN1, "Denom_1$", "DIASDEN1");
        reduce(rs, rs.Denom_2, rs.DIASDEN2, "Denom_2$", "DIASDEN2");
        reduce(rs, rs.Denom_4, rs.DIASDEN4, "Denom_4$", "DIASDEN4");
    }
}

}  // namespace srfs
