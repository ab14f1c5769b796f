// The employee selection of a run, put aside in a temporary file at its
// start (by the run's thread, or by a thread of its own beside the history
// readers): the same rows with the same values as the statement read
// directly, and a file that fails to be written or read back stops the run
// loudly after the rows before it, never at a shorter selection.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_faults.h"
#include "host/context.h"
#include "host/sqlite/sqlite_host.h"
#include "sqlite_test_db.h"

namespace srfs::test {
namespace {

using host::HostContext;
using host::SqliteHost;
using host::Table;

// Every field of an employee's record, as one text.
std::string recordText(const host::EmpRecord& e) {
    auto num = [](double v) {
        char b[40];
        std::snprintf(b, sizeof b, "%.17g", v);
        return std::string(b);
    };
    return e.EMPLEADO.str() + "|" + e.APELLIDOS + "|" + e.NOMBRES + "|" + std::to_string(e.F_ANTIGUEDAD) + "|" +
           e.NOMINA.str() + "|" + e.COD_NOM2 + "|" + e.Rel_Laboral + "|" + e.Procedimto.str() + "|" +
           num(e.PORC_RFTE) + "|" + e.COD_AUX + "|" + num(e.Fact_Prest) + "|" + e.ESTADO + "|" + e.IND_P_LIQ + "|" +
           e.storedFault;
}

// A company whose rows fill several blocks of the file, with values of
// every kind where the host reads text, numbers and dates: numbers and
// blobs in text columns, texts in number and date columns, NULLs, a text
// longer than a block, letters beyond ASCII.
struct Company : TestDb {
    static constexpr int kGenerated = 3000;
    Company() {
        exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(kGenerated) +
             ") INSERT INTO EMP SELECT printf('E%05d', i), 'Apellido ' || i, 'Nombre', "
             "printf('20%02d-%02d-%02d', i % 20, i % 12 + 1, i % 28 + 1), 'Q', '', '', '2', i / 7.0, '', i % 5, "
             "' ', '1' FROM n");
        // Values the checks of the table refuse, as another program may store them.
        exec(
            "PRAGMA ignore_check_constraints = ON;"
            "INSERT INTO EMP VALUES (12345, 1.5, x'41420043', 20160101, 7, NULL, '', 'X', '3.5', 'A', 2, ' ', '1');"
            "INSERT INTO EMP VALUES ('Ñandú', 'Peña Núñez', 'José', '2016-02-30', 'QUINCENA', '', '', '22', 'abc', "
            "'', x'00', ' ', '1');"
            "INSERT INTO EMP VALUES ('NULOS', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, ' ', '1');"
            "INSERT INTO EMP VALUES ('ENORME', printf('%.*c', 100000, 'x'), '', '', 'Q', '', '', '1', 1e300, '', "
            "-0.0, ' ', '1');"
            "INSERT INTO EMP VALUES ('FUERA', '', '', '', 'Q', '', '', '1', 0, '', 0, 'R', '1')");
    }
};

// The records of a selection, read in a run (rows put aside) or outside one
// (read from the statement as it goes), and how the reading ended.
struct Read {
    std::vector<std::string> records;
    bool fetchFailed = false;
    std::string error;
};

Read readSelection(const std::string& path, const std::string& sql, bool inRun, int readers) {
    HostContext ctx;
    SqliteHost host(ctx, path);
    host.setHistoryReaders(readers);
    Read r;
    if (inRun) ctx.db->beginRun();
    EXPECT_TRUE(ctx.db->send(Table::EMP, sql));
    while (ctx.db->next(Table::EMP)) r.records.push_back(recordText(ctx.emp));
    r.fetchFailed = ctx.db->fetchFailed();
    r.error = ctx.db->lastError().error + " / " + ctx.db->lastError().fileError;
    if (inRun) ctx.db->endRun();
    return r;
}

TEST(SelectionPutAside, GivesTheRowsAndValuesOfTheStatementReadAsItGoes) {
    Company db;
    const std::string statements[] = {
        "SELECT * FROM EMP WHERE ESTADO = ' '",
        // Fewer columns, a repeated name, another order.
        "SELECT FACT_PREST, EMPLEADO, PORC_RFTE AS porc_rfte, APELLIDOS AS EMPLEADO, F_ANTIGUEDAD FROM EMP "
        "ORDER BY EMPLEADO DESC",
        // No row at all.
        "SELECT * FROM EMP WHERE ESTADO = 'nadie'",
    };
    for (const std::string& sql : statements) {
        const Read direct = readSelection(db.path, sql, false, 0);
        for (int readers : {0, 2}) {
            const Read aside = readSelection(db.path, sql, true, readers);
            EXPECT_EQ(aside.records, direct.records) << sql << ", " << readers << " readers";
            EXPECT_FALSE(aside.fetchFailed) << aside.error;
        }
    }
    const Read all = readSelection(db.path, statements[0], true, 2);
    ASSERT_EQ(all.records.size(), static_cast<std::size_t>(Company::kGenerated + 4));
    EXPECT_NE(all.records[Company::kGenerated].find("|EMP.F_ANTIGUEDAD holds"), std::string::npos);
    EXPECT_NE(all.records[Company::kGenerated + 1].find("|EMP.F_ANTIGUEDAD "), std::string::npos);
    EXPECT_NE(all.records[Company::kGenerated + 3].find(std::string(100000, 'x')), std::string::npos);
}

// The selection's time limit holds on the thread that puts the rows aside
// as on the run's own connection.
TEST(SelectionPutAside, KeepsTheSelectionsTimeLimit) {
    Company db;
    for (int readers : {0, 2}) {
        HostContext ctx;
        SqliteHost host(ctx, db.path);
        host.setHistoryReaders(readers);
        host.setSelectionTimeLimit(std::chrono::milliseconds(200));
        ctx.db->beginRun();
        ASSERT_TRUE(ctx.db->send(Table::EMP,
                                 "SELECT * FROM EMP WHERE EMPLEADO > 'E02000' AND EXISTS (WITH RECURSIVE n(i) AS "
                                 "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT 1 FROM n WHERE i < 0)"));
        EXPECT_FALSE(ctx.db->next(Table::EMP));
        EXPECT_TRUE(ctx.db->fetchFailed());
        const std::string said = ctx.db->lastError().error + " / " + ctx.db->lastError().fileError;
        EXPECT_NE(said.find("took more than 0.2 s"), std::string::npos) << readers << " readers: " << said;
        ctx.db->endRun();
    }
}

TEST(SelectionPutAside, AFileThatFailsStopsTheRunAfterTheRowsBeforeIt) {
    Company db;
    const std::string sql = "SELECT * FROM EMP WHERE ESTADO = ' '";
    const Read whole = readSelection(db.path, sql, false, 0);
    FileFaults faults(FileFaults::Files::Temporary);
    for (int readers : {0, 2})
        for (const bool writing : {true, false})
            for (long n : {1, 2, 4}) {
                const std::string what = std::string(writing ? "write " : "read ") + std::to_string(n) + ", " +
                                         std::to_string(readers) + " readers";
                if (writing)
                    faults.failWrite(n);
                else
                    faults.failRead(n);
                const Read r = readSelection(db.path, sql, true, readers);
                faults.failWrite(0);
                ASSERT_LT(r.records.size(), whole.records.size()) << what;
                EXPECT_TRUE(std::equal(r.records.begin(), r.records.end(), whole.records.begin())) << what;
                EXPECT_EQ(r.records.empty(), n == 1) << what;
                EXPECT_TRUE(r.fetchFailed) << what;
                EXPECT_NE(r.error.find(writing ? "The run stopped putting the selected employees aside in a "
                                                 "temporary file for the database "
                                               : "The run stopped reading back the selected employees put aside"),
                          std::string::npos)
                    << what << ": " << r.error;
                EXPECT_NE(r.error.find(writing ? "the disk is full" : "a read of the disk failed"), std::string::npos)
                    << what << ": " << r.error;
                EXPECT_NE(r.error.find(writing ? "free space in the temporary folder (TMPDIR"
                                               : "check the temporary folder (TMPDIR"),
                          std::string::npos)
                    << what << ": " << r.error;
            }
}

}  // namespace
}  // namespace srfs::test
