// Result application: what happens with an employee's new percentage. The
// procedure-1 option (RetSemPm1Ps4) and the update flag (RetSinActEMP)
// decide whether the employee is reported, whether the percentage is forced
// to zero, which procedure is shown and whether the employee row is written
// back with the new percentage and procedure "2".

#include <string>

#include "host/dates.h"
#include "host/text.h"
#include "output/report.h"
#include "output/text_file.h"
#include "run/frame.h"
#include "state/law.h"
#include "state/picture.h"
#include "state/record_figures.h"
#include "trace/trace.h"

namespace srfs {

namespace {

constexpr int kDecember = 12;

// Comparisons of EMP:Procedimto with "1" are exact.
bool procedure1(const RunState& rs) { return rs.emp().Procedimto.str() == "1"; }

// RetSemPm1Ps4, right-trimmed and upper-cased.
std::string procedure1Option(const RunState& rs) { return rtupper(rs.RetSemPm1Ps4.str()); }

// RetSinActEMP upper-cased and right-trimmed is "S" or "V": never written back.
bool updateForbidden(const RunState& rs) {
    const std::string v = rtupper(rs.RetSinActEMP.str());
    return v == "S" || v == "V";
}

bool periodStartsInDecember(const RunState& rs) { return monthOf(rs.h().glo.F_I) == kDecember; }

void traceRetSinActEMP(RunState& rs) { TRACE(rs) << " RetSinActEMP " << rs.RetSinActEMP; }

// The procedure-1 rules on the new percentage and the procedure shown.
void procedure1Result(RunState& rs) {
    if (!procedure1(rs)) return;
    const std::string option = procedure1Option(rs);
    const double percentage = rs.rpt.RFTE_ACT.value();
    if (option == "N") {
        if (percentage > 0 && updateForbidden(rs)) rs.rpt.RFTE_ACT = 0;
    } else if (option == "A") {
        TRACE(rs) << " RetSinActEMP " << rs.RetSinActEMP << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT;
        if (!(percentage > 0)) rs.rpt.RFTE_ACT = 0;
        if (rtupper(rs.RetSinActEMP.str()) == "S") {
            rs.rpt.RFTE_ACT = 0;
            rs.loc.PROCEDIMTO2 = "1";
        } else {
            rs.loc.PROCEDIMTO2 = "2";
        }
    } else if (option == "E") {
        TRACE(rs) << " RetSemPm1Ps4 Por E RetSinActEMP " << rs.RetSinActEMP << " month(GLO:F_I) "
                  << monthOf(rs.h().glo.F_I) << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT;
        if (periodStartsInDecember(rs)) {
            rs.loc.PROCEDIMTO2 = "2";
        } else {
            TRACE(rs) << " RetSinActEMP " << rs.RetSinActEMP << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT
                      << " LOC:PROCEDIMTO2 " << rs.loc.PROCEDIMTO2;
        }
        TRACE(rs) << " RetSemPm1Ps4 Por E RetSinActEMP " << rs.RetSinActEMP << " LOC:PROCEDIMTO2 "
                  << rs.loc.PROCEDIMTO2 << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT;
    }
}

// The figures of the derivation of the percentage, packed for the run
// record (kept whatever the tracing switch); unpacked, one "NAME value" per
// line in this order.
std::string derivationFigures(const RunState& rs) {
    const RptGroup& rpt = rs.rpt;
    const host::TimRecord& tim = rs.h().tim;
    FigurePacker f;
    auto add = [&](FigureName name, double v) { f.add(name, v); };
    add("LOC:BASEVLR", rs.loc.BASEVLR);  // income of the window, less excluded bonuses
    add("wDedTIK$", rs.wDedTIK);         // excluded bonuses
    add("wDedObl11$", rs.wDedObl11);     // mandatory pension contributions
    add("wDedObl12$", rs.wDedObl12);
    add("MxmObl11$", rs.MxmObl11);  // their caps
    add("MxmObl12$", rs.MxmObl12);
    add("wDedTop$", rs.wDedTop);            // within the legal cap
    add("wDedsld$", rs.wDedsld);            // mandatory health contribution, monthly
    add("RetTopeSalud$", rs.RetTopeSalud);  // its cap
    add("DedViv$", rs.DedViv);              // housing interest
    add("RetTopViv$", rs.RetTopViv);
    add("DedSld$", rs.DedSld);  // prepaid health
    add("TopSalud$", rs.TopSalud);
    add("DedDep$", rs.DedDep);  // dependents
    add("TopDepend$", rs.TopDepend);
    add("SalExcento$", rs.SalExcento);              // exempt income
    add("RetTopeExn$", rs.RetTopeExn);              // its limit
    add("DENOM_1$", rs.DENOM_1);                    // income divisor
    add("RPT:BASE_GRAV", rpt.BASE_GRAV.value());    // taxable base of the window
    add("RPT:BASE_GRAVM", rpt.BASE_GRAVM.value());  // monthly base
    add("RetVlrUVT", rs.RetVlrUVT);                 // UVT value
    add("wBaseTabla$", rs.wBaseTabla);              // monthly base in UVT
    add("TIM:DESDE_UVT", tim.DESDE_UVT);            // bracket
    add("TIM:HASTA_UVT", tim.HASTA_UVT);
    add("wTasaMarginal$", rs.wTasaMarginal);  // marginal rate
    add("Impuesto$", rs.Impuesto);            // tax in UVT
    add("RPT:RFTE_ACT", rpt.RFTE_ACT.value());
    // The fields as the taxable base took them, and what the exempt income,
    // the caps and the bracket were worked out from, so that the chain can be
    // told and checked from the record alone.
    // A field too wide for its picture holds "#"; the taxable base took the
    // amount itself at the field's decimals, and so does the record.
    auto taken = [](const NumField& field, double amount) {
        if (!field.overflow()) return field.value();
        NumPicture wide = field.picture();
        wide.width = 500;
        wide.blankWhenZero = false;
        wide.minus = true;
        return static_cast<double>(readScaled(formatNumber(amount, wide), 2)) / 100.0;
    };
    add("RPT:SALARIO", taken(rpt.SALARIO, rs.loc.BASEVLR));  // income, as stored (two decimals)
    const bool globalCap = law::GlobalCapShare.inForce(rs.rules);
    const double nonTaxable = globalCap ? rs.wDedTop + rs.wAporRais : rs.wDedTop;
    const double exempt = globalCap ? rs.SalExcento + rs.wAporVol : rs.SalExcento;
    add("RPT:DED_OBL", taken(rpt.DED_OBL, nonTaxable));  // mandatory contributions, whole pesos
    add("RPT:VAR_VIV", taken(rpt.VAR_VIV, rs.DedViv));
    add("RPT:VAR_SAL", taken(rpt.VAR_SAL, rs.DedSld));
    add("RPT:VAR_DEP", taken(rpt.VAR_DEP, rs.DedDep));
    add("RPT:BASESAL", rpt.BASESAL.value());         // mandatory health of the window
    add("RPT:BASE_GRAVA", rpt.BASE_GRAVA.value());   // income less the deductions
    add("RPT:SLR_EXN", taken(rpt.SLR_EXN, exempt));  // exempt income, as stored
    // From the rules of 2017: the voluntary contributions and the global cap.
    if (globalCap) {
        add("REGLAS", rs.rules);
        add("wAporVol$", rs.wAporVol);
        add("wAporRais$", rs.wAporRais);
        add("wBaseGlobal$", rs.wBaseGlobal);
        add("wTopeGlobal$", rs.wTopeGlobal);
        add("wCorteGlobal$", rs.wCorteGlobal);
    }
    add("LOC:BASE_EXN", rs.loc.BASE_EXN.value());  // base of the exempt income
    add("wPrcExn$", rs.wPrcExn);                   // exempt share
    add("Denom_3$", rs.Denom_3);                   // health divisor
    add("Denom_4$", rs.Denom_4);                   // months of the exempt limit
    add("BASEVLR$", rs.BASEVLR);                   // base of the contributions' percentage cap
    const bool pensionCap = rs.RetTopeDedObl.str() == "S" && rs.prf.Prc_Obl > 0;
    add("PRF:Prc_Obl", pensionCap ? rs.prf.Prc_Obl : 0.0);
    add("TopDed$", rs.TopDed);                       // legal cap of the contributions, in pesos
    add("w_TImp#", static_cast<double>(rs.w_TImp));  // 0: no bracket
    add("TIM:TASA", tim.TASA);
    add("TIM:DESCUENTO_UVT", tim.DESCUENTO_UVT);
    add("TIM:ADICION_UVT", tim.ADICION_UVT);
    add("wBaseconvertir$", rs.wBaseconvertir);  // monthly base, not rounded
    add("wTarifa$", rs.wTarifa);                // percentage, not rounded
    // What every step read and gave on the way, so that each one can be
    // redone with a calculator (see DerivationDetail). The first line marks
    // a record that holds them: a record without it was made before.
    const DerivationDetail& d = rs.detail;
    add("FORM", 2);
    // the window and the divisor
    add("F_I$", static_cast<double>(static_cast<DayNumber>(rs.F_I)));
    add("LOC:F_INI", static_cast<double>(rs.loc.F_INI));
    add("LOC:F_FIN", static_cast<double>(rs.loc.F_FIN));
    add("EMP:F_ANTIGUEDAD", static_cast<double>(rs.emp().F_ANTIGUEDAD));
    add("PrfDenomina_1", static_cast<double>(rs.PrfDenomina_1));
    add("LOC:MOVDEN", rs.loc.MOVDEN);
    add("Prf:TipCld J", rtupper(rs.prf.TipCld.str()) == "J" ? 1 : 0);
    add("DIASDEN1", d.daysEntry);
    add("DiaMulR$", rs.ret.VerEMR == "S" ? rs.DiaMulR : 0.0);
    add("DENOM_1$ entry", d.denom1Entry);
    add("absences", d.absencesRan ? 1 : 0);
    add("wDiaAus", d.absenceDays);
    add("Denom_2$", rs.Denom_2);
    add("PrfFechaCorte", static_cast<double>(rs.PrfFechaCorte));
    if (rs.PrfFechaCorte > 0) {
        add("Denom11$", rs.Denom11);
        add("Denom12$", rs.Denom12);
        add("Denom21$", rs.Denom21);
        add("Denom22$", rs.Denom22);
        add("W_VLR11$", rs.W_VLR11);
        add("W_VLR12$", rs.W_VLR12);
    }
    // income
    add("base grouping", d.baseTotal);
    add("second grouping", d.base2Total);
    add("W_VLRAG2$", rs.W_VLRAG2);
    add("integral", d.integral ? 1 : 0);
    add("integral share", d.integralShare);
    add("income before bonus", d.incomeBeforeBonus);
    add("W_VLRAGDEV$", rs.W_VLRAGDEV);
    add("W_VLRAGint$", rs.W_VLRAGint);
    add("LOC:ING_BRUT", rs.loc.ING_BRUT);
    // bonus exclusion
    add("bonus stage", d.bonusStage);
    if (d.bonusStage > 0) {
        const std::string choice = rtupper(rs.RetTipDivTik.str());
        add("bonus grouping", d.bonusTotal);
        add("RetTipDivTik", choice == "2" ? 2 : choice == "3" ? 3 : 1);
        add("RetDivTik", rs.RetDivTik);
        add("DivisorTiket$", rs.DivisorTiket);
        add("bonus monthly", d.bonusMonthly);
    }
    if (d.bonusStage > 1) {
        add("wage grouping", d.wageTotal);
        add("wage after integral", d.wageAfterIntegral);
        add("wBaseTIK$", rs.wBaseTIK);
    }
    if (d.bonusStage > 2) add("TopBase$", rs.TopBase);
    if (d.bonusStage > 3) add("TopTik$", rs.TopTik);
    // pension contributions
    add("pension grouping", d.pensionTotal);
    add("pension share 11", d.pensionShare11);
    add("pension share 12", d.pensionShare12);
    add("pension before legal cap", d.pensionBeforeLegal);
    // mandatory health
    add("health grouping", d.healthTotal);
    add("health from", d.healthFrom);
    add("health to", d.healthTo);
    add("health cap", d.healthCap);
    add("PrfDenomina_3", static_cast<double>(rs.PrfDenomina_3));
    add("moverden3", static_cast<double>(rs.moverden3));
    // declared deductions
    add("PRF:VarAnual S", rs.prf.VarAnual.trimmed() == "S" ? 1 : 0);
    add("housing declared", d.housingDeclared);
    add("housing grouping", d.housingGrouping);
    add("housing monthly", d.housingMonthly);
    add("housing capped", d.housingCapped);
    add("prepaid declared", d.prepaidDeclared);
    add("prepaid window", d.prepaidWindow);
    add("dependents declared", d.dependentsDeclared);
    add("dependents share", d.dependentsShare);
    add("PorcDep", rs.PorcDep);
    // exempt income
    add("exempt monthly cap", d.exemptMonthlyCap);
    add("PrfFechaCorteE", static_cast<double>(rs.PrfFechaCorteE));
    if (rs.PrfFechaCorteE > 0) {
        add("RetVlrUVT1", rs.RetVlrUVT1);
        add("DenomExc1$", rs.DenomExc1);
        add("DenomExc2$", rs.DenomExc2);
        add("PrfTopeExn1$", rs.PrfTopeExn1);
        add("PrfTopeExn2$", rs.PrfTopeExn2);
    }
    return f.take();
}

// The report line and the text line, before the write-back.
void produceLines(RunState& rs, output::Outputs& out) {
    if (!rs.web()) output::printDetail(rs, out);
    if (rtupper(rs.h().syf.DESTINO.str()) == "ARCHIVO") {
        rs.outcome.textLine = output::detailLine(rs);
        output::writeDetail(out, *rs.outcome.textLine);
    }
    host::EmployeeOutcome& o = rs.outcome;
    o.calculated = true;
    o.newPercentage = rs.rpt.RFTE_ACT.value();
    o.newProcedure = rs.loc.PROCEDIMTO2.trimmed();
    o.figures = derivationFigures(rs);
    o.fate = host::Fate::NotWritten;
    ++rs.processed;
    ++rs.h().summary.processed;
}

// The new percentage (at most two decimals) and procedure
// "2" into the employee row. A failed write-back leaves the row as it was;
// the run goes on.
void writeBack(RunState& rs) {
    host::HostContext& h = rs.h();
    // A percentage too wide for its field is not the computed one: the row
    // keeps its old percentage rather than receiving the 0 the field reads.
    host::EmployeeOutcome& o = rs.outcome;
    if (rs.rpt.RFTE_ACT.overflow()) {
        o.fate = host::Fate::NotStored;
        o.reason = "the percentage does not fit its field (n7.2): not written back";
        ++h.summary.notStored;
        return;
    }
    h.emp.PORC_RFTE = rs.rpt.RFTE_ACT.value();
    h.emp.Procedimto = "2";
    rs.loc.PROCEDIMTO2 = "2";
    o.newPercentage = h.emp.PORC_RFTE;
    o.newProcedure = "2";
    if (h.db->put(host::Table::EMP)) {
        ++h.summary.written;
        o.employeeWritten = !h.dryRun;
    } else if (!databaseStopped(rs)) {
        // Refused for this row alone (a check, a trigger, the row gone): the
        // employee keeps his old percentage and is named as not stored. A
        // failure of the database stops the run instead.
        const host::DbError& e = h.db->lastError();
        o.fate = host::Fate::NotStored;
        o.reason = "the write-back was refused: " + e.error + " (" + e.fileError + ")";
        ++h.summary.notStored;
    }
    TRACE(rs) << " ACTUALIZANDO EMP RetSinActEMP " << rs.RetSinActEMP << " RetSinActEMPOrg " << rs.RetSinActEMPOrg
              << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT << " LOC:PROCEDIMTO2 " << rs.loc.PROCEDIMTO2;
}

// After the write-back: written when the employee row or the health
// variable now holds other values, unchanged when both held them already.
void settleWrittenFate(RunState& rs) {
    host::EmployeeOutcome& o = rs.outcome;
    if (o.fate == host::Fate::NotStored) return;
    // His health variable was refused (the rules' own trace lines say so):
    // calculated, but not stored.
    if (!o.healthRefused.empty()) {
        o.fate = host::Fate::NotStored;
        o.reason = "the health variable was refused: " + o.healthRefused + (o.employeeWritten ? "; EMP written" : "");
        ++rs.h().summary.notStored;
        return;
    }
    if (rs.h().dryRun) {
        o.fate = host::Fate::NotWritten;
        o.reason = "dry run: nothing written";
        return;
    }
    if (!o.employeeWritten && !o.healthWritten) return;
    const bool empChanged =
        o.employeeWritten && (o.newPercentage != o.oldPercentage || o.newProcedure != o.oldProcedure);
    const bool emvChanged = o.healthWritten && o.newHealth != o.oldHealth;
    if (!empChanged && !emvChanged) {
        o.fate = host::Fate::Unchanged;
        o.reason = "nothing changed: what was written is what the employee already held";
        return;
    }
    o.fate = host::Fate::Written;
    std::string what = empChanged && emvChanged ? "EMP and the health variable"
                       : empChanged             ? "EMP"
                                                : "the health variable";
    o.reason = o.reason.empty() ? what : o.reason + "; written: " + what;
}

// Interactive mode with tracing on: anything but OK
// switches tracing off for the employees that follow.
void askToGoOnTracing(RunState& rs) {
    host::HostContext& h = rs.h();
    if (!rs.RetDebug || rs.web() || h.sys == nullptr) return;
    const std::string text = h.emp.EMPLEADO.str() + " % " + rs.rpt.RFTE_ACT.text();
    const host::Answer a = h.sys->messageBox(text, "Sigue Mostrando?", host::Icon::Information, host::Buttons::OkNo);
    if (a != host::Answer::Ok) rs.RetDebug = 0;
}

}  // namespace

bool procedure1TakesPart(RunState& rs) {
    if (!procedure1(rs)) return true;
    const std::string option = procedure1Option(rs);
    if (option == "S") {
        LOG_RRU(rs, Line() << " Empleado " << rs.emp().EMPLEADO.trimmed() << " RetSemPm1Ps4 " << rs.RetSemPm1Ps4
                           << " EMP:Procedimto " << rs.emp().Procedimto << " RetSinActEMP " << rs.RetSinActEMP);
        return false;
    }
    if (option == "C") rs.RetSinActEMP = "V";  // calculate and report, never write back
    if (option == "N") rs.RetSinActEMP = "S";  // report with percentage 0, never write back
    return true;
}

void procedure1UpdateDecision(RunState& rs) {
    if (!procedure1(rs)) return;
    const std::string option = procedure1Option(rs);
    if (option == "A") {
        rs.RetSinActEMP = rs.loc.DIASLAB < rs.RettopProc1 ? "S" : "N";
        traceRetSinActEMP(rs);
    } else if (option == "E") {
        TRACE(rs) << " RetSemPm1Ps4 Por E RetSinActEMP " << rs.RetSinActEMP << " month(GLO:F_I) "
                  << monthOf(rs.h().glo.F_I);
        if (rs.RetSinActEMP.trimmed() != "S") {
            rs.RetSinActEMP = periodStartsInDecember(rs) ? "N" : "S";
            traceRetSinActEMP(rs);
        }
    }
}

void applyResult(RunState& rs, output::Outputs& out) {
    host::HostContext& h = rs.h();
    // A number or date read for him that is not what its column means (text
    // in an amount, a date off the calendar) gave a figure of 0 somewhere:
    // he is not calculated, and his reason says where the value is.
    std::string stored = h.emp.storedFault;
    if (stored.empty() && h.services) stored = h.services->employeeStoredFault();
    if (!stored.empty()) {
        rs.ERR = 2;
        rs.outcome.reason = "a stored value does not read as its type: " + stored;
        LOG_RRU(rs, Line() << " Empleado no calculable, valor almacenado ilegible " << stored << " EMP:EMPLEADO "
                           << h.emp.EMPLEADO.trimmed() << " " << h.emp.APELLIDOS);
    }
    TRACE(rs) << " Despues de politica ERR# " << rs.ERR << " Sin Actualizar EMP " << rs.RetSinActEMP.trimmed()
              << " % Ret Actual " << rs.rpt.RFTE_ACT << " Procedimiento anterior " << h.emp.Procedimto
              << " RetSemPm1Ps4 " << rs.RetSemPm1Ps4;
    if (rs.ERR > 0) {
        LOG_RRU(rs, Line() << " ERR# Despues de politica " << rs.ERR << " RetSinActEMP " << rs.RetSinActEMP.trimmed()
                           << " % Ret Actual " << rs.rpt.RFTE_ACT << " Procedimiento anterior " << h.emp.Procedimto);
        ++h.summary.failed;
        host::EmployeeOutcome& o = rs.outcome;
        if (rs.ERR == 2) {
            o.fate = host::Fate::NotCalculated;
            ++h.summary.notCalculated;
        } else {
            o.fate = host::Fate::LeftOut;
            o.reason = "no positive income in the period";
        }
        if (o.healthWritten) o.reason += "; the health variable was written before the stop";
        return;
    }
    // The database failed during this employee: what was read for him may
    // not be what is stored, so he is neither reported nor written back.
    if (databaseStopped(rs)) return;
    procedure1Result(rs);
    produceLines(rs, out);
    TRACE(rs) << " PARA ACTUALIZAR EMP RetSinActEMP " << rs.RetSinActEMP << " RetSinActEMPOrg " << rs.RetSinActEMPOrg
              << " RPT:RFTE_ACT " << rs.rpt.RFTE_ACT << " LOC:PROCEDIMTO2 " << rs.loc.PROCEDIMTO2;
    // An "S" as read always wins over the procedure-1 rules.
    if (rs.RetSinActEMPOrg.str() == "S   ") rs.RetSinActEMP = "S";
    if (updateForbidden(rs)) {
        rs.outcome.reason =
            "the update flag RetSinActEMP is " + rtupper(rs.RetSinActEMP.str()) + ": reported, not written back";
        settleWrittenFate(rs);
        return;
    }
    writeBack(rs);
    settleWrittenFate(rs);
    askToGoOnTracing(rs);
}

// The income grouping as the cause of no income at all, when it is one:
// blank, or without a concept in the host's groupings.
static std::string incomeGroupingCause(const RunState& rs) {
    if (rs.RetSemBas.blank()) return "el parametro RetSemBas (agrupacion de ingresos) esta en blanco";
    if (rs.h().services->groupingHasConcepts(rs.RetSemBas.trimmed()) == 0)
        return "la agrupacion de ingresos RetSemBas " + std::string(rs.RetSemBas.trimmed()) +
               " no tiene conceptos (revise AGR)";
    return {};
}

// When nobody was calculated the line names the cause when the loop knows
// it: a failed selection, or employees selected but all left out or not
// calculable; the filter is the hint only when nobody was selected.
void endOfRun(RunState& rs) {
    if (rs.processed != 0) return;
    const host::HostContext::RunSummary& s = rs.h().summary;
    if (!rs.endCause.empty()) {
        LOG_RRU(rs, Line() << "Calculos no realizados - " << rs.endCause << " " << rtrim(rs.SqlText));
    } else if (s.selected > 0 && s.failed - s.notCalculated > 0 &&
               s.failed - s.notCalculated == s.selected - s.skipped && !incomeGroupingCause(rs).empty()) {
        // Every employee the rules kept had no income: the grouping is why.
        LOG_RRU(rs, Line() << "Calculos no realizados - " << incomeGroupingCause(rs));
    } else if (s.selected > 0) {
        const long noIncome = s.failed - s.notCalculated;
        LOG_RRU(rs, Line() << "Calculos no realizados - Revise los " << s.selected
                           << " empleados seleccionados: " << noIncome
                           << " sin acumulado (revise las agrupaciones y sus conceptos), " << s.notCalculated
                           << " no calculables (divisor en cero o base gravable demasiado grande), " << s.skipped
                           << " excluidos por la politica; vea srfs1 show");
    } else {
        LOG_RRU(rs, Line() << "Calculos no realizados - Revise filtrado " << rtrim(rs.SqlText));
    }
}

}  // namespace srfs
