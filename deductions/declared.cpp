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
#include "run/params.h"
#include "trace/trace.h"

namespace srfs {

namespace {
constexpr double kDefaultHealthCapUvt = 16.0;      // prepaid health, per month
constexpr double kDefaultHousingCapUvt = 100.0;    // housing interest, per month
constexpr double kDefaultDependentsCapUvt = 32.0;  // dependents, per month
constexpr double kDefaultDependentsShare = 0.1;
constexpr double kPercent = 100.0;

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
    if (rs.RetDebug) {
        LOG_RRU(rs, Line());
        LOG_RRU(rs, Line() << " VAR_TRAB PRF:Vrb_Sld " << rs.prf.Vrb_Sld << " PRF:N_Var_Trab " << rs.prf.N_Var_Trab
                           << " PRF:Vrb_Dep " << rs.prf.Vrb_Dep);
    }
    if (configured(rs, rs.prf.Vrb_Sld, "PRF:Vrb_Sld")) DeduccionSalud(rs);
    if (configured(rs, rs.prf.N_Var_Trab, "PRF:N_Var_Trab")) DeduccionVivienda(rs);
    if (rs.ERR != 0) return;
    if (configured(rs, rs.prf.Vrb_Dep, "PRF:Vrb_Dep")) DeduccionDependientes(rs);
}

void DeduccionSalud(RunState& rs) {
    // 1-2.
    rs.DedSld = workVariable(rs, rs.prf.Vrb_Sld);
    if (rs.RetDebug)
        LOG_RRU(rs, Line() << " VARIABLE SALUD " << rs.prf.Vrb_Sld << " VALOR " << rs.DedSld << " PRF:VarAnual "
                           << rs.prf.VarAnual);
    if (rs.DedSld <= 0) return;

    // 3. A monthly value becomes an amount of the window.
    if (!annualValues(rs)) rs.DedSld = rs.DedSld * rs.Denom_2;
    if (rs.RetDebug)
        LOG_RRU(rs, Line() << " NUEVA VARIABLE SALUD " << rs.prf.Vrb_Sld << " VALOR " << rs.DedSld << " DENOM_2$ "
                           << rs.Denom_2);

    // 4. The cap, compared with the amount of the window.
    if (rs.RetDebug) LOG_RRU(rs, Line() << " TOPE SALUD, DedSld$ " << rs.DedSld);
    rs.TopSalud = paramDouble(rs, "TopSalud", "No", ConceptArg::TabC, true);
    if (rs.TopSalud <= 0) rs.TopSalud = kDefaultHealthCapUvt * rs.Denom_2;
    if (rs.RetDebug) {
        LOG_RRU(rs, Line() << " Nuevo TopSalud " << rs.TopSalud << " DENOM_2$ " << rs.Denom_2);
        appendDirect(rs, Line() << "     Variable de Salud  " << rs.DedSld << " TopSalud " << rs.TopSalud);
    }
    rs.TopSalud = rs.TopSalud * rs.RetVlrUVT;
    if (rs.RetDebug)
        appendDirect(rs, Line() << "     Variable de Salud  " << rs.DedSld << " TopSalud " << rs.TopSalud
                                << " valor uvt " << rs.RetVlrUVT);
    if (rs.TopSalud > 0 && rs.TopSalud < rs.DedSld) {
        rs.DedSld = rs.TopSalud;
        if (rs.RetDebug)
            appendDirect(rs, Line() << "     Variable de Salud despues de Tope " << rs.DedSld << " TopSalud "
                                    << rs.TopSalud);
    }
}

void DeduccionVivienda(RunState& rs) {
    // 1-2.
    rs.DedViv = workVariable(rs, rs.prf.N_Var_Trab);
    if (rs.RetDebug)
        LOG_RRU(rs, Line() << " VARIABLE VIVIENDA " << rs.prf.N_Var_Trab << " VALOR " << rs.DedViv << " Denom_1$ "
                           << rs.DENOM_1 << " PRF:VarAnual " << rs.prf.VarAnual);
    if (rs.DedViv <= 0) return;

    // 3. The monthly average of the housing grouping, when positive,
    //    replaces the declared value.
    rs.RetAgrupBaseViv = readParam(rs, "RetAgrupBaseViv");
    if (!rs.RetAgrupBaseViv.blank()) {
        rs.wVivieda = acc(rs, rs.RetAgrupBaseViv.str(), windowStart(rs), rs.loc.F_FIN);
        if (rs.wVivieda > 0) {
            if (zeroDivisor(rs, rs.DENOM_1, "DENOM_1$")) return;
            rs.DedViv = rs.wVivieda / rs.DENOM_1;
            if (rs.RetDebug)
                LOG_RRU(rs, Line() << " Buscar Base de Vivienda por Agrupacion " << rs.RetAgrupBaseViv
                                   << " wVivieda$ " << rs.wVivieda << " DedViv$ " << rs.DedViv << " Denom_1$ "
                                   << rs.DENOM_1);
        }
    }

    // 4. The cap, compared with the amount before it becomes an amount of
    //    the window.
    if (rs.DedViv > 0) {
        rs.RetTopViv = paramDouble(rs, "RetTopViv");
        if (rs.RetDebug)
            LOG_RRU(rs, Line() << " TOPE DE VIVIENDA, DedViv$ " << rs.DedViv << " RetTopViv " << rs.RetTopViv);
        if (rs.RetTopViv <= 0) rs.RetTopViv = kDefaultHousingCapUvt * rs.Denom_2;
        if (rs.RetDebug)
            LOG_RRU(rs, Line() << " TOPE DE VIVIENDA, DedViv$ " << rs.DedViv << " RetTopViv " << rs.RetTopViv
                               << " DENOM_2$ " << rs.Denom_2 << " RetVlrUVT " << rs.RetVlrUVT);
        rs.RetTopViv = rs.RetTopViv * rs.RetVlrUVT;
        if (rs.RetDebug)
            LOG_RRU(rs, Line() << " TOPE DE VIVIENDA, DedViv$ " << rs.DedViv << " RetTopViv " << rs.RetTopViv);
        if (rs.RetTopViv < rs.DedViv) {
            rs.DedViv = rs.RetTopViv;
            if (rs.RetDebug)
                LOG_RRU(rs, Line() << " DESPUES DE VERIFICAR TOPE DE VIVIENDA, DedViv$ " << rs.DedViv
                                   << " RetTopViv " << rs.RetTopViv);
        }
    }

    // 5. A monthly value becomes an amount of the window.
    if (!annualValues(rs)) rs.DedViv = rs.DedViv * rs.Denom_2;
    if (rs.RetDebug) {
        LOG_RRU(rs, Line() << " NUEVA VARIABLE VIVIENDA " << rs.DedViv << " Denom_2$ " << rs.Denom_2);
        LOG_RRU(rs, Line() << " Deducible Vivienda " << rs.DedViv);
    }
}

void DeduccionDependientes(RunState& rs) {
    // 1-2. The declaration only switches the deduction on.
    rs.DedDep = workVariable(rs, rs.prf.Vrb_Dep);
    if (rs.RetDebug)
        appendDirect(rs, Line() << " VARIABLE DEPENDIENTES " << rs.prf.Vrb_Dep << " Valor " << rs.DedDep);
    if (rs.DedDep <= 0) return;

    // 3-6. Cap, share and the name shown in the trace.
    rs.TopDepend = paramDouble(rs, "TopDepend", "No", ConceptArg::TabC, true);
    rs.PorcDep = paramDouble(rs, "PorcDep", "No", ConceptArg::TabC, true) / kPercent;
    rs.ret.DenDep = readParam(rs, "Ret:DenDep", "No", ConceptArg::TabC, true);
    if (rs.RetDebug)
        appendDirect(rs, Line() << " RteBaseMes " << rs.RteBaseMes << " TopDepend " << rs.TopDepend << " DENOM_4$ "
                                << rs.Denom_4);
    if (rs.TopDepend <= 0) rs.TopDepend = kDefaultDependentsCapUvt * rs.Denom_2;
    if (rs.RetDebug)
        LOG_RRU(rs, Line() << " Nuevo TopDepend " << rs.TopDepend << " DENOM_2$ " << rs.Denom_2 << " RetVlrUVT "
                           << rs.RetVlrUVT);
    if (rs.PorcDep <= 0) rs.PorcDep = kDefaultDependentsShare;
    if (rs.ret.DenDep.blank()) rs.ret.DenDep = "DV";
    if (rs.RetDebug)
        appendDirect(rs, Line() << "    Total de Ingresos Brutos  " << rs.loc.ING_BRUT << " DENOM_1$ " << rs.DENOM_1
                                << " DENOM_2$ " << rs.Denom_2 << " DENOM_3$ " << rs.Denom_3 << " DENOM_4$ "
                                << rs.Denom_4 << " Ret:DenDep " << rs.ret.DenDep);

    // 7-9. A share of the gross income, within the cap.
    rs.DedDep = rs.loc.ING_BRUT * rs.PorcDep;
    if (rs.RetDebug)
        appendDirect(rs, Line() << "    Variable de Dependientes  " << rs.DedDep << " TopDepend " << rs.TopDepend
                                << " Ingresos brutos " << rs.loc.ING_BRUT << " PorcDep " << rs.PorcDep);
    rs.TopDepend = rs.TopDepend * rs.RetVlrUVT;
    if (rs.RetDebug)
        appendDirect(rs, Line() << "    Variable de Dependientes  " << rs.DedDep << " TopDepend " << rs.TopDepend
                                << " valor uvt " << rs.RetVlrUVT);
    if (rs.TopDepend > 0 && rs.TopDepend < rs.DedDep) {
        rs.DedDep = rs.TopDepend;
        if (rs.RetDebug)
            appendDirect(rs, Line() << "    Variable de Dependientes Final despues de Tope " << rs.DedDep
                                    << " TopDepend " << rs.TopDepend);
    }
}

}  // namespace srfs
