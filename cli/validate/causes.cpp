// Why an employee the run left out for want of income had none although his
// window holds movements: the income grouping is blank or empty, or his
// concepts are in no grouping (a spreadsheet that dropped the leading zeros
// of a code is the usual way), or in none of the income grouping.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cli/database.h"
#include "cli/run_once.h"
#include "cli/validate/validate.h"
#include "host/dates.h"
#include "host/i18n.h"
#include "host/text.h"

namespace srfs::cli {

std::string withoutLeadingZeros(std::string_view code) {
    // Blanks go first, then zeros down to the last character: "007" gives "7" and "000" gives "0".
    std::string_view t = rtrim(ltrim(code));
    while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
    return std::string(t);
}

Groupings loadGroupings(Db& db) {
    Groupings g;
    Stmt s = db.prepare("SELECT AGRUPACION, CONCEPTO FROM AGR ORDER BY rowid");
    while (s.step()) {
        const std::string grouping(rtrim(s.text(0))), code(rtrim(s.text(1)));
        g.members[grouping].push_back(code);
        g.grouped.insert(code);
        // Leads from the stripped form back to the code as AGR spells it, for ungroupedConcept to
        // suggest.
        g.byValue.emplace(withoutLeadingZeros(code), code);
    }
    return g;
}

// Expects a code that is in no grouping. With "1" in MOV and "001" in AGR, both strip to "1" but
// the spellings differ, so the message names 001 as the likely match.
std::string ungroupedConcept(const Groupings& g, const std::string& code, bool withAdvice) {
    auto it = g.byValue.find(withoutLeadingZeros(code));
    if (it != g.byValue.end() && it->second != code) {
        if (!withAdvice)
            return _f(
                "concept {} of MOV is in no grouping, while {} is: a spreadsheet drops the leading zeros of a code",
                code, it->second);
        return _f(
            "concept {} of MOV is in no grouping, while {} is: a spreadsheet drops the leading zeros of a code "
            "(format the column as text before saving, or put the zeros back)",
            code, it->second);
    }
    if (!withAdvice) return _f("concept {} of MOV is in no grouping", code);
    return _f("concept {} of MOV is in no grouping (add it to AGR, or correct the code)", code);
}

// Gives each employee at most one cause, testing from the general (no income grouping) to the
// particular (his own concepts). Causes come out in the order they are first met.
std::vector<IncomeCause> incomeCauses(Db& db, const std::vector<std::string>& employees, const RunResult& r) {
    std::vector<IncomeCause> causes;
    auto add = [&](std::string cause, const std::string& employee) {
        // Causes are matched by their finished text, so employees share an entry only when the
        // whole sentence, concept code included, is the same.
        for (IncomeCause& c : causes)
            if (c.cause == cause) {
                c.employees.push_back(employee);
                return;
            }
        causes.push_back({std::move(cause), {employee}});
    };
    const Groupings g = loadGroupings(db);
    const std::string& income = r.incomeGrouping;
    auto members = g.members.find(income);
    // Also true for a blank grouping, which keeps members->second from being read at the end
    // iterator.
    const bool incomeEmpty = income.empty() || members == g.members.end();
    std::set<std::string> incomeConcepts;
    if (!incomeEmpty) incomeConcepts.insert(members->second.begin(), members->second.end());
    // GROUP BY yields each concept once, and the order makes the concept named below the same on
    // every call.
    Stmt s = db.prepare(
        "SELECT CONCEPTO FROM MOV WHERE EMPLEADO = ? AND FECHA >= ? AND FECHA <= ? GROUP BY CONCEPTO "
        "ORDER BY CONCEPTO");
    for (const std::string& employee : employees) {
        // The windows are keyed by right-trimmed code. OverrideServices drops a window equal to
        // the run's period, so a missing entry means from and to apply.
        auto w = r.windows.find(std::string(rtrim(employee)));
        const DayNumber first = w != r.windows.end() ? w->second.first : r.from;
        const DayNumber last = w != r.windows.end() ? w->second.last : r.to;
        // ISO dates compare as text in calendar order, and both ends of the window count. All
        // three values are bound on each pass because reset clears them.
        s.bind(1, employee).bind(2, isoDate(first)).bind(3, isoDate(last));
        std::vector<std::string> concepts;
        while (s.step()) concepts.emplace_back(rtrim(s.text(0)));
        s.reset();
        if (concepts.empty()) continue;  // no payroll in his window: not his data's fault
        // Must come before the incomeEmpty test, which holds for a blank name too and would report
        // a grouping without a name.
        if (income.empty()) {
            add(_("the parameter RetSemBas (the income grouping) is blank or missing in PAR"), employee);
            continue;
        }
        if (incomeEmpty) {
            add(_f("the income grouping {} named by RetSemBas holds no concept in AGR", income), employee);
            continue;
        }
        if (std::any_of(concepts.begin(), concepts.end(),
                        [&](const std::string& c) { return incomeConcepts.count(c); }))
            continue;  // his income concepts are there: they summed to 0 or less
        // Only the first ungrouped concept is reported: if "1" and "5" are both in no grouping,
        // the cause names "1".
        auto ungrouped = std::find_if(concepts.begin(), concepts.end(),
                                      [&](const std::string& c) { return g.grouped.count(c) == 0; });
        if (ungrouped != concepts.end())
            add(ungroupedConcept(g, *ungrouped), employee);
        else
            add(_f("none of his concepts in MOV is in the income grouping {} (RetSemBas)", income), employee);
    }
    return causes;
}

}  // namespace srfs::cli
