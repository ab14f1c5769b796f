// What comes with an installed srfs1 besides the program: --version, the help
// footers, the manual page and the bash completion, checked against the
// program's own help so that none of them falls behind a new option.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using srfs::test::quote;
using srfs::test::readFile;

// out: standard output and error together.
using srfs::testcli::Result;

// Runs a shell command, standard error joined to standard output.
Result shell(const std::string& cmd) {
    Result r;
    FILE* p = popen((cmd + " 2>&1 </dev/null").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int rc = pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

// The long options a help text lists ("--from TEXT REQUIRED   First day ...").
std::set<std::string> optionsOf(const std::string& help) {
    std::set<std::string> r;
    std::istringstream in(help);
    const std::regex opt(R"(^\s+(?:-h,)?(--[a-z][a-z-]*))");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, opt)) r.insert(m[1]);
    }
    return r;
}

// The commands srfs1's own help lists.
std::vector<std::string> commands() {
    std::vector<std::string> r;
    std::istringstream in(shell(quote(SRFS1_EXE) + " --help").out);
    bool listing = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "Subcommands:")
            listing = true;
        else if (line.empty())
            listing = false;
        else if (listing)
            r.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return r;
}

}  // namespace

TEST(Version, NamesTheProjectsVersionAndTheSchemaItWrites) {
    const Result r = shell(quote(SRFS1_EXE) + " --version");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind(std::string("srfs1 ") + SRFS_PROJECT_VERSION, 0), 0u) << r.out;
    // The schema version it names is the one srfs1 init writes.
    const fs::path tmp = srfs::testcli::makeTempFolder("srfs1-version-test");
    ASSERT_FALSE(tmp.empty());
    const fs::path db = tmp / "v.db";
    ASSERT_EQ(shell(quote(SRFS1_EXE) + " init " + quote(db.string())).status, 0);
    const Result written =
        shell("sqlite3 " + quote(db.string()) + " \"SELECT VALUE FROM SRFS_META WHERE KEY = 'SCHEMA_VERSION'\"");
    // A run's record names the same version.
    ASSERT_EQ(shell("cd " + quote(tmp.string()) + " && " + quote(SRFS1_EXE) + " demo v.db >/dev/null && " +
                    quote(SRFS1_EXE) + " run v.db --web --from 2016-01-01 --to 2016-06-30 --dry-run >/dev/null")
                  .status,
              0);
    const Result recorded = shell("sqlite3 " + quote(db.string()) + " \"SELECT DISTINCT VERSION FROM SRFS_RUN\"");
    EXPECT_EQ(recorded.out, std::string("srfs1 ") + SRFS_PROJECT_VERSION + "\n");
    fs::remove_all(tmp);
    ASSERT_EQ(written.status, 0) << written.out;
    ASSERT_FALSE(written.out.empty());
    EXPECT_NE(r.out.find("\ndatabase schema version " + written.out.substr(0, written.out.find('\n')) + " "),
              std::string::npos)
        << r.out;
    // --version stands alone, as --help does.
    EXPECT_EQ(shell(quote(SRFS1_EXE) + " --versio").status, 2);
}

TEST(Help, EveryCommandShowsAnExampleAndItsExitStatuses) {
    const std::vector<std::string> all = commands();
    EXPECT_GE(all.size(), 8u);
    for (const std::string& c : all) {
        SCOPED_TRACE(c);
        const Result r = shell(quote(SRFS1_EXE) + " " + c + " --help");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("\nExample:\n  srfs1 " + c + " "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nExit status:\n  0  "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n  2  usage or configuration refused"), std::string::npos) << r.out;
        // Status 3 is told by the commands that can end with it.
        EXPECT_EQ(r.out.find("\n  3  ") != std::string::npos,
                  c == "run" || c == "undo" || c == "apply" || c == "validate")
            << r.out;
    }
}

