// The srfs1 program as a user runs it: each test calls the real executable
// on a database in its own temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/files.h"
#include "tests/support/sqlite_files.h"

namespace fs = std::filesystem;
using srfs::test::queryText;
using srfs::test::quote;
using srfs::test::readFile;
using srfs::test::textLines;

namespace {

using srfs::testcli::Result;

// Binary mode lets the damaged UTF-8, control and NUL bytes of the cases reach the disk as given,
// and truncation lets a loop reuse in.csv without a longer earlier text showing through. The
// stream closes on return, so a program started afterwards reads the whole text.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Each test gets a folder that is the program's working folder and also holds its captured output.
// Relative names such as emp.csv therefore work in arguments. Every call overwrites stdout.txt and
// stderr.txt there, but a Result holds copies, so earlier results stay usable.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        dir = srfs::testcli::makeTempFolder("srfs1-cli-test");
        // A fatal failure here keeps the test body from running; otherwise the program would run
        // with an empty folder name.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        // The folder of a failed test stays for inspection. The error_code form keeps a failed
        // removal from throwing out of the teardown.
        if (!HasFailure()) fs::remove_all(dir, ec);
    }

    // Runs srfs1 with the arguments (already quoted where needed), standard
    // input from /dev/null.
    Result srfs1(const std::string& args) { return srfs1In(dir, args); }

    // The captured output still goes to dir, not to cwd, so a test can look at cwd without finding
    // the capture files there.
    Result srfs1In(const fs::path& cwd, const std::string& args) { return srfs::testcli::runProgram(cwd, args, dir); }

    // Creates the demo company in demo.db and returns its path. EXPECT is used because the fatal
    // assertions need a function returning void; after a failure the test goes on with the path
    // and its later checks fail too.
    std::string demoDb() {
        std::string db = (dir / "demo.db").string();
        Result r = srfs1("demo " + quote(db));
        EXPECT_EQ(r.status, 0) << r.err;
        return db;
    }

    fs::path dir;
};

// The text file's heading: 19 labels, each closed by '|', the last one included. The blank inside
// "BASE " belongs to the label, so a comparison by label has to trim it.
constexpr const char* kHeading =
    "EMPLEADO|NOMBRE|PTO ANTERIOR|PTO ACTUAL|PORC ANTERIOR|PORC ACTUAL|BASE TOTAL DEV|TOTAL PENS Y AFC|"
    "DED. VIVIENDA|DED. SALUD|DED. DEPEND|BASE SALUD|BASE |SAL EXCENTO|BASE GRAVABLE|BASE MES|BASE UVT|"
    "FCHA ANTIGUEDAD|DIV DEV|";

// Reads the number that follows the first occurrence of the word and a blank, or gives -1 when the
// word is not there. With "selected 12" and the word "selected", 8 letters and one blank are
// passed over and 12 is returned. A word followed by something other than a number gives 0, so
// callers that need a real count also check that it is above 0.
long summaryNumber(const std::string& err, const std::string& word) {
    auto at = err.find(word + " ");
    if (at == std::string::npos) return -1;
    return std::strtol(err.c_str() + at + word.size() + 1, nullptr, 10);
}

TEST_F(Cli, DemoRunInWebModeWritesTheTextFileAndTheSummary) {
    std::string db = demoDb();
    // The user's name becomes part of the file name: SRFS1 + tester + .txt. Runs without --user
    // write SRFS1.txt.
    Result r = srfs1("run " + quote(db) + " --web --from 2016-01-01 --to 2016-06-30 --user tester --pathbase " +
                     quote(dir.string() + "/"));
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path text = dir / "SRFS1tester.txt";
    ASSERT_TRUE(fs::exists(text)) << r.err;
    std::string content = readFile(text);
    auto ls = textLines(content);
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls[0], kHeading);
    // Pins the length apart from the text, so an edit made to both the program's heading and
    // kHeading still shows up here.
    EXPECT_EQ(ls[0].size(), 220u);
    EXPECT_NE(content.find("\r\n"), std::string::npos) << "lines end with CR LF";

    long processed = summaryNumber(r.err, "processed");
    EXPECT_NE(r.err.find("employees selected"), std::string::npos) << r.err;
    // One line is the heading, the rest are employees. The check that processed is above 0 goes
    // with this one: a file with a heading only and a count of 0 would otherwise agree.
    EXPECT_EQ(static_cast<long>(ls.size()) - 1, processed) << r.err;
    EXPECT_GT(processed, 0) << r.err;
    EXPECT_NE(r.err.find(text.string()), std::string::npos) << "the summary says where the text file is: " << r.err;

    // Employees left out by a rule have no line; the others have one each.
    auto hasLine = [&](const std::string& code) {
        // Starts at 1 to pass over the heading. The '|' after the code makes the match exact: 100
        // does not match the line of 1001.
        for (std::size_t i = 1; i < ls.size(); ++i)
            if (ls[i].rfind(code + "|", 0) == 0) return true;
        return false;
    };
    // Codes left out for different reasons; the explain test shows some of them: 1019 has no
    // positive income, and 1020 is not selected at all.
    for (const char* skipped : {"1005", "1006", "1007", "1008", "1019", "1020"})
        EXPECT_FALSE(hasLine(skipped)) << skipped;
    for (const char* shown : {"1001", "1002", "1003", "1004", "1009", "1010", "1011", "1012", "1013", "1017"})
        EXPECT_TRUE(hasLine(shown)) << shown;

    Result t = srfs1("trace " + quote(db) + " --tail 5");
    EXPECT_EQ(t.status, 0) << t.err;
    // The tail is an upper bound, so a trace shorter than five lines passes too.
    EXPECT_LE(textLines(t.out).size(), 5u);
}

