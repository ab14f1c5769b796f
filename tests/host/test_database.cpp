// Database operations of the SQLite host: statements and fetch, the filter's
// safe form, reads by key, adds, write-backs, dry run and failures.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_faults.h"
#include "host/context.h"
#include "host/database/db.h"
#include "host/dates.h"
#include "host/host_error.h"
#include "host/sqlite/sqlite_host.h"
#include "sqlite_test_db.h"

namespace srfs::test {
namespace {

using host::HostContext;
using host::SqliteHost;
using host::Table;

// This selection ends inside its WHERE clause, so tests can append " AND ..." to it. With the rows
// of HostDb it gives E1 and then E2. E1 has an empty ESTADO and E2 has two blanks, and both must
// match ' ', so trailing blanks must not count in that comparison.
const std::string kEmployees = "SELECT * FROM EMP WHERE EMP.ESTADO = ' ' AND EMP.IND_P_LIQ <> '0'";

// The base TestDb has already created the tables when this constructor body runs, so the inserts
// find them. E3 falls out of kEmployees by its ESTADO 'R' and E4 by its IND_P_LIQ '0', which
// leaves four rows in EMP and two selected. Tests below rely on both counts.
struct HostDb : TestDb {
    HostDb() {
        // The two EMR periods of E1 are inserted with the later one first, so a test that gets
        // them by date proves the ORDER BY rather than the insertion order. The NULL dates of E2
        // are there to be read as day 0.
        exec(
            "INSERT INTO EMP VALUES ('E1', 'Perez Gomez', 'Ana Maria', '2010-03-15', 'Q', 'N2', 'LAB', '2', "
            "3.25, 'AUX1', 12.5, '', '1');"
            "INSERT INTO EMP VALUES ('E2', 'Rojas', 'Luis', NULL, 'M', '', '', '1', 0, '', 0, '  ', 'S');"
            "INSERT INTO EMP VALUES ('E3', 'Retirado', 'X', '2001-01-01', 'Q', '', '', '2', 0, '', 0, 'R', '1');"
            "INSERT INTO EMP VALUES ('E4', 'Fuera', 'Y', '2001-01-01', 'Q', '', '', '2', 0, '', 0, '', '0');"
            "INSERT INTO PRF VALUES ('ASAL', 3, 7, 4.5, 25);"
            "INSERT INTO EMR VALUES ('E1', '2008-02-01', '2008-12-31'), ('E1', '2005-01-10', '2006-06-30'),"
            " ('E2', '2009-01-01', NULL);"
            "INSERT INTO TNM VALUES ('Q', 'Quincenal'), ('M', 'Mensual');"
            "INSERT INTO CPT VALUES ('RTF1', 'Retencion')");
    }
};

TEST(Database, EmployeeStatementFetchesRowsIntoTheRecordAtTheirWidths) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    // Blanks after the statement must not make it count as more than one statement.
    ASSERT_TRUE(ctx.db->send(Table::EMP, kEmployees + "   "));
    std::vector<std::string> codes;
    ASSERT_TRUE(ctx.db->next(Table::EMP));
    // The code is blank-filled to 20 characters, 2 of "E1" and 18 blanks, while text such as
    // APELLIDOS comes without padding. Code that compares EMPLEADO with a short literal has to
    // trim it first, as the later checks do.
    EXPECT_EQ(ctx.emp.EMPLEADO.str(), std::string("E1") + std::string(18, ' '));
    EXPECT_EQ(ctx.emp.APELLIDOS, "Perez Gomez");
    EXPECT_EQ(ctx.emp.NOMBRES, "Ana Maria");
    EXPECT_EQ(ctx.emp.F_ANTIGUEDAD, dayNumber(2010, 3, 15));
    EXPECT_EQ(ctx.emp.NOMINA.str(), "Q   ");
    EXPECT_EQ(ctx.emp.COD_NOM2, "N2");
    EXPECT_EQ(ctx.emp.Rel_Laboral, "LAB");
    EXPECT_EQ(ctx.emp.Procedimto.str(), "2");
    EXPECT_DOUBLE_EQ(ctx.emp.PORC_RFTE, 3.25);
    EXPECT_EQ(ctx.emp.COD_AUX, "AUX1");
    EXPECT_DOUBLE_EQ(ctx.emp.Fact_Prest, 12.5);
    ASSERT_TRUE(ctx.db->next(Table::EMP));
    EXPECT_EQ(ctx.emp.EMPLEADO.trimmed(), "E2");
    EXPECT_EQ(ctx.emp.F_ANTIGUEDAD, 0);  // no date
    EXPECT_EQ(ctx.emp.COD_AUX, "");      // nothing left of the previous row
    EXPECT_FALSE(ctx.db->next(Table::EMP));
    // Reaching the end of the rows is not an error: next returns false and the error code stays 0,
    // which is how a caller tells the end from a failed read.
    EXPECT_EQ(ctx.db->lastError().errorCode, 0);
    EXPECT_FALSE(ctx.db->next(Table::EMP));  // stays at the end
    // A next that finds no row leaves the record as it was, so E2 is still there after two calls
    // past the end.
    EXPECT_EQ(ctx.emp.EMPLEADO.trimmed(), "E2");

    ASSERT_TRUE(ctx.db->send(Table::PRF, "SELECT * FROM PRF"));
    ASSERT_TRUE(ctx.db->next(Table::PRF));
    EXPECT_EQ(ctx.prf.Clase_TImp, "ASAL");
    EXPECT_EQ(ctx.prf.N_Var_Trab, 3);
    EXPECT_EQ(ctx.prf.Vrb_Sld, 7);
    EXPECT_DOUBLE_EQ(ctx.prf.Prc_Obl, 4.5);
    EXPECT_DOUBLE_EQ(ctx.prf.Exn_Sem, 25);
    EXPECT_FALSE(ctx.db->next(Table::PRF));
    EXPECT_EQ(ctx.prf.Clase_TImp, "ASAL");  // the record keeps the last row

