// The outcome of the result application in real runs: each row is one
// employee of one run, calculated by the policy computation; a reference
// employee of procedure 2 in the same run shows the percentage calculated.

#include <gtest/gtest.h>

#include "run/frame.h"
#include "tests/run/run_support.h"

namespace srfs::test {
namespace {

// Runs runSRFS1 on employees put into a fixture and compares what each run leaves behind: the
// lines of the text file, the rows put back to the database, the employee rows themselves, the
// trace and the summary counts. Each case builds its own Fixture and folder, calls
// configureWorkedExample, changes the few settings it is about and only then starts the run. The
// file is found through TMPFILE once the run has ended. One test pins a full line, one walks a
// table of policy cases, and the last covers a run that calculates nobody.
TEST(OutcomeRun, WorkedExampleInARealRun) {
    Fixture f;
    TempFolder dir;
    f.h.syf.PATHBASE = dir.path();
    configureWorkedExample(f);
    f.db.empRows = {empRow("R", D(2010, 1, 1))};
    runSRFS1(f.h);
    const auto lines = fileLines(std::string(f.h.syf.TMPFILE.trimmed()));
    ASSERT_EQ(lines.size(), 2u);
    // The amounts follow from one another: 60,000,000 less 4,800,000 and 2,400,000 is 52,800,000;
    // a quarter of that, 13,200,000, leaves 39,600,000, which divided by the 12.00 in the last
    // column gives 3,300,000.00.
    EXPECT_EQ(lines[1],
              "R|APELLIDO R NOMBRE|2|2| 1.50| 2.73|   60,000,000|   4,800,000|         0|         0|         0|"
              "   2,400,000|  52,800,000.00|     13,200,000|  39,600,000.00|   3,300,000.00|         110.91|"
              "01.01.2010|12.00|");
    ASSERT_EQ(f.db.empPuts.size(), 1u);
    EXPECT_DOUBLE_EQ(f.db.empPuts[0].porc, 2.73);
    EXPECT_EQ(f.db.empPuts[0].procedimto, "2");
    EXPECT_EQ(f.h.summary.selected, 1);
    EXPECT_EQ(f.h.summary.processed, 1);
    EXPECT_EQ(f.h.summary.written, 1);
    EXPECT_EQ(f.h.summary.failed, 0);
    EXPECT_FALSE(f.db.hasRow("Calculos no realizados"));
}

// Each row: one employee E1 of one run, next to the reference employee R.
TEST(OutcomeRun, OutcomeTable) {
    struct Row {
        const char* name;
        const char* procedure;
        const char* option;  // RetSemPm1Ps4 of E1
        const char* asRead;  // RetSinActEMP of E1
        DayNumber hired;
        bool december;  // period starting in December
        // expected
        bool reported;
        bool calculated;  // percentage shown is R's (else 0.00)
        // Left empty where the employee is not reported, because it is then not compared.
        const char* shownProc;
        bool written;
        // The procedure in the employee row after the run, which can differ from the one shown:
        // with A and S as read the line shows 2 but the row keeps 1, and with option X the line
        // shows 1 but the row ends as 2.
        const char* keptProc;
    } rows[] = {
        {"proc 2, update", "2", "S", "N", D(2010, 1, 1), false, true, true, "2", true, "2"},
        {"proc 2, S as read", "2", "N", "S", D(2010, 1, 1), false, true, true, "2", false, "2"},
        {"proc 2, V as read", "2", "N", "V", D(2010, 1, 1), false, true, true, "2", false, "2"},
        {"proc 1, S", "1", "S", "N", D(2010, 1, 1), false, false, false, "", false, "1"},
        {"proc 1, C", "1", "C", "N", D(2010, 1, 1), false, true, true, "1", false, "1"},
        {"proc 1, No read as N", "1", "No", "N", D(2010, 1, 1), false, true, false, "1", false, "1"},
        {"proc 1, A, 360 days or more", "1", "A", "N", D(2010, 1, 1), false, true, true, "2", true, "2"},
        {"proc 1, A, fewer days", "1", "A", "N", D(2016, 1, 1), false, true, false, "1", false, "1"},
        {"proc 1, A, S as read", "1", "A", "S", D(2010, 1, 1), false, true, true, "2", false, "1"},
        {"proc 1, E, December", "1", "E", "N", D(2010, 1, 1), true, true, true, "2", true, "2"},
        {"proc 1, E, December, S as read", "1", "E", "S", D(2010, 1, 1), true, true, true, "2", false, "1"},
        {"proc 1, E, January", "1", "E", "N", D(2010, 1, 1), false, true, true, "1", false, "1"},
        {"proc 1, other option", "1", "X", "N", D(2010, 1, 1), false, true, true, "1", true, "2"},
        {"proc 1, other option, V", "1", "X", "V", D(2010, 1, 1), false, true, true, "1", false, "1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A run changes the employee rows and the counts, so each case needs a fresh fixture.
        Fixture f;
        TempFolder dir;
        f.h.syf.PATHBASE = dir.path();
        configureWorkedExample(f);
        if (r.december) {
            f.h.glo.F_I = D(2016, 12, 1);
            f.h.glo.F_F = D(2017, 5, 31);
        }
        // The order matters below: E1 is looked up as empRows[0] and lines[1], and R as the last
        // line, which holds even when E1 has none.
        f.db.empRows = {empRow("E1", r.hired, r.procedure), empRow("R", D(2010, 1, 1))};
        f.svc.setFor("E1", "RetSemPm1Ps4", r.option);
        f.svc.setFor("E1", "RetSinActEMP", r.asRead);
        // This general value is the one R reads, so R is written back in each case; E1 keeps its
        // own value, or its S and V cases would be written too.
        f.svc.set("RetSinActEMP", "N");
        runSRFS1(f.h);

        auto lines = fileLines(std::string(f.h.syf.TMPFILE.trimmed()));
        // The heading and R make two lines, E1 the third. A failed ASSERT leaves the whole test,
        // so later cases are not tried.
        ASSERT_EQ(lines.size(), r.reported ? 3u : 2u);
        const auto ref = columns(lines.back());
        ASSERT_EQ(ref.size(), 19u);
        ASSERT_EQ(ref[0], "R");
        EXPECT_EQ(ref[5], " 2.73");
        if (r.reported) {
            const auto col = columns(lines[1]);
            ASSERT_EQ(col.size(), 19u);
            EXPECT_EQ(col[0], "E1");
            EXPECT_EQ(col[2], r.procedure);
            EXPECT_EQ(col[3], r.shownProc);
            EXPECT_EQ(col[5], r.calculated ? ref[5] : std::string(" 0.00"));
        } else {
            // The text is fixed to procedure 1, option S and N because just one case is
            // unreported; another such case with other values would need its own text.
            EXPECT_TRUE(f.db.hasRow(" Empleado E1 RetSemPm1Ps4 S EMP:Procedimto 1 RetSinActEMP N"));
        }
        bool e1Written = false;
        for (const auto& p : f.db.empPuts)
            if (p.empleado == "E1") {
                e1Written = true;
                EXPECT_DOUBLE_EQ(p.porc, 2.73);
                // A row put back carries procedure 2 even where the line shows 1, as with option
                // X.
                EXPECT_EQ(p.procedimto, "2");
            }
        EXPECT_EQ(e1Written, r.written);
        EXPECT_EQ(f.db.empRows[0].Procedimto.str(), r.keptProc);
        EXPECT_EQ(f.h.summary.processed, r.reported ? 2 : 1);
        // R accounts for the constant 1 here and in the processed count.
        EXPECT_EQ(f.h.summary.written, r.written ? 2 : 1);
        EXPECT_EQ(f.h.summary.skipped, r.reported ? 0 : 1);
    }
}

// Every employee skipped or failing: nothing processed, the end-of-run line.
TEST(OutcomeRun, NothingCalculatedWritesTheEndOfRunLine) {
    Fixture f;
    TempFolder dir;
    f.h.syf.PATHBASE = dir.path();
    configureWorkedExample(f);
    f.svc.accFn = nullptr;  // no income: the computation fails for every employee
    f.h.glo.FILTRADO = "EMP.NOMINA = 'M'";
    f.db.empRows = {empRow("E1", D(2010, 1, 1)), empRow("E2", D(2016, 6, 30))};
    runSRFS1(f.h);
    // The counts in the closing sentence, 1, 0 and 1, add up to the two selected, and the summary
    // below must agree with them.
    EXPECT_TRUE(f.db.hasRow(" ERR# Despues de politica 1 RetSinActEMP  % Ret Actual"));
    // The filter selected both: the line points to their income and the rules.
    EXPECT_EQ(f.db.rru.back(),
              "Calculos no realizados - Revise los 2 empleados seleccionados: 1 sin acumulado "
              "(revise las agrupaciones y sus conceptos), 0 no calculables (divisor en cero o base gravable "
              "demasiado grande), 1 excluidos por la "
              "politica; vea srfs1 show");
    EXPECT_EQ(f.h.summary.failed, 1);
    EXPECT_EQ(f.h.summary.skipped, 1);
    EXPECT_EQ(f.h.summary.processed, 0);
    EXPECT_TRUE(f.db.empPuts.empty());
    // The heading is still written when no employee is calculated.
    EXPECT_EQ(fileLines(std::string(f.h.syf.TMPFILE.trimmed())).size(), 1u);
}

}  // namespace
}  // namespace srfs::test