// An output that cannot be put in place fails the run (status 1) with one
// sentence after the summary; what was written is kept as NAME.partial and
// the trace says it too. A second run that can write gives the whole file.
TEST_F(Cli, AnOutputThatCannotBeWrittenFailsTheRunWithOneSentence) {
    std::string db = demoDb();
    const fs::path text = dir / "SRFS1tester.txt";
    // The program can write its partial file beside this folder, but the last step, giving it the
    // final name, fails because a folder holds that name.
    fs::create_directory(text);  // a folder in the way of the text file
    // With --dry-run the failed run leaves the employees as they were, so the second run computes
    // from the same rows and its file can be compared with the partial one.
    const std::string args = "run " + quote(db) +
                             " --web --dry-run --from 2016-01-01 --to 2016-06-30 --user tester "
                             "--pathbase " +
                             quote(dir.string() + "/");
    Result r = srfs1(args);
    EXPECT_EQ(r.status, 1) << r.err;
    auto ls = textLines(r.err);
    ASSERT_FALSE(ls.empty());
    // The whole sentence is compared, with its reason and its remedy. It is the last line because
    // the summary is printed before it.
    EXPECT_EQ(ls.back(), "srfs1: The text file " + text.string() +
                             " could not be put in place (Is a directory), what "
                             "was written is kept as " +
                             text.string() +
                             ".partial: a folder has that name: remove or "
                             "rename it and run again.")
        << r.err;
    EXPECT_NE(r.err.find("employees selected"), std::string::npos) << r.err;
    // The program must leave the obstacle alone and not delete it to make room.
    EXPECT_TRUE(fs::is_directory(text));
    const std::string partial = readFile(text.string() + ".partial");
    EXPECT_EQ(textLines(partial)[0], kHeading);
    Result t = srfs1("trace " + quote(db));
    EXPECT_NE(t.out.find("could not be put in place"), std::string::npos);

    // This removal works on an empty folder only, and it is empty: the partial file was written
    // next to it, not inside.
    fs::remove(text);
    Result again = srfs1(args);
    ASSERT_EQ(again.status, 0) << again.err;
    // What the failed run kept was already complete: the file put in place by the second run has
    // the same bytes.
    EXPECT_EQ(readFile(text), partial);
    struct stat st {};
    ASSERT_EQ(::stat(text.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others, as the file holds payroll figures.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Standard output is checked when the command ends: a full disk under a
// redirection is a failure, not a short file.
TEST_F(Cli, CommandsWritingToAFullDiskExitNonZero) {
    // On Linux, every write to this device fails with "no space left". Systems without it skip the
    // test.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string db = demoDb();
    // A real run comes first so that the trace command has a run's lines to print.
    ASSERT_EQ(srfs1("run " + quote(db) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " +
                    quote(dir.string() + "/"))
                  .status,
              0);
    // One call for each command that prints its result. An error in writing may show only when the
    // buffered output is flushed at the end, so the exit status has to wait for that.
    for (const std::string& args :
         {"export " + quote(db) + " MOV", "export " + quote(db) + " CPT", "trace " + quote(db), "params " + quote(db),
          "explain " + quote(db) + " 1001 --from 2016-01-01 --to 2016-06-30"}) {
        // The command line is built here because runProgram sends standard output to a file in the
        // scratch folder, and this test needs it on the full device.
        const std::string cmd = "cd " + quote(dir.string()) + " && " + quote(SRFS1_EXE) + " " + args +
                                " </dev/null >/dev/full 2>" + quote((dir / "err.txt").string());
        const int rc = std::system(cmd.c_str());
        // A program ended by a signal gives either no exit status or one other than 1, so a crash
        // does not pass for the expected failure.
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << args;
        const auto err = textLines(readFile(dir / "err.txt"));
        ASSERT_EQ(err.size(), 1u) << args;
        EXPECT_NE(err[0].find("standard output"), std::string::npos) << err[0];
    }
}

// Wrong options, dates, files and names must be refused with status 2 and a single line on
// standard error, so that a script can tell them from a run that failed with status 1.
TEST_F(Cli, UsageErrorsGiveOneSentenceAndStatus2) {
    std::string db = demoDb();
    // Two kinds of wrong file are prepared: this one is no database at all, while other.db is a
    // valid SQLite file without the program's tables. They need different checks in the program,
    // and the message has to name the file in both cases.
    writeFile(dir / "notes.txt", "this is not a database\n");
    {
        // A SQLite file made by another program.
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "other.db").c_str(), &h), SQLITE_OK);
        sqlite3_exec(h, "CREATE TABLE t (a, b); INSERT INTO t VALUES (1, 2);", nullptr, nullptr, nullptr);
        sqlite3_close(h);
    }
    // Valid dates and the mode, for cases whose fault lies elsewhere. Cases about the dates spell
    // out their own, so that each command line has one fault.
    const std::string range = " --from 2016-01-01 --to 2016-06-30 --web";
    // Each case pairs an argument line with a text its sentence must contain, mostly the wrong
    // word itself or the remedy. The dates go from bad form (1.1.2016) over a month that does not
    // exist (2016-13-01) to a well-formed day that does not exist (2016-02-31, 31/06/2016). The
    // rule set '16' must not be taken as short for 2016, and a --from at the very end has no value
    // to read.
    const struct {
        std::string args;
        std::string mentions;
    } cases[] = {
        {"run " + quote(db) + range + " --bogus", "--bogus"},
        {"run " + quote(db) + " --frm 2016-01-01 --to 2016-06-30", "--frm"},
        {"run " + quote(db) + " --to 2016-06-30", "--from"},
        {"run " + quote(db) + " --from 2016-13-01 --to 2016-06-30 --web", "2016-13-01"},
        {"run " + quote(db) + " --from 1.1.2016 --to 2016-06-30 --web", "YYYY-MM-DD or dd/mm/yyyy"},
        {"run " + quote(db) + " --from 2016-02-31 --to 2016-06-30 --web", "that day does not exist"},
        {"run " + quote(db) + " --from 31/06/2016 --to 2016-06-30 --web", "month 6 of 2016 has 30 days"},
        {"run " + quote(db) + " --from 2016-06-30 --to 01/01/2016 --web", "--from 2016-06-30 is after --to"},
        {"run notes.txt" + range, "notes.txt"},
        {"run other.db" + range, "other.db"},
        {"trace other.db", "other.db"},
        {"run missing.db" + range, "missing.db"},
        {"run " + quote(db) + range + " --filter " + quote("EMP.EMPLEADO = = 3"), "filter"},
        {"export " + quote(db) + " NOSUCHTABLE", "NOSUCHTABLE"},
        {"import " + quote(db) + " EMP " + quote(dir.string()), "is a folder"},
        {"run " + quote(db) + range + " --year 2014", "2014"},
        {"explain " + quote(db) + " 1001 --from 2014-01-01 --to 2014-06-30", "no UVT value for 2014"},
        {"run " + quote(db) + range + " --rules 2015", "no rule set '2015'"},
        {"run " + quote(db) + range + " --rules 16", "no rule set '16'"},
        {"run " + quote(db) + range + " --year 2030", "--rules 2026"},
        {"verify " + quote((dir / "missing.yaml").string()), "missing.yaml"},
        {"demo " + quote((dir / "new.db").string()) + " --year 2031", "--year must be a year from 2017 to 2026"},
        {"run " + quote(db) + range + " --concept ZZZZ", "ZZZZ"},
        {"demo " + quote(db), "already"},
        {"frobnicate", "frobnicate"},
        {"--bogus", "--bogus"},
        {"run " + quote(db) + range + " --copies x", "--copies must be a whole number"},
        {"trace " + quote(db) + " --tail abc", "--tail must be a whole number"},
        {"run " + quote(db) + " --to 2016-06-30 --from", "--from needs a value"},
        {"run " + quote(db) + range + " --history-readers 17", "--history-readers"},
    };
    for (const auto& c : cases) {
        Result r = srfs1(c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
        auto ls = textLines(r.err);
        // Fatal, because the checks below read ls[0]. It also refuses a usage text printed after
        // the sentence.
        ASSERT_EQ(ls.size(), 1u) << c.args << "\n" << r.err;
        EXPECT_NE(ls[0].find(c.mentions), std::string::npos) << c.args << "\n" << r.err;
        // "terminate" is how the C++ runtime begins its message for an uncaught exception, which
        // would otherwise be a single line too.
        EXPECT_EQ(ls[0].find("terminate"), std::string::npos) << r.err;
        EXPECT_EQ(ls[0].back(), '.') << r.err;
    }
    // Help that was asked for is a result, not an error: it goes to standard output with status 0.
    Result help = srfs1("run --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--dry-run"), std::string::npos);
}

