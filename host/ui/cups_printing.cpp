// The host's printing system on CUPS. The selected printer is the one chosen
// with selectPrinter, else the system's default destination (`lpstat -d`).
// Pages are PDF documents: printing runs `lp -d PRINTER -n COPIES -- FILE`
// with an argument vector (never a shell line: the printer name comes from
// the user); printing to a file writes the PDF to that file instead.
#include "host/ui/cups_printing.h"
#include "host/i18n.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/out_file.h"
#include "host/text.h"

extern char** environ;

namespace srfs::host {

namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool started = false;  // the program could be run
    int status = -1;       // its exit status
    std::string output;    // standard output and error together
};

// Runs a program found on PATH with the given arguments and collects what it
// writes. Standard input is /dev/null so it can never wait on the terminal.
Outcome runProgram(const std::vector<std::string>& args) {
    Outcome out;
    int fds[2];
    if (::pipe(fds) != 0) return out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc == 0) {
        char buf[512];
        ssize_t n = 0;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.output.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) {
            out.started = true;
            out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // 127: the program was not found by the child.
            if (out.status == 127) out.started = false;
        }
    }
    ::close(fds[0]);
    return out;
}

std::string lastLine(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    const std::size_t nl = s.rfind('\n');
    return std::string(nl == std::string_view::npos ? s : s.substr(nl + 1));
}

// The system's default destination, "" when there is none.
std::string defaultDestination() {
    const Outcome o = runProgram({"lpstat", "-d"});
    if (!o.started || o.status != 0) return "";
    constexpr std::string_view kMark = "system default destination: ";
    const std::size_t at = o.output.find(kMark);
    if (at == std::string::npos) return "";
    std::string name = o.output.substr(at + kMark.size());
    const std::size_t end = name.find_first_of("\r\n");
    if (end != std::string::npos) name.resize(end);
    return std::string(rtrim(name));
}

class CupsPrinting : public Printing {
public:
    std::string selectedPrinter() override { return chosen_.empty() ? defaultDestination() : chosen_; }
    void selectPrinter(std::string_view name) override { chosen_ = std::string(rtrim(ltrim(name))); }
    void setCopies(int copies) override { copies_ = copies < 1 ? 1 : copies; }
    void setPrintToFile(bool on, std::string_view file) override {
        toFile_ = on;
        file_ = on ? std::string(rtrim(file)) : std::string();
    }

    bool printPages(const std::vector<std::string>& pages, std::string& why, std::string& whyShown) override {
        // One sentence, in English and in the user's language.
        auto refuse = [&](const char* msgid, const auto&... args) {
            why = english(msgid, args...);
            whyShown = _f(msgid, args...);
            return false;
        };
        if (pages.empty()) return refuse(N_("There were no pages to print."));
        if (toFile_) return printToFile(pages, why, whyShown);
        const std::string printer = selectedPrinter();
        if (printer.empty())
            return refuse(
                N_("No CUPS printer is available (no printer chosen and no system default), so the report was not "
                   "printed."));
        std::vector<std::string> args{"lp", "-d", printer, "-n", std::to_string(copies_), "--"};
        args.insert(args.end(), pages.begin(), pages.end());
        const Outcome o = runProgram(args);
        if (!o.started) return refuse(N_("The CUPS command lp is not installed, so the report was not printed."));
        if (o.status != 0)
            return refuse(N_("The printer {} did not take the report: {}"), printer, lastLine(o.output));
        return true;
    }

private:
    bool printToFile(const std::vector<std::string>& pages, std::string& why, std::string& whyShown) {
        auto refuse = [&](const char* msgid, const auto&... args) {
            why = english(msgid, args...);
            whyShown = _f(msgid, args...);
            return false;
        };
        if (file_.empty())
            return refuse(N_("Printing to a file was asked without a file name, so the report was not printed."));
        if (pages.size() != 1) return refuse(N_("Printing to a file takes the report as one PDF document."));
        std::ifstream in(pages.front(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            return refuse(N_("The report could not be printed to the file {}: its pages could not be read."), file_);
        // Written beside and put in place when whole, never through a link.
        return writeWholeFile(file_, "print file", bytes, why, true, &whyShown);
    }

    std::string chosen_;
    int copies_ = 1;
    bool toFile_ = false;
    std::string file_;
};

}  // namespace

std::unique_ptr<Printing> makeCupsPrinting() { return std::make_unique<CupsPrinting>(); }

}  // namespace srfs::host
