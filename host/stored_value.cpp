/*
 * Judges single database values against the kind their column must hold and words what is wrong as
 * a phrase. An empty string means no fault. The same question is also built as SQL text, so a
 * whole table can be searched inside SQLite; a change to either form needs the matching change in
 * the other.
 */
#include "host/stored_value.h"

#include <cmath>
#include <cstdio>

#include "host/dates.h"

namespace srfs::host {

namespace {

std::string quotedShort(std::string_view s) {
    constexpr std::size_t kShown = 40;
    std::string out = "'";
    // Control bytes become '?' so a stored line break cannot split the message.
    for (char c : s.substr(0, kShown)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    out += s.size() > kShown ? "...'" : "'";
    return out;
}

std::string shownNumber(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

}  // namespace

std::string storedValueFault(StoredKind kind, const StoredValue& v, bool nullable) {
    using Type = StoredValue::Type;
    if (v.type == Type::Null) return nullable ? std::string() : std::string("is empty (NULL)");
    if (v.type == Type::Blob)
        return kind == StoredKind::Date ? "holds a blob, not a date" : "holds a blob, not a number";
    if (kind == StoredKind::Amount) {
        if (v.type == Type::Text) return "holds the text " + quotedShort(v.text) + ", not a number";
        // NaN compares false with any limit, so only the isfinite test catches it.
        if (!std::isfinite(v.number) || std::fabs(v.number) > kLargestStoredAmount)
            return "holds " + shownNumber(v.number) + ", beyond any payroll amount (at most 10^13)";
        return {};
    }
    if (v.type != Type::Text) return "holds the number " + shownNumber(v.number) + ", not a date";
    // Must come before the parse, or a nullable '' would be reported as a bad day.
    if (v.text.empty()) return nullable ? std::string() : std::string("is empty, not a date");
    if (!parseIsoDate(v.text)) return "holds " + quotedShort(v.text) + ", not a day of the calendar (YYYY-MM-DD)";
    return {};
}

std::string storedValuePlace(std::string_view table, long long rowid, std::string_view column) {
    return std::string(table) + " row " + std::to_string(rowid) + ", " + std::string(column);
}

std::string sqliteFaultCondition(const TypedColumn& c) {
    const std::string col = c.column;
    const std::string null = c.nullable ? "0" : "1";
    if (c.kind == StoredKind::Amount)
        return "CASE typeof(" + col + ") WHEN 'null' THEN " + null + " WHEN 'integer' THEN abs(" + col +
               ") > 1e13 WHEN 'real' THEN NOT (abs(" + col + ") <= 1e13) ELSE 1 END";
    // The '+0 days' modifier makes SQLite normalise the day: '2023-02-30' comes back as
    // '2023-03-02' and so differs. IS NOT also yields true when date() returns NULL for unreadable
    // text, where <> would yield NULL.
    return "CASE typeof(" + col + ") WHEN 'null' THEN " + null + " WHEN 'text' THEN (" + col + " = '' AND " + null +
           ") OR (" + col + " <> '' AND (length(" + col + ") <> 10 OR date(" + col + ", '+0 days') IS NOT " + col +
           ")) ELSE 1 END";
}

std::vector<TypedColumn> typedColumnsOf(std::string_view table) {
    std::vector<TypedColumn> cols;
    // Compares contents, case included; an unlisted table gives an empty vector.
    for (const TypedColumn& c : kTypedColumns)
        if (table == c.table) cols.push_back(c);
    return cols;
}

}  // namespace srfs::host
