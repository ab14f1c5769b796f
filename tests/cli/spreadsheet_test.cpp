// Spreadsheets in and out: a run's results as an .xlsx that a spreadsheet
// reader opens with numbers as numbers and names as text, workbooks and the
// files spreadsheets save (UTF-16, currency signs, empty columns and rows)
// loaded as their CSV would be, and texts that a spreadsheet would take for
// formulas kept as texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"

namespace srfs::testcli {
namespace {

class Spreadsheet : public CliTest {
protected:
    // The system's Python with the spreadsheet reader, or a skip.
    bool haveReader() {
        const std::string probe = std::string(SRFS_PYTHON) + " -c 'import openpyxl' 2>/dev/null";
        if (std::system(probe.c_str()) == 0) return true;
        if (envOf("SRFS_REQUIRE_SERVERS") == "1") ADD_FAILURE() << "SRFS_REQUIRE_SERVERS=1 but no python3-openpyxl";
        return false;
    }

    // Runs a Python script in the test's folder; its standard output.
    Out python(const std::string& script) {
        const fs::path file = dir / "script.py";
        std::ofstream(file) << script;
        const fs::path o = dir / "py-out.txt", e = dir / "py-err.txt";
        const std::string cmd = "cd " + q(dir.string()) + " && " + q(SRFS_PYTHON) + " " + q(file.string()) + " >" +
                                q(o.string()) + " 2>" + q(e.string());
        const int rc = std::system(cmd.c_str());
        Out r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = slurp(o);
        r.err = slurp(e);
        return r;
    }

    Out srfs1In(const std::string& env, const std::string& args) {
        const fs::path o = dir / "stdout.txt", e = dir / "stderr.txt";
        const std::string cmd = "cd " + q(dir.string()) + " && env " + env + " " + q(SRFS1_EXE) + " " + args +
                                " </dev/null >" + q(o.string()) + " 2>" + q(e.string());
        const int rc = std::system(cmd.c_str());
        Out r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = slurp(o);
        r.err = slurp(e);
        return r;
    }

    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
};

// The .xlsx of a dry run: every employee of the record in its order, the
// percentages and the derivation's figures as number cells equal to the
// recorded ones, a hostile name as a text cell (never a formula), the
// totals of the calculated employees, headings in the user's language.
TEST_F(Spreadsheet, TheResultsSheetHoldsNumbersAsNumbersAndNamesAsText) {
    if (!haveReader()) GTEST_SKIP() << "no python3-openpyxl";
    const std::string db = demo();
    exec(db, "UPDATE EMP SET APELLIDOS = '=HYPERLINK(\"http://example.com\",\"x\")' WHERE EMPLEADO = '1002'");
    exec(db, "UPDATE EMP SET APELLIDOS = '@SUM(A1:A9)' WHERE EMPLEADO = '1003'");
    const std::string run = webRun(db, " --dry-run");
    ASSERT_FALSE(run.empty());
    Out r = srfs1("show demo.db last --xlsx results.xlsx");
    ASSERT_EQ(r.status, 0) << r.err;
    r = srfs1In("LC_ALL=es_CO.UTF-8 LANGUAGE=", "show demo.db last --xlsx resultados.xlsx");
    ASSERT_EQ(r.status, 0) << r.err;

    // What the record holds, to compare with.
    const auto recorded =
        query(db, "SELECT EMPLEADO, coalesce(NEW_PORC_RFTE, ''), FATE FROM SRFS_RUN_EMP WHERE RUN = '" + run +
                      "' ORDER BY SEQ");
    Out py = python(R"(
import openpyxl
ws = openpyxl.load_workbook("results.xlsx").active
rows = list(ws.iter_rows())
head = [c.value for c in rows[0]]
print("HEAD", head[:5], head.index("Taxable base"))
for row in rows[1:]:
    if row[0].value is None:
        continue
    cells = {head[i] if i < len(head) else i: c for i, c in enumerate(row)}
    if str(cells["Code"].value).startswith("Totals"):
        print("TOTAL", cells["Code"].value, cells["Taxable base"].data_type, cells["Taxable base"].value)
        continue
    new = cells["New %"]
    print("ROW", cells["Code"].value, cells["Name"].data_type, repr(cells["Name"].value),
          new.data_type, "" if new.value is None else "%.2f" % new.value,
          cells["Taxable base"].data_type, cells["Taxable base"].value, cells["Outcome"].value)
es = openpyxl.load_workbook("resultados.xlsx").active
print("ES", [c.value for c in next(es.iter_rows())][:4])
)");
    ASSERT_EQ(py.status, 0) << py.err;
    const std::vector<std::string> out = [&] {
        std::vector<std::string> v;
        std::istringstream in(py.out);
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].rfind("HEAD ['Code', 'Name', 'Old %', 'New %', 'Change (points)']", 0), 0u) << out[0];
    std::vector<std::string> rows;
    std::string total;
    for (const auto& l : out) {
        if (l.rfind("ROW ", 0) == 0) rows.push_back(l);
        if (l.rfind("TOTAL ", 0) == 0) total = l;
    }
    ASSERT_EQ(rows.size(), recorded.size()) << py.out;
    long calculated = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        const std::string code = recorded[i].substr(0, recorded[i].find('|'));
        const std::string newPct = recorded[i].substr(code.size() + 1, recorded[i].rfind('|') - code.size() - 1);
        EXPECT_EQ(rows[i].rfind("ROW " + code + " s ", 0), 0u);
        if (newPct.empty()) {
            EXPECT_NE(rows[i].find(" n  n None "), std::string::npos);
        } else {
            ++calculated;
            char shown[32];
            std::snprintf(shown, sizeof shown, " n %.2f n ", std::stod(newPct));
            EXPECT_NE(rows[i].find(shown), std::string::npos);
        }
    }
    EXPECT_NE(py.out.find("ROW 1002 s '=HYPERLINK(\"http://example.com\",\"x\") JUAN DAVID'"), std::string::npos)
        << py.out;
    EXPECT_NE(py.out.find("ROW 1003 s '@SUM(A1:A9) LUISA FERNANDA'"), std::string::npos) << py.out;
    // The total of the taxable bases is the record's sum over the calculated.
    const auto sum =
        query(db, "SELECT count(*) FROM SRFS_RUN_EMP WHERE NEW_PORC_RFTE IS NOT NULL AND RUN = '" + run + "'");
    EXPECT_EQ(std::to_string(calculated), sum.at(0));
    EXPECT_EQ(total.rfind("TOTAL Totals of the " + std::to_string(calculated) + " calculated employees", 0), 0u)
        << total;
    EXPECT_NE(total.find(" n "), std::string::npos) << total;
    EXPECT_NE(py.out.find("ES ['Código', 'Nombre', '% anterior', '% nuevo']"), std::string::npos) << py.out;
}