// An import is all or nothing: each faulty file must be refused with the place of its fault, and
// the rows that were fine in it must not be loaded either.
TEST_F(Cli, ImportReportsEveryFaultAndLoadsNothing) {
    std::string db = (dir / "empty.db").string();
    ASSERT_EQ(srfs1("init " + quote(db)).status, 0);
    // Employee 9001 is stored first so that a later file can collide with a row of the table, and
    // not just with a row of its own.
    writeFile(dir / "emp.csv", "EMPLEADO,APELLIDOS,F_ANTIGUEDAD\n9001,UNO,2015-01-01\n");
    ASSERT_EQ(srfs1("import " + quote(db) + " EMP emp.csv").status, 0);

    const struct {
        std::string table;
        std::string csv;
        std::vector<std::string> expected;
    } cases[] = {
        {"EMP", "empleado,Apellidos,SUELDO\n9002,DOS,100\n", {"line 1", "SUELDO", "unknown column"}},
        {"EMP", "EMPLEADO,F_ANTIGUEDAD\n9002,2015-01-01\n9003,31/12/2015\n", {"line 3", "F_ANTIGUEDAD", "bad date"}},
        {"MOV",
         "EMPLEADO,CONCEPTO,FECHA,VALOR\n9001,001,2016-01-15,1000000\n9001,001,2016-01-31,\"1.000.000,5\"\n",
         {"line 3", "VALOR", "not a number"}},
        {"EMP", "EMPLEADO,APELLIDOS\n9002,DOS\n9001,REPETIDO\n", {"line 3", "EMPLEADO", "duplicate key"}},
        {"EMP", "EMPLEADO,APELLIDOS\n9002,DOS\n9002,OTRA VEZ\n", {"line 3", "EMPLEADO", "duplicate key"}},
        {"ESSO", "TABLA,ANO,VALOR\nUVT,2016.5,29753\n", {"line 2", "ANO", "not a whole number"}},
        {"MOV", "CONCEPTO,FECHA,VALOR\n001,2016-01-15,5\n", {"line 1", "EMPLEADO", "missing"}},
        // UTF-8 text with a damaged byte (a file in Windows-1252 has no UTF-8
        // character at all and is converted instead).
        {"EMP",
         "EMPLEADO,APELLIDOS\n9002,MU\xD1OZ\n9003,PE\xC3\xB1"
         "A\n",
         {"line 2", "APELLIDOS", "not UTF-8"}},
        // An unclosed quote would swallow the rows below it into one name.
        {"EMP", "EMPLEADO,APELLIDOS\n9002,\"DOS\n9003,TRES\n", {"line 2", "no closing quote"}},
        {"ESSO", "TABLA,ANO,VALOR\nUVT,99999999999999999999,29753\n", {"line 2", "ANO", "not a whole number"}},
        {"EMP", "EMPLEADO,PORC_RFTE\n9002,1e999\n", {"line 2", "PORC_RFTE", "not a number"}},
    };
    for (const auto& c : cases) {
        // The same file name is rewritten for each case; the program finds it because it runs in
        // dir.
        writeFile(dir / "in.csv", c.csv);
        Result r = srfs1("import " + quote(db) + " " + c.table + " in.csv");
        EXPECT_EQ(r.status, 2) << c.csv;
        // The pieces are looked for one by one, so the wording between them may change while line,
        // column and reason must stay.
        for (const auto& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
        EXPECT_NE(r.err.find("nothing was loaded"), std::string::npos) << r.err;
    }
    // Several faults in one file are all reported.
    writeFile(dir / "in.csv",
              "EMPLEADO,CONCEPTO,FECHA,VALOR\n9001,001,2016-02-30,1\n9001,001,2016-01-15,x\n"
              "9001,001,2016-01-31,5\n");
    // The third row is valid and follows two faulty ones: reading must go on past the first fault,
    // and the valid row must still not be loaded.
    Result many = srfs1("import " + quote(db) + " MOV in.csv");
    EXPECT_EQ(many.status, 2);
    EXPECT_NE(many.err.find("line 2, column FECHA: bad date"), std::string::npos) << many.err;
    EXPECT_NE(many.err.find("line 3, column VALOR: not a number"), std::string::npos) << many.err;

    // Nothing of the faulty files reached the tables.
    Result emp = srfs1("export " + quote(db) + " EMP");
    // Two lines are the heading and employee 9001 from the start of the test; none of the 9002 or
    // 9003 rows may appear.
    EXPECT_EQ(textLines(emp.out).size(), 2u) << emp.out;
    Result mov = srfs1("export " + quote(db) + " MOV");
    // The heading alone: no movement was loaded, although several of the files held valid ones.
    EXPECT_EQ(textLines(mov.out).size(), 1u) << mov.out;

    // --replace empties the table first, in the same transaction.
    writeFile(dir / "in.csv", "EMPLEADO,APELLIDOS\n9005,CINCO\n");
    ASSERT_EQ(srfs1("import " + quote(db) + " EMP in.csv --replace").status, 0);
    emp = srfs1("export " + quote(db) + " EMP");
    auto ls = textLines(emp.out);
    // Still two lines, but the row is now 9005: the old 9001 went with the replacement. Without
    // --replace there would be three lines.
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[1].rfind("9005,", 0), 0u) << ls[1];
}

