/*
 * Decides whether one employee gets back the values he had before a recorded run, working only on
 * the values passed in. decideUndo first fills the undo's record row as if he were put back, then
 * looks for a reason to leave him alone. An empty reason is the go-ahead; otherwise the row's new
 * values are set back to the current ones, so it shows no change. Reading and writing the rows is
 * left to the caller.
 */
#include "host/undo.h"

#include "host/i18n.h"
#include "host/services_common.h"
#include "host/text.h"

namespace srfs::host {

namespace {

std::string held(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("nothing"); }
std::string heldShown(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string(_("nothing")); }

}  // namespace

UndoOutcome decideUndo(const std::string& run, const RecordedWrite& w, const CurrentValues& now, EmployeeOutcome& o) {
    o = EmployeeOutcome{};
    o.employee = w.employee;
    o.name = w.name;
    o.oldPercentage = now.employeeThere ? now.percentage : 0;
    o.oldProcedure = now.employeeThere ? now.procedure : std::string();
    o.healthVariable = w.variable;
    if (w.healthWritten) o.oldHealth = now.health;
    o.calculated = true;
    o.newPercentage = w.employeeWritten ? w.oldPercentage : o.oldPercentage;
    o.newProcedure = w.employeeWritten ? w.oldProcedure : o.oldProcedure;
    o.newHealth = w.healthWritten ? w.oldValue : o.oldHealth;

    UndoOutcome u{w.employee, w.name, false, false, {}, {}};
    // The current procedure comes without trailing blanks, so the recorded one is trimmed before
    // they are compared.
    const std::string wroteProc(rtrim(w.newProcedure));
    // Each reason is kept in English and shown in the user's language.
    auto because = [&u](const char* msgid, const auto&... args) {
        u.reason = english(msgid, args...);
        u.shownReason = _f(msgid, args...);
    };
    // The first reason that applies wins. A later run is tested before the values, so he is left
    // alone even if that run left the same values as this one.
    if (!now.laterRun.empty() && now.laterRunUndoesThisOne) {
        because(N_("already put back by run {}"), now.laterRun);
        u.alreadyPutBack = true;
    } else if (!now.laterRun.empty()) {
        because(N_("changed since by run {}"), now.laterRun);
    } else if (!now.employeeThere) {
        because(N_("no longer in EMP"));
    } else if (w.employeeWritten && (o.oldPercentage != w.newPercentage || o.oldProcedure != wroteProc)) {
        // xgettext:no-c-format
        because(N_("changed since: EMP holds {} % procedure '{}', the run wrote {} % procedure '{}'"),
                plainDecimal(o.oldPercentage), o.oldProcedure, plainDecimal(w.newPercentage), wroteProc);
    } else if (w.healthWritten && o.oldHealth != w.newValue) {
        // The lambda above passes the same arguments to both texts; here the word for an absent
        // value differs by language, so each text is built separately.
        static constexpr const char* kHealth = N_("changed since: the health variable {} holds {}, the run wrote {}");
        u.reason = english(kHealth, w.variable, held(o.oldHealth), held(w.newValue));
        u.shownReason = _f(kHealth, w.variable, heldShown(o.oldHealth), heldShown(w.newValue));
    }
    if (u.reason.empty()) {
        o.employeeWritten = w.employeeWritten;
        o.healthWritten = w.healthWritten;
        o.fate = Fate::Written;
        o.reason = "put back as before run " + run;
        u.putBack = true;
    } else {
        o.newPercentage = o.oldPercentage;
        o.newProcedure = o.oldProcedure;
        o.newHealth = o.oldHealth;
        o.fate = Fate::NotWritten;
        o.reason = "left alone: " + u.reason;
    }
    return u;
}

}  // namespace srfs::host
