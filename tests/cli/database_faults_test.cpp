// The srfs1 program facing a database that fails or refuses: each case runs
// the real executable and checks the exit status and the one sentence that
// names the cause.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using srfs::test::quote;
using srfs::test::readFile;

using srfs::testcli::Result;

// Runs SQL on a database through its own connection.
void sql(const std::string& db, const std::string& text) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_busy_timeout(h, 5000);
    char* msg = nullptr;
    const int rc = sqlite3_exec(h, text.c_str(), nullptr, nullptr, &msg);
    const std::string why = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(h);
    ASSERT_EQ(rc, SQLITE_OK) << why;
}

std::string value(const std::string& db, const std::string& text) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(h, 5000);
    sqlite3_stmt* s = nullptr;
    std::string r = "<none>";
    if (sqlite3_prepare_v2(h, text.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(s, 0);
        r = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    return r;
}

class DatabaseFaults : public ::testing::Test {
protected:
    void SetUp() override {
        dir = srfs::testcli::makeTempFolder("srfs1-dbfault");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        if (!HasFailure()) fs::remove_all(dir, ec);
    }
    Result srfs1(const std::string& args) { return srfs::testcli::runProgram(dir, args, outDir()); }
    // Outputs of the program go outside the folder a test may make read-only.
    fs::path outDir() {
        const fs::path d = dir.string() + ".out";
        fs::create_directories(d);
        return d;
    }
    std::string demoDb(const std::string& name = "demo.db") {
        const std::string db = (dir / name).string();
        const Result r = srfs1("demo " + quote(db));
        EXPECT_EQ(r.status, 0) << r.err;
        return db;
    }
    std::string run(const std::string& db, const std::string& more = "") {
        return "run " + quote(db) + " --web --from 2016-01-01 --to 2016-06-30 --user clerk --pathbase " +
               quote(outDir().string() + "/") + " " + more;
    }
    fs::path dir;
};

// A file that cannot be a database is told for what it is, before any
// opening (a FIFO would hang an opening), with status 2; a file that is
// ours but cannot serve the run fails it with status 1.
TEST_F(DatabaseFaults, EachUnusableFileIsNamedForWhatItIs) {
    const std::string good = demoDb();
    const std::string fifo = (dir / "pipe.db").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir / "folder.db").string();
    fs::create_directory(folder);
    const std::string empty = (dir / "empty.db").string();
    std::ofstream(empty).close();
    const std::string text = (dir / "text.db").string();
    std::ofstream(text) << "EMPLEADO,NOMBRE\n1001,ANA\n";
    // A copy of the demo cut after its first pages.
    const std::string cut = (dir / "cut.db").string();
    sql(good, "PRAGMA wal_checkpoint(TRUNCATE)");
    {
        const std::string bytes = readFile(good);
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, 4096 * 3);
    }
    struct Case {
        std::string db;
        int status;
        std::string says;
    } cases[] = {
        {fifo, 2, "is a FIFO, not a database file"},
        {folder, 2, "is a folder, not a database file"},
        {empty, 2, "is empty, not a database"},
        {text, 2, "is not an SQLite database"},
        {cut, 1, "is damaged"},
    };
    for (const Case& c : cases) {
        const Result r = srfs1(run(c.db));
        EXPECT_EQ(r.status, c.status) << c.db << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.db << "\n" << r.err;
        EXPECT_EQ(r.err.find("written back"), std::string::npos) << c.db << "\n" << r.err;
    }
}

