// The worked example of the policy computation, as a payroll clerk would run
// it: a small company loaded into a database made by `srfs1 init`, a web-mode
// run of the real program, and the figures read back from the text file, the
// employee row and the employee variable.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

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
using srfs::test::execSql;
using srfs::test::fileLines;
using srfs::test::queryText;
using srfs::test::quote;
using srfs::test::readFile;
using srfs::test::textLines;

namespace {

int run(const std::string& args, const fs::path& dir) { return srfs::testcli::runProgram(dir, args, dir).status; }

// W1, the worked example: income of the window 60,500,000; bonuses of
// 6,000,000 (500,000 a month over 12); mandatory contributions 4,800,000.40;
// health contribution 2,400,000; denominators of 12 months; exempt share 25 %;
// UVT 29,753; the 2016 table.
//
// W2 meets every deduction and every cap at once (its settings are its own
// PAR rows; the profile's work variables and 30 % pension cap leave W1 as it
// is, since W1 declares nothing and contributes less than the cap):
// - income 90,000,000; bonuses 24,000,000 = 2,000,000 a month, wage base
//   7,500,000 a month under 310 UVT, bonus cap 41 UVT = 1,219,873:
//   income 88,780,127;
// - contributions 30,000,000, capped to 30 % = 26,634,038.10, then to the
//   legal maximum of 500 UVT = 14,876,500;
// - health 4,000,000 capped to 300,000 a month x 12 = 3,600,000 (300,000 a
//   month stored);
// - prepaid health 600,000 a month x 12 = 7,200,000, capped to 16 x 12 UVT
//   = 5,712,576; housing 1,000,000 a month capped to 30 UVT = 892,590, x 12
//   = 10,711,080; dependents 20 % of 88,780,127 = 17,756,025.40, capped to
//   32 x 12 UVT = 11,425,152;
// - exempt base 42,454,819, 25 % = 10,613,704.75, capped to 1,000 x 100 a
//   month x 12 = 1,200,000;
// - taxable base 41,254,819, 3,437,902 a month, 115.55 UVT: 19 % from 95,
//   3.9045 UVT of tax, 3.38 %.
constexpr const char* kCompany = R"sql(
INSERT INTO PRF(CLASE_TIMP, N_VAR_TRAB, VRB_SLD, PRC_OBL, EXN_SEM) VALUES ('RF16', 2, 1, 30, 25);
INSERT INTO ESSO(TABLA, ANO, VALOR) VALUES ('UVT', 2015, 28279), ('UVT', 2016, 29753);
INSERT INTO TIM(CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT) VALUES
  ('RF16', NULL, 95, 0, 0, 0), ('RF16', 95, 150, 19, 95, 0),
  ('RF16', 150, 360, 28, 150, 10), ('RF16', 360, NULL, 33, 360, 69);
INSERT INTO CPT(CONCEPTO, NOMBRE) VALUES ('RTF1', 'Retencion semestral');
INSERT INTO VSY(SAL_MIN_LEGA, SAL_MIN_EMPR, SAL_MIN_CONV, PORC_SAL_INT, REL_SALIN)
  VALUES (689455, 689455, 689455, 30, 'I');
INSERT INTO TNM(CODIGO, NOMBRE) VALUES ('Q1', 'Quincenal');
INSERT INTO EMP(EMPLEADO, APELLIDOS, NOMBRES, F_ANTIGUEDAD, NOMINA, REL_LABORAL, PROCEDIMTO, PORC_RFTE,
                COD_AUX, ESTADO, IND_P_LIQ)
  VALUES ('W1', 'PEREZ GOMEZ', 'ANA', '2010-01-01', 'Q1', 'N', '2', 1.5, 'AUX1', '', '1'),
         ('W2', 'DIAZ RUIZ', 'LUIS', '2011-02-01', 'Q1', 'N', '2', 7.456, 'AUX2', '', '1');
INSERT INTO AGR(AGRUPACION, CONCEPTO, FACTOR) VALUES
  ('BAS', 'SUEL', 1), ('TIK', 'BONO', 1), ('PEN', 'PENS', 1), ('SAL', 'SALU', 1);
INSERT INTO MOV(EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD) VALUES
  ('W1', 'SUEL', '2016-01-15', 30000000, 0), ('W1', 'SUEL', '2016-06-30', 30500000, 0),
  ('W1', 'BONO', '2016-03-31', 6000000, 0),
  ('W1', 'PENS', '2016-01-01', 2400000.20, 0), ('W1', 'PENS', '2016-06-15', 2400000.20, 0),
  ('W1', 'SALU', '2016-02-29', 2400000, 0),
  ('W1', 'SUEL', '2015-12-31', 99000000, 0), ('W1', 'SUEL', '2016-07-01', 99000000, 0),
  ('W2', 'SUEL', '2016-01-31', 45000000, 0), ('W2', 'SUEL', '2016-04-30', 45000000, 0),
  ('W2', 'BONO', '2016-05-31', 24000000, 0), ('W2', 'PENS', '2016-06-30', 30000000, 0),
  ('W2', 'SALU', '2016-03-31', 4000000, 0);
INSERT INTO VTR(EMPLEADO, NUMERO, VALOR) VALUES ('W2', 1, 600000), ('W2', 2, 1000000), ('W2', 3, 1);
INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES
  ('RTF1', 'RetSemBas', '', 'BAS'), ('RTF1', 'RetAgTik', '', 'TIK'), ('RTF1', 'RetSemPen', '', 'PEN'),
  ('RTF1', 'PrfAgrup_Cpt_Sl', '', 'SAL'), ('RTF1', 'Prf:VaribSldObl', '', 'SALUDOBL'),
  ('RTF1', 'RetSemDenB', '', '12'), ('RTF1', 'RetSemDenP', '', '12'),
  ('RTF1', 'RetSemDenS', '', '12'), ('RTF1', 'RetSemDenD', '', '12'), ('RTF1', 'PRF:Vrb_Dep', '', '3'),
  ('RTF1', 'RetAgBaseTik', 'W2', 'BAS'), ('RTF1', 'TopDed', 'W2', '500'),
  ('RTF1', 'RetTopeSalud', 'W2', '300000'), ('RTF1', 'RetTopViv', 'W2', '30'),
  ('RTF1', 'PorcDep', 'W2', '20'), ('RTF1', 'RetTopeExn', 'W2', '1000');
)sql";

