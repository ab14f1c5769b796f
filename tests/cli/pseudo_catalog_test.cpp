// Nothing English on a Spanish screen: the clerk's commands are walked under a
// Spanish locale with a marked catalog, made from the message template, whose
// every translation is its message between ⟦ and ⟧. A word of a visible line
// outside the marks did not come through the catalog; names, codes, file
// names, option names and the database's own text are all a line may hold
// besides. Every amount of those screens is in the Colombian form.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/serve_support.h"

namespace srfs::testcli {
namespace {

constexpr const char* kOpen = "\xe2\x9f\xa6";   // ⟦
constexpr const char* kClose = "\xe2\x9f\xa7";  // ⟧

class PseudoCatalog : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // The program copied beside a locale folder of its own finds the marked catalog there.
        const fs::path lc = dir / "bin" / "locale" / "es" / "LC_MESSAGES";
        fs::create_directories(lc);
        fs::copy_file(SRFS1_EXE, dir / "bin" / "srfs1");
        exe = (dir / "bin" / "srfs1").string();
        const std::string pot = (fs::path(SRFS_SOURCE_DIR) / "po" / "srfs1.pot").string();
        const std::string make = "msgen " + q(pot) + " 2>/dev/null | sed -e 's/charset=CHARSET/charset=UTF-8/' -e " +
                                 q("s/^\"Plural-Forms: nplurals=INTEGER; plural=EXPRESSION;/\"Plural-Forms: "
                                   "nplurals=2; plural=(n != 1);/") +
                                 " | msgfilter --keep-header -o " + q((dir / "marked.po").string()) + " sed -e " +
                                 q(std::string("s/^\\(..*\\)$/") + kOpen + "\\1" + kClose + "/") +
                                 " && msgfmt --check -o " + q((lc / "srfs1.mo").string()) + " " +
                                 q((dir / "marked.po").string()) + " 2>/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        fs::create_directories(dir / "w");
    }

    // A command under es_CO.UTF-8 with the marked catalog, in the folder w/.
    Out spanish(const std::string& args) {
        Start how;
        how.env = "env -u LC_ALL -u LC_MESSAGES -u LC_NUMERIC -u LC_CTYPE -u LANGUAGE LANG=es_CO.UTF-8";
        Out r = runProgram(dir / "w", args, dir, how, exe);
        walked += "$ srfs1 " + args + "\n" + r.out + r.err;
        return r;
    }

    // An amount written the US way ("39,000,000.00", "5.20").
    static bool usAmount(const std::string& line) {
        static const std::regex usAmounts[] = {std::regex("\\d{1,3}(,\\d{3}){2,}"),
                                               std::regex("\\d{1,3}(,\\d{3})+\\.\\d"),
                                               std::regex("(^|[^\\d.])\\d+\\.(\\d{1,2}|\\d{4,})($|[^\\d.])")};
        for (const auto& us : usAmounts)
            if (std::regex_search(line, us)) return true;
        return false;
    }

    // The lines of a screen that hold a word that did not come through the
    // catalog, or an amount in another form than the Colombian one.
    std::vector<std::string> strayLines(const std::string& screen) const {
        static const std::regex marked(std::string(kOpen) + "[^" + kOpen + kClose + "]*" + kClose);
        // A word: letters only, lower case or capitalized ("run", "Run", "período").
        static const std::regex word("^[A-ZÁÉÍÓÚÑ]?([a-záéíóúñü]|\xc3[\xa1\xa9\xad\xb3\xba\xb1\xbc])+$");
        std::vector<std::string> stray;
        std::istringstream in(screen);
        for (std::string line; std::getline(in, line);) {
            bool bad = usAmount(line);
            std::string rest = line, before;
            while (rest != before) {
                before = rest;
                rest = std::regex_replace(rest, marked, " ");
            }
            std::istringstream words(rest);
            for (std::string w; words >> w;) {
                w = std::regex_replace(w, std::regex("^[(\"'`]+|[)\"'`.,;:]+$"), "");
                if (w.size() < 2 || allowed.count(w) || w.find('/') != std::string::npos || w.rfind("--", 0) == 0)
                    continue;
                if (std::regex_match(w, word)) bad = true;
            }
            if (bad) stray.push_back(line);
        }
        return stray;
    }

