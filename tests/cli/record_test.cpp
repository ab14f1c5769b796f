// The run record as a user meets it through the srfs1 program: runs, show,
// undo, the text file written again, imports refused twice, exit statuses,
// and a run killed at random points whose record agrees with EMP and EMV.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_support.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using srfs::testcli::CliTest;
using srfs::testcli::exec;
using srfs::testcli::Out;
using srfs::testcli::q;
using srfs::testcli::query;
using srfs::testcli::recordFigures;
using srfs::testcli::slurp;

void spit(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> r;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

// EMP's percentage and procedure and every EMV row, by employee.
std::map<std::string, std::string> payrollState(const std::string& db) {
    std::map<std::string, std::string> m;
    for (const auto& r : query(db, "SELECT EMPLEADO, PORC_RFTE, PROCEDIMTO FROM EMP ORDER BY EMPLEADO")) {
        const auto bar = r.find('|');
        m[r.substr(0, bar)] = "EMP " + r.substr(bar + 1);
    }
    for (const auto& r : query(db, "SELECT EMPLEADO, VARIABLE, VALOR FROM EMV ORDER BY EMPLEADO, VARIABLE")) {
        const auto bar = r.find('|');
        m[r.substr(0, bar)] += " EMV " + r.substr(bar + 1);
    }
    return m;
}

// The command tests' folder and program (tests/cli/cli_support.h), with a
// demo of any size and the newest run as `runs` lists it.
class RunRecordCli : public CliTest {
protected:
    std::string demo(const std::string& extra = "") {
        const std::string db = (dir / "demo.db").string();
        Out r = srfs1("demo " + q(db) + extra);
        EXPECT_EQ(r.status, 0) << r.err;
        return db;
    }

    std::string webRun(const std::string& db, const std::string& extra = "", int status = 0) {
        Out r = srfs1("run " + q(db) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " +
                      q(dir.string() + "/") + extra);
        EXPECT_EQ(r.status, status) << r.err;
        return newestRun(db);
    }

    // The first field of the first line after the header of `runs --csv`.
    std::string newestRun(const std::string& db) {
        Out r = srfs1("runs " + q(db) + " --csv");
        EXPECT_EQ(r.status, 0) << r.err;
        auto ls = splitLines(r.out);
        if (ls.size() < 2) return {};
        return ls[1].substr(0, ls[1].find(','));
    }
};

TEST_F(RunRecordCli, RunsListsTheNewestRunFirstAndShowTellsEachEmployeesFate) {
    const std::string db = demo();
    const std::string first = webRun(db, " --dry-run");
    const std::string second = webRun(db);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    Out runs = srfs1("runs " + q(db) + " --csv");
    auto ls = splitLines(runs.out);
    ASSERT_EQ(ls.size(), 3u) << runs.out;
    EXPECT_EQ(ls[0].rfind("ID,KIND,STARTED,ENDED,OUTCOME,DRY_RUN,", 0), 0u) << ls[0];
    EXPECT_EQ(ls[1].rfind(second + ",run,", 0), 0u) << ls[1];
    EXPECT_NE(ls[1].find(",done,no,2016-01-01,2016-06-30,2016,"), std::string::npos) << ls[1];
    EXPECT_NE(ls[2].find(",done,yes,"), std::string::npos) << ls[2];

    // One row per selected employee, with old and new values and his fate.
    Out show = srfs1("show " + q(db) + " " + second + " --csv");
    ASSERT_EQ(show.status, 0) << show.err;
    std::map<std::string, std::string> fate;
    for (const auto& l : splitLines(show.out)) fate[l.substr(0, l.find(','))] = l;
    EXPECT_EQ(fate.size(), 20u) << show.out;  // the header and 19 selected employees
    EXPECT_NE(fate["1001"].find(",written,"), std::string::npos) << fate["1001"];
    EXPECT_NE(fate["1005"].find(",left out,\"hired on or after the last day"), std::string::npos) << fate["1005"];
    EXPECT_NE(fate["1006"].find(",left out,calculated by another process"), std::string::npos) << fate["1006"];
    // The figures of the derivation are kept whatever the tracing switch.
    EXPECT_NE(fate["1001"].find("wBaseTabla$ "), std::string::npos) << fate["1001"];
    Out dry = srfs1("show " + q(db) + " " + first + " --csv");
    EXPECT_NE(dry.out.find(",not written,dry run: nothing written"), std::string::npos) << dry.out;

    // Trace rows carry their run's id.
    Out all = srfs1("trace " + q(db));
    Out mine = srfs1("trace " + q(db) + " --run " + second);
    ASSERT_EQ(mine.status, 0) << mine.err;
    EXPECT_FALSE(mine.out.empty());
    EXPECT_LT(mine.out.size(), all.out.size());
    EXPECT_NE(all.out.find(mine.out), std::string::npos);
    EXPECT_EQ(srfs1("show " + q(db) + " nosuchrun").status, 2);
}

// A record of a database of schema version 5 holds its figures as text;
// once the database is upgraded, show, explain, the results sheet's source
// and apply read it as they read the packed record of the same run, and
// apply compares the new run's packed figures with the old text.
TEST_F(RunRecordCli, ARecordMadeBeforeTheFiguresWerePackedReadsAsThePackedOne) {
    const std::string db = demo();
    const std::string run = webRun(db, " --dry-run");
    const std::string old = (dir / "old.db").string();
    fs::copy_file(db, old);
    // The rows as version 5 wrote them: the same figures, as text.
    const auto seqs = query(old, "SELECT SEQ FROM SRFS_RUN_EMP WHERE RUN = '" + run + "' ORDER BY SEQ");
    const auto figures = recordFigures(old, "RUN = '" + run + "'");
    ASSERT_EQ(seqs.size(), 19u);
    ASSERT_EQ(figures.size(), seqs.size());
    for (std::size_t i = 0; i < seqs.size(); ++i)
        query(old, "UPDATE SRFS_RUN_EMP SET FIGURES = " + (figures[i].empty() ? "NULL" : "'" + figures[i] + "'") +
                       " WHERE RUN = '" + run + "' AND SEQ = " + seqs[i]);
    query(old, "ALTER TABLE SRFS_RUN_EMP DROP COLUMN FIGURES_PACKED");
    query(old, "UPDATE SRFS_META SET VALUE = '5' WHERE KEY = 'SCHEMA_VERSION'");

    Out showOld = srfs1("show " + q(old) + " " + run + " --csv");
    ASSERT_EQ(showOld.status, 0) << showOld.err;
    EXPECT_NE(showOld.err.find("upgraded from schema version 5 to 6"), std::string::npos) << showOld.err;
    EXPECT_EQ(query(old,
                    "SELECT count(*) FROM SRFS_RUN_EMP WHERE FIGURES_PACKED IS NULL AND FIGURES LIKE "
                    "'%wBaseTabla$ %'")[0],
              "14");
    Out showNew = srfs1("show " + q(db) + " " + run + " --csv");
    EXPECT_EQ(showOld.out, showNew.out);
    EXPECT_NE(showNew.out.find("; wBaseTabla$ "), std::string::npos) << showNew.out;
    for (const char* employee : {"1001", "1016", "1005"}) {
        SCOPED_TRACE(employee);
        Out a = srfs1("explain " + q(old) + " " + employee + " --run " + run);
        Out b = srfs1("explain " + q(db) + " " + employee + " --run " + run);
        ASSERT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, b.out);
    }
    // Applied, each database's new run matches its review, the old text
    // one included; what apply says is the same but for the run ids.
    const std::string pathbase = " --pathbase " + q(dir.string() + "/");
    Out applyOld = srfs1("apply " + q(old) + " " + run + pathbase);
    Out applyNew = srfs1("apply " + q(db) + " " + run + pathbase);
    ASSERT_EQ(applyOld.status, 0) << applyOld.err;
    ASSERT_EQ(applyNew.status, 0) << applyNew.err;
    static const std::regex id("\\d{8}-\\d{6}-\\d+-[0-9a-f]{4}");
    auto masked = [&](std::string text, const std::string& path) {
        for (auto at = text.find(path); at != std::string::npos; at = text.find(path, at))
            text.replace(at, path.size(), "DB");
        return std::regex_replace(text, id, "RUN");
    };
    EXPECT_EQ(masked(applyOld.out + applyOld.err, old), masked(applyNew.out + applyNew.err, db));
    // The runs made since are packed, and read as text the same way.
    EXPECT_EQ(query(old, "SELECT count(*) FROM SRFS_RUN_EMP WHERE RUN <> '" + run + "' AND FIGURES IS NOT NULL")[0],
              "0");
    EXPECT_EQ(srfs1("show " + q(old) + " last --csv").out, srfs1("show " + q(db) + " last --csv").out);
}

