// Result application: what happens with an employee's new percentage. The
// procedure-1 option (RetSemPm1Ps4) and the update flag (RetSinActEMP)
// decide whether the employee is reported, whether the percentage is forced
// to zero, which procedure is shown and whether the employee row is written
// back with the new percentage and procedure "2".

#include <string>

#include "host/dates.h"
#include "host/text.h"
#include "output/report.h"
#include "output/text_file.h"
#include "run/frame.h"
#include "trace/trace.h"

namespace srfs {

namespace {

constexpr int kDecember = 12;

// Comparisons of EMP:Procedimto with "1" are exact.
bool procedure1(const RunState& rs) { return rs.emp().Procedimto.str() == "1"; }

// RetSemPm1Ps4, right-trimmed and upper-cased.
std::string procedure1Option(const RunState& rs) { return rtupper(rs.RetSemPm1Ps4.str()); }

// RetSinActEMP upper-cased and right-trimmed is "S" or "V": never written back.
bool updateForbidden(const RunState& rs) {
    const std::string v = rtupper(rs.RetSinActEMP.str());
    return v == "S" || v == "V";
}

bool periodStartsInDecember(const RunState& rs) { return monthOf(rs.h().glo.F_I) == kDecember; }

void traceRetSinActEMP(RunState& rs) {
    if (rs.RetDebug) LOG_RRU(rs, Line() << " RetSinActEMP " << rs.RetSinActEMP);
}

// The procedure-1 rules on the new percentage and the procedure shown.
void procedure1Result(RunState& rs) {
    if (!procedure1(rs)) return;
    const std::string option = procedure1Option(rs);
    const double percentage = rs.rpt.RFTE_ACT.value();
    if (option == "N") {
        if (percentage > 0 && updateForbidden(rs)) rs.rpt.RFTE_ACT = 0;
    } else if (option == "A") {
        if (rs.RetDebug)
            LOG_RRU(rs, Line() << " RetSinActEMP " << rs.RetSinActEMP << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT);
        if (!(percentage > 0)) rs.rpt.RFTE_ACT = 0;
        if (rtupper(rs.RetSinActEMP.str()) == "S") {
            rs.rpt.RFTE_ACT = 0;
            rs.loc.PROCEDIMTO2 = "1";
        } else {
            rs.loc.PROCEDIMTO2 = "2";
        }
    } else if (option == "E") {
        if (rs.RetDebug)
            LOG_RRU(rs, Line() << " RetSemPm1Ps4 Por E RetSinActEMP " << rs.RetSinActEMP << " month(GLO:F_I) "
                               << monthOf(rs.h().glo.F_I) << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT);
        if (periodStartsInDecember(rs)) {
            rs.loc.PROCEDIMTO2 = "2";
        } else if (rs.RetDebug) {
            LOG_RRU(rs, Line() << " RetSinActEMP " << rs.RetSinActEMP << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT
                               << " LOC:PROCEDIMTO2 " << rs.loc.PROCEDIMTO2);
        }
        if (rs.RetDebug)
            LOG_RRU(rs, Line() << " RetSemPm1Ps4 Por E RetSinActEMP " << rs.RetSinActEMP << " LOC:PROCEDIMTO2 "
                               << rs.loc.PROCEDIMTO2 << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT);
    }
}

// The report line and the text line, before the write-back.
void produceLines(RunState& rs) {
    if (!rs.web()) output::printDetail(rs);
    if (rtupper(rs.h().syf.DESTINO.str()) == "ARCHIVO") output::writeDetail(rs);
    ++rs.processed;
    ++rs.h().summary.processed;
}

// The new percentage (at most two decimals) and procedure
// "2" into the employee row. A failed write-back leaves the row as it was;
// the run goes on.
void writeBack(RunState& rs) {
    host::HostContext& h = rs.h();
    // A percentage too wide for its field is not the computed one: the row
    // keeps its old percentage rather than receiving the 0 the field reads.
    if (rs.rpt.RFTE_ACT.overflow()) return;
    h.emp.PORC_RFTE = rs.rpt.RFTE_ACT.value();
    h.emp.Procedimto = "2";
    rs.loc.PROCEDIMTO2 = "2";
    if (h.db->put(host::Table::EMP)) ++h.summary.written;
    if (rs.RetDebug)
        LOG_RRU(rs, Line() << " ACTUALIZANDO EMP RetSinActEMP " << rs.RetSinActEMP << " RetSinActEMPOrg "
                           << rs.RetSinActEMPOrg << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT << " LOC:PROCEDIMTO2 "
                           << rs.loc.PROCEDIMTO2);
}

// Interactive mode with tracing on: anything but OK
// switches tracing off for the employees that follow.
void askToGoOnTracing(RunState& rs) {
    host::HostContext& h = rs.h();
    if (!rs.RetDebug || rs.web() || h.sys == nullptr) return;
    const std::string text = h.emp.EMPLEADO.str() + " % " + rs.rpt.RFTE_ACT.text();
    const host::Answer a = h.sys->messageBox(text, "Sigue Mostrando?", host::Icon::Information, host::Buttons::OkNo);
    if (a != host::Answer::Ok) rs.RetDebug = 0;
}

}  // namespace

bool procedure1TakesPart(RunState& rs) {
    if (!procedure1(rs)) return true;
    const std::string option = procedure1Option(rs);
    if (option == "S") {
        LOG_RRU(rs, Line() << " Empleado " << rs.emp().EMPLEADO.trimmed() << " RetSemPm1Ps4 " << rs.RetSemPm1Ps4
                           << " EMP:Procedimto " << rs.emp().Procedimto << " RetSinActEMP " << rs.RetSinActEMP);
        return false;
    }
    if (option == "C") rs.RetSinActEMP = "V";  // calculate and report, never write back
    if (option == "N") rs.RetSinActEMP = "S";  // report with percentage 0, never write back
    return true;
}

void procedure1UpdateDecision(RunState& rs) {
    if (!procedure1(rs)) return;
    const std::string option = procedure1Option(rs);
    if (option == "A") {
        rs.RetSinActEMP = rs.loc.DIASLAB < rs.RettopProc1 ? "S" : "N";
        traceRetSinActEMP(rs);
    } else if (option == "E") {
        if (rs.RetDebug)
            LOG_RRU(rs, Line() << " RetSemPm1Ps4 Por E RetSinActEMP " << rs.RetSinActEMP << " month(GLO:F_I) "
                               << monthOf(rs.h().glo.F_I));
        if (rs.RetSinActEMP.trimmed() != "S") {
            rs.RetSinActEMP = periodStartsInDecember(rs) ? "N" : "S";
            traceRetSinActEMP(rs);
        }
    }
}

void applyResult(RunState& rs) {
    host::HostContext& h = rs.h();
    if (rs.RetDebug)
        LOG_RRU(rs, Line() << " Despues de politica ERR# " << rs.ERR << " Sin Actualizar EMP "
                           << rs.RetSinActEMP.trimmed() << " % Ret Actual " << rs.rpt.RFTE_ACT
                           << " Procedimiento anterior " << h.emp.Procedimto << " RetSemPm1Ps4 " << rs.RetSemPm1Ps4);
    if (rs.ERR > 0) {
        LOG_RRU(rs, Line() << " ERR# Despues de politica " << rs.ERR << " RetSinActEMP " << rs.RetSinActEMP.trimmed()
                           << " % Ret Actual " << rs.rpt.RFTE_ACT << " Procedimiento anterior " << h.emp.Procedimto);
        ++h.summary.failed;
        return;
    }
    procedure1Result(rs);
    produceLines(rs);
    if (rs.RetDebug)
        LOG_RRU(rs, Line() << " PARA ACTUALIZAR EMP RetSinActEMP " << rs.RetSinActEMP << " RetSinActEMPOrg "
                           << rs.RetSinActEMPOrg << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT << " LOC:PROCEDIMTO2 "
                           << rs.loc.PROCEDIMTO2);
    // An "S" as read always wins over the procedure-1 rules.
    if (rs.RetSinActEMPOrg.str() == "S   ") rs.RetSinActEMP = "S";
    if (updateForbidden(rs)) return;
    writeBack(rs);
    askToGoOnTracing(rs);
}

void endOfRun(RunState& rs) {
    if (rs.processed == 0) LOG_RRU(rs, Line() << "Calculos no realizados - Revise filtrado " << rtrim(rs.SqlText));
}

}  // namespace srfs
