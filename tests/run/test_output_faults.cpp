// Faults of the outputs in whole runs: the n-th create, write, fsync, close,
// rename or folder fsync of the run's files fails, for every n of a small
// run. Each time the run either says in one sentence what failed (trace and
// summary), keeps what it wrote as NAME.partial and leaves no final file
// with other figures than the fault-free run's, or gives exactly the
// fault-free files. A planted link at the text file's name is replaced, never
// followed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>

#include "host/out_file.h"
#include "output/text_file.h"
#include "run/frame.h"
#include "tests/run/run_support.h"

namespace srfs::test {
namespace {

namespace fs = std::filesystem;
using host::FileStep;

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
        host::setFileFault(&Injection::hook);
    }
    ~Injection() { host::setFileFault(nullptr); }
    Injection(const Injection&) = delete;
    Injection& operator=(const Injection&) = delete;
};

constexpr FileStep kSteps[] = {FileStep::Create, FileStep::Write,  FileStep::Sync,
                               FileStep::Close,  FileStep::Rename, FileStep::SyncFolder};

// The files of a folder by name. The page headers print the run's date and
// time ("24.12.2026", "23.29.01"): they are set to zeros, so that two runs
// compare byte for byte in everything else.
std::map<std::string, std::string> folderFiles(const std::string& dir) {
    static const std::regex clock("[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}");
    std::map<std::string, std::string> r;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() != ".pdf")
            r[e.path().filename().string()] = std::regex_replace(readFile(e.path().string()), clock, "00.00.00");
    return r;
}

// The preview beside the outputs carries its own creation time, so it is
// not compared byte for byte: under its name it is a whole document.
bool wholePdfOrNone(const std::string& name) {
    if (!fs::exists(name)) return true;
    const std::string pdf = readFile(name);
    return pdf.rfind("%PDF-", 0) == 0 &&
           pdf.find("%%EOF", pdf.size() > 16 ? pdf.size() - 16 : 0) != std::string::npos;
}

void emptyFolder(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

void webCompany(Fixture& f) {
    configureWorkedExample(f);
    f.db.empRows = {empRow("E1", D(2010, 1, 1)), empRow("E2", D(2012, 5, 3)), empRow("E3", D(2014, 9, 30))};
}

TEST(OutputFaults, WebRunTextFileFailsLoudlyOrEqualsTheFaultFreeFile) {
    TempFolder dir;
    const std::string name = dir.path() + "SRFS1ana.txt";
    std::string clean;
    {
        Fixture f;
        webCompany(f);
        f.h.syf.PATHBASE = dir.path();
        f.h.glo.USUARIO = "ana";
        runSRFS1(f.h);
        ASSERT_TRUE(f.h.summary.outputFaults.empty());
        clean = folderFiles(dir.path()).at("SRFS1ana.txt");
        ASSERT_EQ(fileLines(name).size(), 4u);  // the heading and three employees
    }
    int failed = 0;
    for (FileStep step : kSteps) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)) + ", call " + std::to_string(n));
            emptyFolder(dir.path());
            { std::ofstream(name, std::ios::binary) << "EMPLEADO|figures of an earlier run|\r\n"; }
            Fixture f;
            webCompany(f);
            f.h.syf.PATHBASE = dir.path();
            f.h.glo.USUARIO = "ana";
            Injection fault(step, n, n % 2 == 0 ? ENOSPC : EIO);
            runSRFS1(f.h);
            const auto files = folderFiles(dir.path());
            if (Injection::seen.load() < n) {
                EXPECT_TRUE(f.h.summary.outputFaults.empty());
                EXPECT_EQ(files, (std::map<std::string, std::string>{{"SRFS1ana.txt", clean}}));
                break;
            }
            ++failed;
            // One sentence, in the summary and in the trace whatever the switch.
            ASSERT_EQ(f.h.summary.outputFaults.size(), 1u);
            const std::string& s = f.h.summary.outputFaults[0];
            EXPECT_EQ(s.rfind("The text file " + name + " could not be ", 0), 0u) << s;
            EXPECT_TRUE(contains(f.db.rru, s));
            // Once the file fails no further employee is changed: a file that
            // could not be made changes nobody; a line that could not be
            // written stops the run after its employee (written back before
            // his line, as the rules order it); a failure when the file is
            // complete comes after every employee.
            const std::string partial = files.count("SRFS1ana.txt.partial") ? files.at("SRFS1ana.txt.partial") : "";
            long details = -1;  // the heading is not an employee
            for (std::size_t at = 0; (at = partial.find("\r\n", at)) != std::string::npos; at += 2) ++details;
            if (step == FileStep::Create) {
                EXPECT_EQ(f.h.summary.written, 0);
                EXPECT_TRUE(f.db.empPuts.empty());
            } else if (step == FileStep::Write) {
                EXPECT_EQ(f.h.summary.written, std::max(details, 0L) + (n > 1 ? 1 : 0));
            } else {
                EXPECT_EQ(f.h.summary.written, 3);
            }
            // Nothing under the final name; what was written kept as partial.
            EXPECT_EQ(files.count("SRFS1ana.txt"), 0u);
            for (const auto& [file, bytes] : files) {
                EXPECT_EQ(file, "SRFS1ana.txt.partial");
                EXPECT_EQ(clean.substr(0, bytes.size()), bytes);
            }
            if (step != FileStep::Create) { EXPECT_EQ(files.count("SRFS1ana.txt.partial"), 1u); }
        }
    }
    EXPECT_EQ(failed, 1 + 4 + 1 + 1 + 1 + 1);  // four lines, one write each
}

