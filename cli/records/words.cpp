// The stored words of the run record, translated for a screen.
#include "cli/records/words.h"

#include <cstdlib>
#include <map>
#include <regex>
#include <string_view>
#include <vector>

#include "cli/numbers.h"
#include "host/i18n.h"

namespace srfs::cli {

namespace {

// A word the table doesn't hold comes back as stored, so an unknown kind, outcome or fate still
// shows. The tables are static and keep the English msgids; the translation is looked up at each
// call, in the language in force then.
std::string fromTable(const std::map<std::string, const char*>& words, const std::string& stored) {
    const auto it = words.find(stored);
    return it == words.end() ? stored : std::string(_(it->second));
}

// The sentences the run and the undo store, as stored: "{}" stands for a
// figure, a name or a code, and for a whole stored sentence where a
// sentence nests one ("left alone: {}").
constexpr const char* kStoredSentences[] = {
    N_("dry run: nothing written"),
    N_("nothing changed: what was written is what the employee already held"),
    N_("no positive income in the period"),
    N_("hired on or after the last day of the period, without earlier service periods"),
    N_("calculated by another process (PRf:NPAG S)"),
    N_("procedure 1 kept (RetSemPm1Ps4 S)"),
    N_("fewer days in the period than RteTopDias {}"),
    N_("the percentage does not fit its field (n7.2): not written back"),
    N_("the write-back was refused: {}"),
    N_("the health variable was refused: {}"),
    N_("EMP written"),
    N_("the health variable was written before the stop"),
    N_("the update flag RetSinActEMP is {}: reported, not written back"),
    N_("written: EMP and the health variable"),
    N_("written: EMP"),
    N_("written: the health variable"),
    N_("EMP and the health variable"),
    N_("EMP"),
    N_("the health variable"),
    N_("divisor {} is zero in step {}"),
    N_("the taxable base {} does not fit {} (at most {} positions)"),
    N_("put back as before run {}"),
    N_("left alone: {}"),
    N_("changed since by run {}"),
    N_("already put back by run {}"),
    N_("no longer in EMP"),
    // xgettext:no-c-format
    N_("changed since: EMP holds {} % procedure '{}', the run wrote {} % procedure '{}'"),
    N_("changed since: the health variable {} holds {}, the run wrote {}"),
    N_("applies dry run {}"),
    N_("check before applying dry run {}"),
    N_("undo of run {}"),
    N_("report for the review pages"),
    N_("stopped at its checks (period dates or UVT value)"),
    N_("the employee selection could not be read to its end"),
    N_("the output-device dialog was cancelled"),
    N_("an unexpected error ended the run (its last trace line names it)"),
    N_("the run stopped because {}"),
};

// One stored sentence ready for matching: the msgid is kept beside its regex because the
// translation is looked up by it.
struct Pattern {
    const char* msgid;
    std::regex re;
    std::size_t slots;
};

// Turns a msgid into a regex: each "{}" becomes a capturing group and the regex's own signs are
// escaped. So "(at most {} positions)" becomes "\(at most (.*) positions\)".
std::string regexOf(std::string_view msgid) {
    std::string r;
    for (std::size_t i = 0; i < msgid.size(); ++i) {
        if (msgid.substr(i, 2) == "{}") {
            r += "(.*)";
            ++i;
            continue;
        }
        const char c = msgid[i];
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) r += '\\';
        r += c;
    }
    return r;
}

// Built at the first call and kept, so the regexes are compiled once. The order of
// kStoredSentences is kept, and sentenceShown takes the first match in that order.
const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> all = [] {
        std::vector<Pattern> v;
        for (const char* m : kStoredSentences) {
            std::size_t slots = 0;
            // Cuts the text after each "{}" found: "divisor {} is zero in step {}" gives 2.
            for (std::string_view s(m); s.find("{}") != std::string_view::npos; s.remove_prefix(s.find("{}") + 2))
                ++slots;
            v.push_back({m, std::regex(regexOf(m)), slots});
        }
        return v;
    }();
    return all;
}