// A workbook as a spreadsheet writes it loads the same rows as the CSV of
// the same table: text codes, date cells (in either date system), amounts
// as numbers; the sheet is the first or the one named.
TEST_F(Spreadsheet, AWorkbookImportsTheSameRowsAsItsCsv) {
    if (!haveReader()) GTEST_SKIP() << "no python3-openpyxl";
    const std::string db = demo();
    for (const char* table : {"EMP", "MOV"})
        ASSERT_EQ(srfs1(std::string("export demo.db ") + table + " " + table + ".csv").status, 0);
    Out py = python(R"(
import csv, datetime, openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904
dates = {"F_ANTIGUEDAD", "FECHA"}
numbers = {"PORC_RFTE", "FACT_PREST", "VALOR", "CANTIDAD"}
def sheet(ws, name):
    rows = list(csv.reader(open(name + ".csv", encoding="utf-8")))
    ws.append(rows[0])
    for r in rows[1:]:
        out = []
        for h, v in zip(rows[0], r):
            if v == "":
                out.append(None)
            elif h in dates:
                out.append(datetime.date.fromisoformat(v))
            elif h in numbers:
                out.append(float(v))
            else:
                out.append(v)
        ws.append(out)
for book, epoch in (("plain.xlsx", None), ("mac.xlsx", CALENDAR_MAC_1904)):
    wb = openpyxl.Workbook()
    if epoch:
        wb.epoch = epoch
    ws = wb.active
    ws.title = "Empleados"
    sheet(ws, "EMP")
    sheet(wb.create_sheet("Movimientos"), "MOV")
    wb.save(book)
)");
    ASSERT_EQ(py.status, 0) << py.err;
    for (const char* book : {"plain.xlsx", "mac.xlsx"}) {
        SCOPED_TRACE(book);
        const std::string copy = std::string("copy-") + book + ".db";
        ASSERT_EQ(srfs1("init " + copy).status, 0);
        Out r = srfs1("import " + copy + " EMP " + book);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("reading the sheet 'Empleados'"), std::string::npos) << r.err;
        r = srfs1("import " + copy + " MOV " + book + " --sheet movimientos");
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* table : {"EMP", "MOV"})
            EXPECT_EQ(srfs1("export " + copy + " " + table).out, slurp(dir / (std::string(table) + ".csv"))) << table;
    }

    // What cannot be loaded says why and which sheets there are.
    const struct {
        std::string args;
        std::string expected;
    } refused[] = {
        {"import demo.db MOV plain.xlsx --sheet Nomina --again",
         "plain.xlsx has no sheet named 'Nomina'; its sheets are Empleados, Movimientos."},
        {"import demo.db MOV MOV.csv --sheet Empleados", "--sheet picks a sheet of an .xlsx workbook"},
        {"import demo.db MOV old.xls", "old.xls is an Excel 97-2003 workbook (.xls)"},
        {"import demo.db MOV broken.xlsx", "broken.xlsx is not a workbook that can be read"},
    };
    write("old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
    write("broken.xlsx", slurp(dir / "plain.xlsx").substr(0, 300));
    const std::string before = srfs1("export demo.db MOV").out;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args);
        Out r = srfs1(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    EXPECT_EQ(srfs1("export demo.db MOV").out, before);
}

