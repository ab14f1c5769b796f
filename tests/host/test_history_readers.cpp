// The history readers: a run reads the same employees in the same order, and
// every total comes out the same, whether the histories are read ahead by
// reader threads or by the run itself, and whatever happens to the readers.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/dates.h"
#include "host/sqlite/sqlite_host.h"
#include "sqlite_test_db.h"

namespace srfs::test {
namespace {

using host::HostContext;
using host::SqliteHost;
using host::Table;

constexpr int kEmployees = 90;

std::string code(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "E%03d", i);
    return b;
}

// A company whose employees each have their own history: incomes every
// fortnight from July 2015 to June 2016, a bonus, absences, a concept in two
// groupings with factors and one in none.
void fillCompany(const TestDb& db) {
    std::string sql =
        "INSERT INTO AGR(AGRUPACION, CONCEPTO, FACTOR) VALUES ('ING', 'SAL', 1), ('ING', 'BON', 1),"
        " ('HALF', 'SAL', 0.5), ('AUS', 'INC', 1), ('ING', 'DES', -1);"
        "INSERT INTO EMP(EMPLEADO, APELLIDOS, ESTADO, IND_P_LIQ) VALUES ";
    for (int i = 1; i <= kEmployees; ++i)
        sql +=
            (i > 1 ? "," : "") + std::string("('") + code(i) + "', 'Apellido " + std::to_string(i) + "', ' ', '1')";
    sql += ";INSERT INTO MOV(EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD) VALUES ";
    bool first = true;
    for (int i = 1; i <= kEmployees; ++i) {
        for (int m = 0; m < 12; ++m) {
            const int year = m < 6 ? 2015 : 2016, month = m < 6 ? m + 7 : m - 5;
            for (int day : {15, 28}) {
                const std::string date = isoDate(dayNumber(year, month, day));
                auto row = [&](const char* c, double v, double q) {
                    sql += (first ? "" : ",") + std::string("('") + code(i) + "', '" + c + "', '" + date + "', " +
                           std::to_string(v) + ", " + std::to_string(q) + ")";
                    first = false;
                };
                row("SAL", 1000.0 * i + m * 10.25 + day, 15);
                if ((i + m) % 5 == 0) row("INC", 0, 1 + (i % 3));
                if ((i * m) % 7 == 3) row("DES", 33.33 * i, 0);
                if (day == 28 && m == 11 && i % 2 == 0) row("BON", 777.77, 0);
                row("OTR", 5, 5);  // in no grouping
            }
        }
    }
    // Work variables: numbers 1 and 2 for most, a number given twice (the
    // first row wins), none for every seventh employee.
    sql += ";INSERT INTO VTR(EMPLEADO, NUMERO, VALOR) VALUES ";
    first = true;
    for (int i = 1; i <= kEmployees; ++i) {
        if (i % 7 == 0) continue;
        sql += std::string(first ? "" : ",") + "('" + code(i) + "', 1, " + std::to_string(100 * i) + "), ('" +
               code(i) + "', 2, " + std::to_string(i) + ".5), ('" + code(i) + "', 2, 9)";
        first = false;
    }
    db.exec(sql);
}

struct Selection {
    std::vector<std::string> employees;  // in the order the run got them
    std::vector<double> totals;          // every answer, in order
    bool fetchFailed = false;
    std::string error, fileError;
};

// One run over the selection: every third employee is passed by without
// reading his history; the others ask the run's windows, and every tenth a
// window reaching back a year before the run's span.
Selection runOnce(const std::string& path, int readers, const std::string& filter = "") {
    HostContext ctx;
    SqliteHost host(ctx, path);
    host.setHistoryReaders(readers);
    Selection r;
    const DayNumber jan1 = dayNumber(2016, 1, 1), jun30 = dayNumber(2016, 6, 30), mar31 = dayNumber(2016, 3, 31);
    ctx.db->beginRun();
    EXPECT_TRUE(ctx.db->send(Table::EMP, "SELECT * FROM EMP WHERE ESTADO = ' '" + filter));
    int n = 0;
    while (ctx.db->next(Table::EMP)) {
        r.employees.emplace_back(ctx.emp.EMPLEADO.trimmed());
        auto* s = ctx.services;
        // Work variables asked before, after or without the history.
        if (n % 4 == 1) r.totals.push_back(s->LEERVRBTRB(2));
        if (n++ % 3 == 2) {
            if (n % 2 == 0) r.totals.push_back(s->LEERVRBTRB(1));
            continue;
        }
        r.totals.push_back(s->O_SALPRO("", "", "", "ING", jan1, jun30));
        r.totals.push_back(s->O_SALPRO("", "", "", "HALF", mar31, jun30));
        r.totals.push_back(s->O_REVAPE("AUS", jan1, jun30, "M", 0));
        if (n % 10 == 0) r.totals.push_back(s->O_SALPRO("", "", "", "ING", dayNumber(2015, 7, 1), jun30));
        r.totals.push_back(s->O_SALPRO("", "", "", "ING", jan1, jan1 + 30));
        r.totals.push_back(s->LEERVRBTRB(1));
        r.totals.push_back(s->LEERVRBTRB(3));
    }
    r.fetchFailed = ctx.db->fetchFailed();
    r.error = ctx.db->lastError().error;
    r.fileError = ctx.db->lastError().fileError;
    ctx.db->endRun();
    return r;
}

void expectSameRun(const Selection& got, const Selection& want, const std::string& what) {
    EXPECT_EQ(got.employees, want.employees) << what;
    ASSERT_EQ(got.totals.size(), want.totals.size()) << what;
    for (std::size_t i = 0; i < got.totals.size(); ++i)
        EXPECT_EQ(got.totals[i], want.totals[i]) << what << ", answer " << i;  // the same double, bit for bit
    EXPECT_EQ(got.fetchFailed, want.fetchFailed) << what;
    EXPECT_EQ(got.error, want.error) << what;
    EXPECT_EQ(got.fileError, want.fileError) << what;
}

TEST(HistoryReaders, GiveTheSameEmployeesAndTotalsAsTheRunReadingAlone) {
    TestDb db;
    fillCompany(db);
    const Selection alone = runOnce(db.path, 0);
    ASSERT_EQ(alone.employees.size(), static_cast<std::size_t>(kEmployees));
    // The totals are the history's: one checked against the database.
    EXPECT_DOUBLE_EQ(alone.totals[0], std::stod(db.text("SELECT total(M.VALOR * A.FACTOR) FROM MOV M JOIN AGR A "
                                                        "ON A.CONCEPTO = M.CONCEPTO WHERE M.EMPLEADO = 'E001' AND "
                                                        "A.AGRUPACION = 'ING' AND M.FECHA BETWEEN '2016-01-01' AND "
                                                        "'2016-06-30'")));
    for (int readers : {1, 2, 3, 8})
        expectSameRun(runOnce(db.path, readers), alone, std::to_string(readers) + " readers");
    // A filter that leaves a few employees, fewer than are fetched ahead.
    const std::string few = " AND EMPLEADO IN ('E003', 'E004', 'E050', 'E090')";
    const Selection fewAlone = runOnce(db.path, 0, few);
    ASSERT_EQ(fewAlone.employees.size(), 4u);
    expectSameRun(runOnce(db.path, 3, few), fewAlone, "four employees");
}

// A row of the selection that fails to read is told after the rows before
// it, exactly as without reading ahead.
TEST(HistoryReaders, ARowThatFailsIsToldWhereTheRunReachesIt) {
    TestDb db;
    fillCompany(db);
    const std::string failAt40 = " AND (CASE WHEN EMPLEADO = 'E040' THEN abs(-9223372036854775807 - 1) ELSE 1 END)";
    const Selection alone = runOnce(db.path, 0, failAt40);
    ASSERT_TRUE(alone.fetchFailed);
    ASSERT_EQ(alone.employees.size(), 39u);
    EXPECT_EQ(alone.error, "Error al leer la fila");
    EXPECT_EQ(alone.fileError, "integer overflow");
    expectSameRun(runOnce(db.path, 3, failAt40), alone, "failing row");
}

// Rows fetched ahead are not lost when the run ends before the selection is
// read to its end: they come next, in order.
TEST(HistoryReaders, RowsFetchedAheadStillComeAfterTheRun) {
    TestDb db;
    fillCompany(db);
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    host.setHistoryReaders(2);
    ctx.db->beginRun();
    ASSERT_TRUE(ctx.db->send(Table::EMP, "SELECT * FROM EMP WHERE ESTADO = ' '"));
    std::vector<std::string> got;
    for (int i = 0; i < 3 && ctx.db->next(Table::EMP); ++i) got.emplace_back(ctx.emp.EMPLEADO.trimmed());
    ctx.db->endRun();
    while (ctx.db->next(Table::EMP)) got.emplace_back(ctx.emp.EMPLEADO.trimmed());
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kEmployees));
    for (int i = 0; i < kEmployees; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], code(i + 1));
    EXPECT_FALSE(ctx.db->fetchFailed());
}

