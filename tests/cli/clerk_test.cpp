// The program as a payroll clerk meets it: the company's name kept in the
// database, CSV files as a spreadsheet with Colombian settings saves them, a
// high earner's figures whole in the text file and the report, and hints
// that can be pasted into a shell.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/cli/pty_support.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using srfs::test::quote;
using srfs::test::readFile;

using srfs::testcli::Result;

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> r;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        r.push_back(l);
    }
    return r;
}

std::vector<std::string> columns(const std::string& line) {
    std::vector<std::string> cols;
    for (std::size_t at = 0, bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
        cols.push_back(line.substr(at, bar - at));
    return cols;
}

class Clerk : public ::testing::Test {
protected:
    void SetUp() override {
        dir = srfs::testcli::makeTempFolder("srfs1-clerk-test");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(dir, ec);
    }

    // Runs srfs1 in the test's folder; `input` is its standard input.
    Result srfs1(const std::string& args, const std::string& input = "", const std::string& env = "") {
        const fs::path in = dir / "stdin.txt";
        writeFile(in, input);
        return srfs::testcli::runProgram(dir, args, dir, {env, in});
    }

    fs::path dir;
};

const char* const kNoName = "no company name is set";

TEST_F(Clerk, TheCompanyNameLivesInTheDatabase) {
    // Without a name: `company` and a run say so once, with the command that
    // sets it.
    Result init = srfs1("init 'empresa andina.db'");
    ASSERT_EQ(init.status, 0) << init.err;
    Result show = srfs1("company 'empresa andina.db'");
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(show.out, "");
    EXPECT_NE(show.err.find("`srfs1 company 'empresa andina.db' \"NAME\"`"), std::string::npos) << show.err;
    ASSERT_EQ(srfs1("import 'empresa andina.db' CPT -", "CONCEPTO,NOMBRE\nRTF1,Retencion\n").status, 0);
    ASSERT_EQ(srfs1("import 'empresa andina.db' ESSO - --replace", "TABLA,ANO,VALOR\nUVT,2016,29753\n").status, 0);
    Result nameless = srfs1("run 'empresa andina.db' --web --from 2016-01-01 --to 2016-06-30");
    EXPECT_EQ(nameless.status, 0) << nameless.err;
    EXPECT_NE(nameless.err.find("srfs1: employees selected 0,"), std::string::npos) << nameless.err;
    const auto notes = lines(nameless.err);
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                            [](const std::string& l) { return l.find(kNoName) != std::string::npos; }),
              1)
        << nameless.err;

    // The demo's own name on a new file, the summary carries it.
    ASSERT_EQ(srfs1("demo demo.db").status, 0);
    EXPECT_EQ(srfs1("company demo.db").out, "EMPRESA DEMOSTRACION S.A.S.\n");
    const std::string period = " --web --from 2016-01-01 --to 2016-06-30 --dry-run";
    Result run = srfs1("run demo.db" + period);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("srfs1: EMPRESA DEMOSTRACION S.A.S.: employees selected 19,"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(kNoName), std::string::npos) << run.err;
    // --company for one run only.
    run = srfs1("run demo.db" + period + " --company 'OTRA S.A.'");
    EXPECT_NE(run.err.find("srfs1: OTRA S.A.: employees selected 19,"), std::string::npos) << run.err;
    EXPECT_EQ(srfs1("company demo.db").out, "EMPRESA DEMOSTRACION S.A.S.\n");

    // init --company, changed later; the demo keeps a name init gave.
    ASSERT_EQ(srfs1("init andina.db --company '  Industrias Ñandú S.A.S. '").status, 0);
    EXPECT_EQ(srfs1("company andina.db").out, "Industrias Ñandú S.A.S.\n");
    ASSERT_EQ(srfs1("demo andina.db").status, 0);
    EXPECT_EQ(srfs1("company andina.db").out, "Industrias Ñandú S.A.S.\n");
    Result set = srfs1("company andina.db 'Andina de Colombia S.A.S.'");
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(srfs1("company andina.db").out, "Andina de Colombia S.A.S.\n");

    // Names the report could not show are refused, and change nothing.
    struct Bad {
        std::string name;
        const char* why;
    } bad[] = {
        {"'   '", "empty"},
        {"\"$(printf 'A\\tB')\"", "control character"},
        {"\"$(printf 'A\\nB')\"", "control character"},
        {"\"$(printf 'MU\\321OZ')\"", "not UTF-8"},
        {std::string(101, 'X'), "at most 100"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.why);
        Result r = srfs1("company andina.db " + b.name);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(b.why), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(srfs1("company andina.db").out, "Andina de Colombia S.A.S.\n");
        EXPECT_EQ(srfs1("run andina.db" + period + " --company " + b.name).status, 2);
    }
    // Longer than the 40 characters of the report's header: stored, and said.
    Result longName = srfs1("company andina.db '" + std::string(45, 'N') + "'");
    EXPECT_EQ(longName.status, 0);
    EXPECT_NE(longName.err.find("first 40 characters"), std::string::npos) << longName.err;
}