    std::string exe;
    std::string walked;
    // The program's and its commands' names are names.
    std::set<std::string> allowed{"srfs1", "init", "company", "demo", "run", "apply", "serve", "runs", "show", "undo",
                                  "trace", "import", "imports", "export", "params", "explain", "validate",
                                  // the derivation's notation of the lesser of two figures
                                  "min"};
};

TEST_F(PseudoCatalog, EveryLineOfTheClerksCommandsComesThroughTheCatalog) {
    // What the walk calls stray: a word outside the marks, a US amount anywhere.
    EXPECT_EQ(strayLines(
                  "⟦Run⟧ 1001 GOMEZ --from d.db\n  4.50 ⟦x⟧\n⟦ok⟧ done\n1.234.567,50 14,49 % ⟦y ⟦z⟧⟧ RetDebug\n"),
              (std::vector<std::string>{"  4.50 ⟦x⟧", "⟦ok⟧ done"}));
    std::string screens;
    auto take = [&](const std::string& args, int status) {
        const Out r = spanish(args);
        EXPECT_EQ(r.status, status) << args << "\n" << r.out << r.err;
        screens += r.out + r.err;
        return r;
    };
    take("demo d.db", 0);
    // The demo's names are names.
    for (const std::string& n : query((dir / "w" / "d.db").string(), "SELECT APELLIDOS || ' ' || NOMBRES FROM EMP")) {
        std::istringstream words(n);
        for (std::string w; words >> w;) allowed.insert(w);
    }
    std::ofstream(dir / "w" / "bad.csv") << "EMPLEADO,APELLIDOS,NOMBRES,F_ANTIGUEDAD\n9001,PRUEBA,ANA,31/02/2016\n";
    std::ofstream(dir / "w" / "cols.csv") << "EMPLEADO,NOPE\n9001,x\n";
    take("import d.db EMP bad.csv", 2);
    take("import d.db EMP cols.csv", 2);
    take("import d.db EMP missing.csv", 2);
    take("import d.db NOPE cols.csv", 2);
    take("import d.db", 2);
    take("validate d.db --from 2016-01-01 --to 2016-06-30", 0);
    take("run d.db --web --from 2016-01-01 --to 2016-06-30 --dry-run", 0);
    take("run d.db --web --from 2016-02-30 --to 2016-06-30", 2);
    take("runs d.db", 0);
    take("show d.db last", 0);
    take("show d.db nope", 2);
    const Out explained = spanish("explain d.db 1001 --from 2016-01-01 --to 2016-06-30");
    EXPECT_EQ(explained.status, 0) << explained.err;
    // The derivation is a screen; what follows it is file contents: the
    // employee's line of the text file, then the trace.
    const std::string ex = explained.out + explained.err;
    const auto fileAt = ex.find(kOpen + std::string("Figures of the text-file line"));
    ASSERT_NE(fileAt, std::string::npos) << ex;
    const std::string derivation = ex.substr(0, fileAt);
    screens += derivation;
    take("apply d.db last", 0);
    take("apply d.db last", 2);
    const std::string applied =
        query((dir / "w" / "d.db").string(), "SELECT ID FROM SRFS_RUN WHERE KIND = 'apply' ORDER BY rowid DESC")[0];
    exec((dir / "w" / "d.db").string(), "UPDATE EMP SET PORC_RFTE = 33.3 WHERE EMPLEADO = '1002'");
    take("show d.db " + applied, 0);
    take("undo d.db " + applied, 3);
    take("undo d.db " + applied, 3);
    take("runs d.db", 0);
    take("show d.db last", 0);
    take("params d.db", 0);
    take("params d.db --employee 1001", 0);
    take("imports d.db", 0);
    take("undo --help", 0);

    // The walk went through the screens it is about.
    for (const char* seen :
         {"⟦written⟧", "⟦not written⟧", "⟦left out⟧", "⟦dry run: nothing written⟧", "⟦already put back by run ",
          "⟦changed since: EMP holds 33,3 % procedure '2'", "⟦per employee⟧", "⟦undo of run ", "⟦done⟧"})
        EXPECT_NE(screens.find(seen), std::string::npos) << seen;
    std::string stray;
    for (const std::string& l : strayLines(screens)) stray += l + "\n";
    EXPECT_EQ(stray, "") << walked;
    EXPECT_NE(derivation.find(" 58.463.333,00 "), std::string::npos) << derivation;
}