    // The service-history statement as the lookup builds it, with the column
    // names in another letter case.
    ASSERT_TRUE(ctx.db->send(Table::EMR, "SELECT * FROM EMR  WHERE  EMR.EMPLEADO = " + ctx.services->FNSQLFMT("E1") +
                                             " ORDER BY EMR.F_ANTIGUEDAD"));
    // The 2005 period comes first although it was inserted second. The record's field is
    // F_Antiguedad and the table's column F_ANTIGUEDAD, so columns must be matched to fields
    // without regard to case.
    ASSERT_TRUE(ctx.db->next(Table::EMR));
    EXPECT_EQ(ctx.emr.F_Antiguedad, dayNumber(2005, 1, 10));
    EXPECT_EQ(ctx.emr.F_Retiro, dayNumber(2006, 6, 30));
    ASSERT_TRUE(ctx.db->next(Table::EMR));
    EXPECT_EQ(ctx.emr.F_Antiguedad, dayNumber(2008, 2, 1));
    EXPECT_FALSE(ctx.db->next(Table::EMR));
    // This statement leaves out f_antiguedad on purpose. The last row fetched had 2008-02-01
    // there, so the 0 expected below shows that a fetch resets fields the statement does not
    // supply. The 0 in F_Retiro comes from the NULL date instead.
    ASSERT_TRUE(ctx.db->send(Table::EMR,
                             "select empleado AS Empleado, f_retiro as F_Retiro from EMR "
                             "where empleado = 'E2'"));
    ASSERT_TRUE(ctx.db->next(Table::EMR));
    EXPECT_EQ(ctx.emr.EMPLEADO.trimmed(), "E2");
    EXPECT_EQ(ctx.emr.F_Retiro, 0);
    EXPECT_EQ(ctx.emr.F_Antiguedad, 0);
}

// A run holds its statements open for as long as the rules read them; none
// of them may hold a read of the file that long, or the log could never be
// started again from its beginning and would grow through the whole run.
TEST(Database, StatementsHeldThroughARunHoldNoReadOfTheFile) {
    HostDb db;
    std::string many;
    for (int i = 10; i < 90; ++i)
        many += "INSERT INTO EMP VALUES ('X" + std::to_string(i) +
                "', 'A', 'B', NULL, 'Q', '', '', '2', 0, '', 0, '', '1');";
    db.exec(many);
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    ctx.db->beginRun();
    ASSERT_TRUE(ctx.db->send(Table::EMP, kEmployees + " ORDER BY EMPLEADO"));
    ASSERT_TRUE(ctx.db->next(Table::EMP));
    EXPECT_EQ(ctx.emp.EMPLEADO.trimmed(), "E1");
    ASSERT_TRUE(ctx.db->send(Table::PRF, "SELECT * FROM PRF"));
    ASSERT_TRUE(ctx.db->next(Table::PRF));
    ASSERT_TRUE(ctx.db->send(Table::EMR, "SELECT * FROM EMR WHERE EMPLEADO = 'E1' ORDER BY F_ANTIGUEDAD"));
    ASSERT_TRUE(ctx.db->next(Table::EMR));
    ctx.rru.RECORD = "a write, so that the log holds pages";
    ASSERT_TRUE(ctx.db->add(Table::RRU));
    ASSERT_TRUE(ctx.db->next(Table::EMP));  // E2
    ctx.db->endRun();
    // Another connection restarts the log at once, without waiting: no
    // reader is left in it.
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM RRU", nullptr, nullptr, nullptr), SQLITE_OK);
        int logged = -1, copied = -1;
        EXPECT_EQ(sqlite3_wal_checkpoint_v2(other, "main", SQLITE_CHECKPOINT_RESTART, &logged, &copied), SQLITE_OK);
        EXPECT_GT(logged, 0);
        EXPECT_EQ(copied, logged);
        sqlite3_close(other);
    }
    // Every statement still gives the rest of its rows, in order.
    ASSERT_TRUE(ctx.db->next(Table::EMR));
    EXPECT_EQ(ctx.emr.F_Antiguedad, dayNumber(2008, 2, 1));
    EXPECT_FALSE(ctx.db->next(Table::EMR));
    EXPECT_FALSE(ctx.db->next(Table::PRF));
    std::vector<std::string> rest;
    while (ctx.db->next(Table::EMP)) rest.emplace_back(ctx.emp.EMPLEADO.trimmed());
    EXPECT_EQ(ctx.db->lastError().errorCode, 0);
    ASSERT_EQ(rest.size(), 80u);
    EXPECT_EQ(rest.front(), "X10");
    EXPECT_EQ(rest.back(), "X89");
}

// Each table has its own cursor. Sending and reading EMR inside the loop, and updating EMP itself,
// must neither restart nor end the outer EMP selection; otherwise the list would not be exactly E1
// with 2 periods and E2 with 1.
TEST(Database, AStatementSentWhileAnotherIsReadKeepsBothCursors) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    ASSERT_TRUE(ctx.db->send(Table::EMP, kEmployees));
    std::vector<std::string> seen;
    while (ctx.db->next(Table::EMP)) {
        seen.emplace_back(ctx.emp.EMPLEADO.trimmed());
        // A new send on EMR replaces the one read for the previous employee. The code goes in with
        // its 18 trailing blanks and still has to find rows stored as plain 'E1'.
        ASSERT_TRUE(ctx.db->send(Table::EMR, "SELECT * FROM EMR WHERE EMPLEADO = " +
                                                 ctx.services->FNSQLFMT(ctx.emp.EMPLEADO.str())));
        int n = 0;
        while (ctx.db->next(Table::EMR)) ++n;
        seen.back() += ":" + std::to_string(n);
        ctx.emp.PORC_RFTE = 1.5;
        ASSERT_TRUE(ctx.db->put(Table::EMP));  // writing while the employees are read
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"E1:2", "E2:1"}));
    // No run was begun, so each put is already visible to this separate connection while the host
    // is still open. Inside a run the same check would see nothing until a commit.
    EXPECT_EQ(db.text("SELECT group_concat(PORC_RFTE) FROM EMP WHERE EMPLEADO IN ('E1','E2')"), "1.5,1.5");
}

