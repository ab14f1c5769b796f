// The host's contract, the same on every engine: each payroll service and
// database operation, and the kind of each failure, on a database file and
// on a database of the throwaway PostgreSQL server (scripts/with-postgres.sh;
// without it the server cases skip, unless SRFS_REQUIRE_SERVERS=1).

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/context.h"
#include "host/database/db.h"
#include "host/database/open.h"
#include "host/dates.h"
#include "host/host_error.h"
#include "host/postgres/pg_host.h"
#include "host/sqlite/sqlite_host.h"
#include "sqlite_test_db.h"

namespace srfs::test {
namespace {

using host::Failure;

std::string envOf(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A database file of ours in a temporary folder.
struct FileEngine {
    TempDir dir;
    std::string database = dir.file("contract.db");
    bool make() {
        host::initDatabase(database);
        return true;
    }
    // A trigger that refuses every row added to EMV whose VALOR is 'no'.
    static const char* refuseTrigger() {
        return "CREATE TRIGGER refuse_no BEFORE INSERT ON EMV WHEN NEW.VALOR = 'no' "
               "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END";
    }
    // On a file too a refused row of a run stops it: the writes go to a
    // thread of their own, which learns the refusal after the rules went on.
    static constexpr bool kRefusalStopsRun = true;
};

// A database of ours on the test server, dropped afterwards.
struct ServerEngine {
    std::string name, database;
    bool make() {
        const std::string url = envOf("SRFS_PG_URL");
        if (url.empty()) return false;
        static int n = 0;
        name = "srfs_h" + std::to_string(::getpid()) + "_" + std::to_string(++n);
        admin("CREATE DATABASE " + name);
        database = "host=" + envOf("SRFS_PG_HOST") + " port=" + envOf("SRFS_PG_PORT") + " user=srfs dbname=" + name;
        host::initServerDatabase(database);
        return true;
    }
    ~ServerEngine() {
        if (!name.empty()) admin("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    }
    static void admin(const std::string& sql) {
        PGconn* c = PQconnectdb(envOf("SRFS_PG_URL").c_str());
        PQclear(PQexec(c, sql.c_str()));
        PQfinish(c);
    }
    static const char* refuseTrigger() {
        return "CREATE FUNCTION refuse_no() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
               "IF NEW.VALOR = 'no' THEN RAISE EXCEPTION 'refused by the test'; END IF; RETURN NEW; END $$; "
               "CREATE TRIGGER refuse_no BEFORE INSERT ON EMV FOR EACH ROW EXECUTE FUNCTION refuse_no()";
    }
    // A server gives the whole transaction up: a refused write of a run
    // stops it.
    static constexpr bool kRefusalStopsRun = true;
};

template <class Engine>
class HostContract : public ::testing::Test {
protected:
    void SetUp() override {
        if (!engine.make()) {
            if (envOf("SRFS_REQUIRE_SERVERS") == "1") FAIL() << "SRFS_REQUIRE_SERVERS=1 but no PostgreSQL server";
            GTEST_SKIP() << "no PostgreSQL server: run the tests through scripts/with-postgres.sh";
        }
    }
    // Statements on the database through a connection of their own.
    void sql(const std::string& statements) {
        host::db::Db db = host::db::Db::openOurs(engine.database);
        db.exec(statements);
    }
    void open() {
        host = host::open(ctx, engine.database);
        svc = ctx.services;
        dbi = ctx.db;
    }
    void employee(const char* code) {
        ctx.emp = {};
        ctx.emp.EMPLEADO = code;
    }

    Engine engine;
    host::HostContext ctx;
    std::unique_ptr<host::Host> host;
    host::PayrollServices* svc = nullptr;
    host::Database* dbi = nullptr;
};

using Engines = ::testing::Types<FileEngine, ServerEngine>;
class EngineNames {
public:
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, FileEngine> ? "File" : "Server";
    }
};
TYPED_TEST_SUITE(HostContract, Engines, EngineNames);

TYPED_TEST(HostContract, ParametersTaxUnitsAndLiterals) {
    this->sql(
        "INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES"
        " ('RTF1', 'RetDebug', '', '1'), ('RTF1', 'RetDebug', 'E7', '0'), ('RTF1', 'RetDebug', '', 'later'),"
        " ('RTF1', 'TopDed  ', '', '  12.5 '), ('RTF1', 'RetFechaCorte', '', '2016-06-30'),"
        " ('RTF2', 'OnlyOther', '', 'X');"
        "INSERT INTO ESSO(TABLA, ANO, VALOR) VALUES ('UVT', 2016, 29753), ('UVT', 2015, 28279.5)");
    this->open();
    struct Case {
        const char* employee;
        const char* name;
        const char* code;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {"E1", "RetDebug", "RTF1", "1"},      // the general row, the first one added
        {"E7", "RetDebug", "RTF1", "0"},      // the employee's own row wins
        {"E1", "retdebug   ", "RTF1 ", "1"},  // letter case and trailing blanks
        {"E1", "TopDed", "RTF1", "  12.5 "},  // kept as written
        {"E1", "RetFechaCorte", "RTF1", std::to_string(dayNumber(2016, 6, 30))},
        {"E1", "OnlyOther", "RTF1", ""},  // another concept's
        {"E1", "Missing", "RTF1", ""},
    };
    for (const Case& c : cases) {
        this->employee(c.employee);
        EXPECT_EQ(this->svc->VARCPTGEN(c.name, "No", "No", c.code, false), c.expect) << c.employee << " " << c.name;
    }
    EXPECT_EQ(this->svc->LEERESSO_P("UVT", "2016"), "29753");
    EXPECT_EQ(this->svc->LEERESSO_P("UVT ", "2015"), "28279.5");
    EXPECT_EQ(this->svc->LEERESSO_P("UVT", "2030"), "0");
    EXPECT_EQ(this->svc->FNSQLFMT("O'Neil"), "'O''Neil'");
}

// A parameter read through a slot (found once, then kept) answers what the
// reader answers, for employees with and without a row of their own in any
// order, and a new run sees the table as it is then: a changed value, a row
// of his own added for an employee, a name that was missing.
TYPED_TEST(HostContract, ParameterSlotsAnswerAsTheReaderAcrossEmployeesAndRuns) {
    this->sql(
        "INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES"
        " ('RTF1', 'RetDebug', '', '1'), ('RTF1', 'RetDebug', 'E7', '0'), ('RTF1', 'TopDed', '', '12.5'),"
        " ('RTF1', 'RetFechaCorte', 'E7', '2016-06-30'), ('RTF2', 'OnlyOther', '', 'X')");
    this->open();
    const std::vector<std::pair<const char*, const char*>> params = {{"RetDebug", "RTF1"},  {"retdebug ", "RTF1 "},
                                                                     {"TopDed", "RTF1"},    {"RetFechaCorte", "RTF1"},
                                                                     {"OnlyOther", "RTF1"}, {"Later", "RTF1"}};
    std::vector<host::ParameterSlot> slots(params.size());
    auto agree = [&](const char* when) {
        for (const char* e : {"E1", "E7", "E7", "E2", "E7", "E1"}) {
            this->employee(e);
            for (std::size_t i = 0; i < params.size(); ++i) {
                const auto [name, code] = params[i];
                const std::string expect = this->svc->VARCPTGEN(name, "No", "No", code, true);
                EXPECT_EQ(this->svc->readParameter(slots[i], {name, "No", "No", code, true}), expect)
                    << when << ": " << e << " " << name;
            }
        }
    };
    agree("first run");
    this->employee("E7");
    EXPECT_EQ(this->svc->readParameter(slots[0], {"RetDebug", "No", "No", "RTF1", true}), "0");
    EXPECT_EQ(this->svc->readParameter(slots[3], {"RetFechaCorte", "No", "No", "RTF1", true}),
              std::to_string(dayNumber(2016, 6, 30)));
    this->sql(
        "UPDATE PAR SET VALOR = '2' WHERE NOMBRE = 'RetDebug' AND EMPLEADO = '';"
        "INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES ('RTF1', 'TopDed', 'E2', '7'),"
        " ('RTF1', 'Later', '', 'L')");
    this->dbi->beginRun();
    agree("second run");
    this->employee("E2");
    EXPECT_EQ(this->svc->readParameter(slots[0], {"RetDebug", "No", "No", "RTF1", true}), "2");
    EXPECT_EQ(this->svc->readParameter(slots[2], {"TopDed", "No", "No", "RTF1", true}), "7");
    EXPECT_EQ(this->svc->readParameter(slots[5], {"Later", "No", "No", "RTF1", true}), "L");
    this->dbi->endRun();
}

TYPED_TEST(HostContract, BracketsByClassAndBound) {
    this->sql(
        "INSERT INTO TIM(CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT) VALUES"
        " ('A', 95, 150, 19, 95, 0), ('A', NULL, 95, 0, 0, 0), ('A', 150, NULL, 28, 150, 10),"
        " ('B', 0, 10, 5, 0, 0)");
    this->open();
    struct Case {
        const char* clase;
        double base;
        std::uint8_t found;
        double tasa;
    };
    const Case cases[] = {
        {"A", 95, 1, 0},  {"A", 95.01, 1, 19}, {"A", 150, 1, 19}, {"A", 1e9, 1, 28},
        {"A ", -5, 1, 0}, {"B", 0, 0, -1},     {"C", 5, 0, -1},   {"A", std::nan(""), 0, -1},
    };
    for (const Case& c : cases) {
        this->ctx.tim = {};
        this->ctx.tim.TASA = -1;
        EXPECT_EQ(this->svc->O_TABIMP(c.clase, c.base), c.found) << c.clase << " " << c.base;
        EXPECT_EQ(this->ctx.tim.TASA, c.tasa) << c.clase << " " << c.base;
    }
}

TYPED_TEST(HostContract, MovementWindowsGroupingsAndWorkVariables) {
    this->sql(
        "INSERT INTO AGR(AGRUPACION, CONCEPTO, FACTOR) VALUES ('SAL', 'C1', 1), ('SAL', 'C2', -1), "
        " ('AUS', 'C3', NULL), ('BOTH', 'C1', 2);"
        "INSERT INTO MOV(EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD) VALUES"
        " ('E1', 'C1', '2016-01-15', 1000, 1), ('E1', 'C2', '2016-02-15', 300, 0), ('E1', 'C1', '2016-06-30', 50, 0),"
        " ('E1', 'C3', '2016-03-01', 0, 2.5), ('E1', 'C1', '2015-12-31', 7, 0), ('E2', 'C1', '2016-01-15', 99, 0);"
        "INSERT INTO VTR(EMPLEADO, NUMERO, VALOR) VALUES ('E1', 3, 30), ('E1', 3, 31), ('E1', 1, 10)");
    this->open();
    const DayNumber jan1 = dayNumber(2016, 1, 1), jun30 = dayNumber(2016, 6, 30);
    this->employee("E1");
    EXPECT_EQ(this->svc->O_SALPRO("", "", "E1", "SAL", jan1, jun30), 750);
    EXPECT_EQ(this->svc->O_SALPRO("", "", "E1", "BOTH", jan1, jun30), 2100);
    EXPECT_EQ(this->svc->O_REVAPE("AUS", jan1, jun30, "", 0), 2.5);  // an empty factor counts 1
    // A window reaching before what was read reads the missing days only.
    EXPECT_EQ(this->svc->O_SALPRO("", "", "E1", "SAL", dayNumber(2015, 12, 1), jun30), 757);
    EXPECT_EQ(this->svc->O_SALPRO("", "", "E1", "SAL", jun30, jun30), 50);
    EXPECT_EQ(this->svc->O_SALPRO("", "", "E1", "SAL", jun30, jan1), 0);  // a window that ends before it starts
    EXPECT_EQ(this->svc->O_SALPRO("", "", "E1", "NONE", jan1, jun30), 0);
    EXPECT_EQ(this->svc->LEERVRBTRB(3), 30);  // the first row of that number
    EXPECT_EQ(this->svc->LEERVRBTRB(1), 10);
    EXPECT_EQ(this->svc->LEERVRBTRB(2), 0);
    this->employee("E2");
    EXPECT_EQ(this->svc->O_SALPRO("", "", "E2", "SAL", jan1, jun30), 99);
    EXPECT_EQ(this->svc->LEERVRBTRB(3), 0);
}

TYPED_TEST(HostContract, StatementsReadsByKeyAndWritesWithTheirFailureKinds) {
    this->sql(
        "INSERT INTO EMP(EMPLEADO, APELLIDOS, NOMBRES, PORC_RFTE, PROCEDIMTO) VALUES"
        " ('E1', 'Uno', 'Ana', 0, '1'), ('E2', 'Dos', 'Luis', 0, '1');"
        "INSERT INTO TNM(CODIGO, NOMBRE) VALUES ('N1', 'Quincenal');"
        "INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) VALUES ('E1', 'SALUD', '100', '');");
    this->sql(TypeParam::refuseTrigger());
    this->open();
    host::Database& db = *this->dbi;

    ASSERT_TRUE(db.send(host::Table::EMP, "SELECT * FROM EMP WHERE PROCEDIMTO = '1' ORDER BY EMPLEADO"));
    std::vector<std::string> seen;
    while (db.next(host::Table::EMP)) seen.push_back(std::string(this->ctx.emp.EMPLEADO.trimmed()));
    EXPECT_FALSE(db.fetchFailed());
    EXPECT_EQ(seen, (std::vector<std::string>{"E1", "E2"}));

    this->ctx.tnm.TNMLLAVE = "N1";
    ASSERT_TRUE(db.getByKey(host::Table::TNM));
    EXPECT_EQ(this->ctx.tnm.NOMBRE, "Quincenal");
    this->ctx.emv.clear();
    this->ctx.emv.EMPLEADO = "E1";
    this->ctx.emv.VARIABLE = "SALUD";
    ASSERT_TRUE(db.getByKey(host::Table::EMV));
    EXPECT_EQ(std::string(this->ctx.emv.VALOR.str()), "100");

    // Each failure is of the kind the engine decided, with its text.
    struct Case {
        const char* what;
        std::function<bool()> operation;
        Failure kind;
    };
    auto emv = [this](const char* employee, const char* value) {
        this->ctx.emv.clear();
        this->ctx.emv.EMPLEADO = employee;
        this->ctx.emv.VARIABLE = "SALUD";
        this->ctx.emv.VALOR = value;
    };
    const std::vector<Case> cases = {
        {"no row with the key", [&] { return emv("E9", ""), db.getByKey(host::Table::EMV); }, Failure::NotFound},
        {"a key held already", [&] { return emv("E1", "200"), db.add(host::Table::EMV); }, Failure::Duplicate},
        {"a trigger's refusal", [&] { return emv("E2", "no"), db.add(host::Table::EMV); }, Failure::Refused},
        {"a read by key of a table that has none", [&] { return db.getByKey(host::Table::EMP); }, Failure::Misuse},
        {"a statement that is not one", [&] { return db.send(host::Table::PRF, "SELECT * FROM NOWHERE"); },
         Failure::Statement},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.operation()) << c.what;
        EXPECT_EQ(db.lastError().kind, c.kind) << c.what << ": " << db.lastError().fileError;
        EXPECT_FALSE(db.lastError().error.empty()) << c.what;
        EXPECT_NE(db.lastError().errorCode, 0) << c.what;
        EXPECT_FALSE(db.runStop()) << c.what;  // outside a run nothing stops
    }
    EXPECT_EQ(db.lastError().table, "PRF");
    // A refused row is named as the rules name it.
    emv("E1", "300");
    EXPECT_FALSE(db.add(host::Table::EMV));
    EXPECT_EQ(db.lastError().error, "Registro duplicado");
    emv("E2", "no");
    EXPECT_FALSE(db.add(host::Table::EMV));
    EXPECT_EQ(db.lastError().error, "Registro rechazado");
    emv("E2", "150");
    EXPECT_TRUE(db.add(host::Table::EMV));
}

TYPED_TEST(HostContract, ARefusedWriteInARunFailsAloneOrStopsTheRunWithOneSignal) {
    this->sql(
        "INSERT INTO EMP(EMPLEADO, PORC_RFTE, PROCEDIMTO) VALUES ('E1', 0, '2'), ('E2', 0, '2');"
        "INSERT INTO CPT(CONCEPTO, NOMBRE) VALUES ('RTF1', 'Retencion')");
    this->sql(TypeParam::refuseTrigger());
    this->open();
    host::Database& db = *this->dbi;
    db.beginRun();
    ASSERT_TRUE(db.send(host::Table::EMP, "SELECT * FROM EMP ORDER BY EMPLEADO"));
    ASSERT_TRUE(db.next(host::Table::EMP));
    this->ctx.emp.PORC_RFTE = 4.5;
    EXPECT_TRUE(db.put(host::Table::EMP));
    this->ctx.emv.clear();
    this->ctx.emv.EMPLEADO = "E1";
    this->ctx.emv.VARIABLE = "SALUD";
    this->ctx.emv.VALOR = "no";
    // A run that refuses at once fails the row alone; one whose writes go
    // on without waiting tells the refusal when they come back: the next
    // employee's fetch or the end of the run.
    const bool added = db.add(host::Table::EMV);
    if (!TypeParam::kRefusalStopsRun) { EXPECT_FALSE(added); }
    db.next(host::Table::EMP);
    db.endRun();
    const host::RunStop& stop = db.runStop();
    if (TypeParam::kRefusalStopsRun) {
        ASSERT_TRUE(stop);
        EXPECT_EQ(stop.kind, Failure::Refused) << stop.sentence;
        EXPECT_FALSE(stop.sentence.empty());
        EXPECT_EQ(stop.committed, 0);
        EXPECT_EQ(this->ctx.summary.written, 0);
    } else {
        EXPECT_FALSE(stop) << stop.sentence;
        EXPECT_EQ(this->ctx.summary.written, 1);
    }
}

TYPED_TEST(HostContract, CommandsDatabaseOperations) {
    host::db::Db db = host::db::Db::openOurs(this->engine.database);

    // The value columns leave the row number out, in table order.
    std::vector<std::string> cols;
    for (std::string c : db.valueColumnsOf("EMV")) {
        for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        cols.push_back(c);
    }
    EXPECT_EQ(cols, (std::vector<std::string>{"EMPLEADO", "VARIABLE", "VALOR", "COD_AUX"}));

    // Same value: NULLs are equal to each other and to nothing else.
    struct Same {
        const char *a, *b;
        long long same;
    };
    for (const Same& c : std::vector<Same>{
             {"'a'", "'a'", 1}, {"'a'", "'b'", 0}, {"NULL", "NULL", 1}, {"'a'", "NULL", 0}, {"NULL", "'a'", 0}}) {
        auto s = db.prepare("SELECT CASE WHEN " + db.sameValueSql(c.a, c.b) + " THEN 1 ELSE 0 END");
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.whole(0), c.same) << c.a << " vs " << c.b;
    }

    // The local time stamp as text YYYY-MM-DD HH:MM:SS.
    {
        auto s = db.prepare(std::string("SELECT ") + db.localTimestampSql());
        ASSERT_TRUE(s.step());
        const std::string now = s.text(0);
        ASSERT_EQ(now.size(), 19U) << now;
        EXPECT_TRUE(host::db::isIsoDate(now.substr(0, 10))) << now;
        EXPECT_EQ(now[10], ' ') << now;
        EXPECT_EQ(now[13], ':') << now;
    }

    // Text in a numeric column counts as not a number on a file; a server
    // holds none, and numbers never count.
    db.exec("INSERT INTO MOV(EMPLEADO, CONCEPTO, VALOR) VALUES ('E1', 'C1', 5)");
    EXPECT_EQ(db.keepsColumnTypes(), (std::is_same_v<TypeParam, ServerEngine>));
    if (!db.keepsColumnTypes()) db.exec("INSERT INTO MOV(EMPLEADO, CONCEPTO, VALOR) VALUES ('E2', 'C1', 'abc')");
    {
        auto s = db.prepare("SELECT count(*) FROM MOV WHERE " + db.notNumberSql("VALOR"));
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.whole(0), db.keepsColumnTypes() ? 0 : 1);
    }
    db.exec("DELETE FROM MOV WHERE EMPLEADO = 'E2'");

