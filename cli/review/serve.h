// `srfs1 serve`: the review pages of a semester's recalculation, served by
// the program itself to a browser on the same machine (or, with a
// certificate, over TLS to another).
#pragma once

#include <string>

namespace srfs::cli {

struct ServeOptions {
    std::string bind = "127.0.0.1";
    int port = 8480;        // 0: any free port (the link printed says which)
    std::string cert, key;  // TLS; required for an address other than the loopback
    std::string company;    // default: the name the database keeps
    std::string output;     // folder of the runs' files; default: a new private folder under /tmp
    std::string conceptCode;
    bool printUrl = false;  // standard output holds the link alone, for scripts
};

int cmdServe(const std::string& db, const ServeOptions& o);

// Text made safe inside HTML: & < > " ' written as entities.
std::string htmlEscape(std::string_view s);

}  // namespace srfs::cli
