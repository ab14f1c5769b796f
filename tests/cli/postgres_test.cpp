// The srfs1 program on a PostgreSQL server: the same figures as on a file,
// the filter kept read-only, the run lock, and the faults a server brings
// (unreachable, refused, missing database, connection lost mid-run). The
// server comes from scripts/with-postgres.sh (SRFS_PG_URL); without one the
// tests skip, unless SRFS_REQUIRE_SERVERS=1.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using srfs::test::quote;
using srfs::test::readFile;

using srfs::testcli::Result;

std::string env(const char* name) { return srfs::testcli::envOf(name); }

// Runs SQL on a connection string; the first value of the first row.
std::string sql(const std::string& conninfo, const std::string& statement) {
    const std::vector<std::string> rows = srfs::testcli::serverQuery(conninfo, statement);
    return rows.empty() ? std::string() : rows.front().substr(0, rows.front().find('|'));
}

// Waits (up to a minute: a run under the sanitizers, or on a busy machine,
// takes far longer to reach a given employee) until the condition holds on
// the server.
bool waitForRun(const std::string& admin, const std::string& dbname, const std::string& condition) {
    for (int i = 0; i < 3000; ++i) {
        if (sql(admin, condition) == "t") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (void)dbname;
    return false;
}

// The fields of the lines of a CSV text (quotes as `srfs1 ... --csv` writes
// them).
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
        } else {
            field += c;
        }
    }
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

// `runs --csv` with the run ids, times and the ids an undo names masked.
std::string maskedRuns(const std::string& csv) {
    static const std::regex id("\\d{8}-\\d{6}-\\d+-[0-9a-f]{4}"), time("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    return std::regex_replace(std::regex_replace(csv, id, "RUN"), time, "TIME");
}

// The synthetic companies several tests start from, made once per test
// program on the server and copied for each test (`CREATE DATABASE ...
// TEMPLATE` copies the files, many times quicker than making the company
// again); dropped when the program ends.
class CompanyTemplates : public ::testing::Environment {
public:
    void TearDown() override {
        for (const auto& [args, name] : byArgs) srfs::testcli::dropServerDatabase(url, name);
    }
    std::string url;
    std::map<std::string, std::string> byArgs;  // demo arguments -> database
};
CompanyTemplates* const companyTemplates =
    static_cast<CompanyTemplates*>(::testing::AddGlobalTestEnvironment(new CompanyTemplates));

class Postgres : public ::testing::Test {
protected:
    void SetUp() override {
        SRFS_NEED_SERVER();
        url = env("SRFS_PG_URL");
        dir = srfs::testcli::makeTempFolder("srfs1-pg-test");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        for (const auto& name : made) srfs::testcli::dropServerDatabase(url, name);
        std::error_code ec;
        if (!dir.empty() && !HasFailure()) fs::remove_all(dir, ec);
    }

    // A new database on the server, empty or a copy of the database `from`;
    // its connection string.
    std::string database(const std::string& from = "") {
        static int n = 0;
        std::string name = "srfs_t" + std::to_string(::getpid()) + "_" + std::to_string(++n);
        sql(url, "CREATE DATABASE " + name + (from.empty() ? "" : " TEMPLATE " + from));
        made.push_back(name);
        return "host=" + env("SRFS_PG_HOST") + " port=" + env("SRFS_PG_PORT") + " user=srfs dbname=" + name;
    }

    // A new database on the server holding the company `srfs1 demo` makes
    // with these arguments; its connection string.
    std::string company(const std::string& demoArgs) {
        std::string& from = companyTemplates->byArgs[demoArgs];
        if (from.empty()) {
            const std::string db = database();
            const Result d = srfs1("demo " + quote(db) + " " + demoArgs);
            if (d.status != 0) {
                ADD_FAILURE() << "srfs1 demo " << demoArgs << ": " << d.err;
                companyTemplates->byArgs.erase(demoArgs);
                return db;
            }
            // The company now belongs to the test program, not to this test.
            from = made.back();
            made.pop_back();
            companyTemplates->url = url;
        }
        return database(from);
    }

    // The program with these arguments; `lang` sets LANG alone of the locale
    // variables ("" keeps the tests' LC_ALL=C).
    Result srfs1(const std::string& args, const std::string& lang = "") {
        static int n = 0;
        const std::string tag = std::to_string(++n);
        const fs::path scratch = dir / ("io" + tag);
        fs::create_directories(scratch);
        const std::string locale =
            lang.empty() ? "" : "env -u LC_ALL -u LC_MESSAGES -u LC_CTYPE -u LANGUAGE LANG=" + quote(lang);
        return srfs::testcli::runProgram(dir, args, scratch, {locale, {}});
    }

    // A web-mode run of the first semester of 2016 into its own folder.
    Result run(const std::string& db, const std::string& folder, const std::string& extra = "") {
        fs::create_directories(dir / folder);
        return srfs1("run " + quote(db) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " +
                     quote((dir / folder).string() + "/") + " " + extra);
    }

    std::string exported(const std::string& db, const std::string& table) {
        Result r = srfs1("export " + quote(db) + " " + table);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // The trace rows without their time stamps and output folders.
    std::string traceTexts(const std::string& db) {
        Result r = srfs1("trace " + quote(db));
        EXPECT_EQ(r.status, 0) << r.err;
        static const std::regex folder("syf:tmpfile [^ ]*/");
        return std::regex_replace(r.out, folder, "syf:tmpfile ");
    }

    std::string url;
    fs::path dir;
    std::vector<std::string> made;
};

// The same company in a file and on the server gives the same text file,
// the same EMP and EMV rows and the same trace texts, twice in a row (the
// second run starts from the first one's write-backs, which also move the
// rows on the server: the selection still comes in load order).
TEST_F(Postgres, TheSameCompanyGivesTheSameFiguresAsInAFileTwiceInARow) {
    struct Case {
        const char* what;
        std::string demoArgs;
    };
    for (const Case& c : {Case{"demo company", ""}, Case{"synthetic company", "--employees 300 --seed 7"}}) {
        SCOPED_TRACE(c.what);
        const std::string file = (dir / (std::string(c.what) + ".db")).string();
        const std::string server = database();
        ASSERT_EQ(srfs1("init " + quote(server)).status, 0);
        Result d1 = srfs1("demo " + quote(file) + " " + c.demoArgs);
        Result d2 = srfs1("demo " + quote(server) + " " + c.demoArgs);
        ASSERT_EQ(d1.status, 0) << d1.err;
        ASSERT_EQ(d2.status, 0) << d2.err;
        for (const char* table : {"EMP", "MOV", "PAR", "VTR", "EMR", "AGR"})
            ASSERT_EQ(exported(file, table), exported(server, table)) << table;
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE("run " + std::to_string(round));
            Result a = run(file, "file");
            Result b = run(server, "server");
            ASSERT_EQ(a.status, 0) << a.err;
            ASSERT_EQ(b.status, 0) << b.err;
            const std::string text = readFile(dir / "file" / "SRFS1.txt");
            EXPECT_GT(text.size(), 200u);
            EXPECT_EQ(text, readFile(dir / "server" / "SRFS1.txt"));
            EXPECT_EQ(exported(file, "EMP"), exported(server, "EMP"));
            EXPECT_EQ(exported(file, "EMV"), exported(server, "EMV"));
            EXPECT_EQ(traceTexts(file), traceTexts(server));
        }
    }
}

// The run record on a server reads as in a file: the same company run the
// same ways gives the same `runs --csv` (ids and times aside), the same
// `show --csv` of each run and the same text file written again from the
// record, byte for byte as the run wrote it; `trace --run` finds its rows.
TEST_F(Postgres, TheRunRecordReadsAsInAFile) {
    const std::string file = (dir / "company.db").string();
    const std::string server = database();
    ASSERT_EQ(srfs1("demo " + quote(file)).status, 0);
    ASSERT_EQ(srfs1("demo " + quote(server)).status, 0);
    const char* const runs[] = {"",
                                "--dry-run --filter "
                                "\"EMPLEADO <> '1001'\"",
                                ""};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(std::string("run ") + std::to_string(i + 1));
        const std::string n = std::to_string(i);
        Result a = run(file, "file" + n, runs[i]);
        Result b = run(server, "server" + n, runs[i]);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_NE(b.err.find("srfs1 show on the same database"), std::string::npos) << b.err;
        Result sa = srfs1("show " + quote(file) + " last --csv");
        Result sb = srfs1("show " + quote(server) + " last --csv");
        ASSERT_EQ(sb.status, 0) << sb.err;
        EXPECT_GT(csvRows(sb.out).size(), 15u);
        EXPECT_EQ(sa.out, sb.out);
        Result ta = srfs1("show " + quote(file) + " last --text-file " + quote((dir / ("again-file" + n)).string()));
        Result tb =
            srfs1("show " + quote(server) + " last --text-file " + quote((dir / ("again-server" + n)).string()));
        ASSERT_EQ(tb.status, 0) << tb.err;
        EXPECT_EQ(readFile(dir / ("again-server" + n)), readFile(dir / ("server" + n) / "SRFS1.txt"));
        EXPECT_EQ(readFile(dir / ("again-file" + n)), readFile(dir / ("again-server" + n)));
        Result ra = srfs1("trace " + quote(file) + " --run last");
        Result rb = srfs1("trace " + quote(server) + " --run last");
        ASSERT_EQ(rb.status, 0) << rb.err;
        static const std::regex folder("syf:tmpfile [^ ]*/");
        EXPECT_GT(rb.out.size(), 100u);
        EXPECT_EQ(std::regex_replace(ra.out, folder, ""), std::regex_replace(rb.out, folder, ""));
    }
    Result a = srfs1("runs " + quote(file) + " --csv");
    Result b = srfs1("runs " + quote(server) + " --csv");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(csvRows(b.out).size(), 4u) << b.out;
    EXPECT_EQ(maskedRuns(a.out), maskedRuns(b.out));
    // The newest run first, its id in the first field.
    const std::string last = srfs1("show " + quote(server) + " last").out;
    EXPECT_EQ(last.rfind("Run " + csvRows(b.out)[1][0] + " (run)", 0), 0u) << last;
}

