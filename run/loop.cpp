// Employee selection and the calculation loop: the withholding profile, one
// statement that selects the employees, and for each employee the settings,
// the rules that leave it out, the days of service, the denominators, the
// policy computation and the result application.

#include <cmath>
#include <string>

#include "denominators/denominators.h"
#include "host/dates.h"
#include "host/text.h"
#include "output/report.h"
#include "output/text_file.h"
#include "policy/policy.h"
#include "run/frame.h"
#include "state/params.h"
#include "trace/trace.h"

namespace srfs {

namespace {

using host::Table;

constexpr std::string_view kProfileStatement = "SELECT * FROM PRF";
constexpr std::size_t kApenmbWidth = 30;  // LOC:APENMB
// The statement buffers hold 10040 bytes, the terminating zero included.
constexpr std::size_t kMaxStatement = RunState::kSqlBuffer - 1;

// " RetDebugEmp ... LOC:F_FIN ... GLO:F_F ..." (before the statement and for
// every employee).
void traceLine2(RunState& rs) {
    TRACE(rs) << " RetDebugEmp " << rs.RetDebugEmp.trimmed() << " LOC:F_FIN " << D6(rs.loc.F_FIN) << " GLO:F_F "
              << D6(rs.h().glo.F_F);
}

// ---------------------------------------------------------------- selection

// The first row of the profile; the run goes on whether or not one came back.
void selectProfile(RunState& rs) {
    host::HostContext& h = rs.h();
    rs.profileSql = kProfileStatement;
    // A profile row that fails to read is no missing row: the host stops
    // the run (databaseStopped), which the loop then tells.
    if (h.db->send(Table::PRF, rs.profileSql)) {
        if (!h.db->next(Table::PRF) && h.db->fetchFailed() && !databaseStopped(rs)) {
            const host::DbError& e = h.db->lastError();
            reportFailure(rs, e.error + " prf " + e.fileError);
        }
    } else if (!databaseStopped(rs)) {
        const host::DbError& e = h.db->lastError();
        reportFailure(rs, e.error + " prf " + e.fileError);
    }
    rs.prf.Clase_TImp = h.prf.Clase_TImp;
    rs.prf.N_Var_Trab = h.prf.N_Var_Trab;
    rs.prf.Vrb_Sld = h.prf.Vrb_Sld;
    rs.prf.Prc_Obl = h.prf.Prc_Obl;
    rs.prf.Exn_Sem = h.prf.Exn_Sem;
    rs.PRFVrb_Sld_O = rs.prf.Vrb_Sld;
    rs.PRFN_Var_Trab_O = rs.prf.N_Var_Trab;
}

// Employees whose state is blank and whose payroll-inclusion indicator is
// not "0", narrowed by the host's filter when there is one. No ordering.
void buildEmployeeStatement(RunState& rs) {
    host::HostContext& h = rs.h();
    rs.SqlText = "SELECT * FROM EMP WHERE EMP.ESTADO = " + h.services->FNSQLFMT(" ") + " AND " + "EMP.IND_P_LIQ <> " +
                 h.services->FNSQLFMT("0");
    const std::string_view filter = rtrim(h.glo.FILTRADO);
    if (!filter.empty()) rs.SqlText = std::string(rtrim(rs.SqlText)) + " AND " + std::string(filter);
    TRACE(rs) << " FILTRADO " << rtrim(rs.SqlText);
}

// Statement failures: web mode, appended to the trace; interactive mode, the
// statement on the clipboard and the stop prompt.
void reportStatementFailure(RunState& rs, const std::string& error, const std::string& fileError) {
    const std::string sql(rtrim(rs.SqlText));
    const std::string text = error + " " + fileError + " " + sql;
    if (!rs.web() && rs.h().sys != nullptr) rs.h().sys->setClipboard(sql);
    reportFailure(rs, text);
}

// Sends the employee statement; false when no row can be fetched.
bool sendEmployeeStatement(RunState& rs) {
    host::HostContext& h = rs.h();
    rs.loc.F_FIN = h.glo.F_F;
    traceLine2(rs);
    const std::string_view sql = rtrim(rs.SqlText);
    if (sql.size() > kMaxStatement) {
        // A filter cut to fit the buffer would select other employees than
        // asked for: the statement is not sent at all.
        reportStatementFailure(rs, "Sentencia de seleccion demasiado larga",
                               "maximo " + std::to_string(kMaxStatement) + " caracteres");
        h.summary.selectionRefused = "the employee selection with its filter is longer than the " +
                                     std::to_string(kMaxStatement) + " characters the run holds; shorten the filter";
        return false;
    }
    // SqlText is taken over by the service-period lookup of each employee;
    // the progress bar counts the selection itself.
    rs.selectionSql = sql;
    if (h.db->send(Table::EMP, sql)) return true;
    rs.selectionSql.clear();
    if (databaseStopped(rs)) return false;
    const host::DbError& e = h.db->lastError();
    h.summary.selectionRefused = e.fileError.empty() ? e.error : e.fileError;
    reportStatementFailure(rs, e.error, e.fileError);
    return false;
}

// ---------------------------------------------------------------- one employee

// The service-period option and the period.
void startEmployee(RunState& rs) {
    host::HostContext& h = rs.h();
    rs.ret.VerEMR = paramText(rs, param::Ret_VerEMR);
    rs.loc.F_INI = h.glo.F_I;
    rs.loc.F_FIN = h.glo.F_F;
    rs.loc.ING_BRUT = 0;
    TRACE(rs) << " ------------------------------------INICIA CALCULO EMPLEADO " << h.emp.EMPLEADO.trimmed()
              << "---------------------------------------------";
    traceLine2(rs);
}

// Earlier service periods, when asked for.
void lookUpServicePeriods(RunState& rs) {
    host::EmpRecord& emp = rs.emp();
    rs.DIASLAB = 0;
    rs.DiaMulR = 0;
    if (rs.ret.VerEMR == "S") {
        rs.F_I = static_cast<double>(emp.F_ANTIGUEDAD);
        rs.F_F = static_cast<double>(rs.loc.F_FIN);
        VerEMR(rs);
        if (rs.DiaMulR > 0) rs.DIASLAB = 1;
    }
    TRACE(rs) << " Ret:VerEMR " << rs.ret.VerEMR << " DiaMulR$ " << rs.DiaMulR << " DIASLAB# " << rs.DIASLAB
              << " EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD) << " LOC:F_FIN " << D6(rs.loc.F_FIN);
}

// An employee hired on the last day of the period or later takes
// part only when earlier service periods were found.
bool passesSeniority(const RunState& rs) { return rs.DIASLAB == 1 || rs.emp().F_ANTIGUEDAD < rs.loc.F_FIN; }

// The employee's tracing switch and the fields the trace of a new employee
// starts from.
void prepareEmployee(RunState& rs) {
    host::EmpRecord& emp = rs.emp();
    applyEmployeeTracing(rs);
    rs.rpt.BASE = 0;
    rs.loc.BASE_EXN = 0;
    TRACE(rs) << " ****************Para la Politica SRFS1  Inicia Debug para " << rtrim(emp.APELLIDOS) << " "
              << rtrim(emp.NOMBRES) << " EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD) << " LOC:F_FIN "
              << D6(rs.loc.F_FIN);
}

// The update settings and the profile overrides, which stay
// for the following employees until another positive value replaces them.
void readUpdateSettings(RunState& rs) {
    host::HostContext& h = rs.h();
    rs.RetSinActEMP = paramText(rs, param::RetSinActEMP);
    rs.RetSemPm1Ps4 = paramText(rs, param::RetSemPm1Ps4);
    rs.RettopProc1 = paramWhole(rs, param::RettopProc1);
    rs.prf.NPAG = paramText(rs, param::PRf_NPAG);
    rs.PRFVrb_Sld_A = paramWhole(rs, param::PRF_Vrb_Sld_A);
    rs.PRFN_Var_Trab_A = paramWhole(rs, param::PRF_N_Var_Trab_A);
    rs.prf.VarAnual = paramText(rs, param::PRF_VarAnual);

    if (rs.PRFVrb_Sld_A > 0) rs.prf.Vrb_Sld = rs.PRFVrb_Sld_A;
    if (rs.PRFN_Var_Trab_A > 0) rs.prf.N_Var_Trab = rs.PRFN_Var_Trab_A;
    TRACE(rs) << " PRF:Vrb_Sld " << rs.prf.Vrb_Sld << " PRFVrb_Sld_A " << rs.PRFVrb_Sld_A << " PRFVrb_Sld_O "
              << rs.PRFVrb_Sld_O << " PRF:N_Var_Trab " << rs.prf.N_Var_Trab << " PRFN_Var_Trab_A "
              << rs.PRFN_Var_Trab_A << " PRFN_Var_Trab_O " << rs.PRFN_Var_Trab_O;
    TRACE_DIRECT(rs) << " EMP:EMPLEADO " << h.emp.EMPLEADO << " PRf:NPAG " << rs.prf.NPAG << " CPT:Concepto "
                     << h.cpt.Concepto;
}

// The withholding is calculated by another process ("S" exactly).
bool calculatedElsewhere(RunState& rs) {
    if (rs.prf.NPAG.trimmed() != "S") return false;
    TRACE_DIRECT(rs) << " Calculo lo realizado por Npag " << rs.prf.NPAG;
    return true;
}

// The days that move procedure 1 to 2 (360 when not positive) and the update
// setting as read, which the procedure-1 rules may change afterwards.
void settleUpdateDecision(RunState& rs) {
    host::EmpRecord& emp = rs.emp();
    if (rs.RettopProc1 <= 0) rs.RettopProc1 = static_cast<long>(fallbackNumber(rs, param::RettopProc1));
    rs.RetSinActEMPOrg = rs.RetSinActEMP.str();
    TRACE(rs) << " Empleado " << emp.EMPLEADO.trimmed() << " RetSemPm1Ps4 " << rs.RetSemPm1Ps4 << " EMP:Procedimto "
              << emp.Procedimto << " RetSinActEMP " << rs.RetSinActEMP << " RetSinActEMPOrg " << rs.RetSinActEMPOrg
              << " RettopProc1 " << rs.RettopProc1;
}

// The calculation settings of the employee.
void readCalculationSettings(RunState& rs) {
    host::EmpRecord& emp = rs.emp();
    rs.loc.MOVDEN = 0;
    rs.loc.MOVDENSAL = 0;
    rs.RetTipAu = paramText(rs, param::RetTipAu);
    rs.RteAgrup_Cpt_Au = paramText(rs, param::RteAgrup_Cpt_Au);
    rs.PrfFechaCorte = paramWhole(rs, param::RetFechaCorte);
    rs.RetSinDivDen = paramText(rs, param::RetSinDivDen);
    rs.RteBaseMes = paramText(rs, param::RteBaseMes);
    rs.RteTopDias = paramWhole(rs, param::RteTopDias);
    rs.prf.TipCld = paramText(rs, param::Prf_TipCld);
    rs.TopDed = paramNumber(rs, param::TopDed);
    rs.prf.Vrb_Dep = static_cast<short>(paramWhole(rs, param::PRF_Vrb_Dep));
    rs.PrfFechaCorteE = paramWhole(rs, param::PrfFechaCorteE);
    rs.F_I = static_cast<double>(rs.loc.F_INI);
    rs.loc.PROCEDIMTO = emp.Procedimto.str();
    rs.loc.PROCEDIMTO2 = emp.Procedimto.str();
    TRACE(rs) << " **************Para la Politica SRFS1  Inicia Debug para " << rtrim(emp.APELLIDOS) << " "
              << rtrim(emp.NOMBRES) << " RteBaseMes " << rs.RteBaseMes << " RetVlrUVT " << rs.RetVlrUVT
              << " RteTopDias " << rs.RteTopDias << " Prf:TipCld " << rs.prf.TipCld;
    TRACE(rs) << " EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD) << " LOC:F_INI " << D6(rs.loc.F_INI) << " LOC:F_FIN "
              << D6(rs.loc.F_FIN);
}

// Days of service on the 360-day calendar.
void daysOfService(RunState& rs) {
    host::EmpRecord& emp = rs.emp();
    rs.loc.DIASLAB = days360(emp.F_ANTIGUEDAD, rs.loc.F_FIN);
    TRACE(rs) << " Dias Laborados " << rs.loc.DIASLAB << " EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD) << " LOC:F_FIN "
              << D6(rs.loc.F_FIN) << " EMP:Procedimto " << emp.Procedimto << " RettopProc1 " << rs.RettopProc1;
}

// False when the employee has fewer days in the period than the
// configured minimum.
bool hasMinimumDays(RunState& rs) {
    if (rs.RteTopDias <= 0) return true;
    host::EmpRecord& emp = rs.emp();
    if (rs.F_I < static_cast<double>(emp.F_ANTIGUEDAD)) rs.F_I = static_cast<double>(emp.F_ANTIGUEDAD);
    const long periodDays = days360(static_cast<DayNumber>(std::trunc(rs.F_I)), rs.loc.F_FIN);
    TRACE(rs) << " Dias Laborados " << static_cast<double>(periodDays) << " Tope en dias " << rs.RteTopDias
              << " EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD) << " F_I$ " << D6(rs.F_I) << " LOC:F_FIN "
              << D6(rs.loc.F_FIN);
    return periodDays >= rs.RteTopDias;
}

// Last names, a blank and first names, leading blanks removed, cut
// to 30 by the field itself, which never splits an accented letter.
void namesLine(RunState& rs, output::Outputs& out) {
    host::EmpRecord& emp = rs.emp();
    const std::string names = std::string(rtrim(emp.APELLIDOS)) + " " + std::string(rtrim(emp.NOMBRES));
    static_assert(decltype(rs.loc.APENMB)::width == kApenmbWidth);
    rs.loc.APENMB = ltrim(names);
    if (!rs.web()) output::showProgress(rs, out);
}

// The fields the policy computation expects cleared.
void beforePolicy(RunState& rs) {
    rs.rpt.BASESAL = 0;
    rs.rpt.DED_SLD = 0;
    rs.rpt.TOT_DED = 0;
    rs.loc.BASE_EXN = 0;
    rs.ERR = 0;
    TRACE(rs) << " Antes de politica Ret:VerEMR " << rs.ret.VerEMR << " DiaMulR$ " << rs.DiaMulR << " F_I$ "
              << D6(rs.F_I) << " LOC:F_INI " << D6(rs.loc.F_INI);
    if (rs.ret.VerEMR == "S") {
        if (rs.DiaMulR > 0) rs.F_I = static_cast<double>(rs.loc.F_INI);
        TRACE(rs) << " --Antes de politica Ret:VerEMR " << rs.ret.VerEMR << " DiaMulR$ " << rs.DiaMulR << " F_I$ "
                  << D6(rs.F_I);
    }
}

// The employee's row of the run record starts with his values as fetched.
void startOutcome(RunState& rs) {
    const host::EmpRecord& emp = rs.emp();
    host::EmployeeOutcome& o = rs.outcome;
    o = host::EmployeeOutcome{};
    rs.detail = DerivationDetail{};
    o.employee = emp.EMPLEADO.trimmed();
    o.name = std::string(ltrim(std::string(rtrim(emp.APELLIDOS)) + " " + std::string(rtrim(emp.NOMBRES))));
    o.name = std::string(rtrim(o.name));
    o.oldPercentage = emp.PORC_RFTE;
    o.oldProcedure = emp.Procedimto.trimmed();
}

// A rule left the employee out: which one, for the run record.
bool leftOut(RunState& rs, std::string reason) {
    rs.outcome.fate = host::Fate::LeftOut;
    rs.outcome.reason = std::move(reason);
    return false;
}

// One fetched employee, from its settings to the result application.
// Returns false when a rule left the employee out of the run.
bool calculateEmployee(RunState& rs, output::Outputs& out) {
    startEmployee(rs);
    lookUpServicePeriods(rs);
    if (!passesSeniority(rs))
        return leftOut(rs, "hired on or after the last day of the period, without earlier service periods");
    prepareEmployee(rs);
    readUpdateSettings(rs);
    if (calculatedElsewhere(rs)) return leftOut(rs, "calculated by another process (PRf:NPAG S)");
    settleUpdateDecision(rs);
    if (!procedure1TakesPart(rs)) return leftOut(rs, "procedure 1 kept (RetSemPm1Ps4 S)");
    readCalculationSettings(rs);
    daysOfService(rs);
    procedure1UpdateDecision(rs);
    if (!hasMinimumDays(rs))
        return leftOut(rs, "fewer days in the period than RteTopDias " + std::to_string(rs.RteTopDias));
    calculaDenominadores(rs);
    namesLine(rs, out);
    beforePolicy(rs);
    politica(rs);
    applyResult(rs, out);
    return true;
}

}  // namespace

void employeeLoop(RunState& rs, output::Outputs& out) {
    host::HostContext& h = rs.h();
    selectProfile(rs);
    rs.processed = 0;
    if (databaseStopped(rs)) {
        reportDatabaseStop(rs);
        return;
    }
    buildEmployeeStatement(rs);
    if (sendEmployeeStatement(rs)) {
        // The text file is the run's record of every percentage it changes:
        // once it cannot be written, no further employee is changed.
        while (!output::textFileFailed(out) && h.db->next(Table::EMP)) {
            ++h.summary.selected;
            startOutcome(rs);
            if (!calculateEmployee(rs, out)) ++h.summary.skipped;
            if (databaseStopped(rs)) break;
            // His row of the run record goes with his write-backs; without
            // it the record would not say what was written: the run stops.
            if (!h.db->recordEmployee(std::move(rs.outcome))) {
                if (databaseStopped(rs)) break;  // told once, below
                const host::DbError& e = h.db->lastError();
                h.summary.selectionFailed = true;
                reportFailure(rs, e.error + " " + e.fileError);
                break;
            }
        }
        // Rows that stop on a read error must not pass for the end of the
        // selection: the employees after it were not recalculated. A
        // failure of the database stops the run; a selection past its time
        // limit is refused.
        if (h.db->fetchFailed() && !databaseStopped(rs)) {
            const host::DbError& e = h.db->lastError();
            h.summary.selectionRefused = e.fileError.empty() ? e.error : e.fileError;
            h.summary.selectionFailed = true;
            rs.endCause = "Error al leer los empleados: " + e.error + " " + e.fileError;
            reportFailure(rs, e.error + " " + e.fileError + " " + std::string(rtrim(rs.SqlText)));
        }
    } else {
        h.summary.selectionFailed = true;  // the filter is the hint of the end-of-run line
    }
    if (databaseStopped(rs)) {
        reportDatabaseStop(rs);
        return;
    }
    endOfRun(rs);
}

}  // namespace srfs
