/*
 * Ties the run state to its host context and tests web mode there.
 */
#include "state/run_state.h"

namespace srfs {

// Keeps only the address, so the context must outlive this object.
RunState::RunState(host::HostContext& h) : host(&h) {}
RunState::~RunState() = default;

bool isWebMode(const host::HostContext& h) { return rtupper(h.syf.PROCESO_WEB) == "VESK.EXE"; }

bool RunState::web() const { return isWebMode(*host); }

}  // namespace srfs
