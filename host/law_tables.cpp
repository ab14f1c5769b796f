#include "host/law_tables.h"

#include <fmt/format.h>

namespace srfs::host::law {

namespace {

// A bracket as a row of the VALUES list: from, to (NULL for none), rate,
// discount (the lower bound), plus, year.
std::string bracketRow(const LawBracket& b, int year) {
    const std::string to = b.to < 0 ? std::string("CAST(NULL AS DOUBLE PRECISION)") : fmt::format("{}", b.to);
    return fmt::format("({}, {}, {}, {}, {}, {})", b.from, to, b.rate, b.from, b.plus, year);
}

std::string rowsOf(const LawTable& t) {
    std::string rows;
    for (const LawBracket& b : t.brackets) rows += (rows.empty() ? "" : ", ") + bracketRow(b, t.from);
    return rows;
}

}  // namespace

std::string lawDataSql(bool everyClass) {
    std::string sql;
    for (const UvtValue& u : kUvt)
        sql += fmt::format(
            "INSERT INTO ESSO (TABLA, ANO, VALOR) SELECT 'UVT', {0}, {1} WHERE NOT EXISTS "
            "(SELECT 1 FROM ESSO WHERE upper(rtrim(TABLA)) = 'UVT' AND ANO = {0});",
            u.year, u.value);
    // The class of the law's tables is filled once, all its tables at a time.
    std::string all;
    for (const LawTable& t : kTables) all += (all.empty() ? "" : ", ") + rowsOf(t);
    sql += fmt::format(
        "INSERT INTO TIM (CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT, ANO) "
        "SELECT '{0}', v.* FROM (VALUES {1}) AS v WHERE NOT EXISTS (SELECT 1 FROM TIM WHERE rtrim(CLASE) = '{0}');",
        kLawClass, all);
    if (everyClass) {
        const LawTable& latest = kTables[std::size(kTables) - 1];
        sql += fmt::format(
            "INSERT INTO TIM (CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT, ANO) "
            "SELECT c.CLASE, v.* FROM (SELECT DISTINCT CLASE FROM TIM WHERE ANO IS NULL AND rtrim(CLASE) <> '{0}') "
            "AS c, (VALUES {1}) AS v WHERE NOT EXISTS (SELECT 1 FROM TIM t WHERE t.CLASE = c.CLASE AND t.ANO >= "
            "{2});",
            kLawClass, rowsOf(latest), latest.from);
    }
    return sql;
}

}  // namespace srfs::host::law
