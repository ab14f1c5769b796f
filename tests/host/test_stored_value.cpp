// Stored values read strictly: what reads as an amount or a date, and the
// same verdict from the SQL condition that finds such rows in a whole table.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host/stored_value.h"
#include "sqlite_test_db.h"

namespace srfs::test {
namespace {

using host::StoredKind;
using host::StoredValue;
using Type = StoredValue::Type;

// The fields are filled in the order type, number, text, so the text stays empty. An INTEGER value
// has to pass its type, because the default is Real.
StoredValue number(double v, Type t = Type::Real) { return {t, v, {}}; }
StoredValue text(std::string_view s) { return {Type::Text, 0, s}; }

// Each case compares the whole message, so a change of wording fails here too. The limit is
// inclusive: 1e13 reads and 1e300 does not. An empty text counts like NULL for a date, a fault
// unless the column is nullable.
TEST(StoredValue, AmountsAndDatesReadStrictly) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        StoredKind kind;
        StoredValue value;
        bool nullable;
        const char* fault;  // "" when it reads
    } cases[] = {
        {StoredKind::Amount, number(1250000.5), false, ""},
        {StoredKind::Amount, number(-3, Type::Integer), false, ""},
        {StoredKind::Amount, number(1e13), false, ""},
        {StoredKind::Amount, number(1e300), false, "holds 1e+300, beyond any payroll amount (at most 10^13)"},
        {StoredKind::Amount, number(-inf), false, "holds -Infinity, beyond any payroll amount (at most 10^13)"},
        {StoredKind::Amount, number(std::nan("")), false, "holds NaN, beyond any payroll amount (at most 10^13)"},
        {StoredKind::Amount, text("1.234,50"), false, "holds the text '1.234,50', not a number"},
        {StoredKind::Amount, {Type::Blob, 0, {}}, false, "holds a blob, not a number"},
        {StoredKind::Amount, {}, false, "is empty (NULL)"},
        {StoredKind::Amount, {}, true, ""},
        {StoredKind::Date, text("2016-02-29"), false, ""},
        {StoredKind::Date, text("2016-02-30"), false, "holds '2016-02-30', not a day of the calendar (YYYY-MM-DD)"},
        {StoredKind::Date, text("15/01/2016"), false, "holds '15/01/2016', not a day of the calendar (YYYY-MM-DD)"},
        {StoredKind::Date, number(42370), false, "holds the number 42370, not a date"},
        {StoredKind::Date, text(""), false, "is empty, not a date"},
        {StoredKind::Date, text(""), true, ""},
        {StoredKind::Date, {}, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::storedValueFault(c.kind, c.value, c.nullable), c.fault)
            << (c.value.type == Type::Text ? std::string(c.value.text) : std::to_string(c.value.number));
}

// The SQL condition finds exactly the rows the reader refuses.
TEST(StoredValue, TheTableConditionAgreesWithTheReader) {
    TestDb db;
    // Each row has at most one bad column, so the employee number names the case: in VALOR 2 is
    // text, 3 too large, 4 NULL and 5 a blob; in CANTIDAD 6 is text; in FECHA 7 is NULL and 8
    // empty. Row 1 must pass, even with its NULL CANTIDAD.
    db.exec(
        "INSERT INTO MOV(EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD) VALUES "
        "('1', 'A', '2016-01-15', 100, NULL), ('2', 'A', '2016-01-15', 'abc', 0), ('3', 'A', '2016-01-15', 1e300, 0),"
        "('4', 'A', '2016-01-15', NULL, 0), ('5', 'A', '2016-01-15', x'00', 0), ('6', 'A', '2016-01-15', 5, 'x'),"
        "('7', 'A', NULL, 5, 0), ('8', 'A', '', 5, 0)");
    std::string refused;
    for (const host::TypedColumn& c : host::kTypedColumns) {
        if (std::string(c.table) != "MOV") continue;
        // The inner query sorts the rows before group_concat joins them, so that the list can be
        // compared as one string.
        const std::string rows = db.text("SELECT group_concat(EMPLEADO, ' ') FROM (SELECT EMPLEADO FROM MOV WHERE " +
                                         host::sqliteFaultCondition(c) + " ORDER BY EMPLEADO)");
        refused += std::string(c.column) + ": " + rows + "; ";
    }
    // The columns come in the order of kTypedColumns, so reordering that table, or adding a MOV
    // column to it, changes this string even when every condition is right.
    EXPECT_EQ(refused, "VALOR: 2 3 4 5; CANTIDAD: 6; FECHA: 7 8; ");
}

}  // namespace
}  // namespace srfs::test
