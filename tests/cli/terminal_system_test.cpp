// The terminal system services on their own: each case runs the prompt in a
// child process whose terminal is a pseudo-terminal the test types into, or
// whose standard input is not a terminal at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "host/ui/terminal_system.h"
#include "tests/cli/pty_support.h"

namespace {

using srfs::host::Answer;
using srfs::host::Buttons;
using srfs::host::HostContext;
using srfs::host::Icon;

// Checks what the prompts answer with and without a terminal, each in a forked child, because a
// prompt may end its whole process. The functions run there return a number for each outcome, such
// as 10 for Ok and 11 for any other answer, which reaches the test as the exit status. onTerminal
// also collects what the child shows, and types its input once when a prompt appears;
// withoutTerminal gives the status alone.
struct Child {
    int status = -1;
    std::string screen;
};

// Runs `body` in a child on a pseudo-terminal, typing `input`; the child's
// exit status is what `body` returns (or what the prompt ends it with).
Child onTerminal(const std::function<int()>& body, const std::string& input) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // program.
    if (pid == 0) _exit(body());
    Child c;
    if (pid < 0) return c;
    bool typed = false;
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        // Waits at most 50 ms for output, so the end of a silent child is noticed soon too.
        if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) c.screen.append(buf, static_cast<std::size_t>(n));
        }
        // The first colon and space is taken as the prompt waiting for an answer. A child that
        // shows none gets no input.
        if (!typed && c.screen.find(": ") != std::string::npos) {
            if (write(master, input.data(), input.size()) < 0) break;
            typed = true;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
    }
    // Reached after 20 seconds or a failed write. The killed child did not exit normally, so its
    // status becomes -1, which no body returns.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Output may still wait in the pseudo-terminal after the child has ended, so it is read before
    // the master is closed.
    srfs::testcli::readToTheEnd(master, c.screen);
    close(master);
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

// Runs `body` in a child whose standard input is /dev/null.
int withoutTerminal(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open("/dev/null", O_RDONLY);
        // Replaces standard input, and below it the error output; standard output stays that of
        // the test.
        dup2(fd, 0);
        int err = open("/dev/null", O_WRONLY);
        dup2(err, 2);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int stopPrompt() {
    HostContext ctx;
    auto sys = srfs::host::makeTerminalSystem(ctx, {});
    // Choosing to end leaves the process inside this call, so the return is reached only on
    // continuing.
    sys->stopPrompt("Error al leer EMP");
    return 0;  // the user chose to continue
}

int question() {
    HostContext ctx;
    auto sys = srfs::host::makeTerminalSystem(ctx, {});
    return sys->messageBox("1001 %  4.50", "Sigue Mostrando?", Icon::Information, Buttons::OkNo) == Answer::Ok ? 10
                                                                                                               : 11;
}

int printQuestion() {
    HostContext ctx;
    auto sys = srfs::host::makeTerminalSystem(ctx, {});
    return sys->messageBox("¿Imprimir el reporte?", "Vista previa", Icon::Question, Buttons::OkNoDefaultNo) ==
                   Answer::Ok
               ? 30
               : 31;
}

int deviceDialog(bool acceptDefaults) {
    HostContext ctx;
    srfs::host::DeviceDefaults d;
    d.destination = "MetaFile";
    d.file = "/tmp/informe";
    d.copies = 3;
    d.acceptDefaults = acceptDefaults;
    auto sys = srfs::host::makeTerminalSystem(ctx, d);
    sys->O_GETDEV();
    // All four values must arrive in the context; one that differs gives 21.
    bool ok = ctx.GLOBALRESPONSE == 1 && ctx.syf.DESTINO == "MetaFile" && ctx.syf.TMPFILE == "/tmp/informe" &&
              ctx.syf.NCOPIAS == 3;
    return ok ? 20 : 21;
}

TEST(TerminalSystem, StopPromptEndsTheProgramWithStatus1OrContinues) {
    // Ending the run at a failure is a failed run.
    Child end = onTerminal(stopPrompt, "e\n");
    // 1 can only come from the prompt itself, as the body returns 0 and a killed child gives -1.
    EXPECT_EQ(end.status, 1) << end.screen;
    EXPECT_NE(end.screen.find("Error al leer EMP"), std::string::npos) << end.screen;
    Child go = onTerminal(stopPrompt, "c\n");
    EXPECT_EQ(go.status, 0) << go.screen;
    Child byDefault = onTerminal(stopPrompt, "\n");
    EXPECT_EQ(byDefault.status, 0) << byDefault.screen;
}

TEST(TerminalSystem, KeepShowingQuestionAnswersOkByDefault) {
    EXPECT_EQ(onTerminal(question, "\n").status, 10);
    EXPECT_EQ(onTerminal(question, "no\n").status, 11);
    Child c = onTerminal(question, "N\n");
    EXPECT_EQ(c.status, 11);
    EXPECT_NE(c.screen.find("Sigue Mostrando?"), std::string::npos) << c.screen;
}

TEST(TerminalSystem, WithoutTerminalEveryPromptTakesItsDefault) {
    EXPECT_EQ(withoutTerminal(stopPrompt), 0);
    // The default depends on the buttons: Ok here, but No for the print question with
    // OkNoDefaultNo.
    EXPECT_EQ(withoutTerminal(question), 10);
    EXPECT_EQ(withoutTerminal([] { return deviceDialog(false); }), 20);
    EXPECT_EQ(withoutTerminal(printQuestion), 31);  // not printing is the default
}

TEST(TerminalSystem, PrintQuestionAnswersNoByDefault) {
    EXPECT_EQ(onTerminal(printQuestion, "\n").status, 31);
    EXPECT_EQ(onTerminal(printQuestion, "ok\n").status, 30);
}

TEST(TerminalSystem, AcceptedDefaultsAreTakenWithoutAsking) {
    // There is a terminal but nothing to type, so a dialog that asked would wait until the child
    // is killed, and the status would be -1 instead of 20.
    Child c = onTerminal([] { return deviceDialog(true); }, "");
    EXPECT_EQ(c.status, 20) << c.screen;
    EXPECT_EQ(c.screen.find("Destination"), std::string::npos) << c.screen;
}

}  // namespace
