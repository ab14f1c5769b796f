// Whole runs on a small SQLite database made by the host layer: the filter
// narrows the selection, a filter that is not valid SQL or that tries more
// than a read goes through the statement-error path, and the employee rows
// and the trace are as the run left them.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "host/sqlite/sqlite_host.h"
#include "run/frame.h"
#include "state/params.h"
#include "tests/run/run_support.h"
#include "tests/support/sqlite_files.h"

namespace srfs::test {
namespace {

std::vector<std::string> column(const std::string& path, const std::string& sql) {
    std::vector<std::string> r;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return r;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(s, 0);
            r.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return r;
}

struct SqliteRun : ::testing::Test {
    TempFolder dir;
    std::string path = dir.path() + "host.db";
    host::HostContext ctx;
    std::unique_ptr<host::SqliteHost> host;
    std::unique_ptr<ScriptedSystem> sys;

    void SetUp() override {
        host::initDatabase(path);
        execSql(path,
                "INSERT INTO EMP(EMPLEADO, APELLIDOS, NOMBRES, F_ANTIGUEDAD, NOMINA, PROCEDIMTO, PORC_RFTE, ESTADO, "
                "IND_P_LIQ) VALUES "
                "('E1', 'PEREZ', 'ANA', '2010-01-01', 'M', '2', 1.5, '', '1'),"
                "('E2', 'ROJAS', 'LUIS', '2012-05-01', 'M', '2', 2.5, ' ', '1'),"
                "('E3', 'RETIRADO', 'X', '2001-01-01', 'M', '2', 3.5, 'R', '1');"
                "INSERT INTO PRF VALUES ('RF16', 0, 0, 0, 25);"
                "INSERT INTO CPT VALUES ('RTF1', 'Retencion');"
                "INSERT INTO TNM VALUES ('M', 'Mensual');"
                "INSERT INTO ESSO VALUES ('UVT', 2016, 29753);");
        host = std::make_unique<host::SqliteHost>(ctx, path);
        host->useConcept("");
        sys = std::make_unique<ScriptedSystem>(ctx);
        ctx.sys = sys.get();
        ctx.syf.PROCESO_WEB = "Vesk.exe";
        ctx.syf.PATHBASE = dir.path();
        ctx.syf.ANO = "2016";
        ctx.glo.F_I = dayNumber(2016, 1, 1);
        ctx.glo.F_F = dayNumber(2016, 6, 30);
    }
    void TearDown() override { host.reset(); }
    std::vector<std::string> trace() const { return column(path, "SELECT RECORD FROM RRU ORDER BY ID"); }
    std::vector<std::string> percentages() const {
        return column(path, "SELECT EMPLEADO || ' ' || PORC_RFTE || ' ' || PROCEDIMTO FROM EMP ORDER BY EMPLEADO");
    }
};

// The calculation keeps an answer the reader gives as the same for every
// employee, and asks again for a name some employee has a row of: the
// answers follow the employee, and a new run sees the table as it is then.
TEST_F(SqliteRun, ParameterReadsFollowTheEmployeeAndTheTableOfEachRun) {
    execSql(path,
            "INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES ('RTF1', 'RetTipDivTik', '', 'G'),"
            " ('RTF1', 'RetTipDivTik', 'E2', 'own'), ('RTF1', 'TopDed', '', '12.5')");
    RunState rs(ctx);
    ctx.db->beginRun();
    struct Read {
        const char* employee;
        const char* divisor;
        double cap;
        const char* blankOnes;  // RteBaseMes, in no row
    };
    auto check = [&](const std::vector<Read>& reads) {
        for (const Read& r : reads) {
            ctx.emp = host::EmpRecord{};
            ctx.emp.EMPLEADO = r.employee;
            EXPECT_EQ(paramText(rs, param::RetTipDivTik), r.divisor) << r.employee;
            EXPECT_EQ(paramNumber(rs, param::TopDed), r.cap) << r.employee;
            EXPECT_EQ(paramText(rs, param::RteBaseMes), r.blankOnes) << r.employee;
        }
    };
    check({{"E1", "G", 12.5, ""}, {"E2", "own", 12.5, ""}, {"E2", "own", 12.5, ""}, {"E3", "G", 12.5, ""}});
    ctx.db->endRun();
    execSql(path,
            "UPDATE PAR SET VALOR = '7' WHERE NOMBRE = 'TopDed';"
            "INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES ('RTF1', 'TopDed', 'E3', '9'),"
            " ('RTF1', 'RteBaseMes', '', 'S')");
    ctx.db->beginRun();
    check({{"E1", "G", 7, "S"}, {"E3", "G", 9, "S"}, {"E2", "own", 7, "S"}});
    ctx.db->endRun();
}

TEST_F(SqliteRun, FilterNarrowsTheSelection) {
    ctx.glo.FILTRADO = "EMP.EMPLEADO = 'E2'   ";
    runSRFS1(ctx);
    EXPECT_EQ(ctx.summary.selected, 1);
    EXPECT_FALSE(ctx.summary.checksFailed);
    // Without payroll history the employee is not calculable; nothing written.
    EXPECT_EQ(percentages(), (std::vector<std::string>{"E1 1.5 2", "E2 2.5 2", "E3 3.5 2"}));
    const auto rows = trace();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].rfind("  iniciando SRFS1", 0), 0u);
    EXPECT_TRUE(contains(rows, "Empleado sin acumulado"));
}

