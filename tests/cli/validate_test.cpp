// `srfs1 validate` on the demo company with one problem planted at a time,
// the end of a run naming why employees had no income, `params --set` and
// its record, dates as the clerk writes them, and the import's warnings.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"

namespace {

using namespace srfs::testcli;

// Splits on newlines with getline, so a newline at the very end adds no empty last element and an
// empty text gives an empty vector. Tests that count lines or take the first one rely on this.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> r;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

// Compares whole lines, not parts of them. A message with something added before or after the
// expected words does not match, which a plain find in the text would let through.
bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : linesOf(text))
        if (l == line) return true;
    return false;
}

// Each test works on throwaway copies of one demo database: planted() makes a copy and damages it,
// then validate() or run() starts the program on that copy with a fixed half-year. The expected
// counts and messages below belong to that period, so changing the dates in either helper changes
// what the tests must expect.
class Validate : public CliTest {
protected:
    // A copy of the demo company (made once per test) with some SQL applied.
    std::string planted(const std::string& sql) {
        // The demo is built at the first call only. GoogleTest constructs a new fixture object for
        // each test, so this member starts out empty in each of them and no test inherits
        // another's demo.
        if (demoDb.empty()) demoDb = demo();
        // Static, so the number keeps rising through all calls in the process. Two copies made in
        // one test get different names, such as planted1.db and planted2.db, and neither
        // overwrites the other.
        static int n = 0;
        const std::string db = (dir / ("planted" + std::to_string(++n) + ".db")).string();
        fs::copy_file(demoDb, db, fs::copy_options::overwrite_existing);
        // An empty statement means an untouched copy, which tests use as the sound company. The
        // SQL goes to the copy; the demo it came from must stay unchanged, or a problem would leak
        // into later cases.
        if (!sql.empty()) exec(db, sql);
        return db;
    }
    // The extra text is appended to the command line as it stands, neither quoted nor separated,
    // so a caller has to begin it with a blank, as in " --csv".
    Out validate(const std::string& db, const std::string& extra = "") {
        return srfs1("validate " + q(db) + " --from 2016-01-01 --to 2016-06-30" + extra);
    }
    // A dry run calculates and records the run but writes nothing back to the employees, which is
    // why the summaries expected below say "written back 0" and "not written 14". The path base
    // points into the test's folder and ends in a slash.
    Out run(const std::string& db) {
        return srfs1("run " + q(db) + " --web --dry-run --from 2016-01-01 --to 2016-06-30 --pathbase " +
                     q(dir.string() + "/"));
    }
    // Path of the undamaged demo from which the copies are taken; empty until planted() is first
    // called.
    std::string demoDb;
};

