// The policy computation of one employee, run whole on the in-memory host:
// income, bonus exclusion, contributions, health contribution, declared
// deductions, exempt income, taxable base and percentage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "policy/policy.h"
#include "tests/support/fixture.h"
#include "tests/withholding/withholding_support.h"

namespace srfs {
namespace {

using test::D;
using test::Fixture;

// An employee hired long before the window; every grouping the computation
// may use is configured, the amounts come from `totals`.
struct PolicyFixture : Fixture {
    explicit PolicyFixture(std::map<std::string, double> totals, bool trace = false) {
        employee("E001", D(2010, 3, 1)).APELLIDOS = "PEREZ GOMEZ";
        test::load2016Table(svc);
        test::accByGrouping(svc, std::move(totals));
        svc.set("PrfAgrup_Cpt_Sl", "SAL");
        RunState& r = *rs;
        r.RetDebug = trace ? 1 : 0;
        r.RetSemBas = "BAS";
        r.RetAgTik = "TIK";
        r.RetSemPen = "PEN";
        r.DENOM_1 = 12;
        r.Denom_2 = 12;
        r.Denom_4 = 12;
        r.PrfDenomina_1 = 12;
        r.PrfDenomina_3 = 12;
        r.prf.Clase_TImp = test::kTableClass;
    }
    std::size_t rowIndex(std::string_view text) const {
        for (std::size_t i = 0; i < db.rru.size(); ++i)
            if (db.rru[i].find(text) != std::string::npos) return i;
        return db.rru.size();
    }
};

TEST(Policy, WorkedExampleGivesTheFieldsAndThePercentage) {
    PolicyFixture f({{"BAS", 60'500'000}, {"TIK", 6'000'000}, {"PEN", 4'800'000.40}, {"SAL", 2'400'000}}, true);
    RunState& rs = *f.rs;
    politica(rs);

    EXPECT_EQ(rs.ERR, 0);
    EXPECT_DOUBLE_EQ(rs.wDedTIK, 500'000);
    EXPECT_DOUBLE_EQ(rs.loc.BASEVLR, 60'000'000);
    EXPECT_DOUBLE_EQ(rs.loc.ING_BRUT, 60'000'000);
    EXPECT_EQ(rs.rpt.BASESAL.text(), "  2,400,000.00");
    EXPECT_EQ(rs.loc.BASE_EXN.text(), "     52,800,000");
    EXPECT_DOUBLE_EQ(rs.SalExcento, 13'200'000);
    EXPECT_EQ(rs.rpt.SALARIO.text(), "60,000,000.00");
    EXPECT_EQ(rs.rpt.DED_OBL.text(), "   4,800,000");
    EXPECT_EQ(rs.rpt.VAR_VIV.text(), "           0");
    EXPECT_EQ(rs.rpt.BASE_GRAVA.text(), "     52,800,000");
    EXPECT_EQ(rs.rpt.SLR_EXN.text(), "13,200,000.00");
    EXPECT_EQ(rs.rpt.BASE_GRAV.text(), "     39,600,000");
    EXPECT_EQ(rs.rpt.BASE_GRAVM.text(), "      3,300,000");
    EXPECT_EQ(rs.rpt.DED_SLD.text(), "     200,000");
    EXPECT_DOUBLE_EQ(rs.wBaseconvertir, 3'300'000);
    EXPECT_DOUBLE_EQ(rs.wBaseTabla, 110.91);
    EXPECT_EQ(rs.rpt.RFTE_ACT.text(), "   2.73");
    EXPECT_EQ(rs.rpt.BASE.text(), "        110.91");

    // The lines of the called steps come between the computation's own.
    EXPECT_TRUE(f.db.hasRow(" Base Gravable      39,600,000 Rpt:Base_gravA      52,800,000 - Exento 13,200,000.00"));
    EXPECT_TRUE(f.db.hasRow("DEVENGADOS AL FINAL 60500000 wDedTIK$ 500000 DivisorTiket$ 12"));
    EXPECT_TRUE(f.db.hasRow("DEVENGADOS despues de Restar wDedTIK$ 60000000 wDedTIK$ 500000"));
    const std::size_t last = f.db.rru.size();
    const std::size_t steps[] = {f.rowIndex("DEVENGADOS AL FINAL 60000000"),
                                 f.rowIndex(" calculaDeducObl "),
                                 f.rowIndex(" VerPorcExc Prf:Exn_Sem 25"),
                                 f.rowIndex(" EN DED_SAL "),
                                 f.rowIndex(" Total Deducible Salud obligatoria 200000 base   2,400,000.00"),
                                 f.rowIndex(" VAR_TRAB PRF:Vrb_Sld 0"),
                                 f.rowIndex(" Base Calcular Exento      52,800,000 Devengados 60000000"),
                                 f.rowIndex(" CalculaSalExc Exento 13200000"),
                                 f.rowIndex(" Base Gravable      52,800,000 Ingresos 60,000,000.00"),
                                 f.rowIndex(" - Exento rpt:slr_exn 13,200,000.00"),
                                 f.rowIndex(" Ubica_RFT % Retencion     2.73")};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_LT(steps[i], last) << "line " << i << " missing";
        if (i > 0) { EXPECT_LT(steps[i - 1], steps[i]) << "line " << i << " out of order"; }
    }
}

// Every line of the computation, of the exempt income and of the table, in
// full and in order, for the worked example; with tracing off only the
// income line is written.
TEST(Policy, TraceLinesInFullAndInOrder) {
    const std::map<std::string, double> totals = {{"BAS", 60'500'000},
                                                  {"TIK", 6'000'000},
                                                  {"PEN", 4'800'000.40},
                                                  {"SAL", 2'400'000}};
    {
        PolicyFixture f(totals, true);
        f.svc.set("Prf:TipExe", "LABORAL");
        f.rs->RteBaseMes = "S";
        politica(*f.rs);
        ASSERT_EQ(f.rs->ERR, 0);
        const std::string z12 = std::string(11, ' ') + "0";
        const std::vector<std::string> expected = {
            " despues de calculaTIKE wDedTIK$ 500000 RteBaseMes S",
            "DEVENGADOS AL FINAL 60500000 wDedTIK$ 500000 DivisorTiket$ 12",
            "",
            "DEVENGADOS despues de Restar wDedTIK$ 60000000 wDedTIK$ 500000",
            "DEVENGADOS AL FINAL 60000000",
            "",
            " VerPorcExc Prf:Exn_Sem 25 Prf:TipExe LABORAL",
            " Total Deducible Salud obligatoria 200000 base   2,400,000.00 Prf:TipExe LABORAL",
            " Total Deducible " + z12 + " Salud 0 Vivienda 0 Dependiente 0",
            " Base Calcular Exento      52,800,000 Devengados 60000000 Deducciones obligatoria 4800000.4 Salud 0 "
            "Vivienda 0 Dependiente 0 Salud obligatoria   2,400,000.00",
            " CalculaSalExc Exento 13200000 Base      52,800,000 % exento 0.25",
            " VerTope RetTopeExn 0 Base      52,800,000 SalExcento$ 13200000 PrfTopeExn1 0 PrfTopeExn2 0",
            " RetTopeExn 7140720 RetVlrUVT 29753 RteBaseMes S Denom_2$ 12 Denom_4$ 12",
            " CONVERTIDO ANUAL PrfTopeExn 85688640",
            " Fin CalculaSalExc Exento Total 13200000 Base Exento      52,800,000 tipo Tope : RetTpTopeExn  % exento "
            "0.25",
            " RteBaseMes  S SalExcento$ 13200000 LOC:BASEVLR 60000000 wDedObl$ 4800000.4 wDed$ 0 RteBaseMes S "
            "Denom_1$ 12",
            " Base Gravable      52,800,000 Ingresos 60,000,000.00 - Deducciones    4,800,000 Var Vivienda " + z12 +
                " Var Prepagada " + z12 + " Variable dependiente " + z12 + " Salud obligatoria   2,400,000.00",
            " Base Gravable      39,600,000 Rpt:Base_gravA      52,800,000 - Exento 13,200,000.00",
            " Base Gravable      39,600,000 Ingresos 60,000,000.00 - Deducciones    4,800,000 - Exento rpt:slr_exn "
            "13,200,000.00 Var Vivienda " +
                z12 + " Var Prepagada " + z12 + " Variable dependiente " + z12 + " Salud obligatoria      200,000",
            " Base de Tabla 110.91 wBaseconvertir$  3300000 w_TImp#  1 PRF:Clase_TImp RF16 VlrUVT 29753",
            " Base de Tabla 110.91 Tasa Marginal  0.19 Descuento UVT  95 Adicion UVT 0 Impuesto$ " +
                traceNumber((110.91 - 95) * 0.19) + " Tarifa " + traceNumber((110.91 - 95) * 0.19 / 110.91 * 100) +
                " VlrUVT 29753",
            " Ubica_RFT % Retencion     2.73 tasa marginal Variable 1 Tabla 19 el descuento de UVT Variable 2 Tabla "
            "95 las UVT a adicionar Variable 3 Tabla 0 Impuesto$ " +
                traceNumber((110.91 - 95) * 0.19) + " RPT:Base         110.91",
        };
        // Each expected line, in order, among the rows of every step.
        std::size_t at = 0;
        for (const std::string& line : expected) {
            while (at < f.db.rru.size() && f.db.rru[at] != line) ++at;
            ASSERT_LT(at, f.db.rru.size()) << "missing or out of order: [" << line << "]";
            ++at;
        }
        // Line 7 shows the exempt type at its 15 characters.
        EXPECT_EQ(f.rs->prf.TipExe.str(), fitText("LABORAL", 15));
    }
    {
        PolicyFixture f(totals, false);
        politica(*f.rs);
        ASSERT_EQ(f.rs->ERR, 0);
        EXPECT_EQ(f.db.rru, std::vector<std::string>{"DEVENGADOS AL FINAL 60000000"});
        EXPECT_EQ(f.rs->rpt.RFTE_ACT.text(), "   2.73");
    }
}

// One employee with every deduction and cap at once: pension capped at 5 %
// of the income, health contribution capped at 400,000 a month and stored,
// prepaid health and dependents at their default caps, housing under its
// cap, exempt income at a configured monthly cap of 500,000.
TEST(Policy, EveryDeductionAndCapAtOnce) {
    PolicyFixture f({{"BAS", 96'000'000}, {"PEN", 10'000'000}, {"SAL", 7'200'000}});
    RunState& rs = *f.rs;
    f.svc.set("RetTopeSalud", "400000");
    f.svc.set("Prf:VaribSldObl", "DEDSALUD");
    f.svc.set("PorcDep", "15");
    f.svc.set("RetTopeExn", "5000");
    f.svc.workVars = {{3, 500'000}, {4, 1'000'000}, {5, 1}};
    rs.prf.Prc_Obl = 5;
    rs.prf.Vrb_Sld = 3;
    rs.prf.N_Var_Trab = 4;
    rs.prf.Vrb_Dep = 5;
    rs.RetSinActEMP = "N";
    politica(rs);
    ASSERT_EQ(rs.ERR, 0);

    const double uvt = test::kUvt2016;
    EXPECT_DOUBLE_EQ(rs.wDedTop, 4'800'000);
    EXPECT_EQ(rs.rpt.BASESAL.text(), "  4,800,000.00");
    EXPECT_DOUBLE_EQ(rs.wDedsld, 400'000);
    EXPECT_EQ(f.db.emv.at({"E001", "DEDSALUD"}).VALOR.str(), "400000");
    EXPECT_DOUBLE_EQ(rs.DedSld, 16 * 12 * uvt);  // 5,712,576
    EXPECT_DOUBLE_EQ(rs.DedViv, 12'000'000);
    EXPECT_DOUBLE_EQ(rs.DedDep, 32 * 12 * uvt);  // 11,425,152
    EXPECT_EQ(rs.rpt.VAR_SAL.text(), "   5,712,576");
    EXPECT_EQ(rs.rpt.VAR_DEP.text(), "  11,425,152");
    EXPECT_EQ(rs.rpt.TOT_DED.text(), "  29,137,728");
    EXPECT_EQ(rs.loc.BASE_EXN.scaled(0), 57'262'272);
    EXPECT_DOUBLE_EQ(rs.SalExcento, 6'000'000);
    EXPECT_EQ(rs.rpt.BASE_GRAVA.scaled(0), 57'262'272);
    EXPECT_EQ(rs.rpt.BASE_GRAV.scaled(0), 51'262'272);
    EXPECT_EQ(rs.rpt.BASE_GRAVM.scaled(0), 4'271'856);
    EXPECT_DOUBLE_EQ(rs.wBaseTabla, 143.58);
    EXPECT_EQ(rs.rpt.RFTE_ACT.text(), "   6.43");
}

// The exempt base uses the unrounded amounts, the taxable base the amounts as
// printed: income 10,000,000.30 and contributions 1,000,000.60.
TEST(Policy, TaxableBaseUsesTheFieldsAsStored) {
    PolicyFixture f({{"BAS", 10'000'000.30}, {"PEN", 1'000'000.60}});
    RunState& rs = *f.rs;
    politica(rs);
    ASSERT_EQ(rs.ERR, 0);
    EXPECT_EQ(rs.rpt.DED_OBL.text(), "   1,000,001");
    EXPECT_EQ(rs.loc.BASE_EXN.scaled(0), 9'000'000);  // 8,999,999.70 rounded
    EXPECT_EQ(rs.rpt.SALARIO.text(), "10,000,000.30");
    EXPECT_EQ(rs.rpt.BASE_GRAVA.scaled(0), 8'999'999);  // 10,000,000.30 - 1,000,001
    EXPECT_EQ(rs.rpt.SLR_EXN.text(), " 2,250,000.00");
    EXPECT_EQ(rs.rpt.BASE_GRAV.scaled(0), 6'749'999);
}

// A taxable base of 1,000 (income 1,333, exempt 333.25, 999.75 rounded):
// the printed monthly base is 83, the table works with 83.333...
TEST(Policy, MonthlyBaseIsPrintedWholeButUsedUnrounded) {
    PolicyFixture f({{"BAS", 1'333}});
    RunState& rs = *f.rs;
    politica(rs);
    ASSERT_EQ(rs.ERR, 0);
    EXPECT_EQ(rs.rpt.SLR_EXN.text(), "       333.25");
    EXPECT_EQ(rs.rpt.BASE_GRAV.scaled(0), 1'000);
    EXPECT_EQ(rs.rpt.BASE_GRAVM.text(), "             83");
    EXPECT_DOUBLE_EQ(rs.wBaseconvertir, 1000.0 / 12);
}

// A negative health total is subtracted with its sign and raises both bases.
TEST(Policy, NegativeHealthTotalRaisesTheBases) {
    PolicyFixture f({{"BAS", 12'000'000}, {"SAL", -50'000}});
    RunState& rs = *f.rs;
    politica(rs);
    ASSERT_EQ(rs.ERR, 0);
    EXPECT_EQ(rs.rpt.BASESAL.text(), "    -50,000.00");
    EXPECT_EQ(rs.loc.BASE_EXN.scaled(0), 12'050'000);
    EXPECT_EQ(rs.rpt.BASE_GRAVA.scaled(0), 12'050'000);
}

// No positive income: ERR# 1, the two lines even with tracing off, no later
// step runs and the report fields keep what they held.
TEST(Policy, NoPositiveIncomeStopsWithTheTwoLines) {
    for (double tik : {6'000'000.0 * 12, 7'000'000.0 * 12}) {
        PolicyFixture f({{"BAS", 6'000'000}, {"TIK", tik}, {"PEN", 100'000}});
        RunState& rs = *f.rs;
        rs.rpt.SALARIO = 123.0;
        politica(rs);
        EXPECT_EQ(rs.ERR, 1);
        const std::string income = tik == 6'000'000.0 * 12 ? "0" : "-1000000";
        EXPECT_EQ(f.db.rru.size(), 2u);
        EXPECT_TRUE(f.db.hasRow("DEVENGADOS AL FINAL " + income));
        EXPECT_EQ(f.db.rowsWith("Empleado sin acumulado ").at(0),
                  "Empleado sin acumulado " + fitText("E001", 20) + " PEREZ GOMEZ");
        EXPECT_EQ(rs.rpt.SALARIO.text(), "       123.00");
        EXPECT_EQ(f.svc.reads("RetTopeDedObl"), 0);
        EXPECT_EQ(f.svc.reads("PrfAgrup_Cpt_Sl"), 0);
        EXPECT_TRUE(f.svc.tabimpBases.empty());
    }
}

// A zero income divisor leaves the employee not calculable before any field
// of the taxable base is divided.
TEST(Policy, ZeroIncomeDivisorStopsTheComputation) {
    PolicyFixture f({{"BAS", 12'000'000}});
    RunState& rs = *f.rs;
    rs.DENOM_1 = 0;
    rs.rpt.RFTE_ACT = 9.0;
    politica(rs);
    EXPECT_EQ(rs.ERR, 2);
    EXPECT_TRUE(f.db.hasRow(" Empleado no calculable, divisor en cero DENOM_1$"));
    EXPECT_EQ(rs.rpt.BASE_GRAVM.text(), std::string(15, ' '));
    EXPECT_EQ(rs.rpt.RFTE_ACT.text(), "   9.00");
    EXPECT_TRUE(f.svc.tabimpBases.empty());
}

// An income too wide for the income column prints as "#" but still enters
// the taxable base: the percentage is that of the whole income.
TEST(Policy, IncomeTooWideForItsColumnStillCounts) {
    PolicyFixture f({{"BAS", 150'000'000}});
    RunState& rs = *f.rs;
    politica(rs);
    ASSERT_EQ(rs.ERR, 0);
    EXPECT_EQ(rs.rpt.SALARIO.text(), std::string(13, '#'));
    EXPECT_EQ(rs.rpt.SALARIO.value(), 0);
    EXPECT_EQ(rs.rpt.SLR_EXN.text(), "37,500,000.00");
    EXPECT_EQ(rs.rpt.BASE_GRAV.scaled(0), 112'500'000);
    // 9,375,000 a month is 315.09 UVT: 28 % from 150 plus 10 UVT.
    EXPECT_DOUBLE_EQ(rs.wBaseTabla, 315.09);
    EXPECT_EQ(rs.rpt.RFTE_ACT.text(), "  17.84");
}

// The taxable base lives in "n15" fields, which hold 999,999,999,999: a base
// that rounds to more is not read back as 0 (a false 0 %) but leaves the
// employee not calculable, with a line whatever the switch and the reason
// in his outcome; one that still fits is calculated as before.
TEST(Policy, ATaxableBaseTooWideForItsFieldIsNotCalculated) {
    struct Case {
        double income;
        bool fits;
        const char* line;
    };
    for (const Case& c : {
             Case{999'999'999'999.49, true, ""},
             Case{999'999'999'999.50, false,
                  " Empleado no calculable, la base gravable 999,999,999,999.50 no cabe en RPT:BASE_GRAVA"},
             Case{1'500'000'000'000.00, false,
                  " Empleado no calculable, la base gravable 1,500,000,000,000.00 no cabe en RPT:BASE_GRAVA"},
         }) {
        SCOPED_TRACE(c.income);
        PolicyFixture f({{"BAS", c.income}});
        RunState& rs = *f.rs;
        rs.rpt.RFTE_ACT = 9.0;
        politica(rs);
        if (c.fits) {
            ASSERT_EQ(rs.ERR, 0);
            EXPECT_EQ(rs.rpt.BASE_GRAVA.text(), "999,999,999,999");
            EXPECT_GT(rs.rpt.RFTE_ACT.value(), 30.0);
            EXPECT_TRUE(f.db.rowsWith(" Empleado no calculable").empty());
            continue;
        }
        EXPECT_EQ(rs.ERR, 2);
        EXPECT_EQ(rs.rpt.BASE_GRAVA.text(), std::string(15, '#'));
        const auto rows = f.db.rowsWith(" Empleado no calculable");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], std::string(c.line) + " EMP:EMPLEADO E001 PEREZ GOMEZ");
        EXPECT_NE(rs.outcome.reason.find("does not fit RPT:BASE_GRAVA"), std::string::npos) << rs.outcome.reason;
        // No bracket was looked up and the percentage was left as it was.
        EXPECT_TRUE(f.svc.tabimpBases.empty());
        EXPECT_EQ(rs.rpt.RFTE_ACT.text(), "   9.00");
    }
}

}  // namespace
}  // namespace srfs