    // A count on a read-only connection of its own; nothing for a statement
    // that would write or does not compile.
    EXPECT_EQ(host::db::readOnlyCount(this->engine.database, "SELECT count(*) FROM MOV"), 1);
    EXPECT_EQ(host::db::readOnlyCount(this->engine.database, "SELECT count(*) FROM NOWHERE"), std::nullopt);
    EXPECT_EQ(host::db::readOnlyCount(this->engine.database, "DELETE FROM MOV"), std::nullopt);
    EXPECT_EQ(host::db::readOnlyCount(this->engine.database, "SELECT count(*) FROM MOV WHERE 1 = 0"), 0);

    // A write transaction commits or rolls back; a rolled back row is gone.
    db.beginWrite();
    db.exec("INSERT INTO TNM(CODIGO, NOMBRE) VALUES ('N1', 'Quincenal')");
    db.exec("ROLLBACK");
    db.beginWrite();
    db.exec("INSERT INTO TNM(CODIGO, NOMBRE) VALUES ('N2', 'Mensual')");
    db.exec("COMMIT");
    {
        auto s = db.prepare("SELECT CODIGO FROM TNM");
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.text(0), "N2");
        EXPECT_FALSE(s.step());
    }
    // A second writer waits for the first (a file takes its lock at BEGIN).
    if constexpr (std::is_same_v<TypeParam, FileEngine>) {
        host::db::Db other = host::db::Db::openOurs(this->engine.database);
        other.exec("PRAGMA busy_timeout = 0");
        db.beginWrite();
        EXPECT_THROW(other.beginWrite(), host::db::UsageError);
        db.exec("COMMIT");
    }

