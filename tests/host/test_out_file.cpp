// Output files written safely: a planted link is never followed, two writers
// of one name each leave a whole file, a failure keeps NAME.partial and takes
// the earlier file away, temporaries of a dead run go, and a fault at any
// single step gives either a loud failure or exactly the fault-free file.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/out_file.h"

namespace srfs::host {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Fails the n-th call of one step with one error number.
struct Injection {
    static inline std::atomic<int> step{-1}, n{0}, seen{0}, err{EIO};
    static int hook(FileStep s) {
        if (static_cast<int>(s) != step.load()) return 0;
        return ++seen == n.load() ? err.load() : 0;
    }
    Injection(FileStep s, int nth, int e) {
        step = static_cast<int>(s);
        n = nth;
        seen = 0;
        err = e;
        setFileFault(&Injection::hook);
    }
    ~Injection() { setFileFault(nullptr); }
    Injection(const Injection&) = delete;
    Injection& operator=(const Injection&) = delete;
};

class OutFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "srfs_outfile_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        name = (dir / "SRFS1ana.txt").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> files() const {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(dir)) r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }

    fs::path dir;
    std::string name;
};

TEST_F(OutFileTest, APlantedLinkIsReplacedNeverFollowedAndTheFileIsTheOwnersAlone) {
    const fs::path victim = dir / "victim.txt";
    writeAll(victim, "payroll of another user");
    fs::create_symlink(victim, name);
    const mode_t old = ::umask(022);
    std::string why;
    const bool ok = writeWholeFile(name, "text file", "EMPLEADO|\r\n", why);
    ::umask(old);
    ASSERT_TRUE(ok) << why;
    EXPECT_EQ(readAll(victim), "payroll of another user");
    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_EQ(readAll(name), "EMPLEADO|\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(files(), (std::vector<std::string>{"SRFS1ana.txt", "victim.txt"}));
}

TEST_F(OutFileTest, TwoWritersOfOneNameEachLeaveAWholeFileAndAFailureKeepsTheOthers) {
    OutFile a, b;
    ASSERT_TRUE(a.open(name, "text file"));
    ASSERT_TRUE(b.open(name, "text file"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a.write("A line\r\n") && a.flush());
        ASSERT_TRUE(b.write("B line\r\n") && b.flush());
    }
    ASSERT_TRUE(a.commit());
    EXPECT_EQ(readAll(name), "A line\r\nA line\r\nA line\r\n");
    ASSERT_TRUE(b.commit());
    EXPECT_EQ(readAll(name), "B line\r\nB line\r\nB line\r\n");

    // A run that started before the other finished and then fails does not
    // take the other's finished file away.
    OutFile c, d;
    ASSERT_TRUE(c.open(name, "text file"));
    ASSERT_TRUE(d.open(name, "text file"));
    ASSERT_TRUE(d.write("D line\r\n") && d.commit());
    ASSERT_TRUE(c.write("C half"));
    {
        Injection fault(FileStep::Write, 1, ENOSPC);
        EXPECT_FALSE(c.commit());
    }
    EXPECT_EQ(readAll(name), "D line\r\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"SRFS1ana.txt", "SRFS1ana.txt.partial"}));
}

TEST_F(OutFileTest, AFailedRunTakesTheEarlierFileAwayAndKeepsWhatItWroteAsPartial) {
    writeAll(name, "figures of the earlier run\r\n");
    OutFile f;
    ASSERT_TRUE(f.open(name, "text file"));
    ASSERT_TRUE(f.write("EMPLEADO|\r\n") && f.flush());
    ASSERT_TRUE(f.write("E1|\r\n"));
    {
        Injection fault(FileStep::Write, 1, ENOSPC);
        EXPECT_FALSE(f.flush());
    }
    EXPECT_FALSE(f.write("E2|\r\n"));
    EXPECT_FALSE(f.commit());
    EXPECT_EQ(f.error(), "The text file " + name +
                             " could not be written (No space left on device), what was "
                             "written is kept as " +
                             name + ".partial: free some space on that disk and run again.");
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(readAll(name + ".partial"), "EMPLEADO|\r\n");
    EXPECT_EQ(files(), std::vector<std::string>{"SRFS1ana.txt.partial"});

    // Nothing could be made in the folder: one sentence, nothing left.
    writeAll(name, "figures of the earlier run\r\n");
    OutFile g;
    {
        Injection fault(FileStep::Create, 1, EROFS);
        EXPECT_FALSE(g.open(name, "text file"));
    }
    EXPECT_EQ(g.error(), "The text file " + name +
                             " could not be created (Read-only file system): choose a folder "
                             "you may write in and run again.");
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(OutFileTest, TemporariesOfADeadRunGoWithTheNextRunOfThatName) {
    writeAll(dir / "SRFS1ana.txt.Ab3dE9.tmp", "half a file of a killed run");
    writeAll(dir / "SRFS1otro.txt.Ab3dE9.tmp", "another name's: not ours to remove");
    writeAll(dir / "SRFS1ana.txt.keep", "not a temporary");
    OutFile live;  // a run still writing the same name keeps its temporary
    ASSERT_TRUE(live.open(name, "text file"));
    std::string why;
    ASSERT_TRUE(writeWholeFile(name, "text file", "x", why)) << why;
    std::vector<std::string> left = files();
    EXPECT_EQ(left.size(), 4u);  // the new file, the live temporary, the other name's and .keep
    EXPECT_EQ(std::count(left.begin(), left.end(), "SRFS1ana.txt.Ab3dE9.tmp"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), "SRFS1otro.txt.Ab3dE9.tmp"), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), "SRFS1ana.txt.keep"), 1);
    ASSERT_TRUE(live.write("live") && live.commit());
    EXPECT_EQ(readAll(name), "live");
}