// Statements that must not run: the filter narrows a read and nothing else.
TEST(Database, FilterCanOnlyNarrowARead) {
    HostDb db;
    const std::string attached = db.dir.file("other.db");
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    struct Case {
        std::string filter;
        // Only a fragment is compared, because the full text may hold more detail around it.
        std::string why;  // part of the back end's error text
    };
    // In most cases "1=1" completes the SELECT, so what follows the semicolon is a second
    // statement: "... AND 1=1; DELETE FROM EMP". The load_extension case is a single SELECT in
    // form but must be refused too. The last two, and the DELETE in parentheses, fail in SQLite's
    // own parsing, hence its own messages.
    const std::vector<Case> rejected = {
        {"1=1; DELETE FROM EMP", "not a single read-only SELECT"},
        {"1=1; DELETE FROM EMP;", "not a single read-only SELECT"},
        {"1=1; UPDATE EMP SET PORC_RFTE = 99", "not a single read-only SELECT"},
        {"1=1; ATTACH DATABASE '" + attached + "' AS x", "not a single read-only SELECT"},
        {"1=1; PRAGMA writable_schema = 1", "not a single read-only SELECT"},
        {"1=1; DROP TABLE EMP", "not a single read-only SELECT"},
        {"1=1; COMMIT", "not a single read-only SELECT"},
        {"EMP.EMPLEADO IN (DELETE FROM EMP RETURNING EMPLEADO)", "syntax error"},
        {"load_extension('/tmp/x.so') = 0", "not a single read-only SELECT"},
        {"EMP.NOMBRES = 'Ana' AND", "incomplete input"},
        {"NO_SUCH_COLUMN = 1", "no such column"},
    };
    for (const Case& c : rejected) {
        EXPECT_FALSE(ctx.db->send(Table::EMP, kEmployees + " AND " + c.filter)) << c.filter;
        const host::DbError& e = ctx.db->lastError();
        EXPECT_EQ(e.error, "Error en la sentencia SQL") << c.filter;
        EXPECT_NE(e.fileError.find(c.why), std::string::npos) << c.filter << " -> " << e.fileError;
        EXPECT_NE(e.errorCode, 0) << c.filter;
        EXPECT_EQ(e.table, "EMP") << c.filter;
        // A refused send must leave no cursor behind, so a caller that ignores its result still
        // gets no rows.
        EXPECT_FALSE(ctx.db->next(Table::EMP)) << c.filter;  // nothing to fetch
        // The count goes through the same refusal as send and reports it as -1, which cannot be
        // mistaken for a number of rows.
        EXPECT_EQ(ctx.db->countRows(kEmployees + " AND " + c.filter), -1) << c.filter;
    }
    // Statements that are not a single SELECT at all.
    for (const std::string sql : {"DELETE FROM EMP", "PRAGMA table_info(EMP)", "", "   ", "EXPLAIN SELECT * FROM EMP",
                                  "BEGIN", "INSERT INTO EMP(EMPLEADO) VALUES ('Z')"}) {
        // EMP and EMR must refuse alike. An empty or blank text is refused as well, since it holds
        // no SELECT to fetch from.
        EXPECT_FALSE(ctx.db->send(Table::EMP, sql)) << sql;
        EXPECT_FALSE(ctx.db->send(Table::EMR, sql)) << sql;
    }
    EXPECT_EQ(db.text("SELECT count(*) FROM EMP"), "4");
    // Only E1 has a percentage other than 0, so the untouched sum is 3.25. Had the UPDATE above
    // run, four rows of 99 would give 396.
    EXPECT_EQ(db.text("SELECT sum(PORC_RFTE) FROM EMP"), "3.25");
    EXPECT_EQ(db.text("SELECT count(*) FROM pragma_database_list"), "1");
    EXPECT_EQ(db.text("PRAGMA writable_schema"), "0");

    // A filter that reads, even another table, is the feature.
    ASSERT_TRUE(ctx.db->send(Table::EMP, kEmployees + " AND EMP.EMPLEADO IN (SELECT EMPLEADO FROM EMR) "
                                                      "AND EMP.NOMINA = 'M'"));
    // E1 and E2 both have rows in EMR, but only E2 has NOMINA 'M', so exactly one row remains.
    ASSERT_TRUE(ctx.db->next(Table::EMP));
    EXPECT_EQ(ctx.emp.EMPLEADO.trimmed(), "E2");
    EXPECT_FALSE(ctx.db->next(Table::EMP));
    EXPECT_EQ(ctx.db->countRows(kEmployees), 2);
    // One closing semicolon with blanks after it is still a single statement, so the count is
    // again 2, for E1 and E2.
    EXPECT_EQ(ctx.db->countRows(kEmployees + ";  "), 2);
    // The stray parenthesis would close early any subquery the statement were wrapped in for
    // counting, turn the rest into a statement of its own and comment out the tail. The statement
    // has to be refused as it stands, before any wrapping could make it valid.
    EXPECT_EQ(ctx.db->countRows("SELECT * FROM EMP WHERE 1=1) ; DELETE FROM EMP; --"), -1);
    EXPECT_EQ(db.text("SELECT count(*) FROM EMP"), "4");
}