// Readers that cannot open the file (it was moved away after the run opened
// it), or that would open another file put in its place, read nothing; the
// run reads every history itself, from the file it opened.
class ReadersWithoutTheFile : public ::testing::TestWithParam<bool> {};

TEST_P(ReadersWithoutTheFile, LeaveTheRunToReadItself) {
    const bool replaced = GetParam();
    TestDb db;
    fillCompany(db);
    const Selection alone = runOnce(db.path, 0);

    HostContext ctx;
    SqliteHost host(ctx, db.path);
    host.setHistoryReaders(3);
    const std::string moved = db.path + ".moved";
    // The file goes with its log files: the host keeps using all three.
    for (const char* part : {"", "-wal", "-shm"})
        if (std::filesystem::exists(db.path + part)) std::filesystem::rename(db.path + part, moved + part);
    if (replaced) {
        // Another company at the same path: same employees, other amounts.
        host::initDatabase(db.path);
        fillCompany(db);
        db.exec("UPDATE MOV SET VALOR = VALOR * 1000 + 1");
    }
    Selection r;
    const DayNumber jan1 = dayNumber(2016, 1, 1), jun30 = dayNumber(2016, 6, 30);
    ctx.db->beginRun();
    ASSERT_TRUE(ctx.db->send(Table::EMP, "SELECT * FROM EMP WHERE ESTADO = ' '"));
    while (ctx.db->next(Table::EMP)) {
        r.employees.emplace_back(ctx.emp.EMPLEADO.trimmed());
        const std::string emp(ctx.emp.EMPLEADO.trimmed());
        EXPECT_DOUBLE_EQ(ctx.services->O_SALPRO("", "", "", "ING", jan1, jun30),
                         std::stod(queryText(moved,
                                             "SELECT total(M.VALOR * A.FACTOR) FROM MOV M JOIN AGR A ON "
                                             "A.CONCEPTO = M.CONCEPTO WHERE M.EMPLEADO = '" +
                                                 emp +
                                                 "' AND A.AGRUPACION = 'ING' AND M.FECHA BETWEEN '2016-01-01' "
                                                 "AND '2016-06-30'")))
            << emp;
        EXPECT_EQ(ctx.services->LEERVRBTRB(2), r.employees.size() % 7 == 0 ? 0 : r.employees.size() + 0.5) << emp;
    }
    ctx.db->endRun();
    EXPECT_EQ(r.employees, alone.employees);
}

