// Stored values read strictly: a value the rules read that does not read as
// its column's type (text or a blob in an amount, 1e300, a date that is not a
// day of the calendar, NULL where the rules need a value) is a data error,
// never a 0. The hosts ask this while they read; `srfs1 validate` names such
// rows the same way.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace srfs::host {

// The largest amount a payroll value holds, as import takes it.
inline constexpr double kLargestStoredAmount = 1e13;

// What a stored value must read as.
enum class StoredKind {
    Amount,  // a finite number of at most 10^13 in size (money, quantities, rates, factors)
    Date,    // an ISO date YYYY-MM-DD that is a day of the calendar
};

// A stored value as the database hands it over.
struct StoredValue {
    enum class Type { Null, Integer, Real, Text, Blob };
    Type type = Type::Null;
    double number = 0;      // Integer or Real
    std::string_view text;  // Text
};

// Empty when v reads as kind (NULL and, for a date, '' read as "no value"
// when nullable); otherwise why not, in English, as kept in a run's record:
// "holds the text 'abc', not a number".
std::string storedValueFault(StoredKind kind, const StoredValue& v, bool nullable);

// The place of a value: "MOV row 1234, VALOR".
std::string storedValuePlace(std::string_view table, long long rowid, std::string_view column);

// The stored columns the run reads as numbers or dates.
struct TypedColumn {
    const char* table;
    const char* column;
    StoredKind kind;
    bool nullable;  // NULL (and '' for a date) means "no value" there
};
inline constexpr std::array<TypedColumn, 24> kTypedColumns = {{
    {"MOV", "VALOR", StoredKind::Amount, false},       {"MOV", "CANTIDAD", StoredKind::Amount, true},
    {"MOV", "FECHA", StoredKind::Date, false},         {"EMP", "PORC_RFTE", StoredKind::Amount, true},
    {"EMP", "FACT_PREST", StoredKind::Amount, true},   {"EMP", "F_ANTIGUEDAD", StoredKind::Date, true},
    {"EMR", "F_ANTIGUEDAD", StoredKind::Date, true},   {"EMR", "F_RETIRO", StoredKind::Date, true},
    {"PRF", "N_VAR_TRAB", StoredKind::Amount, true},   {"PRF", "VRB_SLD", StoredKind::Amount, true},
    {"PRF", "PRC_OBL", StoredKind::Amount, true},      {"PRF", "EXN_SEM", StoredKind::Amount, true},
    {"TIM", "DESDE_UVT", StoredKind::Amount, true},    {"TIM", "HASTA_UVT", StoredKind::Amount, true},
    {"TIM", "TASA", StoredKind::Amount, true},         {"TIM", "DESCUENTO_UVT", StoredKind::Amount, true},
    {"TIM", "ADICION_UVT", StoredKind::Amount, true},  {"VSY", "SAL_MIN_LEGA", StoredKind::Amount, true},
    {"VSY", "SAL_MIN_EMPR", StoredKind::Amount, true}, {"VSY", "SAL_MIN_CONV", StoredKind::Amount, true},
    {"VSY", "PORC_SAL_INT", StoredKind::Amount, true}, {"ESSO", "VALOR", StoredKind::Amount, true},
    {"AGR", "FACTOR", StoredKind::Amount, true},       {"VTR", "VALOR", StoredKind::Amount, true},
}};

// The typed columns of one table, in the order above.
std::vector<TypedColumn> typedColumnsOf(std::string_view table);

// An SQLite condition, over the column as named, true for a row whose value
// does not read as the column's kind (the same test as storedValueFault), for
// finding such rows of a whole table at once.
std::string sqliteFaultCondition(const TypedColumn& c);

}  // namespace srfs::host
