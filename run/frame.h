// The steps of one run: run parameters, employee selection and loop, result
// application.
#pragma once

#include "output/outputs.h"
#include "state/run_state.h"

namespace srfs {

// The whole run on a host context (what SRFS1 does on host::current()).
void runSRFS1(host::HostContext& h);

// Run parameters and checks; false when the run is invalid (dates or UVT).
bool runParameters(RunState& rs);

// Profile and employee statements, then the loop over the employees.
void employeeLoop(RunState& rs, output::Outputs& out);

// Per-employee tracing switch (rule 3 of the tracing switch).
void applyEmployeeTracing(RunState& rs);

// Result application. Before the calculation settings: whether an employee
// of procedure 1 takes part (RetSemPm1Ps4 "S" leaves him out; false then) and
// whether he may be written back ("C" and "N" forbid it).
bool procedure1TakesPart(RunState& rs);
// After the days of service: the update decision of the procedure-1 options
// "A" (days of service against RettopProc1) and "E" (the December run).
void procedure1UpdateDecision(RunState& rs);
// After the policy computation: the not-calculable line, or the procedure-1
// result, the report and text lines and the write-back.
void applyResult(RunState& rs, output::Outputs& out);
// After the last employee: the "Calculos no realizados" line.
void endOfRun(RunState& rs);

// True once the database failed in this run (host::Database::runStop()):
// nothing more is calculated, reported or written back.
bool databaseStopped(const RunState& rs);
// Tells the stop once: interactive mode, the stop prompt with the host's
// sentence (continuing ends the run, the work it would continue is gone);
// the host writes the same sentence to the trace at the end of the run.
void reportDatabaseStop(RunState& rs);

}  // namespace srfs