// The visible texts of a page: its text between the tags (the trace's lines,
// which are file contents, left out) and the texts of its placeholders, labels,
// confirmations and the words it hands its script, one a line.
std::string visibleTexts(std::string html) {
    html = std::regex_replace(html, std::regex("<pre class=\"trace\"[\\s\\S]*?</pre>"), "\n");
    std::string texts;
    static const std::regex shownAttribute("(placeholder|aria-label|data-confirm|data-text-[a-z-]+)=\"([^\"]*)\"");
    for (std::sregex_iterator it(html.begin(), html.end(), shownAttribute), end; it != end; ++it)
        texts += (*it)[2].str() + "\n";
    texts += std::regex_replace(html, std::regex("<[^>]*>"), "\n");
    for (const auto& [entity, c] : std::initializer_list<std::pair<const char*, const char*>>{{"&#39;", "'"},
                                                                                              {"&quot;", "\""},
                                                                                              {"&lt;", "<"},
                                                                                              {"&gt;", ">"},
                                                                                              {"&larr;", "<-"},
                                                                                              {"&rarr;", "->"},
                                                                                              {"&amp;", "&"}})
        for (auto at = texts.find(entity); at != std::string::npos; at = texts.find(entity, at))
            texts.replace(at, std::strlen(entity), c);
    return texts;
}

