// The '|'-separated text output file: name by mode and destination, the
// heading line, the detail line from the report fields, CR LF, replacement
// of an existing file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "output/outputs.h"
#include "output/text_file.h"
#include "tests/support/fixture.h"

namespace srfs {
namespace {

namespace fs = std::filesystem;
using test::D;
using test::Fixture;

// Both line kinds hold 19 columns, each closed by its own bar, so the text ends in "|". The
// comparison is literal: the blank in "BASE " and the spelling "SAL EXCENTO" are part of the
// expected output.
const std::string kHeading =
    "EMPLEADO|NOMBRE|PTO ANTERIOR|PTO ACTUAL|PORC ANTERIOR|PORC ACTUAL|BASE TOTAL DEV|TOTAL PENS Y AFC|"
    "DED. VIVIENDA|DED. SALUD|DED. DEPEND|BASE SALUD|BASE |SAL EXCENTO|BASE GRAVABLE|BASE MES|BASE UVT|"
    "FCHA ANTIGUEDAD|DIV DEV|";

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in the buffer itself, so the string must be writable and is
        // only copied to dir afterwards. Each test thus gets its own directory; if creation fails,
        // the ASSERT keeps the test body from running.
        std::string tmpl = (fs::temp_directory_path() / "srfs_textfile_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode keeps CR LF visible to the comparisons. A file that can't be opened reads as an
    // empty string, so a missing file shows up as a mismatch with the expected text.
    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // A processed employee with every column known.
    static void fillEmployee(Fixture& f) {
        // The values are picked to exercise rounding, sign and overflow. Tests that need something
        // else call this first and then overwrite single fields.
        RunState& rs = *f.rs;
        f.employee("E001", D(2010, 3, 5));
        rs.loc.APENMB = "PEREZ GOMEZ JUAN";
        rs.loc.PROCEDIMTO = "1";
        rs.loc.PROCEDIMTO2 = "2";
        rs.rpt.RFTE_ANT = 5.5;
        rs.rpt.RFTE_ACT = 7.456;
        rs.rpt.SALARIO = 1234567.891;  // " 1,234,567.89" -> n13 "    1,234,568"
        rs.rpt.DED_OBL = 98765.4;
        rs.rpt.VAR_VIV = 1000;
        rs.rpt.VAR_SAL = 0;
        rs.rpt.VAR_DEP = 250.5;   // "         251"
        rs.rpt.BASESAL = -50000;  // negative in a column without "-"
        rs.rpt.BASE_GRAVA = 987654321;
        rs.rpt.SLR_EXN = 100000000;  // too wide for n13.2: the column takes the amount
        // This field and the next keep whole amounts, so the rounding happens on assignment and
        // the two-decimal columns show 12,346.00 and 2,058.00.
        rs.rpt.BASE_GRAV = 12345.5;
        rs.rpt.BASE_GRAVM = 2057.6;
        rs.rpt.BASE.clear();  // blank field reads 0
        rs.rpt.DENOM_1 = 6;
    }

    fs::path dir;
};

TEST_F(TextFileTest, HeadingLineIsExact) {
    EXPECT_EQ(output::headingLine(), kHeading);
    EXPECT_EQ(output::headingLine().size(), 220u);
}

TEST_F(TextFileTest, DetailLineFromTheReportFields) {
    Fixture f;
    fillEmployee(f);
    // Guards the premise of the comparison below: if the field could hold 100,000,000, the line
    // would no longer prove that the column prints an amount its field can't show.
    ASSERT_TRUE(f.rs->rpt.SLR_EXN.overflow());
    EXPECT_EQ(output::detailLine(*f.rs),
              "E001|PEREZ GOMEZ JUAN|1|2| 5.50| 7.46|    1,234,568|      98,765|     1,000|         0|       251|"
              "     -50,000| 987,654,321.00|    100,000,000|      12,346.00|       2,058.00|           0.00|"
              "05.03.2010| 6.00|");
}

TEST_F(TextFileTest, DetailLineOfBlankFieldsAndNoDate) {
    Fixture f;
    // A date of 0 prints as ten blanks. Empty text columns take no width at all, while blank
    // amounts print a right-aligned zero at full column width.
    f.employee("E2", 0);
    EXPECT_EQ(output::detailLine(*f.rs),
              "E2|||| 0.00| 0.00|" + std::string(12, ' ') + "0|" + std::string(11, ' ') + "0|" + std::string(9, ' ') +
                  "0|" + std::string(9, ' ') + "0|" + std::string(9, ' ') + "0|" + std::string(11, ' ') + "0|" +
                  std::string(11, ' ') + "0.00|" + std::string(14, ' ') + "0|" + std::string(11, ' ') + "0.00|" +
                  std::string(11, ' ') + "0.00|" + std::string(11, ' ') + "0.00|" + std::string(10, ' ') + "| 0.00|");
}

TEST_F(TextFileTest, WidestDetailLineIs238) {
    Fixture f;
    fillEmployee(f);
    f.h.emp.EMPLEADO = std::string(25, 'E');                     // kept at 20
    f.rs->loc.APENMB = "APELLIDO MUY LARGO Y NOMBRE MAS LARGO";  // cut to 30
    const std::string line = output::detailLine(*f.rs);
    // Employee and name take 20 + 1 + 30 + 1 = 52 characters and the other 17 columns 186 with
    // their bars, giving 238. This is the limit only while each amount fits its column; wider ones
    // lengthen the line.
    EXPECT_EQ(line.size(), 238u);
    EXPECT_EQ(line.substr(0, 52), std::string(20, 'E') + "|APELLIDO MUY LARGO Y NOMBRE MA|");
}

TEST_F(TextFileTest, WebModeReplacesAnExistingFileAndEndsLinesWithCrLf) {
    Fixture f;  // web mode
    output::Outputs out;
    // The old file is 538 bytes, longer than the two new lines together, so writing over it
    // without truncating would leave a tail of "x". Although the destination is ARCHIVO, web mode
    // uses the name as given, with no suffix.
    const fs::path name = dir / "SRFS1usuario.txt";
    { std::ofstream(name, std::ios::binary) << "viejo contenido que debe desaparecer\r\n" << std::string(500, 'x'); }
    f.h.syf.TMPFILE = name.string();
    f.h.syf.DESTINO = "ARCHIVO";
    fillEmployee(f);

    output::createTextFile(*f.rs, out);
    ASSERT_TRUE(out.textFile && out.textFile->isOpen());
    EXPECT_EQ(out.textFile->name(), name.string());
    output::writeHeading(*f.rs, out);
    output::writeDetail(*f.rs, out);
    output::closeTextFile(*f.rs, out);
    EXPECT_FALSE(out.textFile->isOpen());
    output::writeDetail(*f.rs, out);  // after closing: nothing more is written

    EXPECT_EQ(contents(name), kHeading + "\r\n" + output::detailLine(*f.rs) + "\r\n");
}

TEST_F(TextFileTest, InteractiveArchivoAddsSytInAnyLetterCase) {
    Fixture f;
    output::Outputs out;
    // Setting this value takes the fixture out of its default web mode, which makes the
    // destination count.
    f.h.syf.PROCESO_WEB = "srfs1";
    f.h.syf.DESTINO = "archivo";
    const fs::path base = dir / "salida";
    f.h.syf.TMPFILE = base.string();
    output::createTextFile(*f.rs, out);
    output::writeHeading(*f.rs, out);
    output::closeTextFile(*f.rs, out);
    EXPECT_EQ(contents(base.string() + ".syt"), kHeading + "\r\n");
    EXPECT_FALSE(fs::exists(base));
}

TEST_F(TextFileTest, InteractiveOtherDestinationMakesNoFile) {
    Fixture f;
    output::Outputs out;
    f.h.syf.PROCESO_WEB = "srfs1";
    f.h.syf.DESTINO = "Disco";
    f.h.syf.TMPFILE = (dir / "salida").string();
    output::createTextFile(*f.rs, out);
    output::writeHeading(*f.rs, out);
    output::writeDetail(*f.rs, out);
    output::closeTextFile(*f.rs, out);
    // An empty directory also rules out a leftover partial file, and shows that the write and
    // close calls do nothing when no file was created.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(TextFileTest, UnwritableNameIsOneSentenceInTheTraceAndTheSummary) {
    Fixture f;
    output::Outputs out;
    // The parent directory doesn't exist, so creation fails with the system's "No such file or
    // directory", which the sentence quotes.
    const std::string name = (dir / "no_existe" / "salida.txt").string();
    f.h.syf.TMPFILE = name;
    output::createTextFile(*f.rs, out);
    output::writeHeading(*f.rs, out);
    output::closeTextFile(*f.rs, out);
    const std::string sentence =
        "The text file " + name + " could not be created (No such file or directory): check the disk and run again.";
    // Comparing the whole list shows that the heading and close calls after the failed creation
    // add no second message.
    ASSERT_EQ(f.h.summary.outputFaults, std::vector<std::string>{sentence});
    ASSERT_EQ(f.db.rru.size(), 1u);
    EXPECT_EQ(std::string(rtrim(f.db.rru[0])), " " + sentence);
    EXPECT_TRUE(f.sys.stops.empty());
}

TEST_F(TextFileTest, NameOfADirectoryNeverRemovesIt) {
    const fs::path sub = dir / "carpeta";
    fs::create_directory(sub);
    output::TextFile t;
    // Lines go to a ".partial" file first, so creation works even though a folder holds the final
    // name. The conflict surfaces in close, which returns false and leaves the written lines in
    // the partial file.
    t.create(sub.string());
    t.appendLine("EMPLEADO|");
    EXPECT_FALSE(t.close());
    EXPECT_NE(t.error().find("a folder has that name"), std::string::npos) << t.error();
    EXPECT_TRUE(fs::is_directory(sub));
    EXPECT_EQ(contents(sub.string() + ".partial"), "EMPLEADO|\r\n");
}

TEST_F(TextFileTest, LinesLongerThanTheHostBufferAreWrittenWhole) {
    const fs::path name = dir / "largo.txt";
    output::TextFile t;
    t.create(name.string());
    t.appendLine(std::string(300, 'z'));
    t.close();
    EXPECT_EQ(contents(name), std::string(300, 'z') + "\r\n");
}

// An amount too wide for its field's picture (the field holds "#") or for
// the column's picture keeps every digit: the column grows. Only a value
// that is not a number gives "#".
TEST_F(TextFileTest, AmountsTooWideKeepEveryDigitInTheirColumn) {
    struct Case {
        const char* what;
        std::function<void(RptGroup&)> set;
        // Follows the heading order: 5 is PORC ACTUAL, 6 BASE TOTAL DEV, 11 BASE SALUD and 12
        // "BASE ".
        std::size_t column;  // 0-based
        const char* text;
    };
    const Case cases[] = {
        {"income of 20,000,000 a month over a semester (n13.2 overflows)", [](RptGroup& r) { r.SALARIO = 120000000; },
         6, "  120,000,000"},
        {"cents rounded at the column's picture", [](RptGroup& r) { r.SALARIO = 123456789.5; }, 6, "  123,456,790"},
        {"wider than the column too", [](RptGroup& r) { r.SALARIO = 12345678901234.0; }, 6, "12,345,678,901,234"},
        {"a negative amount", [](RptGroup& r) { r.BASESAL = -123456789012.25; }, 11, "-123,456,789,012"},
        {"exact decimal stored too wide", [](RptGroup& r) { r.BASE_GRAVA.setScaled(123456789012345678, 2); }, 12,
         "1,234,567,890,123,457.00"},  // the field keeps whole pesos
        {"a percentage of 100 in n5.2", [](RptGroup& r) { r.RFTE_ACT = 100; }, 5, "100.00"},
        {"not a number", [](RptGroup& r) { r.SALARIO = std::nan(""); }, 6, "#############"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case keeps one case's oversized value from reaching the next.
        Fixture f;
        fillEmployee(f);
        c.set(f.rs->rpt);
        std::vector<std::string> cols;
        std::string line = output::detailLine(*f.rs);
        // Takes the text before each bar: for "E001|PEREZ..." the bar is at 4, "E001" is stored
        // and the search resumes at 5. Nothing follows the last bar, so 19 bars give 19 columns.
        for (std::size_t at = 0, bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
            cols.push_back(line.substr(at, bar - at));
        ASSERT_EQ(cols.size(), 19u) << line;
        EXPECT_EQ(cols[c.column], c.text);
    }
    // Every amount at its widest: the line passes the host's 255 characters
    // and is kept whole.
    Fixture f;
    fillEmployee(f);
    // The loop runs over pointers so that the report's own fields are assigned. The value has 15
    // digits, 19 characters with its commas, which is wider than any of these nine columns.
    for (NumField* n :
         {&f.rs->rpt.SALARIO, &f.rs->rpt.DED_OBL, &f.rs->rpt.VAR_VIV, &f.rs->rpt.VAR_SAL, &f.rs->rpt.VAR_DEP,
          &f.rs->rpt.BASE_GRAVA, &f.rs->rpt.SLR_EXN, &f.rs->rpt.BASE_GRAV, &f.rs->rpt.BASE_GRAVM})
        *n = 123456789012345.0;
    const std::string line = output::detailLine(*f.rs);
    EXPECT_GT(line.size(), 255u);
    // Growing columns must not change the number of bars, or a reader splitting the line would
    // misplace the later columns.
    EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 19);
    EXPECT_EQ(line.find('#'), std::string::npos) << line;
}

}  // namespace
}  // namespace srfs
