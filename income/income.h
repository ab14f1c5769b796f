// Income bases: the income of the employee's window by concept grouping, the
// integral-salary reduction and the bonus exclusion.
#pragma once

#include "run/run_state.h"

namespace srfs {

// acc(G, a, b): the accumulated amount of grouping G (as stored, 4
// characters) for the current employee from day a to day b.
double acc(RunState& rs, std::string_view grouping, DayNumber first, DayNumber last);
// F_I$ truncated toward zero to a whole day number.
inline DayNumber windowStart(const RunState& rs) { return static_cast<DayNumber>(rs.F_I); }

void CalculabaseAcum(RunState& rs);
void BASE2(RunState& rs);
void BASEDEV(RunState& rs);   // accrued-income accumulation
void BASEINT(RunState& rs);

void calculaTIKE(RunState& rs);
void INTEGRAL(RunState& rs);

}  // namespace srfs
