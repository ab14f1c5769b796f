// What the host program puts in front of the SQLite host for one run: a
// parameter override, so that `explain` traces one employee without touching
// PAR.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/context.h"
#include "host/text.h"

namespace srfs::cli {

// A value written as an SQL literal: in single quotes, every quote doubled.
inline std::string sqlLiteral(std::string_view v) {
    std::string r = "'";
    for (char c : v) {
        r += c;
        if (c == '\'') r += '\'';
    }
    return r + "'";
}

// The days of the income grouping's window the run asked for, per employee
// (right-trimmed code): what the end of a run and `validate` look at when an
// employee had no income.
struct IncomeWindow {
    DayNumber first = 0, last = 0;
};
using IncomeWindows = std::unordered_map<std::string, IncomeWindow>;

// Answers the parameter reader from a map of overrides (names upper-cased,
// compared ignoring letter case and trailing blanks) and passes every other
// request to the host. It also notes the windows over which the income
// grouping (RetSemBas, as the reader answered it) was summed.
class OverrideServices : public host::PayrollServices {
public:
    OverrideServices(host::PayrollServices& inner, std::map<std::string, std::string> overrides)
        : inner_(inner), overrides_(std::move(overrides)) {}
    // Answers kept from these overrides are known to be gone.
    ~OverrideServices() override { host::newParameterGeneration(); }
    OverrideServices(const OverrideServices&) = delete;
    OverrideServices& operator=(const OverrideServices&) = delete;

    std::string VARCPTGEN(std::string_view name, std::string_view c1, std::string_view c2,
                          std::string_view conceptCode, bool flag) override {
        std::string value;
        auto it = overrides_.empty() ? overrides_.end() : overrides_.find(rtupper(name));
        value = it != overrides_.end() ? it->second : inner_.VARCPTGEN(name, c1, c2, conceptCode, flag);
        noteIncomeGrouping(name, value);
        return value;
    }
    // The same answer, what these overrides hold for the slot's name looked
    // up once.
    std::string_view readParameter(host::ParameterSlot& slot, const host::ParameterRequest& r) override {
        if (slot.layerGeneration != generation_) {
            auto it = overrides_.empty() ? overrides_.end() : overrides_.find(rtupper(r.name));
            slot.override = it != overrides_.end() ? &it->second : nullptr;
            slot.noted = isIncomeGrouping(r.name);
            slot.layerGeneration = generation_;
        }
        std::string_view value;
        if (slot.override != nullptr) {
            value = *slot.override;
            slot.sameForEveryone = true;
        } else {
            value = inner_.readParameter(slot, r);
        }
        // Every read of the income grouping is seen here.
        if (slot.noted) {
            incomeGrouping_ = std::string(rtrim(value));
            slot.sameForEveryone = false;
        }
        return value;
    }
    // The run's period: a window equal to it is the one the causes assume
    // for an employee without an entry, so it is not kept (a company's
    // employees mostly have it, and one entry each grew with the company).
    void setPeriod(DayNumber first, DayNumber last) { period_ = {first, last}; }
    // The windows noted so far (moved out at the end of the run).
    IncomeWindows takeWindows() {
        dropIfPeriod();
        return std::move(windows_);
    }
    // The employee's outcome is known: his window is kept only when he was
    // left out for want of income, the one outcome whose causes look at it
    // (kept for every employee, the windows grew with the company).
    void settle(const host::EmployeeOutcome& o) {
        if (last_ == nullptr || lastCode_ != rtrim(o.employee)) return;
        if (o.fate != host::Fate::LeftOut || o.reason.rfind(kNoIncome, 0) != 0) windows_.erase(lastCode_);
        last_ = nullptr;
        lastCode_.clear();
    }
    // The reason of an employee left out for want of income.
    static constexpr std::string_view kNoIncome = "no positive income in the period";
    const std::string& incomeGrouping() const { return incomeGrouping_; }
    std::string LEERESSO_P(std::string_view t, std::string_view y) override { return inner_.LEERESSO_P(t, y); }
    double O_SALPRO(std::string_view a, std::string_view b, std::string_view c, std::string_view g, DayNumber f,
                    DayNumber l) override {
        if (!incomeGrouping_.empty() && rtrim(g) == incomeGrouping_) noteWindow(rtrim(c), f, l);
        return inner_.O_SALPRO(a, b, c, g, f, l);
    }
    double O_REVAPE(std::string_view g, DayNumber f, DayNumber l, std::string_view t, std::uint8_t d) override {
        return inner_.O_REVAPE(g, f, l, t, d);
    }
    std::uint8_t O_TABIMP(std::string_view c, double b) override { return inner_.O_TABIMP(c, b); }
    double LEERVRBTRB(std::uint8_t n) override { return inner_.LEERVRBTRB(n); }
    std::string FNSQLFMT(std::string_view v) override { return inner_.FNSQLFMT(v); }
    int groupingHasConcepts(std::string_view g) override { return inner_.groupingHasConcepts(g); }
    std::string employeeStoredFault() const override { return inner_.employeeStoredFault(); }

private:
    // The income grouping is the reader's answer for RetSemBas.
    static bool isIncomeGrouping(std::string_view name) { return name.size() == 9 && rtupper(name) == "RETSEMBAS"; }
    void noteIncomeGrouping(std::string_view name, std::string_view value) {
        if (isIncomeGrouping(name)) incomeGrouping_ = std::string(rtrim(value));
    }