TEST_F(RunRecordCli, TheTextFileOfEveryRunIsWrittenAgainByteForByte) {
    const std::string db = demo();
    const std::string first = webRun(db);
    const std::string firstText = slurp(dir / "SRFS1.txt");
    // A second run overwrites the file; the record keeps the first.
    const std::string second = webRun(db, " --filter " + q("EMP.EMPLEADO <> '1001'"));
    ASSERT_NE(slurp(dir / "SRFS1.txt"), firstText);
    for (const auto& [run, text] : {std::pair{first, firstText}, std::pair{second, slurp(dir / "SRFS1.txt")}}) {
        Out r = srfs1("show " + q(db) + " " + run + " --text-file again.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(dir / "again.txt"), text) << run;
    }
    // Payroll files are the owner's only.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "again.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "SRFS1.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RunRecordCli, UndoPutsBackTheRunAndAnUndoCanBeUndone) {
    const std::string db = demo();
    const auto before = payrollState(db);
    const std::string run = webRun(db);
    const auto after = payrollState(db);
    ASSERT_NE(before, after);

    Out undo = srfs1("undo " + q(db) + " " + run);
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(payrollState(db), before);
    const std::string undoRun = newestRun(db);
    EXPECT_NE(undoRun, run);
    EXPECT_NE(srfs1("runs " + q(db) + " --csv").out.find(undoRun + ",undo,"), std::string::npos);

    // Undoing the same run again says it was undone, and writes nothing, not
    // even a record of its own.
    const auto runs = query(db, "SELECT count(*) FROM SRFS_RUN");
    Out twice = srfs1("undo " + q(db) + " " + run);
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(twice.err, "srfs1: run " + run + " was already undone by run " + undoRun +
                             ": nothing to put back, nothing written.\n");
    EXPECT_EQ(payrollState(db), before);
    EXPECT_EQ(query(db, "SELECT count(*) FROM SRFS_RUN"), runs);

    // Undoing the undo brings the run's values back; the run is then no
    // longer undone, but its employees were changed since by that second
    // undo, so a third undo of the run leaves them alone and says why.
    Out back = srfs1("undo " + q(db) + " " + undoRun);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(payrollState(db), after);
    const std::string undoOfUndo = newestRun(db);
    Out third = srfs1("undo " + q(db) + " " + run);
    EXPECT_EQ(third.status, 3) << third.err;
    EXPECT_NE(third.err.find("left alone 1001 GOMEZ RESTREPO ANDREA CAROLINA: changed since by run " + undoOfUndo),
              std::string::npos)
        << third.err;
    EXPECT_EQ(payrollState(db), after);
}

// An undo that left someone alone (changed since) can be tried again once
// he holds the run's values again: the second undo says the run was partly
// undone, puts back only who is left and names nobody as left alone.
TEST_F(RunRecordCli, ASecondUndoOfAPartlyUndoneRunPutsBackWhoIsLeft) {
    const std::string db = demo();
    const auto before = payrollState(db);
    const std::string run = webRun(db);
    const auto after = payrollState(db);
    const std::string held = query(db, "SELECT PORC_RFTE FROM EMP WHERE EMPLEADO = '1002'")[0];
    exec(db, "UPDATE EMP SET PORC_RFTE = 33.3 WHERE EMPLEADO = '1002'");
    Out first = srfs1("undo " + q(db) + " " + run);
    EXPECT_EQ(first.status, 3) << first.err;
    EXPECT_NE(first.err.find("left alone 1002 MARTINEZ OSPINA JUAN DAVID: changed since"), std::string::npos)
        << first.err;
    const std::string firstUndo = newestRun(db);

    // Still changed: the second undo names him again and nobody else.
    Out second = srfs1("undo " + q(db) + " " + run);
    EXPECT_EQ(second.status, 3) << second.err;
    EXPECT_NE(second.err.find("srfs1: run " + run + " was partly undone before: "), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("0 employees put back, 1 left alone"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("left alone 1002 "), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("left alone 1001 "), std::string::npos) << second.err;

    // Back at the run's value: the third undo puts him back, and the run is undone.
    exec(db, "UPDATE EMP SET PORC_RFTE = " + held + " WHERE EMPLEADO = '1002'");
    Out third = srfs1("undo " + q(db) + " " + run);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.err.find("1 employee put back, 0 left alone"), std::string::npos) << third.err;
    EXPECT_EQ(payrollState(db), before);
    const std::string lastUndo = newestRun(db);
    EXPECT_NE(lastUndo, firstUndo);
    Out fourth = srfs1("undo " + q(db) + " " + run);
    EXPECT_EQ(fourth.status, 0) << fourth.err;
    EXPECT_NE(fourth.err.find("was already undone by run " + lastUndo), std::string::npos) << fourth.err;
    EXPECT_EQ(payrollState(db), before);
    EXPECT_NE(after, before);
}

TEST_F(RunRecordCli, UndoLeavesAloneAndNamesAnEmployeeAPersonChangedSince) {
    const std::string db = demo();
    const auto before = payrollState(db);
    const std::string run = webRun(db);
    exec(db, "UPDATE EMP SET PORC_RFTE = 33.3 WHERE EMPLEADO = '1002'");
    exec(db, "DELETE FROM EMV WHERE EMPLEADO = '1003'");
    Out undo = srfs1("undo " + q(db) + " " + run);
    EXPECT_EQ(undo.status, 3) << undo.err;
    EXPECT_NE(undo.err.find("left alone 1002 MARTINEZ OSPINA JUAN DAVID: changed since: EMP holds 33.3 %"),
              std::string::npos)
        << undo.err;
    EXPECT_NE(undo.err.find("left alone 1003 "), std::string::npos) << undo.err;
    auto now = payrollState(db);
    EXPECT_EQ(now["1002"].rfind("EMP 33.3|2", 0), 0u) << now["1002"];
    EXPECT_EQ(now["1001"], before.at("1001"));
    EXPECT_EQ(now["1004"], before.at("1004"));
}

TEST_F(RunRecordCli, ExitStatusesTellTheTruth) {
    const std::string db = demo();
    const auto before = payrollState(db);
    // A write-back the database refuses stops the run (status 1), as on a
    // server: the writes go to a thread of their own, which learns the
    // refusal after the rules went on; the record says the run failed.
    exec(db,
         "CREATE TRIGGER refuse1004 BEFORE UPDATE ON EMP WHEN old.EMPLEADO = '1004' "
         "BEGIN SELECT RAISE(ABORT, 'locked by payroll'); END");
    Out refused =
        srfs1("run " + q(db) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " + q(dir.string() + "/"));
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("The run stopped writing an employee back to the database " + db +
                               ": the database refused a row the run writes (locked by payroll); 0 employees were "
                               "written back before it and none after; find what refused it (a key, a check or a "
                               "trigger) and run again."),
              std::string::npos)
        << refused.err;
    EXPECT_NE(splitLines(srfs1("runs " + q(db) + " --csv").out)[1].find(",failed,"), std::string::npos);
    EXPECT_EQ(payrollState(db), before);  // the demo is one batch: nothing written
    exec(db, "DROP TRIGGER refuse1004");

    // The filter fails in the middle of reading the employee rows: refused
    // at run time, status 2, and the record says the run failed.
    const std::string failing =
        webRun(db, " --filter " + q("abs(-9223372036854775807 - (EMP.EMPLEADO = '1010')) > 0"), 2);
    Out runs = srfs1("runs " + q(db) + " --csv");
    EXPECT_NE(runs.out.find(failing + ",run,"), std::string::npos);
    EXPECT_NE(splitLines(runs.out)[1].find(",failed,"), std::string::npos) << runs.out;
    Out trace = srfs1("trace " + q(db) + " --run " + failing);
    EXPECT_NE(trace.out.find("Error al leer la fila"), std::string::npos) << trace.out;
}

// The n-th employee row of the record fails to be written: the run stops
// loudly (status 1, outcome failed) and whatever it committed agrees with
// its record; never a third outcome.
TEST_F(RunRecordCli, AFailedRecordRowStopsTheRunAndTheRecordStillAgrees) {
    const std::string base = demo();
    const auto before = payrollState(base);
    for (int n : {1, 2, 7, 19}) {
        SCOPED_TRACE("record row " + std::to_string(n));
        const std::string db = (dir / ("fault" + std::to_string(n) + ".db")).string();
        fs::copy_file(base, db);
        exec(db, "CREATE TRIGGER fail_record BEFORE INSERT ON SRFS_RUN_EMP WHEN new.SEQ = " + std::to_string(n) +
                     " BEGIN SELECT RAISE(ABORT, 'disk I/O error (simulated)'); END");
        Out r =
            srfs1("run " + q(db) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " + q(dir.string() + "/"));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("The run stopped writing the run record to the database " + db +
                             ": the database refused a row the run writes (disk I/O error (simulated))"),
                  std::string::npos)
            << r.err;
        const auto runs = query(db, "SELECT ID, OUTCOME FROM SRFS_RUN");
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].substr(runs[0].find('|') + 1), "failed");
        std::set<std::string> changed, written;
        for (const auto& [emp, v] : payrollState(db))
            if (before.at(emp) != v) changed.insert(emp);
        for (const auto& e : query(db, "SELECT EMPLEADO FROM SRFS_RUN_EMP WHERE FATE = 'written'")) written.insert(e);
        EXPECT_EQ(written, changed);
        EXPECT_LT(query(db, "SELECT * FROM SRFS_RUN_EMP").size(), static_cast<std::size_t>(n));
    }
}