INSTANTIATE_TEST_SUITE_P(MovedOrReplaced, ReadersWithoutTheFile, ::testing::Bool());

// ---------------------------------------------------------------- employee variables

// Employee variables as the rules keep the health variable: SALUD for most
// employees, none for every fifth, values of every kind a file may hold,
// and OTRA for a few.
void fillVariables(const TestDb& db) {
    std::string sql = "INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) VALUES ";
    bool first = true;
    for (int i = 1; i <= kEmployees; ++i) {
        if (i % 5 == 0) continue;
        const std::string valor = i == 12   ? "X'41004243'"
                                  : i == 13 ? "1234.5"
                                  : i == 14 ? "7"
                                  : i == 16 ? "NULL"
                                  : i == 17 ? "'88.25   '"
                                            : "'" + std::to_string(10 * i) + "'";
        sql += std::string(first ? "" : ",") + "('" + code(i) + "', 'SALUD', " + valor + ", " +
               (i % 4 == 0 ? "NULL" : "'A" + std::to_string(i) + "'") + ")";
        if (i % 9 == 0) sql += ", ('" + code(i) + "', 'OTRA', 'o" + std::to_string(i) + "', '')";
        first = false;
    }
    db.exec(sql);
}

// Each read by key as the rules see it: its answer, or its error.
std::string answer(HostContext& ctx, bool ok) {
    if (!ok) return "error: " + ctx.db->lastError().error + " | " + ctx.db->lastError().fileError;
    return std::string(ctx.emv.EMPLEADO.str()) + "|" + std::string(ctx.emv.VARIABLE.str()) + "|" +
           std::string(ctx.emv.VALOR.str()) + "|" + std::string(ctx.emv.COD_AUX.str());
}