    // A statement that changes rows tells the kind of its failure, and a
    // refused row leaves the transaction open.
    this->sql(TypeParam::refuseTrigger());
    db.beginWrite();
    EXPECT_TRUE(db.inTransaction());
    auto add = db.prepare("INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) VALUES (?, 'SALUD', ?, '')");
    struct Add {
        const char *employee, *value;
        Failure kind;
    };
    for (const Add& c : std::vector<Add>{{"E1", "100", Failure::None},
                                         {"E1", "200", Failure::Duplicate},
                                         {"E2", "no", Failure::Refused},
                                         {"E2", "150", Failure::None}}) {
        add.bind(1, c.employee).bind(2, c.value);
        EXPECT_EQ(add.tryStep(), c.kind) << c.employee << " " << c.value;
        EXPECT_EQ(db.lastFailure(), c.kind) << c.employee << " " << c.value;
        if (c.kind != Failure::None) { EXPECT_FALSE(db.error().empty()) << c.employee; }
        EXPECT_TRUE(db.inTransaction()) << c.employee << " " << c.value;
        add.reset();
    }
    db.exec("COMMIT");
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(db.lastFailure(), Failure::None);
    EXPECT_THROW(db.exec("DELETE FROM NOWHERE"), host::db::UsageError);
    EXPECT_NE(db.lastFailure(), Failure::None);
    {
        auto s = db.prepare("SELECT count(*) FROM EMV");
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.whole(0), 2);
    }

    // A statement only a file takes is refused on a server as a misuse, not
    // rewritten or skipped.
    for (const char* fileOnly : {"PRAGMA synchronous = OFF", "BEGIN IMMEDIATE", "begin  exclusive"}) {
        if constexpr (std::is_same_v<TypeParam, ServerEngine>) {
            EXPECT_THROW(db.exec(fileOnly), std::logic_error) << fileOnly;
            EXPECT_EQ(db.lastFailure(), Failure::Misuse) << fileOnly;
            EXPECT_FALSE(db.inTransaction()) << fileOnly;
        } else {
            db.exec(fileOnly);
            if (db.inTransaction()) db.exec("ROLLBACK");
        }
    }

    // Analysing the tables after a load changes no row.
    db.analyze({"EMP", "MOV", "TNM"});
    db.analyze({});
    auto s = db.prepare("SELECT count(*) FROM MOV");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.whole(0), 1);
}