// A CSV as a spreadsheet with Colombian settings saves it: ';' between
// fields, decimal commas, '.' between thousands, dates dd/mm/yyyy, and
// Windows-1252 text.
TEST_F(Clerk, SpreadsheetCsvLoadsAndWhatWasAssumedIsSaid) {
    ASSERT_EQ(srfs1("init c.db").status, 0);
    writeFile(dir / "emp.csv",
              "EMPLEADO;APELLIDOS;NOMBRES;F_ANTIGUEDAD;PORC_RFTE;FACT_PREST\r\n"
              "9001;MU\xD1OZ;\"ANA; MAR\xCD"
              "A\";31/12/2015;1,5;1.234.567,50\r\n"
              "9002;PE\xD1"
              "A;LUIS;5/1/2016;12;-0,25\r\n");
    Result r = srfs1("import c.db EMP emp.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("emp.csv is not UTF-8 text: read as Windows-1252"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("separated by ';': numbers read with a decimal comma"), std::string::npos) << r.err;
    Result out = srfs1("export c.db EMP");
    const auto rows = lines(out.out);
    ASSERT_EQ(rows.size(), 3u) << out.out;
    EXPECT_EQ(rows[1], "9001,MUÑOZ,ANA; MARÍA,2015-12-31,,,,,1.5,,1234567.5,,");
    EXPECT_EQ(rows[2], "9002,PEÑA,LUIS,2016-01-05,,,,,12,,-0.25,,");

    // export --excel writes the same conventions, and reads back the same.
    ASSERT_EQ(srfs1("export c.db EMP excel.csv --excel").status, 0);
    const std::string excel = readFile(dir / "excel.csv");
    EXPECT_EQ(excel.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(excel.find("9001;MUÑOZ;\"ANA; MARÍA\";31/12/2015;;;;;1,5;;1234567,5;;\n"), std::string::npos) << excel;
    ASSERT_EQ(srfs1("import c.db EMP excel.csv --replace").status, 0);
    EXPECT_EQ(srfs1("export c.db EMP").out, out.out);

    // Tab between fields, from standard input.
    r = srfs1("import c.db VTR -", "EMPLEADO\tNUMERO\tVALOR\n9001\t1\t1.500.000,75\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("standard input has fields separated by tab"), std::string::npos) << r.err;
    EXPECT_EQ(lines(srfs1("export c.db VTR").out).at(1), "9001,1,1500000.75");

    // What cannot be read safely is refused by line and column, and nothing
    // is loaded: a '.' that is not between thousands would change an amount
    // a thousand times over.
    const struct {
        const char* csv;
        std::vector<std::string> expected;
    } faults[] = {
        {"EMPLEADO;NUMERO;VALOR\n9001;2;1500.50\n",
         {"line 2, column VALOR: '1500.50' is refused", "separated by ';'", "1.234.567,50"}},
        {"EMPLEADO;NUMERO;VALOR\n9001;2;1,5\n9001;3;1.5\n", {"line 3, column VALOR: '1.5' is refused"}},
        {"EMPLEADO;NUMERO;VALOR\n9001;2;1.2345\n", {"line 2, column VALOR: '1.2345' is refused"}},
        {"EMPLEADO;NUMERO;VALOR\n9001;2;12.34.567\n", {"line 2, column VALOR: '12.34.567' is refused"}},
        {"EMPLEADO;NUMERO;VALOR\n9001;2,5;1\n", {"line 2, column NUMERO: not a whole number '2,5'"}},
        {"EMPLEADO;NUMERO;VALOR\n9001;2;uno\n", {"line 2, column VALOR: not a number 'uno' (use a decimal comma"}},
        // The header does not match: the separator that was found is named.
        {"EMPLEADO;NUMERO;VALR\n9001;2;1\n", {"line 1, column 'VALR': unknown column of VTR", "read with ';'"}},
        {"EMPLEADO|NUMERO|VALOR\n9001|2|1\n",
         {"column 'EMPLEADO|NUMERO|VALOR': unknown column of VTR (the header was read with ',' between columns)"}},
        // dd/mm/yyyy only in spreadsheet files, and only real dates.
        {"EMPLEADO,F_ANTIGUEDAD\n9003,31/12/2015\n",
         {"line 2, column F_ANTIGUEDAD: bad date '31/12/2015' (write YYYY-MM-DD)"}},
        {"EMPLEADO;F_ANTIGUEDAD\n9003;31/02/2016\n",
         {"line 2, column F_ANTIGUEDAD: bad date '31/02/2016' (write dd/mm/yyyy"}},
        // Windows-1252 leaves five bytes undefined.
        {"EMPLEADO;APELLIDOS\n9003;A\x81"
         "B\n",
         {"line 2: the byte 0x81 is neither UTF-8 nor Windows-1252"}},
    };
    const std::string before = srfs1("export c.db VTR").out + srfs1("export c.db EMP").out;
    for (const auto& f : faults) {
        SCOPED_TRACE(f.csv);
        writeFile(dir / "in.csv", f.csv);
        const bool emp = std::string(f.csv).find("F_ANTIGUEDAD") != std::string::npos ||
                         std::string(f.csv).find("APELLIDOS") != std::string::npos;
        Result bad = srfs1(std::string("import c.db ") + (emp ? "EMP" : "VTR") + " in.csv");
        EXPECT_EQ(bad.status, 2);
        for (const auto& e : f.expected) EXPECT_NE(bad.err.find(e), std::string::npos) << e << "\n" << bad.err;
    }
    EXPECT_EQ(srfs1("export c.db VTR").out + srfs1("export c.db EMP").out, before);
}

// Every table of the demo goes through a spreadsheet and back unchanged,
// parameters with decimal commas and dates dd/mm/yyyy included.
TEST_F(Clerk, ExcelExportThenImportGivesTheSameTables) {
    ASSERT_EQ(srfs1("demo demo.db").status, 0);
    ASSERT_EQ(srfs1("init copy.db").status, 0);
    ASSERT_EQ(srfs1("import demo.db PAR -",
                    "CONCEPTO,NOMBRE,EMPLEADO,VALOR\nRF01,RetFechaCorte,1002,2016-04-30\n"
                    "RF01,PorcDep,1001,12.5\n")
                  .status,
              0);
    for (const char* table : {"EMP", "MOV", "PAR", "EMR", "VTR", "TIM", "ESSO", "AGR", "VSY", "PRF", "CPT", "TNM"}) {
        SCOPED_TRACE(table);
        const std::string file = std::string(table) + ".csv";
        ASSERT_EQ(srfs1(std::string("export demo.db ") + table + " " + file + " --excel").status, 0);
        // A new database holds the law's UVT values and tables already: the
        // company's own replace them.
        const bool law = std::string(table) == "TIM" || std::string(table) == "ESSO";
        Result imp = srfs1(std::string("import copy.db ") + table + " " + file + (law ? " --replace" : ""));
        ASSERT_EQ(imp.status, 0) << imp.err;
        EXPECT_EQ(srfs1(std::string("export copy.db ") + table).out,
                  srfs1(std::string("export demo.db ") + table).out);
    }
    const std::string par = readFile(dir / "PAR.csv");
    EXPECT_NE(par.find("RF01;RetFechaCorte;1002;30/04/2016\n"), std::string::npos) << par;
    EXPECT_NE(par.find("RF01;PorcDep;1001;12,5\n"), std::string::npos) << par;
    // The health variables a run wrote keep every stored digit, with a
    // decimal comma, and read back the same.
    ASSERT_EQ(srfs1("run demo.db --web --from 2016-01-01 --to 2016-06-30").status, 0);
    ASSERT_EQ(srfs1("export demo.db EMV EMV.csv --excel").status, 0);
    const std::string emv = readFile(dir / "EMV.csv");
    EXPECT_NE(emv.find("\n1002;SALUDOBL;163333,33333333334;"), std::string::npos) << emv;
    ASSERT_EQ(srfs1("import copy.db EMV EMV.csv --replace").status, 0);
    EXPECT_EQ(srfs1("export copy.db EMV").out, srfs1("export demo.db EMV").out);
    // A write that fails is a failure of the output (status 1), never a short
    // table taken for the whole.
    if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string toStdout = "cd " + quote(dir.string()) + " && " + quote(SRFS1_EXE) +
                                 " export demo.db MOV --excel >/dev/full 2>/dev/null";
    const int rc = std::system(toStdout.c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 1);
}

// show --excel: the screen's lines for a spreadsheet, percentages rounded as
// on the screen with a decimal comma, words in the user's language, and a
// name that a spreadsheet would take for a formula kept as text.
TEST_F(Clerk, ShowForASpreadsheetRoundsAsTheScreen) {
    ASSERT_EQ(srfs1("demo demo.db").status, 0);
    srfs::testcli::exec((dir / "demo.db").string(),
                        "UPDATE EMP SET APELLIDOS = '=HYPERLINK(\"x\")', PORC_RFTE = 4.456 WHERE EMPLEADO = '1001'");
    ASSERT_EQ(srfs1("run demo.db --web --from 2016-01-01 --to 2016-06-30 --dry-run").status, 0);
    const Result r = srfs1("show demo.db last --excel");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("\xEF\xBB\xBF"
                          "Employee;Name;Percentage before;New percentage;Procedure before;New "
                          "procedure;Outcome;Reason\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\n1001;\"'=HYPERLINK(\"\"x\"\") ANDREA CAROLINA\";4,46;6,42;2;2;not written;dry run: "
                         "nothing written\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n1005;LOPEZ JARAMILLO SOFIA;0,00;;2;;left out;"), std::string::npos) << r.out;
    EXPECT_EQ(srfs1("show demo.db last --excel --csv").status, 2);
}

// An employee earning 20,000,000 a month: 120,000,000 in the semester is too
// wide for the income field (n13.2), and shows whole in the text file and in
// the report, on which the company name of init stands.
TEST_F(Clerk, AHighEarnersSemesterIncomeIsWholeInTheTextFileAndTheReport) {
    ASSERT_EQ(srfs1("init 'empresa andina.db' --company 'Industrias Ñandú S.A.S.'").status, 0);
    ASSERT_EQ(srfs1("demo 'empresa andina.db'").status, 0);
    std::string emp =
        "EMPLEADO;APELLIDOS;NOMBRES;F_ANTIGUEDAD;NOMINA;PROCEDIMTO;PORC_RFTE;IND_P_LIQ\n"
        "3001;ALTO;SALARIO;01/01/2010;MENS;2;10,5;1\n";
    std::string mov = "EMPLEADO;CONCEPTO;FECHA;VALOR;CANTIDAD\n";
    for (int month = 1; month <= 6; ++month)
        mov += "3001;001;28/0" + std::to_string(month) + "/2016;20.000.000,00;0\n";
    writeFile(dir / "emp.csv", emp);
    writeFile(dir / "mov.csv", mov);
    ASSERT_EQ(srfs1("import 'empresa andina.db' EMP emp.csv").status, 0);
    ASSERT_EQ(srfs1("import 'empresa andina.db' MOV mov.csv").status, 0);

    const std::string period = " --from 2016-01-01 --to 2016-06-30 --dry-run --filter \"EMP.EMPLEADO = '3001'\"";
    Result web = srfs1("run 'empresa andina.db' --web --user ana.perez" + period);
    ASSERT_EQ(web.status, 0) << web.err;
    const auto text = lines(readFile(dir / "SRFS1ana.perez.txt"));
    ASSERT_EQ(text.size(), 2u);
    const auto cols = columns(text[1]);
    ASSERT_EQ(cols.size(), 19u) << text[1];
    EXPECT_EQ(cols[0], "3001");
    EXPECT_EQ(cols[6], "  120,000,000");
    EXPECT_EQ(text[1].find('#'), std::string::npos) << text[1];

    // The report of an interactive run, through its preview PDF.
    Result rep = srfs1("run 'empresa andina.db' --destination Archivo --file informe --yes" + period, "",
                       "TMPDIR=" + quote(dir.string()));
    ASSERT_EQ(rep.status, 0) << rep.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rep.err, m, std::regex("print preview: (\\S+\\.pdf)"))) << rep.err;
    const fs::path pdf = dir / m[1].str();  // relative names are of the program's folder
    ASSERT_TRUE(fs::exists(pdf)) << pdf;
    const fs::path txt = dir / "report.txt";
    ASSERT_EQ(std::system(("pdftotext -layout " + quote(pdf.string()) + " " + quote(txt.string())).c_str()), 0);
    const std::string page = readFile(txt);
    EXPECT_NE(page.find("120,000,000"), std::string::npos) << page;
    EXPECT_EQ(page.find('#'), std::string::npos) << page;
    EXPECT_NE(page.find("Industrias Ñandú S.A.S."), std::string::npos) << page;
    EXPECT_TRUE(std::regex_search(page, std::regex("Página +1\n"))) << page;
}

