// Text from the database shown on a terminal: a control character stored in
// a name or a reason (ESC, BEL, a carriage return, U+0080 to U+009F) is shown
// as its code, "\x1B", never sent to the terminal to act there.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace srfs::cli {

inline std::string escapedControls(std::string_view s, bool keepLineEnds = false) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(s[i + 1]) <= 0x9F;
        if ((c < 0x20 && !(keepLineEnds && c == '\n')) || c == 0x7F || c1) {
            const unsigned code = c1 ? static_cast<unsigned char>(s[++i]) : c;
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", code);
            out += buf;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace srfs::cli
