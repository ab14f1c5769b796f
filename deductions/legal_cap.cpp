// Legal maximum of the mandatory contributions, given in tax units.
#include "deductions/deductions.h"
#include "trace/trace.h"

namespace srfs {

namespace {
constexpr double kDefaultLegalCapUvt = 3800;  // legal maximum when none is configured
}

// Overwrites TopDed with the maximum in money, so it runs once per reading of
// the "TopDed" setting (the employee loop reads it for every employee).
void TopeLegDeducciones(RunState& rs) {
    TRACE(rs);
    TRACE(rs) << " Inicia TopeLegDeducciones " << 0 << " TopDed " << rs.TopDed << " valor uvt " << rs.RetVlrUVT;
    if (rs.TopDed <= 0) {
        rs.TopDed = kDefaultLegalCapUvt;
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
