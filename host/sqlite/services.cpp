// The payroll services of the SQLite host.
//
// - VARCPTGEN(name, class, class, concept, flag): the VALOR of the PAR row with
//   that CONCEPTO (trailing blanks ignored) and NOMBRE (letter case and
//   trailing blanks ignored) whose EMPLEADO is the current employee, else the
//   row with an empty EMPLEADO, else "". Where several rows match, the first
//   one loaded wins. A value written as an ISO date YYYY-MM-DD is returned as
//   its day number. The class texts and the flag do not change the answer.
//   All PAR rows are loaded once per run into a map.
// - LEERESSO_P(table, year): ESSO.VALOR of that TABLA and ANO as a plain
//   decimal text; "0" when there is none.
// - O_SALPRO(...): sum of MOV.VALOR x AGR.FACTOR over the current employee's
//   movements whose CONCEPTO belongs to the grouping and whose FECHA lies in
//   the window, both ends included; an unknown grouping gives 0.
// - O_REVAPE(...): the same sum over MOV.CANTIDAD x AGR.FACTOR (absence days).
//   The absence type and the tracing flag do not change the answer.
//   Both read the employee's movements once, with their groupings, for the
//   span of days the run's windows cover, and keep them until the current
//   employee changes: the requests of one employee are answered from memory
//   (a window reaching outside the span reads only the missing days).
// - O_TABIMP(class, base): the TIM row of that CLASE with
//   DESDE_UVT < base <= HASTA_UVT (a NULL bound is open), lowest DESDE_UVT
//   first; fills the context's tim record and returns 1, else 0 with tim
//   unchanged.
// - LEERVRBTRB(n): VTR.VALOR of the current employee and NUMERO n (the first
//   row of that number); 0 when none. In a run, the employee's VTR rows are
//   read once, at his first request.
// - FNSQLFMT(text): the text in single quotes with every quote doubled.
//
// A missing value comes back as 0 or "", never as an error. A read that does
// not return what it should (a row that fails to read, a statement that
// cannot be prepared) is no missing value: it stops the run
// (Database::runFailure()), and the value it returns is never used.

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "host/dates.h"
#include "host/i18n.h"
#include "host/sqlite/sqlite_internal.h"

