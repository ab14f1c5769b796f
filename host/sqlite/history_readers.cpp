#include "host/sqlite/history_readers.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/sqlite/sqlite_internal.h"

namespace srfs::host {

using namespace sqlite;

namespace {

// Day bounds of a history read as ISO texts, which compare as the dates do.
std::string lowerDateText(DayNumber d) { return d <= 0 ? std::string() : isoDate(d); }
std::string upperDateText(DayNumber d) {
    static const DayNumber kLastDay = dayNumber(9999, 12, 31);
    return isoDate(d < kLastDay ? d : kLastDay);
}

constexpr const char* kReadCache = "PRAGMA cache_size=-256";

constexpr const char* kHistorySql =
    "SELECT CONCEPTO, FECHA, VALOR, CANTIDAD FROM MOV WHERE EMPLEADO = ?1 AND FECHA BETWEEN ?2 AND ?3 "
    "ORDER BY FECHA";
// The same rows in the same order (the same index, read the same way) with
// their row ids: read again only to name the row of a value that does not
// read as its type, so that the usual read does not fetch a row id for
// every movement.
constexpr const char* kHistoryRowIdsSql =
    "SELECT CONCEPTO, FECHA, VALOR, CANTIDAD, rowid FROM MOV WHERE EMPLEADO = ?1 AND FECHA BETWEEN ?2 AND ?3 "
    "ORDER BY FECHA";

// The value's text, "" for NULL.
std::string_view valueText(sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    if (!p) return {};
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

// The groupings of the concepts one history read meets, remembered by the
// concept's code so that its rows, a few concepts over and over, look the
// code up once each: a code of up to 8 characters packed into a number is
// its own key (a longer one is looked up every time). Direct-mapped: a code
// that lands on a slot taken by another replaces it.
class ConceptGroupings {
public:
    explicit ConceptGroupings(const GroupsOfConcept& groups) : groups_(groups) {}
    // The concept's groupings (its code right-trimmed), null when it has none.
    const std::vector<GroupingMember>* find(std::string_view code) {
        if (code.size() > sizeof(std::uint64_t)) return lookUp(code);
        std::uint64_t key = 0;
        if (!code.empty()) std::memcpy(&key, code.data(), code.size());
        constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ULL;
        Slot& slot = slots_[((key ^ code.size()) * kSpread) >> kShift];
        if (slot.filled && slot.key == key && slot.size == code.size()) return slot.members;
        slot = {key, code.size(), lookUp(code), true};
        return slot.members;
    }

private:
    const std::vector<GroupingMember>* lookUp(std::string_view code) const {
        auto it = groups_.find(code);
        return it == groups_.end() ? nullptr : &it->second;
    }
    struct Slot {
        std::uint64_t key = 0;
        std::size_t size = 0;
        const std::vector<GroupingMember>* members = nullptr;
        bool filled = false;
    };
    static constexpr int kShift = 58;  // 64 slots
    const GroupsOfConcept& groups_;
    std::array<Slot, std::size_t{1} << (64 - kShift)> slots_{};
};

// The row id of the history read's row number `n` (from 0), read again on
// the statement's connection; false when it cannot be read (the error is
// the connection's).
bool historyRowId(sqlite3* db, std::string_view employee, const std::string& lower, const std::string& upper, long n,
                  long long& rowid) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, kHistoryRowIdsSql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return false;
    }
    bindText(s, 1, employee);
    bindText(s, 2, lower);
    bindText(s, 3, upper);
    bool found = false;
    for (long row = 0; sqlite3_step(s) == SQLITE_ROW; ++row)
        if (row == n) {
            rowid = sqlite3_column_int64(s, 4);
            found = true;
            break;
        }
    return sqlite3_finalize(s) == SQLITE_OK && found;
}

constexpr const char* kVariablesSql = "SELECT NUMERO, VALOR, rowid FROM VTR WHERE EMPLEADO = ?1";
constexpr const char* kEmployeeVariableSql =
    "SELECT EMPLEADO, VARIABLE, VALOR, COD_AUX FROM EMV WHERE EMPLEADO = ?1 AND VARIABLE = ?2";

}  // namespace

const char* historySql() { return kHistorySql; }
const char* variablesSql() { return kVariablesSql; }
const char* employeeVariableSql() { return kEmployeeVariableSql; }
const char* readCachePragma() { return kReadCache; }

