/*
 * Ties a run to its host context, recognises the web host by its process name, and guards
 * divisions. The divisor test records code 2, a reason and a trace line, then returns true so that
 * the caller can leave before dividing.
 */
#include "run/run_state.h"

#include <cmath>

#include "output/report.h"
#include "output/text_file.h"
#include "trace/trace.h"

namespace srfs {

RunState::RunState(host::HostContext& h) : host(&h) {}
RunState::~RunState() = default;

bool isWebMode(const host::HostContext& h) {
    return rtupper(h.syf.PROCESO_WEB) == "VESK.EXE";
}

bool RunState::web() const { return isWebMode(*host); }

namespace {

// "void srfs::DED_SAL(srfs::RunState&)" -> "DED_SAL".
std::string stepName(const char* function) {
    std::string_view f(function);
    // The cut at the parenthesis comes first because the parameter list has colons of its own.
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
    // NaN and infinity compare unequal to 0, so the finite test is what stops them.
    if (divisor != 0 && std::isfinite(divisor)) return false;
    rs.ERR = 2;
    rs.outcome.reason = "divisor " + std::string(name) + " is zero in step " + stepName(where.function_name());
    LOG_RRU(rs, Line() << " Empleado no calculable, divisor en cero " << name << " EMP:EMPLEADO "
                       << rs.emp().EMPLEADO.trimmed() << " " << rs.emp().APELLIDOS);
    return true;
}

}  // namespace srfs
