// The run frame of SRFS1 and the run parameters.
//
// One call is one run: the outputs are prepared (the text file in web mode,
// the device dialog, printer, progress window, text file and report in
// interactive mode), the run parameters are read and checked, the employees
// are walked, the outputs are finished and everything taken is released.

#include "run/frame.h"

#include <string>

#include "host/dates.h"
#include "host/text.h"
#include "output/report.h"
#include "output/text_file.h"
#include "state/params.h"
#include "trace/trace.h"

namespace srfs {

namespace {

constexpr std::string_view kProcess = "SRFS1";
constexpr std::string_view kWebDestination = "ARCHIVO";

bool textFileDestination(const host::HostContext& h) { return rtupper(h.syf.DESTINO.str()) == kWebDestination; }

// The user name as part of a file name: the web caller builds the name as
// "SRFS1" + user + ".txt", so every character is kept except those that
// could name another folder or break the name: '/', '\\' and control
// characters become '_', and a name made only of dots ("." or "..") becomes
// as many '_'. "ana.perez" stays "ana.perez", "José Pérez" stays as it is.
std::string fileNameSafe(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    }
    if (!r.empty() && r.find_first_not_of('.') == std::string::npos) r.assign(r.size(), '_');
    return r;
}

// Web mode: the destination is always the text file, named from the
// installation folder, the process code and the user.
void chooseWebDestination(RunState& rs, output::Outputs& out) {
    host::HostContext& h = rs.h();
    h.syf.DESTINO = kWebDestination;
    h.syf.TMPFILE = std::string(h.syf.PATHBASE.trimmed()) + std::string(h.syf.PROCESO.trimmed()) +
                    fileNameSafe(h.glo.USUARIO.trimmed()) + ".txt";  // cut to the 60 of TMPFILE
    appendDirect(rs, Line() << "  iniciando " << h.syf.PROCESO << "syf:tmpfile " << h.syf.TMPFILE.trimmed());
    output::createTextFile(rs, out);
}

// Closes the service-history relation and ends the run on the database,
// whichever way the run leaves the frame.
class RunCloser {
public:
    explicit RunCloser(RunState& rs) : rs_(rs) {}
    ~RunCloser() {
        host::HostContext& h = rs_.h();
        if (rs_.openFiles) {
            h.db->closeRelation();
            rs_.openFiles = false;
        }
        h.db->endRun();
    }
    RunCloser(const RunCloser&) = delete;
    RunCloser& operator=(const RunCloser&) = delete;

private:
    RunState& rs_;
};

}  // namespace

void runSRFS1(host::HostContext& h) {
    h.summary = {};
    if (h.db == nullptr || h.services == nullptr) return;  // a host without its libraries: nothing to run on

    // The run state, cleared, and the run's outputs: the text file, the
    // report and its progress window are made by the output steps that use
    // them and released after the run has been ended on the database.
    RunState rs(h);
    output::Outputs out;

    // The dialog request and answer cleared, the run's date and time.
    h.GLOBALREQUEST = 0;
    h.GLOBALRESPONSE = 0;
    h.glo.FECHA = today();
    h.glo.HORA = clockNow();

    // The service-history relation.
    h.db->openRelation();
    rs.openFiles = true;
    h.db->beginRun();
    RunCloser closer(rs);  // closes it and ends the run on every way out

    // The process code.
    h.syf.PROCESO = kProcess;

    // The destination: the text file in web mode, else the device dialog.
    if (rs.web()) {
        chooseWebDestination(rs, out);
    } else {
        if (h.sys == nullptr) return;  // no dialog can be shown: as a cancelled one
        h.sys->O_GETDEV();
        if (h.GLOBALRESPONSE != 1) return;  // cancelled: nothing is produced
    }

    // The dialog request and answer cleared again.
    h.GLOBALREQUEST = 0;
    h.GLOBALRESPONSE = 0;

    // Printer, progress window and the interactive text file.
    if (!rs.web()) {
        output::setupPrinterAndProgress(rs, out);
        if (textFileDestination(h)) output::createTextFile(rs, out);
    }

    // The heading line of the text file.
    if (textFileDestination(h)) output::writeHeading(rs, out);
    output::handLinesAtCommits(rs, out);

    // The report opened (interactive mode).
    if (!rs.web()) output::openReport(rs, out);

    // The run-level settings belong to no employee: the employee record is
    // emptied so that the parameter reader does not answer them with the
    // overrides of whichever employee an earlier run on this thread left in it.
    h.emp = host::EmpRecord{};

    // The calculation. When the checks fail no employee is selected and
    // no end-of-run line is written; the outputs are finished all the
    // same (an empty report, a text file with only its heading line).
    // A text file that could not be made, or not take its heading
    // line, stops the run here: no employee is changed without his line.
    // A failed read of the run parameters stops it too: their values
    // are not the stored ones.
    if (output::textFileFailed(out)) {
        // nothing is calculated; closing the file says why
    } else if (const bool valid = runParameters(rs); databaseStopped(rs)) {
        reportDatabaseStop(rs);
    } else if (valid) {
        employeeLoop(rs, out);
    } else {
        h.summary.checksFailed = true;
    }

    // The run's writes are committed before its outputs take their names:
    // a last commit that fails stops the run, and the text file is then
    // kept as partial rather than put in place as this run's result.
    // A failure found at this end (the last commit, or a write the
    // database refused after the rules went on) is told as any other stop.
    const bool stopTold = databaseStopped(rs);
    h.db->endRun();
    if (!stopTold && databaseStopped(rs)) reportDatabaseStop(rs);

    // The report's last page finished.
    if (!rs.web()) output::finishReport(rs, out);

    // The text file closed.
    if (textFileDestination(h)) output::closeTextFile(rs, out);

    // The report closed.
    if (!rs.web()) output::closeReport(rs, out);
}