// First shows that the untouched demo yields no error, so that an error seen in a later case comes
// from its planted SQL. Then each case gets its own copy, which keeps one problem from hiding or
// adding to another.
TEST_F(Validate, TheDemoHasNoErrorAndEachPlantedProblemIsNamed) {
    const std::string clean = planted("");
    Out ok = validate(clean);
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    // rfind with position 0 matches only at the start of the line, so a result of 0 means the line
    // begins with "error:". Warnings and notes are allowed in the demo.
    for (const std::string& l : linesOf(ok.out)) EXPECT_NE(l.rfind("error:", 0), 0u) << l;
    EXPECT_NE(ok.err.find("0 errors"), std::string::npos) << ok.err;

    struct Case {
        const char* what;
        const char* sql;
        // 3 when the planted problem is reported as an error, 0 when it gives only a warning, a
        // note or nothing.
        int status;
        // Null where no particular line is expected; then only the exit status and the empty run
        // tables are checked.
        const char* line;  // a line validate prints, whole
    };
    // The bracket cases show where the limits lie. After the bracket 0..95, a next lower bound of
    // 100 leaves bases above 95 up to 100 without a bracket, an error. A bound of 95.005 leaves a
    // gap of 0.005, less than a cent, and is accepted. A bound of 90 overlaps: a base above 90 up
    // to 95 still finds the earlier bracket, so it is only a warning.
    const Case cases[] = {
        {"lost leading zeros", "UPDATE MOV SET CONCEPTO = '1' WHERE CONCEPTO = '001'", 3,
         "error: EMP 1002: left out, no positive income in the period although he has movements in his window: "
         "concept 1 of MOV is in no grouping, while 001 is: a spreadsheet drops the leading zeros of a code (format "
         "the column as text before saving, or put the zeros back); correct what is said, then run `srfs1 validate` "
         "again"},
        {"a concept in no grouping", "INSERT INTO MOV VALUES ('1001', '777', '2016-02-15', 100, 1)", 0,
         "warning: MOV 777 (CONCEPTO): concept 777 of MOV is in no grouping (1 movement); add the concept to the "
         "grouping it belongs to (AGR), or leave it if it is not income, a "
         "deduction or an absence"},
        {"a concept twice in a grouping", "INSERT INTO AGR VALUES ('DEVS', '002', 1)", 0,
         "warning: AGR DEVS (CONCEPTO): concept 002 is listed more than once: its movements count as many times; "
         "delete the repeated row"},
        {"movements of an unknown employee", "INSERT INTO MOV VALUES ('9999', '001', '2016-02-15', 100, 1)", 0,
         "warning: MOV 9999 (EMPLEADO): 1 row of employee \"9999\", who is not in EMP: it is never read; load the "
         "employee into EMP, or correct the code"},
        {"work variables of a code with a zero", "INSERT INTO VTR VALUES ('01001', 1, 5)", 0,
         "warning: VTR 01001 (EMPLEADO): 1 row of employee \"01001\", who is not in EMP: it is never read; EMP has "
         "\"1001\", the same code but for blanks or leading zeros: correct the code (format the column as text in "
         "the spreadsheet)"},
        {"a procedure the rules do not know", "UPDATE EMP SET PROCEDIMTO = '3' WHERE EMPLEADO = '1001'", 0,
         "warning: EMP 1001 (PROCEDIMTO): procedure \"3\" is not one the rules know (1 or 2): he is calculated as "
         "procedure 2 and 2 is written back; write 1 or 2"},
        {"no entry date", "UPDATE EMP SET F_ANTIGUEDAD = NULL WHERE EMPLEADO = '1002'", 0,
         "warning: EMP 1002 (F_ANTIGUEDAD): no entry date: the run takes him as in service before the period; write "
         "his entry date (YYYY-MM-DD or dd/mm/yyyy)"},
        {"service periods that overlap", "INSERT INTO EMR VALUES ('1003', '2015-08-01', '2015-12-31')", 0,
         "warning: EMR 1003 2015-08-01..2015-12-31 (F_ANTIGUEDAD): overlaps the service period "
         "2012-01-10..2015-08-31: its days count twice; correct the dates so the periods follow each other"},
        {"retirement before entry", "INSERT INTO EMR VALUES ('1004', '2015-08-01', '2015-07-31')", 0,
         "warning: EMR 1004 2015-08-01..2015-07-31 (F_RETIRO): retirement 2015-07-31 is before entry 2015-08-01; "
         "correct one of the two dates"},
        {"income parameters missing", "DELETE FROM PAR WHERE NOMBRE IN ('RetSemBas', 'RetSemDenB')", 3,
         "error: PAR RetSemDenB (VALOR): missing for concept RF01: income denominator in months (for example 12 or "
         "13); set it: srfs1 params DB --set RetSemDenB VALUE"},
        {"a number that is not one", "UPDATE PAR SET VALOR = 'seis' WHERE NOMBRE = 'RetSemDenP'", 3,
         "error: PAR RetSemDenP (VALOR): \"seis\" is not a number: the run reads 0; correct the value (srfs1 params "
         "DB --set NAME VALUE)"},
        {"a percentage above 100", "UPDATE PAR SET VALOR = '150' WHERE NOMBRE = 'PorcDep'", 3,
         "error: PAR PorcDep (VALOR): 150 is not a percentage from 0 to 100; correct the value (srfs1 params DB "
         "--set "
         "NAME VALUE)"},
        {"a work variable above 255", "UPDATE PAR SET VALOR = '300' WHERE NOMBRE = 'PRF:Vrb_Dep'", 3,
         "error: PAR PRF:Vrb_Dep (VALOR): work variable 300 is above 255: the run refuses it and takes the variable "
         "as not configured; correct the value (srfs1 params DB --set NAME VALUE)"},
        {"an unknown name", "INSERT INTO PAR VALUES ('RF01', 'RetSemDenX', '', '6')", 3,
         "error: PAR RetSemDenX (NOMBRE): \"RetSemDenX\" is not a parameter the system reads (concept RF01); did you "
         "mean RetSemDenB? Correct the name"},
        {"a parameter stored twice", "INSERT INTO PAR VALUES ('RF01', 'RetSemDenP', '', '12')", 3,
         "error: PAR RetSemDenP (VALOR): stored twice for concept RF01: the first row (\"6\") is read, the later one "
         "(\"12\") is not; delete the row that is not meant"},
        {"a date that does not exist", "UPDATE PAR SET VALOR = '2016-02-31' WHERE NOMBRE = 'RetFechaCorte'", 3,
         "error: PAR RetFechaCorte (1016) (VALOR): \"2016-02-31\" is not a date (YYYY-MM-DD) nor a day number: the "
         "run reads 0 (no date); correct the value (srfs1 params DB --set NAME VALUE)"},
        {"a grouping that does not exist", "UPDATE PAR SET VALOR = 'XXXX' WHERE NOMBRE = 'RetSemPen'", 0,
         "warning: PAR RetSemPen (VALOR): the grouping XXXX (concept RF01) holds no concept in AGR: its amounts are "
         "taken as 0; load the concepts of XXXX into AGR, or correct the code"},
        {"no UVT of the year", "DELETE FROM ESSO WHERE ANO = 2016", 3,
         "error: ESSO UVT 2016 (VALOR): no UVT value for 2016: the run stops at its checks and calculates nobody; "
         "load the UVT of 2016 into ESSO (TABLA UVT, ANO 2016)"},
        {"no UVT of the year before with a cut-off date", "DELETE FROM ESSO WHERE ANO = 2015", 0,
         "warning: ESSO UVT 2015 (VALOR): no UVT value for 2015, which the exempt income up to the cut-off date "
         "(PrfFechaCorteE) uses: the run falls back on the UVT of 2016; load the UVT of 2015 into ESSO"},
        {"no bracket of the profile's class", "DELETE FROM TIM", 3,
         "error: TIM CLASE A (CLASE): the profile's withholding table class \"A\" (PRF.CLASE_TIMP) has no bracket in "
         "TIM; load the brackets of that class, or correct PRF.CLASE_TIMP"},
        {"a gap between brackets", "UPDATE TIM SET DESDE_UVT = 100 WHERE DESDE_UVT = 95", 3,
         "error: TIM CLASE A 100..150 (DESDE_UVT): gap after the bracket 0..95: a base above 95 up to 100 UVT finds "
         "no bracket; make each lower bound the upper bound of the bracket before"},
        {"a gap narrower than a cent is none", "UPDATE TIM SET DESDE_UVT = 95.005 WHERE DESDE_UVT = 95", 0, nullptr},
        {"brackets that overlap", "UPDATE TIM SET DESDE_UVT = 90 WHERE DESDE_UVT = 95", 0,
         "warning: TIM CLASE A 90..150 (DESDE_UVT): overlaps the bracket 0..95: a base above 90 up to 95 UVT takes "
         "the earlier one; make each lower bound the upper bound of the bracket before"},
        {"no open last bracket", "UPDATE TIM SET HASTA_UVT = 1000 WHERE DESDE_UVT = 360", 3,
         "error: TIM CLASE A 360..1000 (HASTA_UVT): no open last bracket: a base above 1000 UVT finds no bracket; "
         "leave HASTA_UVT of the last bracket empty"},
        {"brackets out of order", "UPDATE TIM SET rowid = rowid + 100 WHERE DESDE_UVT = 0", 0,
         "note: TIM CLASE A (DESDE_UVT): the brackets are not stored in the order of their lower bounds: the lookup "
         "orders them itself; nothing"},
        {"a text in a number column", "UPDATE MOV SET VALOR = 'abc' WHERE rowid = 5", 3,
         "error: MOV row 5 (1001) (VALOR): \"abc\" does not read as a number; write a number (with a decimal point)"},
        {"a zero divisor", "DELETE FROM PAR WHERE NOMBRE = 'RetSemDenB'", 3,
         "error: EMP 1001: not calculated: divisor DivisorTiket$ is zero in step calculaTIKE; see why with `srfs1 "
         "explain DB 1001 --from 2016-01-01 --to 2016-06-30`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string db = planted(c.sql);
        Out r = validate(db);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // Works on a copy of the output, because hints contain the path of the database, which
        // differs from case to case. Each occurrence becomes "DB", the word used in the table
        // above. The search restarts from the beginning each time and still ends, since "DB"
        // cannot contain the longer path.
        std::string out = r.out;
        // The database as the hints name it.
        for (std::size_t at; (at = out.find(db)) != std::string::npos;) out.replace(at, db.size(), "DB");
        // The whole line must match, so the advice at its end is tested along with the problem.
        if (c.line) { EXPECT_TRUE(hasLine(out, c.line)) << out; }
        // Nothing of the check is left in the company: no record, no trace.
        EXPECT_EQ(query(db, "SELECT count(*) FROM SRFS_RUN")[0], "0");
        // A count returns one row even for an empty table, so taking element 0 is valid here.
        EXPECT_EQ(query(db, "SELECT count(*) FROM RRU")[0], "0");
    }
}

// Plants the lost leading zeros again and reads the result in two other forms: as CSV, where
// problem and action are separate columns, and as Spanish text.
TEST_F(Validate, ItSpeaksSpanishAndWritesCsv) {
    const std::string db = planted("UPDATE MOV SET CONCEPTO = '1' WHERE CONCEPTO = '001'");
    Out csv = validate(db, " --csv");
    EXPECT_EQ(csv.status, 3);
    // at() throws when there is no output at all, which GoogleTest reports as a failure of this
    // test; operator[] would be undefined behaviour on an empty vector.
    EXPECT_EQ(linesOf(csv.out).at(0), "weight,table,key,column,problem,action");
    // The finding stands once under the concept, with its 346 movements counted, not once per
    // movement. The problem and action fields contain commas and are therefore enclosed in quotes.
    EXPECT_TRUE(
        hasLine(csv.out,
                "error,MOV,1,CONCEPTO,\"concept 1 of MOV is in no grouping, while 001 is: a spreadsheet drops "
                "the leading zeros of a code (346 movements)\",\"format the column as text before saving, or put "
                "the zeros back\""))
        << csv.out;
    // In a Spanish locale, with the dates as a spreadsheet writes them.
    const fs::path out = dir / "es.txt";
    // LC_ALL overrides LANG, and LANGUAGE takes precedence for translated messages, so both are
    // removed; otherwise the settings of the machine running the tests could decide the language.
    // The end date 30/06/2016 can only be read day first.
    const int rc = std::system(("env -u LC_ALL -u LANGUAGE LANG=es_CO.UTF-8 " + q(SRFS1_EXE) + " validate " + q(db) +
                                " --from 01/01/2016 --to 30/06/2016 >" + q(out.string()) + " 2>/dev/null")
                                   .c_str());
    Out es;
    // std::system returns a wait status, not the exit code itself. A program ended by a signal
    // gives -1 here, which cannot be mistaken for the expected 3.
    es.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    es.out = slurp(out);
    EXPECT_EQ(es.status, 3) << es.err;
    EXPECT_NE(es.out.find("error: EMP 1002: excluido, sin ingreso positivo en el período aunque tiene movimientos en "
                          "su ventana: el concepto 1 de MOV no está en ninguna agrupación, mientras que 001 sí"),
              std::string::npos)
        << es.out;
}

// The end of a run names why employees had no income when their data is the
// cause, and ends with 3; the profile's own leave-outs end with 0.
TEST_F(Validate, DataLeaveOutsEndTheRunWith3AndPolicyLeaveOutsWith0) {
    struct Case {
        const char* what;
        // Empty for the demo as it is; one case holds two statements separated by a semicolon.
        const char* sql;
        int status;
        // A part of what the run writes to standard error. Cases that are not about the number of
        // employees leave it out and begin at "employees".
        const char* said;
    };
    // In the demo's summary the 19 selected are 14 processed, 5 skipped and 0 failed, and the 14
    // processed are all "not written" because the run is dry. The last case skips all 19 and still
    // ends with 0: being left out by a setting of the profile is not an error in the data.
    const Case cases[] = {
        {"the demo", "", 0,
         "employees selected 19, processed 14, written back 0, unchanged 0, not written 14, skipped 5, failed 0"},
        {"lost leading zeros", "UPDATE MOV SET CONCEPTO = '1' WHERE CONCEPTO = '001'", 3,
         "srfs1: 9 employees without income: concept 1 of MOV is in no grouping, while 001 is: a spreadsheet drops "
         "the leading zeros of a code (format the column as text before saving, or put the zeros back); see `srfs1 "
         "validate "},
        // Employee 1002 came in on 16 March: movements before that day are
        // outside his window and leave him out of the count.
        {"lost leading zeros, one employee's movements before his entry",
         "UPDATE MOV SET CONCEPTO = '1' WHERE CONCEPTO = '001'; "
         "UPDATE MOV SET FECHA = '2016-03-01' WHERE EMPLEADO = '1002'",
         3, "srfs1: 8 employees without income: concept 1 of MOV is in no grouping"},
        {"the income grouping blank", "UPDATE PAR SET VALOR = '' WHERE NOMBRE = 'RetSemBas'", 3,
         "employees without income: the parameter RetSemBas (the income grouping) is blank or missing in PAR"},
        {"concepts only outside the income grouping",
         "UPDATE AGR SET AGRUPACION = 'OTRA' WHERE AGRUPACION = 'DEVS' AND CONCEPTO IN ('001', '002')", 3,
         "employees without income: none of his concepts in MOV is in the income grouping DEVS (RetSemBas)"},
        {"a zero divisor", "DELETE FROM PAR WHERE NOMBRE = 'RetSemDenB'", 3,
         "employees could not be calculated or stored because of their data:"},
        {"everyone calculated by another process", "UPDATE PAR SET VALOR = 'S' WHERE NOMBRE = 'PRf:NPAG'", 0,
         "skipped 19, failed 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string db = planted(c.sql);
        Out r = run(db);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // The summary counts as `show` tells the fates.
    const std::string db = planted("");
    // Asserted, not just expected, because the queries below read the record this run leaves. The
    // copy is new, so the record holds this run alone and row 0 is the right one.
    ASSERT_EQ(run(db).status, 0);
    // query() joins the columns of a row with a vertical bar: 5 skipped and 0 failed read "5|0".
    EXPECT_EQ(query(db, "SELECT SKIPPED, FAILED FROM SRFS_RUN")[0], "5|0");
    // The 5 employees marked "left out" are the same number the summary calls skipped, so the two
    // tables must agree.
    EXPECT_EQ(query(db, "SELECT count(*) FROM SRFS_RUN_EMP WHERE FATE = 'left out'")[0], "5");
}

// Runs the program with accepted and refused ways of writing the period, all on one copy. Refused
// dates must end with 2 and a message that names the option and what is wrong with it.
TEST_F(Validate, DatesAreReadAsTheClerkWritesThem) {
    const std::string db = planted("");
    struct Case {
        const char* from;
        const char* to;
        int status;
        const char* said;
    };
    // The two options may use different forms, and zeros before day and month may be left out, as
    // in 1/1/2016. A day must exist in its month: 2016 is a leap year, so February is said to have
    // 29 days and the 31st is refused. Slashes with the year first are neither of the two forms.
    // Dates that are valid one by one are still refused when the period runs backwards.
    const Case cases[] = {
        {"01/01/2016", "30/06/2016", 0, "employees selected 19, processed 14"},
        {"1/1/2016", "2016-06-30", 0, "employees selected 19, processed 14"},
        {"2016-02-31", "2016-06-30", 2, "--from 2016-02-31: that day does not exist (month 2 of 2016 has 29 days)."},
        {"2016-01-01", "31/06/2016", 2, "--to 31/06/2016: that day does not exist (month 6 of 2016 has 30 days)."},
        {"2016-13-01", "2016-06-30", 2, "--from 2016-13-01: there is no month 13 in a year."},
        {"2016/01/01", "2016-06-30", 2, "--from must be a date written YYYY-MM-DD or dd/mm/yyyy, not '2016/01/01'."},
        {"2016-06-30", "2016-01-01", 2, "--from 2016-06-30 is after --to 2016-01-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        // Builds its own command because the fixture's run() has the period fixed.
        Out r = srfs1("run " + q(db) + " --web --dry-run --from " + c.from + " --to " + c.to + " --pathbase " +
                      q(dir.string() + "/"));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // The record keeps the period in ISO dates, whatever form was given.
    EXPECT_EQ(query(db, "SELECT F_I, F_F FROM SRFS_RUN ORDER BY rowid LIMIT 1")[0], "2016-01-01|2016-06-30");
}

// Goes through the life of a parameter change on one copy: refused values leave the table as it
// was, accepted ones are stored and logged, a locked database refuses the change, and a later run
// calculates with the new value. The steps build on each other, so the order matters.
TEST_F(Validate, ParamsSetRefusesBadValuesRecordsGoodOnesAndARunUsesThem) {
    const std::string db = planted("");
    struct Case {
        const char* args;
        const char* said;
    };
    // Each row is refused for a different reason, among them the kind of value, its range, an
    // unknown name, a parameter that cannot differ by employee, an employee who does not exist,
    // and options that contradict each other. Zero is a number, yet RetSemDenB does not accept it.
    const Case refused[] = {
        {"--set RetSemDenB seis", "RetSemDenB not stored: \"seis\" is not a number: the run reads 0."},
        {"--set PorcDep 120", "PorcDep not stored: 120 is not a percentage from 0 to 100."},
        {"--set PRF:Vrb_Dep 300", "work variable 300 is above 255"},
        {"--set RetSemDenBB 6", "'RetSemDenBB' is not a parameter the system reads; did you mean RetSemDenB?"},
        {"--set RetFechaCorte 2016-02-31", "\"2016-02-31\" is not a date (YYYY-MM-DD)"},
        {"--set RetSemDenB 0", "RetSemDenB not stored: a run cannot do without it"},
        {"--set RetSemDenB 6 --employee 1001", "RetSemDenB is read once per run"},
        {"--set RetFechaCorte 2016-03-31 --employee 7777", "There is no employee '7777' in the EMP table."},
        {"--set RetSemDenB 6 --unset RetSemDenB", "Give --set or --unset, not both."},
    };
    // The whole table in rowid order, so that the comparison after the loop notices a changed
    // value as well as an added or removed row.
    const auto par = query(db, "SELECT * FROM PAR ORDER BY rowid");
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args);
        // The arguments are not quoted as one piece; the shell has to split them into option, name
        // and value.
        Out r = srfs1("params " + q(db) + " " + c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_EQ(query(db, "SELECT * FROM PAR ORDER BY rowid"), par);

    Out set = srfs1("params " + q(db) + " --set RetSemDenB 12");
    EXPECT_EQ(set.status, 0) << set.err;
    // The message also gives the value that was replaced, 6 in the demo.
    EXPECT_NE(set.err.find("RetSemDenB (concept RF01) set to \"12\" (was \"6\")."), std::string::npos) << set.err;
    ASSERT_EQ(srfs1("params " + q(db) + " --set RetFechaCorte 31/03/2016 --employee 1001").status, 0);
    ASSERT_EQ(srfs1("params " + q(db) + " --unset RetTopViv").status, 0);
    // The date was given as 31/03/2016 and is stored in ISO form. The condition on EMPLEADO picks
    // the employee's own row, apart from a value stored for everyone.
    EXPECT_EQ(query(db, "SELECT VALOR FROM PAR WHERE NOMBRE = 'RetFechaCorte' AND EMPLEADO = '1001'"),
              std::vector<std::string>{"2016-03-31"});
    // Unsetting removes the row; it does not leave one with a blank value.
    EXPECT_TRUE(query(db, "SELECT 1 FROM PAR WHERE NOMBRE = 'RetTopViv'").empty());
    // coalesce turns NULL into "-", which keeps "there was no value" apart from an empty text. The
    // employee's date had no old value and RetTopViv has no new one. Three rows also show that the
    // refused attempts above were not logged.
    EXPECT_EQ(query(db,
                    "SELECT NOMBRE, EMPLEADO, coalesce(OLD_VALOR, '-'), coalesce(NEW_VALOR, '-') FROM "
                    "SRFS_PARAM_CHANGE ORDER BY ID"),
              (std::vector<std::string>{"RetSemDenB||6|12", "RetFechaCorte|1001|-|2016-03-31", "RetTopViv||0|-"}));
    Out changes = srfs1("params " + q(db) + " --changes");
    EXPECT_EQ(changes.status, 0);
    const auto shown = linesOf(changes.out);
    // One heading and three changes. Asserted because the next check reads element 1.
    ASSERT_EQ(shown.size(), 4u) << changes.out;
    EXPECT_NE(shown[1].find("RetTopViv"), std::string::npos) << changes.out;  // newest first
    // A change waits for a run in progress: with no time to wait, it is
    // refused and nothing is stored or recorded.
    {
        // flock holds the lock file for 3 seconds in the background; the half second of sleep
        // gives it time to take the lock before the program starts.
        const std::string holder = "flock " + q(db + ".lock") + " sleep 3 & sleep 0.5; ";
        // The exit status of the program is saved to held.txt straight away, because system() only
        // returns that of the last command, wait. That wait also keeps the lock holder from
        // outliving this step and getting in the way of the run below.
        const int rc = std::system(("cd " + q(dir.string()) + "; " + holder + q(SRFS1_EXE) + " params " + q(db) +
                                    " --set RetSemDenB 7 --lock-timeout 0 >/dev/null 2>&1; echo $? > held.txt; wait")
                                       .c_str());
        ASSERT_EQ(rc, 0);
        // A lock that cannot be had ends with 1, unlike the 2 of a refused value.
        EXPECT_EQ(slurp(dir / "held.txt"), "1\n");
        EXPECT_EQ(query(db, "SELECT VALOR FROM PAR WHERE NOMBRE = 'RetSemDenB'"), std::vector<std::string>{"12"});
        // Still the three changes from before, so the attempt under the lock was not logged
        // either.
        EXPECT_EQ(query(db, "SELECT count(*) FROM SRFS_PARAM_CHANGE")[0], "3");
    }
    // A run after the change reads it.
    ASSERT_EQ(run(db).status, 0);
    Out trace = srfs1("trace " + q(db) + " --run last");
    // The blanks around 12 make it a number of its own, so 120 or 112 would not match. The value
    // 12 is the one set above in place of 6.
    EXPECT_NE(trace.out.find(" Inicia calculaDenominadores PrfDenomina_1 12 "), std::string::npos);
}

// Imports a row whose concept has lost its zeros, 1 for 001, first with --strict and then without.
// The strict attempt comes first because it must leave the table alone, and the same row count
// then serves for both checks.
TEST_F(Validate, ImportWarnsAfterLoadingAndStrictRefuses) {
    const std::string db = planted("");
    { std::ofstream(dir / "mov.csv") << "EMPLEADO,CONCEPTO,FECHA,VALOR\n1001,1,2016-01-15,1000\n"; }
    const std::string rows = query(db, "SELECT count(*) FROM MOV")[0];
    Out strict = srfs1("import " + q(db) + " MOV mov.csv --strict");
    EXPECT_EQ(strict.status, 2) << strict.err;
    EXPECT_NE(strict.err.find("srfs1: error: MOV 1 (CONCEPTO): concept 1 of MOV is in no grouping, while 001 is"),
              std::string::npos)
        << strict.err;
    // The count is unchanged: a strict import that finds an error keeps none of the file's rows.
    EXPECT_EQ(query(db, "SELECT count(*) FROM MOV")[0], rows);
    Out loaded = srfs1("import " + q(db) + " MOV mov.csv");
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    // The finding is still worded as an error, but without --strict it does not stop the load, and
    // the exit status is 0.
    EXPECT_NE(loaded.err.find("srfs1: error: MOV 1 (CONCEPTO)"), std::string::npos) << loaded.err;
    EXPECT_NE(loaded.err.find("loaded 1 row into MOV"), std::string::npos) << loaded.err;
    // The count comes back as text, so it is converted to add the one row of the file and back
    // again to compare.
    EXPECT_EQ(query(db, "SELECT count(*) FROM MOV")[0], std::to_string(std::stol(rows) + 1));
}

// On a server the check reads the same and says the same.
TEST_F(Validate, OnAServerItSaysWhatItSaysOnAFile) {
    SRFS_NEED_SERVER();
    const std::string server = serverDatabase();
    ASSERT_EQ(srfs1("demo " + q(server)).status, 0);
    // One statement damages both the server's demo and the copy in a file, so a difference in the
    // answers can only come from where the data is kept.
    const std::string sql = "UPDATE MOV SET CONCEPTO = '1' WHERE CONCEPTO = '001'";
    exec(server, sql);
    const std::string file = planted(sql);
    Out a = validate(file), b = validate(server);
    EXPECT_EQ(a.status, 3);
    EXPECT_EQ(b.status, 3) << b.err;
    // The outputs are compared as they are, without putting "DB" for the name first. A planted
    // problem whose hint names the database, such as the zero divisor above, would need that
    // replacement here.
    EXPECT_EQ(a.out, b.out);
    Out r = srfs1("run " + q(server) + " --web --dry-run --from 2016-01-01 --to 2016-06-30 --pathbase " +
                  q(dir.string() + "/"));
    EXPECT_EQ(r.status, 3) << r.err;
    // The same 9 employees that the run on a file reports for this damage.
    EXPECT_NE(r.err.find("srfs1: 9 employees without income: concept 1 of MOV"), std::string::npos) << r.err;
}

}  // namespace
