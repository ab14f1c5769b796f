// The rows of the payroll services on SQLite (the services themselves are
// written once, host/payroll_reads.h): PAR, ESSO, TIM and AGR read on the
// reading connection, each employee's movements through the covering index of
// MOV, and the reads the history readers made ahead of the employee.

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
    clearReads();
    aheadTried = aheadValid = false;
    aheadEmployee.clear();
    ahead = HistoryRead{};
}

void SqliteHost::Impl::readParameters() {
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

bool SqliteHost::Impl::readTaxUnit(const std::string& table, long long year, std::string& value) {
    sqlite3_stmt* s = essoOf.fresh();
    bindText(s, 1, table);
    sqlite3_bind_int64(s, 2, year);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) value = plainDecimal(sqlite3_column_double(s, 0));
    sqlite3_reset(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        readFailed(Table::EMP, N_("reading the tax-unit values (ESSO) from"), sqlite3_extended_errcode(rd), rd);
        return false;
    }
    return true;
}

void SqliteHost::Impl::readGroupings() {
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
}

bool SqliteHost::Impl::readMovementRows(DayNumber first, DayNumber last, std::vector<std::vector<Movement>>& into) {
    if (!readHistory(movOf.get(), movEmployee, first, last, groupsOfConcept, into, movementFault)) {
        readFailed(Table::EMP, N_("reading the payroll history (MOV) from"), sqlite3_extended_errcode(rd), rd);
        return false;
    }
    return true;
}

// Read by a history reader for the span known when it was handed in; the
// days outside it are read by the services.
bool SqliteHost::Impl::takeMovementsAhead(const std::string& employee, std::vector<std::vector<Movement>>& into,
                                          DayNumber& first, DayNumber& last) {
    takeAhead(employee);
    if (!aheadValid || !ahead.ok) return false;
    std::swap(into, ahead.movements);
    movementFault = std::move(ahead.fault);
    if (readers) readers->giveBack(std::move(ahead.movements));
    ahead.ok = false;
    first = ahead.first;
    last = ahead.last;
    return true;
}

void SqliteHost::Impl::readBrackets() {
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
}

// Made by a history reader when one read this employee ahead (in a run only:
// outside a run there are no readers).
void SqliteHost::Impl::readWorkVariables(const std::string& employee, std::vector<WorkVariable>& into) {
    if (inRun) takeAhead(employee);
    if (aheadValid && ahead.variablesOk) {
        std::swap(into, ahead.variables);
        ahead.variablesOk = false;
    } else if (!host::readWorkVariables(vtrOf.get(), employee, into)) {
        readFailed(Table::EMP, N_("reading the work variables (VTR) from"), sqlite3_extended_errcode(rd), rd);
    }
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

}  // namespace srfs::host