// A table's rows counted by two columns: in ranges side by side on a file,
// a group at a time on a server or inside a transaction. The counts are the
// same every way; a value that does not read as its kind is named by its
// row (by its group inside a transaction); a failed read throws, never a
// short count.
TYPED_TEST(HostContract, RowsCountedInRangesOrByGroups) {
    host::db::Db db = host::db::Db::openOurs(this->engine.database);
    db.exec(
        "INSERT INTO MOV(EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD) VALUES ('E1', 'C1', '2016-01-05', 1, NULL), "
        "('E1', 'C2', '2016-01-06', 2, 1), ('E2  ', 'C1', '2016-02-01', 3, 0), ('E3', 'C2', '2016-02-02', 4, 0), "
        "('E3', 'C2', '2016-02-03', 5, 0), ('E5', 'C1', '2016-03-01', 6.5, 0)");
    host::db::CountedRead read{.table = "MOV",
                               .first = "EMPLEADO",
                               .second = "CONCEPTO",
                               .checked = host::typedColumnsOf("MOV")};
    const std::map<std::string, long> employees{{"E1", 2}, {"E2", 1}, {"E3", 2}, {"E5", 1}};
    const std::map<std::string, long> concepts{{"C1", 3}, {"C2", 3}};
    // No bounds, one range; ranges cut at codes held and not held; ranges
    // left empty.
    for (const std::vector<std::string>& bounds :
         std::vector<std::vector<std::string>>{{}, {"", ""}, {"", "E2", "E4", ""}, {"", "E0", "E9", ""}}) {
        read.bounds = bounds;
        const host::db::CountedRows rows = db.countRows(read);
        EXPECT_EQ(rows.byFirst, employees) << bounds.size() << " bounds";
        EXPECT_EQ(rows.bySecond, concepts) << bounds.size() << " bounds";
        EXPECT_TRUE(rows.faults.empty());
    }
    // Inside a transaction the rows not yet committed count.
    db.beginWrite();
    db.exec("INSERT INTO MOV(EMPLEADO, CONCEPTO, FECHA, VALOR) VALUES ('E6', 'C3', '2016-03-02', 7)");
    EXPECT_EQ(db.countRows(read).byFirst["E6"], 1);
    db.exec("ROLLBACK");

    if (!db.keepsColumnTypes()) {
        db.exec("INSERT INTO MOV(EMPLEADO, CONCEPTO, FECHA, VALOR) VALUES ('E2', 'C1', '2016-02-04', 'abc')");
        const long long row = db.lastInsertRowid();
        host::db::CountedRows rows = db.countRows(read);
        EXPECT_EQ(rows.byFirst["E2"], 2);
        ASSERT_EQ(rows.faults.size(), 1U);
        EXPECT_EQ(rows.faults[0].first, "E2");
        EXPECT_EQ(rows.faults[0].row, row);
        ASSERT_TRUE(rows.faults[0].column.has_value());
        EXPECT_STREQ(rows.faults[0].column->column, "VALOR");
        EXPECT_EQ(rows.faults[0].type, host::StoredValue::Type::Text);
        EXPECT_EQ(rows.faults[0].text, "abc");
        db.beginWrite();
        rows = db.countRows(read);
        db.exec("ROLLBACK");
        ASSERT_EQ(rows.faults.size(), 1U);
        EXPECT_EQ(rows.faults[0].first, "E2");
        EXPECT_FALSE(rows.faults[0].row.has_value());
        read.faultLimit = 0;
        EXPECT_TRUE(db.countRows(read).faults.empty());
    }
    read.table = "NOWHERE";
    EXPECT_THROW(db.countRows(read), std::runtime_error);
    read.table = "MOV";
    // A file gone from under its connection: each range's read fails.
    if constexpr (std::is_same_v<TypeParam, FileEngine>) {
        std::filesystem::remove(this->engine.database);
        EXPECT_THROW(db.countRows(read), host::DatabaseFault);
    }
}

