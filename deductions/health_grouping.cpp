// Health deductions by grouping: monthly amounts over the second
// denominator, for the whole window and for each side of the cut-off date.
// They are traced only; the withholding uses the mandatory health
// contribution instead.
#include "deductions/deductions.h"
#include "income/income.h"
#include "state/params.h"
#include "trace/trace.h"

namespace srfs {

void calculaDeducSL(RunState& rs) {
    TRACE(rs);

    // The grouping, read at every call.
    rs.PrfAgr_Ded_SL = paramText(rs, param::PrfAgr_Ded_Sl);
    TRACE(rs) << " calculaDeducSL PrfAgr_Ded_SL " << rs.PrfAgr_Ded_SL << " entre el " << D6(rs.F_I) << " y el "
              << D6(rs.loc.F_FIN);
    rs.wDed = 0;
    rs.wDed11 = 0;
    rs.wDed12 = 0;
    if (rs.PrfAgr_Ded_SL.blank()) return;

    // Monthly amount of the whole window.
    rs.wDed = accumulated(rs, rs.PrfAgr_Ded_SL.str(), windowStart(rs), rs.loc.F_FIN);
    TRACE(rs) << " calculaDeduc Deduciones Salud " << rs.wDed << " de Agrupacion " << rs.PrfAgr_Ded_SL << " entre el "
              << D6(rs.F_I) << " y el " << D6(rs.loc.F_FIN);
    if (rs.wDed <= 0) {
        rs.wDed = 0;
        return;
    }
    TRACE(rs) << " Antes Deduciones Salud " << rs.wDed << " divisor " << rs.Denom_2 << " RteBaseMes "
              << rs.RteBaseMes;
    if (zeroDivisor(rs, rs.Denom_2, "Denom_2$")) return;
    rs.wDed /= rs.Denom_2;
    TRACE(rs) << " Despues Deduciones Salud " << rs.wDed << " divisor " << rs.Denom_2 << " RteBaseMes "
              << rs.RteBaseMes;

    // Shares of the cut-off date, both over the whole second denominator.
    if (rs.PrfFechaCorte <= 0) return;
    if (rs.Denom21 > 0) {
        const double total = accumulated(rs, rs.PrfAgr_Ded_SL.str(), windowStart(rs), rs.PrfFechaCorte);
        TRACE(rs) << " wDedObl11$ " << total << " de Agrupacion " << rs.PrfAgr_Ded_SL << " entre el " << D6(rs.F_I)
                  << " y el " << D6(rs.PrfFechaCorte) << " divisor Denom21$ " << rs.Denom21 << " divisor "
                  << rs.Denom_2;
        rs.wDed11 = total / rs.Denom_2;
    }
    if (rs.Denom22 > 0) {
        const double total = accumulated(rs, rs.PrfAgr_Ded_SL.str(), rs.PrfFechaCorte + 1, rs.loc.F_FIN);
        TRACE(rs) << " wDed12$ " << total << " de Agrupacion " << rs.PrfAgr_Ded_SL << " entre el "
                  << D6(rs.PrfFechaCorte + 1) << " y el " << D6(rs.loc.F_FIN) << " divisor Denom22$ " << rs.Denom22
                  << " divisor " << rs.Denom_2;
        rs.wDed12 = total / rs.Denom_2;
    }
    TRACE(rs) << " wDed11$ " << rs.wDed11 << " wDed12$ " << rs.wDed12;
}

}  // namespace srfs
