// Declared deductions: prepaid health, housing-loan interest and dependents,
// declared by the employee in work variables and limited by caps in tax units.
//
// Declared values are monthly amounts unless PRF:VarAnual is "S". The housing
// cap limits the amount before it is turned into an amount of the window, the
// prepaid-health cap after; the dependents declaration only switches its
// deduction on, the amount is a share of the gross income.
//
// Work-variable numbers reach the host as one byte. A number above 255 would
// be cut to its low eight bits and read another variable (257 reads 1), so
// such a number counts as not configured, with a trace line whatever the
// switch.
#include <cstdint>

#include "deductions/deductions.h"
#include "income/income.h"
#include "state/params.h"
#include "trace/trace.h"

namespace srfs {

namespace {
constexpr long kLastWorkVariable = 255;  // the host's one-byte number

double workVariable(RunState& rs, long number) {
    return rs.h().services->LEERVRBTRB(static_cast<std::uint8_t>(number));
}

// A configured work-variable number the host can read; a number above 255 is
// refused with a trace line, written whatever the switch.
bool configured(RunState& rs, long number, std::string_view name) {
    if (number <= 0) return false;
    if (number <= kLastWorkVariable) return true;
    LOG_RRU(rs, Line() << " VARIABLE DE TRABAJO " << name << " " << number
                       << " MAYOR QUE 255, NO SE TOMA: sin variable configurada");
    return false;
}

// Declared values are amounts of the whole window only with "S".
bool annualValues(const RunState& rs) { return rs.prf.VarAnual.trimmed() == "S"; }
}  // namespace

void VAR_TRAB(RunState& rs) {
    rs.DedSld = 0;
    rs.DedViv = 0;
    rs.DedDep = 0;
    TRACE(rs);
    TRACE(rs) << " VAR_TRAB PRF:Vrb_Sld " << rs.prf.Vrb_Sld << " PRF:N_Var_Trab " << rs.prf.N_Var_Trab
              << " PRF:Vrb_Dep " << rs.prf.Vrb_Dep;
    if (configured(rs, rs.prf.Vrb_Sld, "PRF:Vrb_Sld")) DeduccionSalud(rs);
    if (configured(rs, rs.prf.N_Var_Trab, "PRF:N_Var_Trab")) DeduccionVivienda(rs);
    if (rs.ERR != 0) return;
    if (configured(rs, rs.prf.Vrb_Dep, "PRF:Vrb_Dep")) DeduccionDependientes(rs);
}

void DeduccionSalud(RunState& rs) {
    // The declared prepaid-health value; nothing to deduct unless it is positive.
    rs.DedSld = workVariable(rs, rs.prf.Vrb_Sld);
    rs.detail.prepaidDeclared = rs.DedSld;
    TRACE(rs) << " VARIABLE SALUD " << rs.prf.Vrb_Sld << " VALOR " << rs.DedSld << " PRF:VarAnual "
              << rs.prf.VarAnual;
    if (rs.DedSld <= 0) return;

    // A monthly value becomes an amount of the window.
    if (!annualValues(rs)) rs.DedSld = rs.DedSld * rs.Denom_2;
    rs.detail.prepaidWindow = rs.DedSld;
    TRACE(rs) << " NUEVA VARIABLE SALUD " << rs.prf.Vrb_Sld << " VALOR " << rs.DedSld << " DENOM_2$ " << rs.Denom_2;

    // The cap, compared with the amount of the window.
    TRACE(rs) << " TOPE SALUD, DedSld$ " << rs.DedSld;
    rs.TopSalud = paramNumber(rs, param::TopSalud);
    if (rs.TopSalud <= 0) rs.TopSalud = fallbackNumber(rs, param::TopSalud) * rs.Denom_2;
    TRACE(rs) << " Nuevo TopSalud " << rs.TopSalud << " DENOM_2$ " << rs.Denom_2;
    TRACE_DIRECT(rs) << "     Variable de Salud  " << rs.DedSld << " TopSalud " << rs.TopSalud;
    rs.TopSalud = rs.TopSalud * rs.RetVlrUVT;
    TRACE_DIRECT(rs) << "     Variable de Salud  " << rs.DedSld << " TopSalud " << rs.TopSalud << " valor uvt "
                     << rs.RetVlrUVT;
    if (rs.TopSalud > 0 && rs.TopSalud < rs.DedSld) {
        rs.DedSld = rs.TopSalud;
        TRACE_DIRECT(rs) << "     Variable de Salud despues de Tope " << rs.DedSld << " TopSalud " << rs.TopSalud;
    }
}

void DeduccionVivienda(RunState& rs) {
    // The declared housing-interest value; nothing to deduct unless it is positive.
    rs.DedViv = workVariable(rs, rs.prf.N_Var_Trab);
    rs.detail.housingDeclared = rs.DedViv;
    TRACE(rs) << " VARIABLE VIVIENDA " << rs.prf.N_Var_Trab << " VALOR " << rs.DedViv << " Denom_1$ " << rs.DENOM_1
              << " PRF:VarAnual " << rs.prf.VarAnual;
    if (rs.DedViv <= 0) return;

    // The monthly average of the housing grouping, when positive,
    // replaces the declared value.
    rs.RetAgrupBaseViv = paramText(rs, param::RetAgrupBaseViv);
    if (!rs.RetAgrupBaseViv.blank()) {
        rs.wVivieda = accumulated(rs, rs.RetAgrupBaseViv.str(), windowStart(rs), rs.loc.F_FIN);
        if (rs.wVivieda > 0) {
            if (zeroDivisor(rs, rs.DENOM_1, "DENOM_1$")) return;
            rs.DedViv = rs.wVivieda / rs.DENOM_1;
            rs.detail.housingGrouping = rs.wVivieda;
            TRACE(rs) << " Buscar Base de Vivienda por Agrupacion " << rs.RetAgrupBaseViv << " wVivieda$ "
                      << rs.wVivieda << " DedViv$ " << rs.DedViv << " Denom_1$ " << rs.DENOM_1;
        }
    }

    // The cap, compared with the amount before it becomes an amount of
    // the window.
    rs.detail.housingMonthly = rs.DedViv;
    if (rs.DedViv > 0) {
        rs.RetTopViv = paramNumber(rs, param::RetTopViv);
        TRACE(rs) << " TOPE DE VIVIENDA, DedViv$ " << rs.DedViv << " RetTopViv " << rs.RetTopViv;
        if (rs.RetTopViv <= 0) rs.RetTopViv = fallbackNumber(rs, param::RetTopViv) * rs.Denom_2;
        TRACE(rs) << " TOPE DE VIVIENDA, DedViv$ " << rs.DedViv << " RetTopViv " << rs.RetTopViv << " DENOM_2$ "
                  << rs.Denom_2 << " RetVlrUVT " << rs.RetVlrUVT;
        rs.RetTopViv = rs.RetTopViv * rs.RetVlrUVT;
        TRACE(rs) << " TOPE DE VIVIENDA, DedViv$ " << rs.DedViv << " RetTopViv " << rs.RetTopViv;
        if (rs.RetTopViv < rs.DedViv) {
            rs.DedViv = rs.RetTopViv;
            TRACE(rs) << " DESPUES DE VERIFICAR TOPE DE VIVIENDA, DedViv$ " << rs.DedViv << " RetTopViv "
                      << rs.RetTopViv;
        }
    }

    // A monthly value becomes an amount of the window.
    rs.detail.housingCapped = rs.DedViv;
    if (!annualValues(rs)) rs.DedViv = rs.DedViv * rs.Denom_2;
    TRACE(rs) << " NUEVA VARIABLE VIVIENDA " << rs.DedViv << " Denom_2$ " << rs.Denom_2;
    TRACE(rs) << " Deducible Vivienda " << rs.DedViv;
}

void DeduccionDependientes(RunState& rs) {
    // The declaration only switches the deduction on.
    rs.DedDep = workVariable(rs, rs.prf.Vrb_Dep);
    rs.detail.dependentsDeclared = rs.DedDep;
    TRACE_DIRECT(rs) << " VARIABLE DEPENDIENTES " << rs.prf.Vrb_Dep << " Valor " << rs.DedDep;
    if (rs.DedDep <= 0) return;

    // Cap, share and the name shown in the trace.
    rs.TopDepend = paramNumber(rs, param::TopDepend);
    rs.PorcDep = paramNumber(rs, param::PorcDep);
    rs.ret.DenDep = paramText(rs, param::Ret_DenDep);
    TRACE_DIRECT(rs) << " RteBaseMes " << rs.RteBaseMes << " TopDepend " << rs.TopDepend << " DENOM_4$ "
                     << rs.Denom_4;
    if (rs.TopDepend <= 0) rs.TopDepend = fallbackNumber(rs, param::TopDepend) * rs.Denom_2;
    TRACE(rs) << " Nuevo TopDepend " << rs.TopDepend << " DENOM_2$ " << rs.Denom_2 << " RetVlrUVT " << rs.RetVlrUVT;
    if (rs.PorcDep <= 0) rs.PorcDep = fallbackNumber(rs, param::PorcDep);
    if (rs.ret.DenDep.blank()) rs.ret.DenDep = blankFallback(param::Ret_DenDep);
    TRACE_DIRECT(rs) << "    Total de Ingresos Brutos  " << rs.loc.ING_BRUT << " DENOM_1$ " << rs.DENOM_1
                     << " DENOM_2$ " << rs.Denom_2 << " DENOM_3$ " << rs.Denom_3 << " DENOM_4$ " << rs.Denom_4
                     << " Ret:DenDep " << rs.ret.DenDep;

    // A share of the gross income, within the cap.
    rs.DedDep = rs.loc.ING_BRUT * rs.PorcDep;
    rs.detail.dependentsShare = rs.DedDep;
    TRACE_DIRECT(rs) << "    Variable de Dependientes  " << rs.DedDep << " TopDepend " << rs.TopDepend
                     << " Ingresos brutos " << rs.loc.ING_BRUT << " PorcDep " << rs.PorcDep;
    rs.TopDepend = rs.TopDepend * rs.RetVlrUVT;
    TRACE_DIRECT(rs) << "    Variable de Dependientes  " << rs.DedDep << " TopDepend " << rs.TopDepend
                     << " valor uvt " << rs.RetVlrUVT;
    if (rs.TopDepend > 0 && rs.TopDepend < rs.DedDep) {
        rs.DedDep = rs.TopDepend;
        TRACE_DIRECT(rs) << "    Variable de Dependientes Final despues de Tope " << rs.DedDep << " TopDepend "
                         << rs.TopDepend;
    }
}

}  // namespace srfs