TEST(Database, ReadByKey) {
    HostDb db;
    db.exec("INSERT INTO EMV VALUES ('E1', 'SALUD', '150000', 'A1')");
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    // A read by key takes its key from the record itself: clear the record, set the key fields,
    // then call getByKey, which fills in the other fields.
    ctx.tnm.clear();
    ctx.tnm.TNMLLAVE = "Q";
    ASSERT_TRUE(ctx.db->getByKey(Table::TNM));
    EXPECT_EQ(ctx.tnm.NOMBRE, "Quincenal");
    ctx.tnm.clear();
    ctx.tnm.TNMLLAVE = "X";
    // A key that is not found returns false and also leaves an error naming the table, unlike the
    // end of a selection, which leaves error code 0.
    EXPECT_FALSE(ctx.db->getByKey(Table::TNM));
    EXPECT_EQ(ctx.db->lastError().table, "TNM");
    EXPECT_FALSE(ctx.db->lastError().error.empty());

    ctx.emv.clear();
    ctx.emv.EMPLEADO = "E1                  ";  // as copied from the blank-filled code
    ctx.emv.VARIABLE = "SALUD";
    ASSERT_TRUE(ctx.db->getByKey(Table::EMV));
    EXPECT_EQ(ctx.emv.VALOR.str(), "150000");
    EXPECT_EQ(ctx.emv.COD_AUX.str(), "A1");
    // EMPLEADO still holds E1 here, so this read fails on VARIABLE alone: both fields make up the
    // key. The error now names EMV instead of the earlier TNM.
    ctx.emv.VARIABLE = "OTRA";
    EXPECT_FALSE(ctx.db->getByKey(Table::EMV));
    EXPECT_EQ(ctx.db->lastError().table, "EMV");
}

TEST(Database, EmployeeVariablesAddPutAndDuplicate) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    ctx.emv.clear();
    ctx.emv.EMPLEADO = "E1                  ";
    ctx.emv.VARIABLE = "SALUD";
    ctx.emv.VALOR = "123456.5";
    ctx.emv.COD_AUX = "AUX1";
    ASSERT_TRUE(ctx.db->add(Table::EMV));
    // The blanks that filled the code to 20 characters are gone in the stored row, so it matches
    // the plain 'E1' used elsewhere.
    EXPECT_EQ(db.text("SELECT EMPLEADO || '|' || VARIABLE || '|' || VALOR || '|' || COD_AUX FROM EMV"),
              "E1|SALUD|123456.5|AUX1");
    // The record is unchanged, so the same employee and variable are added twice. The host gives
    // its own fixed text in error and keeps SQLite's message, with the word UNIQUE, in fileError.
    EXPECT_FALSE(ctx.db->add(Table::EMV));
    EXPECT_EQ(ctx.db->lastError().error, "Registro duplicado");
    EXPECT_NE(ctx.db->lastError().fileError.find("UNIQUE"), std::string::npos);
    EXPECT_EQ(ctx.db->lastError().table, "EMV");

    // Write back: only the value changes, the other fields stay.
    db.exec("UPDATE EMV SET COD_AUX = 'OTHER'");
    ctx.emv.clear();
    ctx.emv.EMPLEADO = "E1";
    ctx.emv.VARIABLE = "SALUD";
    ASSERT_TRUE(ctx.db->getByKey(Table::EMV));
    ctx.emv.VALOR = "99";
    ASSERT_TRUE(ctx.db->put(Table::EMV));
    EXPECT_EQ(db.text("SELECT VALOR || '|' || COD_AUX FROM EMV"), "99|OTHER");
    ctx.emv.VARIABLE = "NONE";
    // A put only updates. With no row for the key it fails rather than inserting one, which the
    // count of 1 confirms.
    EXPECT_FALSE(ctx.db->put(Table::EMV));
    EXPECT_EQ(db.text("SELECT count(*) FROM EMV"), "1");
}

TEST(Database, EmployeeWriteBackTouchesOnlyPercentageAndProcedure) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    ASSERT_TRUE(ctx.db->send(Table::EMP, kEmployees));
    ASSERT_TRUE(ctx.db->next(Table::EMP));
    // Another user changes the employee meanwhile.
    db.exec("UPDATE EMP SET NOMBRES = 'Ana Lucia', COD_AUX = 'NEW', FACT_PREST = 7 WHERE EMPLEADO = 'E1'");
    // The record still holds what was fetched before the other user's change: Ana Maria, AUX1 and
    // 12.5. Writing the whole record back would undo that change, so put may store only the
    // percentage and the procedure.
    ctx.emp.PORC_RFTE = 4.75;
    ctx.emp.Procedimto = "2";
    ctx.emp.NOMBRES = "changed in the record only";
    ASSERT_TRUE(ctx.db->put(Table::EMP));
    // The new name, COD_AUX and factor survive, and the name set only in the record is not stored.
    // The factor reads 7.0 because the column holds it as a real number.
    EXPECT_EQ(db.text("SELECT NOMBRES || '|' || COD_AUX || '|' || FACT_PREST || '|' || PORC_RFTE || '|' || "
                      "PROCEDIMTO FROM EMP WHERE EMPLEADO = 'E1'"),
              "Ana Lucia|NEW|7.0|4.75|2");

    ctx.emp.EMPLEADO = "GONE";
    // An update that matches no row counts as a failure, so a vanished employee does not pass for
    // a successful write.
    EXPECT_FALSE(ctx.db->put(Table::EMP));
    EXPECT_EQ(ctx.db->lastError().table, "EMP");

    // A percentage that is not a number never reaches the employee row.
    ctx.emp.EMPLEADO = "E1";
    // SQLite turns a bound NaN into NULL, which would wipe the percentage without an error. The
    // value has to be refused before it gets there, and the same goes for infinity; the 4.75
    // written above must remain.
    ctx.emp.PORC_RFTE = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(ctx.db->put(Table::EMP));
    ctx.emp.PORC_RFTE = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(ctx.db->put(Table::EMP));
    EXPECT_EQ(db.text("SELECT PORC_RFTE FROM EMP WHERE EMPLEADO = 'E1'"), "4.75");
}

TEST(Database, TraceRowsAreStoredRightTrimmedWithTheirRun) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    ctx.rru.RECORD = " first line  ";
    ASSERT_TRUE(ctx.db->add(Table::RRU));
    ctx.rru.RECORD = "second";
    ASSERT_TRUE(ctx.db->add(Table::RRU));
    // The leading blank of the first line is kept and only the trailing ones are dropped. Brackets
    // around each text make the difference visible.
    EXPECT_EQ(db.text("SELECT group_concat('[' || RECORD || ']', '') FROM (SELECT RECORD FROM RRU ORDER BY ID)"),
              "[ first line][second]");
    // Both rows carry one RUN value, the host's runId, which is what ties trace lines together
    // even though no beginRun was called.
    EXPECT_EQ(db.text("SELECT count(DISTINCT RUN) FROM RRU"), "1");
    EXPECT_EQ(db.text("SELECT RUN FROM RRU LIMIT 1"), host.runId());
    // In LIKE each underscore stands for exactly one character, so this demands a date and time
    // with three decimals, 23 characters long.
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU WHERE CREATED LIKE '____-__-__ __:__:__.___'"), "2");
}

