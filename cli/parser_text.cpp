/*
 * Puts the CLI11 parser's help and errors into the user's language. Once the options are declared,
 * one formatter with translated labels is handed down the whole command tree, and groups, help
 * texts and type names are replaced on the way. Errors take another path: the parser's English
 * message is matched against known patterns and rewritten as a sentence. Both paths show
 * positional names through the same lookup, while the range validators supply messages that are
 * already translated.
 */
#include "cli/parser_text.h"

#include <memory>
#include <regex>

#include "host/i18n.h"

namespace srfs::cli {

namespace {

// The names of the commands' positional arguments, as the help and the
// parser's errors show them.
constexpr const char* kPositionalNames[] = {N_("DB"), N_("TABLE"), N_("FILE"), N_("RUN"), N_("NAME"), N_("EMPLEADO")};

// Shows a positional argument by its translated name (CLI11 shows the name
// it was declared with).
class TranslatingFormatter : public CLI::Formatter {
public:
    // Options keep CLI11's own rendering, since their names are what the user types; only
    // positional names are translated.
    std::string make_option_name(const CLI::Option* opt, bool isPositional) const override {
        if (!isPositional) return CLI::Formatter::make_option_name(opt, isPositional);
        return positionalShown(opt->get_name(true, false));
    }
};

void translateApp(CLI::App& app, const std::shared_ptr<CLI::Formatter>& formatter) {
    app.formatter(formatter);
    app.group(_("Subcommands"));
    for (CLI::Option* opt : app.get_options()) {
        if (opt->get_group() == "Options") opt->group(_("Options"));
        const std::string name = opt->get_name();
        if (name == "-h,--help" || name == "--help")
            opt->description(_("Print this help message and exit"));
        else if (name == "--help-all")
            opt->description(_("Show the help of every command"));
        // The parser's type name comes first, the checks' descriptions after ':'.
        const std::string full = opt->get_type_name();
        // The type is what stands before the first colon: "INT:0 to 9" gives "INT", and a text
        // without a colon is taken whole. Other types keep their names.
        const std::string type = full.substr(0, full.find(':'));
        if (type == "TEXT")
            opt->type_name(_("TEXT"));
        else if (type == "INT" || type == "UINT")
            opt->type_name(_("NUMBER"));
        else if (type == "FLOAT")
            opt->type_name(_("DECIMAL"));
    }
    // The empty filter makes CLI11 return every declared subcommand; the call without an argument
    // would give only those already parsed.
    for (CLI::App* sub : app.get_subcommands({})) translateApp(*sub, formatter);
}

}  // namespace

// Expects the untranslated name as declared. A name not in the list, such as an option's, comes
// back unchanged, so callers need not tell them apart.
std::string positionalShown(const std::string& name) {
    for (const char* n : kPositionalNames)
        if (name == n) return _(n);
    return name;
}

void translateParser(CLI::App& app) {
    auto fmt = std::make_shared<TranslatingFormatter>();
    // The first argument is the key CLI11 looks up and must stay in English; only the second is
    // shown.
    fmt->label("Usage", _("Usage"));
    fmt->label("OPTIONS", _("OPTIONS"));
    fmt->label("SUBCOMMAND", _("COMMAND"));
    fmt->label("SUBCOMMANDS", _("COMMANDS"));
    fmt->label("REQUIRED", _("REQUIRED"));
    fmt->label("Positionals", _("Positionals"));
    fmt->label("Env", _("Environment"));
    fmt->label("Needs", _("Needs"));
    fmt->label("Excludes", _("Excludes"));
    translateApp(app, fmt);
}

CLI::Validator wholeRange(long lo, long hi) {
    // CLI11 takes an empty string as accepted and any other as the error. The bounds are captured
    // by value because the validator outlives this call. With 0 to 86400, 86400 passes and 86401
    // is refused.
    return CLI::Validator(
        [lo, hi](std::string& input) {
            long value = 0;
            if (!CLI::detail::lexical_cast(input, value) || value < lo || value > hi)
                return _f("{} is not a whole number from {} to {}", input, lo, hi);
            return std::string();
        },
        _f("{} to {}", lo, hi));
}

CLI::Validator decimalRange(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string& input) {
            double value = 0;
            // Written as a negated range test so that NaN, which fails every comparison, is
            // refused too.
            if (!CLI::detail::lexical_cast(input, value) || !(value >= lo && value <= hi))
                return _f("{} is not a number from {} to {}", input, lo, hi);
            return std::string();
        },
        _f("{} to {}", lo, hi));
}

// Tries the known message forms in turn and returns at the first match. The patterns follow
// CLI11's English wording, so a message worded otherwise falls through to the end and is shown as
// it came.
std::string describeParseError(const std::string& what) {
    std::smatch m;
    // "--from: 1 required TEXT missing": the option was given without its value.
    static const std::regex missingValue(R"(^(-[^:]*): \d+ required \S+ missing$)");
    if (std::regex_match(what, m, missingValue)) return _f("{} needs a value after it.", m[1].str());
    static const std::regex notNumber(R"(^Could not convert: (\S+) = (.*)$)");
    if (std::regex_match(what, m, notNumber))
        return _f("{} must be a whole number, not '{}'.", m[1].str(), m[2].str());
    static const std::regex tooMany(R"(^(\S+): At Most (\d+) required but received (\d+)$)");
    if (std::regex_match(what, m, tooMany)) return _f("{} can be given only once.", m[1].str());
    static const std::regex flagValue(R"(^(\S+) was given a disallowed flag override$)");
    if (std::regex_match(what, m, flagValue)) return _f("{} takes no value.", m[1].str());
    static const std::regex extras(R"(^The following arguments? (?:was|were) not expected: (.*)$)");
    if (std::regex_match(what, m, extras)) return _f("unexpected arguments: {}.", m[1].str());
    // Must come before the general "is required" pattern, which would match this message too and
    // treat "A subcommand" as an argument's name.
    if (what == "A subcommand is required") return _("a command is required.");
    static const std::regex required(R"(^(.+) is required$)");
    if (std::regex_match(what, m, required)) return _f("{} is required.", positionalShown(m[1].str()));
    // Anything else, such as a check of a value ("--months: ..."), whose text is ours.
    std::string s = what;
    // Adds the closing period only where it is missing; an empty message stays empty.
    if (!s.empty() && s.back() != '.') s += '.';
    return s;
}

// CLI11 keeps a reference to db and fills it while parsing, so the string must outlive the parse.
// The option is returned for the caller to refine, for instance with required().
CLI::Option* addDatabaseArgument(CLI::App& command, std::string& db) {
    return command.add_option("DB", db, _("Database file, or a PostgreSQL server (postgresql://... or key=value)"));
}

}  // namespace srfs::cli
