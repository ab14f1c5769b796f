// srfs1: the host program of the semester withholding recalculation. It
// creates and fills the host database, loads and unloads its tables, shows
// the policy parameters, and runs the recalculation (SRFS1) on it.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/database.h"
#include "cli/help.h"
#include "cli/i18n.h"
#include "cli/parser_text.h"
#include "cli/version.h"
#include "host/i18n.h"
#include "host/postgres/pg_conn.h"
#include "host/sqlite/sqlite_host.h"

namespace {

// Ends a sentence with a full stop unless it has one.
std::string sentence(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    // A question or exclamation mark also counts as an ending. "disk full\n" becomes "disk full.",
    // and an empty text stays empty.
    if (!s.empty() && s.back() != '.' && s.back() != '?' && s.back() != '!') s += '.';
    return s;
}

// Overwrites the password of a connection argument in place (the parsed
// copy keeps it for the connection).
void hidePassword(char* arg) {
    // The view looks at the argument's own bytes, so what blank overwrites is seen by the later
    // searches too. The length never changes, which keeps the positions already found valid.
    std::string_view a(arg);
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) arg[i] = 'x';
    };
    if (a.rfind("postgres", 0) == 0 && a.find("://") != std::string_view::npos) {
        const std::size_t start = a.find("://") + 3;
        const std::size_t at = a.find('@', start);
        const std::size_t colon = a.find(':', start);
        if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) blank(colon + 1, at);
    }
    // The key=value form, and also a password given as a URL parameter, which is why an unquoted
    // value ends at a blank or at "&". The 9 is the length of "password=". The search goes on
    // after each hit, so a repeated key is blanked too.
    for (std::size_t p = a.find("password="); p != std::string_view::npos; p = a.find("password=", p + 1)) {
        std::size_t v = p + 9, e = v;
        // A quoted value may hold blanks, so it runs to the closing quote. A backslash takes the
        // next character with it, so an escaped quote does not end the value.
        if (e < a.size() && a[e] == '\'') {
            ++e;
            while (e < a.size() && a[e] != '\'') e += a[e] == '\\' ? 2 : 1;
            ++e;
        } else {
            while (e < a.size() && a[e] != ' ' && a[e] != '&') ++e;
        }
        // Stepping over an escape or a missing closing quote can carry e past the end of the
        // argument; the minimum keeps the writing inside it.
        blank(v, std::min(e, a.size()));
    }
}

// Standard output is checked once the command is done: a full disk or a
// closed pipe under `srfs1 export DB T > FILE` must not pass for a whole file.
int checkStandardOutput(int status) {
    using srfs::_;
    using srfs::_f;
    // The C++ stream is emptied first because it may still pass its text on to stdout, which is
    // flushed next.
    std::cout.flush();
    errno = 0;
    const bool bad = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout.good();
    // Saved at once, because fclose may change errno.
    const int flushErr = errno;
    // Some write errors appear only when the file is closed, so the result of fclose counts as
    // much as that of the flush.
    const bool closeBad = std::fclose(stdout) != 0;
    // The flush's error is preferred as the earlier one; only when it left none is the one from
    // fclose reported.
    const int err = flushErr != 0 ? flushErr : errno;
    // Only a command that ended with 0 can be turned into a failure here; a status of 1, 2 or 3
    // goes through unchanged.
    if ((!bad && !closeBad) || status != 0) return status;  // a failed command has said why
    // An earlier write may have failed and left only the stream's error mark, with no errno to
    // explain it; the message then goes without a reason.
    if (err != 0)
        std::fprintf(stderr, "%s\n",
                     _f("srfs1: standard output could not be written ({}): the output is incomplete; free some "
                        "space or write to another file and run again.",
                        std::strerror(err))
                         .c_str());
    else
        std::fprintf(stderr, "%s\n",
                     _("srfs1: standard output could not be written: the output is incomplete; free some space or "
                       "write to another file and run again."));
    return status == 0 ? 1 : status;
}

int runCommand(int argc, char** argv);

}  // namespace

// The translations start first because runCommand translates every option's description while it
// builds the parser. Standard output is closed last, so nothing may be printed to it after
// checkStandardOutput.
int main(int argc, char** argv) {
    srfs::cli::startTranslations();
    return checkStandardOutput(runCommand(argc, argv));
}