bool readWorkVariables(sqlite3_stmt* s, std::string_view employee, std::vector<WorkVariable>& out) {
    out.clear();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    bindText(s, 1, employee);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        // A number that is not whole matches no variable number.
        if (sqlite3_column_type(s, 0) != SQLITE_INTEGER) continue;
        const WorkVariable w{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 2), sqlite3_column_double(s, 1)};
        // The first row of a number (the lowest rowid) wins, in whatever
        // order the rows come.
        auto it = std::find_if(out.begin(), out.end(), [&](const WorkVariable& v) { return v.number == w.number; });
        if (it == out.end())
            out.push_back(w);
        else if (w.row < it->row)
            *it = w;
    }
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

bool readEmployeeVariable(sqlite3_stmt* s, std::string_view employee, std::string_view variable, bool& found,
                          std::array<std::string, 4>& row) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    bindText(s, 1, employee);
    bindText(s, 2, variable);
    const int rc = sqlite3_step(s);
    found = rc == SQLITE_ROW;
    if (found)
        for (int i = 0; i < 4; ++i) row[static_cast<std::size_t>(i)].assign(columnText(s, i));
    sqlite3_reset(s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool readHistory(sqlite3_stmt* s, std::string_view employee, DayNumber first, DayNumber last,
                 const GroupsOfConcept& groups, std::vector<std::vector<Movement>>& into, std::string& fault) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    const std::string lower = lowerDateText(first), upper = upperDateText(last);
    bindText(s, 1, employee);
    bindText(s, 2, lower);
    bindText(s, 3, upper);
    // Rows come in date order, many on the same date: the date text is
    // converted once per date. Each column is taken once as the row holds
    // it, then read as what it is.
    std::string lastDate;
    DayNumber day = 0;
    ConceptGroupings conceptGroupings(groups);
    int rc;
    long row = -1;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        ++row;
        std::string_view date = valueText(sqlite3_column_value(s, 1));
        if (date != lastDate) {
            lastDate.assign(date);
            auto d = parseIsoDate(date);
            day = d ? *d : 0;
        }
        const std::vector<GroupingMember>* members =
            conceptGroupings.find(rtrim(valueText(sqlite3_column_value(s, 0))));
        if (members == nullptr) continue;
        sqlite3_value* const valorValue = sqlite3_column_value(s, 2);
        sqlite3_value* const cantidadValue = sqlite3_column_value(s, 3);
        const int valorType = sqlite3_value_type(valorValue), cantidadType = sqlite3_value_type(cantidadValue);
        const double valor = sqlite3_value_double(valorValue);
        const double cantidad = sqlite3_value_double(cantidadValue);
        // A movement the rules count must read as what it is; the first that
        // does not is named, and the employee is not calculated. (The usual
        // row, a date and two numbers in range, costs two comparisons here.)
        const bool plain =
            day > 0 && (valorType == SQLITE_FLOAT || valorType == SQLITE_INTEGER) &&
            std::fabs(valor) <= kLargestStoredAmount &&
            (cantidadType == SQLITE_NULL || ((cantidadType == SQLITE_FLOAT || cantidadType == SQLITE_INTEGER) &&
                                             std::fabs(cantidad) <= kLargestStoredAmount));
        if (!plain && fault.empty()) {
            static constexpr struct {
                int col;
                const char* name;
                StoredKind kind;
                bool nullable;
            } kChecked[] = {{1, "FECHA", StoredKind::Date, false},
                            {2, "VALOR", StoredKind::Amount, false},
                            {3, "CANTIDAD", StoredKind::Amount, true}};
            for (const auto& c : kChecked)
                if (std::string why = storedValueFault(c.kind, storedValueAt(s, c.col), c.nullable); !why.empty()) {
                    // The row is named by its row id, read again for it; a
                    // read that cannot tell it fails as a read.
                    long long rowid = 0;
                    if (!historyRowId(sqlite3_db_handle(s), employee, lower, upper, row, rowid)) {
                        sqlite3_reset(s);
                        return false;
                    }
                    fault = storedValuePlace("MOV", rowid, c.name) + " " + why;
                    break;
                }
        }
        if (day <= 0) continue;
        for (const GroupingMember& m : *members)
            into[m.grouping].push_back({day, valor * m.factor, cantidad * m.factor});
    }
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

bool HistoryReaders::FileId::names(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

HistoryReaders::HistoryReaders(const std::string& path, FileId file, int threads, const GroupsOfConcept& groups)
    : path_(path), file_(file), groups_(groups) {
    for (int i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this, i] { work(static_cast<std::size_t>(i)); });
        } catch (const std::system_error&) {
            break;  // fewer readers, or none: the host reads the rest itself
        }
    }
}

