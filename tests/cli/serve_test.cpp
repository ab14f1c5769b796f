// srfs1 serve at the HTTP level: every refusal (no token, a wrong CSRF
// token, a bad period, a hostile filter, a busy company, a request too
// large, another address without TLS), the page's safety headers, an
// employee whose name holds markup shown as text, and on a PostgreSQL server
// the same pages and actions as on a file, under the company's run lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/serve_support.h"

namespace srfs::testcli {
namespace {

// Drives running servers over HTTP and checks their answers against the database behind them. Most
// tests call start or startOn and then login, since get and post send the cookie and CSRF token
// that login keeps in the fixture. A run or an apply that is accepted answers 303 and goes on as a
// job, so waitJob must see it end before its results are read. Tests of refusals also compare the
// number of runs or the payroll data before and after, to show that nothing was written.
class ServeTest : public CliTest {
protected:
    std::string db;
    std::unique_ptr<Server> server;
    std::string cookie, csrf;

    void start(const std::vector<std::string>& extra = {}) {
        db = demo();
        server = std::make_unique<Server>(dir, db, extra);
        // The port stays 0 when no link was printed, so the message carries what the child wrote
        // to its error output. A failed ASSERT returns from this function only; the test that
        // called it goes on.
        ASSERT_GT(server->port, 0) << server->errors();
    }
    // Serves another database (a file or a server's) with its files in folder.
    void startOn(const std::string& database, const fs::path& folder, const std::vector<std::string>& extra = {}) {
        db = database;
        // The folder must exist before the spawn, because serve.out and serve.err are created in
        // it and opening a file does not create its directory.
        fs::create_directories(folder);
        server = std::make_unique<Server>(folder, db, extra);
        ASSERT_GT(server->port, 0) << server->errors();
    }
    // A second browser: swaps the server and its cookie with those kept in other.
    struct Browser {
        std::unique_ptr<Server> server;
        std::string cookie, csrf;
    };
    // Calls come in pairs: after the first, get, post and waitJob talk to the other server, and
    // after the second to the one before. db is not swapped, so direct queries keep using the
    // database given to the last startOn.
    void swapWith(Browser& other) {
        std::swap(server, other.server);
        std::swap(cookie, other.cookie);
        std::swap(csrf, other.csrf);
    }
    // Goes by rowid, not by the text of the ID, and needs at least one run in the table, since the
    // first row is taken without a check.
    std::string lastRun() { return query(db, "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1")[0]; }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server->port);
        c.set_read_timeout(30, 0);
        return c;
    }
    // Opens the link as a browser would: keeps the cookie and the CSRF token.
    void login() {
        auto c = client();
        auto r = c.Get(("/?token=" + server->token).c_str());
        ASSERT_TRUE(r);
        // The client does not follow redirects by default, so the 303 itself arrives here and its
        // cookie can be read.
        ASSERT_EQ(r->status, 303);
        const std::string set = r->get_header_value("Set-Cookie");
        EXPECT_NE(set.find("HttpOnly"), std::string::npos);
        EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
        // Keeps only the name and value: of "a=b; HttpOnly; SameSite=Strict" the part "a=b", which
        // is all that a Cookie header sends back.
        cookie = set.substr(0, set.find(';'));
        auto page = c.Get("/", {{"Cookie", cookie}});
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200);
        std::smatch m;
        // The token is read from the hidden field of a form, as a browser would send it, so the
        // page must hold at least one form with it.
        ASSERT_TRUE(std::regex_search(page->body, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")));
        csrf = m[1];
    }
    httplib::Result post(const std::string& path, httplib::Params form, bool withCsrf = true) {
        // Params is a multimap, so this adds a second csrf field if the form already has one. A
        // test that sends a wrong token therefore passes withCsrf as false.
        if (withCsrf) form.emplace("csrf", csrf);
        return client().Post(path.c_str(), {{"Cookie", cookie}}, form);
    }
    httplib::Result get(const std::string& path) { return client().Get(path.c_str(), {{"Cookie", cookie}}); }
    long runs() { return static_cast<long>(query(db, "SELECT ID FROM SRFS_RUN").size()); }

    // Waits for the job started last to end; its status as JSON text.
    std::string waitJob() {
        // 600 tries 100 ms apart give a job at least a minute. A request that fails counts as a
        // try, and any state other than running ends the wait, so the caller must still tell done
        // from refused. The word returned at the end holds no state, so a search for one fails and
        // prints it.
        for (int i = 0; i < 600; ++i) {
            auto r = get("/job/status");
            if (r && r->body.find("\"state\":\"running\"") == std::string::npos) return r->body;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "timeout";
    }
};

TEST_F(ServeTest, WithoutTheTokenNothingIsShownOrDone) {
    start();
    auto c = client();
    // The list mixes pages, a run that does not exist and a static file: the run gives 403 and not
    // 404, so the token is checked before anything is looked up.
    for (const char* path : {"/", "/job", "/job/status", "/runs/x", "/static/app.js"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 403) << path;
        EXPECT_NE(r->body.find("abra el enlace que"), std::string::npos) << path;
    }
    auto wrong = c.Get("/?token=0123");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 403);
    // A refused link must not hand out a cookie, or the next request could pass with it.
    EXPECT_EQ(wrong->get_header_value("Set-Cookie"), "");
    auto r = c.Post("/runs", {{"Cookie", "srfs1_token=" + std::string(64, '0')}},
                    httplib::Params{{"from", "2016-01-01"}, {"to", "2016-06-30"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    // The demo company starts without runs, so 0 shows that the refused post began none.
    EXPECT_EQ(runs(), 0);
}

TEST_F(ServeTest, PagesCarryTheirSafetyHeadersAndNoInlineScript) {
    start();
    login();
    auto r = get("/");
    ASSERT_TRUE(r);
    const std::string csp = r->get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
    // With default-src 'none' the browser blocks each kind of content the policy does not name, so
    // script-src 'self' is an exception for the server's own files.
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
    EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
    // Every script is a file of this server; nothing comes from elsewhere.
    EXPECT_EQ(std::regex_search(r->body, std::regex("<script(?![^>]*src=\"/static/)")), false);
    // The search covers the whole page, so even a plain link to another site would fail here, not
    // only something the page loads.
    EXPECT_EQ(r->body.find("http://"), std::string::npos);
    EXPECT_EQ(r->body.find("https://"), std::string::npos);
    auto js = get("/static/app.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200);
    EXPECT_NE(js->get_header_value("Content-Type").find("javascript"), std::string::npos);
}

TEST_F(ServeTest, StateChangingRequestsNeedTheCsrfToken) {
    start();
    login();
    // The run is real, so a 403 on its paths cannot be mistaken for the 404 of an unknown run. It
    // is made before the two baselines below, which must already include it.
    const std::string dry = webRun(db, " --dry-run");
    const std::string before = payrollState(db);
    const long n = runs();
    const httplib::Params period{{"from", "2016-01-01"}, {"to", "2016-06-30"}, {"dry_run", "1"}};
    for (const std::string& path : std::vector<std::string>{"/runs", "/runs/" + dry + "/apply",
                                                            "/runs/" + dry + "/undo", "/runs/" + dry + "/explain"}) {
        auto none = post(path, period, false);
        ASSERT_TRUE(none) << path;
        EXPECT_EQ(none->status, 403) << path;
        // The wrong token goes into a copy of the form, and post is told not to add the right one
        // beside it. It is made of hex digits like a real one, so only its value is wrong.
        httplib::Params wrong = period;
        wrong.emplace("csrf", std::string(64, 'a'));
        auto bad = post(path, wrong, false);
        ASSERT_TRUE(bad) << path;
        EXPECT_EQ(bad->status, 403) << path;
        EXPECT_NE(bad->body.find("código de seguridad"), std::string::npos) << path;
    }
    // A GET never changes anything.
    auto g = get("/runs/" + dry + "/apply");
    ASSERT_TRUE(g);
    // The same path answers a POST, so 404 here means that no page is bound to it for GET.
    EXPECT_EQ(g->status, 404);
    EXPECT_EQ(runs(), n);
    EXPECT_EQ(payrollState(db), before);
}

TEST_F(ServeTest, BadPeriodsAndHostileFiltersAreRefusedBeforeAnyRun) {
    start();
    login();
    const std::string emp = payrollState(db);
    const struct {
        std::string from, to, year, filter, message;
    } cases[] = {
        {"2016-13-01", "2016-06-30", "", "", "dos fechas reales AAAA-MM-DD"},
        {"2016-01-01", "30/06/2016", "", "", "dos fechas reales AAAA-MM-DD"},
        {"", "2016-06-30", "", "", "dos fechas reales AAAA-MM-DD"},
        {"2016-07-01", "2016-06-30", "", "", "posterior al último"},
        {"2016-01-01", "2016-06-30", "16", "", "cuatro cifras"},
        {"2016-01-01", "2016-06-30", "", "1=1; DELETE FROM EMP",
         "id=\"error\">El filtro fue rechazado en el carácter 4: &#39;;&#39; no tiene lugar"},
        {"2016-01-01", "2016-06-30", "", "1=1) OR (1=1", "El filtro fue rechazado"},
        {"2016-01-01", "2016-06-30", "", "1=1 --", "no se admite un comentario"},
        {"2016-01-01", "2016-06-30", "", "NOSUCHCOLUMN = 1", "no es una columna de EMP"},
        {"2016-01-01", "2016-06-30", "", "(select length(randomblob(900000000))) > 0",
         "en el carácter 2: &#39;select&#39; no se admite en un filtro"},
    };
    for (const auto& c : cases) {
        auto r = post("/runs", {{"from", c.from}, {"to", c.to}, {"year", c.year}, {"filter", c.filter}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << c.from << " " << c.filter;
        EXPECT_NE(r->body.find(c.message), std::string::npos) << r->body;
    }
    EXPECT_EQ(runs(), 0);
    EXPECT_EQ(payrollState(db), emp);
}

// Idle sockets that never send a request (more than the threads a fixed
// pool would have on most machines, held open) do not
// keep a clerk's page waiting for a free thread: it is answered while they
// are still open, well before the server would drop them.
TEST_F(ServeTest, IdleConnectionsDoNotHoldUpThePages) {
    start();
    login();
    std::vector<int> idle;
    for (int i = 0; i < 24; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(server->port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        idle.push_back(fd);
    }
    httplib::Client c("127.0.0.1", server->port);
    // A socket that never sends a request holds its thread until the server's
    // read timeout (5 s): a page queued behind 24 of them would wait at least
    // that long. The client's own limits stay below it, and well above what a
    // loaded machine takes to answer.
    c.set_connection_timeout(4, 0);
    c.set_read_timeout(4, 0);
    auto r = c.Get("/", {{"Cookie", cookie}});
    for (int fd : idle) ::close(fd);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
}

TEST_F(ServeTest, OneRunAtATimePerCompany) {
    start();
    login();
    const std::string real = webRun(db);
    const std::string dry = webRun(db, " --dry-run");
    const long n = runs();
    const std::string before = payrollState(db);
    auto banner = [&](const std::string& path) {
        auto page = get(path);
        return page && page->body.find("id=\"running-banner\"") != std::string::npos;
    };
    EXPECT_FALSE(banner("/"));
    // Another program holds the company's run lock: the pages say so, and
    // refuse what would run.
    const int fd = ::open((db + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(banner("/"));
    EXPECT_TRUE(banner("/runs/" + dry));
    for (const std::string& path :
         {std::string("/runs"), "/runs/" + dry + "/apply", "/runs/" + real + "/undo", "/runs/" + dry + "/explain"}) {
        auto r = post(path, {{"from", "2016-01-01"}, {"to", "2016-06-30"}, {"dry_run", "1"}, {"code", "1001"}});
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 409) << path;
        EXPECT_NE(r->body.find("Otro cálculo sobre esta base de datos está en curso"), std::string::npos) << path;
    }
    ::close(fd);
    EXPECT_EQ(runs(), n);
    EXPECT_EQ(payrollState(db), before);
}

TEST_F(ServeTest, RequestsAreBoundedInSize) {
    start();
    login();
    auto r = post("/runs", {{"from", "2016-01-01"}, {"to", "2016-06-30"}, {"filter", std::string(100000, 'x')}});
    ASSERT_TRUE(r);
    // The run of x's is no valid condition either, so 413 instead of 400 shows that the size is
    // refused before the filter is tried.
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(runs(), 0);
}

TEST_F(ServeTest, ANameWithMarkupIsShownAsText) {
    start();
    login();
    exec(db, "UPDATE EMP SET NOMBRES = '<script>alert(1)</script>' WHERE EMPLEADO = '1001'");
    const std::string before = payrollState(db);
    auto r = post("/runs", {{"from", "2016-01-01"}, {"to", "2016-06-30"}, {"dry_run", "1"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 303);
    const std::string job = waitJob();
    ASSERT_NE(job.find("\"state\":\"done\""), std::string::npos) << job;
    // The progress counts the employees committed against those selected.
    EXPECT_NE(job.find("\"done\":19"), std::string::npos) << job;
    EXPECT_NE(job.find("\"expected\":19"), std::string::npos) << job;
    const std::string run = query(db, "SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1")[0];
    for (const std::string& path :
         std::vector<std::string>{"/", "/runs/" + run, "/runs/" + run + "/employee?code=1001"}) {
        auto page = get(path);
        ASSERT_TRUE(page) << path;
        ASSERT_EQ(page->status, 200) << path;
        // The results page takes its rows from /runs/RUN/rows (below).
        if (path != "/runs/" + run) {
            EXPECT_NE(page->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << path;
        }
        EXPECT_EQ(page->body.find("<script>alert"), std::string::npos) << path;
        // Nothing inline that the Content-Security-Policy would block.
        EXPECT_FALSE(std::regex_search(page->body, std::regex("<script(?![^>]*src=\"/static/)"))) << path;
        EXPECT_EQ(page->body.find(" style="), std::string::npos) << path;
        EXPECT_EQ(page->body.find(" onclick="), std::string::npos) << path;
    }
    // The results' rows are JSON, whose script puts every text in as text.
    {
        auto rows = get("/runs/" + run + "/rows");
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->status, 200);
        EXPECT_EQ(rows->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_NE(rows->body.find("<script>alert(1)</script>"), std::string::npos) << rows->body.substr(0, 400);
        EXPECT_EQ(rows->body.front(), '[');
    }
    // The downloads: the text file as the run wrote it, the trace, and the
    // report made with the same settings.
    auto text = get("/runs/" + run + "/text-file");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 200);
    const std::string line =
        query(db, "SELECT TEXT_LINE FROM SRFS_RUN_EMP WHERE RUN = '" + run + "' AND EMPLEADO = '1001'")[0];
    EXPECT_NE(text->body.find(line + "\r\n"), std::string::npos);
    EXPECT_NE(text->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    auto trace = get("/runs/" + run + "/trace");
    ASSERT_TRUE(trace);
    EXPECT_NE(trace->body.find("INICIA CALCULO EMPLEADO 1001"), std::string::npos);
    auto pdf = get("/runs/" + run + "/report.pdf");
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->status, 200);
    EXPECT_EQ(pdf->body.rfind("%PDF", 0), 0u);
    EXPECT_EQ(payrollState(db), before);
    // The report's run asked nothing and drew nothing on the server's terminal.
    const std::string said = server->errors();
    for (const char* prompt : {"no terminal", "[i]", "[?]", "[!]", "OK or No", "Output device"})
        EXPECT_EQ(said.find(prompt), std::string::npos) << prompt << "\n" << said;
}

// The link line in the user's language; --print-url gives scripts the link
// alone, the same in every language.
TEST_F(ServeTest, TheLinkInTheUsersLanguageOrAloneForScripts) {
    db = demo();
    for (const bool alone : {false, true}) {
        Start how;
        how.env = "env -u LC_ALL -u LANGUAGE LANG=es_CO.UTF-8 timeout -s INT 2";
        const Out r = runProgram(dir, "serve " + q(db) + " --port 0" + (alone ? " --print-url" : ""), dir, how);
        SCOPED_TRACE(r.out + r.err);
        std::smatch m;
        if (alone) {
            EXPECT_TRUE(std::regex_match(r.out, m, std::regex("https?://127\\.0\\.0\\.1:\\d+/\\?token=[0-9a-f]+\n")));
            EXPECT_NE(r.err.find("srfs1: sirviendo "), std::string::npos);
        } else {
            EXPECT_TRUE(std::regex_search(r.out, m, std::regex("\nsrfs1: abra este enlace: https?://")));
            EXPECT_EQ(r.err.find("open this link"), std::string::npos);
        }
    }
}

TEST_F(ServeTest, ApplyAndUndoRefuseWhatTheCommandsRefuse) {
    start();
    login();
    const std::string real = webRun(db);
    const std::string dry = webRun(db, " --dry-run");
    auto r = post("/runs/" + real + "/apply", {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("no fue una simulación"), std::string::npos) << r->body;
    r = post("/runs/nosuchrun/undo", {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    // The data changed since the review: the page lists who differs and nothing is written.
    exec(db, "UPDATE EMP SET PORC_RFTE = 33.3 WHERE EMPLEADO = '1002'");
    const std::string changed = payrollState(db);
    r = post("/runs/" + dry + "/apply", {});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 303);
    const std::string job = waitJob();
    EXPECT_NE(job.find("\"state\":\"refused\""), std::string::npos) << job;
    auto page = get("/job");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("No se grabó nada"), std::string::npos);
    EXPECT_NE(page->body.find("MARTINEZ OSPINA JUAN DAVID"), std::string::npos);
    EXPECT_NE(page->body.find("porcentaje previo 8.07 (procedimiento 2) en la revisión, ahora 33.30 (2)"),
              std::string::npos)
        << page->body;
    EXPECT_EQ(payrollState(db), changed);
    EXPECT_TRUE(query(db, "SELECT ID FROM SRFS_RUN WHERE KIND = 'apply'").empty());
}

TEST_F(ServeTest, AnotherAddressNeedsTls) {
    const std::string d = demo();
    Out r = srfs1("serve " + q(d) + " --bind 127.0.0.2 --port 0");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("only with TLS: give --cert and --key"), std::string::npos) << r.err;
    // With both options given the first check passes, and the files that do not exist are what
    // ends it.
    r = srfs1("serve " + q(d) + " --bind 127.0.0.2 --cert nothing.pem --key nothing.key --port 0");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot be used"), std::string::npos) << r.err;
}

TEST_F(ServeTest, AnotherAddressIsServedOverTls) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl program";
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    // The certificate is signed with its own key, and -nodes leaves that key without a passphrase,
    // so the server can load it without asking.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
                             q(key) + " -out " + q(cert) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // Another loopback address, so that nothing is opened to the network.
    start({"--bind", "127.0.0.2", "--cert", cert, "--key", key});
    EXPECT_EQ(server->link.rfind("https://127.0.0.2:", 0), 0u) << server->link;
    httplib::SSLClient c("127.0.0.2", server->port);
    c.enable_server_certificate_verification(false);
    auto r = c.Get(("/?token=" + server->token).c_str());
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 303);
    const std::string set = r->get_header_value("Set-Cookie");
    // Secure keeps the browser from sending the cookie over plain HTTP.
    EXPECT_NE(set.find("; Secure"), std::string::npos) << set;
    auto page = c.Get("/", {{"Cookie", set.substr(0, set.find(';'))}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Strict-Transport-Security"), "");
    // Plain HTTP on that port gets nothing.
    httplib::Client http("127.0.0.2", server->port);
    http.set_read_timeout(5, 0);
    auto plain = http.Get("/");
    // Either outcome will do: no answer at all, or one that is not a page.
    EXPECT_TRUE(!plain || plain->status != 200);
}

// A page's text with what differs between two databases of the same company
// masked: run ids, times and the folder of the files.
std::string maskedPage(std::string text, const std::string& folder) {
    // An ID such as 20160630-101500-42-0a1b becomes RUN. A time is masked only when a clock
    // follows the date, so the period 2016-01-01 stays and is still compared. Both patterns are
    // built once, on the first call.
    static const std::regex id("\\d{8}-\\d{6}-\\d+-[0-9a-f]{4}"), time("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    // The folder goes first, while its path is whole: a pattern that matched inside it would keep
    // it from being found. It must not be empty, since an empty string is found at every position
    // and the loop would not end.
    for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
        text.replace(at, folder.size(), "OUT");
    return std::regex_replace(std::regex_replace(text, id, "RUN"), time, "TIME");
}

// The pages on a PostgreSQL server give what they give on a file: the same
// company, results, employee and explanation pages, the same downloads and
// progress answers, the same apply and undo with the same write-backs (run
// ids and times aside). The connection string shows nowhere: not in a page,
// a progress answer, a line the server prints or a file it writes.
TEST_F(ServeTest, OnAServerEveryPageAndActionGivesWhatTheFileGives) {
    SRFS_NEED_SERVER();
    const std::string file = demo();
    const std::string company = serverDatabase();
    ASSERT_EQ(srfs1("demo " + q(company)).status, 0);
    struct Seen {
        std::vector<std::string> pages;
        std::string applied, everything;
        std::vector<std::string> names;
    };
    auto visit = [&](const std::string& database, const std::string& side) {
        SCOPED_TRACE(side);
        Seen seen;
        const fs::path folder = dir / side;
        startOn(database, folder);
        login();
        const std::string before = srfs1("export " + q(db) + " EMP").out;
        auto page = [&](const std::string& path, int status = 200) {
            auto r = get(path);
            EXPECT_TRUE(r) << path;
            if (!r) return std::string();
            EXPECT_EQ(r->status, status) << path << r->body;
            seen.everything += r->body;
            return r->body;
        };
        auto keep = [&](std::string text) {
            for (auto at = text.find(csrf); at != std::string::npos; at = text.find(csrf, at))
                text.replace(at, csrf.size(), "CSRF");
            seen.pages.push_back(maskedPage(text, folder.string()));
        };
        auto job = [&] {
            const std::string j = waitJob();
            seen.everything += j;
            keep(j);
            return j;
        };

        auto r = post("/runs", {{"from", "2016-01-01"}, {"to", "2016-06-30"}, {"dry_run", "1"}});
        EXPECT_TRUE(r && r->status == 303);
        const std::string ran = job();
        EXPECT_NE(ran.find("\"state\":\"done\""), std::string::npos) << ran;
        EXPECT_NE(ran.find("\"done\":19"), std::string::npos) << ran;
        EXPECT_NE(ran.find("\"expected\":19"), std::string::npos) << ran;
        const std::string dry = lastRun();
        for (const std::string& path :
             {"/runs/" + dry, "/runs/" + dry + "/employee?code=1001", "/runs/" + dry + "/employee?code=1011",
              "/runs/" + dry + "/text-file", "/runs/" + dry + "/trace", std::string("/job")})
            keep(page(path));
        EXPECT_EQ(page("/runs/" + dry + "/report.pdf").rfind("%PDF", 0), 0u);

        // An employee traced again, in a dry run of his own.
        r = post("/runs/" + dry + "/explain", {{"code", "1004"}});
        EXPECT_TRUE(r && r->status == 303);
        const std::string traced = page(r ? r->get_header_value("Location") : std::string("/"));
        EXPECT_NE(traced.find("INICIA CALCULO EMPLEADO 1004"), std::string::npos);
        keep(traced);

        // Apply, then undo.
        r = post("/runs/" + dry + "/apply", {});
        EXPECT_TRUE(r && r->status == 303);
        const std::string applying = job();
        EXPECT_NE(applying.find("\"state\":\"done\""), std::string::npos) << applying;
        const std::string applied = lastRun();
        EXPECT_NE(applied, dry);
        keep(page("/job"));
        keep(page("/runs/" + applied));
        seen.applied = srfs1("export " + q(db) + " EMP").out + srfs1("export " + q(db) + " EMV").out;
        EXPECT_NE(srfs1("export " + q(db) + " EMP").out, before);
        r = post("/runs/" + applied + "/undo", {});
        EXPECT_TRUE(r && r->status == 303);
        keep(page(r ? r->get_header_value("Location") : std::string("/")));
        EXPECT_EQ(srfs1("export " + q(db) + " EMP").out, before);
        // A refusal that names the database, as the command line would.
        r = post("/runs/" + lastRun() + "/apply", {});
        EXPECT_TRUE(r && r->status == 400);
        if (r) {
            EXPECT_NE(r->body.find("es un deshacer, no una simulación"), std::string::npos) << r->body;
            seen.everything += r->body;
        }

        // The company page last: it lists every run above.
        const std::string home = page("/");
        const auto at = home.find("Base de datos: "), end = home.find("</p>", at);
        EXPECT_NE(at, std::string::npos);
        keep(home.substr(0, at) + home.substr(end));
        seen.pages.push_back(home.substr(at, end - at));
        EXPECT_EQ(server->stop(), 0);
        seen.everything += slurp(folder / "serve.out") + server->errors();
        for (const auto& f : fs::recursive_directory_iterator(folder))
            seen.names.push_back(f.path().filename().string());
        return seen;
    };
    const Seen a = visit(file, "file"), b = visit(company, "server");
    ASSERT_EQ(a.pages.size(), b.pages.size());
    // Where two pages part, with some text around it.
    auto firstDifference = [](const std::string& x, const std::string& y) {
        std::size_t at = 0;
        while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
        const std::size_t from = at < 80 ? 0 : at - 80;
        return "file: ..." + x.substr(from, 240) + "\nserver: ..." + y.substr(from, 240);
    };
    for (std::size_t i = 0; i + 1 < a.pages.size(); ++i)
        EXPECT_TRUE(a.pages[i] == b.pages[i]) << "page " << i << "\n" << firstDifference(a.pages[i], b.pages[i]);
    EXPECT_EQ(a.applied, b.applied);
    // The server is named as host:port/database.
    const std::string name = company.substr(company.find("dbname=") + 7);
    EXPECT_EQ(b.pages.back(), "Base de datos: " + envOf("SRFS_PG_HOST") + ":" + envOf("SRFS_PG_PORT") + "/" + name);
    for (const char* secret : {"dbname=", "user=", "port="}) {
        EXPECT_EQ(b.everything.find(secret), std::string::npos) << secret;
        for (const auto& n : b.names) EXPECT_EQ(n.find(secret), std::string::npos) << n;
    }
    EXPECT_NE(b.everything.find("serving " + envOf("SRFS_PG_HOST") + ":"), std::string::npos);
}

// Browsers on two servers of the pages over one server database never
// interleave runs: while a run of one holds the company's run lock (here it
// waits on an employee row another session holds), the other refuses every
// action, and so does another window of the first; an outside holder of the
// lock is refused the same. The second is given the database with a
// password in its address, which shows nowhere.
TEST_F(ServeTest, OnAServerTheRunLockKeepsBrowsersFromInterleavingRuns) {
    SRFS_NEED_SERVER();
    const std::string company = serverDatabase();
    ASSERT_EQ(srfs1("demo " + q(company)).status, 0);
    const std::string name = company.substr(company.find("dbname=") + 7);
    const std::string password = envOf("SRFS_PG_PASSWORD");
    ASSERT_FALSE(password.empty());
    // The same database as company, written as a URL, the form that carries the password.
    const std::string withPassword =
        "postgresql://srfs:" + password + "@127.0.0.1:" + envOf("SRFS_PG_PORT") + "/" + name;
    const std::string dry = webRun(company, " --dry-run");
    const std::string real = webRun(company);

    startOn(company, dir / "first");
    login();
    Browser second;
    // Parks the first browser in second and leaves the fixture empty, so the next startOn does not
    // destroy the first server. The swap after the second login brings the first back, and the
    // fixture ends with the first and second with the second.
    swapWith(second);
    startOn(withPassword, dir / "second");
    login();
    swapWith(second);

    PGconn* holder = PQconnectdb(company.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN"));
    // The row stays locked until the transaction ends with the connection, so the run below stops
    // at it half way while it still holds the run lock. The run is not dry, unlike most others
    // here.
    PQclear(PQexec(holder, "SELECT 1 FROM EMP WHERE EMPLEADO = '1017' FOR UPDATE"));
    auto r = post("/runs", {{"from", "2016-01-01"}, {"to", "2016-06-30"}});
    ASSERT_TRUE(r && r->status == 303);
    bool waiting = false;
    for (int i = 0; i < 300 && !waiting; ++i) {
        // Asks PostgreSQL whether a session of this database waits for a lock, for up to 300 tries
        // 20 ms apart. Until then the run might not have reached the row, and the refusals below
        // rely on its standing still.
        waiting = serverQuery(envOf("SRFS_PG_ADMIN"), "SELECT count(*) > 0 FROM pg_stat_activity WHERE datname = '" +
                                                          name + "' AND wait_event_type = 'Lock'")[0] == "t";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(waiting);
    // Counted while the run is stuck, so a row added by any of the refused actions would show.
    const long n = runs();
    const httplib::Params form{{"from", "2016-01-01"}, {"to", "2016-06-30"}, {"dry_run", "1"}, {"code", "1001"}};
    const std::vector<std::string> actions = {"/runs", "/runs/" + dry + "/apply", "/runs/" + real + "/undo",
                                              "/runs/" + dry + "/explain"};
    std::string everything;
    for (const std::string& path : actions) {
        auto mine = post(path, form);
        ASSERT_TRUE(mine) << path;
        EXPECT_EQ(mine->status, 409) << path;
        // The first server refuses because of a job it runs itself; the second has no job and
        // finds the lock taken, hence the other message below.
        EXPECT_NE(mine->body.find("Ya hay un cálculo en curso para esta empresa"), std::string::npos) << path;
        swapWith(second);
        auto theirs = post(path, form);
        swapWith(second);
        ASSERT_TRUE(theirs) << path;
        EXPECT_EQ(theirs->status, 409) << path;
        EXPECT_NE(theirs->body.find("Otro cálculo sobre esta base de datos está en curso"), std::string::npos)
            << path;
        everything += theirs->body;
    }
    EXPECT_EQ(runs(), n);
    // Closing the connection rolls back its transaction and frees the row, so the stuck run can go
    // on to its end.
    PQfinish(holder);
    const std::string job = waitJob();
    EXPECT_NE(job.find("\"state\":\"done\""), std::string::npos) << job;

    // A session outside the pages holding the lock is refused the same;
    // once it lets go, the second runs.
    {
        HeldRunLock outside(company);
        // Getting the lock also shows that the finished run gave it back.
        ASSERT_TRUE(outside.held());
        swapWith(second);
        for (const std::string& path : actions) {
            auto theirs = post(path, form);
            ASSERT_TRUE(theirs) << path;
            EXPECT_EQ(theirs->status, 409) << path;
        }
        swapWith(second);
    }
    // From here until the last swap the fixture is the second browser, so waitJob, stop and errors
    // act on its server.
    swapWith(second);
    auto home = get("/");
    ASSERT_TRUE(home);
    // The address was given with user and password, and only host, port and database may come
    // back.
    EXPECT_NE(home->body.find("Base de datos: 127.0.0.1:" + envOf("SRFS_PG_PORT") + "/" + name), std::string::npos);
    everything += home->body;
    r = post("/runs", {{"from", "2016-01-01"}, {"to", "2016-06-30"}, {"dry_run", "1"}});
    ASSERT_TRUE(r && r->status == 303);
    const std::string theirs = waitJob();
    EXPECT_NE(theirs.find("\"state\":\"done\""), std::string::npos) << theirs;
    everything += theirs;
    auto results = get("/runs/" + lastRun());
    ASSERT_TRUE(results);
    everything += results->body;
    // Stopped first so that its output is complete when it is searched for the password.
    EXPECT_EQ(server->stop(), 0);
    everything += slurp(dir / "second" / "serve.out") + server->errors();
    swapWith(second);
    EXPECT_EQ(everything.find(password), std::string::npos);
    for (const auto& f : fs::recursive_directory_iterator(dir / "second")) {
        EXPECT_EQ(f.path().string().find(password), std::string::npos);
        // File contents are searched as well as paths; directories are passed over, having no text
        // to read.
        if (f.is_regular_file()) { EXPECT_EQ(slurp(f.path()).find(password), std::string::npos) << f.path(); }
    }
}

// The histogram's intervals come from the changes: a run whose changes are
// all zero shows one bar over 0, not a bar from 0 to 1; the page's numbers
// are in the Colombian form.
TEST_F(ServeTest, TheHistogramsAxisComesFromTheData) {
    start();
    login();
    const std::string real = webRun(db);
    // Employees whose percentages the real run wrote: a dry run changes none.
    const std::string again = webRun(db, " --dry-run --filter \"EMP.EMPLEADO IN ('1001', '1002', '1003')\"");
    auto bars = [&](const std::string& run) {
        auto page = get("/runs/" + run);
        EXPECT_TRUE(page && page->status == 200);
        const std::string svg = page ? page->body.substr(page->body.find("<svg id=\"histogram\""),
                                                         page->body.find("</svg>") - page->body.find("<svg"))
                                     : std::string();
        long n = 0;
        for (std::size_t at = svg.find("class=\"bar\""); at != std::string::npos;
             at = svg.find("class=\"bar\"", at + 1))
            ++n;
        return std::make_pair(n, svg);
    };
    const auto [n, svg] = bars(again);
    EXPECT_EQ(n, 1) << svg;
    EXPECT_NE(svg.find(">0,00</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("<title>0,00: 3 empleados</title>"), std::string::npos) << svg;
    const auto [m, first] = bars(real);
    EXPECT_GT(m, 3) << first;
}

// A taxable base below zero (declared housing interest beyond a small
// income) is marked in the results' rows and counted on the page.
TEST_F(ServeTest, ANegativeTaxableBaseIsMarked) {
    start();
    login();
    exec(db, "INSERT INTO MOV VALUES ('1019', '001', '2016-03-15', 1000, 0)");
    exec(db, "INSERT INTO VTR (EMPLEADO, NUMERO, VALOR) VALUES ('1019', 1, 1800000)");
    const std::string run = webRun(db, " --dry-run");
    ASSERT_NE(recordFigures(db, "EMPLEADO = '1019' AND RUN = '" + run + "'").at(0).find("\nRPT:BASE_GRAV -"),
              std::string::npos);
    auto rows = get("/runs/" + run + "/rows");
    ASSERT_TRUE(rows);
    const auto at = rows->body.find("[\"1019\"");
    ASSERT_NE(at, std::string::npos) << rows->body.substr(0, 300);
    const std::string row = rows->body.substr(at, rows->body.find(']', at) - at);
    EXPECT_NE(row.find(",\"b\""), std::string::npos) << row;
    EXPECT_EQ(rows->body.find(",\"b\"]"), rows->body.rfind(",\"b\"]")) << "only 1019 is marked";
    auto page = get("/runs/" + run);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Base gravable negativa o cero: 1."), std::string::npos);
}

}  // namespace
}  // namespace srfs::testcli
