// srfs1 apply: a reviewed dry run's settings run for real, unless a figure
// would differ from the review; then nothing is written and the employees
// that differ are named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <regex>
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
    // What the program said, with the run ids and the database as given
    // masked, so that a file and a server can be compared.
    static std::string masked(std::string text, const std::string& db) {
        static const std::regex id("\\d{8}-\\d{6}-\\d+-[0-9a-f]{4}");
        for (const std::string& form : {q(db), db})
            for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at))
                text.replace(at, form.size(), "DB");
        return std::regex_replace(text, id, "RUN");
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

    // Applying it again is refused first of all because it was applied,
    // before any check run (none is recorded).
    const std::string afterApply = payrollState(db);
    const auto runs = query(db, "SELECT count(*) FROM SRFS_RUN");
    r = srfs1("apply " + q(db) + " " + dry);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "srfs1: Dry run " + dry + " was already applied, as run " + applied +
                         "; to apply it again, undo that run first (`srfs1 undo " + db + " " + applied + "`).\n");
    EXPECT_EQ(payrollState(db), afterApply);
    EXPECT_EQ(query(db, "SELECT count(*) FROM SRFS_RUN"), runs);

    r = srfs1("undo " + q(db) + " " + applied);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(payrollState(db), before);
    // Undone, it can be applied again.
    r = srfs1("apply " + q(db) + " " + dry + " --pathbase " + q(dir.string() + "/"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(payrollState(db), afterApply);
}

// "last" names the newest dry run of the recalculation: an explanation, the
// check an apply made, the applied run or an undo made after it are passed over.
TEST_F(ApplyTest, LastIsTheNewestDryRunOfTheRecalculation) {
    const std::string db = demo();
    Out r = srfs1("apply " + q(db) + " last");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("has no dry run of the recalculation yet"), std::string::npos) << r.err;
    const std::string old = webRun(db, " --dry-run");
    const std::string dry = webRun(db, " --dry-run --filter \"EMPLEADO <> '1003'\"");
    ASSERT_NE(old, dry);
    // Another period: no run to explain from, so the explanation is a run of its own.
    ASSERT_EQ(srfs1("explain " + q(db) + " 1001 --from 2016-01-01 --to 2016-05-31").status, 0);
    ASSERT_EQ(kindOf(db, query(db, "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1")[0]).substr(0, 12),
              "explanation|");
    r = srfs1("apply " + q(db) + " last --pathbase " + q(dir.string() + "/"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("srfs1: dry run " + dry + " applied as run "), std::string::npos) << r.err;
    const std::string applied = query(db, "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1")[0];
    ASSERT_EQ(srfs1("undo " + q(db) + " " + applied).status, 0);
    // After the check, the applied run and the undo, "last" is still that dry run.
    r = srfs1("apply " + q(db) + " last --pathbase " + q(dir.string() + "/"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("srfs1: dry run " + dry + " applied as run "), std::string::npos) << r.err;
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

// On a PostgreSQL server apply does what it does on a file, step by step:
// the check and the real run, the same write-backs and record, the same
// refusal of a second apply naming the first, the same employees named when
// the data changed since the review, and the run lock (the server's advisory
// lock) held by another session makes it give up having changed nothing.
TEST_F(ApplyTest, OnAServerAppliesAndRefusesAsOnAFile) {
    SRFS_NEED_SERVER();
    const std::string file = demo();
    const std::string server = serverDatabase();
    ASSERT_EQ(srfs1("demo " + q(server)).status, 0);
    struct Said {
        std::string applied, appliedRecord, emp, emv, again, changed;
    };
    auto steps = [&](const std::string& db, const std::string& side) {
        SCOPED_TRACE(side);
        Said said;
        fs::create_directories(dir / side);
        const std::string dry = webRun(db, " --dry-run");
        const std::string before = payrollState(db);
        Out r = srfs1("apply " + q(db) + " " + dry + " --pathbase " + q((dir / side).string() + "/"));
        EXPECT_EQ(r.status, 0) << r.err;
        said.applied = masked(r.err.substr(r.err.rfind("srfs1: dry run ")), db);
        const std::string applied = query(db, "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1")[0];
        const std::string check = query(db, "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1 OFFSET 1")[0];
        EXPECT_EQ(kindOf(db, check), "check|1|check before applying dry run " + dry);
        EXPECT_EQ(kindOf(db, applied), "apply|0|applies dry run " + dry);
        said.appliedRecord = srfs1("show " + q(db) + " " + applied + " --csv").out;
        said.emp = srfs1("export " + q(db) + " EMP").out;
        said.emv = srfs1("export " + q(db) + " EMV").out;
        EXPECT_NE(payrollState(db), before);

        const std::string afterApply = payrollState(db);
        r = srfs1("apply " + q(db) + " " + dry);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("was already applied, as run " + applied), std::string::npos) << r.err;
        said.again = masked(r.err, db);
        EXPECT_EQ(payrollState(db), afterApply);
        r = srfs1("undo " + q(db) + " " + applied);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(payrollState(db), before);

        // A second review, then more income for one employee.
        const std::string review = webRun(db, " --dry-run");
        exec(db,
             "UPDATE MOV SET VALOR = VALOR * 2 WHERE rowid = (SELECT rowid FROM MOV WHERE EMPLEADO = '1003' AND "
             "FECHA BETWEEN '2016-01-01' AND '2016-06-30' ORDER BY VALOR DESC LIMIT 1)");
        const std::string changed = payrollState(db);
        r = srfs1("apply " + q(db) + " " + review);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("srfs1:   1003 CASTRO VILLEGAS LUISA FERNANDA: new percentage"), std::string::npos)
            << r.err;
        said.changed = masked(r.err, db);
        EXPECT_EQ(payrollState(db), changed);
        return said;
    };
    const Said a = steps(file, "file"), b = steps(server, "server");
    EXPECT_EQ(a.applied, b.applied);
    EXPECT_EQ(a.appliedRecord, b.appliedRecord);
    EXPECT_GT(a.appliedRecord.size(), 1000u);
    EXPECT_EQ(a.emp, b.emp);
    EXPECT_EQ(a.emv, b.emv);
    EXPECT_EQ(a.again, b.again);
    EXPECT_EQ(a.changed, b.changed);

    // Another run holds the lock: on the file its lock file, on the server
    // the advisory lock of another session.
    for (const std::string& db : {file, server}) {
        SCOPED_TRACE(db);
        const std::string review = webRun(db, " --dry-run --filter \"EMPLEADO <> '1003'\"");
        const std::string before = payrollState(db);
        const auto runs = query(db, "SELECT count(*) FROM SRFS_RUN")[0];
        Out r;
        if (onServer(db)) {
            HeldRunLock other(db);
            ASSERT_TRUE(other.held());
            r = srfs1("apply " + q(db) + " " + review + " --lock-timeout 0");
        } else {
            const int fd = ::open((db + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            r = srfs1("apply " + q(db) + " " + review + " --lock-timeout 0");
            ::close(fd);
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("still held the run lock after 0 seconds"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("dbname="), std::string::npos) << r.err;
        EXPECT_EQ(query(db, "SELECT count(*) FROM SRFS_RUN")[0], runs);
        EXPECT_EQ(payrollState(db), before);
        // Once it is free the review applies.
        r = srfs1("apply " + q(db) + " " + review + " --pathbase " + q(dir.string() + "/"));
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
}  // namespace srfs::testcli