// Writers of one name at the same time (each open also cleans up the name's
// dead temporaries): every write succeeds, the name always holds one whole
// file, and no temporary is left.
TEST_F(OutFileTest, ManyWritersOfOneNameAtOnceNeverMixOrLoseAFile) {
    constexpr int kWriters = 4, kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            const std::string content(3000, static_cast<char>('A' + w));
            for (int i = 0; i < kRounds; ++i) {
                OutFile f;
                bool ok = f.open(name, "text file");
                for (int part = 0; ok && part < 3; ++part)
                    ok = f.write(content.substr(part * 1000, 1000)) && f.flush();
                if (!(ok && f.commit())) ++failures;
            }
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string last = readAll(name);
    ASSERT_EQ(last.size(), 3000u);
    EXPECT_EQ(last, std::string(3000, last[0]));
    EXPECT_EQ(files(), std::vector<std::string>{"SRFS1ana.txt"});
}

TEST_F(OutFileTest, AFileTheRunRemovesItselfIsNeverSynced) {
    for (FileStep step : {FileStep::Sync, FileStep::SyncFolder}) {
        Injection fault(step, 1, EIO);
        std::string why;
        EXPECT_TRUE(writeWholeFile(name, "page file", "page", why, /*durable=*/false)) << why;
        EXPECT_EQ(Injection::seen.load(), 0);
        EXPECT_FALSE(writeWholeFile(name, "page file", "page", why)) << "a durable file is synced";
    }
}

// Every step, every n of a small file, two error numbers: a loud failure
// (a sentence, no final file, the partial a prefix of the content) or
// exactly the fault-free file, and never a temporary left behind.
TEST_F(OutFileTest, AFaultAtAnySingleStepFailsLoudlyOrGivesTheFaultFreeFile) {
    std::string content;
    for (int i = 0; i < 5; ++i) content += "E" + std::to_string(i) + "|" + std::string(40, 'x') + "|\r\n";
    const FileStep steps[] = {FileStep::Create, FileStep::Write,  FileStep::Sync,
                              FileStep::Close,  FileStep::Rename, FileStep::SyncFolder};
    int failures = 0;
    for (FileStep step : steps) {
        for (int err : {EIO, ENOSPC}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)) + " n " + std::to_string(n) + " err " +
                             std::to_string(err));
                for (const auto& f : files()) fs::remove(dir / f);
                writeAll(name, "earlier run");
                bool ok = false;
                std::string error;
                {
                    Injection fault(step, n, err);
                    OutFile f;
                    ok = f.open(name, "text file");
                    for (std::size_t at = 0; ok && at < content.size(); at += content.size() / 5)
                        ok = f.write(content.substr(at, content.size() / 5)) && f.flush();
                    ok = ok && f.commit();
                    error = f.error();
                    if (Injection::seen.load() < n) {
                        // The n-th call never came: this is the fault-free run.
                        ASSERT_TRUE(ok) << error;
                        EXPECT_EQ(readAll(name), content);
                        EXPECT_EQ(files(), std::vector<std::string>{"SRFS1ana.txt"});
                        break;
                    }
                }
                ASSERT_FALSE(ok);
                ++failures;
                EXPECT_EQ(error.rfind("The text file " + name + " could not be ", 0), 0u) << error;
                EXPECT_EQ(error.back(), '.');
                EXPECT_FALSE(fs::exists(name));
                for (const auto& f : files()) EXPECT_EQ(f, "SRFS1ana.txt.partial");
                if (fs::exists(name + ".partial")) {
                    EXPECT_NE(error.find("kept as " + name + ".partial"), std::string::npos) << error;
                    const std::string partial = readAll(name + ".partial");
                    EXPECT_EQ(content.substr(0, partial.size()), partial);
                }
            }
        }
    }
    EXPECT_EQ(failures, 2 * (1 + 5 + 1 + 1 + 1 + 1));
}

}  // namespace
}  // namespace srfs::host

namespace srfs::host {
namespace {

// A device or a pipe is written straight into and stays what it was: as
// root, a rename over /dev/full or /dev/null would put a plain file in the
// place of the device for every program of the machine.
TEST(OutFileDevices, DevicesAndPipesAreWrittenIntoNeverReplaced) {
    std::string why;
    struct stat st {};
    ASSERT_TRUE(writeWholeFile("/dev/null", "export", "a,b\n", why)) << why;
    ASSERT_EQ(::lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    if (::lstat("/dev/full", &st) == 0) {
        EXPECT_FALSE(writeWholeFile("/dev/full", "export", "a,b\n", why));
        EXPECT_NE(why.find("The export /dev/full could not be written"), std::string::npos) << why;
        ASSERT_EQ(::lstat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }

    std::string tmpl = (fs::temp_directory_path() / "srfs_outfile_fifo_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path fifo = fs::path(tmpl) / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = readAll(fifo); });
    EXPECT_TRUE(writeWholeFile(fifo.string(), "export", "EMPLEADO\n1001\n", why)) << why;
    reader.join();
    EXPECT_EQ(got, "EMPLEADO\n1001\n");
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A link planted outside the system's own names is replaced, never
    // followed, even when it points at a device.
    const fs::path planted = fs::path(tmpl) / "SRFS1.txt";
    fs::create_symlink("/dev/null", planted);
    EXPECT_TRUE(writeWholeFile(planted.string(), "text file", "x\n", why)) << why;
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readAll(planted), "x\n");
    fs::remove_all(tmpl);
}

}  // namespace
}  // namespace srfs::host