TEST(OutputFaults, MetaFilePagesAndPageListFailLoudlyOrEqualTheFaultFreeFiles) {
    TempFolder dir, tmp;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    auto run = [&](Fixture& f, RecordingPrinting& printing) {
        webCompany(f);
        for (int i = 4; i <= 90; ++i) f.db.empRows.push_back(empRow("E" + std::to_string(i), D(2010, 1, 1)));
        f.h.syf.PROCESO_WEB = "Nomina.exe";
        f.h.printing = &printing;
        f.sys.device = "MetaFile";
        f.sys.tmpfile = dir.path() + "rep";
        f.sys.answers = {host::Answer::No};
        runSRFS1(f.h);
    };
    std::map<std::string, std::string> clean;
    {
        Fixture f;
        RecordingPrinting printing;
        run(f, printing);
        ASSERT_TRUE(f.h.summary.outputFaults.empty());
        clean = folderFiles(dir.path());
        ASSERT_EQ(clean.size(), 4u);  // three pages and the page list (and the preview)
        ASSERT_TRUE(fs::exists(dir.path() + "rep.pdf"));
        ASSERT_EQ(clean.count("rep.wsy"), 1u);
    }
    int failed = 0;
    for (FileStep step : kSteps) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)) + ", call " + std::to_string(n));
            emptyFolder(dir.path());
            emptyFolder(tmp.path());
            // An earlier run's longer report: its fourth page and page list.
            for (const char* old : {"rep001.wmf", "rep004.wmf", "rep.wsy"})
                std::ofstream(dir.path() + old, std::ios::binary) << "earlier run";
            Fixture f;
            RecordingPrinting printing;
            Injection fault(step, n, ENOSPC);
            run(f, printing);
            const auto files = folderFiles(dir.path());
            if (Injection::seen.load() < n) {
                EXPECT_TRUE(f.h.summary.outputFaults.empty());
                EXPECT_EQ(files, clean);
                break;
            }
            ++failed;
            ASSERT_FALSE(f.h.summary.outputFaults.empty());
            for (const std::string& s : f.h.summary.outputFaults) {
                EXPECT_EQ(s.rfind("The ", 0), 0u) << s;
                EXPECT_TRUE(contains(f.db.rru, s)) << s;
            }
            // Every file under a final name is the fault-free run's; a page
            // list is there only with every page it names.
            for (const auto& [file, bytes] : files) {
                if (file.ends_with(".partial")) continue;
                ASSERT_EQ(clean.count(file), 1u) << file;
                EXPECT_TRUE(bytes == clean.at(file)) << file;
            }
            EXPECT_TRUE(wholePdfOrNone(dir.path() + "rep.pdf"));
            if (files.count("rep.wsy") != 0u) {
                for (const auto& [file, bytes] : clean) EXPECT_EQ(files.count(file), 1u) << file;
            }
        }
    }
    EXPECT_GT(failed, 12);
    if (savedTmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
}

TEST(OutputFaults, APlantedLinkAtTheTextFileIsReplacedAndTheFileIsCreated0600) {
    TempFolder dir;
    const std::string name = dir.path() + "SRFS1ana.txt";
    const std::string victim = dir.path() + "victim.txt";
    { std::ofstream(victim, std::ios::binary) << "another user's file"; }
    fs::create_symlink(victim, name);
    const mode_t old = ::umask(022);
    Fixture f;
    webCompany(f);
    f.h.syf.PATHBASE = dir.path();
    f.h.glo.USUARIO = "ana";
    runSRFS1(f.h);
    ::umask(old);
    EXPECT_TRUE(f.h.summary.outputFaults.empty());
    EXPECT_EQ(readFile(victim), "another user's file");
    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_EQ(fileLines(name).size(), 4u);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OutputFaults, PlantedLinksAtThePageListAndThePagesAreReplacedNeverFollowed) {
    TempFolder dir, tmp, other;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const std::string victim = other.path() + "victim";
    { std::ofstream(victim, std::ios::binary) << "another user's file"; }
    for (const char* name : {"rep.wsy", "rep001.wmf", "rep009.wmf"}) fs::create_symlink(victim, dir.path() + name);
    Fixture f;
    RecordingPrinting printing;
    webCompany(f);
    f.h.syf.PROCESO_WEB = "Nomina.exe";
    f.h.printing = &printing;
    f.sys.device = "MetaFile";
    f.sys.tmpfile = dir.path() + "rep";
    f.sys.answers = {host::Answer::No};
    runSRFS1(f.h);
    if (savedTmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    EXPECT_TRUE(f.h.summary.outputFaults.empty());
    EXPECT_EQ(readFile(victim), "another user's file");
    EXPECT_EQ(dir.files().size(), 3u);  // one page, its list and the preview, no link left
    for (const std::string& name : dir.files()) EXPECT_FALSE(fs::is_symlink(dir.path() + name)) << name;
    EXPECT_EQ(fileLines(dir.path() + "rep.wsy").size(), 2u);
}

}  // namespace
}  // namespace srfs::test
