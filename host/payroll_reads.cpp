#include "host/payroll_reads.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include <unistd.h>

#include "host/text.h"

namespace srfs::host {

void PayrollReads::clearReads() {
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
    movementFault.clear();
    movements.clear();
    spanSet = false;
    spanFirst = spanLast = loadedFirst = loadedLast = 0;
    vtrLoaded = false;
    vtrEmployee.clear();
    vtr.clear();
}

void PayrollReads::loadParameters() {
    par.clear();
    parLoaded = true;
    readParameters();
}

std::string PayrollReads::VARCPTGEN(std::string_view name, std::string_view, std::string_view,
                                    std::string_view conceptCode, bool) {
    if (!parLoaded) loadParameters();
    return par.find(name, conceptCode, ctx.emp.EMPLEADO.trimmed());
}

std::string_view PayrollReads::readParameter(ParameterSlot& slot, const ParameterRequest& r) {
    if (!parLoaded) loadParameters();
    // Generations are never shared between tables: an equal one is this
    // table as it was when the slot was filled.
    if (slot.generation != par.generation()) {
        slot.entry = par.resolve(r.name, r.conceptCode);
        slot.generation = par.generation();
    }
    const auto* v = static_cast<const ParameterTable::Value*>(slot.entry);
    slot.sameForEveryone = v == nullptr || v->byEmployee.empty();
    if (v == nullptr) return {};
    return ParameterTable::answer(*v, slot.sameForEveryone ? std::string_view() : ctx.emp.EMPLEADO.trimmed());
}

std::string PayrollReads::LEERESSO_P(std::string_view table, std::string_view year) {
    auto key = std::make_pair(std::string(rtrim(table)), parseWhole(year));
    if (auto it = esso.find(key); it != esso.end()) return it->second;
    std::string value = "0";
    // A failed read is not remembered as "none".
    if (!readTaxUnit(key.first, key.second, value)) return value;
    esso.emplace(std::move(key), value);
    return value;
}

void PayrollReads::loadGroupings() {
    groupsOfConcept.clear();
    groupingIndex.clear();
    movements.clear();
    movLoaded = false;
    agrLoaded = true;
    readGroupings();
    movements.resize(groupingIndex.size());
}

// Reads the current employee's movements of the days first to last (both
// included), in date order, and files them by grouping: at the end of each
// grouping's list, or, for days before those already held, at its start.
void PayrollReads::readMovements(DayNumber first, DayNumber last, bool before) {
    std::vector<std::vector<Movement>> slice;
    std::vector<std::vector<Movement>>& into = before ? slice : movements;
    if (before) slice.resize(movements.size());
    if (!readMovementRows(first, last, into)) return;
    if (before)
        for (std::size_t g = 0; g < slice.size(); ++g)
            if (!slice[g].empty()) movements[g].insert(movements[g].begin(), slice[g].begin(), slice[g].end());
}

// Makes the current employee's movements of the window [first, last] held in
// memory. A new employee is read once for the run's span of windows (or
// taken from a read made ahead of him); a window reaching outside what is
// held reads only the missing days and widens the span for the employees
// that follow. Either way the lists hold every movement of their days in
// date order, so a total does not depend on the order the windows were asked
// in.
void PayrollReads::loadEmployeeMovements(std::string_view empleado, DayNumber first, DayNumber last) {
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
        movementFault.clear();
        movLoaded = true;
        if (!takeMovementsAhead(movEmployee, movements, loadedFirst, loadedLast)) {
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

double PayrollReads::sumWindow(std::string_view grouping, DayNumber first, DayNumber last, bool quantity) {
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

double PayrollReads::O_SALPRO(std::string_view, std::string_view, std::string_view, std::string_view grouping,
                              DayNumber first, DayNumber last) {
    return sumWindow(grouping, first, last, false);
}

double PayrollReads::O_REVAPE(std::string_view grouping, DayNumber first, DayNumber last, std::string_view,
                              std::uint8_t) {
    return sumWindow(grouping, first, last, true);
}

std::uint8_t PayrollReads::O_TABIMP(std::string_view clase, double base) {
    if (!timLoaded) {
        brackets.clear();
        timLoaded = true;
        readBrackets();
        sortBrackets(brackets);
    }
    return findBracket(brackets, clase, base, static_cast<long>(parseWhole(ctx.syf.ANO.str())), ctx.tim);
}

double PayrollReads::LEERVRBTRB(std::uint8_t number) {
    const std::string_view emp = ctx.emp.EMPLEADO.trimmed();
    if (!vtrLoaded || vtrEmployee != emp) {
        // All of the employee's work variables in one read (a run asks for
        // several of them, one after the other, for each employee).
        vtrEmployee.assign(emp);
        vtrLoaded = true;
        vtr.clear();
        readWorkVariables(vtrEmployee, vtr);
        // Outside a run the table may change between two requests: read it
        // again next time.
        if (!inRun) vtrLoaded = false;
    }
    for (const WorkVariable& v : vtr)
        if (v.number == number) return v.value;
    return 0;
}

std::string_view TraceClock::now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    if (t.tv_sec != second_ || stamp_.empty()) {
        std::tm tm{};
        const std::time_t s = t.tv_sec;
        localtime_r(&s, &tm);
        char b[32];
        std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
        stamp_ = b;
        stamp_ += ".000";
        second_ = t.tv_sec;
    }
    const long ms = t.tv_nsec / 1000000;
    const std::size_t n = stamp_.size();
    stamp_[n - 3] = static_cast<char>('0' + ms / 100);
    stamp_[n - 2] = static_cast<char>('0' + ms / 10 % 10);
    stamp_[n - 1] = static_cast<char>('0' + ms % 10);
    return stamp_;
}

namespace {

std::string localTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char b[32];
    std::strftime(b, sizeof b, format, &tm);
    return b;
}

}  // namespace

std::string recordTime() { return localTime("%Y-%m-%d %H:%M:%S"); }

std::string newRunId() {
    std::random_device rd;
    char tail[32];
    std::snprintf(tail, sizeof tail, "-%ld-%04x", static_cast<long>(::getpid()), rd() & 0xffffu);
    return localTime("%Y%m%d-%H%M%S") + tail;
}

}  // namespace srfs::host
