// The review pages' own pieces, shared by the files of the server: the words
// of the run record's codes, the reads of the record the pages show, a run
// started from a page (its job) and the site with its pages.
#pragma once

#include "cli/review/serve.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <locale.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/company.h"
#include "cli/database.h"
#include "cli/numbers.h"
#include "cli/records/apply.h"
#include "cli/records/derivation.h"
#include "cli/records/results_sheet.h"
#include "cli/records/run_record.h"
#include "cli/records/words.h"
#include "cli/run_once.h"
#include "cli/run_support.h"
#include "host/i18n.h"
#include "host/text.h"
#include "state/record_figures.h"

namespace srfs::cli {

namespace fs = std::filesystem;

extern const char* const kWebStyle;   // cli/review/web/style.css
extern const char* const kWebScript;  // cli/review/web/app.js

namespace review {

// One sentence ending in a full stop.
inline std::string sentenceOf(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (!s.empty() && s.back() != '.' && s.back() != '?' && s.back() != '!') s += '.';
    return s;
}

// Seconds a run of the pages waits for the database's locks (and for a run
// lock another process took after the page found it free; a busy company is
// refused before, at once).
constexpr long kLockWait = 30;

constexpr std::size_t kMaxRequestBody = std::size_t{16} * 1024;  // a form of the pages is far smaller
// Connections: the seconds a client may take to send a request, the seconds
// an idle kept-alive connection stays open, and the connections served at
// once (a thread each).
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kKeepAliveSeconds = 2;
constexpr std::size_t kMostConnections = 512;
constexpr const char* kCookie = "srfs1_token";

// Characters of a URL query value other than letters, digits and -_.~ as %XX.
inline std::string urlEncode(std::string_view s) {
    std::string r;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            r += static_cast<char>(c);
        else
            r += fmt::format("%{:02X}", c);
    }
    return r;
}

inline std::string randomToken() {
    unsigned char b[32];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("No random access token could be made (OpenSSL).");
    std::string t;
    for (unsigned char c : b) t += fmt::format("{:02x}", c);
    return t;
}

inline bool sameSecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

inline std::string cookieValue(const httplib::Request& req, const std::string& name) {
    const std::string all = req.get_header_value("Cookie");
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        std::string part(ltrim(std::string_view(all).substr(at, end - at)));
        const auto eq = part.find('=');
        if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
        at = end + 1;
    }
    return {};
}

inline std::string fateClass(const std::string& fate) {
    if (fate == "written") return "fate-written";
    if (fate == "not calculated" || fate == "not stored") return "fate-failed";
    return "";
}

// The run record's fates, kinds and outcomes in the pages' words (the
// catalog's, Spanish on the pages' threads).
inline std::string fateWords(const std::string& fate) { return fateShown(fate); }
inline std::string kindWords(const std::string& kind) { return kindShown(kind); }
inline std::string outcomeWords(const std::string& outcome) { return outcomeShown(outcome); }

// The run record's reasons in the clerk's words: the known phrases are
// translated, the figures and names in them kept; anything else shows as
// recorded.
inline std::string reasonWords(std::string r) {
    // The stored phrase, and its message when the pages word it otherwise.
    struct Phrase {
        const char* stored;
        const char* msgid = nullptr;
    };
    static const Phrase phrases[] = {
        {N_("dry run: nothing written")},
        {N_("nothing changed: what was written is what the employee already held")},
        {N_("no positive income in the period")},
        {N_("hired on or after the last day of the period, without earlier service periods")},
        {N_("calculated by another process")},
        {N_("procedure 1 kept")},
        {N_("fewer days in the period than")},
        {N_("the percentage does not fit its field (n7.2): not written back")},
        {N_("the write-back was refused: ")},
        {N_(": reported, not written back")},
        {N_("the update flag RetSinActEMP is ")},
        {N_("; the health variable was written before the stop")},
        {N_("put back as before run ")},
        {N_("left alone: ")},
        {N_("changed since by run ")},
        {N_("changed since: ")},
        {N_("no longer in EMP")},
        {N_("EMP and the health variable")},
        {N_("the health variable")},
        {N_("; written: ")},
        {N_(" is zero in step ")},
        {N_("check before applying dry run ")},
        {N_("applies dry run ")},
        {N_("undo of run ")},
        {"report for the review pages", N_("report for these pages")},
        {N_("stopped at its checks (period dates or UVT value)")},
        {N_("the employee selection could not be read to its end")},
        {N_("the taxable base ")},
        {N_(" does not fit RPT:")},
        {N_(" (at most ")},
        {N_(" positions)")},
    };
    for (const auto& [en, msgid] : phrases) {
        const std::string es = _(msgid == nullptr ? en : msgid);
        for (std::size_t at = r.find(en); at != std::string::npos; at = r.find(en, at + es.size()))
            r.replace(at, std::strlen(en), es);
    }
    if (r.rfind("divisor ", 0) == 0) r.replace(0, 8, _("the divisor "));
    return r;
}

