// The run lock and the run record of the SQLite host: one run at a time per
// database, a run row committed at once, employee rows in the transaction of
// their write-backs, and older databases upgraded when opened.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/context.h"
#include "host/sqlite/sqlite_host.h"
#include "tests/host/sqlite_test_db.h"

namespace srfs::test {
namespace {

TEST(RunLock, OneRunAtATimePerDatabaseAndAFreeLockTellsAnInterruptedRun) {
    TestDb db;
    host::HostContext a, b;
    host::SqliteHost ha(a, db.path), hb(b, db.path);
    EXPECT_TRUE(a.db->runLockIsFree());
    ASSERT_TRUE(a.db->acquireRunLock(0));
    EXPECT_FALSE(b.db->runLockIsFree());
    // The second run waits, then gives up with the reason.
    EXPECT_FALSE(b.db->acquireRunLock(120));
    EXPECT_EQ(b.db->lastError().errorCode, SQLITE_BUSY);
    EXPECT_NE(b.db->lastError().fileError.find("another run holds " + db.path + ".lock"), std::string::npos);

    host::RunDescription d;
    d.kind = "run";
    d.from = "2016-01-01";
    ASSERT_TRUE(a.db->openRunRecord(d));
    // The run row is committed at once: another connection sees it running.
    EXPECT_EQ(db.text("SELECT OUTCOME FROM SRFS_RUN WHERE ID = '" + ha.runId() + "'"), "running");
    a.db->releaseRunLock();  // as a killed run's lock goes with its process
    EXPECT_TRUE(b.db->runLockIsFree());
    // The next run to take the lock marks the dead run interrupted.
    ASSERT_TRUE(b.db->acquireRunLock(0));
    ASSERT_TRUE(b.db->openRunRecord(d));
    EXPECT_EQ(db.text("SELECT OUTCOME FROM SRFS_RUN WHERE ID = '" + ha.runId() + "'"), "interrupted");
    host::RunEnd e;
    e.outcome = "done";
    e.selected = 3;
    ASSERT_TRUE(b.db->closeRunRecord(e));
    EXPECT_EQ(db.text("SELECT OUTCOME || ' ' || SELECTED FROM SRFS_RUN WHERE ID = '" + hb.runId() + "'"), "done 3");
}

TEST(RunRecord, AnEmployeesRowIsCommittedWithHisWriteBack) {
    TestDb db;
    db.exec("INSERT INTO EMP(EMPLEADO, PORC_RFTE, PROCEDIMTO) VALUES ('E1', 1.5, '2')");
    host::HostContext ctx;
    host::SqliteHost h(ctx, db.path);
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    h.setBatchClock([&now] { return now; });
    ASSERT_TRUE(ctx.db->openRunRecord(host::RunDescription{}));
    ctx.db->beginRun();
    ctx.emp.EMPLEADO = "E1";
    ctx.emp.PORC_RFTE = 4.25;
    ctx.emp.Procedimto = "2";
    ASSERT_TRUE(ctx.db->put(host::Table::EMP));
    // Before his record row nothing of his is committed, however long it
    // takes: a trace row written after the commit interval commits nothing.
    now += std::chrono::seconds(5);
    ctx.rru.RECORD = "traza";
    ASSERT_TRUE(ctx.db->add(host::Table::RRU));
    EXPECT_EQ(db.text("SELECT PORC_RFTE FROM EMP"), "1.5");
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU"), "0");
    host::EmployeeOutcome o;
    o.employee = "E1";
    o.oldPercentage = 1.5;
    o.calculated = true;
    o.newPercentage = 4.25;
    o.newProcedure = "2";
    o.employeeWritten = true;
    o.fate = host::Fate::Written;
    ASSERT_TRUE(ctx.db->recordEmployee(o));
    ctx.db->endRun();
    EXPECT_EQ(db.text("SELECT PORC_RFTE FROM EMP"), "4.25");
    EXPECT_EQ(db.text("SELECT FATE || ' ' || NEW_PORC_RFTE || ' ' || (OLD_VALOR IS NULL) FROM SRFS_RUN_EMP"),
              "written 4.25 1");
}

TEST(Schema, AnOlderDatabaseIsUpgradedWhenOpened) {
    // Version 1 had no run record; version 2 had it without the run's concept;
    // version 3 had neither the years of the withholding tables nor the rule
    // set of a run.
    const struct {
        const char* older;
        const char* sql;
    } cases[] = {
        {"1",
         "DROP TABLE SRFS_RUN; DROP TABLE SRFS_RUN_EMP; DROP TABLE SRFS_IMPORT; ALTER TABLE TIM DROP COLUMN ANO; "},
        {"2",
         "INSERT INTO SRFS_RUN(ID, KIND, STARTED, OUTCOME) VALUES ('old', 'run', '2026-01-01 00:00:00', 'done'); "
         "ALTER TABLE SRFS_RUN DROP COLUMN CONCEPTO; DROP TABLE SRFS_PARAM_CHANGE; ALTER TABLE SRFS_RUN DROP COLUMN "
         "REGLAS; ALTER TABLE TIM DROP COLUMN ANO; "},
        {"3",
         "INSERT INTO SRFS_RUN(ID, KIND, STARTED, OUTCOME) VALUES ('old', 'run', '2026-01-01 00:00:00', 'done'); "
         "DROP TABLE SRFS_PARAM_CHANGE; ALTER TABLE SRFS_RUN DROP COLUMN REGLAS; ALTER TABLE TIM DROP COLUMN ANO; "},
        {"4",
         "INSERT INTO SRFS_RUN(ID, KIND, STARTED, OUTCOME) VALUES ('old', 'run', '2026-01-01 00:00:00', 'done'); "
         "ALTER TABLE SRFS_RUN DROP COLUMN REGLAS; ALTER TABLE TIM DROP COLUMN ANO; "},
        {"5",
         "INSERT INTO SRFS_RUN(ID, KIND, STARTED, OUTCOME) VALUES ('old', 'run', '2026-01-01 00:00:00', 'done'); "
         "UPDATE SRFS_RUN SET REGLAS = NULL, CONCEPTO = NULL; ALTER TABLE SRFS_RUN_EMP DROP COLUMN FIGURES_PACKED; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.older);
        TestDb db;
        db.exec(std::string(c.sql) + "UPDATE SRFS_META SET VALUE = '" + c.older + "' WHERE KEY = 'SCHEMA_VERSION'");
        testing::internal::CaptureStderr();
        {
            host::HostContext ctx;
            host::SqliteHost h(ctx, db.path);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("srfs1: the database " + db.path + " was upgraded from schema version " + c.older +
                            " to 6"),
                  std::string::npos)
            << said;
        EXPECT_EQ(db.text("SELECT VALUE FROM SRFS_META WHERE KEY = 'SCHEMA_VERSION'"), "6");
        EXPECT_EQ(db.text("SELECT count(*) FROM SRFS_RUN_EMP"), "0");
        EXPECT_EQ(db.text("SELECT count(*) FROM SRFS_PARAM_CHANGE"), "0");
        // A run recorded before keeps its row, its concept and rule set not
        // recorded.
        EXPECT_EQ(db.text("SELECT count(*) FROM SRFS_RUN WHERE REGLAS IS NULL AND CONCEPTO IS NULL"),
                  c.older[0] == '1' ? "0" : "1");
        EXPECT_EQ(db.text("SELECT count(*) FROM pragma_table_info('TIM') WHERE name = 'ANO'"), "1");
        EXPECT_EQ(db.text("SELECT count(*) FROM pragma_table_info('SRFS_RUN_EMP') WHERE name = 'FIGURES_PACKED'"),
                  "1");
        // Once upgraded, opening says nothing.
        testing::internal::CaptureStderr();
        host::upgradeDatabase(db.path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

}  // namespace
}  // namespace srfs::test
