// The program's own messages in the user's language (GNU gettext, domain
// "srfs1"; the Spanish catalog is po/es.po).
//
//   _("Text")            the translation of a message
//   N_("Text")           marks a message kept in a table; translate it with _() where it is shown
//   n_("one", "many", n) the singular or plural translation for a count
//   _f("{} of {}", a, b) the translation formatted with fmt (placeholders {} or {0} {1} when a
//                        translation needs another order)
//
// Only what the program says to its user goes through here. The calculation's
// texts (trace lines, dialog texts, report captions), the text file, the CSV
// formats and the reasons stored in the database read the same in every locale.
#pragma once

#include <libintl.h>

#include <fmt/format.h>

#include <string>

namespace srfs {

inline constexpr const char* kTextDomain = "srfs1";

[[gnu::format_arg(1)]] inline const char* _(const char* msgid) { return ::dgettext(kTextDomain, msgid); }

[[gnu::format_arg(1)]] [[gnu::format_arg(2)]] inline const char* n_(const char* singular, const char* plural,
                                                                    unsigned long n) {
    return ::dngettext(kTextDomain, singular, plural, n);
}

constexpr const char* N_(const char* msgid) { return msgid; }

// A translation whose placeholders do not match its arguments (a catalog
// fault) gives the English message rather than an exception.
template <class... Args>
std::string _f(const char* msgid, const Args&... args) {
    const char* text = ::dgettext(kTextDomain, msgid);
    try {
        return fmt::format(fmt::runtime(text), args...);
    } catch (const fmt::format_error&) { return fmt::format(fmt::runtime(msgid), args...); }
}

// The message as written in the sources, formatted: the English words of
// what is stored rather than shown (a reason kept in the run record).
template <class... Args>
std::string english(const char* msgid, const Args&... args) {
    return fmt::format(fmt::runtime(msgid), args...);
}

// The plural form of _f, chosen by n (which is not passed as an argument:
// give it again among args when the message shows it).
template <class... Args>
std::string n_f(const char* singular, const char* plural, unsigned long n, const Args&... args) {
    const char* text = ::dngettext(kTextDomain, singular, plural, n);
    try {
        return fmt::format(fmt::runtime(text), args...);
    } catch (const fmt::format_error&) { return fmt::format(fmt::runtime(n == 1 ? singular : plural), args...); }
}

}  // namespace srfs