struct VariablesRun {
    std::vector<std::string> answers;  // every read by key, in order
    std::string stop, emv;             // how the run ended; EMV after it
};

// One run over the selection as the health variable's rules go: read the
// employee's variable by key, add it when there is none, else write it
// back, and read it again. Every seventh employee asks OTRA instead (a
// variable the readers were not asked for), every eleventh also asks
// another employee's variable.
VariablesRun runVariables(const std::string& path, int readers, bool writer, bool dryRun, const std::string& sql,
                          bool write = true) {
    HostContext ctx;
    SqliteHost host(ctx, path);
    host.setHistoryReaders(readers);
    host.setWriterThread(writer);
    host.setBatchEmployees(4);
    ctx.dryRun = dryRun;
    VariablesRun r;
    auto readByKey = [&](std::string_view employee, const char* variable) {
        ctx.emv.clear();
        ctx.emv.EMPLEADO = employee;
        ctx.emv.VARIABLE = variable;
        const bool ok = ctx.db->getByKey(Table::EMV);
        r.answers.push_back(answer(ctx, ok));
        return ok;
    };
    ctx.db->beginRun();
    EXPECT_TRUE(ctx.db->send(Table::EMP, sql));
    int n = 0;
    while (ctx.db->next(Table::EMP)) {
        const std::string emp(ctx.emp.EMPLEADO.trimmed());
        ++n;
        // The history first, for most: the read ahead is taken then.
        if (n % 3 != 0) ctx.services->O_SALPRO("", "", "", "ING", dayNumber(2016, 1, 1), dayNumber(2016, 6, 30));
        const char* variable = n % 7 == 0 ? "OTRA" : "SALUD";
        const bool found = readByKey(emp, variable);
        if (!found && ctx.db->runStop()) break;
        if (write) {
            ctx.emv.clear();
            ctx.emv.EMPLEADO = emp;
            ctx.emv.VARIABLE = variable;
            ctx.emv.VALOR = std::to_string(n) + ".5";
            ctx.emv.COD_AUX = "R";
            const bool ok = found ? ctx.db->put(Table::EMV) : ctx.db->add(Table::EMV);
            r.answers.push_back(ok ? "written" : answer(ctx, false));
            readByKey(emp, variable);
        }
        if (n % 11 == 0) readByKey(code(n + 2), "SALUD");
        ctx.db->put(Table::EMP);
    }
    ctx.db->endRun();
    r.stop = ctx.summary.databaseFailure;
    r.emv = queryText(path,
                      "SELECT group_concat(R, char(10)) FROM (SELECT EMPLEADO || '|' || VARIABLE || '|' || "
                      "quote(VALOR) || '|' || quote(COD_AUX) AS R FROM EMV ORDER BY EMPLEADO, VARIABLE)");
    return r;
}