// The messages of this thread in Spanish while it lives (the program's
// catalog, whatever the server's own locale); nothing changes when the
// system has no Spanish locale.
class SpanishMessages {
public:
    SpanishMessages() {
        locale_t base = duplocale(LC_GLOBAL_LOCALE);
        if (base == nullptr) return;
        spanish_ = newlocale(LC_MESSAGES_MASK, "es_CO.UTF-8", base);
        if (spanish_ == nullptr) {
            freelocale(base);  // newlocale frees it only when it succeeds
            return;
        }
        before_ = uselocale(spanish_);
    }
    ~SpanishMessages() {
        if (spanish_ == nullptr) return;
        uselocale(before_);
        freelocale(spanish_);
    }
    SpanishMessages(const SpanishMessages&) = delete;
    SpanishMessages& operator=(const SpanishMessages&) = delete;

private:
    locale_t spanish_ = nullptr;
    locale_t before_ = nullptr;
};

// A number on a page: the pages are Spanish, so the Colombian form
// (1.234.567,50) whatever the server's own locale.
inline std::string num(double v, int decimals) { return screenAmount(v, decimals, "es_CO"); }

// The numbers of a text written with ',' between thousands and '.' before
// the decimals (the derivation's) in the Colombian form: the two marks
// swap where they stand between digits.
inline std::string colombianNumbers(std::string s) {
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        const bool between =
            std::isdigit(static_cast<unsigned char>(s[i - 1])) && std::isdigit(static_cast<unsigned char>(s[i + 1]));
        if (between && s[i] == ',')
            s[i] = '.';
        else if (between && s[i] == '.')
            s[i] = ',';
    }
    return s;
}

// A run's row in SRFS_RUN.
struct RunInfo {
    std::string id, kind, started, ended, outcome, from, to, year, filter, mode, undoes, note;
    bool dryRun = false;
    long selected = 0, written = 0;
    std::string osUser, user;  // who ran it: the system's user, and the run's USUARIO
};

inline std::optional<RunInfo> runInfo(Db& db, const std::string& id) {
    Stmt s = db.prepare(
        "SELECT ID, KIND, STARTED, coalesce(ENDED, ''), OUTCOME, coalesce(F_I, ''), coalesce(F_F, ''), "
        "coalesce(ANO, ''), coalesce(FILTRO, ''), coalesce(MODE, ''), coalesce(UNDOES, ''), "
        "coalesce(NOTE, ''), DRY_RUN, "
        "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = r.ID), "
        "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = r.ID AND (e.EMP_WRITTEN = 1 OR "
        "e.EMV_WRITTEN = 1)), coalesce(OS_USER, ''), coalesce(USUARIO, '') FROM SRFS_RUN r WHERE ID = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    RunInfo r{s.text(0),        s.text(1),   s.text(2),   s.text(3),  s.text(4),  s.text(5),
              s.text(6),        s.text(7),   s.text(8),   s.text(9),  s.text(10), s.text(11),
              s.whole(12) != 0, s.whole(13), s.whole(14), s.text(15), s.text(16)};
    return r;
}

// Who made a run: the system's user, with the run's own USUARIO when it
// says more ("web", "explain").
inline std::string shownUser(const RunInfo& r) {
    if (r.user.empty() || r.user == r.osUser) return r.osUser;
    if (r.osUser.empty()) return r.user;
    return r.osUser + " (" + r.user + ")";
}

// One employee of a run, as the results table shows him.
struct EmpRow {
    std::string code, name, oldProc, newProc, fate, reason, figures;
    std::optional<double> oldPct, newPct;
};