namespace srfs::host {

using namespace sqlite;

void SqliteHost::Impl::resetCaches() {
    // The readers file movements by the groupings about to be cleared.
    stopReaders();
    parLoaded = false;
    par.clear();
    agrLoaded = false;
    groupsOfConcept.clear();
    groupingIndex.clear();
    timLoaded = false;
    brackets.clear();
    esso.clear();
    movLoaded = false;
    movEmployee.clear();
    vtrLoaded = false;
    vtr.clear();
    aheadTried = aheadValid = false;
    aheadEmployee.clear();
    ahead = HistoryRead{};
    movements.clear();
    spanSet = false;
    spanFirst = spanLast = loadedFirst = loadedLast = 0;
}

void SqliteHost::Impl::loadParameters() {
    par.clear();
    parLoaded = true;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(rd, "SELECT CONCEPTO, NOMBRE, EMPLEADO, VALOR FROM PAR ORDER BY rowid", -1, &s, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(s);
        readFailed(Table::EMP, N_("reading the parameters (PAR) from"), sqlite3_extended_errcode(rd), rd);
        return;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        par.add(columnText(s, 0), columnText(s, 1), columnText(s, 2), columnText(s, 3));
    if (rc != SQLITE_DONE) {
        par.clear();
        readFailed(Table::EMP, N_("reading the parameters (PAR) from"), sqlite3_extended_errcode(rd), rd);
    }
    sqlite3_finalize(s);
}

std::string SqliteHost::Impl::VARCPTGEN(std::string_view name, std::string_view, std::string_view,
                                        std::string_view conceptCode, bool) {
    if (!parLoaded) loadParameters();
    return par.find(name, conceptCode, ctx.emp.EMPLEADO.trimmed());
}

std::string SqliteHost::Impl::LEERESSO_P(std::string_view table, std::string_view year) {
    auto key = std::make_pair(std::string(rtrim(table)), parseWhole(year));
    if (auto it = esso.find(key); it != esso.end()) return it->second;
    std::string value = "0";
    sqlite3_stmt* s = essoOf.fresh();
    bindText(s, 1, key.first);
    sqlite3_bind_int64(s, 2, key.second);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) value = plainDecimal(sqlite3_column_double(s, 0));
    sqlite3_reset(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        readFailed(Table::EMP, N_("reading the tax-unit values (ESSO) from"), sqlite3_extended_errcode(rd), rd);
        return value;
    }
    esso.emplace(std::move(key), value);
    return value;
}

void SqliteHost::Impl::loadGroupings() {
    groupsOfConcept.clear();
    groupingIndex.clear();
    movements.clear();
    movLoaded = false;
    agrLoaded = true;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(rd, "SELECT AGRUPACION, CONCEPTO, FACTOR FROM AGR ORDER BY rowid", -1, &s, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(s);
        readFailed(Table::EMP, N_("reading the concept groupings (AGR) from"), sqlite3_extended_errcode(rd), rd);
        return;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        addGroupingMember(groupingIndex, groupsOfConcept, columnText(s, 0), columnText(s, 1),
                          sqlite3_column_type(s, 2) == SQLITE_NULL, sqlite3_column_double(s, 2));
    if (rc != SQLITE_DONE)
        readFailed(Table::EMP, N_("reading the concept groupings (AGR) from"), sqlite3_extended_errcode(rd), rd);
    sqlite3_finalize(s);
    movements.resize(groupingIndex.size());
}

// Reads the current employee's movements of the days first to last (both
// included), in date order, and files them by grouping: at the end of each
// grouping's list, or, for days before those already held, at its start.
void SqliteHost::Impl::readMovements(DayNumber first, DayNumber last, bool before) {
    std::vector<std::vector<Movement>> slice;
    std::vector<std::vector<Movement>>& into = before ? slice : movements;
    if (before) slice.resize(movements.size());
    if (!readHistory(movOf.get(), movEmployee, first, last, groupsOfConcept, into)) {
        readFailed(Table::EMP, N_("reading the payroll history (MOV) from"), sqlite3_extended_errcode(rd), rd);
        return;
    }
    if (before)
        for (std::size_t g = 0; g < slice.size(); ++g)
            if (!slice[g].empty()) movements[g].insert(movements[g].begin(), slice[g].begin(), slice[g].end());
}

// Makes the current employee's movements of the window [first, last] held in
// memory. A new employee is read once for the run's span of windows; a window
// reaching outside what is held reads only the missing days and widens the
// span for the employees that follow. Either way the lists hold every
// movement of their days in date order, so a total does not depend on the
// order the windows were asked in.
void SqliteHost::Impl::loadEmployeeMovements(std::string_view empleado, DayNumber first, DayNumber last) {
    if (!agrLoaded) loadGroupings();
    if (!spanSet) {
        spanFirst = first;
        spanLast = last;
        spanSet = true;
    } else {
        spanFirst = std::min(spanFirst, first);
        spanLast = std::max(spanLast, last);
    }
    if (!movLoaded || movEmployee != empleado) {
        movEmployee.assign(empleado);
        movLoaded = true;
        takeAhead(empleado);
        if (aheadValid && ahead.ok) {
            // Read by a history reader for the span known when it was handed
            // in; the days outside it are read below.
            std::swap(movements, ahead.movements);
            if (readers) readers->giveBack(std::move(ahead.movements));
            ahead.ok = false;
            loadedFirst = ahead.first;
            loadedLast = ahead.last;
        } else {
            for (auto& v : movements) v.clear();
            loadedFirst = spanFirst;
            loadedLast = spanLast;
            readMovements(loadedFirst, loadedLast, false);
            return;
        }
    }
    if (first < loadedFirst) {
        readMovements(first, loadedFirst - 1, true);
        loadedFirst = first;
    }
    if (last > loadedLast) {
        readMovements(loadedLast + 1, last, false);
        loadedLast = last;
    }
}

double SqliteHost::Impl::sumWindow(std::string_view grouping, DayNumber first, DayNumber last, bool quantity) {
    // No movement lies on a day before the first date (day 1) or in a window
    // that ends before it starts.
    if (first < 1) first = 1;
    if (first > last) return 0;
    if (!agrLoaded) loadGroupings();
    auto it = groupingIndex.find(rtrim(grouping));
    if (it == groupingIndex.end()) return 0;
    loadEmployeeMovements(ctx.emp.EMPLEADO.trimmed(), first, last);
    return sumMovements(movements[it->second], first, last, quantity);
}

double SqliteHost::Impl::O_SALPRO(std::string_view, std::string_view, std::string_view, std::string_view grouping,
                                  DayNumber first, DayNumber last) {
    return sumWindow(grouping, first, last, false);
}

double SqliteHost::Impl::O_REVAPE(std::string_view grouping, DayNumber first, DayNumber last, std::string_view,
                                  std::uint8_t) {
    return sumWindow(grouping, first, last, true);
}

void SqliteHost::Impl::loadBrackets() {
    brackets.clear();
    timLoaded = true;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(rd,
                           "SELECT CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT, ANO FROM TIM "
                           "ORDER BY rowid",
                           -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        readFailed(Table::EMP, N_("reading the withholding table (TIM) from"), sqlite3_extended_errcode(rd), rd);
        return;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        Bracket b;
        b.clase = std::string(rtrim(columnText(s, 0)));
        b.hasDesde = sqlite3_column_type(s, 1) != SQLITE_NULL;
        b.hasHasta = sqlite3_column_type(s, 2) != SQLITE_NULL;
        b.desde = sqlite3_column_double(s, 1);
        b.hasta = sqlite3_column_double(s, 2);
        b.tasa = sqlite3_column_double(s, 3);
        b.descuento = sqlite3_column_double(s, 4);
        b.adicion = sqlite3_column_double(s, 5);
        b.year = sqlite3_column_type(s, 6) == SQLITE_NULL ? 0 : static_cast<long>(sqlite3_column_int64(s, 6));
        brackets.push_back(std::move(b));
    }
    if (rc != SQLITE_DONE)
        readFailed(Table::EMP, N_("reading the withholding table (TIM) from"), sqlite3_extended_errcode(rd), rd);
    sqlite3_finalize(s);
    sortBrackets(brackets);
}

std::uint8_t SqliteHost::Impl::O_TABIMP(std::string_view clase, double base) {
    if (!timLoaded) loadBrackets();
    return findBracket(brackets, clase, base, static_cast<long>(parseWhole(ctx.syf.ANO.str())), ctx.tim);
}

double SqliteHost::Impl::LEERVRBTRB(std::uint8_t number) {
    const std::string_view emp = ctx.emp.EMPLEADO.trimmed();
    if (!vtrLoaded || vtrEmployee != emp) {
        // All of the employee's work variables in one read (a run asks for
        // several of them, one after the other, for each employee), made by
        // a history reader when one read this employee ahead.
        vtrEmployee.assign(emp);
        vtrLoaded = true;
        if (inRun) takeAhead(emp);  // outside a run there are no readers
        if (aheadValid && ahead.variablesOk) {
            std::swap(vtr, ahead.variables);
            ahead.variablesOk = false;
        } else if (!readWorkVariables(vtrOf.get(), emp, vtr)) {
            readFailed(Table::EMP, N_("reading the work variables (VTR) from"), sqlite3_extended_errcode(rd), rd);
        }
        // Outside a run the table may change between two requests: read it
        // again next time.
        if (!inRun) vtrLoaded = false;
    }
    for (const WorkVariable& v : vtr)
        if (v.number == number) return v.value;
    return 0;
}

// The read of this employee fetched ahead by the history readers, taken at
// his first request for his history or his work variables.
void SqliteHost::Impl::takeAhead(std::string_view emp) {
    if (aheadTried && aheadEmployee == emp) return;
    if (aheadValid && ahead.ok && readers) readers->giveBack(std::move(ahead.movements));
    aheadTried = true;
    aheadEmployee.assign(emp);
    ahead = HistoryRead{};
    aheadValid = readers != nullptr && readers->take(emp, ahead);
}

std::string SqliteHost::Impl::FNSQLFMT(std::string_view value) { return sqlLiteral(value); }

}  // namespace srfs::host