// A cell is a date when its number format shows one (built in or written
// out), in the workbook's date system, the 1900 system's 29 February that
// never was included; a number in a time or percentage format stays a
// number; texts, shared or inline, stay texts.
TEST_F(Spreadsheet, WorkbookCellsAreReadByTheirFormats) {
    if (!haveReader()) GTEST_SKIP() << "no python3-openpyxl";
    ASSERT_EQ(srfs1("init c.db").status, 0);
    Out py = python(R"(
import datetime, openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904
for book, epoch, days in (("d1900.xlsx", None, ["1900-01-01", "1900-02-28", "1900-03-01", "2016-02-29"]),
                          ("d1904.xlsx", CALENDAR_MAC_1904, ["1904-01-01", "1904-02-29", "2016-02-29", "2031-12-31"])):
    wb = openpyxl.Workbook()
    if epoch:
        wb.epoch = epoch
    ws = wb.active
    ws.append(["EMPLEADO", "APELLIDOS", "F_ANTIGUEDAD", "PORC_RFTE", "FACT_PREST", None, None])
    for i, day in enumerate(days):
        ws.append([str(9001 + i), "=1+1" if i == 0 else "MUÑOZ", datetime.date.fromisoformat(day), 0.25, 0.5])
        ws.cell(row=i + 2, column=3).number_format = ["dd/mm/yyyy", "yyyy-mm-dd", "d-mmm-yy", "mm/dd/yy"][i]
        ws.cell(row=i + 2, column=4).number_format = "h:mm"
        ws.cell(row=i + 2, column=5).number_format = "0.00%"
    ws.cell(row=2, column=2).data_type = "s"  # a text, though it starts with "="
    ws.append([None] * 5)
    wb.save(book)
)");
    ASSERT_EQ(py.status, 0) << py.err;
    const struct {
        const char* book;
        std::vector<std::string> days;
    } books[] = {
        {"d1900.xlsx", {"1900-01-01", "1900-02-28", "1900-03-01", "2016-02-29"}},
        {"d1904.xlsx", {"1904-01-01", "1904-02-29", "2016-02-29", "2031-12-31"}},
    };
    for (const auto& b : books) {
        SCOPED_TRACE(b.book);
        Out r = srfs1(std::string("import c.db EMP ") + b.book + " --replace");
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected =
            "EMPLEADO,APELLIDOS,NOMBRES,F_ANTIGUEDAD,NOMINA,COD_NOM2,REL_LABORAL,PROCEDIMTO,PORC_RFTE,COD_AUX,"
            "FACT_PREST,ESTADO,IND_P_LIQ\n";
        for (std::size_t i = 0; i < b.days.size(); ++i)
            expected += std::to_string(9001 + i) + "," + (i == 0 ? "=1+1" : "MUÑOZ") + ",," + b.days[i] +
                        ",,,,,0.25,,0.5,,\n";
        EXPECT_EQ(srfs1("export c.db EMP").out, expected);
    }
}