HistoryReaders::~HistoryReaders() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
        queued_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void HistoryReaders::request(const std::deque<std::string>& employees, DayNumber first, DayNumber last,
                             std::size_t groupings, std::string_view variable) {
    if (threads_.empty() || employees.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        for (const std::string& e : employees) {
            auto r = std::make_shared<HistoryRead>();
            r->employee = e;
            r->first = first;
            r->last = last;
            r->groupings = groupings;
            r->emvVariable.assign(variable);
            handedIn_.push_back(r);
            queued_.push_back(std::move(r));
        }
    }
    wake_.notify_all();
}

bool HistoryReaders::take(std::string_view employee, HistoryRead& out) {
    std::unique_lock<std::mutex> lock(m_);
    auto it = std::find_if(handedIn_.begin(), handedIn_.end(),
                           [&](const std::shared_ptr<HistoryRead>& r) { return r->employee == employee; });
    if (it == handedIn_.end()) return false;
    std::shared_ptr<HistoryRead> r = *it;
    // The employees before it were passed by: their reads are not needed.
    for (auto p = handedIn_.begin(); p != it; ++p) {
        auto q = std::find(queued_.begin(), queued_.end(), *p);
        if (q != queued_.end()) queued_.erase(q);
    }
    handedIn_.erase(handedIn_.begin(), it + 1);
    // Not started yet (the readers are behind): the run reads it itself
    // rather than wait for a reader to start.
    if (auto q = std::find(queued_.begin(), queued_.end(), r); q != queued_.end()) {
        queued_.erase(q);
        return false;
    }
    ready_.wait(lock, [&] { return r->done || stop_; });
    if (!r->done) return false;
    out = std::move(*r);
    return true;
}

void HistoryReaders::giveBack(std::vector<std::vector<Movement>>&& lists) {
    // As many as there can be reads waiting to be taken, and no more.
    constexpr std::size_t kMaxSpare = 64;
    std::lock_guard<std::mutex> lock(m_);
    if (spare_.size() < kMaxSpare) spare_.push_back(std::move(lists));
}

std::size_t HistoryReaders::pending() const {
    std::lock_guard<std::mutex> lock(m_);
    return handedIn_.size();
}

void HistoryReaders::work(std::size_t) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    sqlite3_stmt* v = nullptr;
    sqlite3_stmt* e = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* end = nullptr;
    auto prepare = [&](const char* sql, sqlite3_stmt*& out) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &out, nullptr) != SQLITE_OK) {
            sqlite3_finalize(out);
            out = nullptr;
        }
    };
    try {
        db = openConnection(path_, true);
        if (file_.names(path_)) {
            sqlite3_exec(db, kReadCache, nullptr, nullptr, nullptr);
            prepare(kHistorySql, s);
            prepare(kVariablesSql, v);
            prepare(kEmployeeVariableSql, e);
            prepare("BEGIN", begin);
            prepare("COMMIT", end);
        }
    } catch (...) { db = nullptr; }
    for (;;) {
        std::shared_ptr<HistoryRead> r;
        {
            std::unique_lock<std::mutex> lock(m_);
            wake_.wait(lock, [&] { return stop_ || !queued_.empty(); });
            if (stop_) break;
            r = std::move(queued_.front());
            queued_.pop_front();
            if (!spare_.empty()) {
                r->movements = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        // Without a connection the reads fail and the host makes them itself.
        bool ok = false, variablesOk = false, emvOk = false;
        // An employee's reads in one read transaction of the file: one
        // look at the log's index for the three of them rather than one
        // each (without it each statement takes its own).
        const bool together = begin && end && sqlite3_step(begin) == SQLITE_DONE;
        if (begin) sqlite3_reset(begin);
        if (s) {
            for (auto& list : r->movements) list.clear();
            r->movements.resize(r->groupings);
            r->fault.clear();
            ok = readHistory(s, r->employee, r->first, r->last, groups_, r->movements, r->fault);
        }
        if (v) variablesOk = readWorkVariables(v, r->employee, r->variables);
        if (e && !r->emvVariable.empty())
            emvOk = readEmployeeVariable(e, r->employee, r->emvVariable, r->emvFound, r->emvRow);
        if (together) {
            // A read transaction ends without writing anything; when it
            // cannot end so, it is rolled back (the reads stand either way).
            const bool ended = sqlite3_step(end) == SQLITE_DONE;
            sqlite3_reset(end);
            if (!ended && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        {
            std::lock_guard<std::mutex> lock(m_);
            r->ok = ok;
            r->variablesOk = variablesOk;
            r->emvOk = emvOk;
            r->done = true;
        }
        ready_.notify_all();
    }
    sqlite3_finalize(s);
    sqlite3_finalize(v);
    sqlite3_finalize(e);
    sqlite3_finalize(begin);
    sqlite3_finalize(end);
    if (db) sqlite3_close_v2(db);
}

}  // namespace srfs::host