TEST_F(PseudoCatalog, EveryTextOfTheReviewPagesComesThroughTheCatalog) {
    ASSERT_EQ(spanish("demo d.db").status, 0);
    const std::string db = (dir / "w" / "d.db").string();
    for (const std::string& n : query(db, "SELECT APELLIDOS || ' ' || NOMBRES FROM EMP")) {
        std::istringstream words(n);
        for (std::string w; words >> w;) allowed.insert(w);
    }
    // "web" is the code of a run started from the pages.
    allowed.insert("web");
    // The server's own locale is the C one: the pages take the Spanish catalog anyway.
    Server server(dir / "w", db, {}, exe);
    ASSERT_FALSE(server.link.empty()) << server.errors();
    httplib::Client c("127.0.0.1", server.port);
    c.set_read_timeout(30, 0);
    auto in = c.Get(("/?token=" + server.token).c_str());
    ASSERT_TRUE(in);
    const std::string set = in->get_header_value("Set-Cookie");
    const httplib::Headers cookie{{"Cookie", set.substr(0, set.find(';'))}};
    std::string pages;
    auto get = [&](const std::string& path, int status) {
        auto r = c.Get(path.c_str(), cookie);
        EXPECT_TRUE(r) << path;
        if (!r) return std::string();
        EXPECT_EQ(r->status, status) << path << "\n" << r->body;
        pages += visibleTexts(r->body);
        return r->body;
    };
    {
        auto denied = c.Get("/");
        ASSERT_TRUE(denied);
        EXPECT_EQ(denied->status, 403);
        pages += visibleTexts(denied->body);
    }
    const std::string home = get("/", 200);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(home, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")));
    const std::string csrf = m[1];
    auto post = [&](const std::string& path, httplib::Params form, int status) {
        auto r = c.Post(path.c_str(), cookie, form);
        EXPECT_TRUE(r) << path;
        if (!r) return std::string();
        EXPECT_EQ(r->status, status) << path << "\n" << r->body;
        pages += visibleTexts(r->body);
        return r->get_header_value("Location");
    };
    auto waitJob = [&] {
        for (int i = 0; i < 600; ++i) {
            auto r = c.Get("/job/status", cookie);
            if (!r || r->body.find("\"state\":\"running\"") == std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    // The refusals of a run's form.
    post("/runs", {{"from", "2016-01-01"}, {"to", "2016-06-30"}}, 403);
    post("/runs", {{"csrf", csrf}, {"from", "2016-02-30"}, {"to", "2016-06-30"}}, 400);
    post("/runs", {{"csrf", csrf}, {"from", "2016-07-01"}, {"to", "2016-06-30"}}, 400);
    post("/runs", {{"csrf", csrf}, {"from", "2016-01-01"}, {"to", "2016-06-30"}, {"year", "16"}}, 400);
    post("/runs", {{"csrf", csrf}, {"from", "2016-01-01"}, {"to", "2016-06-30"}, {"filter", "1; x"}}, 400);
    get("/nope", 404);
    get("/runs/nope", 404);
    // A dry run, its results and employees, its apply and the undo of that.
    post("/runs", {{"csrf", csrf}, {"from", "2016-01-01"}, {"to", "2016-06-30"}, {"dry_run", "1"}}, 303);
    waitJob();
    get("/job", 200);
    const std::string dry = query(db, "SELECT ID FROM SRFS_RUN WHERE KIND = 'run' ORDER BY rowid DESC")[0];
    get("/runs/" + dry, 200);
    get("/runs/" + dry + "/employee?code=1001", 200);
    get("/runs/" + dry + "/employee?code=1005", 200);
    get("/runs/" + dry + "/employee?code=nope", 404);
    post("/runs/" + dry + "/apply", {{"csrf", csrf}}, 303);
    waitJob();
    get("/job", 200);
    const std::string applied = query(db, "SELECT ID FROM SRFS_RUN WHERE KIND = 'apply' ORDER BY rowid DESC")[0];
    get("/runs/" + applied, 200);
    const std::string undone = post("/runs/" + applied + "/undo", {{"csrf", csrf}}, 303);
    ASSERT_FALSE(undone.empty());
    get(undone, 200);
    get(undone + "/employee?code=1001", 200);
    get("/", 200);
    // The same dry run applied again, now that the undo put its figures back.
    post("/runs/" + dry + "/apply", {{"csrf", csrf}}, 303);
    waitJob();
    get("/job", 200);
    // Applied now, it is refused; so is an apply of what is not a dry run.
    post("/runs/" + dry + "/apply", {{"csrf", csrf}}, 400);
    post("/runs/" + applied + "/apply", {{"csrf", csrf}}, 400);

    // Who ran the runs is a name.
    for (const std::string& user : query(db, "SELECT DISTINCT OS_USER FROM SRFS_RUN")) allowed.insert(user);
    for (const char* seen :
         {"⟦Company⟧", "⟦Results ", "⟦Access denied⟧", "⟦Invalid period⟧", "⟦Done: ", "⟦Applied as run ",
          "⟦How the percentage was reached⟧", "⟦Undoes run⟧", "⟦written⟧", "⟦undo of run ⟧", "⟦Cannot apply⟧"})
        EXPECT_NE(pages.find(seen), std::string::npos) << seen;
    std::string stray;
    for (const std::string& l : strayLines(pages)) stray += l + "\n";
    EXPECT_EQ(stray, "") << pages;
}

}  // namespace
}  // namespace srfs::testcli