    void noteWindow(std::string_view employee, DayNumber f, DayNumber l) {
        if (last_ == nullptr || lastCode_ != employee) {
            dropIfPeriod();
            lastCode_.assign(employee);
            last_ = &windows_.try_emplace(lastCode_, IncomeWindow{f, l}).first->second;
        }
        last_->first = std::min(last_->first, f);
        last_->last = std::max(last_->last, l);
    }

    // The last employee's window, once his sums are done, when it is the
    // period's.
    void dropIfPeriod() {
        if (last_ != nullptr && period_.first != 0 && last_->first == period_.first && last_->last == period_.last) {
            windows_.erase(lastCode_);
            last_ = nullptr;
            lastCode_.clear();
        }
    }

    host::PayrollServices& inner_;
    const std::map<std::string, std::string> overrides_;
    const std::uint64_t generation_ = host::newParameterGeneration();  // what a slot's override was looked up in
    std::string incomeGrouping_;
    IncomeWindow period_;
    IncomeWindows windows_;
    std::string lastCode_;
    IncomeWindow* last_ = nullptr;
};

// Passes every operation to another database.
class ForwardingDatabase : public host::Database {
public:
    explicit ForwardingDatabase(host::Database& inner) : inner_(inner) {}
    bool send(host::Table t, std::string_view sql) override { return inner_.send(t, sql); }
    bool next(host::Table t) override { return inner_.next(t); }
    bool getByKey(host::Table t) override { return inner_.getByKey(t); }
    bool add(host::Table t) override { return inner_.add(t); }
    bool put(host::Table t) override { return inner_.put(t); }
    void openRelation() override { inner_.openRelation(); }
    void closeRelation() override { inner_.closeRelation(); }
    const host::DbError& lastError() const override { return inner_.lastError(); }
    bool fetchFailed() const override { return inner_.fetchFailed(); }
    long countRows(std::string_view sql) override { return inner_.countRows(sql); }
    void beginRun() override { inner_.beginRun(); }
    void endRun() override { inner_.endRun(); }
    const host::RunStop& runStop() const override { return inner_.runStop(); }
    bool acquireRunLock(long waitMs) override { return inner_.acquireRunLock(waitMs); }
    void releaseRunLock() override { inner_.releaseRunLock(); }
    bool runLockIsFree() override { return inner_.runLockIsFree(); }
    bool openRunRecord(const host::RunDescription& d) override { return inner_.openRunRecord(d); }
    bool recordEmployee(const host::EmployeeOutcome& o) override { return inner_.recordEmployee(o); }
    bool guardCommits(const std::function<bool()>& guard) override { return inner_.guardCommits(guard); }
    bool recordEmployee(host::EmployeeOutcome&& o) override { return inner_.recordEmployee(std::move(o)); }
    bool closeRunRecord(const host::RunEnd& e) override { return inner_.closeRunRecord(e); }

protected:
    host::Database& inner_;
};

// Tells the parameter reader each employee's outcome as it is recorded, so
// that it keeps only the income windows the end of the run looks at.
class SettlingDatabase : public ForwardingDatabase {
public:
    SettlingDatabase(host::Database& inner, OverrideServices& services)
        : ForwardingDatabase(inner), services_(services) {}
    bool recordEmployee(const host::EmployeeOutcome& o) override {
        services_.settle(o);
        return inner_.recordEmployee(o);
    }
    bool recordEmployee(host::EmployeeOutcome&& o) override {
        services_.settle(o);
        return inner_.recordEmployee(std::move(o));
    }

private:
    OverrideServices& services_;
};

// Passes every operation to the host's database but keeps the run out of
// the record and the trace: the run's employees' outcomes are kept in memory
// instead (without their figures and lines). Used for a dry run that leaves
// no trace in the company, such as the one `validate` makes.
class UnrecordedDatabase : public ForwardingDatabase {
public:
    explicit UnrecordedDatabase(host::Database& inner) : ForwardingDatabase(inner) {}
    bool add(host::Table t) override { return t == host::Table::RRU ? true : inner_.add(t); }
    bool openRunRecord(const host::RunDescription&) override { return true; }
    bool recordEmployee(host::EmployeeOutcome&& o) override { return recordEmployee(std::as_const(o)); }
    bool recordEmployee(const host::EmployeeOutcome& o) override {
        // Only who was not calculated, stored or taken in.
        if (o.fate != host::Fate::LeftOut && o.fate != host::Fate::NotCalculated && o.fate != host::Fate::NotStored)
            return true;
        host::EmployeeOutcome kept;
        kept.employee = o.employee;
        kept.name = o.name;
        kept.fate = o.fate;
        kept.reason = o.reason;
        outcomes.push_back(std::move(kept));
        return true;
    }
    bool closeRunRecord(const host::RunEnd&) override { return true; }

    std::vector<host::EmployeeOutcome> outcomes;
};

}  // namespace srfs::cli