// The health variable read ahead by the history readers gives every read by
// key the answer the run's own read gives: a row or none, its values as
// stored whatever their kind, the run's own writes (committed or not, a dry
// run's), an employee selected twice (one after the other, or a few apart
// after his read was made ahead), another employee's variable, a variable
// the readers were not asked for.
TEST(HistoryReaders, ReadTheEmployeeVariableAsTheRunWould) {
    const std::string selection =
        "SELECT * FROM (SELECT *, EMPLEADO AS K FROM EMP UNION ALL SELECT *, 'E005' FROM EMP WHERE EMPLEADO = "
        "'E005' UNION ALL SELECT *, 'E021x' FROM EMP WHERE EMPLEADO = 'E009' UNION ALL SELECT *, 'E080x' FROM EMP "
        "WHERE EMPLEADO = 'E012') ORDER BY K";
    for (const bool writer : {false, true})
        for (const bool dryRun : {false, true}) {
            if (writer && dryRun) continue;  // a dry run has no writer
            const std::string what = std::string(writer ? "writer" : "no writer") + (dryRun ? ", dry run" : "");
            auto fresh = [](TestDb& db) {
                fillCompany(db);
                fillVariables(db);
            };
            TestDb alone, ahead;
            fresh(alone);
            fresh(ahead);
            const VariablesRun want = runVariables(alone.path, 0, writer, dryRun, selection);
            ASSERT_EQ(want.answers.size(), 3u * (kEmployees + 3) + 8) << what;
            EXPECT_EQ(want.stop, "") << what;
            const VariablesRun got = runVariables(ahead.path, 3, writer, dryRun, selection);
            EXPECT_EQ(got.answers, want.answers) << what;
            EXPECT_EQ(got.stop, want.stop) << what;
            EXPECT_EQ(got.emv, want.emv) << what;
        }
}

// A variable that fails to read stops the run with the same sentence, after
// the same answers, whether or not a reader tried it first: never "no row".
TEST(HistoryReaders, AVariableThatFailsToReadStopsTheRunAsWithoutThem) {
    TestDb db;
    fillCompany(db);
    fillVariables(db);
    db.exec(
        "ALTER TABLE EMV RENAME TO EMV_ROWS;"
        "CREATE VIEW EMV AS SELECT EMPLEADO, VARIABLE, CASE WHEN EMPLEADO = 'E041' THEN abs(-9223372036854775807 - "
        "1) ELSE VALOR END AS VALOR, COD_AUX FROM EMV_ROWS;"
        "CREATE TRIGGER EMV_ADD INSTEAD OF INSERT ON EMV BEGIN INSERT INTO EMV_ROWS VALUES (NEW.EMPLEADO, "
        "NEW.VARIABLE, NEW.VALOR, NEW.COD_AUX); END;"
        "CREATE TRIGGER EMV_PUT INSTEAD OF UPDATE ON EMV BEGIN UPDATE EMV_ROWS SET VALOR = NEW.VALOR WHERE "
        "EMPLEADO = OLD.EMPLEADO AND VARIABLE = OLD.VARIABLE; END;");
    const std::string selection = "SELECT * FROM EMP ORDER BY EMPLEADO";
    const VariablesRun want = runVariables(db.path, 0, false, false, selection, false);
    ASSERT_EQ(want.answers.size(), 41u + 3);
    EXPECT_NE(want.answers.back().find("error: "), std::string::npos) << want.answers.back();
    EXPECT_NE(want.stop.find("The run stopped reading an employee variable from the database"), std::string::npos)
        << want.stop;
    EXPECT_NE(want.stop.find("integer overflow"), std::string::npos) << want.stop;
    for (const bool writer : {false, true}) {
        const VariablesRun got = runVariables(db.path, 3, writer, false, selection, false);
        EXPECT_EQ(got.answers, want.answers) << writer;
        EXPECT_EQ(got.stop, want.stop) << writer;
    }
}

}  // namespace
}  // namespace srfs::test