inline std::vector<EmpRow> empRows(Db& db, const std::string& run, const std::string& only = {}) {
    Stmt s = db.prepare(std::string("SELECT EMPLEADO, coalesce(NOMBRE, ''), OLD_PORC_RFTE, NEW_PORC_RFTE, "
                                    "coalesce(OLD_PROCEDIMTO, ''), coalesce(NEW_PROCEDIMTO, ''), FATE, "
                                    "coalesce(REASON, ''), FIGURES, FIGURES_PACKED FROM SRFS_RUN_EMP WHERE RUN = ?") +
                        (only.empty() ? "" : " AND EMPLEADO = ?") + " ORDER BY SEQ");
    s.bind(1, run);
    if (!only.empty()) s.bind(2, only);
    std::vector<EmpRow> rows;
    while (s.step()) {
        EmpRow r{s.text(0), s.text(1), s.text(4), s.text(5), s.text(6), s.text(7), recordedFigures(s, 8), {}, {}};
        if (!s.isNull(2)) r.oldPct = s.real(2);
        if (!s.isNull(3)) r.newPct = s.real(3);
        rows.push_back(std::move(r));
    }
    return rows;
}

// One recorded figure ("NAME value" on a line of FIGURES), found without
// reading the others; none when it is not recorded.
inline std::optional<double> recordedFigure(std::string_view figures, std::string_view name) {
    for (std::size_t at = figures.find(name); at != std::string_view::npos; at = figures.find(name, at + 1)) {
        if ((at > 0 && figures[at - 1] != '\n') || at + name.size() >= figures.size() ||
            figures[at + name.size()] != ' ')
            continue;
        const std::size_t from = at + name.size() + 1;
        const std::size_t end = figures.find('\n', from);
        const std::string value(figures.substr(from, end == std::string_view::npos ? end : end - from));
        char* stop = nullptr;
        const double v = std::strtod(value.c_str(), &stop);
        if (stop == value.c_str() || *stop != '\0') return std::nullopt;
        return v;
    }
    return std::nullopt;
}

// One figure of a record row, from the columns "FIGURES, FIGURES_PACKED" at
// i and i + 1 (see recordedFigures), as its text reads back.
inline std::optional<double> recordedFigure(Stmt& s, int i, std::string_view name) {
    if (s.isNull(i + 1)) return recordedFigure(s.isNull(i) ? std::string() : s.text(i), name);
    return packedFigure(s.blob(i + 1), name);
}

// The employees a run would select, without a filter.
inline long selectable(Db& db) {
    Stmt s = db.prepare("SELECT count(*) FROM EMP WHERE EMP.ESTADO = ' ' AND EMP.IND_P_LIQ <> '0'");
    return s.step() ? static_cast<long>(s.whole(0)) : 0;
}

// The employees a run with this filter would select, counted on a read-only
// connection (on a server, in a READ ONLY transaction with a short statement
// timeout) after the filter passed the run's own check; -1 when they cannot
// be counted.
inline long selectableWith(const std::string& dbPath, const std::string& filter) {
    const std::string sql = "SELECT count(*) FROM EMP WHERE EMP.ESTADO = ' ' AND EMP.IND_P_LIQ <> '0'" +
                            (isBlank(filter) ? std::string() : " AND (" + filter + ")");
    const std::optional<long long> n = readOnlyCount(dbPath, sql);
    return n ? static_cast<long>(*n) : -1;
}

// "19 employees: not written 14, left out 5." from the run's record.
inline std::string fateCounts(const std::string& dbPath, const std::string& run) {
    Db db = openRecord(dbPath);
    Stmt s = db.prepare("SELECT FATE, count(*) FROM SRFS_RUN_EMP WHERE RUN = ? GROUP BY FATE ORDER BY FATE");
    s.bind(1, run);
    long total = 0;
    std::string parts;
    while (s.step()) {
        total += static_cast<long>(s.whole(1));
        parts += (parts.empty() ? "" : ", ") + fateWords(s.text(0)) + " " + num(static_cast<double>(s.whole(1)), 0);
    }
    const std::string employees =
        n_f("{} employee", "{} employees", static_cast<unsigned long>(total), num(static_cast<double>(total), 0));
    return parts.empty() ? employees + "." : _f("{}: {}.", employees, parts);
}

// The work in progress: one run (or apply) at a time.
struct Job {
    std::mutex m;
    bool active = false;
    std::string kind;   // "run" or "apply"
    std::string state;  // "running", "done", "failed", "refused"
    std::string runId;  // the run in progress
    long expected = 0;
    std::string message;
    std::string next;  // the page to show when it ends
    std::vector<ApplyDifference> differences;
    std::string reviewed;
    std::thread worker;
};

inline void setMessage(Job& job, const std::string& message) {
    std::lock_guard<std::mutex> g(job.m);
    job.message = message;
}