// Every command and every option of the help is in the manual page, English
// and Spanish, and in the completion, and the completion offers nothing the
// program refuses.
TEST(Help, ManualPageAndCompletionKnowEveryCommandAndOption) {
    const std::string man = readFile(fs::path(SRFS_SOURCE_DIR) / "docs" / "srfs1.1");
    const std::string manEs = readFile(fs::path(SRFS_SOURCE_DIR) / "docs" / "es" / "srfs1.1");
    ASSERT_FALSE(manEs.empty());
    const fs::path completion = fs::path(SRFS_SOURCE_DIR) / "scripts" / "srfs1.bash-completion";
    ASSERT_FALSE(man.empty());
    auto complete = [&](const std::string& words) {
        // COMP_WORDS ends with the word being completed (possibly empty).
        const std::string script =
            "source " + quote(completion.string()) + "; COMP_WORDS=(" + words +
            "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _srfs1; printf '%s\\n' \"${COMPREPLY[@]}\"";
        const Result r = shell("bash -c " + quote(script));
        EXPECT_EQ(r.status, 0) << r.out;
        std::set<std::string> got;
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) got.insert(l);
        return got;
    };
    const std::set<std::string> completed = complete("srfs1 ''");
    for (const std::string& c : commands()) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(completed.count(c));
        EXPECT_NE(man.find(".BI \"" + c + " "), std::string::npos);
        EXPECT_NE(manEs.find(".BI \"" + c + " "), std::string::npos);
        const std::set<std::string> options = optionsOf(shell(quote(SRFS1_EXE) + " " + c + " --help").out);
        EXPECT_TRUE(options.count("--from") || c != "run");
        const std::set<std::string> offered = complete("srfs1 " + c + " x.db --");
        for (const std::string& o : options) {
            SCOPED_TRACE(o);
            EXPECT_TRUE(offered.count(o));
            if (o != "--help" && o != "--help-all") {
                EXPECT_NE(man.find(std::regex_replace(o, std::regex("-"), "\\-")), std::string::npos);
                EXPECT_NE(manEs.find(std::regex_replace(o, std::regex("-"), "\\-")), std::string::npos);
            }
        }
        for (const std::string& o : offered) EXPECT_TRUE(options.count(o)) << o << " is offered but not an option";
    }
    EXPECT_EQ(complete("srfs1 run x.db --destination Me"), std::set<std::string>{"MetaFile"});
}

// The Spanish user's guide follows the English one: the same commands of the
// program and the same options are named in both.
TEST(Help, TheSpanishGuideNamesTheCommandsAndOptionsOfTheEnglishOne) {
    const std::string en = readFile(fs::path(SRFS_SOURCE_DIR) / "docs" / "user-guide.md");
    const std::string es = readFile(fs::path(SRFS_SOURCE_DIR) / "docs" / "es" / "guia-del-usuario.md");
    ASSERT_FALSE(en.empty());
    ASSERT_FALSE(es.empty());
    const std::vector<std::string> all = commands();
    const std::set<std::string> known(all.begin(), all.end());
    auto named = [&](const std::string& text) {
        std::set<std::string> commandsNamed, options;
        static const std::regex command("srfs1 ([a-z]+)"), option("--[a-z][a-z-]*[a-z]");
        for (std::sregex_iterator m(text.begin(), text.end(), command), end; m != end; ++m)
            if (known.count((*m)[1].str())) commandsNamed.insert((*m)[1].str());
        for (std::sregex_iterator m(text.begin(), text.end(), option), end; m != end; ++m) options.insert(m->str());
        return std::make_pair(commandsNamed, options);
    };
    const auto [enCommands, enOptions] = named(en);
    const auto [esCommands, esOptions] = named(es);
    EXPECT_EQ(esCommands, enCommands);
    EXPECT_EQ(esOptions, enOptions);
    for (const std::string& c : all) EXPECT_TRUE(enCommands.count(c)) << c << " is not in the user's guide";
}