// What the run would misread is refused with its line and column, and the
// table stays as it was: codes wider than the run's field that holds them
// (two codes would become one when cut), blank keys, text that is not
// strict UTF-8, NUL bytes, text after a closing quote, amounts beyond 10^13.
TEST_F(Cli, ImportRefusesWhatTheRunWouldMisread) {
    std::string db = (dir / "empty.db").string();
    ASSERT_EQ(srfs1("init " + quote(db)).status, 0);
    // This code is exactly 20 bytes, the widest one taken. The first refused case adds a single
    // letter to it and has 21.
    writeFile(dir / "emp.csv", "EMPLEADO,APELLIDOS\nABCDEFGHIJKLMNOPQRST,VEINTE\n");
    ASSERT_EQ(srfs1("import " + quote(db) + " EMP emp.csv").status, 0);
    const std::string before = srfs1("export " + quote(db) + " EMP").out;

    const struct {
        std::string table;
        std::string csv;
        std::string expected;
    } refused[] = {
        {"EMP", "EMPLEADO\nABCDEFGHIJKLMNOPQRSTU\n", "line 2, column EMPLEADO: 'ABCDEFGHIJKLMNOPQRSTU' is 21 bytes"},
        {"EMP", "EMPLEADO,NOMINA\n9001,QUINC\n", "line 2, column NOMINA: 'QUINC' is 5 bytes"},
        // 19 letters and an accented one: 21 bytes, cut back to 19 by the run.
        {"EMP", "EMPLEADO\nABCDEFGHIJKLMNOPQRS\xC3\x91\n", "line 2, column EMPLEADO:"},
        {"EMV", "EMPLEADO,VARIABLE,VALOR\n9001,SALUD_OBLIGATORIA_MENSUAL_X,1\n", "line 2, column VARIABLE:"},
        {"PAR", "CONCEPTO,NOMBRE,EMPLEADO,VALOR\nRF011,RetDebug,,1\n", "line 2, column CONCEPTO:"},
        {"EMP", "EMPLEADO,APELLIDOS\n   ,NADIE\n", "line 2, column EMPLEADO: blank"},
        {"MOV", "EMPLEADO,CONCEPTO,FECHA,VALOR\n9001,,2016-01-15,1\n", "line 2, column CONCEPTO: blank"},
        {"EMP", "EMPLEADO,APELLIDOS\n9001,\xED\xA0\x80\n", "line 2, column APELLIDOS: not UTF-8"},  // surrogate
        {"EMP", "EMPLEADO,APELLIDOS\n9001,\xC0\xAF\n", "line 2, column APELLIDOS: not UTF-8"},      // overlong '/'
        {"EMP", "EMPLEADO,APELLIDOS\n9001,\xE0\x80\xAF\n", "line 2, column APELLIDOS: not UTF-8"},  // overlong
        {"EMP", "EMPLEADO,APELLIDOS\n9001,\xF4\x90\x80\x80\n", "line 2, column APELLIDOS: not UTF-8"},  // > U+10FFFF
        {"EMP", std::string("EMPLEADO,APELLIDOS\n9001,A") + '\0' + "B\n",
         "line 2, column APELLIDOS: holds a NUL byte"},
        {"EMP", "EMPLEADO,APELLIDOS\n9001,\"AB\"C\n", "line 2, column APELLIDOS: text after the closing quote"},
        // The doubled quote keeps the field open: the next line's quote
        // closes it and the text after it is refused.
        {"EMP", "EMPLEADO,APELLIDOS\n9001,\"AB,C\"\"\n9002,\"X\"Y\n",
         "line 3, column APELLIDOS: text after the closing"},
        {"EMP", "EMPLEADO,PORC_RFTE\n9001,1e308\n", "line 2, column PORC_RFTE: not a number '1e308'"},
        {"MOV", "EMPLEADO,CONCEPTO,FECHA,VALOR\n9001,001,2016-01-15,-10000000000000.01\n", "line 2, column VALOR"},
        // Text that would break a line of the outputs or act on a terminal.
        {"EMP", "EMPLEADO,APELLIDOS\n\"\t\t\",NADIE\n",
         "line 2, column EMPLEADO: holds the control character U+0009"},
        {"EMP", "EMPLEADO,APELLIDOS\n\"\r\",NADIE\n", "line 2, column EMPLEADO: holds the control character U+000D"},
        {"EMP", "EMPLEADO,APELLIDOS\n9001,\"GOMEZ\nRUIZ\"\n",
         "line 2, column APELLIDOS: holds the control character U+000A"},
        {"EMP", "EMPLEADO,NOMBRES\n9001,ANA\x1b[2J\n", "line 2, column NOMBRES: holds the control character U+001B"},
        {"EMP", "EMPLEADO,NOMBRES\n9001,ANA\x07\n", "line 2, column NOMBRES: holds the control character U+0007"},
        {"EMP", "EMPLEADO,NOMBRES\n9001,ANA\xC2\x9B\n", "line 2, column NOMBRES: holds the control character U+009B"},
        {"PAR", "CONCEPTO,NOMBRE,EMPLEADO,VALOR\nRF01,RetDebug,,1\x7f\n", "line 2, column VALOR: holds the control"},
        {"EMP", "EMPLEADO,APELLIDOS\n9001,GOMEZ|RUIZ\n", "line 2, column APELLIDOS: holds '|', which separates"},
        {"EMP", "EMPLEADO\n90|01\n", "line 2, column EMPLEADO: holds '|'"},
    };
    for (const auto& c : refused) {
        writeFile(dir / "in.csv", c.csv);
        Result r = srfs1("import " + quote(db) + " " + c.table + " in.csv");
        EXPECT_EQ(r.status, 2) << c.csv;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.expected << "\n" << r.err;
        EXPECT_NE(r.err.find("nothing was loaded"), std::string::npos) << r.err;
    }
    // Compared once after all the refusals: if any of the files had left a row or changed one, the
    // export would differ.
    EXPECT_EQ(srfs1("export " + quote(db) + " EMP").out, before);
    EXPECT_EQ(textLines(srfs1("export " + quote(db) + " MOV").out).size(), 1u);

    // What the run reads as it is written is taken.
    writeFile(
        dir / "in.csv",
        "EMPLEADO,APELLIDOS,NOMINA,PORC_RFTE\nABCDEFGHIJKLMNOPQRS1,MU\xC3\x91OZ \xF0\x9F\x98\x80,\xC3\x91,4.9e-324\n"
        "9002,\"GOMEZ, \"\"ANA\"\"\",QUIN,-1e13\n");
    // The accepted file sits right at the limits: a code of 20 bytes, a four-byte UTF-8 character,
    // the smallest positive double, and -1e13, which is the bound itself and still allowed.
    Result ok = srfs1("import " + quote(db) + " EMP in.csv");
    ASSERT_EQ(ok.status, 0) << ok.err;
    // The comparison is made in SQL, where true reads as 1, because the printed form of so small a
    // number may be rounded. It shows that the value was not turned into 0.
    EXPECT_EQ(
        queryText(db, "SELECT PORC_RFTE > 0 AND PORC_RFTE < 1e-300 FROM EMP WHERE EMPLEADO = 'ABCDEFGHIJKLMNOPQRS1'"),
        "1");
    EXPECT_EQ(queryText(db, "SELECT PORC_RFTE = -1e13 FROM EMP WHERE EMPLEADO = '9002'"), "1");
    // Inside quotes the comma is text and each doubled quote stands for one.
    EXPECT_EQ(queryText(db, "SELECT APELLIDOS FROM EMP WHERE EMPLEADO = '9002'"), "GOMEZ, \"ANA\"");
}