// Undo on a server puts back EMP and EMV as they were before the run; an
// employee changed since is left alone and named; an undo is a recorded
// run, so undoing the same run again leaves everybody alone.
TEST_F(Postgres, UndoPutsBackWhatTheRunWroteUnlessChangedSince) {
    const std::string db = database();
    ASSERT_EQ(srfs1("demo " + quote(db)).status, 0);
    const std::string owner = url.substr(0, url.find("dbname=")) + db.substr(db.find("dbname="));
    const std::string emp = exported(db, "EMP"), emv = exported(db, "EMV");
    ASSERT_EQ(run(db, "first").status, 0);
    ASSERT_NE(exported(db, "EMP"), emp);
    ASSERT_NE(exported(db, "EMV"), emv);
    Result u = srfs1("undo " + quote(db) + " last");
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_NE(u.err.find("11 employees put back, 0 left alone"), std::string::npos) << u.err;
    EXPECT_EQ(exported(db, "EMP"), emp);
    EXPECT_EQ(exported(db, "EMV"), emv);

    // A second run, then a person changes one employee: he stays as he is.
    ASSERT_EQ(run(db, "second").status, 0);
    const std::string second = csvRows(srfs1("runs " + quote(db) + " --csv").out).at(1).at(0);
    sql(owner, "UPDATE EMP SET PORC_RFTE = 33.3 WHERE EMPLEADO = '1002'");
    Result v = srfs1("undo " + quote(db) + " " + second);
    EXPECT_EQ(v.status, 3) << v.err;
    EXPECT_NE(v.err.find("left alone 1002 MARTINEZ OSPINA JUAN DAVID: changed since: EMP holds 33.3 %"),
              std::string::npos)
        << v.err;
    EXPECT_EQ(sql(owner, "SELECT PORC_RFTE FROM EMP WHERE EMPLEADO = '1002'"), "33.3");
    EXPECT_EQ(sql(owner, "SELECT PORC_RFTE FROM EMP WHERE EMPLEADO = '1001'"), "4.5");
    Result again = srfs1("undo " + quote(db) + " " + second);
    EXPECT_EQ(again.status, 3) << again.err;
    EXPECT_NE(again.err.find("was partly undone before: 10 employees were put back then"), std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("0 employees put back, 1 left alone"), std::string::npos) << again.err;
    EXPECT_EQ(sql(owner, "SELECT PORC_RFTE FROM EMP WHERE EMPLEADO = '1001'"), "4.5");
    const auto rows = csvRows(srfs1("runs " + quote(db) + " --csv").out);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[1][1], "undo");
    EXPECT_EQ(rows[1][21], second);
}

// What the server host tells its user reads in the locale's language; what
// it keeps in the run record reads the same in every one.
TEST_F(Postgres, TheServerHostSpeaksTheLocaleButItsRecordDoesNot) {
    const std::string db = database();
    ASSERT_EQ(srfs1("demo " + quote(db)).status, 0);
    const std::string owner = url.substr(0, url.find("dbname=")) + db.substr(db.find("dbname="));
    const std::string runArgs =
        "run " + quote(db) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " + quote(dir.string() + "/");
    const Result en = srfs1(runArgs, "en_US.UTF-8");
    const Result es = srfs1(runArgs, "es_CO.UTF-8");
    ASSERT_EQ(en.status, 0) << en.err;
    ASSERT_EQ(es.status, 0) << es.err;
    EXPECT_NE(en.err.find("srfs1: record: srfs1 show on the same database ("), std::string::npos) << en.err;
    EXPECT_NE(es.err.find("srfs1: registro: srfs1 show sobre la misma base de datos ("), std::string::npos) << es.err;

    // An employee changed since the first run (the second changed nobody) is
    // left alone by its undo: the reason shown in Spanish, kept in English.
    const std::string first = csvRows(srfs1("runs " + quote(db) + " --csv").out).at(2).at(0);
    sql(owner, "UPDATE EMP SET PORC_RFTE = 33.3 WHERE EMPLEADO = '1002'");
    const Result undo = srfs1("undo " + quote(db) + " " + first, "es_CO.UTF-8");
    EXPECT_EQ(undo.status, 3) << undo.err;
    EXPECT_NE(undo.err.find("1002 MARTINEZ OSPINA JUAN DAVID: cambiado después: EMP tiene 33,3 % procedimiento '2', "
                            "el cálculo grabó 8,07 %"),
              std::string::npos)
        << undo.err;
    const Result shown = srfs1("show " + quote(db) + " last --csv", "es_CO.UTF-8");
    EXPECT_NE(shown.out.find("left alone: changed since: EMP holds 33.3 % procedure '2', the run wrote "),
              std::string::npos)
        << shown.out;
}

// The tests' cleanup never fails a test by itself: a database it may not
// drop (another role's) is reported as left over, with the server's reason.
TEST_F(Postgres, ACleanupThatCannotDropADatabaseReportsItAndFailsNothing) {
    const std::string name = "srfs_left" + std::to_string(::getpid());
    sql(env("SRFS_PG_ADMIN"), "CREATE DATABASE " + name);
    ::testing::internal::CaptureStdout();
    srfs::testcli::dropServerDatabase(url, name);
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("note: the test database " + name + " was left on the server: "), std::string::npos) << said;
    EXPECT_NE(said.find("must be owner"), std::string::npos) << said;
    EXPECT_EQ(sql(env("SRFS_PG_ADMIN"), "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"), "1");
    sql(env("SRFS_PG_ADMIN"), "DROP DATABASE " + name);
}

