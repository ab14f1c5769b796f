// Reading what a program wrote on a pseudo-terminal the test drives.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace srfs::testcli {

// Appends what is still on the terminal after the program ended: the lines it
// wrote last reach the test's side of the terminal some time after they were
// written, possibly after the program has already ended, so they are read
// until the terminal says its other side is closed (end of file or EIO, once
// everything was read), waiting at most `limitMs` for each piece.
inline void readToTheEnd(int master, std::string& screen, int limitMs = 10000) {
    for (;;) {
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, limitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        screen.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace srfs::testcli
