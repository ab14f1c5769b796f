// Payroll services of the SQLite host.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/dates.h"
#include "host/services_common.h"
#include "host/sqlite/sqlite_host.h"
#include "sqlite_test_db.h"

namespace srfs::test {
namespace {

using host::HostContext;
using host::SqliteHost;

// Seeds a SQLite database with SQL, opens a host on it and checks the answers of the payroll
// services against worked figures. Rows go in through db, open() builds the host over the same
// path, and employee() sets the current record that the services answer for. After open(), ctx
// holds the host's services and its db, and svc is a borrowed pointer that stays null until then.
// The host is declared after db and ctx, so it is destroyed before them. Parameters and movements
// are kept between reads, and beginRun() makes later changes to them visible.
struct Services : ::testing::Test {
    TestDb db;
    HostContext ctx;
    std::unique_ptr<SqliteHost> host;
    host::PayrollServices* svc = nullptr;

    void open() {
        host = std::make_unique<SqliteHost>(ctx, db.path);
        svc = ctx.services;
    }
    // Resets the whole record before setting the code, so no field of the employee before him
    // carries over into the next answer.
    void employee(const char* code) {
        ctx.emp = {};
        ctx.emp.EMPLEADO = code;
    }
};

TEST_F(Services, ParameterReaderPerEmployeeGeneralMissingAndDates) {
    // The general rows spell "no employee" in three ways: an empty text, NULL and blanks. 'TopDed
    // ' is also stored with trailing blanks and must still be found as TopDed.
    db.exec(
        "INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES"
        " ('RTF1', 'RetDebug', '', '1'),"
        " ('RTF1', 'RetDebug', 'E7', '0'),"
        " ('RTF1', 'TopDed  ', NULL, '  12.5 '),"
        " ('RTF1', 'RetFechaCorte', '', '2016-06-30'),"
        " ('RTF1', 'RetFechaCorte', 'E7', '2016-03-31'),"
        " ('RTF1', 'RetTipAu', '  ', 'M'),"
        " ('RTF1', 'Texto', '', '2016-13-01'),"
        " ('RTF2', 'OnlyOther', '', 'X'),"
        " ('RTF1', 'SoloE9', 'E9', 'S')");
    open();
    struct Case {
        const char* employee;
        const char* name;
        const char* code;
        std::string expect;
    };
    // RetFechaCorte shows precedence and conversion together: E1 gets the general 2016-06-30 and
    // E7 his own 2016-03-31, both as the decimal text of the day number. Texto has month 13, so it
    // is no date and comes back unconverted. SoloE9 has no general row to fall back on, so E1 gets
    // an empty string.
    const std::vector<Case> cases = {
        {"E1", "RetDebug", "RTF1", "1"},                    // general row
        {"E7", "RetDebug", "RTF1", "0"},                    // the employee's own row wins
        {"E7                  ", "RetDebug", "RTF1", "0"},  // blank-filled code
        {"E1", "retdebug", "RTF1", "1"},                    // name in another letter case
        {"E1", "RETDEBUG   ", "RTF1 ", "1"},                // trailing blanks ignored
        {"E1", "RetDebug", "rtf1", ""},                     // the concept code is exact
        {"E1", "TopDed", "RTF1", "  12.5 "},                // value kept as written
        {"E1", "RetFechaCorte", "RTF1", std::to_string(dayNumber(2016, 6, 30))},
        {"E7", "RetFechaCorte", "RTF1", std::to_string(dayNumber(2016, 3, 31))},
        {"E1", "RetTipAu", "RTF1", "M"},        // blank employee = every employee
        {"E1", "Texto", "RTF1", "2016-13-01"},  // not a date: as written
        {"E1", "OnlyOther", "RTF1", ""},        // other concept
        {"E1", "Missing", "RTF1", ""},
        {"E1", "SoloE9", "RTF1", ""},  // another employee's row only
        {"E9", "SoloE9", "RTF1", "S"},
    };
    for (const Case& c : cases) {
        employee(c.employee);
        EXPECT_EQ(svc->VARCPTGEN(c.name, "No", "No", c.code, false), c.expect)
            << c.employee << " " << c.name << " " << c.code;
        // The second and third arguments and the flag differ from the call above, yet the answer
        // must be the same.
        EXPECT_EQ(svc->VARCPTGEN(c.name, "AG", "AG", c.code, true), c.expect);
    }
}

// The table answers from the texts it is given, wherever they lie: a name
// asked for again from the same place, rewritten, or missing and added since.
TEST(ParameterTableTest, AnswersForTheTextGivenEachTime) {
    host::ParameterTable t;
    t.add("RTF1", "RetDebug", "", "1");
    t.add("RTF1", "TopDed", "", "7");
    char name[16] = "RetDebug";
    EXPECT_EQ(t.find(name, "RTF1", "E1"), "1");
    std::strcpy(name, "TopDed");
    EXPECT_EQ(t.find(name, "RTF1", "E1"), "7");
    std::string code = "RTF1";
    EXPECT_EQ(t.find(name, code, "E1"), "7");
    code = "RTF2";
    EXPECT_EQ(t.find(name, code, "E1"), "");
    EXPECT_EQ(t.find("Later", "RTF1", "E1"), "");
    t.add("RTF1", "Later", "", "L");
    EXPECT_EQ(t.find("Later", "RTF1", "E1"), "L");
    t.clear();
    EXPECT_EQ(t.find("Later", "RTF1", "E1"), "");
}

TEST_F(Services, ParametersAreReadAgainAtEachRun) {
    db.exec("INSERT INTO PAR VALUES ('RTF1', 'RetDebug', '', '1')");
    open();
    employee("E1");
    EXPECT_EQ(svc->VARCPTGEN("RetDebug", "No", "No", "RTF1"), "1");
    db.exec("UPDATE PAR SET VALOR = '0'");
    EXPECT_EQ(svc->VARCPTGEN("RetDebug", "No", "No", "RTF1"), "1");  // loaded once
    // Starting a run drops the loaded parameters, so the next read goes to the table and finds the
    // '0' written by the UPDATE.
    ctx.db->beginRun();
    EXPECT_EQ(svc->VARCPTGEN("RetDebug", "No", "No", "RTF1"), "0");
    ctx.db->endRun();
}

TEST_F(Services, TaxUnitByYear) {
    db.exec(
        "DELETE FROM ESSO; INSERT INTO ESSO VALUES ('UVT', 2015, 28279), ('UVT', 2016, 29753), ('UVT', 2017, "
        "31859.5),"
        " ('SMLV', 2016, 689455)");
    open();
    EXPECT_EQ(svc->LEERESSO_P("UVT", "2016"), "29753");
    EXPECT_EQ(svc->LEERESSO_P("UVT", "2015"), "28279");
    EXPECT_EQ(svc->LEERESSO_P("UVT", "2017"), "31859.5");
    EXPECT_EQ(svc->LEERESSO_P("UVT", "2018"), "0");
    EXPECT_EQ(svc->LEERESSO_P("UVT", "    "), "0");
    EXPECT_EQ(svc->LEERESSO_P("UVT ", "2016 "), "29753");
}

struct Accumulations : Services {
    void SetUp() override {
        // The amounts are picked so that a wrong row shows in the total. OTRO belongs to no
        // grouping (77777) and one SAL row has no date (99999), so neither may count. 'ING ', 'DEV
        // ' and 'SAL  ' carry trailing blanks and must match their trimmed codes. DEF is inserted
        // without a factor, so the table's default applies.
        db.exec(
            "INSERT INTO AGR(AGRUPACION, CONCEPTO, FACTOR) VALUES"
            " ('ING ', 'SAL', 1), ('ING', 'BON', 1), ('ING', 'DEV ', -1),"
            " ('HALF', 'SAL', 0.5),"
            " ('AUS', 'INC', 1), ('AUS', 'LIC', 1);"
            "INSERT INTO AGR(AGRUPACION, CONCEPTO) VALUES ('DEF', 'SAL');"
            "INSERT INTO MOV VALUES"
            " ('E1', 'SAL', '2016-01-15', 1000, 15),"
            " ('E1', 'SAL', '2016-01-31', 1000, 15),"
            " ('E1', 'BON', '2016-03-31', 500, 0),"
            " ('E1', 'DEV', '2016-04-15', 200, 0),"
            " ('E1', 'SAL  ', '2016-06-30', 1000, 15),"
            " ('E1', 'INC', '2016-02-10', 0, 3),"
            " ('E1', 'LIC', '2016-06-30', 0, 2.5),"
            " ('E1', 'OTRO', '2016-02-01', 77777, 9),"
            " ('E1', 'SAL', NULL, 99999, 9),"
            " ('E1', 'SAL', '2015-12-31', 1000, 15),"
            " ('E2', 'SAL', '2016-01-15', 3000, 15),"
            " ('E2', 'INC', '2016-01-20', 0, 10)");
        open();
    }
    // Passes the payroll and the employee of the current record, so employee() must be called
    // before it.
    double salpro(const char* g, DayNumber a, DayNumber b) {
        return svc->O_SALPRO("", ctx.emp.NOMINA.str(), ctx.emp.EMPLEADO.str(), g, a, b);
    }
};

TEST_F(Accumulations, WindowsBothEndsIncludedWithFactors) {
    const DayNumber jan1 = dayNumber(2016, 1, 1), jan15 = dayNumber(2016, 1, 15), jan31 = dayNumber(2016, 1, 31),
                    mar31 = dayNumber(2016, 3, 31), jun30 = dayNumber(2016, 6, 30), dec31 = dayNumber(2015, 12, 31);
    employee("E1");
    struct Case {
        const char* grouping;
        DayNumber first, last;
        double expect;
    };
    // From 1 January to 30 June E1 has three SAL rows of 1000, BON 500 and DEV 200 with factor -1,
    // which makes 3300. HALF takes the same three SAL rows at 0.5, giving 1500. Moving both ends
    // of the January window inward by one day leaves the 16th to the 30th, which holds no
    // movement.
    const std::vector<Case> cases = {
        {"ING", jan1, jun30, 1000 + 1000 + 500 - 200 + 1000},
        {"ING ", jan1, jun30, 3300},  // code with trailing blanks
        {"ING", jan15, jan15, 1000},  // a one-day window on a movement
        {"ING", jan15, jan31, 2000},  // both ends included
        {"ING", jan15 + 1, jan31 - 1, 0},
        {"ING", mar31, jun30, 500 - 200 + 1000},
        {"ING", dec31, dec31, 1000},
        {"ING", jun30, jan1, 0},      // a window that ends before it starts
        {"HALF", jan1, jun30, 1500},  // factor 0.5
        {"DEF", jan1, jun30, 3000},   // factor left at its default 1
        {"NONE", jan1, jun30, 0},     // unknown grouping
        {"", jan1, jun30, 0},
        {"ing", jan1, jun30, 0},  // codes are exact in letter case
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(salpro(c.grouping, c.first, c.last), c.expect) << c.grouping;
}

TEST_F(Accumulations, AbsenceDaysAndEmployeeSwitch) {
    const DayNumber jan1 = dayNumber(2016, 1, 1), jun30 = dayNumber(2016, 6, 30), jun29 = dayNumber(2016, 6, 29);
    employee("E1");
    // O_REVAPE adds quantities instead of amounts and takes no employee argument, so it answers
    // for the current record. INC 3 plus LIC 2.5 gives 5.5; ending on 29 June drops the LIC row of
    // the 30th and leaves 3. For ING the three SAL rows of 15 give 45, as BON and DEV have
    // quantity 0.
    EXPECT_DOUBLE_EQ(svc->O_REVAPE("AUS ", jan1, jun30, "M   ", 0), 5.5);
    EXPECT_DOUBLE_EQ(svc->O_REVAPE("AUS", jan1, jun29, "M", 1), 3);
    EXPECT_DOUBLE_EQ(svc->O_REVAPE("ING", jan1, jun30, "M", 0), 45);  // quantities of the grouping
    EXPECT_DOUBLE_EQ(salpro("ING", jan1, jun30), 3300);

    // The current employee changes: the answers are his.
    employee("E2");
    EXPECT_DOUBLE_EQ(salpro("ING", jan1, jun30), 3000);
    EXPECT_DOUBLE_EQ(svc->O_REVAPE("AUS", jan1, jun30, "M", 0), 10);
    // E3 has no movements at all, so his total must be 0 and not what was read for E2. The step
    // back to E1 then checks that his own figures return.
    employee("E3");
    EXPECT_DOUBLE_EQ(salpro("ING", jan1, jun30), 0);
    employee("E1");
    EXPECT_DOUBLE_EQ(salpro("ING", jan1, jun30), 3300);

    // A new run reads the history again.
    db.exec("INSERT INTO MOV VALUES ('E1', 'BON', '2016-05-05', 50, 0)");
    // The new BON row is not seen yet, because the span read earlier already covers 5 May. After
    // beginRun() it adds 50 at factor 1, giving 3350.
    EXPECT_DOUBLE_EQ(salpro("ING", jan1, jun30), 3300);
    ctx.db->beginRun();
    EXPECT_DOUBLE_EQ(salpro("ING", jan1, jun30), 3350);
    ctx.db->endRun();
}

// The history is read for the span of the windows asked so far and extended
// when a window reaches outside it: totals never depend on the order of the
// requests, nor on the employee asked before.
TEST_F(Accumulations, AnyOrderOfWindowsGivesTheSameTotals) {
    // The fields run month, day, year, while dayNumber() takes year, month, day.
    struct Window {
        const char* grouping;
        int m1, d1, y1, m2, d2, y2;
    };
    // The list mixes narrow windows, windows that reach past one end of what was read before, and
    // one from 1990 to 2100 that covers every dated movement.
    const std::vector<Window> windows = {
        {"ING", 3, 1, 2016, 3, 31, 2016},  {"ING", 1, 1, 2016, 6, 30, 2016},  {"AUS", 6, 30, 2016, 6, 30, 2016},
        {"ING", 12, 1, 2015, 1, 15, 2016}, {"HALF", 1, 31, 2016, 7, 1, 2016}, {"ING", 1, 1, 1990, 1, 1, 2100},
        {"AUS", 2, 10, 2016, 2, 10, 2016}, {"ING", 4, 16, 2016, 6, 29, 2016},
    };
    // Works out the answer with a plain SQL join, independently of the service. SQLite's total()
    // gives 0.0 where sum() would give NULL, so std::stod has a number to parse even for an empty
    // window. Rows without a date fail the BETWEEN. The equalities have to ignore trailing blanks,
    // or the 'SAL  ' row would be missing from the expected total.
    auto expected = [&](const char* emp, const Window& w, const char* column) {
        return std::stod(db.text(std::string("SELECT total(M.") + column +
                                 " * A.FACTOR) FROM MOV M JOIN AGR A "
                                 "ON A.CONCEPTO = M.CONCEPTO WHERE M.EMPLEADO = '" +
                                 emp + "' AND A.AGRUPACION = '" + w.grouping + "' AND M.FECHA BETWEEN '" +
                                 isoDate(dayNumber(w.y1, w.m1, w.d1)) + "' AND '" +
                                 isoDate(dayNumber(w.y2, w.m2, w.d2)) + "'"));
    };
    for (int pass = 0; pass < 2; ++pass) {
        ctx.db->beginRun();  // a fresh span each pass
        for (std::size_t i = 0; i < windows.size(); ++i) {
            // The second pass walks the list backwards. The i printed on a failure is the loop
            // counter, so in that pass i = 0 means the last window, windows[7].
            const Window& w = windows[pass == 0 ? i : windows.size() - 1 - i];
            // Returning to E1 after E2 with the same window checks that a change of employee
            // leaves nothing of the other's history behind.
            for (const char* emp : {"E1", "E2", "E1"}) {
                employee(emp);
                DayNumber a = dayNumber(w.y1, w.m1, w.d1), b = dayNumber(w.y2, w.m2, w.d2);
                EXPECT_DOUBLE_EQ(salpro(w.grouping, a, b), expected(emp, w, "VALOR")) << emp << " " << i;
                EXPECT_DOUBLE_EQ(svc->O_REVAPE(w.grouping, a, b, "M", 0), expected(emp, w, "CANTIDAD"))
                    << emp << " " << i;
            }
        }
        ctx.db->endRun();
    }
}

// The 2016 withholding table: up to 95 UVT 0 %; over 95 to 150: 19 % from 95;
// over 150 to 360: 28 % from 150 plus 10 UVT; over 360: 33 % from 360 plus 69.
TEST_F(Services, WithholdingTableBrackets) {
    db.exec(
        "INSERT INTO TIM VALUES ('ASAL', 150, 360, 28, 150, 10, NULL);"
        "INSERT INTO TIM VALUES ('ASAL', 360, NULL, 33, 360, 69, NULL);"
        "INSERT INTO TIM VALUES ('ASAL', 0, 95, 0, 0, 0, NULL);"
        "INSERT INTO TIM VALUES ('ASAL', 95, 150, 19, 95, 0, NULL);"
        "INSERT INTO TIM VALUES ('OTRA', NULL, NULL, 10, 0, 0, NULL);");
    open();
    struct Case {
        double base;
        int found;
        double tasa, descuento, adicion;
    };
    const std::vector<Case> cases = {
        {50, 1, 0, 0, 0},        {95, 1, 0, 0, 0},      {95.01, 1, 19, 95, 0},    {150, 1, 19, 95, 0},
        {150.5, 1, 28, 150, 10}, {360, 1, 28, 150, 10}, {360.01, 1, 33, 360, 69}, {1e9, 1, 33, 360, 69},
        {0, 0, -1, -1, -1},      {-5, 0, -1, -1, -1},
    };
    for (const Case& c : cases) {
        ctx.tim = {};
        ctx.tim.TASA = -1;
        ctx.tim.DESCUENTO_UVT = -1;
        ctx.tim.ADICION_UVT = -1;
        EXPECT_EQ(svc->O_TABIMP("ASAL ", c.base), c.found) << c.base;
        EXPECT_DOUBLE_EQ(ctx.tim.TASA, c.tasa) << c.base;
        EXPECT_DOUBLE_EQ(ctx.tim.DESCUENTO_UVT, c.descuento) << c.base;
        EXPECT_DOUBLE_EQ(ctx.tim.ADICION_UVT, c.adicion) << c.base;
    }
    ctx.tim = {};
    EXPECT_EQ(svc->O_TABIMP("OTRA", -1e12), 1);  // both bounds open
    EXPECT_DOUBLE_EQ(ctx.tim.TASA, 10);
    EXPECT_EQ(svc->O_TABIMP("NADA", 100), 0);
    EXPECT_DOUBLE_EQ(ctx.tim.TASA, 10);  // unchanged
}

// The table of a class in force for the run's tax year: the rows of its
// latest year not after it, else its rows without a year. The law's class
// "LEY" holds the 4-bracket table from 2016 and the 7-bracket table from 2019.
TEST_F(Services, TheTableInForceIsTheClasssLatestYearNotAfterTheRuns) {
    db.exec("INSERT INTO TIM VALUES ('MIA', 0, NULL, 5, 0, 0, NULL), ('MIA', 0, NULL, 7, 0, 0, 2024)");
    open();
    struct Case {
        const char* year;
        const char* clase;
        double base;
        int found;
        double tasa, adicion;
    };
    const std::vector<Case> cases = {
        {"2016", "LEY", 500, 1, 33, 69},  {"2018", "LEY", 500, 1, 33, 69},   {"2019", "LEY", 500, 1, 33, 69},
        {"2019", "LEY", 700, 1, 35, 162}, {"2026", "LEY", 3000, 1, 39, 770}, {"2018", "LEY", 3000, 1, 33, 69},
        {"2015", "LEY", 500, 0, -1, -1},  {"2023", "MIA", 10, 1, 5, 0},      {"2024", "MIA", 10, 1, 7, 0},
        {"2030", "MIA", 10, 1, 7, 0},
    };
    for (const Case& c : cases) {
        ctx.syf.ANO = c.year;
        ctx.tim = {};
        ctx.tim.TASA = ctx.tim.ADICION_UVT = -1;
        EXPECT_EQ(svc->O_TABIMP(c.clase, c.base), c.found) << c.year << " " << c.clase << " " << c.base;
        EXPECT_DOUBLE_EQ(ctx.tim.TASA, c.tasa) << c.year << " " << c.clase << " " << c.base;
        EXPECT_DOUBLE_EQ(ctx.tim.ADICION_UVT, c.adicion) << c.year << " " << c.clase << " " << c.base;
    }
}

TEST_F(Services, WorkVariablesAndLiterals) {
    db.exec("INSERT INTO VTR VALUES ('E1', 1, 250000), ('E1', 2, 1200.5), ('E2', 1, 7)");
    open();
    employee("E1");
    EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(1), 250000);
    EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(2), 1200.5);
    EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(3), 0);
    employee("E2");
    EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(1), 7);
    employee("E9");
    EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(1), 0);

    // In a run: the first row of a number wins, a number that is not whole
    // matches nothing, and each employee's own rows answer.
    db.exec("INSERT INTO VTR VALUES ('E1', 2, 99), ('E1', 3.5, 5), ('E1', 'x', 6), ('E1  ', 4, 44)");
    // A row given an explicit low rowid is the first of its number.
    db.exec("INSERT INTO VTR(rowid, EMPLEADO, NUMERO, VALOR) VALUES (-5, 'E2', 6, 60), (1000, 'E2', 6, 61)");
    // The rows above are inserted before the run starts, so the answers inside it must take them
    // into account.
    ctx.db->beginRun();
    for (int pass = 0; pass < 2; ++pass) {
        employee("E1");
        // E1 now has two rows for number 2; 1200.5 was inserted before 99 and must keep answering.
        EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(2), 1200.5);
        EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(1), 250000);
        EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(3), 0);
        EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(4), 44);
        employee("E2");
        EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(1), 7);
        // E1 has a number 2 but E2 does not, so E2 gets 0 and not the other employee's value.
        EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(2), 0);
        // First means lowest rowid: -5 comes before 1000, so the answer is 60 and not 61.
        EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(6), 60);
    }
    ctx.db->endRun();
    // After the run a change to the table is seen at once.
    db.exec("UPDATE VTR SET VALOR = 8 WHERE EMPLEADO = 'E2'");
    // E2 is still the current employee from the last pass.
    EXPECT_DOUBLE_EQ(svc->LEERVRBTRB(1), 8);

    EXPECT_EQ(svc->FNSQLFMT(" "), "' '");
    EXPECT_EQ(svc->FNSQLFMT("0"), "'0'");
    EXPECT_EQ(svc->FNSQLFMT("O'Brien"), "'O''Brien'");
    EXPECT_EQ(svc->FNSQLFMT("x' OR '1'='1"), "'x'' OR ''1''=''1'");
    // The literal keeps a code with a quote inside the statement.
    db.exec("INSERT INTO EMP(EMPLEADO, ESTADO, IND_P_LIQ) VALUES ('O''B', '', '1'), ('E1', '', '1')");
    ASSERT_TRUE(ctx.db->send(host::Table::EMP, "SELECT * FROM EMP WHERE EMP.EMPLEADO = " + svc->FNSQLFMT("O'B")));
    ASSERT_TRUE(ctx.db->next(host::Table::EMP));
    EXPECT_EQ(ctx.emp.EMPLEADO.trimmed(), "O'B");
    // E1 is in the table too, so the end of the rows here shows that the condition picked a single
    // employee.
    EXPECT_FALSE(ctx.db->next(host::Table::EMP));
}

}  // namespace
}  // namespace srfs::test