// A figure as stored ("33.3", "8.07") in the screen's form.
std::string figureShown(const std::string& s) {
    // Only digits with a point between them count as a figure. A whole number such as "12" may be
    // a run or an employee code, so it stays as it is.
    static const std::regex decimal("-?[0-9]+\\.[0-9]+");
    if (!std::regex_match(s, decimal)) return s;
    // The stored decimals are kept: "8.07" has 4 characters and its point at 1, so 4 - 1 - 1 = 2.
    const int decimals = static_cast<int>(s.size() - s.find('.') - 1);
    return screenAmount(std::strtod(s.c_str(), nullptr), decimals);
}

// Declared ahead because slotShown and sentenceShown call each other.
std::string sentenceShown(const std::string& part);

// A slot is tried as a figure first, then as a nested sentence. A name or a code matches neither
// and comes back unchanged.
std::string slotShown(const std::string& s) {
    std::string figure = figureShown(s);
    if (figure != s) return figure;
    return sentenceShown(s);
}

// The whole part must match a sentence. "left alone: changed since by run 12" gives the slot
// "changed since by run 12", itself a stored sentence whose slot "12" stays; both levels are
// translated. The recursion ends because a slot is shorter than the sentence around it.
std::string sentenceShown(const std::string& part) {
    for (const Pattern& p : patterns()) {
        std::smatch m;
        if (!std::regex_match(part, m, p.re)) continue;
        std::vector<std::string> a;
        for (std::size_t i = 1; i < m.size(); ++i) a.push_back(slotShown(m[i].str()));
        // The longest sentences have four slots, which the default case takes; one with five would
        // need a case of its own.
        switch (p.slots) {
            case 0: return _(p.msgid);
            case 1: return _f(p.msgid, a[0]);
            case 2: return _f(p.msgid, a[0], a[1]);
            case 3: return _f(p.msgid, a[0], a[1], a[2]);
            default: return _f(p.msgid, a[0], a[1], a[2], a[3]);
        }
    }
    return part;
}

}  // namespace

std::string kindShown(const std::string& kind) {
    static const std::map<std::string, const char*> words = {
        {"run", N_("run")},   {"apply", N_("apply")},     {"check", N_("check")},
        {"undo", N_("undo")}, {"explain", N_("explain")}, {"explanation", N_("explanation")},
    };
    return fromTable(words, kind);
}

std::string outcomeShown(const std::string& outcome) {
    static const std::map<std::string, const char*> words = {
        {"done", N_("done")},
        {"failed", N_("failed")},
        {"running", N_("running")},
        {"interrupted", N_("interrupted")},
    };
    return fromTable(words, outcome);
}

std::string fateShown(const std::string& fate) {
    static const std::map<std::string, const char*> words = {
        {"written", N_("written")},   {"unchanged", N_("unchanged")},           {"not written", N_("not written")},
        {"left out", N_("left out")}, {"not calculated", N_("not calculated")}, {"not stored", N_("not stored")},
    };
    return fromTable(words, fate);
}

// Splits at "; ", translates each part on its own and joins them with the same separator, so
// unknown parts keep their place among translated ones.
std::string recordTextShown(const std::string& stored) {
    std::string out;
    std::size_t at = 0;
    // With <=, a text that ends in "; " gets one last empty part, which puts its separator back.
    // An empty text passes once and gives an empty result.
    while (at <= stored.size()) {
        std::size_t end = stored.find("; ", at);
        if (end == std::string::npos) end = stored.size();
        std::string part = stored.substr(at, end - at);
        // A nested sentence runs to the end ("left alone: changed since: ...; ..."
        // never happens, but "the write-back was refused: TEXT (TEXT)" may hold "; ").
        out += (at ? "; " : "") + sentenceShown(part);
        at = end + 2;
    }
    return out;
}

}  // namespace srfs::cli
