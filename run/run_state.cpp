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

bool zeroDivisor(RunState& rs, double divisor, std::string_view name) {
    if (divisor != 0 && std::isfinite(divisor)) return false;
    rs.ERR = 2;
    LOG_RRU(rs, Line() << " Empleado no calculable, divisor en cero " << name << " EMP:EMPLEADO "
                       << rs.emp().EMPLEADO.trimmed() << " " << rs.emp().APELLIDOS);
    return true;
}

}  // namespace srfs