TEST(Database, DryRunWritesNothingButTheRunSeesItsVariables) {
    HostDb db;
    // Only E2 starts with the variable, so the loop below takes both branches: E1 goes through add
    // and E2 through put.
    db.exec("INSERT INTO EMV VALUES ('E2', 'SALUD', '10', 'A')");
    // The snapshot joins the columns that put and add could change, in both tables. The same query
    // after endRun must give the identical text.
    const std::string before = db.text(
        "SELECT group_concat(x, ';') FROM (SELECT EMPLEADO || PORC_RFTE || PROCEDIMTO AS x FROM EMP UNION ALL "
        "SELECT EMPLEADO || VARIABLE || VALOR || COD_AUX FROM EMV)");
    HostContext ctx;
    ctx.dryRun = true;
    SqliteHost host(ctx, db.path);
    ctx.db->beginRun();
    ASSERT_TRUE(ctx.db->send(Table::EMP, kEmployees));
    while (ctx.db->next(Table::EMP)) {
        ctx.emp.PORC_RFTE = 9.99;
        ctx.emp.Procedimto = "2";
        // In a dry run the write reports success without storing anything, so the caller follows
        // the same path as in a real run.
        ASSERT_TRUE(ctx.db->put(Table::EMP));
        ctx.emv.clear();
        ctx.emv.EMPLEADO = ctx.emp.EMPLEADO.str();
        ctx.emv.VARIABLE = "SALUD";
        if (ctx.db->getByKey(Table::EMV)) {
            ctx.emv.VALOR = "77";
            ASSERT_TRUE(ctx.db->put(Table::EMV));
        } else {
            // The failed read may have left the record in any state, so it is cleared and its key
            // set again before the add.
            ctx.emv.clear();
            ctx.emv.EMPLEADO = ctx.emp.EMPLEADO.str();
            ctx.emv.VARIABLE = "SALUD";
            ctx.emv.VALOR = "55";
            ASSERT_TRUE(ctx.db->add(Table::EMV));
            EXPECT_FALSE(ctx.db->add(Table::EMV));  // still a duplicate in the same run
        }
        ctx.rru.RECORD = "traced";
        ASSERT_TRUE(ctx.db->add(Table::RRU));  // the trace is written in a dry run too
    }
    ctx.emv.clear();
    ctx.emv.EMPLEADO = "E1";
    ctx.emv.VARIABLE = "SALUD";
    // The run has to read back its own simulated writes: 55 for the variable it added to E1 and 77
    // in place of the stored 10 for E2. Without this, later steps of a dry run would compute from
    // old values.
    ASSERT_TRUE(ctx.db->getByKey(Table::EMV));
    EXPECT_EQ(ctx.emv.VALOR.str(), "55");
    ctx.emv.EMPLEADO = "E2";
    ASSERT_TRUE(ctx.db->getByKey(Table::EMV));
    EXPECT_EQ(ctx.emv.VALOR.str(), "77");
    ctx.db->endRun();
    EXPECT_EQ(db.text("SELECT group_concat(x, ';') FROM (SELECT EMPLEADO || PORC_RFTE || PROCEDIMTO AS x FROM EMP "
                      "UNION ALL SELECT EMPLEADO || VARIABLE || VALOR || COD_AUX FROM EMV)"),
              before);
    // One trace line was added for each of the two selected employees, and these are the only rows
    // the dry run keeps.
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU"), "2");
}

// A dry run of a large company keeps what it would have written of the
// employees before the last ones outside its memory; it still sees every
// variable as it left it, the first ones of the run as the last.
TEST(Database, ADryRunSeesEveryVariableItMadeHoweverManyEmployeesItPassed) {
    HostDb db;
    db.exec("INSERT INTO EMV VALUES ('K7', 'SALUD', '10', 'A')");
    HostContext ctx;
    ctx.dryRun = true;
    SqliteHost host(ctx, db.path);
    ctx.db->beginRun();
    auto variable = [&](int i) {
        ctx.emv.clear();
        ctx.emv.EMPLEADO = "K" + std::to_string(i) + " ";  // kept as given, trailing blank too
        ctx.emv.VARIABLE = "SALUD";
    };
    for (int i = 0; i < 1000; ++i) {
        variable(i);
        if (i == 7) {
            EXPECT_FALSE(ctx.db->add(Table::EMV));  // in the file already
            variable(i);
            ASSERT_TRUE(ctx.db->getByKey(Table::EMV));
            EXPECT_EQ(ctx.emv.VALOR.str(), "10");
            ctx.emv.VALOR = "put 7";
            ASSERT_TRUE(ctx.db->put(Table::EMV));
            continue;
        }
        ctx.emv.VALOR = "added " + std::to_string(i);
        ctx.emv.COD_AUX = "X";
        ASSERT_TRUE(ctx.db->add(Table::EMV));
    }
    for (int i : {0, 7, 255, 256, 600, 999}) {
        variable(i);
        SCOPED_TRACE(i);
        EXPECT_FALSE(ctx.db->add(Table::EMV));  // a duplicate of what the run made
        variable(i);
        ASSERT_TRUE(ctx.db->getByKey(Table::EMV));
        EXPECT_EQ(ctx.emv.EMPLEADO.str(), i == 7 ? "K7" : "K" + std::to_string(i) + " ");
        EXPECT_EQ(ctx.emv.VALOR.str(), i == 7 ? "put 7" : "added " + std::to_string(i));
        EXPECT_EQ(ctx.emv.COD_AUX.str(), i == 7 ? "A" : "X");
    }
    variable(0);
    ctx.emv.VALOR = "put again";
    ASSERT_TRUE(ctx.db->put(Table::EMV));
    variable(0);
    ASSERT_TRUE(ctx.db->getByKey(Table::EMV));
    EXPECT_EQ(ctx.emv.VALOR.str(), "put again");
    ctx.db->endRun();
    EXPECT_EQ(db.text("SELECT count(*) || VALOR FROM EMV"), "110");
}