// The demo of a current semester on a server: the law's UVT and tables are
// there from the start, and the rules of 2026 give the figures of a file.
TEST_F(Postgres, TheDemoOfACurrentSemesterGivesTheFiguresOfAFile) {
    const std::string db = database();
    ASSERT_EQ(srfs1("demo " + quote(db) + " --year 2026").status, 0);
    const std::string file = (dir / "now.db").string();
    ASSERT_EQ(srfs1("demo " + quote(file) + " --year 2026").status, 0);
    const std::string range = " --web --from 2026-01-01 --to 2026-06-30 --pathbase ";
    fs::create_directories(dir / "s");
    fs::create_directories(dir / "f");
    Result r = srfs1("run " + quote(db) + range + quote((dir / "s").string() + "/"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("srfs1: the rules of 2026, the UVT of 2026\n"), std::string::npos) << r.err;
    ASSERT_EQ(srfs1("run " + quote(file) + range + quote((dir / "f").string() + "/")).status, 0);
    EXPECT_EQ(exported(db, "EMP"), exported(file, "EMP"));
    EXPECT_EQ(readFile(dir / "s" / "SRFS1.txt"), readFile(dir / "f" / "SRFS1.txt"));
    const std::string owner = url.substr(0, url.find("dbname=")) + db.substr(db.find("dbname="));
    EXPECT_EQ(sql(owner, "SELECT REGLAS FROM SRFS_RUN"), "2026");
}

// A server database made before the run record is upgraded when opened,
// with a line saying so, and then keeps the record.
TEST_F(Postgres, AnOlderServerDatabaseIsUpgradedWhenOpened) {
    const std::string db = database();
    ASSERT_EQ(srfs1("demo " + quote(db)).status, 0);
    const std::string owner = url.substr(0, url.find("dbname=")) + db.substr(db.find("dbname="));
    sql(owner,
        "DROP TABLE SRFS_RUN_EMP; DROP TABLE SRFS_RUN; UPDATE SRFS_META SET VALUE = '1' "
        "WHERE KEY = 'SCHEMA_VERSION'");
    Result r = run(db, "out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("upgraded from schema version 1 to 6"), std::string::npos) << r.err;
    EXPECT_EQ(sql(owner, "SELECT VALUE FROM SRFS_META WHERE KEY = 'SCHEMA_VERSION'"), "6");
    // The law's values, once: the UVT of every year and the dated tables.
    EXPECT_EQ(sql(owner, "SELECT count(*) || ' ' || max(VALOR) FROM ESSO WHERE TABLA = 'UVT' AND ANO >= 2016"),
              "11 52374");
    EXPECT_EQ(sql(owner, "SELECT count(*) FROM TIM WHERE CLASE = 'A' AND ANO = 2019"), "7");
    EXPECT_EQ(sql(owner, "SELECT count(*) FROM SRFS_RUN_EMP"), "19");
    EXPECT_EQ(sql(owner, "SELECT count(*) FROM SRFS_PARAM_CHANGE"), "0");
    Result again = srfs1("runs " + quote(db));
    EXPECT_EQ(again.err.find("upgraded"), std::string::npos) << again.err;
    // A database of version 2 gains the run's concept; its runs stay, and
    // an explanation does not take one whose concept was not recorded.
    sql(owner,
        "ALTER TABLE SRFS_RUN DROP COLUMN CONCEPTO; UPDATE SRFS_META SET VALUE = '2' WHERE KEY = "
        "'SCHEMA_VERSION'");
    Result v2 = srfs1("runs " + quote(db));
    EXPECT_NE(v2.err.find("upgraded from schema version 2 to 6"), std::string::npos) << v2.err;
    EXPECT_EQ(sql(owner, "SELECT count(*) FROM SRFS_RUN WHERE CONCEPTO IS NULL"), "1");
    Result ex = srfs1("explain " + quote(db) + " 1001 --from 2016-01-01 --to 2016-06-30");
    EXPECT_EQ(ex.status, 0) << ex.err;
    EXPECT_NE(ex.out.find("recorded as explanation"), std::string::npos) << ex.out;
    EXPECT_NE(ex.out.find("Withholding percentage"), std::string::npos) << ex.out;
}

// A server database of schema version 5, whose record holds the figures as
// text, is upgraded when opened; show, explain and apply read its record as
// they read the packed record of the same run in a database made now.
TEST_F(Postgres, ARecordMadeBeforeTheFiguresWerePackedReadsAsThePackedOne) {
    const std::string now = company(""), old = company("");
    const std::string owner = url.substr(0, url.find("dbname=")) + old.substr(old.find("dbname="));
    ASSERT_EQ(run(now, "now", "--dry-run").status, 0);
    ASSERT_EQ(run(old, "old", "--dry-run").status, 0);
    const auto seqs = srfs::testcli::query(old, "SELECT SEQ FROM SRFS_RUN_EMP ORDER BY SEQ");
    const auto figures = srfs::testcli::recordFigures(old, "TRUE");
    ASSERT_EQ(seqs.size(), figures.size());
    std::string asText;
    for (std::size_t i = 0; i < seqs.size(); ++i)
        asText += "UPDATE SRFS_RUN_EMP SET FIGURES = " + (figures[i].empty() ? "NULL" : "'" + figures[i] + "'") +
                  " WHERE SEQ = " + seqs[i] + "; ";
    sql(owner, asText +
                   "ALTER TABLE SRFS_RUN_EMP DROP COLUMN FIGURES_PACKED; UPDATE SRFS_META SET VALUE = '5' WHERE "
                   "KEY = 'SCHEMA_VERSION'");
    const Result showOld = srfs1("show " + quote(old) + " last --csv");
    ASSERT_EQ(showOld.status, 0) << showOld.err;
    EXPECT_NE(showOld.err.find("upgraded from schema version 5 to 6"), std::string::npos) << showOld.err;
    EXPECT_NE(sql(owner, "SELECT count(*) FROM SRFS_RUN_EMP WHERE FIGURES_PACKED IS NULL AND FIGURES IS NOT NULL"),
              "0");
    EXPECT_EQ(showOld.out, srfs1("show " + quote(now) + " last --csv").out);
    EXPECT_NE(showOld.out.find("; wBaseTabla$ "), std::string::npos) << showOld.out;
    const Result explainOld = srfs1("explain " + quote(old) + " 1016 --run last");
    ASSERT_EQ(explainOld.status, 0) << explainOld.err;
    static const std::regex id("\\d{8}-\\d{6}-\\d+-[0-9a-f]{4}"), time("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    auto masked = [&](const std::string& text) {
        return std::regex_replace(std::regex_replace(text, id, "RUN"), time, "TIME");
    };
    EXPECT_EQ(masked(explainOld.out), masked(srfs1("explain " + quote(now) + " 1016 --run last").out));
    // Applied, the new run's packed figures match the review's text.
    const Result applyOld = srfs1("apply " + quote(old) + " last --pathbase " + quote(dir.string() + "/"));
    EXPECT_EQ(applyOld.status, 0) << applyOld.out << applyOld.err;
    EXPECT_NE(applyOld.err.find("applied as run"), std::string::npos) << applyOld.err;
}

// Each employee's record row is committed in the transaction of his
// write-backs: on a company large enough for several commits, the row of
// every written employee in EMP and his row of the record carry the same
// transaction.
TEST_F(Postgres, EachRecordRowIsCommittedWithTheWriteBacksOfItsEmployee) {
    const std::string db = database();
    ASSERT_EQ(srfs1("demo " + quote(db) + " --employees 2000 --months 2 --seed 9").status, 0);
    const std::string owner = url.substr(0, url.find("dbname=")) + db.substr(db.find("dbname="));
    // The server holds the 200th write-back a little over a second, so the
    // run commits more than once however fast the machine is.
    sql(owner,
        "CREATE SEQUENCE srfs_pause_n; CREATE FUNCTION srfs_pause() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF nextval('srfs_pause_n') = 200 THEN PERFORM pg_sleep(1.2); END IF; RETURN NEW; END $$; "
        "CREATE TRIGGER pause BEFORE UPDATE ON EMP FOR EACH ROW EXECUTE FUNCTION srfs_pause()");
    Result r = run(db, "out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(sql(owner, "SELECT count(DISTINCT xmin::text) > 1 FROM SRFS_RUN_EMP"), "f");
    EXPECT_EQ(sql(owner,
                  "SELECT count(*) FROM EMP e JOIN SRFS_RUN_EMP r ON r.EMPLEADO = rtrim(e.EMPLEADO) "
                  "AND r.EMP_WRITTEN = 1 WHERE e.xmin::text <> r.xmin::text"),
              "0");
}

// Faults of the server's writes, one at a time: the n-th row the run writes
// to EMP, EMV or the run record is refused by a trigger, for every n of the
// fault-free run. Each run either gives the fault-free text file, EMP and
// EMV, or fails loudly (status 1) with a record whose written employees are
// exactly those whose EMP row changed, and an outcome that is not "done".
TEST_F(Postgres, EveryRefusedWriteOfARunFailsLoudlyAndLeavesAnHonestRecord) {
    const std::string db = database();
    ASSERT_EQ(srfs1("demo " + quote(db)).status, 0);
    const std::string owner = url.substr(0, url.find("dbname=")) + db.substr(db.find("dbname="));
    sql(owner,
        "CREATE SEQUENCE srfs_fault_n; CREATE TABLE srfs_fault_at(n bigint); INSERT INTO srfs_fault_at VALUES (0);"
        "CREATE FUNCTION srfs_fault() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF nextval('srfs_fault_n') = (SELECT n FROM srfs_fault_at) THEN RAISE EXCEPTION 'injected fault'; END IF; "
        "RETURN coalesce(NEW, OLD); END $$;"
        "CREATE TABLE emp_saved AS SELECT EMPLEADO, PORC_RFTE, PROCEDIMTO FROM EMP;"
        "CREATE TABLE emv_saved AS SELECT EMPLEADO, VARIABLE, VALOR, COD_AUX FROM EMV;");
    for (const char* t : {"EMP", "EMV", "SRFS_RUN", "SRFS_RUN_EMP"})
        sql(owner, std::string("CREATE TRIGGER fault BEFORE INSERT OR UPDATE OR DELETE ON ") + t +
                       " FOR EACH ROW EXECUTE FUNCTION srfs_fault()");
    const std::string restore =
        "UPDATE srfs_fault_at SET n = 0; "
        "UPDATE EMP e SET PORC_RFTE = s.PORC_RFTE, PROCEDIMTO = s.PROCEDIMTO FROM emp_saved s "
        "WHERE s.EMPLEADO = e.EMPLEADO; DELETE FROM EMV; INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) "
        "SELECT * FROM emv_saved; DELETE FROM SRFS_RUN_EMP; DELETE FROM SRFS_RUN; DELETE FROM RRU; "
        "SELECT setval('srfs_fault_n', 1, false)";
    const std::string changed =
        "SELECT coalesce(string_agg(rtrim(e.EMPLEADO), ',' ORDER BY e.rowid), '') FROM EMP e JOIN emp_saved s "
        "ON s.EMPLEADO = e.EMPLEADO WHERE e.PORC_RFTE <> s.PORC_RFTE OR e.PROCEDIMTO <> s.PROCEDIMTO";
    sql(owner, restore);
    ASSERT_EQ(run(db, "clean").status, 0);
    const std::string text = readFile(dir / "clean" / "SRFS1.txt");
    const std::string emp = exported(db, "EMP"), emv = exported(db, "EMV");
    const long writes = std::stol(sql(owner, "SELECT last_value FROM srfs_fault_n")) - 1;
    ASSERT_GT(writes, 30);
    int failed = 0;
    for (long n = 1; n <= writes; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
        sql(owner, restore);
        sql(owner, "UPDATE srfs_fault_at SET n = " + std::to_string(n) + "; SELECT setval('srfs_fault_n', 1, false)");
        fs::remove_all(dir / "out");
        Result r = run(db, "out");
        sql(owner, "UPDATE srfs_fault_at SET n = 0");
        if (r.status == 0) {
            EXPECT_EQ(readFile(dir / "out" / "SRFS1.txt"), text);
            EXPECT_EQ(exported(db, "EMP"), emp);
            EXPECT_EQ(exported(db, "EMV"), emv);
            continue;
        }
        ++failed;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("injected fault"), std::string::npos) << r.err;
        const auto runs = csvRows(srfs1("runs " + quote(db) + " --csv").out);
        std::string recorded;
        if (runs.size() > 1) {
            EXPECT_NE(runs[1][4], "done");
            for (const auto& row : csvRows(srfs1("show " + quote(db) + " last --csv").out))
                if (row.size() > 11 && row[6] == "1") recorded += (recorded.empty() ? "" : ",") + row[0];
        }
        EXPECT_EQ(recorded, sql(owner, changed));
    }
    EXPECT_GT(failed, 0);
}

// Imports load the same rows and refuse the same faults, with the same
// messages, on a file and on a server; exports then match.
TEST_F(Postgres, ImportsAndExportsBehaveAsOnAFile) {
    const std::string file = (dir / "company.db").string();
    const std::string server = database();
    ASSERT_EQ(srfs1("init " + quote(file)).status, 0);
    ASSERT_EQ(srfs1("init " + quote(server)).status, 0);
    struct Case {
        const char* what;
        const char* table;
        std::string csv;
        int status;
    };
    const Case cases[] = {
        {"good rows", "EMP",
         "EMPLEADO,APELLIDOS,F_ANTIGUEDAD,PORC_RFTE\n9001,\"NU\xc3\x91"
         "EZ, \"\"A\"\"\",,0.1\n9002,B  ,2016-01-31,7.455\n",
         0},
        {"faulty rows", "EMP", "EMPLEADO,APELLIDOS,F_ANTIGUEDAD\n9003,C,2016-02-30\n9001,D,\n9004,E,x\n", 2},
        {"unknown column", "MOV", "EMPLEADO,CONCEPTOS\n1,2\n", 2},
        {"variables", "EMV", "EMPLEADO,VARIABLE,VALOR\n9001,V1,12\n9001,V1,13\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path csv = dir / "rows.csv";
        { std::ofstream(csv, std::ios::binary) << c.csv; }
        Result a = srfs1("import " + quote(file) + " " + c.table + " " + quote(csv.string()));
        Result b = srfs1("import " + quote(server) + " " + c.table + " " + quote(csv.string()));
        EXPECT_EQ(a.status, c.status) << a.err;
        EXPECT_EQ(b.status, c.status) << b.err;
        EXPECT_EQ(a.err, b.err);
        EXPECT_EQ(exported(file, c.table), exported(server, c.table));
    }
}

// The filter is read by one grammar on both databases before the run: an
// accepted filter selects the same employees on the file and on the server,
// and every attack (writing, server functions, waiting, endless series,
// stacked statements) is refused with its place, status 2, the same sentence
// on both, nothing written and nothing left on the server.
TEST_F(Postgres, TheFilterIsReadByOneGrammarOnBothDatabases) {
    const std::string file = (dir / "company.db").string();
    const std::string db = database();
    ASSERT_EQ(srfs1("demo " + quote(file)).status, 0);
    ASSERT_EQ(srfs1("demo " + quote(db)).status, 0);
    const std::string before = exported(db, "EMP");
    auto selected = [](const std::string& err) {
        const std::size_t at = err.find("selected ");
        return at == std::string::npos ? std::string("?") : err.substr(at, err.find(',', at) - at);
    };
    const char* const accepted[] = {
        "EMP.EMPLEADO = '1001' OR EMP.EMPLEADO = '1020'",
        "upper(trim(APELLIDOS)) LIKE 'G%' AND NOT EMPLEADO IN ('1003', '1004')",
        "substr(EMPLEADO, 1, 3) = '100' AND PORC_RFTE BETWEEN 0 AND 100 AND F_ANTIGUEDAD IS NOT NULL",
    };
    int n = 0;
    for (const char* f : accepted) {
        SCOPED_TRACE(f);
        const std::string k = std::to_string(n++);
        Result a = run(file, "fa" + k, "--dry-run --filter " + quote(f));
        Result b = run(db, "fb" + k, "--dry-run --filter " + quote(f));
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(selected(a.err), selected(b.err)) << a.err << b.err;
    }
    const char* const refused[] = {
        "lo_creat(-1) > 0",
        "pg_terminate_backend(pg_backend_pid()) IS NOT NULL",
        "(select pg_sleep(30)) IS NOT NULL AND EMPLEADO <> ''",
        "EMPLEADO IN (SELECT g::text FROM generate_series(1, 1000000000) g)",
        "nextval('emp_rowid_seq') > 0",
        "1=1; DELETE FROM EMP",
        "EMPLEADO = '1001' -- her",
        "EMPLEADO = E'1001'",
    };
    for (const char* f : refused) {
        SCOPED_TRACE(f);
        const std::string k = std::to_string(n++);
        Result a = run(file, "ra" + k, "--filter " + quote(f));
        Result b = run(db, "rb" + k, "--filter " + quote(f));
        EXPECT_EQ(a.status, 2) << a.err;
        EXPECT_EQ(b.status, 2) << b.err;
        EXPECT_NE(b.err.find("The filter was refused at character"), std::string::npos) << b.err;
        EXPECT_EQ(a.err, b.err);
    }
    EXPECT_EQ(exported(db, "EMP"), before);
    const std::string admin = env("SRFS_PG_ADMIN");
    const std::string asAdmin = admin.substr(0, admin.find("dbname=")) + db.substr(db.find("dbname="));
    EXPECT_EQ(sql(asAdmin, "SELECT last_value FROM emp_rowid_seq"), "20");
    EXPECT_EQ(sql(asAdmin, "SELECT count(*) FROM pg_largeobject_metadata"), "0");

    // A superuser could step around the read-only rules: the run warns.
    Result super = run(asAdmin, "c", "--dry-run");
    EXPECT_EQ(super.status, 0) << super.err;
    EXPECT_NE(super.err.find("as a superuser"), std::string::npos) << super.err;
}

// A stored value that is not a payroll number (NaN, infinity, 1e300, NULL)
// is never read as 0 on a server either: that employee is not calculated
// (status 3), his reason naming the value, and his percentage is kept.
TEST_F(Postgres, AValueThatDoesNotReadAsItsTypeIsNamedNeverZero) {
    const std::string db = database();
    ASSERT_EQ(srfs1("demo " + quote(db)).status, 0);
    const std::string admin = env("SRFS_PG_ADMIN");
    const std::string asAdmin = admin.substr(0, admin.find("dbname=")) + db.substr(db.find("dbname="));
    sql(asAdmin,
        "UPDATE MOV SET VALOR = 'NaN' WHERE rowid = (SELECT min(rowid) FROM MOV WHERE EMPLEADO = '1001' AND FECHA >= "
        "'2016-01-01' AND CONCEPTO = '001')");
    sql(asAdmin,
        "UPDATE MOV SET VALOR = NULL WHERE rowid = (SELECT min(rowid) FROM MOV WHERE EMPLEADO = '1002' AND FECHA >= "
        "'2016-01-01' AND CONCEPTO = '001')");
    sql(asAdmin, "UPDATE EMP SET PORC_RFTE = 'Infinity' WHERE EMPLEADO = '1003'");
    const std::string kept = sql(asAdmin,
                                 "SELECT string_agg(PORC_RFTE::text, ',' ORDER BY EMPLEADO) FROM EMP "
                                 "WHERE EMPLEADO IN ('1001', '1002')");
    Result r = run(db, "out");
    EXPECT_EQ(r.status, 3) << r.err;
    for (const char* said :
         {"1001 GOMEZ RESTREPO ANDREA CAROLINA: not calculated (a stored value does not read as its "
          "type: MOV row of 2016-01-15, concept 001, VALOR holds NaN",
          "VALOR is empty (NULL)", "EMP.PORC_RFTE holds Infinity, beyond any payroll amount"})
        EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
    EXPECT_EQ(sql(asAdmin,
                  "SELECT string_agg(PORC_RFTE::text, ',' ORDER BY EMPLEADO) FROM EMP WHERE EMPLEADO IN "
                  "('1001', '1002')"),
              kept);
}

// A server that cannot be had: one sentence naming the server (never the
// password), a non-zero exit status, for every command.
TEST_F(Postgres, AnUnreachableOrRefusingServerIsOneClearSentence) {
    const std::string db = database();
    ASSERT_EQ(srfs1("init " + quote(db)).status, 0);
    const std::string host = env("SRFS_PG_HOST"), port = env("SRFS_PG_PORT");
    struct Case {
        const char* what;
        std::string address;
        const char* says;
        int status;  // 1: the server does not answer now, try again; 2: the address or the role is wrong
    };
    const Case cases[] = {
        {"no server on that port", "host=" + host + " port=1 user=srfs dbname=x",
         "check that the server runs, then try again", 1},
        {"no server at that address", "host=127.0.0.1 port=1 user=srfs dbname=x",
         "check that the server runs, then try again", 1},
        {"wrong password", "host=127.0.0.1 port=" + port + " user=srfs password=not-this-one dbname=postgres",
         "password", 2},
        {"missing database", "host=" + host + " port=" + port + " user=srfs dbname=srfs_no_such_db", "createdb", 2},
        {"not a srfs1 database", "host=" + host + " port=" + port + " user=srfs dbname=postgres", "srfs1 init", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& command : {"export " + quote(c.address) + " EMP", "params " + quote(c.address),
                                           "run " + quote(c.address) + " --web --from 2016-01-01 --to 2016-06-30"}) {
            Result r = srfs1(command);
            EXPECT_EQ(r.status, c.status) << command << "\n" << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("not-this-one"), std::string::npos) << r.err;
            std::string lastLine = r.err.substr(r.err.rfind("srfs1: "));
            EXPECT_EQ(std::count(lastLine.begin(), lastLine.end(), '\n'), 1) << r.err;
        }
    }
}

// A password given on the command line works, draws a warning pointing to
// ~/.pgpass and appears nowhere srfs1 writes.
TEST_F(Postgres, APasswordOnTheCommandLineIsWarnedAboutAndNeverShown) {
    const std::string db = database();
    const std::string password = env("SRFS_PG_PASSWORD");
    ASSERT_FALSE(password.empty());
    const std::string tcp = "postgresql://srfs:" + password + "@127.0.0.1:" + env("SRFS_PG_PORT") + "/" +
                            db.substr(db.find("dbname=") + 7);
    ASSERT_EQ(srfs1("demo " + quote(db)).status, 0);
    // The run waits on a row held by another session while its command line
    // is read the way ps reads it.
    const std::string name = db.substr(db.find("dbname=") + 7);
    PGconn* holder = PQconnectdb((url.substr(0, url.find("dbname=")) + "dbname=" + name).c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN"));
    PQclear(PQexec(holder, "SELECT 1 FROM EMP WHERE EMPLEADO = '1001' FOR UPDATE"));
    Result r;
    std::thread runner([&] { r = run(tcp, "out"); });
    EXPECT_TRUE(waitForRun(env("SRFS_PG_ADMIN"), name,
                           "SELECT count(*) > 0 FROM pg_stat_activity WHERE datname = '" + name +
                               "' AND application_name = 'srfs1' AND wait_event_type = 'Lock'"));
    const fs::path exe = fs::canonical(SRFS1_EXE);
    int seen = 0;
    for (const auto& p : fs::directory_iterator("/proc")) {
        std::error_code ec;
        if (fs::read_symlink(p.path() / "exe", ec) != exe || ec) continue;
        std::string cmdline = readFile(p.path() / "cmdline");
        // Only this case's run: other cases start the program on the same
        // address at the same time.
        if (cmdline.find("127.0.0.1") == std::string::npos || cmdline.find("/" + name) == std::string::npos) continue;
        ++seen;
        EXPECT_EQ(cmdline.find(password), std::string::npos) << cmdline;
    }
    EXPECT_EQ(seen, 1);
    PQfinish(holder);
    runner.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("~/.pgpass"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
    EXPECT_EQ(traceTexts(db).find(password), std::string::npos);
    for (const auto& f : fs::recursive_directory_iterator(dir)) {
        EXPECT_EQ(f.path().string().find(password), std::string::npos);
        if (f.is_regular_file() && f.path().filename().string().rfind("stderr", 0) != 0) {
            EXPECT_EQ(readFile(f.path()).find(password), std::string::npos) << f.path();
        }
    }
}

// Eight runs on eight companies of one server at once each give the figures
// of a run alone.
TEST_F(Postgres, EightCompaniesRunAtOnceGiveTheFiguresOfARunAlone) {
    std::vector<std::string> dbs;
    for (int i = 0; i < 8; ++i) {
        dbs.push_back(database());
        ASSERT_EQ(srfs1("demo " + quote(dbs.back()) + " --employees 150 --seed 3").status, 0);
    }
    const std::string alone = (dir / "alone.db").string();
    ASSERT_EQ(srfs1("demo " + quote(alone) + " --employees 150 --seed 3").status, 0);
    ASSERT_EQ(run(alone, "alone").status, 0);
    std::vector<std::thread> runs;
    std::vector<Result> results(8);
    for (int i = 0; i < 8; ++i)
        runs.emplace_back([&, i] {
            results[static_cast<std::size_t>(i)] = run(dbs[static_cast<std::size_t>(i)], "c" + std::to_string(i));
        });
    for (auto& t : runs) t.join();
    const std::string expected = readFile(dir / "alone" / "SRFS1.txt");
    const std::string expectedEmp = exported(alone, "EMP");
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("company " + std::to_string(i));
        EXPECT_EQ(results[static_cast<std::size_t>(i)].status, 0) << results[static_cast<std::size_t>(i)].err;
        EXPECT_EQ(readFile(dir / ("c" + std::to_string(i)) / "SRFS1.txt"), expected);
        EXPECT_EQ(exported(dbs[static_cast<std::size_t>(i)], "EMP"), expectedEmp);
    }
}

// The service-period statement the rules send for every employee is read
// ahead for the employees after him when its text can be predicted; the
// figures are those of the statement run as sent (the run without reads
// ahead), also where the text cannot be predicted (codes with a quote, the
// first employee's among them) and across batches of the selection.
TEST_F(Postgres, ServicePeriodsReadAheadGiveTheFiguresOfTheStatementAsSent) {
    // Every employee asks for his service periods; every seventh has one
    // that reaches into his current period, so that they change his figures.
    const std::string company =
        "UPDATE PAR SET VALOR = 'S' WHERE NOMBRE = 'Ret:VerEMR';"
        "INSERT INTO EMR(EMPLEADO, F_ANTIGUEDAD, F_RETIRO) SELECT EMPLEADO, F_ANTIGUEDAD - 100, F_ANTIGUEDAD + 20 "
        "FROM EMP WHERE rowid % 7 = 3;";
    std::string quoted;
    for (const char* t : {"EMP", "MOV", "VTR", "EMR", "EMV", "PAR"})
        quoted += std::string("UPDATE ") + t +
                  " SET EMPLEADO = 'Q''' || EMPLEADO WHERE rtrim(EMPLEADO) <> '' AND EMPLEADO IN (SELECT EMPLEADO "
                  "FROM EMP WHERE rowid % 5 = (SELECT min(rowid) % 5 FROM EMP));";
    struct Case {
        const char* what;
        std::string change;
    };
    for (const Case& c : {Case{"plain codes", company}, Case{"codes with a quote", company + quoted}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> dbs;
        for (int i = 0; i < 2; ++i) {
            dbs.push_back(database());
            ASSERT_EQ(srfs1("demo " + quote(dbs.back()) + " --employees 600 --seed 7").status, 0);
            const std::string& db = dbs.back();
            sql(url.substr(0, url.find("dbname=")) + db.substr(db.find("dbname=")), c.change);
        }
        Result direct = run(dbs[0], "direct", "--history-readers 0");
        Result ahead = run(dbs[1], "ahead");
        ASSERT_EQ(direct.status, 0) << direct.err;
        ASSERT_EQ(ahead.status, 0) << ahead.err;
        const std::string text = readFile(dir / "direct" / "SRFS1.txt");
        EXPECT_GT(text.size(), 2000u);
        EXPECT_EQ(readFile(dir / "ahead" / "SRFS1.txt"), text);
        EXPECT_EQ(exported(dbs[1], "EMP"), exported(dbs[0], "EMP"));
        EXPECT_EQ(exported(dbs[1], "EMV"), exported(dbs[0], "EMV"));
        EXPECT_EQ(traceTexts(dbs[1]), traceTexts(dbs[0]));
    }
}

// A service-period read that fails, for each employee who has service
// periods: failing only when read ahead, the run reads them as sent and
// gives the fault-free figures (never "no service periods"); failing on
// every read, the run fails loudly.
TEST_F(Postgres, AFailedServicePeriodReadIsNeverTakenForNoServicePeriods) {
    const std::string db = database();
    ASSERT_EQ(srfs1("demo " + quote(db) + " --employees 300 --seed 7").status, 0);
    const std::string owner = url.substr(0, url.find("dbname=")) + db.substr(db.find("dbname="));
    // The reads ahead run on a session whose transactions are read only by
    // default; the run's own reading transaction is declared so.
    sql(owner,
        "UPDATE PAR SET VALOR = 'S' WHERE NOMBRE = 'Ret:VerEMR';"
        "INSERT INTO EMR(EMPLEADO, F_ANTIGUEDAD, F_RETIRO) SELECT EMPLEADO, F_ANTIGUEDAD - 100, F_ANTIGUEDAD + 20 "
        "FROM EMP WHERE rowid % 37 = 3;"
        "CREATE TABLE srfs_fault_at(code text, everywhere boolean); INSERT INTO srfs_fault_at VALUES ('', false);"
        "CREATE FUNCTION srfs_fault(code bpchar) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
        "IF EXISTS (SELECT 1 FROM srfs_fault_at f WHERE f.code = rtrim(srfs_fault.code) AND (f.everywhere OR "
        "current_setting('default_transaction_read_only') = 'on')) THEN RAISE EXCEPTION 'injected fault'; END IF; "
        "RETURN true; END $$;"
        "ALTER TABLE EMR RENAME TO emr_rows;"
        "CREATE VIEW EMR AS SELECT * FROM emr_rows WHERE srfs_fault(EMPLEADO);"
        "CREATE TABLE emp_saved AS SELECT EMPLEADO, PORC_RFTE, PROCEDIMTO FROM EMP;"
        "CREATE TABLE emv_saved AS SELECT EMPLEADO, VARIABLE, VALOR, COD_AUX FROM EMV;");
    const std::string restore =
        "UPDATE EMP e SET PORC_RFTE = s.PORC_RFTE, PROCEDIMTO = s.PROCEDIMTO FROM emp_saved s "
        "WHERE s.EMPLEADO = e.EMPLEADO; DELETE FROM EMV; INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) "
        "SELECT * FROM emv_saved; DELETE FROM SRFS_RUN_EMP; DELETE FROM SRFS_RUN; DELETE FROM RRU";
    ASSERT_EQ(run(db, "clean").status, 0);
    const std::string text = readFile(dir / "clean" / "SRFS1.txt");
    const std::string emp = exported(db, "EMP"), emv = exported(db, "EMV");
    std::vector<std::string> codes;
    {
        std::stringstream list(sql(owner, "SELECT string_agg(DISTINCT rtrim(EMPLEADO), ' ') FROM emr_rows"));
        for (std::string code; list >> code;) codes.push_back(code);
    }
    ASSERT_GT(codes.size(), 5u);
    for (bool everywhere : {false, true})
        for (const std::string& code : codes) {
            SCOPED_TRACE(code + (everywhere ? ", every read" : ", read ahead"));
            sql(owner, restore);
            sql(owner,
                "UPDATE srfs_fault_at SET code = '" + code + "', everywhere = " + (everywhere ? "true" : "false"));
            fs::remove_all(dir / "out");
            Result r = run(db, "out");
            sql(owner, "UPDATE srfs_fault_at SET code = ''");
            if (!everywhere) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(readFile(dir / "out" / "SRFS1.txt"), text);
                EXPECT_EQ(exported(db, "EMP"), emp);
                EXPECT_EQ(exported(db, "EMV"), emv);
                continue;
            }
            EXPECT_NE(r.status, 0) << r.err;
            EXPECT_NE((r.err + traceTexts(db)).find("injected fault"), std::string::npos) << r.err;
        }
}

// The movements of each batch are read on connections of their own (the
// reads ahead); one that fails there is read again on the run's reading
// connection, and the figures are the fault-free ones; one that fails there
// too fails the run loudly. The first employee's batch and a later one.
TEST_F(Postgres, AFailedMovementReadAheadIsReadAgainNeverTakenForNoMovements) {
    const std::string db = database();
    ASSERT_EQ(srfs1("demo " + quote(db) + " --employees 600 --seed 7").status, 0);
    const std::string owner = url.substr(0, url.find("dbname=")) + db.substr(db.find("dbname="));
    // The reads ahead run on sessions whose transactions are read only by
    // default; the run's own reading transaction is declared so.
    sql(owner,
        "CREATE TABLE srfs_fault_at(code text, everywhere boolean); INSERT INTO srfs_fault_at VALUES ('', false);"
        "CREATE FUNCTION srfs_fault(code bpchar, at text, everywhere boolean) RETURNS boolean LANGUAGE plpgsql "
        "AS $$ BEGIN IF rtrim(code) = at AND (everywhere OR current_setting('default_transaction_read_only') = "
        "'on') THEN RAISE EXCEPTION 'injected fault'; END IF; RETURN true; END $$;"
        "ALTER TABLE MOV RENAME TO mov_rows;"
        "CREATE VIEW MOV AS SELECT * FROM mov_rows WHERE srfs_fault(EMPLEADO, (SELECT code FROM srfs_fault_at), "
        "(SELECT everywhere FROM srfs_fault_at));"
        "CREATE TABLE emp_saved AS SELECT EMPLEADO, PORC_RFTE, PROCEDIMTO FROM EMP;"
        "CREATE TABLE emv_saved AS SELECT EMPLEADO, VARIABLE, VALOR, COD_AUX FROM EMV;");
    const std::string restore =
        "UPDATE EMP e SET PORC_RFTE = s.PORC_RFTE, PROCEDIMTO = s.PROCEDIMTO FROM emp_saved s "
        "WHERE s.EMPLEADO = e.EMPLEADO; DELETE FROM EMV; INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) "
        "SELECT * FROM emv_saved; DELETE FROM SRFS_RUN_EMP; DELETE FROM SRFS_RUN; DELETE FROM RRU";
    ASSERT_EQ(run(db, "clean").status, 0);
    const std::string text = readFile(dir / "clean" / "SRFS1.txt");
    const std::string emp = exported(db, "EMP"), emv = exported(db, "EMV");
    const std::string first = sql(owner, "SELECT rtrim(EMPLEADO) FROM EMP ORDER BY rowid LIMIT 1"),
                      late = sql(owner, "SELECT rtrim(EMPLEADO) FROM EMP ORDER BY rowid OFFSET 520 LIMIT 1");
    for (bool everywhere : {false, true})
        for (const std::string& code : {first, late}) {
            SCOPED_TRACE(code + (everywhere ? ", every read" : ", read ahead"));
            sql(owner, restore);
            sql(owner,
                "UPDATE srfs_fault_at SET code = '" + code + "', everywhere = " + (everywhere ? "true" : "false"));
            fs::remove_all(dir / "out");
            Result r = run(db, "out");
            sql(owner, "UPDATE srfs_fault_at SET code = ''");
            if (!everywhere) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(readFile(dir / "out" / "SRFS1.txt"), text);
                EXPECT_EQ(exported(db, "EMP"), emp);
                EXPECT_EQ(exported(db, "EMV"), emv);
                continue;
            }
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("could not read the payroll history"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("injected fault"), std::string::npos) << r.err;
        }
}

// Slows the server's write-back of every fourth employee by a millisecond,
// so that a run of a few thousand employees commits several times (once a
// second) before it reaches an employee late in the selection.
void slowWrites(const std::string& owner) {
    sql(owner,
        "CREATE FUNCTION srfs_slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.rowid % 4 = 0 THEN "
        "PERFORM pg_sleep(0.001); END IF; RETURN NEW; END $$; "
        "CREATE TRIGGER slow BEFORE UPDATE ON EMP FOR EACH ROW EXECUTE FUNCTION srfs_slow()");
}

// Starts a run in the background; its exit status comes from wait().
struct Background {
    std::thread thread;
    Result result;
};

// Two runs of one company never interleave: the second waits for the run
// lock, says so, and gives up with a clear sentence after its wait.
TEST_F(Postgres, ASecondRunOfTheSameCompanyWaitsForTheRunLock) {
    // The host's lock keeps a second host out (the host contract test); here
    // the program waits for it, says so, and gives up at --lock-timeout.
    const std::string db = company("");
    Result second;
    {
        const srfs::testcli::HeldRunLock held(db);
        ASSERT_TRUE(held.held());
        second = run(db, "second", "--lock-timeout 0");
    }
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("waiting for another run on"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("still held the run lock"), std::string::npos) << second.err;
    EXPECT_FALSE(fs::exists(dir / "second" / "SRFS1.txt"));
    // Once the other has let it go, a run takes the lock at once.
    Result third = run(db, "third", "--lock-timeout 0");
    EXPECT_EQ(third.status, 0) << third.err;
}

// A run killed in the middle (kill -9) on a server: its record says
// "interrupted" once its sessions are gone, and the employees it calls
// written are exactly those whose EMP row changed.
TEST_F(Postgres, AKilledRunIsShownInterruptedAndItsRecordNamesTheEmployeesWritten) {
    const std::string db = company("--employees 10000 --months 2 --seed 9");
    const std::string name = db.substr(db.find("dbname=") + 7);
    const std::string owner = url.substr(0, url.find("dbname=")) + "dbname=" + name;
    sql(owner, "UPDATE EMP SET PROCEDIMTO = 'X'");
    slowWrites(owner);
    // The run waits on an employee late in the selection (after a few
    // commits), held by another session.
    PGconn* holder = PQconnectdb(owner.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PQclear(PQexec(holder, "BEGIN"));
    PQclear(PQexec(holder, "SELECT 1 FROM EMP WHERE rowid = (SELECT min(rowid) + 8000 FROM EMP) FOR UPDATE"));
    Background killed;
    killed.thread = std::thread([&] { killed.result = run(db, "out"); });
    const std::string ofRun = "FROM pg_stat_activity WHERE datname = '" + name + "' AND application_name = 'srfs1'";
    EXPECT_TRUE(
        waitForRun(env("SRFS_PG_ADMIN"), name, "SELECT count(*) > 0 " + ofRun + " AND wait_event_type = 'Lock'"));
    const fs::path exe = fs::canonical(SRFS1_EXE);
    int seen = 0;
    for (const auto& p : fs::directory_iterator("/proc")) {
        std::error_code ec;
        if (fs::read_symlink(p.path() / "exe", ec) != exe || ec) continue;
        if (readFile(p.path() / "cmdline").find(name) == std::string::npos) continue;
        ++seen;
        ::kill(std::stoi(p.path().filename().string()), SIGKILL);
    }
    EXPECT_EQ(seen, 1);
    killed.thread.join();
    EXPECT_NE(killed.result.status, 0);
    PQfinish(holder);
    EXPECT_TRUE(waitForRun(env("SRFS_PG_ADMIN"), name, "SELECT count(*) = 0 " + ofRun));

    const auto runs = csvRows(srfs1("runs " + quote(db) + " --csv").out);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1][4], "interrupted");
    std::string recorded;
    for (const auto& row : csvRows(srfs1("show " + quote(db) + " last --csv").out))
        if (row.size() > 11 && row[6] == "1") recorded += (recorded.empty() ? "" : ",") + row[0];
    EXPECT_EQ(recorded, sql(owner,
                            "SELECT coalesce(string_agg(rtrim(EMPLEADO), ',' ORDER BY rowid), '') "
                            "FROM EMP WHERE PROCEDIMTO <> 'X'"));
    EXPECT_FALSE(recorded.empty()) << "no batch was committed before the held employee";
    // The next run marks it interrupted for good.
    ASSERT_EQ(run(db, "next").status, 0);
    EXPECT_EQ(sql(owner, "SELECT OUTCOME FROM SRFS_RUN ORDER BY rowid LIMIT 1"), "interrupted");
}

// The connection lost in the middle of a run: one sentence, exit status 1,
// the batch in flight rolled back whole, and the count of employees written
// before the fault is exactly what the database holds.
TEST_F(Postgres, ALostConnectionStopsTheRunWithTheCountOfEmployeesWritten) {
    struct Case {
        const char* what;
        const char* sessions;  // which of the run's sessions are ended
    };
    const Case cases[] = {
        {"every session", ""},
        {"the writing session", " AND wait_event_type = 'Lock'"},
        {"the reading sessions", " AND wait_event_type IS DISTINCT FROM 'Lock'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string db = company("--employees 10000 --months 2 --seed 9");
        const std::string name = db.substr(db.find("dbname=") + 7);
        const std::string owner = url.substr(0, url.find("dbname=")) + "dbname=" + name;
        sql(owner, "UPDATE EMP SET PROCEDIMTO = 'X'");
        slowWrites(owner);
        // An employee's row late in the selection (after a few commits) is
        // held by another session: the run stops there, with its earlier
        // batches committed and the batch in
        // flight waiting, until the sessions are ended and the row let go
        // (then the run needs the server again for the employees after him).
        PGconn* holder = PQconnectdb(owner.c_str());
        ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
        PQclear(PQexec(holder, "BEGIN"));
        PGresult* held =
            PQexec(holder, "SELECT 1 FROM EMP WHERE rowid = (SELECT min(rowid) + 8000 FROM EMP) FOR UPDATE");
        ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQerrorMessage(holder);
        PQclear(held);
        Background run1;
        run1.thread = std::thread([&] { run1.result = run(db, "out"); });
        const std::string ofRun =
            "FROM pg_stat_activity WHERE datname = '" + name + "' AND application_name = 'srfs1'";
        EXPECT_TRUE(
            waitForRun(env("SRFS_PG_ADMIN"), name, "SELECT count(*) > 0 " + ofRun + " AND wait_event_type = 'Lock'"));
        sql(env("SRFS_PG_ADMIN"), "SELECT pg_terminate_backend(pid) " + ofRun + c.sessions);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PQfinish(holder);
        run1.thread.join();
        const Result& r = run1.result;
        EXPECT_EQ(r.status, 1) << r.err;
        std::smatch m;
        const std::regex count("(\\d+) employees? (?:was|were) written back before it");
        ASSERT_TRUE(std::regex_search(r.err, m, count)) << r.err;
        const std::string written = sql(owner, "SELECT count(*) FROM EMP WHERE PROCEDIMTO = '2'");
        EXPECT_EQ(m[1].str(), written);
        EXPECT_LT(std::stol(written), 9900);
        EXPECT_GT(std::stol(written), 0) << "no batch was committed before the held employee";
        EXPECT_NE(r.err.find("connection to the PostgreSQL server"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out" / "SRFS1.txt")) << "the text file of a stopped run took its name";
        // The record says exactly which employees were written: those
        // whose EMP row changed, no more, no fewer.
        Result shown = srfs1("show " + quote(db) + " last --csv");
        ASSERT_EQ(shown.status, 0) << shown.err;
        std::string recorded;
        for (const auto& row : csvRows(shown.out))
            if (row.size() > 11 && row[6] == "1") {
                EXPECT_EQ(row[11], "written") << row[0];
                recorded += (recorded.empty() ? "" : ",") + row[0];
            }
        EXPECT_EQ(recorded, sql(owner,
                                "SELECT coalesce(string_agg(rtrim(EMPLEADO), ',' ORDER BY rowid), '') "
                                "FROM EMP WHERE PROCEDIMTO <> 'X'"));
        EXPECT_EQ(std::count(recorded.begin(), recorded.end(), ',') + (recorded.empty() ? 0 : 1), std::stol(written));
        // Each employee's record row was committed in the transaction of his
        // write-back, never in the one before or after it.
        EXPECT_EQ(sql(owner,
                      "SELECT count(*) FROM EMP e JOIN SRFS_RUN_EMP r ON r.EMPLEADO = rtrim(e.EMPLEADO) "
                      "AND r.EMP_WRITTEN = 1 WHERE e.xmin::text <> r.xmin::text"),
                  "0");
        const auto runs = csvRows(srfs1("runs " + quote(db) + " --csv").out);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_TRUE(runs[1][4] == "failed" || runs[1][4] == "interrupted") << runs[1][4];
    }
}

// The server restarted, on a server of this test's own (the ctest entry
// postgres_restart runs these tests through scripts/with-postgres.sh again,
// which gives SRFS_PG_CTL): pg_ctl on that cluster, as its owner.
class PostgresRestart : public Postgres {
protected:
    void SetUp() override {
        Postgres::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (env("SRFS_PG_CTL").empty())
            GTEST_SKIP() << "SRFS_PG_CTL is not set: run these through scripts/with-postgres.sh";
    }
    // pg_ctl with these arguments; true when it succeeded.
    bool pgCtl(const std::string& args) {
        const std::string cmd =
            quote(env("SRFS_PG_CTL")) + " " + args + " >" + quote((dir / "pg_ctl.out").string()) + " 2>&1";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
    }
    // A fast restart (sessions ended, the server down, then up again on the
    // same port); true when pg_ctl says it is up again.
    bool restartServer() { return pgCtl("restart -m fast -w -t 60"); }
};

// The server restarts in the middle of a run of a few hundred employees,
// at several points (the run waits on a row held by another session: the
// first employee it writes, one after a first commit, the last one): one
// sentence, exit status 1, a record that names exactly the employees
// committed before, EMP and EMV as the record says; undo puts everything
// back; after another restart between two commands the next commands simply
// work, and a run gives the figures of a clean run on a file.
TEST_F(PostgresRestart, ARestartInTheMiddleOfARunFailsItHonestlyAndTheNextRunIsClean) {
    const std::string demoArgs = " --employees 300 --seed 11";
    // The same company on a file, run once: its figures, and the employees a
    // run writes back, in the selection's order.
    const std::string file = (dir / "company.db").string();
    ASSERT_EQ(srfs1("demo " + quote(file) + demoArgs).status, 0);
    srfs::testcli::exec(file, "UPDATE EMP SET PROCEDIMTO = 'X'");
    const std::string fileEmp = exported(file, "EMP");
    ASSERT_EQ(run(file, "file").status, 0);
    const std::string text = readFile(dir / "file" / "SRFS1.txt");
    ASSERT_GT(text.size(), 1000u);
    const std::vector<std::string> writes =
        srfs::testcli::query(file, "SELECT EMPLEADO FROM EMP WHERE PROCEDIMTO <> 'X' ORDER BY rowid");
    ASSERT_GT(writes.size(), 250u);

    struct Case {
        const char* what;
        int first;   // the employee (among those written) the run waits on for over a second; -1: none
        int second;  // the one it waits on when the server restarts
    };
    const Case cases[] = {
        {"at the first employee", -1, 0},
        {"after a first commit", 60, 200},
        {"at the last employee", 60, static_cast<int>(writes.size()) - 1},
    };
    std::string db;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db = database();
        const std::string name = db.substr(db.find("dbname=") + 7);
        const std::string owner = url.substr(0, url.find("dbname=")) + "dbname=" + name;
        ASSERT_EQ(srfs1("init " + quote(db)).status, 0);
        ASSERT_EQ(srfs1("demo " + quote(db) + demoArgs).status, 0);
        sql(owner,
            "UPDATE EMP SET PROCEDIMTO = 'X'; CREATE TABLE emv_saved AS SELECT EMPLEADO, VARIABLE, VALOR FROM EMV");
        const std::string emp = exported(db, "EMP"), emv = exported(db, "EMV");
        ASSERT_EQ(emp, fileEmp);

        // Employees held by other sessions: the run waits on the first for
        // over a second (so the batch before him commits once he is let
        // go), then on the second, when the server restarts.
        auto hold = [&](int index) {
            PGconn* h = PQconnectdb(owner.c_str());
            EXPECT_EQ(PQstatus(h), CONNECTION_OK) << PQerrorMessage(h);
            PQclear(PQexec(h, "BEGIN"));
            PGresult* held = PQexec(h, ("SELECT 1 FROM EMP WHERE EMPLEADO = '" +
                                        writes.at(static_cast<std::size_t>(index)) + "' FOR UPDATE")
                                           .c_str());
            EXPECT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQerrorMessage(h);
            EXPECT_EQ(PQntuples(held), 1);
            PQclear(held);
            return h;
        };
        PGconn* first = c.first >= 0 ? hold(c.first) : nullptr;
        PGconn* second = hold(c.second);
        const std::string ofRun =
            "FROM pg_stat_activity WHERE datname = '" + name + "' AND application_name = 'srfs1'";
        auto waitsOn = [&](PGconn* holder) {
            return waitForRun(env("SRFS_PG_ADMIN"), name,
                              "SELECT count(*) > 0 " + ofRun + " AND " + std::to_string(PQbackendPID(holder)) +
                                  " = ANY(pg_blocking_pids(pid))");
        };
        fs::remove_all(dir / "out");
        Background run1;
        run1.thread = std::thread([&] { run1.result = run(db, "out"); });
        if (first) {
            EXPECT_TRUE(waitsOn(first));
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            PQclear(PQexec(first, "ROLLBACK"));
        }
        EXPECT_TRUE(waitsOn(second));
        EXPECT_TRUE(restartServer()) << readFile(dir / "pg_ctl.out");
        run1.thread.join();
        if (first) PQfinish(first);
        PQfinish(second);

        const Result& r = run1.result;
        EXPECT_EQ(r.status, 1) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, std::regex("(\\d+) employees? (?:was|were) written back before it")))
            << r.err;
        const std::string written = sql(owner, "SELECT count(*) FROM EMP WHERE PROCEDIMTO <> 'X'");
        EXPECT_EQ(m[1].str(), written);
        if (first) { EXPECT_GT(std::stol(written), 0) << "nothing was committed before the restart"; }
        EXPECT_LE(std::stol(written), c.second);  // never the held employee nor any after him
        // One sentence, the last line; the text file, which holds lines of the
        // employees rolled back with the batch in flight, keeps its partial name.
        const std::string lastLine = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(lastLine.rfind("srfs1: the run stopped because the connection to the PostgreSQL server", 0), 0u)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / "out" / "SRFS1.txt"));
        EXPECT_TRUE(fs::exists(dir / "out" / "SRFS1.txt.partial"));

        // The record: the run failed (or, when the server was not back in
        // time to be told, is shown interrupted); its written employees are
        // exactly those whose EMP row changed, its health variables exactly
        // the EMV rows that changed, with the values EMV holds.
        const auto runs = csvRows(srfs1("runs " + quote(db) + " --csv").out);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_TRUE(runs[1][4] == "failed" || runs[1][4] == "interrupted") << runs[1][4];
        std::string recordedEmp, recordedEmv;
        for (const auto& row : csvRows(srfs1("show " + quote(db) + " last --csv").out)) {
            if (row.size() <= 11 || row[0] == "EMPLEADO") continue;
            if (row[6] == "1") recordedEmp += (recordedEmp.empty() ? "" : ",") + row[0];
            if (row[10] == "1") recordedEmv += (recordedEmv.empty() ? "" : ",") + row[0] + "=" + row[9];
        }
        EXPECT_EQ(recordedEmp, sql(owner,
                                   "SELECT coalesce(string_agg(rtrim(EMPLEADO), ',' ORDER BY rowid), '') "
                                   "FROM EMP WHERE PROCEDIMTO <> 'X'"));
        EXPECT_EQ(recordedEmv, sql(owner,
                                   "SELECT coalesce(string_agg(rtrim(e.EMPLEADO) || '=' || rtrim(e.VALOR), ',' "
                                   "ORDER BY p.rowid), '') FROM EMV e JOIN EMP p ON p.EMPLEADO = e.EMPLEADO "
                                   "LEFT JOIN emv_saved s ON s.EMPLEADO = e.EMPLEADO AND s.VARIABLE = e.VARIABLE "
                                   "WHERE s.VALOR IS DISTINCT FROM e.VALOR"));

        // Undo puts back what the failed run committed.
        Result u = srfs1("undo " + quote(db) + " last");
        EXPECT_EQ(u.status, 0) << u.err;
        EXPECT_EQ(exported(db, "EMP"), emp);
        EXPECT_EQ(exported(db, "EMV"), emv);
    }

    // A restart between two commands: the next ones simply work, and a run
    // gives the figures of the same company's run on a file.
    ASSERT_TRUE(restartServer()) << readFile(dir / "pg_ctl.out");
    Result listed = srfs1("runs " + quote(db));
    EXPECT_EQ(listed.status, 0) << listed.err;
    Result clean = run(db, "clean");
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(readFile(dir / "clean" / "SRFS1.txt"), text);
    EXPECT_EQ(exported(db, "EMP"), exported(file, "EMP"));
    EXPECT_EQ(exported(db, "EMV"), exported(file, "EMV"));
}