// A zeroed page of the withholding profile is no empty profile: the run
// stops at its read, names the damage, and writes no percentage.
TEST_F(DatabaseFaults, AZeroedProfilePageStopsTheRunAsDamage) {
    const std::string db = demoDb();
    sql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    const long page = std::stol(value(db, "SELECT rootpage FROM sqlite_master WHERE name = 'PRF'"));
    const long size = std::stol(value(db, "PRAGMA page_size"));
    const std::string before = value(db, "SELECT group_concat(PORC_RFTE) FROM EMP");
    {
        std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((page - 1) * size);
        const std::string zeros(static_cast<std::size_t>(size), '\0');
        f.write(zeros.data(), size);
    }
    const Result r = srfs1(run(db));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("srfs1: The run stopped reading the withholding profile from the database " + db +
                         ": the file is damaged"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("0 employees were written back before it and none after; restore the database from a "
                         "backup."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(value(db, "SELECT group_concat(PORC_RFTE) FROM EMP"), before);
    EXPECT_NE(r.err.find("so its text file " + (outDir() / "SRFS1clerk.txt").string() + " was not put in place"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(outDir() / "SRFS1clerk.txt"));
}

// A database the run could not write fails the run before anything is
// calculated: the file read-only, or its folder read-only while SQLite's
// log files are not there.
TEST_F(DatabaseFaults, AReadOnlyDatabaseOrFolderFailsTheRun) {
    const std::string db = demoDb();
    if (::geteuid() == 0) {
        // Permissions do not bind the superuser; a read-only disk does.
        const fs::path ro = dir.string() + ".ro";
        fs::create_directories(ro);
        const std::string mount = "mount --bind " + quote(dir.string()) + " " + quote(ro.string()) +
                                  " 2>/dev/null && mount -o remount,bind,ro " + quote(ro.string()) + " 2>/dev/null";
        if (std::system(mount.c_str()) != 0) {
            std::system(("umount " + quote(ro.string()) + " 2>/dev/null").c_str());
            GTEST_SKIP() << "permissions do not bind the superuser, and no read-only disk can be mounted";
        }
        const Result r = srfs1(run((ro / "demo.db").string()));
        std::system(("umount " + quote(ro.string())).c_str());
        fs::remove(ro);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("is read-only (its disk is mounted read-only)"), std::string::npos) << r.err;
        return;
    }
    fs::permissions(db, fs::perms::owner_read);
    Result r = srfs1(run(db));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("is read-only; make it writable or work on a copy you can write"), std::string::npos)
        << r.err;
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);

    sql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(db + suffix);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    r = srfs1(run(db));
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("is read-only, and SQLite keeps the database's log files next to it"), std::string::npos)
        << r.err;
}

// A new database is the owner's only, whatever the umask.
TEST_F(DatabaseFaults, ANewDatabaseIsCreatedForItsOwnerOnly) {
    const std::string db = (dir / "new.db").string();
    const std::string cmd = "umask 022 && cd " + quote(dir.string()) + " && " + quote(SRFS1_EXE) + " init " +
                            quote(db) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Another program holding the write lock past the run's limit: the run says
// it waits and for what, then fails having written nothing.
TEST_F(DatabaseFaults, ALockHeldPastTheLimitFailsTheRunAndSaysItWaited) {
    const std::string db = demoDb();
    const std::string before = value(db, "SELECT group_concat(PORC_RFTE) FROM EMP");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const Result r = srfs1(run(db, "--lock-timeout 2"));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("srfs1: the run waits for the database " + db +
                         ": another program holds its lock; it "
                         "gives up after 2 s."),
              std::string::npos)
        << r.err;
    // The run's record is its first write: nothing was calculated.
    EXPECT_NE(r.err.find("another program held its lock for more than 2 s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was calculated"), std::string::npos) << r.err;
    EXPECT_EQ(value(db, "SELECT group_concat(PORC_RFTE) FROM EMP"), before);
}

// A filter the database refuses on a row is refused at run time: status 2,
// the reason on the terminal. (The selection's time limit is the host's, see
// tests/host; the filter's grammar no longer lets an endless query through.)
TEST_F(DatabaseFaults, ASelectionRefusedAtRunTimeExitsWithTheReason) {
    const std::string db = demoDb();
    Result r = srfs1(run(db, "--filter " + quote("abs(-9223372036854775807 - 1) > 0")));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("integer overflow"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("srfs1: the employee selection was refused when the run sent it"), std::string::npos)
        << r.err;
}

