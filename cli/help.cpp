// The closing part of each command's help: an example and the exit statuses.
// The manual page (docs/srfs1.1) repeats these texts.
#include "cli/help.h"

#include <string>

#include "host/i18n.h"

namespace srfs::cli {

namespace {

// N_ only marks a text for the translation catalogs; helpFooter translates it when called. The
// English text is itself the lookup key, so rewording it loses its translation until the catalogs
// follow.
constexpr const char* kStatusesVerify =
    N_("Exit status:\n"
       "  0  every case gives the figures it expects\n"
       "  1  a case differs, or a case's run failed\n"
       "  2  usage or configuration refused (bad option, a case file that cannot be read or is not a case)");
// Shared by the eleven commands that have no status of their own to explain, so an edit here
// changes the help of all of them.
constexpr const char* kStatusesPlain =
    N_("Exit status:\n"
       "  0  done\n"
       "  1  the command failed (database fault, I/O error, failed commit)\n"
       "  2  usage or configuration refused (bad option, bad input file)");

// Status 3 is kept apart from 1 so that a script can tell a finished run with some employees left
// over from a run that broke off. The general footer in helpFooter repeats these meanings in
// shorter words and has to agree with them.
constexpr const char* kStatusesRun =
    N_("Exit status:\n"
       "  0  the run finished and every selected employee has his outcome\n"
       "  1  the run or an output failed (database fault, I/O error, failed commit)\n"
       "  2  usage or configuration refused (bad option, bad input file, refused filter)\n"
       "  3  the run finished but at least one employee could not be calculated or stored because of his data, "
       "or was left out without income although he has movements in his window (see 'srfs1 show DB RUN' and "
       "'srfs1 validate DB'); employees the rules leave out by policy do not count");

// Warnings and notes alone still give 0. Status 3 means the check itself worked and found errors,
// while 1 means it could not be completed.
constexpr const char* kStatusesValidate =
    N_("Exit status:\n"
       "  0  no error was found (warnings and notes may have been listed)\n"
       "  1  the check failed (database fault, I/O error)\n"
       "  2  usage or configuration refused (bad option, bad date)\n"
       "  3  at least one error was found: a run would leave employees out, not calculate them, or stop");

// Status 3 is a partial undo: the employees changed since the run keep their present state and the
// others are put back.
constexpr const char* kStatusesUndo =
    N_("Exit status:\n"
       "  0  every employee the run wrote is put back\n"
       "  1  the undo failed (database fault, I/O error, failed commit)\n"
       "  2  usage or configuration refused (bad option, unknown run)\n"
       "  3  the undo finished but at least one employee was left alone (changed since that run)");

// Unlike for a plain run, status 1 here also covers a figure that differs from the dry run's, and
// in that case nothing has been written. After status 3 the run did finish.
constexpr const char* kStatusesApply =
    N_("Exit status:\n"
       "  0  the dry run's settings ran for real and every selected employee has his outcome\n"
       "  1  the run or an output failed, or a figure differs from the dry run's (then nothing was written)\n"
       "  2  usage or configuration refused (bad option, not a finished dry run, unknown run)\n"
       "  3  the run finished but at least one employee could not be calculated or stored because of his data "
       "(see 'srfs1 show DB RUN')");

// Being stopped by a signal is the normal end of this command, hence status 0.
constexpr const char* kStatusesServe =
    N_("Exit status:\n"
       "  0  the server was stopped (Ctrl-C or a TERM signal) after the run in progress\n"
       "  1  the server failed (the address or port cannot be listened on)\n"
       "  2  usage or configuration refused (bad option, another address without TLS, unusable certificate)");

// One row of the table below. The pointers refer to string literals, which live as long as the
// program, so nothing is owned or freed.
struct Footer {
    // Must equal the subcommand's name letter for letter, since main looks the footer up by that
    // name.
    const char* command;
    // Shown as written, without translation. Each line brings its own two-space indent, and the
    // last has no line break because helpFooter adds it.
    const char* example;
    // One of the N_ texts above, still in English here.
    const char* statuses;
};

// A new command needs a row here, or its help ends without a footer. The order of the rows does
// not matter, because the names are distinct.
constexpr Footer kFooters[] = {
    {"init", "  srfs1 init company.db --company \"INDUSTRIAS ANDINAS S.A.S.\"", kStatusesPlain},
    {"company", "  srfs1 company company.db\n  srfs1 company company.db \"INDUSTRIAS ANDINAS S.A.S.\"",
     kStatusesPlain},
    {"demo", "  srfs1 demo company.db\n  srfs1 demo big.db --employees 10000 --months 12 --seed 7", kStatusesPlain},
    {"validate", "  srfs1 validate company.db --from 2016-01-01 --to 2016-06-30\n  srfs1 validate company.db --csv",
     kStatusesValidate},
    {"run",
     "  srfs1 run company.db --web --from 2016-01-01 --to 2016-06-30 --dry-run\n"
     "  srfs1 run company.db --web --from 2016-01-01 --to 2016-06-30 --pathbase out/",
     kStatusesRun},
    {"apply", "  srfs1 apply company.db last\n  srfs1 apply company.db 20160701-091502-4242-1a2b --pathbase out/",
     kStatusesApply},
    {"serve",
     "  srfs1 serve company.db\n  srfs1 serve company.db --bind 0.0.0.0 --port 8443 --cert server.pem --key "
     "server.key",
     kStatusesServe},
    {"runs", "  srfs1 runs company.db", kStatusesPlain},
    {"show",
     "  srfs1 show company.db last\n  srfs1 show company.db last --text-file again.txt\n  srfs1 show company.db last "
     "--xlsx results.xlsx",
     kStatusesPlain},
    {"undo", "  srfs1 undo company.db 3", kStatusesUndo},
    {"trace", "  srfs1 trace company.db --tail 40\n  srfs1 trace company.db --run last", kStatusesPlain},
    {"import",
     "  srfs1 import company.db EMP employees.csv --replace\n  srfs1 import company.db MOV payroll.xlsx --sheet "
     "Enero",
     kStatusesPlain},
    {"imports", "  srfs1 imports company.db", kStatusesPlain},
    {"export", "  srfs1 export company.db EMP employees.csv\n  srfs1 export company.db MOV payroll.csv --excel",
     kStatusesPlain},
    {"params",
     "  srfs1 params company.db --employee 1001\n  srfs1 params company.db --set RetSemDenB 12\n"
     "  srfs1 params company.db --changes",
     kStatusesPlain},
    {"explain",
     "  srfs1 explain company.db 1001 --from 2016-01-01 --to 2016-06-30\n  srfs1 explain company.db 1001 --run last",
     kStatusesPlain},
    {"verify", "  srfs1 verify tests/cases/*.yaml", kStatusesVerify},
};

}  // namespace

// Translation happens during the call, so startTranslations must have run before; main calls it
// first. main then asks for the general footer with an empty name and for one footer per
// subcommand.
std::string helpFooter(const std::string& command) {
    // The general footer does not use the table: it sums up the statuses of all commands in one
    // paragraph. The example commands stay outside the translated texts, so a translator cannot
    // alter them.
    if (command.empty())
        return std::string(_("Example:")) +
               "\n  srfs1 init company.db && srfs1 demo company.db\n"
               "  srfs1 run company.db --web --from 2016-01-01 --to 2016-06-30\n\n" +
               _("Exit status: 0 the command finished (a run: every selected employee has his outcome); "
                 "1 the run or an output failed (database fault, I/O error, failed commit); "
                 "2 usage or configuration refused (bad option, bad input file, refused filter); "
                 "3 the run finished but at least one employee could not be calculated or stored because of his "
                 "data, or was left out without income although he has movements in his window (see 'srfs1 show DB "
                 "RUN'); for validate, an error was found.\n\n"
                 "'srfs1 COMMAND --help' shows a command's options, an example and its exit statuses; "
                 "'man srfs1' shows them all.");
    // Compares characters, not pointers, because the left side is a std::string. For "undo" the
    // result is "Example:", the line "  srfs1 undo company.db 3", a blank line and then the
    // translated statuses.
    for (const Footer& f : kFooters)
        if (command == f.command) return std::string(_("Example:")) + "\n" + f.example + "\n\n" + _(f.statuses);
    // A name without a row gives an empty footer rather than an error.
    return {};
}

}  // namespace srfs::cli
