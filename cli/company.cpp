// The company's name, kept in the database (SRFS_META 'COMPANY') so that
// every report and run summary of that database carries it: `srfs1 init DB
// --company NAME`, `srfs1 company DB [NAME]`, and the name the demo sets.
#include "cli/company.h"

#include <fmt/format.h>
#include <memory>

#include <cstdio>
#include <stdexcept>

#include "cli/commands.h"
#include "cli/parser_text.h"
#include "cli/records/payroll_lock.h"
#include "cli/screen_text.h"
#include "host/i18n.h"
#include "host/text.h"

namespace srfs::cli {

namespace {

// The one SRFS_META row that companyName reads and storeCompanyName writes, for `init` and
// `company` alike.
constexpr std::string_view kKey = "COMPANY";
constexpr std::size_t kHostWidth = 100;   // GLO:EMPRESA
constexpr std::size_t kReportWidth = 40;  // the report header's "s40"

// Walks the text one character at a time: the lead byte gives n, the continuation bytes that must
// follow, and 99 marks a byte that cannot lead. For "Ñ" (C3 91) n is 1, 91 passes the mask test
// and i moves on by 2.
bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80                 ? 0
                        : c >= 0xC2 && c <= 0xDF ? 1
                        : c >= 0xE0 && c <= 0xEF ? 2
                        : c >= 0xF0 && c <= 0xF4 ? 3
                                                 : 99;
        // Refuses a character cut off by the end of the text, before the loop below would read
        // past it. The subtraction cannot wrap, as i is below s.size().
        if (n == 99 || n > s.size() - i - 1) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

// Trims first, so that outer blanks count neither as a name nor towards the length.
std::string checkedCompanyName(std::string_view name) {
    std::string n(ltrim(rtrim(name)));
    if (n.empty()) throw UsageError(_("The company name is empty; give the name as the report should show it."));
    for (char c : n)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw UsageError(
                _("The company name holds a control character (a tab or a line break); give it on one line."));
    if (!validUtf8(n)) throw UsageError(_("The company name is not UTF-8 text; type it again in a UTF-8 terminal."));
    // The limit counts bytes, not letters: 60 times "Ñ" is 120 bytes and is refused.
    if (n.size() > kHostWidth)
        throw UsageError(_f("The company name is {} bytes long; the host keeps at most {}.", n.size(), kHostWidth));
    return n;
}

// A missing row and a blank value both come back as an empty string, so callers need one test
// only.
std::string companyName(Db& db) {
    Stmt s = db.prepare("SELECT VALUE FROM SRFS_META WHERE KEY = ?");
    s.bind(1, kKey);
    return s.step() ? std::string(ltrim(rtrim(s.text(0)))) : std::string();
}

// Stores the text as given; callers pass it through checkedCompanyName first. The upsert relies on
// KEY being unique, and so a second name replaces the first.
void storeCompanyName(Db& db, const std::string& path, std::string_view name) {
    // An upsert both SQLite and PostgreSQL read.
    Stmt s = db.prepare(
        "INSERT INTO SRFS_META(KEY, VALUE) VALUES (?, ?) ON CONFLICT (KEY) DO UPDATE SET VALUE = "
        "excluded.VALUE");
    s.bind(1, kKey).bind(2, name);
    // tryStep hands the failure back, which lets the message name the database and the reason.
    if (s.tryStep() != host::Failure::None)
        throw std::runtime_error(_f("The company name could not be stored in {} ({}); nothing was changed.",
                                    databaseName(path), db.error()));
}

// Only a note: a name of 41 to 100 bytes is still stored whole.
void noteLongCompanyName(std::string_view name) {
    if (name.size() > kReportWidth)
        std::fprintf(stderr,
                     _("srfs1: note: the report's header shows the first %zu characters of the company name.\n"),
                     kReportWidth);
}

void noteNoCompanyName(const std::string& path) {
    std::fprintf(stderr,
                 _("srfs1: note: no company name is set in %s, so the report's header leaves it blank; set it with "
                   "`srfs1 company %s \"NAME\"` (or give --company for one run).\n"),
                 databaseName(path).c_str(), commandArgument(path).c_str());
}

// Without a name it only reads and takes no lock; with one it checks, locks, stores and reports,
// in that order. A name that is present but blank is refused by the check, not taken as a request
// to show.
int cmdCompany(const std::string& path, const std::optional<std::string>& name, long lockTimeout) {
    Db db = Db::openOurs(path);
    if (!name) {
        const std::string current = companyName(db);
        // Having no name is not an error: the note goes to stderr, stdout stays empty and the
        // status is 0.
        if (current.empty()) {
            noteNoCompanyName(path);
            return 0;
        }
        std::printf("%s\n", escapedControls(current).c_str());
        return 0;
    }
    // Checked before the lock, so a bad name fails at once instead of waiting for a run to finish.
    const std::string n = checkedCompanyName(*name);
    // Held until the function returns, which covers the write below.
    const PayrollHeld held(path, lockTimeout);  // a run's report keeps one name
    storeCompanyName(db, path, n);
    std::fprintf(stderr, _("srfs1: the company of %s is now %s\n"), databaseName(path).c_str(), n.c_str());
    noteLongCompanyName(n);
    return 0;
}

Command addCompanyCommand(CLI::App& app) {
    struct Args {
        std::string db;
        std::optional<std::string> name;
        long lockTimeout = 60;
    };
    // Shared with the returned lambda: the parser fills these fields after this function has
    // returned, and the command reads them later still, so a plain local would be gone by then.
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("company", _("Show the company's name, or change it"));
    cmd->add_option("DB", a->db, _("Database file or PostgreSQL database"))->required();
    cmd->add_option("NAME", a->name, _("The new name (in quotes when it has blanks)"));
    cmd->add_option("--lock-timeout", a->lockTimeout, _("Seconds to wait for another run to finish (default 60)"))
        ->check(wholeRange(0, 86400));
    return {cmd, [a] { return cmdCompany(a->db, a->name, a->lockTimeout); }};
}

}  // namespace srfs::cli