TEST(Database, RunWritesAreCommittedAtTheEnd) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    ctx.db->beginRun();
    ctx.rru.RECORD = "inside the run";
    ASSERT_TRUE(ctx.db->add(Table::RRU));
    // The record is filled by hand, without a fetch: put finds the row by EMPLEADO alone.
    ctx.emp = {};
    ctx.emp.EMPLEADO = "E1";
    ctx.emp.PORC_RFTE = 8;
    ASSERT_TRUE(ctx.db->put(Table::EMP));
    // The helper reads through a connection of its own, so it sees only committed rows. The 0
    // shows that the run's writes are held in an open transaction until endRun.
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU"), "0");  // not yet committed
    ctx.db->endRun();
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU"), "1");
    EXPECT_EQ(db.text("SELECT PORC_RFTE FROM EMP WHERE EMPLEADO = 'E1'"), "8.0");
}

// Batches end between two employees (the next fetch of the selection): after
// a second, or once they hold the batch's count of employees, so that a
// batch always holds whole employees.
TEST(Database, ALongRunCommitsItsWritesBetweenEmployeesEverySecond) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    host.setWriterThread(true);  // the writer's thread, on any machine
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    host.setBatchClock([&now] { return now; });
    ctx.db->beginRun();
    ctx.rru.RECORD = "first";
    ASSERT_TRUE(ctx.db->add(Table::RRU));
    now += std::chrono::milliseconds(999);
    (void)ctx.db->next(Table::EMP);  // the next employee, within the second
    ASSERT_TRUE(host.waitForWriter());
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU"), "0");  // not yet
    ctx.rru.RECORD = "a second later";
    ASSERT_TRUE(ctx.db->add(Table::RRU));
    now += std::chrono::milliseconds(1);
    ASSERT_TRUE(host.waitForWriter());
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU"), "0");  // the same employee: not yet
    (void)ctx.db->next(Table::EMP);                       // the next employee
    ASSERT_TRUE(host.waitForWriter());
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU"), "2");  // committed before the run ends
    ctx.rru.RECORD = "third";
    ASSERT_TRUE(ctx.db->add(Table::RRU));
    now += std::chrono::seconds(5);  // the second counts from the batch's first write
    ctx.rru.RECORD = "fourth";
    ASSERT_TRUE(ctx.db->add(Table::RRU));
    ASSERT_TRUE(host.waitForWriter());
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU"), "2");
    ctx.db->endRun();
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU"), "4");
}

TEST(Database, BatchesHoldAtMostTheirCountOfEmployees) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    host.setWriterThread(true);  // the writer's thread, on any machine
    host.setBatchEmployees(2);
    ctx.db->beginRun();
    std::vector<std::string> committed;
    for (int e = 1; e <= 5; ++e) {
        (void)ctx.db->next(Table::EMP);  // employee e begins
        ctx.rru.RECORD = "employee " + std::to_string(e);
        ASSERT_TRUE(ctx.db->add(Table::RRU));
        ASSERT_TRUE(host.waitForWriter());  // the writer's thread has done what it was handed
        committed.push_back(db.text("SELECT count(*) FROM RRU"));
    }
    // Rows of employees 1-2 are committed when the 3rd begins, 3-4 when the 5th does.
    EXPECT_EQ(committed, (std::vector<std::string>{"0", "0", "2", "2", "4"}));
    ctx.db->endRun();
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU"), "5");
}

TEST(Database, RunKilledBeforeItsCommitLeavesRowsAsTheyWere) {
    HostDb db;
    // A SQLite connection must not be carried across a fork, so the child opens its own host after
    // it and the parent opens none.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HostContext ctx;
        SqliteHost host(ctx, db.path);
        ctx.db->beginRun();
        // E3 is outside the usual selection, but put works by key and does not look at the filter,
        // so three rows are changed in the uncommitted transaction.
        for (const char* code : {"E1", "E2", "E3"}) {
            ctx.emp = {};
            ctx.emp.EMPLEADO = code;
            ctx.emp.PORC_RFTE = 42;
            ctx.emp.Procedimto = "2";
            ctx.db->put(Table::EMP);
        }
        ::_exit(0);  // killed: no endRun, no destructor
    }
    // The parent must wait for the child to be gone before it reads; otherwise it could look while
    // the writes are still under way and prove nothing.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child's 42 appears nowhere: the uncommitted batch is ignored when the file is opened
    // again, and all four percentages are as HostDb inserted them.
    EXPECT_EQ(db.text("SELECT group_concat(PORC_RFTE) FROM EMP"), "3.25,0.0,0.0,0.0");
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