// The text files spreadsheets save: "Unicode text" (UTF-16, tab between
// fields) with or without its byte-order mark, amounts with a currency sign
// and blanks, columns and rows left empty; each loads as the plain file.
TEST_F(Spreadsheet, TextFilesAsSpreadsheetsSaveThemLoad) {
    ASSERT_EQ(srfs1("init c.db").status, 0);
    auto utf16 = [](const std::string& ascii, bool bigEndian, bool mark) {
        std::string out = mark ? (bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
        for (std::size_t i = 0; i < ascii.size(); ++i) {
            unsigned c = static_cast<unsigned char>(ascii[i]);
            if (c == 0xC3 && i + 1 < ascii.size()) c = 0xC0 | (static_cast<unsigned char>(ascii[++i]) & 0x3F);
            const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    const std::string text = "EMPLEADO\tNUMERO\tVALOR\r\n9001\t1\t1.500.000,75\r\nMUÑOZ\t2\t-3,5\r\n";
    const std::string expected = "EMPLEADO,NUMERO,VALOR\n9001,1,1500000.75\nMUÑOZ,2,-3.5\n";
    const struct {
        const char* what;
        std::string bytes;
    } files[] = {
        {"UTF-16LE with its mark", utf16(text, false, true)},
        {"UTF-16LE without a mark", utf16(text, false, false)},
        {"UTF-16BE with its mark", utf16(text, true, true)},
        {"currency signs and blanks", "EMPLEADO;NUMERO;VALOR\n9001;1;$ 1.500.000,75\nMUÑOZ;2; -$3,5 \n"},
        {"no-break blanks and COP",
         "EMPLEADO;NUMERO;VALOR\n9001;1;$\xC2\xA0"
         "1.500.000,75\nMUÑOZ;2;-3,5 COP\n"},
        {"empty columns and rows", "EMPLEADO;NUMERO;VALOR;;\n9001;1;1.500.000,75;;\n;;;;\nMUÑOZ;2;-3,5;;\n;;;;\n"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        write("in.txt", f.bytes);
        Out r = srfs1("import c.db VTR in.txt --replace --again");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(srfs1("export c.db VTR").out, expected);
    }
    // Blanks inside the digits are not a currency's: refused, not read as 1500.
    write("in.txt", "EMPLEADO;NUMERO;VALOR\n9001;1;$ 1 500\n");
    Out r = srfs1("import c.db VTR in.txt --replace --again");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("line 2, column VALOR"), std::string::npos) << r.err;

    // A file that is not there: said so, with the folder it was looked for in.
    r = srfs1("import c.db VTR empleados.csv");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("The file empleados.csv does not exist (looked for in the folder " +
                         fs::canonical(dir).string() + ")"),
              std::string::npos)
        << r.err;
    r = srfs1In("LC_ALL=es_CO.UTF-8 LANGUAGE=", "import c.db VTR datos/empleados.csv");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no existe"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(fs::canonical(dir).string() + "/datos"), std::string::npos) << r.err;
}

// Texts that a spreadsheet would take for formulas go out of `export
// --excel` marked as text, and come back exactly; numbers keep their sign.
TEST_F(Spreadsheet, ExcelCsvWritesFormulaLikeTextsAsText) {
    ASSERT_EQ(srfs1("init c.db").status, 0);
    write("emp.csv",
          "EMPLEADO,APELLIDOS,NOMBRES,PORC_RFTE\n"
          "9001,=1+2,@SUM(A1),-1.5\n"
          "9002,+57 300,-X,2\n"
          "9003,O'NEIL,'=ya marcado,0\n");
    ASSERT_EQ(srfs1("import c.db EMP emp.csv").status, 0);
    const std::string before = srfs1("export c.db EMP").out;
    ASSERT_EQ(srfs1("export c.db EMP excel.csv --excel").status, 0);
    const std::string excel = slurp(dir / "excel.csv");
    EXPECT_NE(excel.find("9001;'=1+2;'@SUM(A1);"), std::string::npos) << excel;
    EXPECT_NE(excel.find(";-1,5;"), std::string::npos) << excel;
    EXPECT_NE(excel.find("9002;'+57 300;'-X;"), std::string::npos) << excel;
    EXPECT_NE(excel.find("9003;O'NEIL;''=ya marcado;"), std::string::npos) << excel;
    ASSERT_EQ(srfs1("import c.db EMP excel.csv --replace").status, 0);
    EXPECT_EQ(srfs1("export c.db EMP").out, before);
}

}  // namespace
}  // namespace srfs::testcli