// A semester taxable base beyond the 999,999,999,999 its report field holds
// (here 200,000,000,000 a month) is no false 0 %: the employee is not
// calculated, the run ends with status 3 and names him and the reason, the
// trace says it, and every other employee's line is as without him.
TEST_F(Clerk, ATaxableBaseBeyondItsFieldIsNotCalculatedRatherThanZero) {
    ASSERT_EQ(srfs1("demo demo.db").status, 0);
    std::string mov = "EMPLEADO;CONCEPTO;FECHA;VALOR;CANTIDAD\n";
    for (int month = 1; month <= 6; ++month)
        mov += "3002;001;28/0" + std::to_string(month) + "/2016;200.000.000.000,00;0\n";
    writeFile(dir / "emp.csv",
              "EMPLEADO;APELLIDOS;NOMBRES;F_ANTIGUEDAD;NOMINA;PROCEDIMTO;PORC_RFTE;IND_P_LIQ\n"
              "3002;ALTISIMO;INGRESO;01/01/2010;MENS;2;10,5;1\n");
    writeFile(dir / "mov.csv", mov);
    ASSERT_EQ(srfs1("import demo.db EMP emp.csv").status, 0);
    ASSERT_EQ(srfs1("import demo.db MOV mov.csv").status, 0);
    const std::string period = " --web --user ana --from 2016-01-01 --to 2016-06-30 --dry-run";

    Result without = srfs1("run demo.db" + period + " --filter \"EMP.EMPLEADO <> '3002'\"");
    ASSERT_EQ(without.status, 0) << without.err;
    const std::string others = readFile(dir / "SRFS1ana.txt");
    ASSERT_NE(others.find("\n1001|"), std::string::npos) << others;

    Result with = srfs1("run demo.db" + period);
    EXPECT_EQ(with.status, 3) << with.err;
    EXPECT_NE(with.err.find("3002 ALTISIMO INGRESO: not calculated"), std::string::npos) << with.err;
    EXPECT_EQ(readFile(dir / "SRFS1ana.txt"), others);
    Result show = srfs1("show demo.db last --csv");
    EXPECT_NE(show.out.find("\n3002,ALTISIMO INGRESO,10.5,,2,,0,,,,0,not calculated,\"the taxable base "
                            "1,200,000,000,000.00 does not fit RPT:BASE_GRAVA (at most 15 positions)\",\n"),
              std::string::npos)
        << show.out;
    Result trace = srfs1("trace demo.db --tail 400");
    EXPECT_NE(trace.out.find("no cabe en RPT:BASE_GRAVA EMP:EMPLEADO 3002 ALTISIMO"), std::string::npos) << trace.out;
}