// The n-th row the run writes to EMP, EMV or the run record is refused by a
// trigger, for every n of the fault-free run. The writer's thread learns the
// refusal after the rules went on: the run stops loudly (status 1, a record
// that is not "done", whose written employees are exactly those whose EMP
// row changed) or, when the write was not the run's, gives the fault-free
// text file, EMP and EMV; never a third outcome.
TEST_F(RunRecordCli, EveryRefusedWriteOfARunFailsLoudlyAndLeavesAnHonestRecord) {
    const std::string base = demo();
    exec(base,
         "CREATE TABLE fault_n(n INTEGER); INSERT INTO fault_n VALUES (0);"
         "CREATE TABLE fault_at(n INTEGER); INSERT INTO fault_at VALUES (0);");
    for (const char* t : {"EMP", "EMV", "SRFS_RUN", "SRFS_RUN_EMP"})
        for (const char* event : {"INSERT", "UPDATE"})
            exec(base, std::string("CREATE TRIGGER fault_") + t + "_" + event + " BEFORE " + event + " ON " + t +
                           " BEGIN UPDATE fault_n SET n = n + 1; SELECT RAISE(ABORT, 'injected fault') WHERE "
                           "(SELECT n FROM fault_n) = (SELECT n FROM fault_at); END");
    auto empState = [](const std::string& db) {
        return query(db, "SELECT EMPLEADO || '|' || PORC_RFTE || '|' || PROCEDIMTO FROM EMP ORDER BY EMPLEADO");
    };
    const auto empBefore = empState(base);
    const std::string clean = (dir / "clean.db").string();
    fs::copy_file(base, clean);
    webRun(clean);
    const std::string text = slurp(dir / "SRFS1.txt");
    const auto payroll = payrollState(clean);
    const long writes = std::stol(query(clean, "SELECT n FROM fault_n").at(0));
    ASSERT_GT(writes, 30);
    int failed = 0;
    for (long n = 1; n <= writes; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
        const std::string db = (dir / ("refused" + std::to_string(n) + ".db")).string();
        fs::copy_file(base, db);
        exec(db, "UPDATE fault_at SET n = " + std::to_string(n));
        fs::remove(dir / "SRFS1.txt");
        Out r =
            srfs1("run " + q(db) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " + q(dir.string() + "/"));
        if (r.status == 0) {
            EXPECT_EQ(slurp(dir / "SRFS1.txt"), text);
            EXPECT_EQ(payrollState(db), payroll);
            continue;
        }
        ++failed;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("injected fault"), std::string::npos) << r.err;
        const auto runs = query(db, "SELECT ID || '|' || OUTCOME FROM SRFS_RUN");
        std::set<std::string> changed, written;
        const auto now = empState(db);
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i] != empBefore.at(i)) changed.insert(now[i].substr(0, now[i].find('|')));
        if (!runs.empty()) {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_NE(runs[0].substr(runs[0].find('|') + 1), "done");
            for (const auto& e : query(db, "SELECT EMPLEADO FROM SRFS_RUN_EMP WHERE EMP_WRITTEN = 1"))
                written.insert(e);
        }
        EXPECT_EQ(written, changed);
    }
    EXPECT_GT(failed, 0);
}

