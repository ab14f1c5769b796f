// Withholding table and percentage: the monthly taxable base in tax units,
// its bracket in the host's withholding table, the tax of the bracket in tax
// units and the new fixed percentage (the tax as a share of the base).
#include "trace/trace.h"
#include "withholding/withholding.h"

namespace srfs {

namespace {
constexpr double kPercent = 100.0;

// Cents: the rounding of the report fields, without their width limit.
constexpr int kCents = 2;
}  // namespace

double roundCents(double v) { return roundedAt(v, kCents); }

void BuscaTabla(RunState& rs) {
    auto& h = rs.h();

    // The work values of this lookup.
    rs.wTasaMarginal = 0;
    rs.wDescuentoUVT = 0;
    rs.wAdicionUVT = 0;
    rs.wTarifa = 0;

    // The monthly base in tax units, rounded to cents, asks the table.
    rs.wBaseTabla = roundCents(rs.wBaseconvertir / rs.RetVlrUVT);
    rs.w_TImp = h.services->O_TABIMP(rs.prf.Clase_TImp, rs.wBaseTabla);
    TRACE_DIRECT(rs) << " Base de Tabla " << rs.wBaseTabla << " wBaseconvertir$  " << rs.wBaseconvertir
                     << " w_TImp#  " << rs.w_TImp << " PRF:Clase_TImp " << rs.prf.Clase_TImp << " VlrUVT "
                     << rs.RetVlrUVT;

    // No bracket: percentage 0, the tax keeps its earlier value.
    if (rs.w_TImp == 0) return;

    // Tax of the bracket in tax units and its share of the base. A base
    // of 0 units (a monthly base under half a hundredth of a unit) that
    // owes no tax has a percentage of 0. A tax owed on a base of 0 units
    // has no share to give (the bracket does not fit the base): like
    // every other zero divisor, the employee is left not calculable
    // rather than given a percentage the table does not support.
    rs.wTasaMarginal = h.tim.TASA / kPercent;
    rs.wDescuentoUVT = h.tim.DESCUENTO_UVT;
    rs.wAdicionUVT = h.tim.ADICION_UVT;
    rs.Impuesto = (rs.wBaseTabla - rs.wDescuentoUVT) * rs.wTasaMarginal + rs.wAdicionUVT;
    if (rs.wBaseTabla != 0 || rs.Impuesto != 0) {
        if (zeroDivisor(rs, rs.wBaseTabla, "wBaseTabla$")) return;
        rs.wTarifa = rs.Impuesto / rs.wBaseTabla * kPercent;
    }
    TRACE_DIRECT(rs) << " Base de Tabla " << rs.wBaseTabla << " Tasa Marginal  " << rs.wTasaMarginal
                     << " Descuento UVT  " << rs.wDescuentoUVT << " Adicion UVT " << rs.wAdicionUVT << " Impuesto$ "
                     << rs.Impuesto << " Tarifa " << rs.wTarifa << " VlrUVT " << rs.RetVlrUVT;
}

void Ubica_RFT(RunState& rs) {
    auto& rpt = rs.rpt;
    const auto& tim = rs.h().tim;

    // The percentage before the run, rounded to two decimals.
    rpt.RFTE_ANT = rs.emp().PORC_RFTE;
    rpt.RFTE_ACT = 0;

    // Monthly taxable base in money, not rounded.
    if (zeroDivisor(rs, rs.DENOM_1, "DENOM_1$")) return;
    rs.wBaseconvertir = static_cast<double>(rpt.BASE_GRAV.scaled(0)) / rs.DENOM_1;

    // The bracket of the base; its base in tax units and the percentage into the report.
    BuscaTabla(rs);
    if (rs.ERR != 0) return;
    rpt.BASE = rs.wBaseTabla;
    rpt.RFTE_ACT = rs.wTarifa;

    TRACE(rs) << " Ubica_RFT % Retencion  " << rpt.RFTE_ACT << " tasa marginal Variable 1 Tabla " << tim.TASA
              << " el descuento de UVT Variable 2 Tabla " << tim.DESCUENTO_UVT
              << " las UVT a adicionar Variable 3 Tabla " << tim.ADICION_UVT << " Impuesto$ " << rs.Impuesto
              << " RPT:Base " << rpt.BASE;
}

}  // namespace srfs