// Every command the program prints for the user to run can be pasted into a
// shell as it is: a database name with a blank is quoted.
TEST_F(Clerk, HintsPasteIntoTheShell) {
    ASSERT_EQ(srfs1("demo 'empresa andina.db'").status, 0);
    Result run = srfs1("run 'empresa andina.db' --web --from 2016-01-01 --to 2016-06-30 --dry-run");
    ASSERT_EQ(run.status, 0) << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m, std::regex("srfs1: trace: (srfs1 trace [^\\n]+)"))) << run.err;
    EXPECT_EQ(m[1].str().rfind("srfs1 trace 'empresa andina.db' --run ", 0), 0u) << m[1].str();
    const std::string pasted = m[1].str().replace(0, 5, quote(SRFS1_EXE));
    EXPECT_EQ(std::system(("cd " + quote(dir.string()) + " && " + pasted + " --tail 1 >/dev/null").c_str()), 0);

    Result missing = srfs1("trace 'otra empresa.db'");
    EXPECT_NE(missing.err.find("`srfs1 init 'otra empresa.db'`"), std::string::npos) << missing.err;
}

// On a terminal that takes no control codes (TERM=dumb) the interactive run
// draws its progress as plain lines.
TEST_F(Clerk, ADumbTerminalGetsNoControlCodes) {
    ASSERT_EQ(srfs1("demo demo.db").status, 0);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TERM", "dumb", 1);
        setenv("TMPDIR", dir.c_str(), 1);
        execl(SRFS1_EXE, SRFS1_EXE, "run", "demo.db", "--from", "2016-01-01", "--to", "2016-06-30", "--dry-run",
              "--destination", "Archivo", "--file", "informe", "--yes", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string screen;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) screen.append(buf, static_cast<std::size_t>(n));
        }
        // Every question takes its default.
        if (!screen.empty() && screen.back() == ' ') {
            if (write(master, "\n", 1) < 0) break;
            screen += '\n';
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    srfs::testcli::readToTheEnd(master, screen);  // what is left on the terminal
    close(master);
    ASSERT_TRUE(ended) << screen;
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
    EXPECT_NE(screen.find("Generando Reporte"), std::string::npos) << screen;
    EXPECT_NE(screen.find("19/19 100%"), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\033'), std::string::npos) << screen;
}

}  // namespace
