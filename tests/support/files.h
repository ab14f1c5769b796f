// Files and commands of the tests: reading a file whole or by lines, and a
// text quoted for the shell.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace srfs::test {

// The whole file as bytes ("" when it cannot be read).
inline std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lines of a text ended by LF, a CR before the LF dropped (a program's
// output, or a text file when its line ends do not matter).
inline std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> r;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        r.push_back(l);
    }
    return r;
}

// Lines of a CR LF text file, split at CR LF exactly: a bare LF stays inside
// its line, so a wrong line end shows.
inline std::vector<std::string> fileLines(const std::string& name) {
    std::vector<std::string> r;
    const std::string all = readFile(name);
    std::size_t pos = 0;
    while (pos < all.size()) {
        const std::size_t e = all.find("\r\n", pos);
        if (e == std::string::npos) {
            r.push_back(all.substr(pos));
            break;
        }
        r.push_back(all.substr(pos, e - pos));
        pos = e + 2;
    }
    return r;
}

// A text as one word of a shell command line.
inline std::string quote(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

}  // namespace srfs::test