TYPED_TEST(HostContract, RunLockRunRecordAndUndo) {
    this->sql(
        "INSERT INTO EMP(EMPLEADO, PORC_RFTE, PROCEDIMTO) VALUES ('E1', 3, '1'), ('E2', 5, '1');"
        "INSERT INTO CPT(CONCEPTO, NOMBRE) VALUES ('RTF1', 'Retencion')");
    this->open();
    host::Database& db = *this->dbi;
    ASSERT_TRUE(db.acquireRunLock(0));
    EXPECT_FALSE(db.runLockIsFree());
    {
        host::HostContext other;
        auto second = host::open(other, this->engine.database);
        EXPECT_FALSE(other.db->acquireRunLock(0));
        EXPECT_EQ(other.db->lastError().kind, Failure::Busy);
        EXPECT_FALSE(other.db->runLockIsFree());
    }

    host::RunDescription d;
    d.kind = "run";
    d.database = this->engine.database;
    ASSERT_TRUE(db.openRunRecord(d));
    const std::string run = this->host->runId();
    EXPECT_FALSE(run.empty());
    db.beginRun();
    ASSERT_TRUE(db.send(host::Table::EMP, "SELECT * FROM EMP ORDER BY EMPLEADO"));
    for (const auto& [code, before] : {std::pair<const char*, double>{"E1", 3}, {"E2", 5}}) {
        ASSERT_TRUE(db.next(host::Table::EMP));
        this->ctx.emp.PORC_RFTE = 7.25;
        this->ctx.emp.Procedimto = "2";
        ASSERT_TRUE(db.put(host::Table::EMP));
        host::EmployeeOutcome o;
        o.employee = code;
        o.oldPercentage = before;
        o.oldProcedure = "1";
        o.calculated = true;
        o.newPercentage = 7.25;
        o.newProcedure = "2";
        o.employeeWritten = true;
        o.fate = host::Fate::Written;
        ASSERT_TRUE(db.recordEmployee(o));
    }
    db.next(host::Table::EMP);
    db.endRun();
    host::RunEnd e;
    e.outcome = "done";
    e.selected = e.processed = e.written = 2;
    ASSERT_TRUE(db.closeRunRecord(e));
    db.releaseRunLock();
    EXPECT_TRUE(db.runLockIsFree());
    EXPECT_EQ(this->ctx.summary.written, 2);

    {
        host::db::Db check = host::db::Db::openOurs(this->engine.database);
        host::db::Stmt s = check.prepare("SELECT OUTCOME, WRITTEN FROM SRFS_RUN WHERE ID = ?");
        s.bind(1, run);
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.text(0), "done");
        EXPECT_EQ(s.whole(1), 2);
    }
    // A person changes E2 after the run: the undo leaves him alone.
    this->sql("UPDATE EMP SET PORC_RFTE = 33.3 WHERE EMPLEADO = 'E2'");

    // The undo puts the employee back, as a recorded run of its own.
    host::HostContext uctx;
    auto undoer = host::open(uctx, this->engine.database);
    ASSERT_TRUE(uctx.db->acquireRunLock(0));
    host::RunDescription u;
    u.kind = "undo";
    u.undoes = run;
    ASSERT_TRUE(uctx.db->openRunRecord(u));
    const std::vector<host::UndoOutcome> undone = undoer->undo(run);
    ASSERT_EQ(undone.size(), 2u);
    EXPECT_TRUE(undone[0].putBack);
    EXPECT_FALSE(undone[1].putBack);
    EXPECT_NE(undone[1].reason.find("changed since"), std::string::npos) << undone[1].reason;
    host::RunEnd ue;
    ue.outcome = "done";
    EXPECT_TRUE(uctx.db->closeRunRecord(ue));
    uctx.db->releaseRunLock();
    host::db::Db check = host::db::Db::openOurs(this->engine.database);
    host::db::Stmt s = check.prepare("SELECT PORC_RFTE, PROCEDIMTO FROM EMP ORDER BY EMPLEADO");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.real(0), 3);
    EXPECT_EQ(s.text(1), "1");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.real(0), 33.3);
    // The undo is a recorded run of its own, naming the run it put back.
    host::db::Stmt k = check.prepare("SELECT KIND, UNDOES FROM SRFS_RUN WHERE ID = ?");
    k.bind(1, undoer->runId());
    ASSERT_TRUE(k.step());
    EXPECT_EQ(k.text(0), "undo");
    EXPECT_EQ(k.text(1), run);
    EXPECT_THROW(undoer->undo("no-such-run"), host::HostError);
}

}  // namespace
}  // namespace srfs::test
