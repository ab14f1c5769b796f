// The database file: its tables, its marker, and refusing files that are not ours.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "host/context.h"
#include "host/sqlite/sqlite_host.h"
#include "sqlite_test_db.h"

namespace srfs::test {
namespace {

using host::HostContext;
using host::HostError;
using host::SqliteHost;

std::set<std::string> columnsOf(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    std::set<std::string> cols;
    sqlite3_prepare_v2(db, ("PRAGMA table_info(" + table + ")").c_str(), -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) cols.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return cols;
}

// Runs f and gives back the text of the HostError it throws. When nothing is thrown the
// placeholder comes back, so a search for the expected words fails and prints it. An exception of
// another type is not caught here and fails the test by itself.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HostError& e) { return e.what(); }
    return "<no error>";
}

// The sets are compared whole, so a column added to one of these tables fails here just as a lost
// or renamed one does. The order of the columns does not matter.
TEST(Schema, TablesAndColumnsAsTheHostNamesThem) {
    TestDb db;
    const std::map<std::string, std::set<std::string>> expected = {
        {"EMP",
         {"EMPLEADO", "APELLIDOS", "NOMBRES", "F_ANTIGUEDAD", "NOMINA", "COD_NOM2", "REL_LABORAL", "PROCEDIMTO",
          "PORC_RFTE", "COD_AUX", "FACT_PREST", "ESTADO", "IND_P_LIQ"}},
        {"PRF", {"CLASE_TIMP", "N_VAR_TRAB", "VRB_SLD", "PRC_OBL", "EXN_SEM"}},
        {"EMR", {"EMPLEADO", "F_ANTIGUEDAD", "F_RETIRO"}},
        {"EMV", {"EMPLEADO", "VARIABLE", "VALOR", "COD_AUX"}},
        {"TNM", {"CODIGO", "NOMBRE"}},
        {"TIM", {"CLASE", "DESDE_UVT", "HASTA_UVT", "TASA", "DESCUENTO_UVT", "ADICION_UVT", "ANO"}},
        {"VSY", {"SAL_MIN_LEGA", "SAL_MIN_EMPR", "SAL_MIN_CONV", "PORC_SAL_INT", "REL_SALIN"}},
        {"CPT", {"CONCEPTO", "NOMBRE"}},
        {"RRU", {"ID", "RECORD", "RUN", "CREATED"}},
        {"PAR", {"CONCEPTO", "NOMBRE", "EMPLEADO", "VALOR"}},
        {"ESSO", {"TABLA", "ANO", "VALOR"}},
        {"AGR", {"AGRUPACION", "CONCEPTO", "FACTOR"}},
        {"MOV", {"EMPLEADO", "CONCEPTO", "FECHA", "VALOR", "CANTIDAD"}},
        {"VTR", {"EMPLEADO", "NUMERO", "VALOR"}},
    };
    for (const auto& [table, cols] : expected) EXPECT_EQ(columnsOf(db.path, table), cols) << table;
    // WAL mode is stored in the database file itself, so it holds for connections opened later.
    EXPECT_EQ(db.text("PRAGMA journal_mode"), "wal");
    for (const char* index : {"MOV_EMPLEADO_FECHA", "AGR_AGRUPACION", "PAR_CONCEPTO_NOMBRE"})
        EXPECT_EQ(db.text(std::string("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '") +
                          index + "'"),
                  "1")
            << index;
    EXPECT_TRUE(host::isOurDatabase(db.path));
}

TEST(Schema, KeysTrailingBlanksAndDates) {
    TestDb db;
    // Texts compare with trailing blanks ignored: the blank state matches ''.
    db.exec("INSERT INTO EMP(EMPLEADO, ESTADO) VALUES ('E1', ''), ('E2', '   '), ('E3', 'R')");
    // Of the three rows, '' and the three blanks both equal the single blank and 'R' does not,
    // hence 2.
    EXPECT_EQ(db.text("SELECT count(*) FROM EMP WHERE EMP.ESTADO = ' '"), "2");
    // Keys: a code that differs only by trailing blanks is the same key.
    sqlite3* h = nullptr;
    // A plain connection with none of the host's code on it: the refusals below must come from the
    // schema itself. Calling sqlite3_exec directly also lets the test look at the result code of a
    // statement that is meant to fail.
    sqlite3_open(db.path.c_str(), &h);
    EXPECT_NE(sqlite3_exec(h, "INSERT INTO EMP(EMPLEADO) VALUES ('E1  ')", nullptr, nullptr, nullptr), SQLITE_OK);
    // Neither key is in the table beforehand; the two rows of this one statement clash with each
    // other.
    EXPECT_NE(sqlite3_exec(h, "INSERT INTO EMV(EMPLEADO, VARIABLE) VALUES ('E1','V'), ('E1','V ')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // A date in another format is refused when it is loaded.
    for (const char* bad : {"'30/06/2016'", "'2016-6-30'", "'2016-02-30'", "20160630"})
        EXPECT_NE(
            sqlite3_exec(
                h, (std::string("INSERT INTO MOV(EMPLEADO, CONCEPTO, FECHA) VALUES ('E1','C',") + bad + ")").c_str(),
                nullptr, nullptr, nullptr),
            SQLITE_OK)
            << bad;
    // 2016 is a leap year, so February 29 is a real date, while the 30th was refused above
    // although its format is right. NULL and the empty text are both accepted, so a movement may
    // come without a date.
    EXPECT_EQ(sqlite3_exec(h,
                           "INSERT INTO MOV(EMPLEADO, CONCEPTO, FECHA) VALUES ('E1','C','2016-02-29'), "
                           "('E1','C',NULL), ('E1','C','')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    db.exec("INSERT INTO AGR(AGRUPACION, CONCEPTO) VALUES ('G1', 'C')");
    // FACTOR was left out of the insert, so this is the column's default, a factor that changes
    // nothing when multiplied.
    EXPECT_EQ(db.text("SELECT FACTOR FROM AGR"), "1.0");
}

TEST(Schema, InitIsIdempotentOnADatabaseOfOurs) {
    TestDb db;
    db.exec("INSERT INTO EMP(EMPLEADO, NOMBRES) VALUES ('E1', 'Ana')");
    // Stands for a database of ours that lacks one table; the marker stays, so init must repair
    // the file and leave the rows already there alone.
    db.exec("DROP TABLE VTR");
    ASSERT_NO_THROW(host::initDatabase(db.path));
    EXPECT_EQ(db.text("SELECT NOMBRES FROM EMP"), "Ana");
    EXPECT_EQ(db.text("SELECT count(*) FROM VTR"), "0");  // a missing table is made again
    EXPECT_EQ(db.text("SELECT VALUE FROM SRFS_META WHERE KEY = 'SCHEMA_VERSION'"), "6");
    // The law's values are there once, however often init runs.
    ASSERT_NO_THROW(host::initDatabase(db.path));
    EXPECT_EQ(db.text("SELECT count(*) FROM ESSO WHERE TABLA = 'UVT'"), "11");
    // The 11 rows are two tables together: 4 brackets dated 2016 and 7 dated 2019, as the next
    // test counts them by year.
    EXPECT_EQ(db.text("SELECT count(*) FROM TIM WHERE CLASE = 'LEY'"), "11");
}

// A database of version 4 gains the years of the withholding tables, the rule
// set of a run and the law's values it lacks; the company's own UVT values
// and tables stay, and its undated table keeps answering for the years
// before the law's 7-bracket table.
TEST(Schema, ADatabaseOfVersion4GainsTheLawsValuesAndKeepsTheCompanys) {
    TestDb db;
    // The columns are dropped before the company's rows go in, so those rows are stored as a
    // version 4 database holds them. The version is set back last, and it is what makes the
    // upgrade run.
    db.exec(
        "DELETE FROM ESSO; DELETE FROM TIM; ALTER TABLE TIM DROP COLUMN ANO; ALTER TABLE SRFS_RUN DROP COLUMN REGLAS;"
        "INSERT INTO ESSO (TABLA, ANO, VALOR) VALUES ('UVT', 2016, 30000), ('UVT', 2015, 28279);"
        "INSERT INTO TIM (CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT) VALUES "
        "('A', 0, 95, 0, 0, 0), ('A', 95, NULL, 19, 95, 0);"
        "UPDATE SRFS_META SET VALUE = '4' WHERE KEY = 'SCHEMA_VERSION'");
    testing::internal::CaptureStderr();
    host::upgradeDatabase(db.path);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("from schema version 4 to 6"), std::string::npos);
    EXPECT_EQ(db.text("SELECT VALOR FROM ESSO WHERE ANO = 2016"), "30000.0");  // the company's own
    EXPECT_EQ(db.text("SELECT VALOR FROM ESSO WHERE ANO = 2026"), "52374.0");
    // The company's 2 rows plus 10 added ones: of the law's 11 years, the one the company already
    // had is not added again.
    EXPECT_EQ(db.text("SELECT count(*) FROM ESSO"), "12");
    EXPECT_EQ(db.text("SELECT count(*) FROM TIM WHERE CLASE = 'A' AND ANO IS NULL"), "2");
    // The company's class gets the 7 brackets as dated rows beside its own 2 undated ones, which
    // are neither changed nor given a year.
    EXPECT_EQ(db.text("SELECT count(*) FROM TIM WHERE CLASE = 'A' AND ANO = 2019"), "7");
    EXPECT_EQ(db.text("SELECT group_concat(ANO || ':' || n) FROM (SELECT ANO, count(*) n FROM TIM "
                      "WHERE CLASE = 'LEY' GROUP BY ANO ORDER BY ANO)"),
              "2016:4,2019:7");
    EXPECT_EQ(db.text("SELECT count(*) FROM pragma_table_info('SRFS_RUN') WHERE name = 'REGLAS'"), "1");
}

// Three ways of not being ours: a valid SQLite file without our marker, a file that is not SQLite,
// and no file at all. Each needs its own reason in the message, along with the path.
TEST(Schema, FilesThatAreNotOursAreRefusedWithOneSentence) {
    TempDir dir;
    const std::string foreign = dir.file("foreign.db");
    execSql(foreign, "CREATE TABLE CUSTOMERS(ID INTEGER, NAME TEXT); INSERT INTO CUSTOMERS VALUES (1, 'x')");
    const std::string text = dir.file("notes.txt");
    std::ofstream(text) << "this is not a database at all, just some words\n";
    const std::string missing = dir.file("missing.db");

    EXPECT_FALSE(host::isOurDatabase(foreign));
    EXPECT_FALSE(host::isOurDatabase(text));
    // This check must not create the file, or the opening below would no longer report it as
    // missing.
    EXPECT_FALSE(host::isOurDatabase(missing));

    // One context serves all three failed openings. A constructor that throws never runs its own
    // destructor, so a binding made before the failure would stay behind; the null check after the
    // loop covers that.
    HostContext ctx;
    struct Case {
        std::string path;
        std::string expect;
    };
    for (const Case& c : {Case{foreign, "made by another program"}, Case{text, "not an SQLite database"},
                          Case{missing, "does not exist; run `srfs1 init"}}) {
        std::string m = messageOf([&] { SqliteHost h(ctx, c.path); });
        EXPECT_NE(m.find(c.expect), std::string::npos) << m;
        EXPECT_NE(m.find(c.path), std::string::npos) << m;
        // One sentence means here that the message ends in a full stop and has no line break.
        EXPECT_EQ(m.back(), '.') << m;
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
    EXPECT_EQ(ctx.db, nullptr);

    // init refuses to mix our tables into another program's database.
    std::string m = messageOf([&] { host::initDatabase(foreign); });
    EXPECT_NE(m.find("another program"), std::string::npos) << m;
    // Only CUSTOMERS is listed, so the refusal came before any table of ours was made.
    EXPECT_EQ(queryText(foreign, "SELECT count(*) FROM sqlite_master"), "1");
    m = messageOf([&] { host::initDatabase(text); });
    EXPECT_NE(m.find("not an SQLite database"), std::string::npos) << m;

    // An empty file (or a new one) becomes a database of ours.
    const std::string empty = dir.file("empty.db");
    // Opening the stream creates a file of zero bytes, which SQLite takes for a new, empty
    // database; that is why init accepts it while it refuses the text file.
    std::ofstream(empty).flush();
    ASSERT_NO_THROW(host::initDatabase(empty));
    EXPECT_TRUE(host::isOurDatabase(empty));
}

// The marker alone is not enough to open. The message names the table and the command that makes
// it again without touching the other rows.
TEST(Schema, MissingTableIsToldAtOpening) {
    TestDb db;
    db.exec("DROP TABLE MOV");
    HostContext ctx;
    std::string m = messageOf([&] { SqliteHost h(ctx, db.path); });
    EXPECT_NE(m.find("MOV"), std::string::npos) << m;
    EXPECT_NE(m.find("srfs1 init"), std::string::npos) << m;
}

TEST(Schema, OpeningLoadsSystemValuesAndTheConcept) {
    TestDb db;
    // The second VSY row shows that only the first is loaded. RTF2 goes in before RTF1, so a
    // choice by order of insertion would give the wrong concept.
    db.exec(
        "INSERT INTO VSY VALUES (689455, 700000, 710000, 70, 'INT');"
        "INSERT INTO VSY VALUES (1, 2, 3, 4, 'SECOND');"
        "INSERT INTO CPT VALUES ('RTF2', 'Second'), ('RTF1', 'Retencion')");
    HostContext ctx;
    SqliteHost host(ctx, db.path);
    EXPECT_EQ(ctx.db != nullptr, true);
    EXPECT_EQ(ctx.services != nullptr, true);
    EXPECT_EQ(ctx.vsy.SAL_MIN_LEGA, 689455);
    EXPECT_EQ(ctx.vsy.SAL_MIN_EMPR, 700000);
    EXPECT_EQ(ctx.vsy.SAL_MIN_CONV, 710000);
    EXPECT_EQ(ctx.vsy.Porc_Sal_Int, 70);
    EXPECT_EQ(ctx.vsy.Rel_SalIn, "INT");
    EXPECT_EQ(ctx.cpt.Concepto.str(), "RTF1");  // first by code
    host.useConcept("RTF2");
    EXPECT_EQ(ctx.cpt.Concepto.str(), "RTF2");
    EXPECT_EQ(ctx.cpt.NOMBRE, "Second");
    // A failed change must leave the concept chosen before, RTF2, in force; the check below would
    // catch a context cleared before the lookup.
    std::string m = messageOf([&] { host.useConcept("NOPE"); });
    EXPECT_NE(m.find("NOPE"), std::string::npos) << m;
    EXPECT_EQ(ctx.cpt.Concepto.str(), "RTF2");
    // The run id exists from opening on, before any run record is opened.
    EXPECT_FALSE(host.runId().empty());
}

TEST(Schema, EmptyConceptTableIsAClearError) {
    TestDb db;
    HostContext ctx;
    SqliteHost host(ctx, db.path);  // opening does not need a concept
    // The error belongs to choosing a concept, not to opening, so a database without concepts can
    // still be opened.
    std::string m = messageOf([&] { host.useConcept(""); });
    EXPECT_NE(m.find("CPT"), std::string::npos) << m;
}

// The context outlives the host, so pointers left set would lead to destroyed objects. The inner
// braces end the host's life before the checks.
TEST(Schema, DestroyingTheHostUnbindsTheContext) {
    TestDb db;
    HostContext ctx;
    { SqliteHost host(ctx, db.path); }
    EXPECT_EQ(ctx.db, nullptr);
    EXPECT_EQ(ctx.services, nullptr);
}

}  // namespace
}  // namespace srfs::test