namespace {

int runCommand(int argc, char** argv) {
    using namespace srfs::cli;
    using srfs::_;
    // Everything srfs1 creates holds payroll data: readable by its owner only
    // (files 0600, folders 0700).
    ::umask(077);
    CLI::App app{
        _("srfs1: semester recalculation of the fixed income-tax withholding percentage "
          "(procedure 2, 2016 rules) on a host database.")};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", _("Show the help of every command"));
    app.set_version_flag("--version", versionText(), _("Show the version and the database schema version it writes"));

    // The commands, in the order the help lists them; each declares its own
    // arguments and options beside its implementation.
    using AddCommand = Command (*)(CLI::App&);
    static constexpr AddCommand kCommands[] = {
        addInitCommand,   addCompanyCommand, addDemoCommand,   addValidateCommand, addRunCommand,    addTraceCommand,
        addImportCommand, addImportsCommand, addRunsCommand,   addShowCommand,     addServeCommand,  addApplyCommand,
        addUndoCommand,   addExportCommand,  addParamsCommand, addExplainCommand,  addVerifyCommand,
    };
    std::vector<Command> commands;
    for (AddCommand add : kCommands) commands.push_back(add(app));

    app.footer(helpFooter(""));
    for (CLI::App* sub : app.get_subcommands({})) sub->footer(helpFooter(sub->get_name()));

    translateParser(app);

    auto isCommand = [&](const std::string& name) {
        for (const auto* sub : app.get_subcommands({}))
            if (sub->get_name() == name) return true;
        return false;
    };
    if (argc > 1 && argv[1][0] == '-' && std::string(argv[1]) != "-h" && std::string(argv[1]) != "--help" &&
        std::string(argv[1]) != "--help-all" && std::string(argv[1]) != "--version") {
        std::fprintf(stderr,
                     _("srfs1: %s is not an option of srfs1; start with a command (init, company, demo, validate, "
                       "run, apply, serve, runs, show, undo, trace, import, imports, export, params or explain). See "
                       "`srfs1 --help`.\n"),
                     argv[1]);
        return 2;
    }
    if (argc > 1 && argv[1][0] != '-' && !isCommand(argv[1])) {
        std::fprintf(stderr,
                     _("srfs1: '%s' is not a srfs1 command; the commands are init, company, demo, validate, run, "
                       "apply, serve, runs, show, undo, trace, import, imports, export, params and explain.\n"),
                     argv[1]);
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) { return app.exit(e); } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) { return app.exit(e); } catch (const CLI::ParseError& e) {
        // An option the command does not know is the user's first mistake,
        // even when a required option is missing too.
        if (argc > 1) {
            CLI::App* sub = nullptr;
            for (auto* s : app.get_subcommands({}))
                if (s->get_name() == argv[1]) sub = s;
            for (int i = 2; sub && i < argc; ++i) {
                std::string a = argv[i];
                if (a.size() < 2 || a[0] != '-' || a == "--" || std::isdigit(static_cast<unsigned char>(a[1])))
                    continue;
                std::string name = a.substr(0, a.find('='));
                if (sub->get_option_no_throw(name) == nullptr && name != "-h" && name != "--help") {
                    std::fprintf(stderr, _("srfs1: %s is not an option of 'srfs1 %s'. See `srfs1 %s --help`.\n"),
                                 name.c_str(), argv[1], argv[1]);
                    return 2;
                }
            }
        }
        std::string where;
        for (auto* sub : app.get_subcommands()) where = sub->get_name() + " ";
        std::fprintf(stderr, _("srfs1: %s See `srfs1 %s--help`.\n"), describeParseError(e.what()).c_str(),
                     where.c_str());
        return 2;
    }

    // A password written in the address can be read by every user of the
    // machine (ps): it is blanked in the process's arguments and the user is
    // pointed to ~/.pgpass.
    for (int i = 1; i < argc; ++i) {
        if (!isServer(argv[i]) || !srfs::host::pg::carriesPassword(argv[i])) continue;
        std::fprintf(stderr, "%s",
                     _("srfs1: warning: a password on the command line can be seen by other users of "
                       "this machine; put it in ~/.pgpass instead.\n"));
        hidePassword(argv[i]);
    }
    try {
        for (const Command& command : commands)
            if (command.parser->parsed()) return command.run();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "srfs1: %s\n", sentence(e.what()).c_str());
        return 2;
    } catch (const srfs::host::DatabaseFault& e) {
        // The database file itself failed (read-only, damaged, full disk).
        std::fprintf(stderr, "srfs1: %s\n", sentence(e.what()).c_str());
        return 1;
    } catch (const srfs::host::HostError& e) {
        std::fprintf(stderr, "srfs1: %s\n", sentence(e.what()).c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "srfs1: %s\n", sentence(e.what()).c_str());
        return 1;
    }
    return 0;
}

}  // namespace