// The files written by export must be complete and readable by import: quoting, numbers, blanks
// and row order all have to survive the way out and back.
TEST_F(Cli, ExportThenImportGivesTheSameTables) {
    std::string db = demoDb();
    std::string copy = (dir / "copy.db").string();
    ASSERT_EQ(srfs1("init " + quote(copy)).status, 0);
    for (const char* table : {"EMP", "MOV", "PAR", "EMR", "VTR", "TIM", "ESSO", "AGR", "VSY", "PRF", "CPT", "TNM"}) {
        std::string file = std::string(table) + ".csv";
        ASSERT_EQ(srfs1("export " + quote(db) + " " + table + " " + file).status, 0) << table;
        // A new database holds the law's UVT values and tables already.
        const bool law = std::string(table) == "TIM" || std::string(table) == "ESSO";
        // Without --replace the rows of these two tables would meet the ones init has put there
        // and be refused as duplicate keys.
        Result imp = srfs1("import " + quote(copy) + " " + table + " " + file + (law ? " --replace" : ""));
        ASSERT_EQ(imp.status, 0) << table << "\n" << imp.err;
        Result again = srfs1("export " + quote(copy) + " " + table);
        // The first export went to a file and this one goes to standard output, so the check also
        // shows that both ways write the same bytes.
        EXPECT_EQ(again.out, readFile(dir / file)) << table;
    }
}

TEST_F(Cli, ParamsListsUnknownNamesWithTheClosestKnownName) {
    std::string db = demoDb();
    // Three kinds of name are added to the demo's rows: a slip of one letter, a known name in
    // lower case, and one that resembles nothing.
    writeFile(dir / "par.csv",
              "CONCEPTO,NOMBRE,EMPLEADO,VALOR\nRF01,RetSemDnB,,13\nRF01,rettopeexn,,0\nRF01,Xyzzy,,1\n");
    ASSERT_EQ(srfs1("import " + quote(db) + " PAR par.csv").status, 0);
    Result r = srfs1("params " + quote(db) + " --employee 1006");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"RetSemDnB\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("closest known name: RetSemDenB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(
                  "\"Xyzzy\" = \"1\" (concept 'RF01'): not a parameter the system reads; no known name is close"),
              std::string::npos)
        << r.out;
    // A name in another letter case is the known parameter, not an unknown one.
    EXPECT_EQ(r.out.find("\"rettopeexn\" = "), std::string::npos) << r.out;
    // Per-employee value and the value used after the storage rule.
    bool npag = false, topProc = false, exn = false;
    // Flags are set only when the line is found, so a parameter missing from the list fails as
    // well. The blank after each name keeps a longer name with the same beginning from matching.
    for (const auto& l : textLines(r.out)) {
        if (l.rfind("PRf:NPAG ", 0) == 0)
            npag = l.find("\"N\"") != std::string::npos && l.find("\"S\"") != std::string::npos;
        if (l.rfind("RettopProc1 ", 0) == 0) topProc = l.find("360") != std::string::npos;
        // The row rettopeexn added above holds 0, yet the value shown as used must be 240 x UVT.
        if (l.rfind("RetTopeExn ", 0) == 0) exn = l.find("240 x UVT") != std::string::npos;
    }
    EXPECT_TRUE(npag) << r.out;
    EXPECT_TRUE(topProc) << r.out;
    EXPECT_TRUE(exn) << r.out;
}

