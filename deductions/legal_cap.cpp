// Legal maximum of the mandatory contributions, given in tax units.
#include "deductions/deductions.h"
#include "state/params.h"
#include "trace/trace.h"

namespace srfs {

// Overwrites TopDed with the maximum in money, so it runs once per reading of
// the "TopDed" setting (the employee loop reads it for every employee).
void TopeLegDeducciones(RunState& rs) {
    TRACE(rs);
    TRACE(rs) << " Inicia TopeLegDeducciones " << 0 << " TopDed " << rs.TopDed << " valor uvt " << rs.RetVlrUVT;
    if (rs.TopDed <= 0) {
        rs.TopDed = fallbackNumber(rs, param::TopDed);
        TRACE(rs) << " TopDed " << rs.TopDed << " RteBaseMes " << rs.RteBaseMes;
    }
    rs.TopDed *= rs.RetVlrUVT;
    rs.detail.pensionBeforeLegal = rs.wDedTop;
    TRACE(rs) << " Deduciones " << rs.wDedTop << " TopDed " << rs.TopDed;
    if (rs.TopDed < rs.wDedTop) {
        rs.wDedTop = rs.TopDed;
        TRACE(rs) << " Deducciones con tope Comparado Con Maximo Legal Obligatorio wDedTop$ " << rs.wDedTop
                  << " Tope Maximo Legaol " << rs.TopDed;
    }
    TRACE(rs) << " Deducciones final " << rs.wDedTop;
}

}  // namespace srfs
