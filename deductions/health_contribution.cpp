// Mandatory health contribution: the concepts of a configured grouping over
// the health window, capped, divided by the health denominator Denom_3$; the
// monthly amount is a deduction of the withholding computation and is stored
// as an employee variable for the host payroll.
//
// The employee-variable row is keyed by the employee code and the variable
// name, both right-trimmed (zero-terminated texts of up to 20 characters).
#include <string>

#include "deductions/deductions.h"
#include "denominators/denominators.h"
#include "income/income.h"
#include "state/params.h"
#include "trace/trace.h"

namespace srfs {

namespace {

// The failure line of a failed add or write-back of the employee variable,
// written whatever the tracing switch.
// The error is a copy: the line's own append resets the host's last error.
void storeFailure(RunState& rs, std::string_view label, const host::DbError& e) {
    appendDirect(rs, Line() << label << e.error << " " << e.table << " " << e.errorCode);
}

// A refused add or write-back (a key, a check, a trigger) leaves the
// employee's variable unstored: his outcome says so, and he is named among
// the employees not stored. A failure of the database itself stops the run
// instead.
void notStored(RunState& rs, const host::DbError& e) {
    if (rs.h().db->runStop()) return;
    rs.outcome.healthRefused = e.error + " (" + e.fileError + ")";
}

}  // namespace

void DED_SAL(RunState& rs) {
    PrfGroup& prf = rs.prf;
    const host::EmpRecord& emp = rs.emp();

    // Settings, read at every call.
    rs.PrfAgrup_Cpt_SL = paramText(rs, param::PrfAgrup_Cpt_Sl);
    prf.VaribSldObl = paramText(rs, param::Prf_VaribSldObl);
    prf.Fechaini = paramWhole(rs, param::Prf_Fechaini);
    prf.Fechafin = paramWhole(rs, param::Prf_Fechafin);
    prf.NoVerAnt = paramText(rs, param::Prf_NoVerAnt);
    prf.SldVlrCero = paramText(rs, param::Prf_SldVlrCero);
    prf.VerPerAct = paramText(rs, param::Prf_VerPerAct);
    TRACE(rs) << " Para el Empleado " << emp.EMPLEADO.trimmed() << " EN DED_SAL Prf:Fechaini " << D6(prf.Fechaini)
              << " Prf:Fechafin " << D6(prf.Fechafin) << " F_I$ " << D6(rs.F_I) << " LOC:F_FIN " << D6(rs.loc.F_FIN)
              << " Prf:VaribSldObl " << prf.VaribSldObl.trimmed() << " Prf:NoVerAnt " << prf.NoVerAnt
              << " Prf:VerPerAct " << prf.VerPerAct;

    // The health window defaults to the employee's window.
    if (prf.Fechaini <= 0) prf.Fechaini = windowStart(rs);
    if (prf.Fechafin <= 0) prf.Fechafin = rs.loc.F_FIN;
    prf.FechainiO = prf.Fechaini;

    // Earlier service periods found.
    rs.DIASLAB = (rs.ret.VerEMR == "S" && rs.DiaMulR > 0) ? 1 : 0;
    TRACE(rs) << " Ret:VerEMR " << rs.ret.VerEMR << " DiaMulR$ " << rs.DiaMulR << " DIASLAB# " << rs.DIASLAB
              << " EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD) << " LOC:F_FIN " << D6(rs.loc.F_FIN);

    // A late entrant's window starts at the entry date; an employee with
    // earlier service periods keeps the configured start.
    if (rs.DIASLAB == 0) {
        if (prf.NoVerAnt.trimmed() == "S") {
            if (emp.F_ANTIGUEDAD > prf.Fechaini && emp.F_ANTIGUEDAD < prf.Fechafin) {
                prf.Fechaini = emp.F_ANTIGUEDAD;
                rs.loc.MOVDENSAL = 1;
            }
        } else {
            if (emp.F_ANTIGUEDAD > prf.Fechaini) {
                prf.Fechaini = emp.F_ANTIGUEDAD;
                rs.loc.MOVDENSAL = 1;
            }
            if (prf.VerPerAct.trimmed() == "S" && emp.F_ANTIGUEDAD > prf.Fechafin)
                prf.Fechafin = paramWhole(rs, param::Prf_FechafinN);
        }
    }
    TRACE(rs) << " NUEVA POR INGRESO Prf:Fechaini " << D6(prf.Fechaini) << " Prf:FechainiO " << D6(prf.FechainiO)
              << " Prf:Fechafin " << D6(prf.Fechafin) << " EMP:F_ANTIGUEDAD " << D6(emp.F_ANTIGUEDAD)
              << " LOC:MOVDENSAL  " << rs.loc.MOVDENSAL << " Prf:VerPerAct  " << prf.VerPerAct;

    // No grouping, no contribution.
    rs.wDedsld = 0;
    TRACE(rs) << " PrfAgrup_Cpt_SL " << rs.PrfAgrup_Cpt_SL << " Prf:VaribSldObl " << prf.VaribSldObl;
    if (rs.PrfAgrup_Cpt_SL.blank()) return;

    // Health total of the window, any sign.
    rs.wDedsld = accumulated(rs, rs.PrfAgrup_Cpt_SL.str(), prf.Fechaini, prf.Fechafin);
    rs.rpt.BASESAL = rs.wDedsld;
    rs.detail.healthTotal = rs.wDedsld;
    rs.detail.healthFrom = static_cast<double>(prf.Fechaini);
    rs.detail.healthTo = static_cast<double>(prf.Fechafin);
    TRACE(rs) << " DED_SAL Deduciones Salud wDedsld$ " << rs.wDedsld << " de Agrupacion " << rs.PrfAgrup_Cpt_SL
              << " entre el " << D6(prf.Fechaini) << " y el " << D6(prf.Fechafin);

    // Nothing to deduct; the policy may still go on with 0. The report
    // keeps the health total of the window.
    if (rs.wDedsld <= 0) {
        rs.wDedsld = 0;
        if (rtupper(prf.SldVlrCero.str()) != "S") return;
        TRACE(rs) << " DED_SAL Deduciones Salud wDedsld$ EN cERO SE continua el proceso";
    }

    // Health denominator and cap.
    TRACE(rs) << " Antes de REV_DENOM wDedsld$ " << rs.wDedsld << " Denom_3$ " << rs.Denom_3 << " RteBaseMes "
              << rs.RteBaseMes;
    REV_DENOM(rs);
    if (rs.ERR != 0) return;
    TOPE_SALUD(rs);

    // The monthly amount.
    if (zeroDivisor(rs, rs.Denom_3, "Denom_3$")) return;
    rs.wDedsld = rs.wDedsld / rs.Denom_3;
    TRACE(rs) << " Despues de REV_DENOM wDedsld$ " << rs.wDedsld << " divisor " << rs.Denom_3 << " RteBaseMes "
              << rs.RteBaseMes;

    // The monthly amount is stored as the employee variable.
    ACTUALIZA_VARI(rs);
}

void TOPE_SALUD(RunState& rs) {
    // The monthly cap, as a cap of the whole window, limits the window total.
    rs.RetTopeSalud = paramNumber(rs, param::RetTopeSalud);
    TRACE(rs) << " TOPE_SALUD RetTopeSalud " << rs.RetTopeSalud << " wDedsld$ " << rs.wDedsld << " divisor "
              << rs.Denom_3;
    if (!(rs.RetTopeSalud > 0)) return;
    rs.RetTopeSalud = rs.RetTopeSalud * rs.Denom_3;
    rs.detail.healthCap = rs.RetTopeSalud;
    TRACE(rs) << " NUEVO TOPE_SALUD RetTopeSalud " << rs.RetTopeSalud << " wDedsld$ " << rs.wDedsld << " divisor "
              << rs.Denom_3;
    if (rs.wDedsld > rs.RetTopeSalud) rs.wDedsld = rs.RetTopeSalud;
    rs.rpt.BASESAL = rs.wDedsld;
    TRACE(rs) << " NUEVO wDedsld$ " << rs.wDedsld << " BASE SALUD " << rs.wDedsld;
}

void ACTUALIZA_VARI(RunState& rs) {
    host::HostContext& h = rs.h();
    const host::EmpRecord& emp = h.emp;
    const PrfGroup& prf = rs.prf;
    TRACE(rs) << " INICIA ACTUALIZA_VARI Despues Deduciones Salud " << rs.wDedsld << " Prf:VaribSldObl "
              << prf.VaribSldObl << " RetSinActEMP " << rs.RetSinActEMP;

    // No variable named, or the policy forbids updating the employee.
    if (prf.VaribSldObl.blank()) return;
    if (rtupper(rs.RetSinActEMP.str()) == "S") {
        TRACE(rs) << " No graba Variable de empleado para Salud porque no es permitido actualizar "
                     "RetSinActEMP "
                  << rs.RetSinActEMP;
        return;
    }

    // Look for the employee's row of this variable.
    const std::string value = traceNumber(rs.wDedsld);
    h.emv.clear();
    h.emv.EMPLEADO = emp.EMPLEADO.trimmed();
    h.emv.VARIABLE = prf.VaribSldObl.trimmed();
    host::EmployeeOutcome& o = rs.outcome;
    o.healthVariable = prf.VaribSldObl.trimmed();
    o.newHealth = value;
    if (!h.db->getByKey(host::Table::EMV)) {
        o.oldHealth.reset();
        // Not there yet: a new row, every other field cleared.
        h.emv.clear();
        h.emv.EMPLEADO = emp.EMPLEADO.trimmed();
        h.emv.VARIABLE = prf.VaribSldObl.trimmed();
        h.emv.COD_AUX = emp.COD_AUX;
        h.emv.VALOR = value;
        const bool ok = h.db->add(host::Table::EMV);
        // The error shown is the add's own (none when it succeeded), copied
        // before the failure line is appended.
        const host::DbError e = ok ? host::DbError{} : h.db->lastError();
        if (!ok) {
            storeFailure(rs, " en add ERROR ", e);
            notStored(rs, e);
        }
        o.healthWritten = ok && !h.dryRun;
        TRACE_DIRECT(rs) << " ADD EMPV " << emp.EMPLEADO << " VALOR SALUD " << rs.wDedsld << " ERROR " << e.error
                         << " " << e.table << " RetSinActEMP " << rs.RetSinActEMP;
    } else {
        // There: only the value changes.
        o.oldHealth = std::string(h.emv.VALOR.trimmed());
        h.emv.VALOR = value;
        const bool ok = h.db->put(host::Table::EMV);
        if (!ok) {
            const host::DbError e = h.db->lastError();
            storeFailure(rs, " en Put ERROR ", e);
            notStored(rs, e);
        }
        o.healthWritten = ok && !h.dryRun;
        TRACE_DIRECT(rs) << " PUT EMPV " << emp.EMPLEADO << " VALOR SALUD " << rs.wDedsld << " RetSinActEMP "
                         << rs.RetSinActEMP;
    }
    TRACE_DIRECT(rs) << " FIN ACTUALIZA_VARI EMPLEADO " << emp.EMPLEADO << " VALOR SALUD " << rs.wDedsld
                     << " Prf:VaribSldObl " << prf.VaribSldObl << " RetSinActEMP " << rs.RetSinActEMP;
}

}  // namespace srfs