TEST_F(Cli, ParamsShowsThatARunSettingIgnoresAnEmployeesOwnRow) {
    // RetSemDenB is read once per run, for no employee; TopDed for every
    // employee, so only TopDed takes employee 1003's own row.
    std::string db = demoDb();
    // Both rows belong to employee 1003 and have valid names, so any difference in the listing
    // comes from how the parameter is read.
    writeFile(dir / "par.csv", "CONCEPTO,NOMBRE,EMPLEADO,VALOR\nRF01,RetSemDenB,1003,13\nRF01,TopDed,1003,500\n");
    ASSERT_EQ(srfs1("import " + quote(db) + " PAR par.csv").status, 0);
    Result r = srfs1("params " + quote(db) + " --employee 1003");
    ASSERT_EQ(r.status, 0) << r.err;
    // These stay empty when a line is missing. The length checks below then stop the test before
    // substr is asked for a position beyond the end, which would throw.
    std::string denB, topDed;
    for (const auto& l : textLines(r.out)) {
        if (l.rfind("RetSemDenB ", 0) == 0) denB = l;
        if (l.rfind("TopDed ", 0) == 0) topDed = l;
    }
    // A health denominator of 0 falls back on the income denominator.
    {
        // A second database takes the changed denominator, since the first one is still needed
        // unchanged for the explain call at the end.
        std::string other = (dir / "other.db").string();
        ASSERT_EQ(srfs1("demo " + quote(other)).status, 0);
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(other.c_str(), &h), SQLITE_OK);
        // The row is changed straight in SQLite; the handle is closed before the program opens the
        // same file.
        sqlite3_exec(h, "UPDATE PAR SET VALOR = '0' WHERE NOMBRE = 'RetSemDenS'", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        Result o = srfs1("params " + quote(other));
        bool fallback = false;
        for (const auto& l : textLines(o.out))
            if (l.rfind("RetSemDenS ", 0) == 0) fallback = l.size() >= 10 && l.substr(l.size() - 10) == "RetSemDenB";
        EXPECT_TRUE(fallback) << o.out;
    }
    EXPECT_NE(denB.find("\"13\" (not used: read once per run)"), std::string::npos) << r.out;
    ASSERT_GE(denB.size(), 3u);
    // The last column is the value in use. The two blanks before it are part of the check: a value
    // such as 16 also ends in 6 but would not match.
    EXPECT_EQ(denB.substr(denB.size() - 3), "  6") << denB;
    ASSERT_GE(topDed.size(), 5u);
    EXPECT_EQ(topDed.substr(topDed.size() - 5), "  500") << topDed;

    // The run agrees: employee 1003's income denominator stays that of the
    // general row.
    Result ex = srfs1("explain " + quote(db) + " 1003 --from 2016-01-01 --to 2016-06-30");
    ASSERT_EQ(ex.status, 0) << ex.err;
    // The listing and the calculation are separate commands, so this makes sure that params
    // describes what the calculation really does.
    EXPECT_NE(ex.out.find("DIV DEV           5.63"), std::string::npos) << ex.out;
}

