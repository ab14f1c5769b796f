// A count of a table's rows by two of its columns: on a file, ranges of the
// first column read side by side on read-only connections of their own,
// every value checked as the hosts read it; otherwise through the one
// connection, a group at a time.
#include <fmt/format.h>

#include <cmath>
#include <future>

#include "host/database/db_internal.h"
#include "host/host_error.h"
#include "host/i18n.h"
#include "host/services_common.h"
#include "host/text.h"

namespace srfs::host::db {

namespace {

// Adds a part's counts and faults to the whole, the faults up to the limit.
void addPart(CountedRows& whole, CountedRows&& part, std::size_t limit) {
    for (const auto& [k, n] : part.byFirst) whole.byFirst[k] += n;
    for (const auto& [k, n] : part.bySecond) whole.bySecond[k] += n;
    for (CountedRows::Fault& f : part.faults)
        if (whole.faults.size() < limit) whole.faults.push_back(std::move(f));
}

// One range of a file, on a read-only connection of its own (no locking of
// its own: it is used by one thread).
CountedRows countRange(const std::string& path, const CountedRead& read, const std::string& low,
                       const std::string& high) {
    CountedRows m;
    std::string where;
    if (!low.empty()) where = fmt::format(" WHERE {} >= ?1", read.first);
    if (!high.empty()) where += fmt::format("{} {} < ?2", where.empty() ? " WHERE" : " AND", read.first);
    std::string columns = read.first + ", " + read.second;
    for (const TypedColumn& col : read.checked) columns += std::string(", ") + col.column;
    const int rowAt = 2 + static_cast<int>(read.checked.size());
    sqlite3* h = nullptr;
    sqlite3_stmt* st = nullptr;
    struct Close {
        sqlite3*& h;
        sqlite3_stmt*& st;
        ~Close() {
            sqlite3_finalize(st);
            sqlite3_close(h);
        }
    } close{h, st};
    auto fail = [&] {
        throw host::DatabaseFault(_f("The rows of {} in {} could not be read ({}); check the file and run again.",
                                     read.table, path, h ? sqlite3_errmsg(h) : "out of memory"));
    };
    if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) fail();
    sqlite3_busy_timeout(h, 30000);
    const std::string sql = fmt::format("SELECT {}, rowid FROM {}{}", columns, read.table, where);
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) fail();
    if (!low.empty()) sqlite3_bind_text(st, 1, low.data(), static_cast<int>(low.size()), SQLITE_TRANSIENT);
    if (!high.empty()) sqlite3_bind_text(st, 2, high.data(), static_cast<int>(high.size()), SQLITE_TRANSIENT);
    auto textOf = [&](int i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        return rtrim(std::string_view(t ? t : "", t ? static_cast<std::size_t>(sqlite3_column_bytes(st, i)) : 0));
    };
    TextMap<long> seconds;
    std::string last;
    long* count = nullptr;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const std::string_view first = textOf(0);
        if (count == nullptr || first != last) {
            last.assign(first);
            count = &m.byFirst[last];
        }
        ++*count;
        const std::string_view second = textOf(1);
        if (auto it = seconds.find(second); it != seconds.end())
            ++it->second;
        else
            seconds.emplace(std::string(second), 1);
        // Each value as the hosts read it.
        for (std::size_t c = 0; c < read.checked.size(); ++c) {
            const TypedColumn& col = read.checked[c];
            const int at = 2 + static_cast<int>(c);
            const int t = sqlite3_column_type(st, at);
            if ((t == SQLITE_FLOAT || t == SQLITE_INTEGER) && col.kind == StoredKind::Amount &&
                std::fabs(sqlite3_column_double(st, at)) <= kLargestStoredAmount)
                continue;  // the common cases, at once
            if (t == SQLITE_NULL && col.nullable) continue;
            // A date of ten characters: the table's check took only days of
            // the calendar in that form.
            if (t == SQLITE_TEXT && col.kind == StoredKind::Date && sqlite3_column_bytes(st, at) == 10) continue;
            StoredValue v;
            v.type = t == SQLITE_NULL      ? StoredValue::Type::Null
                     : t == SQLITE_INTEGER ? StoredValue::Type::Integer
                     : t == SQLITE_FLOAT   ? StoredValue::Type::Real
                     : t == SQLITE_TEXT    ? StoredValue::Type::Text
                                           : StoredValue::Type::Blob;
            v.number = sqlite3_column_double(st, at);
            const std::string text(t == SQLITE_NULL ? std::string_view() : textOf(at));
            v.text = text;
            if (storedValueFault(col.kind, v, col.nullable).empty() || m.faults.size() >= read.faultLimit) continue;
            m.faults.push_back({last, sqlite3_column_int64(st, rowAt), col, v.type, text});
        }
    }
    if (rc != SQLITE_DONE) fail();
    m.bySecond.insert(seconds.begin(), seconds.end());
    return m;
}

}  // namespace

CountedRows Db::countRows(const CountedRead& read) {
    if (pg_ || inTransaction()) return countGroups(read);
    return countFileRanges(read);
}

CountedRows Db::countFileRanges(const CountedRead& read) {
    // No bounds: the whole table, one range.
    const std::vector<std::string> bounds = read.bounds.size() < 2 ? std::vector<std::string>{"", ""} : read.bounds;
    std::vector<std::future<CountedRows>> parts;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        parts.push_back(std::async(std::launch::async, [this, &read, low = bounds[i], high = bounds[i + 1]] {
            return countRange(name_, read, low, high);
        }));
    // Every part is waited for before a failure travels on: none outlives
    // the read it refers to.
    for (auto& part : parts) part.wait();
    CountedRows m;
    for (auto& part : parts) addPart(m, part.get(), read.faultLimit);
    return m;
}

CountedRows Db::countGroups(const CountedRead& read) {
    std::string notNumber;
    for (const TypedColumn& col : read.checked)
        if (col.kind == StoredKind::Amount) notNumber += (notNumber.empty() ? "" : " OR ") + notNumberSql(col.column);
    CountedRows m;
    Stmt s =
        prepare(fmt::format("SELECT {0}, {1}, count(*), sum(CASE WHEN {2} THEN 1 ELSE 0 END) FROM {3} "
                            "GROUP BY {0}, {1}",
                            read.first, read.second, notNumber.empty() ? "1 = 0" : notNumber, read.table));
    while (s.step()) {
        const long n = static_cast<long>(s.whole(2));
        const std::string first(rtrim(s.text(0)));
        m.byFirst[first] += n;
        m.bySecond[std::string(rtrim(s.text(1)))] += n;
        if (s.whole(3) > 0 && m.faults.size() < read.faultLimit) m.faults.push_back({first, {}, {}, {}, {}});
    }
    return m;
}

}  // namespace srfs::host::db
