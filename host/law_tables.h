// The values of the tax unit (UVT) and the withholding tables the law set
// from 2016 on, as the host stores them in every new database and adds to an
// older one when it upgrades it: the UVT in ESSO (TABLA 'UVT') and the tables
// in TIM under the class "LEY", each table with the year from which it
// applies (TIM.ANO). A company's own rows are never replaced: a UVT the
// company already has for a year stays, and its own classes keep their rows.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace srfs::host::law {

struct UvtValue {
    int year;
    double value;             // pesos
    std::string_view source;  // the resolution that fixed it
};

// clang-format off
inline constexpr UvtValue kUvt[] = {
    {2016, 29753, "DIAN, resolution of the UVT for 2016 (ET art. 868)"},
    {2017, 31859, "DIAN Resolución 000071 de 2016"},
    {2018, 33156, "DIAN Resolución 000063 de 2017"},
    {2019, 34270, "DIAN Resolución 000056 de 2018"},
    {2020, 35607, "DIAN Resolución 000084 de 2019"},
    {2021, 36308, "DIAN, resolution of the UVT for 2021 (ET art. 868)"},
    {2022, 38004, "DIAN Resolución 000140 de 2021"},
    {2023, 42412, "DIAN, resolution of the UVT for 2023 (ET art. 868)"},
    {2024, 47065, "DIAN, resolution of the UVT for 2024 (ET art. 868)"},
    {2025, 49799, "DIAN, resolution of the UVT for 2025 (ET art. 868)"},
    {2026, 52374, "DIAN Resolución 000238 de 2025"},
};
// clang-format on

// One bracket of a withholding table, in UVT of the monthly taxable base:
// over `from` up to `to` (no upper bound when `to` is negative), the tax is
// (base - from) x rate % + plus UVT.
struct LawBracket {
    double from, to, rate, plus;
};

struct LawTable {
    int from;                 // first tax year it applies to
    std::string_view source;  // law and article
    std::span<const LawBracket> brackets;
};

// clang-format off
inline constexpr LawBracket kTable2016[] = {
    {0, 95, 0, 0}, {95, 150, 19, 0}, {150, 360, 28, 10}, {360, -1, 33, 69},
};
inline constexpr LawBracket kTable2019[] = {
    {0, 95, 0, 0}, {95, 150, 19, 0}, {150, 360, 28, 10}, {360, 640, 33, 69},
    {640, 945, 35, 162}, {945, 2300, 37, 268}, {2300, -1, 39, 770},
};
inline constexpr LawTable kTables[] = {
    {2016, "ET art. 383 as in force in 2016", kTable2016},
    {2019, "ET art. 383 (Ley 1943 de 2018 art. 34; re-enacted by Ley 2010 de 2019 from 2020)", kTable2019},
};
// clang-format on

// The class under which the law's tables are stored.
inline constexpr std::string_view kLawClass = "LEY";

// The statements that add the law's values a database lacks, the same on
// SQLite and PostgreSQL: every UVT of kUvt whose year ESSO has no UVT for,
// the tables of kTables under class "LEY" when that class has no rows, and,
// with `everyClass`, the latest table of the law for every other class whose
// rows hold no year (a company's table from before the tables were dated)
// and that has no table dated that year or later. Separated by ";".
std::string lawDataSql(bool everyClass);

}  // namespace srfs::host::law
