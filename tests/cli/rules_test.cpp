// The rules of every year from the command line: the project's worked cases
// pass `srfs1 verify`, a case that differs is told and fails, the demo of a
// current semester runs out of the box under the rules of 2023 onward, and
// the record and the trace name the rule set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/cli_support.h"
#include "tests/support/files.h"
#include "tests/support/sqlite_files.h"

namespace fs = std::filesystem;
using srfs::test::queryText;
using srfs::test::quote;
using srfs::test::textLines;

namespace {

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class Rules : public ::testing::Test {
protected:
    void SetUp() override {
        dir = srfs::testcli::makeTempFolder("srfs1-rules-test");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    srfs::testcli::Result srfs1(const std::string& args) { return srfs::testcli::runProgram(dir, args, dir); }
    fs::path dir;
};

TEST_F(Rules, TheProjectsCasesPassVerify) {
    srfs::testcli::Result r = srfs1("verify " + quote(std::string(SRFS_SOURCE_DIR) + "/tests/cases/rules-2016.yaml") +
                                    " " + quote(std::string(SRFS_SOURCE_DIR) + "/tests/cases/rules-2017-2018.yaml") +
                                    " " + quote(std::string(SRFS_SOURCE_DIR) + "/tests/cases/rules-2019-2022.yaml") +
                                    " " + quote(std::string(SRFS_SOURCE_DIR) + "/tests/cases/rules-2023-2026.yaml"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" cases, 0 differ"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DIFFERS"), std::string::npos) << r.out;
}

// A wrong expectation is told with the figure, the value and the source, and
// fails; a case that is not one is refused before anything runs.
TEST_F(Rules, ACaseThatDiffersIsToldAndABadCaseIsRefused) {
    writeFile(dir / "wrong.yaml",
              "name: a wrong percentage\nsource: nowhere\nyear: 2026\nemployee:\n  salary: 20000000\n"
              "expect:\n  percentage: 17.5\n  uvt: 52374\n---\nname: right\nyear: 2026\nemployee:\n"
              "  salary: 3000000\nexpect:\n  percentage: 0\n");
    srfs::testcli::Result r = srfs1("verify wrong.yaml");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(
                  "DIFFERS a wrong percentage (wrong.yaml)\n        percentage is 16.79, the case expects 17.5\n"
                  "        source: nowhere\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ok      right (wrong.yaml)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 cases, 1 differ"), std::string::npos) << r.out;

    const struct {
        const char* text;
        const char* told;
    } bad[] = {
        {"name: x\nyear: 2026\nemployee:\n  salary: 1\n", "expects nothing"},
        {"name: x\nyear: 2026\nemployee:\n  salary: 1\n  bonus: 3\nexpect:\n  uvt: 1\n", "no item 'bonus'"},
        {"name: x\nyear: 2026\nemployee:\n  salary: lots\nexpect:\n  uvt: 1\n", "'lots' is not a number"},
        {"name: x\nyear: 2026\nemployee:\n  salary: 1\nexpect:\n  tax: 1\n", "'tax' is not a figure"},
        {"name: [x\n", "not valid YAML"},
        {"year: 2026\nrules: 2015\nemployee:\n  salary: 1\nexpect:\n  uvt: 1\n", "no rule set '2015'"},
    };
    for (const auto& b : bad) {
        writeFile(dir / "bad.yaml", b.text);
        srfs::testcli::Result e = srfs1("verify bad.yaml");
        EXPECT_EQ(e.status, 2) << b.text << e.err;
        EXPECT_NE(e.err.find(b.told), std::string::npos) << b.text << e.err;
        EXPECT_EQ(textLines(e.err).size(), 1u) << e.err;
    }
}

// `demo --year 2026` and a run of its first semester: the UVT of 2026, the
// law's 7-bracket table, the caps of 2023 onward; the summary, the record and
// the trace heading name the rule set, and --rules takes another one.
TEST_F(Rules, TheDemoOfACurrentSemesterRunsUnderItsYearsRules) {
    ASSERT_EQ(srfs1("demo now.db --year 2026").status, 0);
    srfs::testcli::Result r = srfs1("run now.db --web --from 2026-01-01 --to 2026-06-30");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("srfs1: the rules of 2026, the UVT of 2026\n"), std::string::npos) << r.err;
    const std::string db = (dir / "now.db").string();
    EXPECT_EQ(queryText(db, "SELECT REGLAS || ' ' || ANO FROM SRFS_RUN"), "2026 2026");
    // 2003: the exempt 25 % at 790 UVT a year; 2004: deductions over 1,340
    // UVT a year; 2008: the 39 % bracket.
    EXPECT_EQ(queryText(db,
                        "SELECT group_concat(EMPLEADO || '=' || PORC_RFTE, ' ') FROM (SELECT * FROM EMP "
                        "WHERE EMPLEADO IN ('2003', '2004', '2008') ORDER BY EMPLEADO)"),
              "2003=16.79 2004=21.01 2008=35.32");
    EXPECT_NE(srfs::testcli::recordFigures(db, "EMPLEADO = '2004'").at(0).find("wCorteGlobal$ 36680862\n"),
              std::string::npos);

    // The explanation shows the cut of the global cap, and how it is reached.
    srfs::testcli::Result ex = srfs1("explain now.db 2004 --from 2026-01-01 --to 2026-06-30");
    ASSERT_EQ(ex.status, 0) << ex.err;
    EXPECT_NE(ex.out.find("+  36,680,862.00  Over the global cap: deductions and exempt income over the global cap "
                          "35,090,580.00 of the rules of 2026"),
              std::string::npos)
        << ex.out;
    EXPECT_NE(ex.out.find("global cap: min(165,600,000.00 x 40 %; 1,340 UVT / 12 x 6 x 52,374) = 35,090,580.00"),
              std::string::npos)
        << ex.out;

    // validate and params tell where the company's own values differ from the law's.
    srfs::testcli::exec(
        db,
        "UPDATE ESSO SET VALOR = 52000 WHERE ANO = 2026; UPDATE TIM SET TASA = 30 WHERE CLASE = 'LEY' "
        "AND ANO = 2019 AND DESDE_UVT = 360");
    srfs::testcli::Result v = srfs1("validate now.db --year 2026");
    EXPECT_NE(v.out.find("the UVT of 2026 is 52000, the law's is 52374 (DIAN Resolución 000238 de 2025)"),
              std::string::npos)
        << v.out << v.err;
    EXPECT_NE(v.out.find("the table of class \"LEY\" in force for 2026 (7 brackets) differs from the law's"),
              std::string::npos)
        << v.out;
    srfs::testcli::Result p = srfs1("params now.db --to 2026-06-30");
    EXPECT_NE(p.out.find("UVT 2026: 52000 in ESSO, DIFFERS from the law's 52374"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("GlobalCapUvtYear: 1340 UVT a year (ET art. 336 num. 3 (Ley 2277 de 2022 art. 7)"),
              std::string::npos)
        << p.out;
    srfs::testcli::exec(
        db,
        "UPDATE ESSO SET VALOR = 52374 WHERE ANO = 2026; UPDATE TIM SET TASA = 33 WHERE CLASE = 'LEY' "
        "AND ANO = 2019 AND DESDE_UVT = 360");

    srfs::testcli::exec(db, "UPDATE PAR SET VALOR = '1' WHERE NOMBRE = 'RetDebug'");
    srfs::testcli::Result old = srfs1("run now.db --web --from 2026-01-01 --to 2026-06-30 --rules 2022");
    ASSERT_EQ(old.status, 0) << old.err;
    EXPECT_NE(old.err.find("srfs1: the rules of 2022, the UVT of 2026\n"), std::string::npos) << old.err;
    // Under the rules of 2022 the exempt 25 % is capped at 240 UVT a month only
    // (27,600,000, under the cap); 263.49 UVT a month in the table of 2026.
    EXPECT_EQ(queryText(db, "SELECT PORC_RFTE FROM EMP WHERE EMPLEADO = '2003'"), "15.86");
    // A dry run under another rule set is applied under that set.
    ASSERT_EQ(srfs1("run now.db --web --from 2026-01-01 --to 2026-06-30").status, 0);
    EXPECT_EQ(queryText(db, "SELECT PORC_RFTE FROM EMP WHERE EMPLEADO = '2003'"), "16.79");
    ASSERT_EQ(srfs1("run now.db --web --from 2026-01-01 --to 2026-06-30 --rules 2022 --dry-run").status, 0);
    fs::create_directories(dir / "applied");
    srfs::testcli::Result applied = srfs1("apply now.db last --pathbase " + quote((dir / "applied").string() + "/"));
    EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
    EXPECT_EQ(queryText(db, "SELECT PORC_RFTE FROM EMP WHERE EMPLEADO = '2003'"), "15.86");
    EXPECT_EQ(queryText(db, "SELECT REGLAS FROM SRFS_RUN WHERE KIND = 'apply'"), "2022");

    // explain takes the run of the rule set asked for.
    srfs::testcli::Result ex22 = srfs1("explain now.db 2003 --from 2026-01-01 --to 2026-06-30 --rules 2022");
    ASSERT_EQ(ex22.status, 0) << ex22.err;
    EXPECT_NE(ex22.out.find("=          15.86  Withholding percentage"), std::string::npos) << ex22.out;
    EXPECT_NE(ex22.out.find("limit 240 UVT x 6 months x 52,374 = 75,418,560.00 not reached"), std::string::npos)
        << ex22.out;

    const std::string heading =
        queryText(db,
                  "SELECT RECORD FROM RRU WHERE RECORD LIKE '%INICIA CALCULO SEMESTRAL%' ORDER BY ID DESC LIMIT 1");
    EXPECT_NE(heading.find("RETENCION EN LA FUENTE VERSION 2022 ---"), std::string::npos) << heading;
}

}  // namespace
