// The steps of one run: run parameters, employee selection and loop, result
// application.
#pragma once

#include "run/run_state.h"

namespace srfs {

// The whole run on a host context (what SRFS1 does on host::current()).
void runSRFS1(host::HostContext& h);

// Run parameters and checks; false when the run is invalid (dates or UVT).
bool runParameters(RunState& rs);

// Profile and employee statements, then the loop over the employees.
void employeeLoop(RunState& rs);

// Per-employee tracing switch (rule 3 of the tracing switch).
void applyEmployeeTracing(RunState& rs);

// Result application: procedure-1 stages. stage1 returns false when the
// employee is left out of the run.
bool stage1(RunState& rs);
void stage2(RunState& rs);
// Stage 3: after the policy computation; output and write-back.
void stage3(RunState& rs);
// After the last employee: the "Calculos no realizados" line.
void endOfRun(RunState& rs);

// True once the database failed in this run (host::Database::runFailure()):
// nothing more is calculated, reported or written back.
bool databaseStopped(const RunState& rs);
// Tells the stop once: interactive mode, the stop prompt with the host's
// sentence (continuing ends the run, the work it would continue is gone);
// the host writes the same sentence to the trace at the end of the run.
void reportDatabaseStop(RunState& rs);

}  // namespace srfs
