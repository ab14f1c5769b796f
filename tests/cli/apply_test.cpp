// srfs1 apply: a reviewed dry run's settings run for real, unless a figure
// would differ from the review; then nothing is written and the employees
// that differ are named.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/cli_support.h"

namespace srfs::testcli {
namespace {

class ApplyTest : public CliTest {
protected:
    std::string kindOf(const std::string& db, const std::string& run) {
        auto r = query(db, "SELECT KIND || '|' || DRY_RUN || '|' || coalesce(NOTE, '') FROM SRFS_RUN WHERE ID = '" +
                               run + "'");
        return r.empty() ? std::string() : r[0];
    }
};

TEST_F(ApplyTest, AppliesTheReviewedFiguresAndUndoPutsThemBack) {
    const std::string db = demo();
    const std::string before = payrollState(db);
    const std::string dry = webRun(db, " --dry-run");
    EXPECT_EQ(payrollState(db), before);

    Out r = srfs1("apply " + q(db) + " " + dry + " --pathbase " + q(dir.string() + "/"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("srfs1: dry run " + dry + " applied as run "), std::string::npos) << r.err;
    const std::string applied = query(db, "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1")[0];
    const std::string check = query(db, "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1 OFFSET 1")[0];
    EXPECT_EQ(kindOf(db, check), "check|1|check before applying dry run " + dry);
    EXPECT_EQ(kindOf(db, applied), "apply|0|applies dry run " + dry);
    // Every employee the review calculated now holds the review's figures.
    const auto reviewed = query(db,
                                "SELECT EMPLEADO, printf('%.2f', NEW_PORC_RFTE), NEW_PROCEDIMTO FROM SRFS_RUN_EMP "
                                "WHERE RUN = '" +
                                    dry + "' AND FATE = 'not written' ORDER BY EMPLEADO");
    const auto written = query(db,
                               "SELECT e.EMPLEADO, printf('%.2f', e.PORC_RFTE), e.PROCEDIMTO FROM EMP e JOIN "
                               "SRFS_RUN_EMP r ON r.EMPLEADO = e.EMPLEADO AND r.RUN = '" +
                                   applied + "' WHERE r.EMP_WRITTEN = 1 ORDER BY e.EMPLEADO");
    ASSERT_FALSE(written.empty());
    for (const auto& w : written) EXPECT_NE(std::find(reviewed.begin(), reviewed.end(), w), reviewed.end()) << w;
    EXPECT_NE(payrollState(db), before);

    // Applying it again is refused: the percentages before the run are no
    // longer the review's, and the earlier application is named.
    const std::string afterApply = payrollState(db);
    r = srfs1("apply " + q(db) + " " + dry);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("was applied already, as run " + applied), std::string::npos) << r.err;
    EXPECT_EQ(payrollState(db), afterApply);

    r = srfs1("undo " + q(db) + " " + applied);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(payrollState(db), before);
}

TEST_F(ApplyTest, DataChangedSinceTheReviewWritesNothingAndNamesWhoDiffers) {
    const std::string db = demo();
    const std::string dry = webRun(db, " --dry-run");
    // More income for one employee after the review.
    exec(db,
         "UPDATE MOV SET VALOR = VALOR * 2 WHERE rowid = (SELECT rowid FROM MOV WHERE EMPLEADO = '1003' AND "
         "FECHA BETWEEN '2016-01-01' AND '2016-06-30' ORDER BY VALOR DESC LIMIT 1)");
    const std::string before = payrollState(db);
    Out r = srfs1("apply " + q(db) + " " + dry);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("nothing was applied: the figures of 1 employee differ from dry run " + dry),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("srfs1:   1003 CASTRO VILLEGAS LUISA FERNANDA: new percentage"), std::string::npos) << r.err;
    EXPECT_EQ(payrollState(db), before);
    EXPECT_TRUE(query(db, "SELECT ID FROM SRFS_RUN WHERE KIND = 'apply'").empty());
}

TEST_F(ApplyTest, RefusesWhatIsNotAFinishedDryRun) {
    const std::string db = demo();
    const std::string real = webRun(db);
    const std::string undo = [&] {
        EXPECT_EQ(srfs1("undo " + q(db) + " " + real).status, 0);
        return query(db, "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1")[0];
    }();
    exec(db,
         "INSERT INTO SRFS_RUN(ID, KIND, STARTED, OUTCOME, DRY_RUN) VALUES ('x-running', 'run', '2016', "
         "'running', 1)");
    const struct {
        std::string run, message;
    } cases[] = {
        {real, "Run " + real + " was not a dry run: it already wrote its figures; nothing to apply."},
        {undo, "Run " + undo + " is an undo, not a dry run of the recalculation"},
        {"x-running", "Dry run x-running did not finish (running)"},
        {"nope", "There is no run 'nope' in"},
    };
    const std::string before = payrollState(db);
    for (const auto& c : cases) {
        Out r = srfs1("apply " + q(db) + " " + c.run);
        EXPECT_EQ(r.status, 2) << c.run;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(payrollState(db), before);
}

}  // namespace
}  // namespace srfs::testcli