TEST_F(Cli, FilterNarrowsTheActiveEmployeesEvenWithOr) {
    // 1020 is retired: a filter naming it with OR must not bring it back.
    std::string db = demoDb();
    const std::string range = " --web --dry-run --from 2016-01-01 --to 2016-06-30 --filter ";
    // The filter has to be joined to the program's own condition as one unit. Since AND binds
    // tighter than OR, "active AND 1001 OR 1020" without parentheses would mean "(active AND 1001)
    // OR 1020" and select two employees instead of one.
    Result r = srfs1("run " + quote(db) + range + quote("EMP.EMPLEADO = '1001' OR EMP.EMPLEADO = '1020'"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(summaryNumber(r.err, "selected"), 1) << r.err;
    // A filter ending in a comment would swallow the closing parenthesis.
    Result c = srfs1("run " + quote(db) + range + quote("EMP.EMPLEADO = '1001' -- only her"));
    // Refused before anything is run, as a usage error, and the sentence names the comment as the
    // cause.
    EXPECT_EQ(c.status, 2) << c.err;
    EXPECT_NE(c.err.find("comment"), std::string::npos) << c.err;
    // Nobody selected: the summary says where to look.
    Result n = srfs1("run " + quote(db) + range + quote("EMP.EMPLEADO = 'NADIE'"));
    // An empty selection is a valid outcome, so the status stays 0 and the hint in the summary is
    // the only sign.
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_NE(n.err.find("no employee was selected"), std::string::npos) << n.err;
}

TEST_F(Cli, InitOnAnExistingDatabaseSaysSoAndKeepsItsRows) {
    std::string db = demoDb();
    Result r = srfs1("init " + quote(db));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("already is a srfs1 database"), std::string::npos) << r.err;
    Result e = srfs1("export " + quote(db) + " EMP");
    // The heading and the demo's 20 employees.
    EXPECT_EQ(textLines(e.out).size(), 21u) << e.out;
}

TEST_F(Cli, DryRunLeavesEmployeesAndVariablesUnchanged) {
    std::string db = demoDb();
    // The two exports joined hold everything the summary line below speaks of, so one comparison
    // covers both tables.
    std::string before = srfs1("export " + quote(db) + " EMP").out + srfs1("export " + quote(db) + " EMV").out;
    Result r = srfs1("run " + quote(db) + " --web --dry-run --from 2016-01-01 --to 2016-06-30 --pathbase " +
                     quote(dir.string() + "/"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dry run: nothing written to EMP or EMV"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "SRFS1.txt")) << "the dry run still writes the text file";
    std::string after = srfs1("export " + quote(db) + " EMP").out + srfs1("export " + quote(db) + " EMV").out;
    EXPECT_EQ(before, after);

    // The same run without --dry-run does write the employees back.
    Result real = srfs1("run " + quote(db) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " +
                        quote(dir.string() + "/"));
    // The counterpart of the check above: it proves that this period does change the tables.
    // Without it, the dry run would also pass if no run ever wrote anything.
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_GT(summaryNumber(real.err, "written back"), 0) << real.err;
    EXPECT_NE(srfs1("export " + quote(db) + " EMP").out + srfs1("export " + quote(db) + " EMV").out, before);
}

// Explain is compared with a real text file of the same employee and period, so that the two ways
// of showing the figures cannot drift apart.
TEST_F(Cli, ExplainPrintsTheEmployeesTraceAndFigures) {
    std::string db = demoDb();
    // Tracing off in the policy: explain traces the employee all the same.
    std::string par = srfs1("export " + quote(db) + " PAR").out;
    auto at0 = par.find("RF01,RetDebug,,1\n");
    // If the demo no longer held this exact row, the replacement would have no place to go, so the
    // test stops here.
    ASSERT_NE(at0, std::string::npos) << par;
    par.replace(at0, std::string("RF01,RetDebug,,1\n").size(), "RF01,RetDebug,,0\n");
    writeFile(dir / "par.csv", par);
    // The file holds the table's full contents with one value changed, so the old rows must go
    // first or their keys would collide.
    ASSERT_EQ(srfs1("import " + quote(db) + " PAR par.csv --replace").status, 0);
    std::string before = srfs1("export " + quote(db) + " EMP").out;
    Result r = srfs1("explain " + quote(db) + " 1001 --from 2016-01-01 --to 2016-06-30");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("INICIA CALCULO EMPLEADO 1001"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("INICIA CALCULO EMPLEADO 1002"), std::string::npos) << "only the one employee is traced";
    auto at = r.out.find("Figures of the text-file line of run ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The trace printed before this point may contain the same words and codes; cutting at the
    // heading keeps the checks to the figures.
    std::string figures = r.out.substr(at);
    for (const char* column : {"EMPLEADO", "PORC ACTUAL", "BASE GRAVABLE", "BASE UVT", "DIV DEV"})
        EXPECT_NE(figures.find(column), std::string::npos) << column << "\n" << figures;
    EXPECT_NE(figures.find("1001"), std::string::npos) << figures;
    EXPECT_EQ(srfs1("export " + quote(db) + " EMP").out, before) << "explain writes nothing back";

    // Each figure is the one of the employee's line in the text file of a run.
    Result web = srfs1("run " + quote(db) + " --web --dry-run --from 2016-01-01 --to 2016-06-30 --pathbase " +
                       quote(dir.string()) + " --filter " + quote("EMP.EMPLEADO = '1001'"));
    ASSERT_EQ(web.status, 0) << web.err;
    auto text = textLines(readFile(dir / "SRFS1.txt"));
    ASSERT_EQ(text.size(), 2u);
    // A column is stored when its '|' is reached. As the last column has one too, the result is 19
    // entries without an empty twentieth.
    auto split = [](const std::string& l) {
        std::vector<std::string> cols;
        std::string cur;
        for (char ch : l) {
            if (ch == '|') {
                cols.push_back(cur);
                cur.clear();
            } else
                cur += ch;
        }
        return cols;
    };
    // A text of blanks only becomes empty: the first erase removes everything, and in the second
    // the "not found" position plus 1 wraps to 0, which is valid for an empty string.
    auto trim = [](std::string v) {
        v.erase(0, v.find_first_not_of(' '));
        v.erase(v.find_last_not_of(' ') + 1);
        return v;
    };
    auto heads = split(text[0]), values = split(text[1]);
    ASSERT_EQ(heads.size(), 19u);
    ASSERT_EQ(values.size(), 19u);
    auto figureLines = textLines(figures);
    for (std::size_t i = 0; i < heads.size(); ++i) {
        bool found = false;
        for (const auto& l : figureLines) {
            // "  LABEL<blanks>  VALUE": a label holds single blanks only.
            auto gap = l.find("  ", 2);
            // The order of the conditions matters: the label is cut out only once a gap is known
            // to exist. The heading's label is trimmed because of "BASE ".
            if (l.rfind("  ", 0) != 0 || gap == std::string::npos || l.substr(2, gap - 2) != trim(heads[i])) continue;
            found = true;
            EXPECT_EQ(trim(l.substr(gap)), trim(values[i])) << heads[i];
        }
        // Without this, a column that explain does not print at all would go unnoticed, as the
        // comparison above would never run for it.
        EXPECT_TRUE(found) << heads[i] << "\n" << figures;
    }

    // An employee without a line says why.
    const struct {
        const char* code;
        const char* why;
    } none[] = {{"1019", "was not calculated: left out, no positive income"},
                {"1020", "did not select this employee"},
                {"1008", "was not calculated: left out"}};
    // Not being calculated is an answer, not an error, so the status is 0. The reasons keep apart
    // an employee the run did not select (1020) and those it selected and then left out.
    for (const auto& n : none) {
        Result e = srfs1("explain " + quote(db) + " " + n.code + " --from 2016-01-01 --to 2016-06-30");
        ASSERT_EQ(e.status, 0) << e.err;
        EXPECT_NE(e.out.find(n.why), std::string::npos) << n.code << "\n" << e.out;
    }

    // A code that is not in the company is a usage error with status 2, unlike 1020, who exists
    // but is not selected.
    Result missing = srfs1("explain " + quote(db) + " 9999 --from 2016-01-01 --to 2016-06-30");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("9999"), std::string::npos);
}

TEST_F(Cli, InteractiveRunWithoutTerminalTakesTheDeviceDefaults) {
    std::string db = demoDb();
    // Without --web the run would ask for its device, but standard input is /dev/null. It has to
    // go on with the options given and say so, not wait for an answer.
    Result r = srfs1("run " + quote(db) + " --from 2016-01-01 --to 2016-06-30 --destination Archivo --file " +
                     quote((dir / "informe").string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no terminal"), std::string::npos) << r.err;
    ASSERT_TRUE(fs::exists(dir / "informe.syt")) << r.err;
    EXPECT_EQ(textLines(readFile(dir / "informe.syt"))[0], kHeading);
    EXPECT_NE(r.err.find("text file: " + (dir / "informe.syt").string()), std::string::npos) << r.err;

    // A text-file run makes no page list, so the summary must not name one.
    EXPECT_EQ(r.err.find("page list:"), std::string::npos) << r.err;

    // Page files of a MetaFile run; a later text-file run does not name the
    // page list the earlier run left as one of its outputs.
    const std::string args =
        " --dry-run --from 2016-01-01 --to 2016-06-30 --file " + quote((dir / "informe").string());
    Result m = srfs1("run " + quote(db) + args + " --destination MetaFile");
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.err.find("page list: " + (dir / "informe").string() + ".wsy"), std::string::npos) << m.err;
    // The old list is set back one hour so that it is clearly older than the next run, even where
    // file times are coarse or both runs fall in the same second.
    fs::last_write_time(dir / "informe.wsy", fs::last_write_time(dir / "informe.wsy") - std::chrono::hours(1));
    Result a = srfs1("run " + quote(db) + args + " --destination Archivo");
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.err.find("page list:"), std::string::npos) << a.err;

    // Stopped at its checks (no UVT value for 2014): the empty report, its
    // header and column headings, still goes to the preview, and the text
    // file holds its heading line only.
    Result empty = srfs1("run " + quote(db) +
                         " --dry-run --from 2014-01-01 --to 2014-06-30 --destination Archivo "
                         "--file " +
                         quote((dir / "vacio").string()));
    EXPECT_NE(empty.err.find("no UVT value for 2014"), std::string::npos) << empty.err;
    EXPECT_NE(empty.err.find("print preview: " + (dir / "vacio").string() + ".pdf (1 page)"), std::string::npos)
        << empty.err;
    // The whole list of lines is compared, so a stray line after the heading fails as well.
    EXPECT_EQ(textLines(readFile(dir / "vacio.syt")), std::vector<std::string>{kHeading});
}

TEST_F(Cli, LongOutputFolderKeepsTheWholeTextFileName) {
    // The host keeps the file name in 60 characters: the program must not let
    // a long folder cut it and write the file somewhere else.
    std::string db = demoDb();
    // The folder's own name has 52 characters and the temporary folder before it adds 27 more with
    // its slashes, so the full path is beyond 60 before the file name is added.
    fs::path deep = dir / "a_folder_with_a_rather_long_name_for_the_sixty_limit";
    fs::create_directories(deep);
    // Run from inside the folder and without --pathbase, so the long path never has to be passed
    // on and the short file name fits.
    Result r = srfs1In(deep, "run " + quote(db) + " --web --from 2016-01-01 --to 2016-06-30 --user clerk");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(deep / "SRFS1clerk.txt")) << r.err;

    // The same folder given as a full path. The relative path from the root comes without a
    // leading slash, so one is put in front. The run must refuse it rather than write to a
    // shortened name.
    Result tooLong = srfs1("run " + quote(db) + " --web --from 2016-01-01 --to 2016-06-30 --user clerk --pathbase " +
                           quote("/" + fs::relative(deep, "/").string() + "/"));
    EXPECT_EQ(tooLong.status, 2) << tooLong.err;
    EXPECT_NE(tooLong.err.find("60 characters"), std::string::npos) << tooLong.err;
}

TEST_F(Cli, ParameterReferenceIsCurrent) {
    Result r = srfs1("params --markdown");
    ASSERT_EQ(r.status, 0) << r.err;
    // The document is the command's own output, compared byte for byte with the copy in the source
    // tree. A change to the parameters therefore fails here until the document is written again.
    EXPECT_EQ(r.out, readFile(fs::path(SRFS_SOURCE_DIR) / "docs" / "parameters.md"))
        << "docs/parameters.md is out of date: run 'srfs1 params --markdown > docs/parameters.md'";
}

// However many threads read the history ahead, a run gives the same text
// file, the same employee rows and the same variables.
TEST_F(Cli, HistoryReadersNeverChangeAFigure) {
    const std::string base = (dir / "base.db").string();
    // One generated company is the common starting point; the fixed seed keeps the figures the
    // same from one test run to the next.
    ASSERT_EQ(srfs1("demo " + quote(base) + " --employees 300 --months 12 --seed 3").status, 0);
    std::string first;
    // 0 has to stay first: its result is the reference for the others.
    for (int readers : {0, 1, 3, 8}) {
        const std::string tag = std::to_string(readers);
        const fs::path db = dir / ("r" + tag + ".db"), out = dir / ("out" + tag);
        // Each count works on a fresh copy. These are real runs that write the employees back, so
        // a second run on the same file would start from changed percentages.
        fs::copy_file(base, db);
        fs::create_directory(out);
        Result r = srfs1("run " + quote(db.string()) + " --web --from 2016-01-01 --to 2016-06-30 --user u" +
                         " --history-readers " + tag + " --pathbase " + quote(out.string() + "/"));
        ASSERT_EQ(r.status, 0) << r.err;
        // The text file and both exported tables are joined into one text, so a difference in any
        // of them shows in a single comparison.
        const std::string result = readFile(out / "SRFS1u.txt") + srfs1("export " + quote(db.string()) + " EMP").out +
                                   srfs1("export " + quote(db.string()) + " EMV").out;
        // Guards against comparing empty results, which would be equal for any number of readers.
        EXPECT_GT(textLines(result).size(), 800u);
        if (readers == 0)
            first = result;
        else
            EXPECT_EQ(result, first) << readers << " readers";
    }
}

// Other tests rely on this: a seed has to give the same rows in another file and at another time.
TEST_F(Cli, SyntheticCompanyIsTheSameForTheSameSeed) {
    std::string a = (dir / "a.db").string(), b = (dir / "b.db").string();
    ASSERT_EQ(srfs1("demo " + quote(a) + " --employees 50 --months 12 --seed 7").status, 0);
    ASSERT_EQ(srfs1("demo " + quote(b) + " --employees 50 --months 12 --seed 7").status, 0);
    std::string movA = srfs1("export " + quote(a) + " MOV").out;
    EXPECT_EQ(movA, srfs1("export " + quote(b) + " MOV").out);
    EXPECT_EQ(srfs1("export " + quote(a) + " EMP").out, srfs1("export " + quote(b) + " EMP").out);
    std::size_t rows = textLines(movA).size() - 1;
    // The bounds are 15000 and 21000 rows around an expected 18000 (50 x 360). They are loose
    // because the rows per employee vary, but would catch missing months or doubled movements.
    EXPECT_GT(rows, 50u * 300);  // about 360 movement rows an employee over 12 months
    EXPECT_LT(rows, 50u * 420);
}

}  // namespace