// In a run, a write the file refuses (here a connection made read-only)
// stops the run: the batch is rolled back, nothing more is written, and the
// sentence counts the employees of the committed batches.
TEST(Database, AWriteTheFileRefusesStopsTheRun) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    host.setWriterThread(true);  // the writer's thread, on any machine
    host.setBatchEmployees(1);
    ctx.db->beginRun();
    for (const char* code : {"E1", "E2"}) {
        (void)ctx.db->next(Table::EMP);  // the next employee: the batch before is committed
        ctx.emp = {};
        ctx.emp.EMPLEADO = code;
        ctx.emp.PORC_RFTE = 8;
        ctx.emp.Procedimto = "2";
        ASSERT_TRUE(ctx.db->put(Table::EMP));
    }
    ASSERT_TRUE(host.waitForWriter());  // the connection is this thread's until the next write
    ASSERT_EQ(sqlite3_exec(host.handle(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    ctx.rru.RECORD = "a trace line";
    // The writer's thread finds the failure; the run's thread learns it at
    // its next write or employee, here when it waits for the writer.
    (void)ctx.db->add(Table::RRU);
    EXPECT_FALSE(host.waitForWriter());
    const std::string why = ctx.db->runStop().sentence;
    EXPECT_NE(why.find("The run stopped writing the trace to the database " + db.path +
                       ": the file or its folder cannot be written"),
              std::string::npos)
        << why;
    EXPECT_FALSE(ctx.db->put(Table::EMP));  // nothing more is written
    EXPECT_FALSE(ctx.db->next(Table::EMP));
    ctx.db->endRun();
    EXPECT_EQ(ctx.summary.written, 1);  // E1's batch; E2's was rolled back
    EXPECT_EQ(ctx.summary.databaseFailure, why);
    EXPECT_NE(why.find("1 employee was written back before it and none after"), std::string::npos) << why;
    EXPECT_EQ(db.text("SELECT group_concat(EMPLEADO) FROM EMP WHERE PORC_RFTE = 8"), "E1");
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU WHERE RECORD LIKE 'The run stopped%'"), "0");  // query_only
}

// Another program holds the lock in the middle of a run: the run waits at
// most its limit, says once that it waits, then stops with the committed
// batches only.
TEST(Database, ALockHeldPastTheLimitStopsTheRun) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    host.setWriterThread(true);  // the writer's thread, on any machine
    std::vector<std::string> notices;
    host.setLockTimeout(std::chrono::milliseconds(1500), [&](const std::string& n) { notices.push_back(n); });
    host.setBatchEmployees(1);
    ctx.db->beginRun();
    (void)ctx.db->next(Table::EMP);
    ctx.emp = {};
    ctx.emp.EMPLEADO = "E1";
    ctx.emp.PORC_RFTE = 8;
    ctx.emp.Procedimto = "2";
    ASSERT_TRUE(ctx.db->put(Table::EMP));
    (void)ctx.db->next(Table::EMP);  // E1's batch committed
    ASSERT_TRUE(host.waitForWriter());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    ctx.emp.EMPLEADO = "E2";
    (void)ctx.db->put(Table::EMP);  // handed to the writer, which waits for the lock
    EXPECT_FALSE(host.waitForWriter());
    EXPECT_FALSE(ctx.db->put(Table::EMP));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "the run waits for the database " + db.path +
                              ": another program holds its lock; it gives up after 1.5 s.");
    const std::string why = ctx.db->runStop().sentence;
    EXPECT_NE(why.find("another program held its lock for more than 1.5 s"), std::string::npos) << why;
    EXPECT_NE(why.find("1 employee was written back before it and none after; run again when the other program "
                       "has finished."),
              std::string::npos)
        << why;
    ctx.db->endRun();
    EXPECT_EQ(ctx.summary.written, 1);
    EXPECT_EQ(db.text("SELECT group_concat(EMPLEADO) FROM EMP WHERE PORC_RFTE = 8"), "E1");
}

// Refusals of one row by the database's own rules: outside a run the row
// fails alone (a key conflict is a duplicate, a trigger or a check is a
// refusal). In a run the writes go to the writer's thread, which learns the
// refusal after the rules went on: the run stops as on a server, the batch
// rolled back, the committed employees counted, one sentence.
TEST(Database, ARowRefusedByAKeyACheckOrATriggerFailsAloneOrStopsTheRun) {
    struct Case {
        const char* employee;
        const char* value;
        const char* error;
        const char* because;
        host::Failure kind;
    } cases[] = {
        {"E1", "7", "Registro duplicado", "UNIQUE constraint failed", host::Failure::Duplicate},
        {"E2", "7", "Registro rechazado", "variable locked", host::Failure::Refused},
        {"E3", "x", "Registro rechazado", "not a number", host::Failure::Refused},
    };
    // Outside a run; in a run written by the run's thread; in a run with
    // the writer's thread: the run behaves the same either way.
    for (int mode : {0, 1, 2}) {
        const bool inRun = mode > 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.employee) + (mode == 0   ? " outside a run"
                                                    : mode == 1 ? " in a run"
                                                                : " in a run with a writer"));
            HostDb db;
            db.exec(
                "INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR) VALUES ('E1', 'SALUD', '5');"
                "CREATE TRIGGER keep_e2 BEFORE INSERT ON EMV WHEN NEW.EMPLEADO = 'E2' "
                "BEGIN SELECT RAISE(ABORT, 'variable locked'); END;"
                "CREATE TRIGGER check_e3 BEFORE INSERT ON EMV WHEN NEW.VALOR = 'x' "
                "BEGIN SELECT RAISE(FAIL, 'not a number'); END;");
            HostContext ctx;
            SqliteHost host(ctx, db.path);
            host.setBatchEmployees(1);
            host.setWriterThread(mode == 2);
            if (inRun) {
                ctx.db->beginRun();
                // E5 is written and committed in a batch before.
                (void)ctx.db->next(Table::EMP);
                ctx.emv.clear();
                ctx.emv.EMPLEADO = "E5";
                ctx.emv.VARIABLE = "SALUD";
                ctx.emv.VALOR = "1";
                ASSERT_TRUE(ctx.db->add(Table::EMV));
                (void)ctx.db->next(Table::EMP);
            }
            ctx.emv.clear();
            ctx.emv.EMPLEADO = c.employee;
            ctx.emv.VARIABLE = "SALUD";
            ctx.emv.VALOR = c.value;
            ctx.emv.COD_AUX = "";
            if (!inRun) {
                EXPECT_FALSE(ctx.db->add(Table::EMV));
                EXPECT_EQ(ctx.db->lastError().error, c.error);
                EXPECT_NE(ctx.db->lastError().fileError.find(c.because), std::string::npos)
                    << ctx.db->lastError().fileError;
                EXPECT_EQ(ctx.db->lastError().table, "EMV");
                EXPECT_EQ(ctx.db->runStop().sentence, "");
                ctx.emv.clear();
                ctx.emv.EMPLEADO = "E4";
                ctx.emv.VARIABLE = "SALUD";
                ctx.emv.VALOR = "9";
                EXPECT_TRUE(ctx.db->add(Table::EMV));  // the next row is written
                EXPECT_EQ(db.text("SELECT group_concat(EMPLEADO || '=' || VALOR) FROM EMV"), "E1=5,E4=9");
                continue;
            }
            (void)ctx.db->add(Table::EMV);  // refused now, or by the writer's thread
            ctx.emv.clear();
            ctx.emv.EMPLEADO = "E4";
            ctx.emv.VARIABLE = "SALUD";
            ctx.emv.VALOR = "9";
            (void)ctx.db->add(Table::EMV);  // in the same batch: rolled back with it
            // The run's thread learns it at its next write or employee; here
            // when it waits for the writer.
            EXPECT_FALSE(host.waitForWriter());
            const host::RunStop& stop = ctx.db->runStop();
            ASSERT_TRUE(stop);
            EXPECT_EQ(stop.kind, c.kind) << stop.sentence;
            EXPECT_NE(stop.sentence.find("The run stopped storing an employee variable in the database " + db.path +
                                         ": the database refused a row the run writes ("),
                      std::string::npos)
                << stop.sentence;
            EXPECT_NE(stop.sentence.find(c.because), std::string::npos) << stop.sentence;
            EXPECT_EQ(ctx.db->lastError().error, "Error en la transaccion");
            EXPECT_FALSE(ctx.db->add(Table::EMV));  // nothing more is written
            ctx.db->endRun();
            EXPECT_EQ(ctx.summary.databaseFailure, stop.sentence);
            EXPECT_EQ(db.text("SELECT group_concat(EMPLEADO || '=' || VALOR) FROM EMV"), "E1=5,E5=1");
        }
    }
}

