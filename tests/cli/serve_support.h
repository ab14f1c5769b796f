// A `srfs1 serve` started by a test on a free loopback port, and the
// helpers to talk to it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_support.h"

// Starts one server process per object with its output sent to two files, and reads the address,
// port and token back from the line it prints. The constructor returns when that line is complete,
// when the child has exited, or after about ten seconds, so a caller must check port before using
// the rest. Stopping, by hand or from the destructor, signals the child and reaps it.
extern char** environ;

namespace srfs::testcli {

class Server {
public:
    // Starts `srfs1 serve DB --port 0 extra...` and waits for its link.
    // exe: the program to start (another copy of it, beside a catalog of its own).
    Server(const fs::path& dir, const std::string& db, const std::vector<std::string>& extra = {},
           const std::string& exe = SRFS1_EXE) {
        out_ = (dir / "serve.out").string();
        err_ = (dir / "serve.err").string();
        std::vector<std::string> args = {exe, "serve", db, "--port", "0", "--output", dir.string(), "--print-url"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            const std::string text = slurp(out_);
            // The link alone on the first line (--print-url).
            if (text.find('\n') != std::string::npos) {
                link = text.substr(0, text.find('\n'));
                const auto host = link.find("://") + 3;
                const auto colon = link.find(':', host);
                port = std::stoi(link.substr(colon + 1));
                token = link.substr(link.find("token=") + 6);
                break;
            }
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Server() { stop(); }
    // Stops it as Ctrl-C would; its exit status.
    int stop() {
        if (pid_ <= 0) return exited;
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        exited = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return exited;
    }
    std::string errors() const { return slurp(err_); }

    std::string link, token;
    int port = 0;
    int exited = -1;

private:
    pid_t pid_ = -1;
    std::string out_, err_;
};

}  // namespace srfs::testcli