// ---------------------------------------------------------------- run parameters

namespace {

constexpr std::string_view kHeading1 =
    " ------------------INICIA CALCULO SEMESTRAL DE LA RETENCION EN LA FUENTE VERSION ";
constexpr std::string_view kHeading1End = " -----------------------------------";

// Reads the tracing switch and the traced employee; writes the heading lines.
// The heading names the rule set: "VERSION 2016" for the rules of 2016 (and
// a year before them), the year of the set for a later one.
void readTracing(RunState& rs) {
    rs.RetDebug = static_cast<std::uint8_t>(paramWhole(rs, param::RetDebug));  // kept in one byte
    rs.RetDebugEmp = paramText(rs, param::RetDebugEmp);
    TRACE(rs) << kHeading1 << (rs.rules > kFirstRules ? rs.rules : kFirstRules) << kHeading1End;
    TRACE(rs) << " Version " << rs.h().syf.CNFOPCION.trimmed();
    // After the heading lines: a run with only RetDebugEmp set has none.
    if (!rs.RetDebugEmp.blank()) rs.RetDebug = 1;
}

// Period dates and UVT value; false when the run cannot go on. The UVT value
// is read and tested even when a date is already missing.
bool checkPeriodAndUvt(RunState& rs) {
    host::HostContext& h = rs.h();
    bool valid = h.glo.F_I > 0 && h.glo.F_F > 0;
    rs.RetVlrUVT = parseNumber(h.services->LEERESSO_P("UVT", h.syf.ANO.str()));
    TRACE(rs) << " RetVlrUVT " << rs.RetVlrUVT << " SYF:ANO " << h.syf.ANO;
    if (!(rs.RetVlrUVT > 0)) {
        appendDirect(rs, Line() << "Tabla ESSO ValorUVT No encontrado , para el AÑO SYF:ANO " << h.syf.ANO);
        valid = false;
    }
    return valid;
}

// The same words whatever the cause (dates or UVT).
void reportInvalidRun(RunState& rs) {
    if (rs.web()) {
        LOG_RRU(rs, " VESK : Fechas para el recalculo MAL DEFINIDAS, ATENCION proceso no continuado ");
    } else if (rs.h().sys != nullptr) {
        rs.h().sys->messageBox("Fechas para el recalculo MAL DEFINIDAS ", "ATENCION proceso no continuado",
                               host::Icon::Question, host::Buttons::Ok);
    }
}

void readRunLevelParameters(RunState& rs) {
    copyConceptToTabC(rs);
    rs.RetSemBas = paramText(rs, param::RetSemBas);
    rs.RetSemPen = paramText(rs, param::RetSemPen);
    rs.RetSemPm1Ps1 = paramText(rs, param::RetSemPm1Ps1);
    rs.RetSemPm1Ps2 = paramText(rs, param::RetSemPm1Ps2);
    rs.RetSemPm1Ps3 = paramText(rs, param::RetSemPm1Ps3);
    rs.PrfDenomina_1 = paramWhole(rs, param::RetSemDenB);
    rs.PrfDen1Prop = paramText(rs, param::RetDen1Prop);
    rs.PrfDenomina_2 = paramWhole(rs, param::RetSemDenP);
    rs.PrfDenomina_3 = paramWhole(rs, param::RetSemDenS);
    rs.RetAgTik = paramText(rs, param::RetAgTik);
    rs.RetAgrupa_2 = paramText(rs, param::RetAgrupa_2);
    rs.RetAgrupa_Int = paramText(rs, param::RetAgrupa_Int);
    rs.PrfDenomina_4 = paramWhole(rs, param::RetSemDenD);
    rs.RetSemDev = paramText(rs, param::RetSemDev);
}

}  // namespace

bool runParameters(RunState& rs) {
    host::HostContext& h = rs.h();
    copyConceptToTabC(rs);
    rs.rules = static_cast<int>(parseWhole(h.syf.REGLAS.blank() ? h.syf.ANO.str() : h.syf.REGLAS.str()));
    readTracing(rs);
    if (!checkPeriodAndUvt(rs)) {
        reportInvalidRun(rs);
        return false;
    }
    readRunLevelParameters(rs);
    rs.loc.F_INI = h.glo.F_I;
    rs.loc.F_FIN = h.glo.F_F;
    TRACE(rs) << " LOC:F_INI " << D6(rs.loc.F_INI) << " LOC:F_FIN " << D6(rs.loc.F_FIN);
    return true;
}

bool databaseStopped(const RunState& rs) {
    const host::Database* db = rs.h().db;
    return db != nullptr && db->runStop();
}

void reportDatabaseStop(RunState& rs) {
    host::HostContext& h = rs.h();
    if (!rs.web() && h.sys != nullptr) h.sys->stopPrompt(h.db->runStop().sentence);
}

void applyEmployeeTracing(RunState& rs) {
    if (rs.RetDebugEmp.blank()) return;
    rs.RetDebug = 0;
    if (rs.emp().EMPLEADO.trimmed() == rs.RetDebugEmp.trimmed()) rs.RetDebug = 1;
}

}  // namespace srfs
