// The device dialog and prompts of interactive mode, answered on a real
// terminal (a pseudo-terminal) by the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/cli/pty_support.h"
#include "tests/support/sqlite_files.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string screen;  // everything the program wrote on the terminal
};

// Runs srfs1 on a pseudo-terminal in `dir`, typing `input` (lines the user
// answers), and collects the screen until the program ends.
// `lang`, when given, is the LANG of the program, every other locale
// variable unset.
Outcome onTerminal(const fs::path& dir, const std::vector<std::string>& args, const std::string& input,
                   const char* lang = nullptr) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (lang) {
            for (const char* v : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE"}) unsetenv(v);
            setenv("LANG", lang, 1);
        }
        std::vector<char*> argv;
        std::string exe = SRFS1_EXE;
        argv.push_back(exe.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    Outcome o;
    if (pid < 0) return o;
    std::size_t typed = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) o.screen.append(buf, static_cast<std::size_t>(n));
        }
        // Type the next answer once the program is waiting at a prompt.
        if (typed < input.size() && !o.screen.empty() && o.screen.back() == ' ') {
            std::size_t eol = input.find('\n', typed);
            std::string line = input.substr(typed, eol - typed + 1);
            if (write(master, line.data(), line.size()) < 0) break;
            typed = eol + 1;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    srfs::testcli::readToTheEnd(master, o.screen);
    close(master);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

std::string exportTable(const fs::path& dir, const std::string& table) {
    std::string cmd = std::string(SRFS1_EXE) + " export " + (dir / "demo.db").string() + " " + table;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (p && !std::feof(p)) {
        std::size_t n = std::fread(buf, 1, sizeof buf, p);
        out.append(buf, n);
    }
    if (p) pclose(p);
    return out;
}

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        dir = srfs::testcli::makeTempFolder("srfs1-tty-test");
        ASSERT_FALSE(dir.empty());
        std::string cmd = std::string(SRFS1_EXE) + " demo " + (dir / "demo.db").string() + " 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override {
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(dir, ec);
    }
    fs::path dir;
};

const std::vector<std::string> kRun = {"run",  "demo.db",    "--from", "2016-01-01",
                                       "--to", "2016-06-30", "--file", "informe"};

TEST_F(Terminal, CancelledDeviceDialogProducesNothing) {
    std::string before = exportTable(dir, "EMP");
    // Destination 3 (Archivo), default file, default copies, then cancel.
    Outcome o = onTerminal(dir, kRun, "3\n\n\nc\n");
    EXPECT_EQ(o.status, 0) << o.screen;
    EXPECT_NE(o.screen.find("Archivo (text file)"), std::string::npos) << o.screen;
    EXPECT_NE(o.screen.find("cancelled"), std::string::npos) << o.screen;
    // No summary of a run that did not take place.
    EXPECT_NE(o.screen.find("nothing was calculated"), std::string::npos) << o.screen;
    EXPECT_EQ(o.screen.find("employees selected"), std::string::npos) << o.screen;
    EXPECT_FALSE(fs::exists(dir / "informe.syt"));
    EXPECT_EQ(exportTable(dir, "EMP"), before);
}

TEST_F(Terminal, ConfirmedDialogRunsAndAskToKeepShowingTheTrace) {
    // Archivo, default file, 2 copies, confirm; then "No" at the first
    // "Sigue Mostrando?" switches tracing off, so it is asked only once.
    Outcome o = onTerminal(dir, kRun, "3\n\n2\ny\nno\n\n\n\n\n");
    EXPECT_EQ(o.status, 0) << o.screen;
    EXPECT_TRUE(fs::exists(dir / "informe.syt")) << o.screen;
    std::size_t first = o.screen.find("Sigue Mostrando?");
    ASSERT_NE(first, std::string::npos) << o.screen;
    EXPECT_EQ(o.screen.find("Sigue Mostrando?", first + 1), std::string::npos) << o.screen;
    EXPECT_NE(o.screen.find("employees selected 19"), std::string::npos) << o.screen;
}

TEST_F(Terminal, BadAnswersAreAskedAgain) {
    Outcome o = onTerminal(dir, kRun, "7\n3\n" + std::string(61, 'f') + "\n\nmany\n1\nc\n");
    EXPECT_EQ(o.status, 0) << o.screen;
    EXPECT_NE(o.screen.find("Answer 1, 2, 3 or 4."), std::string::npos) << o.screen;
    EXPECT_NE(o.screen.find("Answer a number of copies"), std::string::npos) << o.screen;
    EXPECT_NE(o.screen.find("at most 60 characters"), std::string::npos) << o.screen;
    EXPECT_FALSE(fs::exists(dir / "informe.syt"));
}

// The program's own dialog in Spanish, answered in Spanish; the calculation's
// dialog texts read as they always do.
TEST_F(Terminal, DeviceDialogInSpanishTakesSpanishAnswers) {
    Outcome o = onTerminal(dir, kRun, "3\n\n2\nsí\nno\n\n\n\n\n", "es_CO.UTF-8");
    EXPECT_EQ(o.status, 0) << o.screen;
    for (const char* text :
         {"Dispositivo de salida", "3 Archivo (archivo plano)", "Destino [3]: ", "Nombre del archivo [informe]: ",
          "Copias [1]: ", "¿Continuar? [S = sí, C = cancelar] [S]: ", "Sigue Mostrando?"})
        EXPECT_NE(o.screen.find(text), std::string::npos) << text << "\n" << o.screen;
    EXPECT_EQ(o.screen.find("Output device"), std::string::npos) << o.screen;
    EXPECT_TRUE(fs::exists(dir / "informe.syt")) << o.screen;
}

// A name stored with control characters (put there by another program) is
// shown on the terminal as their codes, never sent to act there; the same
// listing into a file keeps the bytes.
TEST_F(Terminal, ControlCharactersOfStoredTextAreShownAsCodes) {
    const std::string db = (dir / "demo.db").string();
    srfs::test::execSql(db,
                        "UPDATE EMP SET APELLIDOS = 'GOMEZ' || char(27) || '[2J' || char(7) || char(13) WHERE "
                        "EMPLEADO = '1001'");
    ASSERT_EQ(std::system((std::string(SRFS1_EXE) + " run " + db +
                           " --web --dry-run --from 2016-01-01 --to 2016-06-30 --pathbase " + dir.string() +
                           "/ 2>/dev/null")
                              .c_str()),
              0);
    Outcome o = onTerminal(dir, {"show", "demo.db", "last"}, "");
    EXPECT_EQ(o.status, 0) << o.screen;
    EXPECT_NE(o.screen.find("GOMEZ\\x1B[2J\\x07\\x0D"), std::string::npos) << o.screen;
    EXPECT_EQ(o.screen.find('\x1b'), std::string::npos) << o.screen;
    EXPECT_EQ(o.screen.find('\x07'), std::string::npos) << o.screen;
    std::string piped;
    if (FILE* p = popen((std::string(SRFS1_EXE) + " show " + db + " last").c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) piped.append(buf, n);
        pclose(p);
    }
    EXPECT_NE(piped.find("GOMEZ\x1b[2J\x07\r"), std::string::npos) << piped;
}

}  // namespace