// A command while the server is stopping (a smart shutdown waits for the
// sessions still open and refuses new ones): one sentence that says to run
// it again in a moment, in either language; once the server is back, the
// same command works.
TEST_F(PostgresRestart, ACommandWhileTheServerStopsIsToldToRunItAgainInAMoment) {
    const std::string db = database();
    ASSERT_EQ(srfs1("init " + quote(db)).status, 0);
    PGconn* open = PQconnectdb(url.c_str());
    ASSERT_EQ(PQstatus(open), CONNECTION_OK) << PQerrorMessage(open);
    ASSERT_TRUE(pgCtl("stop -m smart -W")) << readFile(dir / "pg_ctl.out");
    const Result en = srfs1("runs " + quote(db));
    const Result es = srfs1("runs " + quote(db), "es_CO.UTF-8");
    EXPECT_TRUE(restartServer()) << readFile(dir / "pg_ctl.out");
    PQfinish(open);
    EXPECT_EQ(en.status, 1) << en.err;
    EXPECT_NE(en.err.find("the database system is shutting down); the server is starting or stopping: run it again "
                          "in a moment.\n"),
              std::string::npos)
        << en.err;
    EXPECT_EQ(std::count(en.err.begin(), en.err.end(), '\n'), 1) << en.err;
    EXPECT_NE(es.err.find("; el servidor está arrancando o deteniéndose: ejecútelo de nuevo en un momento.\n"),
              std::string::npos)
        << es.err;
    const Result again = srfs1("runs " + quote(db));
    EXPECT_EQ(again.status, 0) << again.err;
}

}  // namespace
