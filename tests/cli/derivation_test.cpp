// The derivation of the percentage in words: told from the run's record, and
// its arithmetic closes, figure by figure as shown, for every calculated
// employee of the demo company.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "cli/records/derivation.h"
#include "tests/cli/cli_support.h"

namespace srfs::testcli {
namespace {

using srfs::cli::Derivation;
using srfs::cli::derivationInWords;
using srfs::cli::parseFigures;

// A figure as shown ("58,463,333.00", "19 %") read back.
double shown(const Derivation& d, const std::string& key) {
    for (const auto& s : d.steps)
        if (s.key == key) {
            std::string t;
            for (char c : s.figure)
                if (c != ',' && c != ' ' && c != '%') t += c;
            return std::strtod(t.c_str(), nullptr);
        }
    ADD_FAILURE() << "no step " << key;
    return NAN;
}

std::string ruleOf(const Derivation& d, const std::string& key) {
    for (const auto& s : d.steps)
        if (s.key == key) return s.rule;
    return {};
}

// Half away from zero, at the given decimals.
double rounded(double v, int decimals) {
    const double k = std::pow(10.0, decimals);
    return std::round(v * k) / k;
}

class DerivationTest : public CliTest {
protected:
    // The program in Spanish: the other locale variables unset.
    Out spanish(const std::string& args) {
        return srfs1("--version >/dev/null && env -u LC_ALL -u LANGUAGE -u LC_MESSAGES LANG=es_CO.UTF-8 " +
                     q(SRFS1_EXE) + " " + args);
    }
};

TEST_F(DerivationTest, ChainClosesForEveryEmployeeOfTheDemoCompany) {
    const std::string db = demo();
    const std::string run = webRun(db, " --dry-run");
    const std::string calculated = "RUN = '" + run + "' AND NEW_PORC_RFTE IS NOT NULL";
    const auto rows =
        query(db, "SELECT EMPLEADO, NEW_PORC_RFTE FROM SRFS_RUN_EMP WHERE " + calculated + " ORDER BY SEQ");
    const auto allFigures = recordFigures(db, calculated);
    ASSERT_GE(rows.size(), 10u);
    ASSERT_EQ(rows.size(), allFigures.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& row = rows[i];
        const auto a = row.find('|');
        const std::string emp = row.substr(0, a);
        const double recorded = std::strtod(row.substr(a + 1).c_str(), nullptr);
        const std::string& figures = allFigures[i];
        SCOPED_TRACE("employee " + emp);
        const Derivation d = derivationInWords(figures, "2016");
        ASSERT_TRUE(d.complete);
        const auto f = parseFigures(figures);

        // Income less the five deductions, rounded to the peso.
        const double net = shown(d, "income") - shown(d, "pension") - shown(d, "housing") - shown(d, "prepaid") -
                           shown(d, "dependents") - shown(d, "health");
        EXPECT_DOUBLE_EQ(rounded(net, 0), shown(d, "net"));
        // The exempt share of its base, within its limit.
        const double share = rounded(f.at("LOC:BASE_EXN") * f.at("wPrcExn$"), 2);
        EXPECT_NEAR(shown(d, "exempt"), std::min(share, rounded(f.at("RetTopeExn$"), 2)), 0.0051);
        const bool bites = share >= f.at("RetTopeExn$");
        EXPECT_EQ(ruleOf(d, "exempt").find("not reached") == std::string::npos, bites) << ruleOf(d, "exempt");
        EXPECT_DOUBLE_EQ(rounded(shown(d, "net") - shown(d, "exempt"), 0), shown(d, "taxable"));
        // Monthly base, base in UVT, bracket, tax and percentage.
        EXPECT_NEAR(shown(d, "taxable") / shown(d, "divisor"), shown(d, "monthly"), 0.0051);
        const double units = shown(d, "base_uvt");
        EXPECT_NEAR(shown(d, "monthly") / shown(d, "uvt"), units, 0.0051);
        EXPECT_GT(units, f.at("TIM:DESDE_UVT"));
        if (f.at("TIM:HASTA_UVT") > 0) { EXPECT_LE(units, f.at("TIM:HASTA_UVT")); }
        const double rate = shown(d, "bracket");
        const double tax = (units - f.at("TIM:DESCUENTO_UVT")) * rate / 100 + f.at("TIM:ADICION_UVT");
        EXPECT_NEAR(shown(d, "tax"), tax, 0.00005 + 1e-9);
        const double pct = units == 0 ? 0 : shown(d, "tax") / units * 100;
        EXPECT_NEAR(shown(d, "table"), pct, 0.0051);
        // The percentage is the table's, or 0 by the procedure-1 rules, which say so.
        EXPECT_DOUBLE_EQ(shown(d, "percentage"), recorded);
        if (shown(d, "percentage") != shown(d, "table")) {
            EXPECT_EQ(shown(d, "percentage"), 0);
            EXPECT_NE(ruleOf(d, "percentage").find("procedure 1"), std::string::npos);
        }
    }
}

TEST_F(DerivationTest, ExplainStartsWithTheChainInWords) {
    const std::string db = demo();
    Out r = srfs1("explain " + q(db) + " 1001 --from 2016-01-01 --to 2016-06-30");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto chain = r.out.find("Derivation of the percentage of employee 1001");
    const auto trace = r.out.find("Trace of employee 1001");
    ASSERT_NE(chain, std::string::npos) << r.out;
    EXPECT_LT(chain, trace);
    for (const char* line : {"Income of the period", "Mandatory pension and AFC", "limit 30 %", "Exempt income",
                             "limit 240 UVT", "Monthly taxable base", "UVT value 2016", "Monthly base in UVT",
                             "Marginal rate", "Tax in UVT", "Withholding percentage"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    // An employee the run leaves out has no chain, and says so.
    r = srfs1("explain " + q(db) + " 1019 --from 2016-01-01 --to 2016-06-30");
    EXPECT_NE(r.out.find("(no percentage: the employee was not calculated"), std::string::npos) << r.out;
}

TEST(DerivationWords, CapsThatBiteAreSaidToBite) {
    // A pension cap of 10 % that bit and an exempt income held at its limit.
    const std::string figures =
        "LOC:BASEVLR 1000000\nwDedTIK$ 0\nwDedTop$ 100000\nRetVlrUVT 100\nRPT:SALARIO 1000000\nRPT:DED_OBL 100000\n"
        "RPT:VAR_VIV 0\nRPT:VAR_SAL 0\nRPT:VAR_DEP 0\nRPT:BASESAL 0\nRPT:BASE_GRAVA 900000\nRPT:SLR_EXN 24000\n"
        "LOC:BASE_EXN 900000\nwPrcExn$ 0.25\nRetTopeExn$ 24000\nDenom_4$ 1\nBASEVLR$ 1000000\nPRF:Prc_Obl 10\n"
        "TopDed$ 380000\nw_TImp# 0\nRPT:BASE_GRAV 876000\nDENOM_1$ 1\nwBaseconvertir$ 876000\nwBaseTabla$ 8760\n"
        "RPT:RFTE_ACT 0\n";
    const Derivation d = derivationInWords(figures, "2016");
    EXPECT_NE(ruleOf(d, "pension").find("limit 10 % of 1,000,000.00 = 100,000.00 reached"), std::string::npos)
        << ruleOf(d, "pension");
    EXPECT_NE(ruleOf(d, "exempt").find("limit 240 UVT x 1 months x 100 = 24,000.00 reached"), std::string::npos)
        << ruleOf(d, "exempt");
    EXPECT_NE(ruleOf(d, "bracket").find("no bracket"), std::string::npos);
    // A record without figures has no chain; one made before the fields
    // were kept is told as far as it goes and marked partial.
    EXPECT_TRUE(derivationInWords("", "2016").steps.empty());
    const Derivation old = derivationInWords("LOC:BASEVLR 1000\nRPT:RFTE_ACT 1.5\n", "2016");
    EXPECT_FALSE(old.complete);
    EXPECT_NE(srfs::cli::derivationText(old).find("an older record"), std::string::npos);
    // A record with the chain but without the steps' details says so at
    // each step it cannot detail, rather than guessing.
    const Derivation chainOnly = derivationInWords(figures, "2016");
    EXPECT_TRUE(chainOnly.complete);
    EXPECT_FALSE(chainOnly.detailed);
    EXPECT_NE(srfs::cli::derivationText(chainOnly).find("was not recorded"), std::string::npos);
}

// The steps an audit found missing, each named with its figures, for the
// demo's employees who show them; the default explanation comes from the
// newest recorded run, --run from the one named.
TEST_F(DerivationTest, TheStepsOfTheDemoEmployeesAreNamedWithTheirFigures) {
    const std::string db = demo();
    const std::string run = webRun(db, " --dry-run");
    const struct {
        const char* employee;
        std::vector<const char*> lines;
    } cases[] = {
        {"1002",
         {"late entry: hired on 2016-03-16", "days from the entry date to the period end: 105", "105 / 30 = 3.5"}},
        {"1003", {"plus the days of earlier service periods: 150 + 19 = 169", "169 / 30 = 5.6333333333"}},
        {"1004", {"15 days of absence in the window, out of 360: (360 - 15) x 6 / 360 = 5.75"}},
        {"1013",
         {"integral salary: the benefit share of 30 % is not income: 131,266,667.00 x (100 - 30) % = 91,886,666.90",
          "the accrued-income grouping (RetSemDev) of the window, 131,266,667.00"}},
        {"1016",
         {"Housing interest: from the payroll grouping, which replaces the declaration",
          "declared (work variable PRF:N_Var_Trab): 1,000,000.00", "7,120,000.00 / 6 = 1,186,666.67",
          "min(1,186,666.67; 17,851,800.00) = 1,186,666.67", "1,186,666.67 x 6 = 7,120,000.00"}},
    };
    for (const auto& c : cases) {
        for (const std::string& how : {std::string(), " --run " + run}) {
            Out r = srfs1("explain " + q(db) + " " + c.employee + " --from 2016-01-01 --to 2016-06-30" + how);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("from run " + run + " "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("told from the recorded run " + run), std::string::npos) << r.out;
            for (const char* line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        }
    }
    // The bonus exclusion, in Spanish: a synthetic company that excludes
    // bonuses, its derivation told in the user's language.
    const std::string syn = (dir / "syn.db").string();
    ASSERT_EQ(srfs1("demo " + q(syn) + " --employees 12 --seed 5").status, 0);
    Out es = spanish("explain " + q(syn) + " 00000003 --from 2016-01-01 --to 2016-06-30");
    ASSERT_EQ(es.status, 0) << es.err;
    EXPECT_NE(es.out.find("Ingresos del período"), std::string::npos) << es.out;
    EXPECT_NE(es.out.find("registrada como explicación"), std::string::npos) << es.out;
    EXPECT_NE(es.out.find("bono mensual: el agrupamiento de bonos (RetAgTik)"), std::string::npos) << es.out;
    // An explanation is never the run `apply last` reviews.
    Out a = srfs1("apply " + q(syn) + " last");
    EXPECT_NE(a.err.find("has no dry run of the recalculation yet"), std::string::npos) << a.err;
}

// A run recorded before the steps' details were kept: explain tells its
// chain and says at each step that the detail was not recorded; apply
// compares the figures both records hold.
TEST_F(DerivationTest, AnOlderRecordIsToldAsFarAsItGoesAndStillApplies) {
    const std::string db = demo();
    const std::string run = webRun(db, " --dry-run");
    // Its rows as such a record holds them: text, up to the steps' details.
    const auto seqs = query(db, "SELECT SEQ FROM SRFS_RUN_EMP WHERE RUN = '" + run + "' ORDER BY SEQ");
    const auto figures = recordFigures(db, "RUN = '" + run + "'");
    ASSERT_EQ(seqs.size(), figures.size());
    for (std::size_t i = 0; i < seqs.size(); ++i)
        query(db, "UPDATE SRFS_RUN_EMP SET FIGURES_PACKED = NULL, FIGURES = '" +
                      figures[i].substr(0, figures[i].find("FORM 2")) + "' WHERE RUN = '" + run +
                      "' AND SEQ = " + seqs[i]);
    ASSERT_EQ(query(db,
                    "SELECT count(*) FROM SRFS_RUN_EMP WHERE FIGURES LIKE '%FORM%' OR FIGURES_PACKED IS NOT NULL")[0],
              "0");
    Out r = srfs1("explain " + q(db) + " 1016 --run " + run);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Housing interest: declared, cap 17,851,800 not reached"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(the detail of this step was not recorded"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("=         14.88  Withholding percentage"), std::string::npos) << r.out;
    Out a = srfs1("apply " + q(db) + " " + run + " --pathbase " + q(dir.string() + "/"));
    EXPECT_EQ(a.status, 0) << a.out << a.err;
}

// Each declared deduction says where its amount came from; a declaration
// of 0 or less deducts nothing and says so.
TEST(DerivationWords, DeclaredDeductionsSayTheirSource) {
    const std::string base =
        "RPT:SALARIO 1000000\nRetVlrUVT 100\nDENOM_1$ 6\nDenom_2$ 6\nFORM 2\nLOC:ING_BRUT 1000000\n";
    const struct {
        const char* key;
        std::string figures;
        std::vector<const char*> said;
    } cases[] = {
        {"dependents", "dependents declared -1\nRPT:VAR_DEP 0\n", {"not declared", "declared -1: no deduction"}},
        {"dependents",
         "dependents declared 2\ndependents share 100000\nPorcDep 0.1\nTopDepend$ 19200\nDedDep$ 19200\n"
         "RPT:VAR_DEP 19200\n",
         {"1,000,000.00 x 10 % = 100,000.00", "32 x 6 x 100 = 19,200.00", "min(100,000.00; 19,200.00) = 19,200.00"}},
        {"housing",
         "housing declared 50000\nhousing monthly 50000\nhousing capped 10000\nRetTopViv$ 10000\nDedViv$ "
         "60000\nRPT:VAR_VIV 60000\n",
         {"declared (work variable PRF:N_Var_Trab): 50,000.00", "min(50,000.00; 10,000.00) = 10,000.00",
          "10,000.00 x 6 = 60,000.00"}},
        {"prepaid",
         "prepaid declared 3000\nprepaid window 3000\nPRF:VarAnual S 1\nTopSalud$ 9600\nDedSld$ 3000\n"
         "RPT:VAR_SAL 3000\n",
         {"declared for the whole window (PRF:VarAnual S): 3,000.00", "min(3,000.00; 9,600.00) = 3,000.00"}},
    };
    for (const auto& c : cases) {
        const Derivation d = derivationInWords(base + c.figures, "2016");
        std::string told = ruleOf(d, c.key);
        for (const auto& s : d.steps)
            if (s.key == c.key)
                for (const auto& line : s.details) told += "\n" + line;
        for (const char* line : c.said) EXPECT_NE(told.find(line), std::string::npos) << line << "\n" << told;
    }
}

TEST(DerivationWords, NumbersAreGroupedByThousands) {
    using srfs::cli::groupedNumber;
    EXPECT_EQ(groupedNumber(4594334, 0), "4,594,334");
    EXPECT_EQ(groupedNumber(999.995, 2), "1,000.00");
    EXPECT_EQ(groupedNumber(-1234.5, 2), "-1,234.50");
    EXPECT_EQ(groupedNumber(-0.001, 2), "0.00");
    EXPECT_EQ(groupedNumber(12, 0), "12");
}

}  // namespace
}  // namespace srfs::testcli