class Site {
public:
    Site(std::string dbPath, ServeOptions o, std::string token, std::string csrf, bool tls)
        : db_(std::move(dbPath)), o_(std::move(o)), token_(std::move(token)), csrf_(std::move(csrf)), tls_(tls) {}
    ~Site() {
        if (job_.worker.joinable()) job_.worker.join();
    }

    void routes(httplib::Server& svr);
    const std::string& token() const { return token_; }
    void finish() {
        std::thread t;
        {
            std::lock_guard<std::mutex> g(job_.m);
            t = std::move(job_.worker);
        }
        if (t.joinable()) {
            std::fprintf(stderr, "%s", _("srfs1: waiting for the run in progress to finish...\n"));
            t.join();
        }
    }

private:
    std::string db_;
    ServeOptions o_;
    std::string token_, csrf_;
    bool tls_;
    Job job_;

    std::string page(const std::string& title, const std::string& body) const;
    std::string csrfField() const {
        return "<input type=\"hidden\" name=\"csrf\" value=\"" + htmlEscape(csrf_) + "\">";
    }
    void sendPage(httplib::Response& res, int status, const std::string& title, const std::string& body) const {
        res.status = status;
        res.set_content(page(title, body), "text/html; charset=utf-8");
    }
    void sendError(httplib::Response& res, int status, const std::string& title, const std::string& sentence) const {
        sendPage(res, status, title,
                 "<h1>" + htmlEscape(title) + "</h1><div class=\"error\" id=\"error\">" + htmlEscape(sentence) +
                     "</div><p><a href=\"/\">" + htmlEscape(_("Back to the company")) + "</a></p>");
    }
    bool authorised(const httplib::Request& req) const { return sameSecret(cookieValue(req, kCookie), token_); }
    bool csrfOk(const httplib::Request& req) const {
        return req.has_param("csrf") && sameSecret(req.get_param_value("csrf"), csrf_);
    }
    bool busy() {
        std::lock_guard<std::mutex> g(job_.m);
        return job_.active;
    }

    void company(const httplib::Request& req, httplib::Response& res);
    void startRun(const httplib::Request& req, httplib::Response& res);
    void jobPage(const httplib::Request& req, httplib::Response& res);
    void jobStatus(const httplib::Request& req, httplib::Response& res);
    void results(const httplib::Request& req, httplib::Response& res, const std::string& id);
    void employee(const httplib::Request& req, httplib::Response& res, const std::string& id);
    void explainEmployee(const httplib::Request& req, httplib::Response& res, const std::string& id);
    void apply(const httplib::Request& req, httplib::Response& res, const std::string& id);
    void undo(const httplib::Request& req, httplib::Response& res, const std::string& id);
    void textFile(httplib::Response& res, const std::string& id);
    void trace(httplib::Response& res, const std::string& id);
    void report(httplib::Response& res, const std::string& id);
    // Every employee of a run as JSON, for the results table's script.
    void rows(httplib::Response& res, const std::string& id);
    // The run's results as a spreadsheet (the workbook of `show --xlsx`).
    void workbook(httplib::Response& res, const std::string& id);
    // A banner when a run of the company is in progress (from these pages,
    // another window or the command line); "" when none is.
    std::string runningBanner();
    // The report of a page's run: the same settings as an interactive run
    // with the dialogs' defaults and the "MetaFile" destination, dry, before
    // the run itself (so that its "before" column is the employees' values
    // before the run). Returns the PDF made, or "" with why in note.
    std::string makeReport(const RunOptions& run, std::string& note, Job& job);
    // Files the report under the run it belongs to.
    void fileReport(const std::string& pdf, const std::string& runId);
    std::atomic<long> reports_{0};

    // Starts the work on its own thread; false when a job is still active.
    bool startJob(const std::string& kind, long expected, const std::string& reviewed,
                  std::function<void(Job&)> work);
    // Another process (or window) holds the company's run lock now.
    bool lockTaken() const { return !runLockIsFree(db_); }
    // A text for a page or the progress answer: on a server the connection
    // string never shows, only host:port/database (a message meant for the
    // command line names the database as it was given).
    std::string withoutConnection(std::string text) const;
    void refuseLockTaken(httplib::Response& res) const {
        sendError(res, 409, _("Run in progress"),
                  _("Another run on this database is in progress (from another window or the command line); wait "
                    "for it to finish and try again."));
    }
    void refuseBusy(httplib::Response& res) const {
        sendError(res, 409, _("Run in progress"),
                  _("A run for this company is already in progress; wait for it to finish and try again."));
    }
};

}  // namespace review

}  // namespace srfs::cli
