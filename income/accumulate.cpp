#include "income/income.h"

namespace srfs {

// Every accumulation request passes the current employee's second payroll
// code, payroll type and code (as the host record holds them) and the
// grouping code as stored, trailing blanks included.
double accumulated(RunState& rs, std::string_view grouping, DayNumber first, DayNumber last) {
    const host::EmpRecord& e = rs.emp();
    return rs.h().services->O_SALPRO(e.COD_NOM2, e.NOMINA.str(), e.EMPLEADO.str(), grouping, first, last);
}

}  // namespace srfs