TEST(WorkedExample, RealWebRunGivesTheFiguresInTheTextFileTheEmployeesAndTheVariables) {
    const fs::path dir = srfs::testcli::makeTempFolder("srfs1-worked");
    ASSERT_FALSE(dir.empty());
    const fs::path db = dir / "company.db";
    ASSERT_EQ(run("init " + quote(db.string()), dir), 0);
    execSql(db, kCompany);

    ASSERT_EQ(run("run " + quote(db.string()) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " +
                      quote(dir.string() + "/"),
                  dir),
              0)
        << ::testing::PrintToString(textLines(readFile(dir / "stderr.txt")));

    // The movements outside the window (31 December and 1 July) do not count.
    const auto lines = fileLines(dir / "SRFS1.txt");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "W1|PEREZ GOMEZ ANA|2|2| 1.50| 2.73|   60,000,000|   4,800,000|         0|         0|         0|"
              "   2,400,000|  52,800,000.00|     13,200,000|  39,600,000.00|   3,300,000.00|         110.91|"
              "01.01.2010|12.00|");
    EXPECT_EQ(lines[2],
              "W2|DIAZ RUIZ LUIS|2|2| 7.46| 3.38|   88,780,127|  14,876,500|10,711,080| 5,712,576|11,425,152|"
              "   3,600,000|  42,454,819.00|      1,200,000|  41,254,819.00|   3,437,902.00|         115.55|"
              "01.02.2011|12.00|");
    // The new percentage and procedure are written back; the monthly health
    // contribution (2,400,000 over 12 months) is stored as the variable.
    EXPECT_EQ(queryText(db, "SELECT PORC_RFTE || ' ' || PROCEDIMTO FROM EMP WHERE EMPLEADO = 'W1'"), "2.73 2");
    EXPECT_EQ(queryText(db,
                        "SELECT VALOR || ' ' || COD_AUX FROM EMV WHERE EMPLEADO = 'W1' AND VARIABLE = 'SALUDOBL'"),
              "200000 AUX1");
    EXPECT_EQ(queryText(db, "SELECT PORC_RFTE || ' ' || PROCEDIMTO FROM EMP WHERE EMPLEADO = 'W2'"), "3.38 2");
    EXPECT_EQ(queryText(db,
                        "SELECT VALOR || ' ' || COD_AUX FROM EMV WHERE EMPLEADO = 'W2' AND VARIABLE = 'SALUDOBL'"),
              "300000 AUX2");
    // With tracing off the trace holds only the lines written whatever the switch.
    EXPECT_EQ(queryText(db, "SELECT group_concat(RECORD, '|') FROM RRU WHERE RECORD NOT LIKE '  iniciando %'"),
              "DEVENGADOS AL FINAL 60000000|DEVENGADOS AL FINAL 88780127");

    std::error_code ec;
    if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

}  // namespace