TEST_F(RunRecordCli, ARunWaitsForTheRunLockAndGivesUpLoudly) {
    const std::string db = demo();
    const auto before = payrollState(db);
    // Another run holds the company's lock.
    const int fd = ::open((db + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    Out r = srfs1("run " + q(db) + " --web --from 2016-01-01 --to 2016-06-30 --lock-timeout 1 --pathbase " +
                  q(dir.string() + "/"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("srfs1: waiting for another run on " + db + " to finish (at most 1 s)..."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("still held the run lock after 1 seconds; try again when it has finished"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(srfs1("undo " + q(db) + " last --lock-timeout 0").status, 2);  // nothing recorded yet
    ::close(fd);
    EXPECT_EQ(payrollState(db), before);
    EXPECT_TRUE(query(db, "SELECT * FROM SRFS_RUN").empty());
}

// What a run reads is held still while it runs: an import and a new company
// name wait for the run lock as a run does, give up loudly at their limit
// with nothing changed, and go ahead once the run has ended.
TEST_F(RunRecordCli, AnImportOrANewNameWaitsForTheRunningRun) {
    const std::string db = demo();
    spit(dir / "mov.csv", "EMPLEADO,CONCEPTO,FECHA,VALOR\n1001,001,2016-03-15,1000\n");
    const auto movements = query(db, "SELECT count(*) FROM MOV");
    const int fd = ::open((db + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // a run of the company
    for (const std::string& cmd : {"import " + q(db) + " MOV " + q((dir / "mov.csv").string()) + " --lock-timeout 1",
                                   "company " + q(db) + " " + q("Otra S.A.") + " --lock-timeout 1"}) {
        SCOPED_TRACE(cmd);
        Out r = srfs1(cmd);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("still held the run lock after 1 seconds; try again when it has finished"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(query(db, "SELECT count(*) FROM MOV"), movements);
    EXPECT_NE(srfs1("company " + q(db)).out, "Otra S.A.\n");
    // The run ends while the import waits: the import then loads its rows.
    std::thread ends([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::close(fd);
    });
    Out r = srfs1("import " + q(db) + " MOV " + q((dir / "mov.csv").string()) + " --lock-timeout 30");
    ends.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("waiting for another run on " + db + " to finish"), std::string::npos) << r.err;
    EXPECT_NE(query(db, "SELECT count(*) FROM MOV"), movements);
}

// A run stopped by a full disk under its text file is recorded as failed,
// with the employees it had written back, and its last sentence says how
// many and which undo puts them back; the undo gives the tables back. (A
// small memory file system stands for the full disk: it needs the right to
// mount one, else the test is skipped.) The run hands its text file's lines
// to the system before each batch of 500 employees is committed: the disk
// holds the first batch's lines (about 110 KB) and fills in the second.
TEST_F(RunRecordCli, ARunStoppedByAFullDiskIsRecordedAsFailedWithWhatItWrote) {
    const std::string db = demo(" --employees 1500 --months 7");
    const fs::path full = dir / "full";
    fs::create_directories(full);
    if (std::system(("mount -t tmpfs -o size=160k tmpfs " + q(full.string()) + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    struct Unmount {
        std::string at;
        ~Unmount() { (void)std::system(("umount " + at).c_str()); }
    } unmount{q(full.string())};
    const auto before = payrollState(db);
    Out r = srfs1("run " + q(db) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " + q(full.string() + "/"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("could not be written (No space left on device)"), std::string::npos) << r.err;
    const auto written = query(db, "SELECT count(*) FROM SRFS_RUN_EMP WHERE FATE = 'written'");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0], "0");
    const auto id = query(db, "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1");
    ASSERT_EQ(id.size(), 1u);
    EXPECT_NE(r.err.find("srfs1: " + written[0] +
                         " employees were written back before the output failed: `srfs1 undo " + db + " " + id[0] +
                         "` puts them back."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("written back " + written[0] + ","), std::string::npos) << r.err;
    EXPECT_EQ(query(db, "SELECT OUTCOME FROM SRFS_RUN WHERE ID = '" + id[0] + "'"),
              std::vector<std::string>{"failed"});
    EXPECT_EQ(srfs1("undo " + q(db) + " " + id[0]).status, 0);
    EXPECT_EQ(payrollState(db), before);

    // An import that fills the disk loads nothing and says so (status 1).
    const fs::path small = dir / "small";
    fs::create_directories(small);
    ASSERT_EQ(std::system(("mount -t tmpfs -o size=600k tmpfs " + q(small.string())).c_str()), 0);
    const Unmount alsoThat{q(small.string())};
    const std::string onSmall = (small / "x.db").string();
    ASSERT_EQ(srfs1("init " + q(onSmall)).status, 0);
    std::string csv = "EMPLEADO,CONCEPTO,FECHA,VALOR\n";
    for (int i = 0; i < 40000; ++i) csv += std::to_string(i) + ",001,2016-01-15," + std::to_string(i) + "\n";
    spit(dir / "many.csv", csv);
    Out imp = srfs1("import " + q(onSmall) + " MOV " + q((dir / "many.csv").string()));
    EXPECT_EQ(imp.status, 1) << imp.err;
    EXPECT_NE(imp.err.find("The import into MOV stopped: the disk is full"), std::string::npos) << imp.err;
    EXPECT_EQ(query(onSmall, "SELECT count(*) FROM MOV"), std::vector<std::string>{"0"});
}

TEST_F(RunRecordCli, ARunThatCalculatedNobodyPointsToTheIncomeGrouping) {
    const std::string db = demo();
    exec(db, "DELETE FROM AGR WHERE AGRUPACION = (SELECT VALOR FROM PAR WHERE NOMBRE = 'RetSemBas')");
    // Employees with movements in their window but no income: their data
    // left them out, and the end of the run says why.
    Out r = srfs1("run " + q(db) + " --web --from 2016-01-01 --to 2016-06-30 --pathbase " + q(dir.string() + "/"));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("srfs1: 14 employees without income: the income grouping DEVS named by RetSemBas holds no "
                         "concept in AGR; see `srfs1 validate "),
              std::string::npos)
        << r.err;
    const std::string run = newestRun(db);
    Out last = srfs1("trace " + q(db) + " --run " + run + " --tail 1");
    EXPECT_EQ(last.out,
              "Calculos no realizados - la agrupacion de ingresos RetSemBas DEVS no tiene conceptos "
              "(revise AGR)\n");
}

TEST_F(RunRecordCli, TheSamePayrollIsNotLoadedTwiceNorRowsRepeated) {
    const std::string db = (dir / "empty.db").string();
    ASSERT_EQ(srfs1("init " + q(db)).status, 0);
    spit(dir / "mov.csv", "EMPLEADO,CONCEPTO,FECHA,VALOR\n9001,001,2016-01-15,1000\n9001,001,2016-01-31,1000.5\n");
    ASSERT_EQ(srfs1("import " + q(db) + " MOV mov.csv").status, 0);
    const auto loaded = query(db, "SELECT * FROM MOV ORDER BY rowid");

    struct Case {
        const char* name;
        std::string csv;  // "" = mov.csv once more
        std::string options;
        int status;
        std::vector<std::string> said;
        long rows;  // MOV rows afterwards
    };
    const Case cases[] = {
        {"the same file again", "", "", 2, {"same content as", "loaded into MOV on ", "--again"}, 2},
        {"the same file with --again: its rows repeat the table's",
         "",
         " --again",
         2,
         {"2 rows exactly repeat a row already in MOV or earlier in the file (lines 2, 3)", "--allow-duplicates"},
         2},
        {"rows repeated inside one file",
         "EMPLEADO,CONCEPTO,FECHA,VALOR\n9002,001,2016-01-15,5\n"
         "9002,001,2016-01-16,5\n9002,001,2016-01-15,5\n9002,001,2016-01-15,5\n",
         "",
         2,
         {"2 rows exactly repeat", "(lines 4, 5)", "nothing was loaded"},
         2},
        {"repeated rows allowed",
         "EMPLEADO,CONCEPTO,FECHA,VALOR\n9003,001,2016-01-15,5\n9003,001,2016-01-15,5\n",
         " --allow-duplicates",
         0,
         {"loaded 2 rows into MOV"},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = "mov.csv";
        if (!c.csv.empty()) {
            file = "other.csv";
            spit(dir / file, c.csv);
        }
        Out r = srfs1("import " + q(db) + " MOV " + file + c.options);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const auto& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
        EXPECT_EQ(static_cast<long>(query(db, "SELECT * FROM MOV").size()), c.rows);
    }
    // The first load is untouched by the refused ones.
    auto now = query(db, "SELECT * FROM MOV ORDER BY rowid");
    now.resize(2);
    EXPECT_EQ(now, loaded);
    Out imports = srfs1("imports " + q(db) + " --csv");
    auto ls = splitLines(imports.out);
    ASSERT_EQ(ls.size(), 3u) << imports.out;  // the header, the allowed file, the first file
    EXPECT_NE(ls[2].find(",MOV," + (dir / "mov.csv").string() + ","), std::string::npos) << ls[2];
    EXPECT_NE(ls[2].find(",2,"), std::string::npos) << ls[2];
}

// A run killed with SIGKILL at random points: whatever the moment, the
// employees the record calls written are exactly those whose EMP or EMV row
// changed, with the values the record gives; the run shows as interrupted.
TEST_F(RunRecordCli, AKilledRunsRecordAgreesWithEmpAndEmv) {
    // Traced, so that trace rows share the employees' transactions, and
    // slowed by a trigger that reads part of MOV for every employee written
    // back, so that the run outlasts its commit interval: a kill then finds
    // part of it committed.
    const std::string base = demo(" --employees 4000 --months 7");
    const std::string slow = "EMP.EMPLEADO <> ''";
    exec(base,
         "INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR) SELECT DISTINCT CONCEPTO, 'RetDebug', '', '1' "
         "FROM PAR;"
         "CREATE TRIGGER slow_write AFTER UPDATE ON EMP BEGIN SELECT count(*) FROM MOV m WHERE m.rowid < 8000 "
         "AND m.VALOR <> NEW.PORC_RFTE - 1e300; END;");
    const auto before = payrollState(base);
    // How long a whole run takes on this machine.
    const std::string timing = (dir / "timing.db").string();
    fs::copy_file(base, timing);
    const auto t0 = std::chrono::steady_clock::now();
    webRun(timing, " --filter " + q(slow));
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::mt19937 rng(20160630);
    std::uniform_int_distribution<long> at(0, std::max<long>(whole.count(), 1));
    int partial = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string db = (dir / ("killed" + std::to_string(round) + ".db")).string();
        fs::copy_file(base, db);
        const std::string out = (dir / "").string();
        std::vector<std::string> args = {SRFS1_EXE, "run",        db,           "--web", "--from",   "2016-01-01",
                                         "--to",    "2016-06-30", "--pathbase", out,     "--filter", slow};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, SRFS1_EXE, &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        std::this_thread::sleep_for(std::chrono::milliseconds(at(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        const auto nowState = payrollState(db);
        std::set<std::string> changed;
        for (const auto& [emp, v] : nowState)
            if (before.count(emp) == 0 || before.at(emp) != v) changed.insert(emp);
        std::set<std::string> written;
        const auto runs = query(db, "SELECT ID, OUTCOME FROM SRFS_RUN");
        if (runs.empty()) {
            // Killed before its record was opened: nothing may have changed.
            EXPECT_TRUE(changed.empty());
            continue;
        }
        ASSERT_EQ(runs.size(), 1u);
        const std::string id = runs[0].substr(0, runs[0].find('|'));
        for (const auto& r :
             query(db, "SELECT EMPLEADO FROM SRFS_RUN_EMP WHERE RUN = '" + id + "' AND FATE = 'written'"))
            written.insert(r);
        EXPECT_EQ(written, changed);
        // Each written employee holds the new values the record gives.
        for (const auto& r :
             query(db,
                   "SELECT e.EMPLEADO FROM SRFS_RUN_EMP r JOIN EMP e ON e.EMPLEADO = r.EMPLEADO "
                   "WHERE r.RUN = '" +
                       id +
                       "' AND r.EMP_WRITTEN = 1 AND "
                       "(e.PORC_RFTE IS NOT r.NEW_PORC_RFTE OR e.PROCEDIMTO IS NOT r.NEW_PROCEDIMTO)"))
            ADD_FAILURE() << "EMP differs from the record for " << r;
        if (WIFSIGNALED(status)) {
            if (!written.empty() && written.size() + 500 < before.size()) ++partial;
            Out shown = srfs1("runs " + q(db) + " --csv");
            EXPECT_NE(shown.out.find(id + ",run,"), std::string::npos);
            if (runs[0].find("|running") != std::string::npos) {
                EXPECT_NE(splitLines(shown.out)[1].find(",interrupted,"), std::string::npos) << shown.out;
            }
            // Undo puts back exactly what the killed run committed.
            Out undo = srfs1("undo " + q(db) + " " + id);
            EXPECT_EQ(undo.status, 0) << undo.err;
            EXPECT_EQ(payrollState(db), before);
        }
    }
    RecordProperty("rounds_with_a_partial_record", partial);
    std::fprintf(stderr, "rounds killed with part of the run committed: %d of 8\n", partial);
}

}  // namespace