TEST_F(SqliteRun, WithoutFilterTheBlankStateEmployeesAreSelected) {
    runSRFS1(ctx);
    EXPECT_EQ(ctx.summary.selected, 2);  // E3 has a state
}

TEST_F(SqliteRun, FiltersThatAreNotOneReadGoThroughTheStatementErrorPath) {
    const char* filters[] = {
        "NOT VALID SQL (",
        "1=1; DELETE FROM EMP",
        "1=1; UPDATE EMP SET PORC_RFTE = 99",
        "EMP.EMPLEADO IN (SELECT EMPLEADO FROM EMP) ; DROP TABLE EMP",
    };
    for (const char* filter : filters) {
        SCOPED_TRACE(filter);
        execSql(path, "DELETE FROM RRU");
        ctx.glo.FILTRADO = filter;
        runSRFS1(ctx);
        EXPECT_EQ(ctx.summary.selected, 0);
        EXPECT_EQ(percentages(), (std::vector<std::string>{"E1 1.5 2", "E2 2.5 2", "E3 3.5 2"}));
        const auto rows = trace();
        const std::string statement =
            "SELECT * FROM EMP WHERE EMP.ESTADO = ' ' AND EMP.IND_P_LIQ <> '0' AND " + std::string(filter);
        ASSERT_GE(rows.size(), 3u);
        // The error line names the database's reason and quotes the statement.
        const std::string& error = rows[rows.size() - 2];
        EXPECT_GT(error.size(), statement.size() + 2);
        EXPECT_EQ(error.substr(error.size() - statement.size()), statement);
        EXPECT_EQ(rows.back(), "Calculos no realizados - Revise filtrado " + statement);
        EXPECT_FALSE(ctx.summary.selectionRefused.empty());  // the program exits 2 with it
    }
}

// A progress window that keeps the totals the bar was given.
class TotalsProgress : public host::ProgressWindow {
public:
    explicit TotalsProgress(std::vector<long>& totals) : totals_(totals) {}
    void open(std::string_view) override {}
    void setEmployeeLine(std::string_view) override {}
    void advance(long, long total) override { totals_.push_back(total); }
    void close() override {}

private:
    std::vector<long>& totals_;
};

class TotalsSystem : public ScriptedSystem {
public:
    using ScriptedSystem::ScriptedSystem;
    std::vector<long> totals;
    std::unique_ptr<host::ProgressWindow> makeProgressWindow() override {
        return std::make_unique<TotalsProgress>(totals);
    }
};

// The bar counts the employees selected, also when the statement sent last
// before it is drawn is an employee's service history (three EMR rows here).
TEST_F(SqliteRun, ProgressBarCountsTheSelectionNotTheServiceHistory) {
    execSql(path,
            "INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES ('RTF1', 'Ret:VerEMR', '', 'S');"
            "INSERT INTO EMR VALUES ('E1', '2001-01-01', '2003-01-01'), ('E1', '2004-01-01', '2005-01-01'),"
            " ('E1', '2006-01-01', '2007-01-01');");
    TotalsSystem bar(ctx);
    bar.device = "Archivo";
    bar.tmpfile = dir.path() + "rep";
    RecordingPrinting printing;
    ctx.sys = &bar;
    ctx.printing = &printing;
    ctx.syf.PROCESO_WEB = "Nomina.exe";
    runSRFS1(ctx);
    EXPECT_EQ(ctx.summary.selected, 2);
    ASSERT_FALSE(bar.totals.empty());
    for (long t : bar.totals) EXPECT_EQ(t, 2);
}

// Interactive mode: a failure of the database shows the stop prompt once,
// with the host's sentence; continuing ends the run (nothing it would
// continue can be written). The failure is found by the writer's thread, so
// the run's thread may have selected employees before it learns it; none of
// them is written.
TEST_F(SqliteRun, InteractiveModeShowsTheStopPromptOnceAndEndsTheRun) {
    ctx.syf.PROCESO_WEB = "srfs1";
    sys->tmpfile = dir.path() + "informe";
    execSql(path, "INSERT INTO PAR(CONCEPTO, NOMBRE, VALOR) VALUES ('RTF1', 'RetDebug', '1')");
    ASSERT_EQ(sqlite3_exec(host->handle(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    runSRFS1(ctx);
    ASSERT_EQ(sys->stops.size(), 1u);
    EXPECT_EQ(sys->stops[0].rfind("The run stopped beginning a batch of writes on the database ", 0), 0u)
        << sys->stops[0];
    EXPECT_EQ(ctx.summary.databaseFailure, sys->stops[0]);
    EXPECT_EQ(ctx.summary.written, 0);
    EXPECT_EQ(column(path, "SELECT group_concat(PORC_RFTE) FROM EMP"), (std::vector<std::string>{"1.5,2.5,3.5"}));
}

}  // namespace
}  // namespace srfs::test
