// The payroll services written once, for every database engine: the
// parameters, the tax-unit values, the withholding brackets, the groupings
// and the movement windows, the work variables. They keep what a run reads
// in memory and answer the calculation from it; an engine gives only the
// rows (PAR, ESSO, TIM, AGR, MOV, VTR) its own way, in the tables' order,
// and the reads it made ahead of the employee in bulk.
//
// A missing value comes back as 0 or "", never as an error. A read that does
// not return what it should is no missing value: the engine stops the run
// (Database::runStop()), and the value returned is never used.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/context.h"
#include "host/services_common.h"

namespace srfs::host {

class PayrollReads : public PayrollServices {
public:
    explicit PayrollReads(HostContext& c) : ctx(c) {}

    // VARCPTGEN: the PAR value of the current employee, else the general one
    // (ParameterTable). The class texts and the flag do not change the answer.
    std::string VARCPTGEN(std::string_view name, std::string_view class1, std::string_view class2,
                          std::string_view conceptCode, bool flag) final;
    // The same answer from the entry the slot keeps: the name is looked up
    // once per set of parameters read, and the employee's code only for a
    // name some employee has a row of.
    std::string_view readParameter(ParameterSlot& slot, const ParameterRequest& r) final;
    // LEERESSO_P: ESSO.VALOR of that TABLA and ANO as a plain decimal text;
    // "0" when there is none.
    std::string LEERESSO_P(std::string_view table, std::string_view year) final;
    // O_SALPRO and O_REVAPE: the sum of the amounts (quantities) times the
    // grouping's factor of the current employee's movements in the window,
    // both ends included; an unknown grouping gives 0. The employee's
    // movements are read once for the span of days the run's windows cover
    // (a window reaching outside it reads only the missing days).
    double O_SALPRO(std::string_view codNom2, std::string_view nomina, std::string_view empleado,
                    std::string_view grouping, DayNumber first, DayNumber last) final;
    double O_REVAPE(std::string_view grouping, DayNumber first, DayNumber last, std::string_view type,
                    std::uint8_t debug) final;
    // O_TABIMP: the bracket of that class holding the base (findBracket).
    std::uint8_t O_TABIMP(std::string_view clase, double base) final;
    // LEERVRBTRB: the value of the current employee's work variable of that
    // number (the first row of that number); 0 when none. In a run an
    // employee's work variables are read once, at his first request.
    double LEERVRBTRB(std::uint8_t number) final;
    // FNSQLFMT: the text in single quotes with every quote doubled.
    std::string FNSQLFMT(std::string_view value) final { return sqlLiteral(value); }
    // The first of the current employee's movements that does not read as
    // its type, and why ("" when none).
    std::string employeeStoredFault() const final {
        return movLoaded && movEmployee == ctx.emp.EMPLEADO.trimmed() ? movementFault : std::string();
    }

protected:
    ~PayrollReads() override = default;

    // ---- what the engine gives
    // The PAR rows into par (ParameterTable::add), in the table's order.
    virtual void readParameters() = 0;
    // The AGR rows into groupingIndex and groupsOfConcept (addGroupingMember).
    virtual void readGroupings() = 0;
    // The TIM rows into brackets, in the table's order.
    virtual void readBrackets() = 0;
    // The ESSO value of that table and year: false when the read failed.
    virtual bool readTaxUnit(const std::string& table, long long year, std::string& value) = 0;
    // The movements of movEmployee of the days first to last, in date
    // order, each appended to its grouping's list of into (indexed as
    // movements is); false when the read failed. The first movement that does
    // not read as its type is named in movementFault (when still empty).
    virtual bool readMovementRows(DayNumber first, DayNumber last, std::vector<std::vector<Movement>>& into) = 0;
    // The movements of that employee read ahead of him in bulk: when there
    // are, they are swapped into into, the days they cover are given and
    // movementFault takes what that read found; false when none were.
    virtual bool takeMovementsAhead(const std::string& employee, std::vector<std::vector<Movement>>& into,
                                    DayNumber& first, DayNumber& last) = 0;
    // The work variables of that employee: those read ahead of him in bulk
    // (in a run only) when there are, else read now.
    virtual void readWorkVariables(const std::string& employee, std::vector<WorkVariable>& into) = 0;

    // The employee's own record or movements hold a value that does not read
    // as its type: his health variable is not stored from it.
    std::string storedFaultOfEmployee() const {
        return ctx.emp.storedFault.empty() ? employeeStoredFault() : ctx.emp.storedFault;
    }
    // Why the employee's health variable is refused for such a value ("" when
    // there is none), as the host's last error says it.
    std::string storedValueRefusal() const {
        const std::string why = storedFaultOfEmployee();
        return why.empty() ? why : "a stored value read for the employee does not read as its type: " + why;
    }

    // Forgets what was read (a new run sees the tables afresh).
    void clearReads();
    void loadGroupings();

    HostContext& ctx;
    bool inRun = false;

    // What a run has read.
    bool parLoaded = false;
    ParameterTable par;
    bool agrLoaded = false;
    GroupsOfConcept groupsOfConcept;
    TextMap<std::size_t> groupingIndex;
    bool timLoaded = false;
    std::vector<Bracket> brackets;
    std::map<std::pair<std::string, long long>, std::string> esso;
    // The current employee's movements by grouping index, in date order,
    // for the days loadedFirst to loadedLast; the run's span of windows.
    bool movLoaded = false;
    std::string movEmployee;
    std::string movementFault;  // the first of movEmployee's movements that did not read as its type
    std::vector<std::vector<Movement>> movements;
    bool spanSet = false;
    DayNumber spanFirst = 0, spanLast = 0, loadedFirst = 0, loadedLast = 0;
    bool vtrLoaded = false;
    std::string vtrEmployee;
    std::vector<WorkVariable> vtr;

private:
    void loadParameters();
    void loadEmployeeMovements(std::string_view empleado, DayNumber first, DayNumber last);
    void readMovements(DayNumber first, DayNumber last, bool before);
    double sumWindow(std::string_view grouping, DayNumber first, DayNumber last, bool quantity);
};

// The local date and time with milliseconds, "2016-06-30 17:45:02.250", as a
// trace row is stamped; the date and time to the second are worked out once
// per second.
class TraceClock {
public:
    std::string_view now();

private:
    std::string stamp_;
    long long second_ = -1;
};

// The local date and time to the second, "2016-06-30 17:45:02", as the run
// record keeps it.
std::string recordTime();

// A new run id: the local date and time, the process and a random tail
// ("20160630-174502-1234-0a1b").
std::string newRunId();

}  // namespace srfs::host
