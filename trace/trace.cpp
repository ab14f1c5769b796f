#include "trace/trace.h"

#include <cmath>
#include <string>

#include "state/run_state.h"

namespace srfs {

namespace {

constexpr std::size_t kRecordWidth = 1500;  // RRU:RECORD

// Places a line in the trace record and adds it as a new row.
bool addRow(RunState& rs, std::string_view line) {
    host::HostContext& h = rs.h();
    h.rru.RECORD = line;  // cut or filled to the record's 1500 characters
    return h.db->add(host::Table::RRU);
}

}  // namespace

std::string traceRecord(std::string_view line) { return fitText(line, kRecordWidth); }

void LOG_RRU(RunState& rs, std::string_view line) {
    host::HostContext& h = rs.h();
    if (h.db == nullptr) return;
    if (addRow(rs, line)) return;
    // Once the database has failed the run stops, and says so once.
    if (h.db->runStop()) return;
    const host::DbError& err = h.db->lastError();
    const std::string text = err.error + " RRU " + err.fileError;
    if (rs.web()) {
        // The error line goes to the trace itself; its own failure is not looked at.
        (void)addRow(rs, text);
    } else if (h.sys != nullptr) {
        h.sys->stopPrompt(text);
    }
}

void LOG_RRU(RunState& rs, const Line& line) { LOG_RRU(rs, std::string_view(line.str())); }

void appendDirect(RunState& rs, std::string_view line) {
    if (rs.h().db == nullptr) return;
    (void)addRow(rs, line);
}

void appendDirect(RunState& rs, const Line& line) { appendDirect(rs, std::string_view(line.str())); }

TracedLine::~TracedLine() noexcept(false) {
    if (std::uncaught_exceptions() > errorsBefore_) return;  // building the line failed
    if (direct_)
        appendDirect(rs_, *this);
    else
        LOG_RRU(rs_, *this);
}

void reportFailure(RunState& rs, std::string_view text) {
    if (rs.h().db != nullptr && rs.h().db->runStop()) return;  // told once, by the run's stop
    if (rs.web()) {
        appendDirect(rs, text);
    } else if (rs.h().sys != nullptr) {
        rs.h().sys->stopPrompt(text);
    }
}

namespace {

// "void srfs::DED_SAL(srfs::RunState&)" -> "DED_SAL".
std::string stepName(const char* function) {
    std::string_view f(function);
    const std::size_t paren = f.find('(');
    if (paren != std::string_view::npos) f = f.substr(0, paren);
    const std::size_t colon = f.rfind(':');
    if (colon != std::string_view::npos) f = f.substr(colon + 1);
    const std::size_t blank = f.rfind(' ');
    if (blank != std::string_view::npos) f = f.substr(blank + 1);
    return std::string(f);
}

}  // namespace

bool zeroDivisor(RunState& rs, double divisor, std::string_view name, std::source_location where) {
    if (divisor != 0 && std::isfinite(divisor)) return false;
    rs.ERR = 2;
    rs.outcome.reason = "divisor " + std::string(name) + " is zero in step " + stepName(where.function_name());
    LOG_RRU(rs, Line() << " Empleado no calculable, divisor en cero " << name << " EMP:EMPLEADO "
                       << rs.emp().EMPLEADO.trimmed() << " " << rs.emp().APELLIDOS);
    return true;
}

}  // namespace srfs