// A stored value that is not what its column means is never read as 0: the
// employee whose movement or record holds it is not calculated (status 3),
// his reason naming the row and the column, and no percentage of his is
// written; the others are calculated as before. An undo refuses a record
// row it cannot read, naming it, and puts nothing back.
TEST_F(DatabaseFaults, AValueThatDoesNotReadAsItsTypeIsNamedNeverZero) {
    const std::string db = demoDb();
    const std::string clean = demoDb("clean.db");
    ASSERT_EQ(srfs1(run(clean)).status, 0);
    struct Damage {
        const char* employee;
        const char* sql;
        const char* reason;
    } damages[] = {
        {"1001", "UPDATE MOV SET VALOR = 'abc' WHERE rowid = 61",
         "MOV row 61, VALOR holds the text 'abc', not a number"},
        {"1002", "UPDATE MOV SET VALOR = 1e300 WHERE rowid = 121",
         "MOV row 121, VALOR holds 1e+300, beyond any payroll amount (at most 10^13)"},
        {"1003", "UPDATE MOV SET VALOR = NULL WHERE rowid = 165", "MOV row 165, VALOR is empty (NULL)"},
        {"1004", "UPDATE EMP SET PORC_RFTE = 'zz' WHERE EMPLEADO = '1004'",
         "EMP.PORC_RFTE holds the text 'zz', not a number"},
    };
    for (const Damage& d : damages) sql(db, d.sql);
    const std::string before =
        value(db, "SELECT group_concat(EMPLEADO || PORC_RFTE) FROM EMP WHERE EMPLEADO <= '1004'");
    const Result r = srfs1(run(db));
    EXPECT_EQ(r.status, 3) << r.err;
    for (const Damage& d : damages) EXPECT_NE(r.err.find(std::string(d.employee) + " "), std::string::npos) << r.err;
    const std::string show = srfs1("show " + quote(db) + " last --csv").out;
    for (const Damage& d : damages)
        EXPECT_NE(show.find(std::string("not calculated,\"a stored value does not read as its type: ") + d.reason +
                            "\","),
                  std::string::npos)
            << d.reason << "\n"
            << show;
    EXPECT_EQ(value(db, "SELECT group_concat(EMPLEADO || PORC_RFTE) FROM EMP WHERE EMPLEADO <= '1004'"), before);
    const std::string others = "SELECT group_concat(EMPLEADO || PORC_RFTE) FROM EMP WHERE EMPLEADO > '1004'";
    EXPECT_EQ(value(db, others), value(clean, others));

    // A damaged row of the run's record.
    sql(db,
        "UPDATE SRFS_RUN_EMP SET OLD_PORC_RFTE = 'zz' WHERE EMPLEADO = (SELECT min(EMPLEADO) FROM SRFS_RUN_EMP "
        "WHERE EMP_WRITTEN = 1 AND RUN = (SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1))");
    const std::string now = value(db, "SELECT group_concat(PORC_RFTE) FROM EMP");
    const Result u = srfs1("undo " + quote(db) + " last");
    EXPECT_EQ(u.status, 1) << u.err;
    EXPECT_NE(u.err.find("OLD_PORC_RFTE holds the text 'zz', not a number; nothing was put back."), std::string::npos)
        << u.err;
    EXPECT_EQ(value(db, "SELECT group_concat(PORC_RFTE) FROM EMP"), now);
}

// A health variable refused by a trigger stops the run, as on a server: the
// writes go to a thread of their own, which learns the refusal after the
// rules went on. Status 1, one sentence naming the refusal, the batch rolled
// back (the demo is one batch: nothing is written), the record failed.
TEST_F(DatabaseFaults, ARefusedHealthVariableStopsTheRun) {
    const std::string db = demoDb();
    const std::string emvBefore = value(db, "SELECT group_concat(EMPLEADO || VALOR) FROM EMV");
    const std::string empBefore = value(db, "SELECT group_concat(PORC_RFTE) FROM EMP");
    sql(db,
        "CREATE TRIGGER keep_1001 BEFORE INSERT ON EMV WHEN NEW.EMPLEADO = '1001' "
        "BEGIN SELECT RAISE(ABORT, 'variable locked by payroll'); END;");
    const Result r = srfs1(run(db));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("The run stopped storing an employee variable in the database " + db +
                         ": the database refused a row the run writes (variable locked by payroll); 0 employees "
                         "were written back before it and none after"),
              std::string::npos)
        << r.err;
    const std::string trace = srfs1("trace " + quote(db)).out;
    EXPECT_NE(trace.find("The run stopped storing an employee variable in the database"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Registro duplicado"), std::string::npos);
    EXPECT_EQ(value(db, "SELECT OUTCOME FROM SRFS_RUN"), "failed");
    EXPECT_EQ(value(db, "SELECT group_concat(EMPLEADO || VALOR) FROM EMV"), emvBefore);
    EXPECT_EQ(value(db, "SELECT group_concat(PORC_RFTE) FROM EMP"), empBefore);
}

// srfs1 params warns of the work-variable numbers a run would refuse.
TEST_F(DatabaseFaults, ParamsWarnsOfWorkVariableNumbersAbove255) {
    const std::string db = demoDb();
    sql(db, "UPDATE PRF SET VRB_SLD = 257; UPDATE PAR SET VALOR = '300' WHERE NOMBRE = 'PRF:Vrb_Dep'");
    const Result r = srfs1("params " + quote(db));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(
                  "Warning: work-variable numbers above 255, which a run refuses and takes as not "
                  "configured (2):\n  PRF.VRB_SLD = 257 (the withholding profile)\n  \"PRF:Vrb_Dep\" = \"300\""),
              std::string::npos)
        << r.out;
    const Result run1 = srfs1(run(db));
    EXPECT_EQ(run1.status, 0) << run1.err;
    const std::string trace = srfs1("trace " + quote(db)).out;
    EXPECT_NE(trace.find(" VARIABLE DE TRABAJO PRF:Vrb_Dep 300 MAYOR QUE 255, NO SE TOMA"), std::string::npos);
}

}  // namespace