TEST(Database, FailedWritesSayWhy) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    // No run is begun here, so the failures below are plain errors of single operations, read from
    // lastError.
    ASSERT_EQ(sqlite3_exec(host.handle(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    ctx.rru.RECORD = "a trace line";
    EXPECT_FALSE(ctx.db->add(Table::RRU));
    const host::DbError& e = ctx.db->lastError();
    EXPECT_EQ(e.table, "RRU");
    EXPECT_NE(e.errorCode, 0);
    EXPECT_NE(e.fileError.find("readonly"), std::string::npos) << e.fileError;
    EXPECT_FALSE(e.error.empty());
    ctx.emp.EMPLEADO = "E1";
    EXPECT_FALSE(ctx.db->put(Table::EMP));
    EXPECT_EQ(ctx.db->lastError().table, "EMP");
    // Operations a table does not have.
    EXPECT_FALSE(ctx.db->add(Table::EMP));
    EXPECT_FALSE(ctx.db->put(Table::TNM));
    // This and the next call only read, which query_only would allow. Their refusal therefore
    // comes from the table: RRU takes no send and EMP has no read by key.
    EXPECT_FALSE(ctx.db->send(Table::RRU, "SELECT * FROM RRU"));
    EXPECT_FALSE(ctx.db->getByKey(Table::EMP));
}

}  // namespace
}  // namespace srfs::test

namespace srfs::test {
namespace {

// The host's own limits on a statement from outside, which stand behind the
// filter's grammar: a selection whose work never ends is stopped at its time
// limit, and no single function call makes a value of more than a megabyte.
TEST(Database, AStatementFromOutsideStaysWithinItsTimeAndSize) {
    HostDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    host.setSelectionTimeLimit(std::chrono::milliseconds(300));
    const bool sent = ctx.db->send(
        Table::EMP,
        kEmployees +
            " AND EXISTS (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT 1 FROM n "
            "WHERE i < 0)");
    EXPECT_FALSE(sent && ctx.db->next(Table::EMP));
    auto said = [&] { return ctx.db->lastError().error + " / " + ctx.db->lastError().fileError; };
    EXPECT_NE(said().find("took more than 0.3 s"), std::string::npos) << said();

    const bool big = ctx.db->send(Table::EMP, kEmployees + " AND length(randomblob(900000000)) > 0");
    EXPECT_FALSE(big && ctx.db->next(Table::EMP));
    EXPECT_NE(said().find("too big"), std::string::npos) << said();
}

// Rows counted in ranges side by side with the n-th read of the file
// failing, for every n of the fault-free count: each time the count stops
// loudly or is the whole one, never a short one.
TEST(Database, ARowCountWhoseReadFailsStopsLoudlyOrCountsEveryRow) {
    TestDb t;
    t.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO MOV(EMPLEADO, CONCEPTO, FECHA, VALOR) "
        "SELECT printf('E%04d', i % 300), printf('C%d', i % 7), '2016-01-05', i FROM n");
    FileFaults faults(FileFaults::Files::All);
    host::db::Db db = host::db::Db::openOurs(t.path);
    const host::db::CountedRead read{.table = "MOV",
                                     .first = "EMPLEADO",
                                     .second = "CONCEPTO",
                                     .checked = host::typedColumnsOf("MOV"),
                                     .bounds = {"", "E0100", "E0200", ""}};
    faults.failRead(0);
    const host::db::CountedRows whole = db.countRows(read);
    const long reads = faults.reads();
    ASSERT_EQ(whole.byFirst.size(), 300U);
    ASSERT_GT(reads, 3);
    long stopped = 0;
    for (long n = 1; n <= reads; ++n) {
        faults.failRead(n);
        try {
            const host::db::CountedRows rows = db.countRows(read);
            EXPECT_EQ(rows.byFirst, whole.byFirst) << "read " << n;
            EXPECT_EQ(rows.bySecond, whole.bySecond) << "read " << n;
            EXPECT_TRUE(rows.faults.empty()) << "read " << n;
        } catch (const host::DatabaseFault& e) {
            ++stopped;
            EXPECT_NE(std::string(e.what()).find("could not be read"), std::string::npos) << e.what();
        }
    }
    faults.failRead(0);
    EXPECT_GT(stopped, 0) << reads << " reads";
}

}  // namespace
}  // namespace srfs::test
