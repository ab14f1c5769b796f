// The message catalogs against the sources: the template holds every message
// the program has now, and each language translates every one of them with
// the same placeholders.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Extracts the messages from the sources into a temporary template, then compares it with the kept
// template and with the catalog of each language. readPo() turns a PO file into entries, ids()
// reduces them to a set for the template check, and placeholders() reduces a text to its fields
// for the translation check. run() starts the outside tools and hands back their exit code and
// output. The fixture's SetUp() must produce now.pot before either catalog test can read it.
struct Entry {
    std::string id, plural;
    std::vector<std::string> strs;
    bool fuzzy = false;
};

// Expects the text with its surrounding quotes and skips both. A backslash followed by n or t
// becomes the control character; before any other character it is dropped, so \" yields a plain
// quote.
std::string unquote(const std::string& s) {
    std::string r;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] != '\\') {
            r += s[i];
            continue;
        }
        const char c = s[++i];
        r += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return r;
}

// The entries of a PO file, the header left out.
std::vector<Entry> readPo(const fs::path& p) {
    std::ifstream in(p);
    std::vector<Entry> out;
    Entry e;
    // Points at the string being filled, so that a continuation line, which has no keyword, is
    // appended to the right field.
    std::string* cur = nullptr;
    bool seenStr = false, fuzzyNext = false;
    // Stores the entry collected so far. The header has an empty msgid and is dropped here, and
    // the call at the first msgid stores nothing because no msgstr has been seen.
    auto finish = [&] {
        if (seenStr && !e.id.empty()) out.push_back(e);
        e = Entry{};
        seenStr = false;
    };
    std::string line;
    while (std::getline(in, line)) {
        // The flag line stands before its msgid, so it is remembered until that entry begins.
        if (line.rfind("#,", 0) == 0 && line.find("fuzzy") != std::string::npos) fuzzyNext = true;
        if (line.empty() || line[0] == '#') continue;
        const auto q = line.find('"');
        if (q == std::string::npos) continue;
        // Takes the keyword without the blank before the quote. A line that starts with the quote
        // gives an empty key and counts as a continuation.
        const std::string key = line.substr(0, q == 0 ? 0 : q - 1);
        const std::string text = unquote(line.substr(q));
        if (key.empty()) {
            if (cur) *cur += text;
        } else if (key == "msgid") {
            finish();
            e.fuzzy = fuzzyNext;
            fuzzyNext = false;
            cur = &e.id;
            *cur = text;
        } else if (key == "msgid_plural") {
            cur = &e.plural;
            *cur = text;
        } else if (key.rfind("msgstr", 0) == 0) {
            seenStr = true;
            e.strs.push_back(text);
            cur = &e.strs.back();
        }
    }
    // No further msgid follows the last entry, so it has to be stored here.
    finish();
    return out;
}

// The fmt placeholders of a message, "{}" numbered in their order of appearance.
std::multiset<std::string> placeholders(const std::string& s) {
    std::multiset<std::string> r;
    int next = 0;
    // Doubled braces are matched first and skipped, so "{{literal}}" is not taken for a field.
    static const std::regex ph(R"(\{\{|\}\}|\{([0-9]*)(:[^}]*)?\})");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), ph); it != std::sregex_iterator(); ++it) {
        const std::string all = (*it)[0];
        if (all == "{{" || all == "}}") continue;
        // "{}" takes the next automatic number and keeps its format: "{:>5}" becomes "0:>5", which
        // differs from the "0" of "{}".
        const std::string n = (*it)[1].matched && !(*it)[1].str().empty() ? (*it)[1].str() : std::to_string(next++);
        r.insert(n + (*it)[2].str());
    }
    return r;
}

// Collects standard output and errors in a log named after the process, and returns -1 when the
// command did not exit normally.
int run(const std::string& cmd, std::string* output = nullptr) {
    const fs::path log = fs::temp_directory_path() / ("srfs_i18n_" + std::to_string(::getpid()) + ".log");
    const int st = std::system((cmd + " >" + log.string() + " 2>&1").c_str());
    if (output) {
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        *output = ss.str();
    }
    fs::remove(log);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<std::string> languages() {
    std::vector<std::string> r;
    std::stringstream ss(SRFS_LANGUAGES);
    for (std::string l; std::getline(ss, l, ';');) r.push_back(l);
    return r;
}

class Catalogs : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("srfs_i18n_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::string out;
        // A fatal failure in SetUp() keeps the test body from running, so no test reads a template
        // that was not written.
        ASSERT_EQ(run(std::string("sh ") + SRFS_EXTRACT_MESSAGES + " " + (dir_ / "now.pot").string(), &out), 0)
            << out;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    const fs::path po_ = fs::path(SRFS_SOURCE_DIR) / "po";
};

std::set<std::string> ids(const std::vector<Entry>& es) {
    std::set<std::string> r;
    for (const auto& e : es) r.insert(e.id);
    return r;
}

}  // namespace

TEST_F(Catalogs, TemplateHoldsTheMessagesOfTheSourcesAsTheyAreNow) {
    const auto now = ids(readPo(dir_ / "now.pot"));
    const auto kept = ids(readPo(po_ / "srfs1.pot"));
    // Guards against an extraction that yields next to nothing, which would let the first loop
    // below pass without checking much.
    ASSERT_GT(now.size(), 50u);
    for (const auto& id : now)
        EXPECT_TRUE(kept.count(id)) << "not in po/srfs1.pot (cmake --build build --target update-po): " << id;
    for (const auto& id : kept) EXPECT_TRUE(now.count(id)) << "no longer in the sources: " << id;
}

TEST_F(Catalogs, EveryMessageIsTranslatedInEveryLanguage) {
    for (const auto& lang : languages()) {
        std::string out;
        EXPECT_EQ(run(std::string(SRFS_MSGCMP) + " " + (po_ / (lang + ".po")).string() + " " +
                          (dir_ / "now.pot").string(),
                      &out),
                  0)
            << lang << ".po lacks translations:\n"
            << out;
        for (const auto& e : readPo(po_ / (lang + ".po"))) {
            EXPECT_FALSE(e.fuzzy) << lang << ": a fuzzy translation is not used: " << e.id;
            for (std::size_t i = 0; i < e.strs.size(); ++i) {
                EXPECT_FALSE(e.strs[i].empty()) << lang << ": untranslated: " << e.id;
                // The first form is held against the singular message and later forms against the
                // plural, whose placeholders may differ.
                const std::string& source = e.plural.empty() || i == 0 ? e.id : e.plural;
                EXPECT_EQ(placeholders(e.strs[i]), placeholders(source))
                    << lang << ": the translation's placeholders differ from the message's:\n  " << e.id << "\n  "
                    << e.strs[i];
            }
        }
    }
}

TEST(Placeholders, NumberedAndAutomaticFieldsCompareAlike) {
    EXPECT_EQ(placeholders("{} de {}"), placeholders("{0} of {1}"));
    // Word order may change in a translation, so the order of the fields does not count, but their
    // number does.
    EXPECT_EQ(placeholders("{1} de {0}"), placeholders("{} of {}"));
    EXPECT_NE(placeholders("seleccionados {}"), placeholders("selected {}, processed {}"));
    EXPECT_NE(placeholders("{:>5}"), placeholders("{}"));
    EXPECT_TRUE(placeholders("{{literal}}").empty());
}
