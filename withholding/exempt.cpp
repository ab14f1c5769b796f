// Exempt labour income: a share of the income left after all deductions (25 %
// unless the profile says otherwise), limited by a cap of 240 tax units per
// month of the exempt denominator Denom_4$. With a cut-off date for the
// exempt cap, the months up to it are valued with the previous year's UVT and
// the months after it with the run year's.
#include <string>

#include "host/text.h"
#include "state/params.h"
#include "trace/trace.h"
#include "withholding/withholding.h"

namespace srfs {

namespace {
constexpr double kPercent = 100.0;
constexpr double kDaysPerMonth = 30.0;
constexpr double kMonthsPerYear = 12.0;

// The year before the run year, as a number.
long previousYear(const RunState& rs) { return static_cast<long>(parseWhole(rs.h().syf.ANO.str())) - 1; }
}  // namespace

void VerPorcExc(RunState& rs) {
    // The exempt-income label is read; the exempt shares start from nothing.
    rs.prf.TipExe = paramText(rs, param::Prf_TipExe);
    rs.wPrcExn = 0;
    rs.wPrcExn11 = 0;

    // A profile without an exempt percentage takes 25 %, and keeps it in the
    // profile held by the run for every later employee; the profile row is
    // not written back.
    if (rs.prf.Exn_Sem <= 0) rs.prf.Exn_Sem = law::ExemptShare.at(rs.rules);

    // The exempt share as a fraction.
    TRACE(rs);
    TRACE(rs) << " VerPorcExc Prf:Exn_Sem " << rs.prf.Exn_Sem << " Prf:TipExe " << rs.prf.TipExe;
    rs.wPrcExn = rs.prf.Exn_Sem / kPercent;

    // The fractions around the accumulation cut-off date are shown only.
    if (rs.PrfFechaCorte > 0) {
        rs.wPrcExn12 = rs.wPrcExn;
        rs.PrfRetExcAnt = paramNumber(rs, param::RetExcAnt);
        rs.wPrcExn11 = rs.PrfRetExcAnt;
        TRACE(rs) << " VerPorcExc PrfRetExcAnt " << rs.PrfRetExcAnt << " wPrcExn$ " << rs.wPrcExn << " wPrcExn11$ "
                  << rs.wPrcExn11 << " wPrcExn12$ " << rs.wPrcExn12;
    }
}

void CalculaSalExc(RunState& rs) {
    // The exempt share of the base, before any cap.
    const double base = rs.loc.BASE_EXN.value();
    rs.SalExcento = base * rs.wPrcExn;
    rs.PrfTopeExn1 = 0;
    rs.PrfTopeExn2 = 0;
    TRACE(rs) << " CalculaSalExc Exento " << rs.SalExcento << " Base " << rs.loc.BASE_EXN << " % exento "
              << rs.wPrcExn;

    // A monthly cap in money, given in hundreds.
    rs.RetTopeExn = paramNumber(rs, param::RetTopeExn);
    TRACE(rs) << " VerTope RetTopeExn " << rs.RetTopeExn << " Base " << rs.loc.BASE_EXN << " SalExcento$ "
              << rs.SalExcento << " PrfTopeExn1 " << rs.PrfTopeExn1 << " PrfTopeExn2 " << rs.PrfTopeExn2;

    // The cap of the window.
    auto capLine = [&rs] {
        TRACE(rs) << " RetTopeExn " << rs.RetTopeExn << " RetVlrUVT " << rs.RetVlrUVT << " RteBaseMes "
                  << rs.RteBaseMes << " Denom_2$ " << rs.Denom_2 << " Denom_4$ " << rs.Denom_4;
    };
    if (rs.PrfFechaCorteE <= 0) {
        ConvierteTope(rs);
    } else {
        const long year = previousYear(rs);
        rs.RetVlrUVT1 = parseNumber(rs.h().services->LEERESSO_P("UVT", std::to_string(year)));
        TRACE(rs) << " VerTope RetVlrUVT1 " << rs.RetVlrUVT1 << " SYF:ANO - 1 " << year;
        if (!(rs.RetVlrUVT1 > 0)) {
            // Without the previous year's value the whole cap uses this year's.
            appendDirect(rs, Line() << "Tabla ESSO RetVlrUVT1 No encontrado , para el AÑO SYF:ANO - 1  " << year);
            ConvierteTope(rs);
            capLine();
        } else {
            FechaCorteExn(rs);
            rs.PrfTopeExn1 = fallbackNumber(rs, param::RetTopeExn) * rs.RetVlrUVT1;
            rs.PrfTopeExn2 = fallbackNumber(rs, param::RetTopeExn) * rs.RetVlrUVT;
            TRACE(rs) << " PrfTopeExn1 " << rs.PrfTopeExn1 << " RetVlrUVT1 " << rs.RetVlrUVT1 << " PrfTopeExn2 "
                      << rs.PrfTopeExn2 << " RetVlrUVT " << rs.RetVlrUVT << " DenomExc1$ " << rs.DenomExc1
                      << " DenomExc2$ " << rs.DenomExc2;
            rs.PrfTopeExn1 = rs.PrfTopeExn1 * rs.DenomExc1;
            rs.PrfTopeExn2 = rs.PrfTopeExn2 * rs.DenomExc2;
            rs.RetTopeExn = rs.PrfTopeExn1 + rs.PrfTopeExn2;
            TRACE(rs) << " PrfTopeExn1 " << rs.PrfTopeExn1 << " PrfTopeExn2 " << rs.PrfTopeExn2 << " RetVlrUVT "
                      << rs.RetVlrUVT << " DenomExc1$ " << rs.DenomExc1 << " DenomExc2$ " << rs.DenomExc2
                      << " PrfTopeExn " << rs.RetTopeExn;
            capLine();
        }
    }

    // The cap applies to a positive base only; a base of 0 or less keeps
    // its share (0 or a negative amount).
    if (base > 0) {
        if (rs.RetTopeExn <= rs.SalExcento) rs.SalExcento = rs.RetTopeExn;
        TRACE(rs) << " Fin CalculaSalExc Exento Total " << rs.SalExcento << " Base Exento " << rs.loc.BASE_EXN
                  << " tipo Tope : RetTpTopeExn "
                  << " % exento " << rs.wPrcExn;
    }
}

void ConvierteTope(RunState& rs) {
    if (rs.RetTopeExn <= 0) rs.RetTopeExn = fallbackNumber(rs, param::RetTopeExn) * rs.RetVlrUVT;
    TRACE(rs) << " RetTopeExn " << rs.RetTopeExn << " RetVlrUVT " << rs.RetVlrUVT << " RteBaseMes " << rs.RteBaseMes
              << " Denom_2$ " << rs.Denom_2 << " Denom_4$ " << rs.Denom_4;
    rs.detail.exemptMonthlyCap = rs.RetTopeExn;
    rs.RetTopeExn = rs.RetTopeExn * rs.Denom_4;
    TRACE(rs) << " CONVERTIDO ANUAL PrfTopeExn " << rs.RetTopeExn;
}

void FechaCorteExn(RunState& rs) {
    rs.DenomExc1 = 0;
    rs.DenomExc2 = 0;
    TRACE(rs) << " FECHA_CORTE PrfFechaCorteE " << D6(rs.PrfFechaCorteE) << " F_I$ " << D6(rs.F_I) << " LOC:F_FIN "
              << D6(rs.loc.F_FIN) << " Denom_4$ " << rs.Denom_4;

    // Months of 30 days from the window start to the cut-off date, both
    // included; the share after it is not bounded below.
    rs.DIAS = static_cast<double>(days360(static_cast<DayNumber>(rs.F_I), rs.PrfFechaCorteE));
    rs.MesesExc1 = rs.DIAS / kDaysPerMonth;
    rs.DenomExc1 = rs.MesesExc1 * rs.Denom_4 / kMonthsPerYear;
    if (!(rs.DenomExc1 > 0)) rs.DenomExc1 = 0;
    rs.DenomExc2 = rs.Denom_4 - rs.DenomExc1;
    TRACE(rs) << " MesesExc1$ " << rs.MesesExc1 << " DIAS$ " << rs.DIAS << " PrfFechaCorteE " << D6(rs.PrfFechaCorteE)
              << " F_I$ " << D6(rs.F_I) << " Denom_4$ " << rs.Denom_4 << " DenomExc1$ " << rs.DenomExc1
              << " DenomExc2$ " << rs.DenomExc2;
}

}  // namespace srfs
