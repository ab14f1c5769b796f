// `srfs1 serve DB`: a small web server over the run record where the clerk
// reviews a semester's new percentages before they count: the company, a new
// run with its live progress, the results of a run (sortable, filterable,
// with totals and charts), each employee's derivation and trace lines, the
// downloads, and the apply and undo buttons. Runs, apply and undo go through
// the same code as the commands, on a database file or on a PostgreSQL
// server alike (a server is named host:port/database, never by its
// connection string).
//
// Safety: only the loopback address unless a certificate and key are given
// (TLS); every request carries the random access token of this server in an
// HttpOnly, SameSite=Strict cookie; every state-changing request is a POST
// with the server's CSRF token; every value written into a page is escaped;
// the Content-Security-Policy allows scripts and styles from this server's
// own files only; requests are bounded in size; the filter takes the same
// checks as on the command line; one run at a time (the run lock).
#include "cli/review/serve.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sqlite3.h>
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
#include "cli/records/apply.h"
#include "cli/records/derivation.h"
#include "cli/records/run_record.h"
#include "cli/run_once.h"
#include "cli/run_support.h"
#include "cli/sqlite_util.h"
#include "host/i18n.h"
#include "host/text.h"

namespace srfs::cli {

namespace fs = std::filesystem;

extern const char* const kWebStyle;   // cli/review/web/style.css
extern const char* const kWebScript;  // cli/review/web/app.js

std::string htmlEscape(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            case '\'': r += "&#39;"; break;
            default: r += c;
        }
    }
    return r;
}

namespace {

// One sentence ending in a full stop.
std::string sentenceOf(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (!s.empty() && s.back() != '.' && s.back() != '?' && s.back() != '!') s += '.';
    return s;
}

// Seconds a run of the pages waits for the database's locks (and for a run
// lock another process took after the page found it free; a busy company is
// refused before, at once).
constexpr long kLockWait = 30;

constexpr std::size_t kMaxRequestBody = std::size_t{16} * 1024;  // a form of the pages is far smaller
constexpr const char* kCookie = "srfs1_token";

// Characters of a URL query value other than letters, digits and -_.~ as %XX.
std::string urlEncode(std::string_view s) {
    std::string r;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            r += static_cast<char>(c);
        else
            r += fmt::format("%{:02X}", c);
    }
    return r;
}

std::string randomToken() {
    unsigned char b[32];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("No random access token could be made (OpenSSL).");
    std::string t;
    for (unsigned char c : b) t += fmt::format("{:02x}", c);
    return t;
}

bool sameSecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cookieValue(const httplib::Request& req, const std::string& name) {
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

std::string fateClass(const std::string& fate) {
    if (fate == "written") return "fate-written";
    if (fate == "not calculated" || fate == "not stored") return "fate-failed";
    return "";
}

// The fates of the run record in the clerk's words.
std::string fateWords(const std::string& fate) {
    static const std::map<std::string, std::string> w = {
        {"written", "grabado"},   {"unchanged", "sin cambio"},        {"not written", "no grabado"},
        {"left out", "excluido"}, {"not calculated", "no calculado"}, {"not stored", "no almacenado"},
    };
    auto it = w.find(fate);
    return it == w.end() ? fate : it->second;
}

// The run record's reasons in the clerk's words: the known phrases are
// put in Spanish, the figures and names in them kept; anything else shows
// as recorded.
std::string reasonWords(std::string r) {
    static const std::pair<const char*, const char*> phrases[] = {
        {"dry run: nothing written", "simulación: no se grabó nada"},
        {"nothing changed: what was written is what the employee already held",
         "sin cambio: lo grabado es lo que el empleado ya tenía"},
        {"no positive income in the period", "sin ingresos positivos en el período"},
        {"hired on or after the last day of the period, without earlier service periods",
         "ingresó el último día del período o después, sin periodos de servicio anteriores"},
        {"calculated by another process", "calculado por otro proceso"},
        {"procedure 1 kept", "conserva el procedimiento 1"},
        {"fewer days in the period than", "menos días en el período que"},
        {"the percentage does not fit its field (n7.2): not written back",
         "el porcentaje no cabe en su campo (n7.2): no se grabó"},
        {"the write-back was refused: ", "la grabación fue rechazada: "},
        {": reported, not written back", ": informado, no grabado"},
        {"the update flag RetSinActEMP is ", "el indicador RetSinActEMP es "},
        {"; the health variable was written before the stop", "; la variable de salud se grabó antes de la parada"},
        {"put back as before run ", "devuelto como antes del cálculo "},
        {"left alone: ", "no se tocó: "},
        {"changed since by run ", "cambiado después por el cálculo "},
        {"changed since: ", "cambiado después: "},
        {"no longer in EMP", "ya no está en EMP"},
        {"EMP and the health variable", "EMP y la variable de salud"},
        {"the health variable", "la variable de salud"},
        {"; written: ", "; grabado: "},
        {" is zero in step ", " es cero en el paso "},
        {"check before applying dry run ", "verificación antes de aplicar la simulación "},
        {"applies dry run ", "aplica la simulación "},
        {"undo of run ", "deshace el cálculo "},
        {"report for the review pages", "informe para estas páginas"},
        {"stopped at its checks (period dates or UVT value)",
         "se detuvo en sus verificaciones (fechas del período o valor de la UVT)"},
        {"the employee selection could not be read to its end", "los empleados no se pudieron leer hasta el final"},
        {"the taxable base ", "la base gravable "},
        {" does not fit RPT:", " no cabe en RPT:"},
        {" (at most ", " (a lo sumo "},
        {" positions)", " posiciones)"},
    };
    for (const auto& [en, es] : phrases)
        for (std::size_t at = r.find(en); at != std::string::npos; at = r.find(en, at + std::strlen(es)))
            r.replace(at, std::strlen(en), es);
    if (r.rfind("divisor ", 0) == 0) r.replace(0, 8, "el divisor ");
    return r;
}

std::string kindWords(const std::string& kind) {
    static const std::map<std::string, std::string> w = {
        {"run", "cálculo"},   {"apply", "aplicación"},    {"check", "verificación"},
        {"undo", "deshacer"}, {"explain", "explicación"},
    };
    auto it = w.find(kind);
    return it == w.end() ? kind : it->second;
}

std::string outcomeWords(const std::string& outcome) {
    static const std::map<std::string, std::string> w = {
        {"done", "terminado"},
        {"failed", "fallido"},
        {"running", "en curso"},
        {"interrupted", "interrumpido"},
    };
    auto it = w.find(outcome);
    return it == w.end() ? outcome : it->second;
}

std::string num(double v, int decimals) { return groupedNumber(v, decimals); }

// A run's row in SRFS_RUN.
struct RunInfo {
    std::string id, kind, started, ended, outcome, from, to, year, filter, mode, undoes, note;
    bool dryRun = false;
    long selected = 0, written = 0;
};

std::optional<RunInfo> runInfo(Db& db, const std::string& id) {
    Stmt s = db.prepare(
        "SELECT ID, KIND, STARTED, coalesce(ENDED, ''), OUTCOME, coalesce(F_I, ''), coalesce(F_F, ''), "
        "coalesce(ANO, ''), coalesce(FILTRO, ''), coalesce(MODE, ''), coalesce(UNDOES, ''), "
        "coalesce(NOTE, ''), DRY_RUN, "
        "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = r.ID), "
        "(SELECT count(*) FROM SRFS_RUN_EMP e WHERE e.RUN = r.ID AND (e.EMP_WRITTEN = 1 OR "
        "e.EMV_WRITTEN = 1)) FROM SRFS_RUN r WHERE ID = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    RunInfo r{s.text(0), s.text(1), s.text(2),  s.text(3),  s.text(4),        s.text(5),   s.text(6),  s.text(7),
              s.text(8), s.text(9), s.text(10), s.text(11), s.whole(12) != 0, s.whole(13), s.whole(14)};
    return r;
}

// One employee of a run, as the results table shows him.
struct EmpRow {
    std::string code, name, oldProc, newProc, fate, reason, figures;
    std::optional<double> oldPct, newPct;
};

std::vector<EmpRow> empRows(Db& db, const std::string& run, const std::string& only = {}) {
    Stmt s = db.prepare(std::string("SELECT EMPLEADO, coalesce(NOMBRE, ''), OLD_PORC_RFTE, NEW_PORC_RFTE, "
                                    "coalesce(OLD_PROCEDIMTO, ''), coalesce(NEW_PROCEDIMTO, ''), FATE, "
                                    "coalesce(REASON, ''), coalesce(FIGURES, '') FROM SRFS_RUN_EMP WHERE RUN = ?") +
                        (only.empty() ? "" : " AND EMPLEADO = ?") + " ORDER BY SEQ");
    s.bind(1, run);
    if (!only.empty()) s.bind(2, only);
    std::vector<EmpRow> rows;
    while (s.step()) {
        EmpRow r{s.text(0), s.text(1), s.text(4), s.text(5), s.text(6), s.text(7), s.text(8), {}, {}};
        if (s.type(2) != SQLITE_NULL) r.oldPct = s.real(2);
        if (s.type(3) != SQLITE_NULL) r.newPct = s.real(3);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The employees a run would select, without a filter.
long selectable(Db& db) {
    Stmt s = db.prepare("SELECT count(*) FROM EMP WHERE EMP.ESTADO = ' ' AND EMP.IND_P_LIQ <> '0'");
    return s.step() ? static_cast<long>(s.whole(0)) : 0;
}

// The employees a run with this filter would select, counted on a read-only
// connection (on a server, in a READ ONLY transaction with a short statement
// timeout) after the filter passed the run's own check; -1 when they cannot
// be counted.
long selectableWith(const std::string& dbPath, const std::string& filter) {
    const std::string sql = "SELECT count(*) FROM EMP WHERE EMP.ESTADO = ' ' AND EMP.IND_P_LIQ <> '0'" +
                            (isBlank(filter) ? std::string() : " AND (" + filter + ")");
    if (isServer(dbPath)) {
        try {
            Db db = Db::openOurs(dbPath);
            db.exec("BEGIN");
            db.exec("SET TRANSACTION READ ONLY");
            db.exec("SET LOCAL statement_timeout = '5s'");
            long n = -1;
            {
                Stmt st = db.prepare(sql);
                if (st.step()) n = static_cast<long>(st.whole(0));
            }
            db.exec("ROLLBACK");
            return n;
        } catch (const std::exception&) { return -1; }
    }
    sqlite3* h = nullptr;
    long n = -1;
    if (sqlite3_open_v2(dbPath.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_stmt_readonly(st) &&
            sqlite3_step(st) == SQLITE_ROW)
            n = static_cast<long>(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

// "19 empleados: no grabado 14, excluido 5." from the run's record.
std::string fateCounts(const std::string& dbPath, const std::string& run) {
    Db db = openRecord(dbPath);
    Stmt s = db.prepare("SELECT FATE, count(*) FROM SRFS_RUN_EMP WHERE RUN = ? GROUP BY FATE ORDER BY FATE");
    s.bind(1, run);
    long total = 0;
    std::string parts;
    while (s.step()) {
        total += static_cast<long>(s.whole(1));
        parts += (parts.empty() ? "" : ", ") + fateWords(s.text(0)) + " " + std::to_string(s.whole(1));
    }
    return fmt::format("{} empleados{}{}.", total, parts.empty() ? "" : ": ", parts);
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

void setMessage(Job& job, const std::string& message) {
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
                     "</div><p><a href=\"/\">Volver a la empresa</a></p>");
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
        sendError(res, 409, "Cálculo en curso",
                  "Otro cálculo sobre esta base de datos está en curso (desde otra ventana o la línea de comandos); "
                  "espere a que termine y vuelva a intentarlo.");
    }
    void refuseBusy(httplib::Response& res) const {
        sendError(res, 409, "Cálculo en curso",
                  "Ya hay un cálculo en curso para esta empresa; espere a que termine y vuelva a intentarlo.");
    }
};

std::string Site::withoutConnection(std::string text) const {
    if (!isServer(db_)) return text;
    const std::string shown = databaseName(db_);
    for (const std::string& given : {commandArgument(db_), db_})
        for (const std::string& form : {given, htmlEscape(given)})
            for (std::size_t at = text.find(form); !form.empty() && at != std::string::npos;
                 at = text.find(form, at + shown.size()))
                text.replace(at, form.size(), form == given ? shown : htmlEscape(shown));
    return text;
}

std::string Site::page(const std::string& title, const std::string& body) const {
    return withoutConnection(
        "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
        " - srfs1</title><link rel=\"stylesheet\" href=\"/static/style.css\">"
        "<script src=\"/static/app.js\" defer></script></head><body><header><a href=\"/\">srfs1</a><span>" +
        htmlEscape(o_.company) +
        "</span><span>Retención en la fuente, procedimiento 2: cálculo semestral</span></header><main>" + body +
        "</main></body></html>\n");
}

void Site::company(const httplib::Request&, httplib::Response& res) {
    Db db = Db::openOurs(db_);
    std::string b = "<h1>" + htmlEscape(o_.company) + "</h1>";
    const long n = selectable(db);
    b += fmt::format(
        "<p class=\"hint\">Empleados que un cálculo seleccionaría (activos, incluidos en nómina): "
        "<b id=\"selectable\">{}</b>. Base de datos: {}</p>",
        n, htmlEscape(isServer(db_) ? databaseName(db_) : fs::absolute(db_).string()));

    {
        // Who a run without a filter would select, with the values it would replace.
        Stmt e = db.prepare(
            "SELECT EMPLEADO, trim(coalesce(APELLIDOS, '') || ' ' || coalesce(NOMBRES, '')), "
            "PORC_RFTE, coalesce(PROCEDIMTO, '') FROM EMP WHERE EMP.ESTADO = ' ' AND "
            "EMP.IND_P_LIQ <> '0' ORDER BY EMPLEADO LIMIT 2000");
        b += "<details id=\"employees\"><summary>Ver los empleados (código, nombre, porcentaje y procedimiento "
             "actuales)</summary><table><thead><tr><th>Empleado</th><th>Nombre</th><th class=\"num\">% actual</th>"
             "<th>Procedimiento</th></tr></thead><tbody>";
        while (e.step())
            b += "<tr><td>" + htmlEscape(e.text(0)) + "</td><td>" + htmlEscape(e.text(1)) +
                 "</td><td class=\"num\">" + (e.type(2) == SQLITE_NULL ? std::string() : num(e.real(2), 2)) +
                 "</td><td>" + htmlEscape(e.text(3)) + "</td></tr>";
        b += "</tbody></table>";
        if (n > 2000) b += "<p class=\"hint\">Se muestran los primeros 2000.</p>";
        b += "</details>";
    }
    b += "<h2>Nuevo cálculo</h2><form method=\"post\" action=\"/runs\"><fieldset>" + csrfField() +
         "<label><span class=\"l\">Primer día del período</span><input type=\"date\" name=\"from\" id=\"from\" "
         "value=\"2016-01-01\" required></label>"
         "<label><span class=\"l\">Último día del período</span><input type=\"date\" name=\"to\" id=\"to\" "
         "value=\"2016-06-30\" required></label>"
         "<label><span class=\"l\">Año gravable (UVT)</span><input type=\"text\" name=\"year\" id=\"year\" "
         "placeholder=\"el del último día\" maxlength=\"4\"></label>"
         "<label><span class=\"l\">Filtro (condición SQL)</span><input type=\"text\" name=\"filter\" id=\"filter\" "
         "placeholder=\"p. ej. EMP.NOMINA = 'MENS'\" maxlength=\"2000\"></label>"
         "<label><span class=\"l\">Simulación</span><input type=\"checkbox\" name=\"dry_run\" id=\"dry_run\" "
         "value=\"1\" checked> no grabar nada en EMP ni EMV (revise y luego aplique)</label>"
         "<p><button type=\"submit\" id=\"start\">Calcular</button></p></fieldset></form>";

    b += "<h2>Últimos cálculos</h2><table id=\"runs\"><thead><tr><th>Cálculo</th><th>Tipo</th><th>Inicio</th>"
         "<th>Período</th><th>Filtro</th><th>Estado</th><th class=\"num\">Empleados</th><th class=\"num\">Grabados"
         "</th><th>Nota</th></tr></thead><tbody>";
    const bool lockFree = runLockIsFree(db_);
    Stmt s =
        db.prepare("SELECT ID FROM SRFS_RUN WHERE KIND NOT IN ('explain', 'report') ORDER BY rowid DESC LIMIT 30");
    long shown = 0;
    while (s.step()) {
        auto r = runInfo(db, s.text(0));
        if (!r) continue;
        ++shown;
        const std::string outcome = r->outcome == "running" && lockFree ? "interrupted" : r->outcome;
        b += "<tr><td><a href=\"/runs/" + urlEncode(r->id) + "\">" + htmlEscape(r->id) + "</a></td><td>" +
             htmlEscape(kindWords(r->kind)) + (r->dryRun ? " (simulación)" : "") + "</td><td>" +
             htmlEscape(r->started) + "</td><td>" +
             (r->kind == "undo" ? "deshace " + htmlEscape(r->undoes) : htmlEscape(r->from + " a " + r->to)) +
             "</td><td>" + htmlEscape(r->filter) + "</td><td>" + htmlEscape(outcomeWords(outcome)) +
             "</td><td class=\"num\">" + std::to_string(r->selected) + "</td><td class=\"num\">" +
             std::to_string(r->written) + "</td><td>" + htmlEscape(reasonWords(r->note)) + "</td></tr>";
    }
    if (shown == 0) b += "<tr><td colspan=\"9\">Todavía no hay cálculos registrados.</td></tr>";
    b += "</tbody></table>";
    sendPage(res, 200, "Empresa", b);
}

bool Site::startJob(const std::string& kind, long expected, const std::string& reviewed,
                    std::function<void(Job&)> work) {
    std::thread old;
    {
        std::lock_guard<std::mutex> g(job_.m);
        if (job_.active) return false;
        old = std::move(job_.worker);  // it has ended: active is false
        job_.active = true;
        job_.kind = kind;
        job_.state = "running";
        job_.runId.clear();
        job_.expected = expected;
        job_.message = kind == "apply" ? "Verificando que las cifras no cambiaron" : "Calculando";
        job_.next.clear();
        job_.differences.clear();
        job_.reviewed = reviewed;
    }
    if (old.joinable()) old.join();
    std::thread t([this, work = std::move(work)] {
        try {
            work(job_);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> g(job_.m);
            job_.state = "failed";
            job_.message = sentenceOf(e.what());
        }
        std::lock_guard<std::mutex> g(job_.m);
        if (job_.state == "running") job_.state = "done";
        job_.active = false;
    });
    std::lock_guard<std::mutex> g(job_.m);
    job_.worker = std::move(t);
    return true;
}

std::string Site::makeReport(const RunOptions& run, std::string& note, Job& job) {
    RunOptions r = run;
    r.web = false;
    r.destination = "MetaFile";
    r.yes = true;
    r.dryRun = true;
    r.file = o_.output + fmt::format("rep{}", ++reports_);
    r.note = "report for the review pages";
    try {
        // Its employees count as the progress of this first part.
        RunResult x = runOnce(db_, r, {}, "report", false, [&](const std::string& id) {
            std::lock_guard<std::mutex> g(job.m);
            job.runId = id;
        });
        std::string pdf = x.tmpfile + ".pdf";
        if (fs::exists(pdf)) return pdf;
        note = " No se generó el informe PDF.";
    } catch (const std::exception& e) { note = " No se generó el informe PDF: " + sentenceOf(e.what()); }
    return {};
}

void Site::fileReport(const std::string& pdf, const std::string& runId) {
    if (pdf.empty() || runId.empty()) return;
    std::error_code ec;
    fs::rename(pdf, fs::path(o_.output) / ("SRFS1-" + runId + ".pdf"), ec);
}

void Site::startRun(const httplib::Request& req, httplib::Response& res) {
    if (!csrfOk(req))
        return sendError(res, 403, "Solicitud rechazada",
                         "La solicitud no trae el código de seguridad de esta página; vuelva a la página de la "
                         "empresa y envíe el formulario desde allí.");
    RunOptions o;
    o.from = req.get_param_value("from");
    o.to = req.get_param_value("to");
    o.year = req.get_param_value("year");
    o.filter = req.get_param_value("filter");
    o.dryRun = req.has_param("dry_run");
    if (!isIsoDate(o.from) || !isIsoDate(o.to))
        return sendError(res, 400, "Período no válido",
                         "El período debe darse con dos fechas reales AAAA-MM-DD (primer y último día); corrija "
                         "las fechas y calcule de nuevo.");
    if (o.from > o.to)
        return sendError(res, 400, "Período no válido",
                         "El primer día del período es posterior al último; corrija las fechas y calcule de nuevo.");
    if (!o.year.empty() && (o.year.size() != 4 || o.year.find_first_not_of("0123456789") != std::string::npos))
        return sendError(res, 400, "Año no válido",
                         "El año gravable debe tener cuatro cifras (o quedar vacío para tomar el del último día).");
    try {
        Db db = Db::openOurs(db_);
        checkFilter(db, o.filter);  // the command line's own check
    } catch (const UsageError& e) {
        return sendError(res, 400, "Filtro rechazado", std::string("El filtro fue rechazado: ") + e.what());
    }
    if (busy())
        return sendError(res, 409, "Cálculo en curso",
                         "Ya hay un cálculo en curso para esta empresa; espere a que termine y vuelva a intentarlo.");
    if (lockTaken()) return refuseLockTaken(res);
    o.web = true;
    o.user = "web";
    o.company = o_.company;
    o.pathbase = o_.output;
    o.conceptCode = o_.conceptCode;
    o.lockTimeout = kLockWait;
    o.yes = true;
    const long expected = selectableWith(db_, o.filter);
    const bool started = startJob("run", expected, "", [this, o](Job& job) {
        std::string reportNote;
        setMessage(job, "Paso 1 de 2, el informe");
        const std::string pdf = makeReport(o, reportNote, job);
        setMessage(job, "Paso 2 de 2, el cálculo");
        RunResult r = runOnce(db_, o, {}, "run", false, [&](const std::string& id) {
            std::lock_guard<std::mutex> g(job.m);
            job.runId = id;
        });
        std::lock_guard<std::mutex> g(job.m);
        const auto& s = r.summary;
        job.next = "/runs/" + urlEncode(r.runId);
        if (r.recordFailed || s.selectionFailed || s.checksFailed || !r.fault.empty() || !s.outputFaults.empty()) {
            job.state = "failed";
            job.message = s.checksFailed
                              ? "El cálculo se detuvo en sus verificaciones (fechas del período o valor de "
                                "la UVT) y no calculó a nadie; vea la traza."
                              : "El cálculo no terminó o una salida no se pudo escribir completa (" +
                                    (s.outputFaults.empty() ? r.fault : s.outputFaults.front()) + "); vea la traza.";
        } else {
            job.message = "Terminado: " + fateCounts(db_, r.runId) + reportNote;
            fileReport(pdf, r.runId);
        }
    });
    if (!started) return refuseBusy(res);
    res.status = 303;
    res.set_header("Location", "/job");
}

void Site::jobPage(const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> g(job_.m);
    if (job_.state.empty()) {
        res.status = 303;
        res.set_header("Location", "/");
        return;
    }
    std::string b = "<h1>" + std::string(job_.kind == "apply" ? "Aplicación de la simulación" : "Cálculo") + "</h1>";
    if (job_.state == "running") {
        b += "<div id=\"job-running\" class=\"box\"><p><progress id=\"job-bar\" max=\"" +
             std::to_string(std::max(1L, job_.expected)) + "\" value=\"0\"></progress></p><p id=\"job-text\">" +
             htmlEscape(job_.message) +
             "</p><p class=\"hint\">La página se actualiza sola; al terminar muestra "
             "los resultados.</p></div>";
    } else if (job_.state == "refused") {
        b += "<div class=\"error\" id=\"job-refused\">" + htmlEscape(job_.message) + "</div>";
        b += "<table id=\"differences\"><thead><tr><th>Empleado</th><th>Nombre</th><th>Qué cambió</th></tr></thead>"
             "<tbody>";
        for (const auto& d : job_.differences)
            b += "<tr><td>" + htmlEscape(d.employee) + "</td><td>" + htmlEscape(d.name) + "</td><td>" +
                 htmlEscape(d.que) + "</td></tr>";
        b += "</tbody></table><p><a href=\"/runs/" + urlEncode(job_.reviewed) +
             "\">Volver a la simulación revisada</a> · <a href=\"/\">Hacer una nueva simulación</a></p>";
    } else {
        b += std::string("<div class=\"") + (job_.state == "failed" ? "error" : "ok") + "\" id=\"job-text\">" +
             htmlEscape(job_.message) + "</div>";
        if (!job_.next.empty())
            b += "<p><a id=\"job-next\" href=\"" + htmlEscape(job_.next) + "\">Ver los resultados</a></p>";
        b += "<p><a href=\"/\">Volver a la empresa</a></p>";
    }
    sendPage(res, 200, "Cálculo", b);
}

void Site::jobStatus(const httplib::Request&, httplib::Response& res) {
    nlohmann::json j;
    std::string run;
    {
        std::lock_guard<std::mutex> g(job_.m);
        j["state"] = job_.state;
        j["message"] = job_.message;
        j["expected"] = job_.expected;
        j["run"] = job_.runId;
        j["next"] = job_.state == "done" ? job_.next : std::string();
        run = job_.runId;
    }
    long done = 0;
    if (!run.empty()) {
        Db db = openRecord(db_);
        Stmt s = db.prepare("SELECT count(*) FROM SRFS_RUN_EMP WHERE RUN = ?");
        s.bind(1, run);
        if (s.step()) done = static_cast<long>(s.whole(0));
    }
    j["done"] = done;
    if (j["state"] == "running" && !run.empty())
        j["message"] =
            fmt::format("{}: {} de {} empleados", j["message"].get<std::string>(), done, j["expected"].get<long>());
    j["message"] = withoutConnection(j["message"].get<std::string>());
    res.set_content(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

// The histogram of new - old, one bar per interval of the change.
std::string histogram(const std::vector<double>& changes) {
    const int W = 560, H = 240, L = 44, B = 40, T = 24;
    std::string svg = fmt::format(
        "<svg id=\"histogram\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" role=\"img\" "
        "aria-label=\"Histograma del cambio\"><text x=\"{}\" y=\"16\">Empleados por cambio "
        "del porcentaje (nuevo - anterior, puntos)</text>",
        W, H, W, H, L);
    if (changes.empty())
        return svg + fmt::format("<text x=\"{}\" y=\"{}\">Ningún empleado calculado.</text></svg>", L, H / 2);
    double lo = std::floor(*std::min_element(changes.begin(), changes.end()));
    double hi = std::ceil(*std::max_element(changes.begin(), changes.end()));
    if (hi <= lo) hi = lo + 1;
    double width = 1;
    while ((hi - lo) / width > 24) width *= 2;
    const int bins = static_cast<int>(std::ceil((hi - lo) / width));
    std::vector<int> count(bins, 0);
    for (double c : changes) {
        int i = static_cast<int>((c - lo) / width);
        if (i >= bins) i = bins - 1;
        if (i < 0) i = 0;
        ++count[i];
    }
    const int top = *std::max_element(count.begin(), count.end());
    const double bw = static_cast<double>(W - L - 10) / bins;
    const int ph = H - B - T;
    for (int g = 0; g <= top; g += std::max(1, top / 5)) {
        const double y = T + ph - ph * g / static_cast<double>(top);
        svg += fmt::format(
            "<line class=\"grid\" x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\"/><text x=\"{}\" "
            "y=\"{:.1f}\" text-anchor=\"end\">{}</text>",
            L, y, W - 10, y, L - 6, y + 4, g);
    }
    for (int i = 0; i < bins; ++i) {
        const double h = ph * count[i] / static_cast<double>(top);
        const double x = L + i * bw;
        svg += fmt::format(
            "<rect class=\"bar\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\"><title>{} "
            "a {}: {} empleados</title></rect>",
            x + 1, T + ph - h, bw - 2, h, lo + i * width, lo + (i + 1) * width, count[i]);
    }
    for (int i = 0; i <= bins; ++i)
        if (bins <= 12 || i % 2 == 0)
            svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>", L + i * bw,
                               T + ph + 16, lo + i * width);
    svg += fmt::format("<line class=\"axis\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>", L, T + ph, W - 10, T + ph);
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">cambio en puntos porcentuales</text></svg>",
                       (L + W) / 2, H - 6);
    return svg;
}

// Old against new percentage, one dot per employee, with the diagonal of no change.
std::string scatter(const std::vector<std::pair<double, double>>& points) {
    const int S = 240, L = 40, B = 36, T = 24, W = S + L + 12, H = S + T + B;
    double top = 5;
    for (const auto& [a, b] : points) top = std::max({top, a, b});
    top = std::ceil(top / 5) * 5;
    std::string svg = fmt::format(
        "<svg id=\"scatter\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" role=\"img\" "
        "aria-label=\"Anterior contra nuevo\"><text x=\"{}\" y=\"16\">Porcentaje anterior "
        "(horizontal) y nuevo (vertical)</text>",
        W, H, W, H, 4);
    for (double g = 0; g <= top; g += top / 5) {
        const double x = L + S * g / top, y = T + S - S * g / top;
        svg += fmt::format(
            "<line class=\"grid\" x1=\"{:.1f}\" y1=\"{}\" x2=\"{:.1f}\" y2=\"{}\"/><line class=\"grid\" "
            "x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\"/><text x=\"{:.1f}\" y=\"{}\" "
            "text-anchor=\"middle\">{}</text><text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>",
            x, T, x, T + S, L, y, L + S, y, x, T + S + 14, g, L - 4, y + 4, g);
    }
    svg += fmt::format("<line class=\"diag\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>", L, T + S, L + S, T);
    for (const auto& [a, b] : points)
        svg += fmt::format(
            "<circle class=\"dot\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\"><title>{:.2f} a {:.2f}</title>"
            "</circle>",
            L + S * a / top, T + S - S * b / top, a, b);
    svg += fmt::format(
        "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">sobre la diagonal: sube; debajo: baja</text></svg>",
        L + S / 2, H - 4);
    return svg;
}

void Site::results(const httplib::Request&, httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    auto r = runInfo(db, id);
    if (!r) return sendError(res, 404, "Cálculo desconocido", "No hay un cálculo con ese código en el registro.");
    const auto rows = empRows(db, id);
    std::string kind = kindWords(r->kind);
    kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
    std::string b =
        "<h1>" + htmlEscape(kind) + (r->dryRun ? " (simulación)" : "") + " " + htmlEscape(r->id) + "</h1>";
    b += "<div class=\"box\" id=\"run-info\">";
    if (r->kind == "undo")
        b += "Deshace el cálculo <a href=\"/runs/" + urlEncode(r->undoes) + "\">" + htmlEscape(r->undoes) + "</a>. ";
    else
        b += "Período " + htmlEscape(r->from) + " a " + htmlEscape(r->to) + ", año " + htmlEscape(r->year) +
             (r->filter.empty() ? std::string(", sin filtro")
                                : ", filtro <code>" + htmlEscape(r->filter) + "</code>") +
             ". ";
    b += "Inicio " + htmlEscape(r->started) + (r->ended.empty() ? "" : ", fin " + htmlEscape(r->ended)) +
         ". Estado: <b id=\"run-outcome\">" + htmlEscape(outcomeWords(r->outcome)) + "</b>. " +
         (r->dryRun ? "Simulación: no se grabó nada en EMP ni EMV."
                    : fmt::format("Empleados grabados: {}.", r->written));
    if (!r->note.empty()) b += "<br>" + htmlEscape(reasonWords(r->note));
    b += "</div><div class=\"actions\">";
    if (r->kind == "run" && r->dryRun && r->outcome == "done")
        b += "<form class=\"inline\" method=\"post\" action=\"/runs/" + urlEncode(id) +
             "/apply\" data-confirm=\"¿Grabar "
             "estos porcentajes en la nómina? Antes se verifica que ninguna cifra haya cambiado.\">" +
             csrfField() + "<button type=\"submit\" id=\"apply\">Aplicar: grabar estos porcentajes</button></form>";
    if (!r->dryRun && r->kind != "undo" && r->written > 0)
        b += "<form class=\"inline\" method=\"post\" action=\"/runs/" + urlEncode(id) +
             "/undo\" data-confirm=\"¿Devolver "
             "a cada empleado los valores que tenía antes de este cálculo?\">" +
             csrfField() +
             "<button type=\"submit\" class=\"danger\" id=\"undo\">Deshacer este cálculo</button></form>";
    {
        Stmt h = db.prepare("SELECT CASE WHEN HEADING IS NULL THEN 0 ELSE 1 END FROM SRFS_RUN WHERE ID = ?");
        h.bind(1, id);
        if (h.step() && h.whole(0))
            b += "<a id=\"dl-text\" href=\"/runs/" + urlEncode(id) + "/text-file\">Archivo de texto</a>";
    }
    b += "<a id=\"dl-trace\" href=\"/runs/" + urlEncode(id) + "/trace\">Traza</a>";
    if (fs::exists(fs::path(o_.output) / ("SRFS1-" + id + ".pdf")))
        b += "<a id=\"dl-report\" href=\"/runs/" + urlEncode(id) + "/report.pdf\">Informe PDF</a>";
    b += "</div>";

    std::vector<double> changes;
    std::vector<std::pair<double, double>> points;
    std::map<std::string, long> fates;
    for (const auto& e : rows) {
        ++fates[e.fate];
        if (e.newPct) {
            changes.push_back(*e.newPct - e.oldPct.value_or(0));
            points.emplace_back(e.oldPct.value_or(0), *e.newPct);
        }
    }
    if (r->kind != "undo") b += "<div class=\"charts\">" + histogram(changes) + scatter(points) + "</div>";
    b += "<p class=\"hint\">";
    for (const auto& [f, n] : fates) b += htmlEscape(fateWords(f)) + ": " + std::to_string(n) + ". ";
    b += "Haga clic en un encabezado para ordenar y en un código para ver la derivación del empleado.</p>";
    b += "<div class=\"filterbar\"><label>Buscar en la tabla: <input type=\"text\" id=\"filter-rows\" "
         "placeholder=\"código, nombre, resultado...\"></label> mostrando <span id=\"shown-count\">" +
         std::to_string(rows.size()) + "</span> de " + std::to_string(rows.size()) + "</div>";
    b += "<table class=\"results\" id=\"results\"><thead><tr><th class=\"sortable\">Empleado</th>"
         "<th class=\"sortable\">Nombre</th><th class=\"sortable num\">% anterior</th><th class=\"sortable num\">% "
         "nuevo"
         "</th><th class=\"sortable num\" id=\"sort-change\">Cambio</th><th class=\"sortable\">Procedimiento</th>"
         "<th class=\"sortable num\">Base gravable</th><th class=\"sortable num\">Base mensual UVT</th>"
         "<th class=\"sortable\">Resultado</th></tr></thead><tbody>";
    double sumOld = 0, sumNew = 0, sumBase = 0;
    for (const auto& e : rows) {
        const auto f = parseFigures(e.figures);
        const bool calc = e.newPct.has_value();
        const double change = calc ? *e.newPct - e.oldPct.value_or(0) : 0;
        auto fig = [&](const char* k) -> std::optional<double> {
            if (!calc) return std::nullopt;
            auto it = f.find(k);
            return it == f.end() ? std::nullopt : std::optional<double>(it->second);
        };
        auto cell = [](std::optional<double> v, int dec) {
            return v ? "<td class=\"num\" data-v=\"" + fmt::format("{}", *v) + "\">" + num(*v, dec) + "</td>"
                     : std::string("<td class=\"num\" data-v=\"\"></td>");
        };
        const std::string cls = !calc ? "" : change > 0.005 ? "up" : change < -0.005 ? "down" : "";
        b += "<tr data-calc=\"" + std::string(calc ? "1" : "0") + "\"" +
             (cls.empty() ? std::string() : " class=\"" + cls + "\"") + "><td><a href=\"/runs/" + urlEncode(id) +
             "/employee?code=" + urlEncode(e.code) + "\">" + htmlEscape(e.code) + "</a></td><td>" +
             htmlEscape(e.name) + "</td>" + cell(e.oldPct, 2) + cell(e.newPct, 2) +
             (calc ? "<td class=\"num change\" data-v=\"" + fmt::format("{:.2f}", change) + "\">" +
                         (change > 0.005 ? "+" : "") + num(change, 2) + "</td>"
                   : std::string("<td class=\"num change\" data-v=\"\"></td>")) +
             "<td>" + htmlEscape(e.oldProc) +
             (e.newProc.empty() ? std::string() : " &rarr; " + htmlEscape(e.newProc)) + "</td>" +
             cell(fig("RPT:BASE_GRAV"), 0) + cell(fig("wBaseTabla$"), 2) + "<td class=\"" + fateClass(e.fate) +
             "\">" + htmlEscape(fateWords(e.fate)) +
             (e.reason.empty() ? "" : ": " + htmlEscape(reasonWords(e.reason))) + "</td></tr>";
        if (calc) {
            sumOld += e.oldPct.value_or(0);
            sumNew += *e.newPct;
            if (auto v = fig("RPT:BASE_GRAV")) sumBase += *v;
        }
    }
    const double n = static_cast<double>(changes.size());
    b += "</tbody><tfoot><tr><td colspan=\"2\">Totales de los <span id=\"totals-count\">" +
         std::to_string(changes.size()) +
         "</span> calculados (promedio de los porcentajes)</td>"
         "<td class=\"num\" data-col=\"2\" data-total=\"avg\" data-dec=\"2\">" +
         num(n ? sumOld / n : 0, 2) + "</td><td class=\"num\" data-col=\"3\" data-total=\"avg\" data-dec=\"2\">" +
         num(n ? sumNew / n : 0, 2) + "</td><td class=\"num\" data-col=\"4\" data-total=\"avg\" data-dec=\"2\">" +
         num(n ? (sumNew - sumOld) / n : 0, 2) +
         "</td><td></td><td class=\"num\" data-col=\"6\" data-total=\"sum\" data-dec=\"0\">" + num(sumBase, 0) +
         "</td><td></td><td></td></tr></tfoot></table>";
    sendPage(res, 200, "Resultados " + id, b);
}

void Site::employee(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    auto r = runInfo(db, id);
    const std::string code = req.get_param_value("code");
    const auto rows = r ? empRows(db, id, code) : std::vector<EmpRow>{};
    if (!r || rows.empty())
        return sendError(res, 404, "Empleado desconocido", "Ese empleado no está en el registro de ese cálculo.");
    const EmpRow& e = rows.front();
    std::string b = "<p><a href=\"/runs/" + urlEncode(id) + "\">&larr; Resultados del cálculo " + htmlEscape(id) +
                    "</a></p><h1>" + htmlEscape(e.code) + " " + htmlEscape(e.name) + "</h1>";
    b += "<div class=\"box\" id=\"emp-outcome\">Porcentaje anterior <b>" +
         (e.oldPct ? num(*e.oldPct, 2) : std::string("-")) + "</b> (procedimiento " + htmlEscape(e.oldProc) +
         "), nuevo <b id=\"emp-new\">" + (e.newPct ? num(*e.newPct, 2) : std::string("-")) + "</b>" +
         (e.newProc.empty() ? "" : " (procedimiento " + htmlEscape(e.newProc) + ")") +
         ". Resultado: " + htmlEscape(fateWords(e.fate)) +
         (e.reason.empty() ? "" : ": " + htmlEscape(reasonWords(e.reason))) + ".</div>";
    const Derivation d = derivationInWords(e.newPct ? e.figures : std::string(), r->year);
    b += "<h2>Cómo se llegó al porcentaje</h2>";
    if (r->kind == "undo") {
        b += "<p>Deshacer no calcula: devolvió al empleado los valores que tenía antes del cálculo <a href=\"/runs/" +
             urlEncode(r->undoes) + "/employee?code=" + urlEncode(e.code) + "\">" + htmlEscape(r->undoes) +
             "</a>, donde está su derivación.</p>";
    } else if (d.steps.empty()) {
        b += "<p>El empleado no fue calculado en este cálculo; el resultado de arriba dice por qué.</p>";
    } else {
        b += "<p class=\"hint\">Cada línea es un paso del cálculo con la cifra que el cálculo registró; todas se "
             "pueden comprobar con una calculadora.</p><table class=\"chain\" id=\"derivation\"><thead><tr><th></th>"
             "<th class=\"num\">Cifra</th><th>Concepto</th><th>Regla aplicada</th></tr></thead><tbody>";
        for (const auto& s : d.steps)
            b += "<tr><td class=\"op\">" +
                 htmlEscape(s.op == "-"   ? "−"
                            : s.op == "/" ? "÷"
                                          : s.op) +
                 "</td><td class=\"fig\">" + htmlEscape(s.figure) + "</td><td>" + htmlEscape(s.name) + "</td><td>" +
                 htmlEscape(s.rule) + "</td></tr>";
        b += "</tbody></table>";
        if (!d.complete) b += "<p class=\"hint\">Registro anterior: faltan cifras de la cadena.</p>";
    }
    // His trace lines: the block of the run's trace that starts at his
    // calculation, when the run was traced.
    Stmt t = db.prepare("SELECT RECORD FROM RRU WHERE RUN = ? ORDER BY ID");
    t.bind(1, id);
    std::string lines;
    bool in = false;
    const std::string mark = "INICIA CALCULO EMPLEADO " + std::string(rtrim(e.code));
    while (t.step()) {
        const std::string line(rtrim(t.text(0)));
        if (line.find("INICIA CALCULO EMPLEADO ") != std::string::npos) {
            const auto at = line.find(mark);
            in = at != std::string::npos &&
                 (at + mark.size() == line.size() || line[at + mark.size()] == '-' || line[at + mark.size()] == ' ');
        }
        if (in) lines += line + "\n";
    }
    b += "<h2>Líneas de la traza</h2>";
    if (!lines.empty()) {
        b += "<pre class=\"trace\" id=\"trace\">" + htmlEscape(lines) + "</pre>";
    } else {
        b += "<p>Este cálculo no trazó al empleado. Una explicación lo calcula de nuevo en simulación (no graba "
             "nada) y guarda su traza completa.</p><form method=\"post\" action=\"/runs/" +
             urlEncode(id) + "/explain\">" + csrfField() + "<input type=\"hidden\" name=\"code\" value=\"" +
             htmlEscape(e.code) +
             "\"><button type=\"submit\" class=\"secondary\" id=\"explain\">Trazar este empleado</button></form>";
    }
    sendPage(res, 200, "Empleado " + e.code, b);
}

void Site::explainEmployee(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    if (!csrfOk(req))
        return sendError(res, 403, "Solicitud rechazada",
                         "La solicitud no trae el código de seguridad de esta página; vuelva a la página y use el "
                         "botón desde allí.");
    Db db = Db::openOurs(db_);
    auto r = runInfo(db, id);
    const std::string code = req.get_param_value("code");
    if (!r || empRows(db, id, code).empty())
        return sendError(res, 404, "Empleado desconocido", "Ese empleado no está en el registro de ese cálculo.");
    if (busy())
        return sendError(res, 409, "Cálculo en curso",
                         "Ya hay un cálculo en curso para esta empresa; espere a que termine y vuelva a intentarlo.");
    if (lockTaken()) return refuseLockTaken(res);
    RunOptions o;
    o.from = r->from;
    o.to = r->to;
    o.year = r->year;
    o.web = true;
    o.user = "explain";
    o.pathbase = o_.output;
    o.conceptCode = o_.conceptCode;
    o.dryRun = true;
    o.yes = true;
    o.lockTimeout = kLockWait;
    o.filter = "EMP.EMPLEADO = " + sqlLiteral(code);
    try {
        RunResult x = runOnce(db_, o, {{"RETDEBUGEMP", code}}, "explain");
        res.status = 303;
        res.set_header("Location", "/runs/" + urlEncode(x.runId) + "/employee?code=" + urlEncode(code));
    } catch (const std::exception& e) { sendError(res, 409, "No se pudo trazar", sentenceOf(e.what())); }
}

void Site::apply(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    if (!csrfOk(req))
        return sendError(res, 403, "Solicitud rechazada",
                         "La solicitud no trae el código de seguridad de esta página; vuelva a la página del cálculo "
                         "y use el botón desde allí.");
    ApplyPlan plan;
    try {
        plan = planApply(db_, id);
    } catch (const UsageError& e) { return sendError(res, 400, "No se puede aplicar", e.what()); }
    if (busy())
        return sendError(res, 409, "Cálculo en curso",
                         "Ya hay un cálculo en curso para esta empresa; espere a que termine y vuelva a intentarlo.");
    if (lockTaken()) return refuseLockTaken(res);
    RunOptions where;
    where.pathbase = o_.output;
    where.conceptCode = o_.conceptCode;
    where.lockTimeout = kLockWait;
    long expected = 0;
    {
        Db db = openRecord(db_);
        auto info = runInfo(db, plan.reviewed);
        expected = info ? info->selected : 0;
    }
    plan.options.company = o_.company;
    const bool started = startJob("apply", expected, plan.reviewed, [this, plan, where](Job& job) {
        RunOptions settings = plan.options;
        settings.pathbase = where.pathbase;
        settings.conceptCode = where.conceptCode;
        settings.lockTimeout = kLockWait;
        std::string reportNote;
        setMessage(job, "Paso 1 de 3, el informe");
        const std::string pdf = makeReport(settings, reportNote, job);
        {
            std::lock_guard<std::mutex> g(job.m);
            job.message = "Paso 2 de 3, verificando que las cifras no cambiaron";
            job.runId.clear();
        }
        ApplyResult a = applyRun(db_, plan, where, [&](const std::string& run) {
            std::lock_guard<std::mutex> g(job.m);
            // The check comes first, then the real run.
            if (!job.runId.empty() && run != job.runId) job.message = "Paso 3 de 3, grabando los porcentajes";
            job.runId = run;
        });
        std::lock_guard<std::mutex> g(job.m);
        if (a.applied.empty()) {
            job.state = "refused";
            job.differences = a.differences;
            job.message = fmt::format(
                "No se grabó nada: las cifras de {} empleado(s) ya no son las de la simulación "
                "revisada (los datos cambiaron desde entonces). Haga y revise una nueva "
                "simulación.{}",
                a.differences.size(),
                a.appliedBefore.empty() ? std::string()
                                        : " Esta simulación ya se aplicó en el cálculo " + a.appliedBefore + ".");
            job.next = "/runs/" + urlEncode(plan.reviewed);
            return;
        }
        job.next = "/runs/" + urlEncode(a.applied);
        if (!a.afterwards.empty()) {
            job.state = "failed";
            job.message = fmt::format(
                "El cálculo {} grabó cifras distintas de las revisadas para {} empleado(s) (los "
                "datos cambiaron mientras corría); revíselas y deshaga el cálculo si hace falta.",
                a.applied, a.afterwards.size());
            return;
        }
        job.message =
            fmt::format("Aplicado como el cálculo {}: {}{}", a.applied, fateCounts(db_, a.applied), reportNote);
        fileReport(pdf, a.applied);
    });
    if (!started) return refuseBusy(res);
    res.status = 303;
    res.set_header("Location", "/job");
}

void Site::undo(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    if (!csrfOk(req))
        return sendError(res, 403, "Solicitud rechazada",
                         "La solicitud no trae el código de seguridad de esta página; vuelva a la página del cálculo "
                         "y use el botón desde allí.");
    if (busy())
        return sendError(res, 409, "Cálculo en curso",
                         "Ya hay un cálculo en curso para esta empresa; espere a que termine y vuelva a intentarlo.");
    try {
        {
            Db db = Db::openOurs(db_);
            if (!runInfo(db, id))
                return sendError(res, 404, "Cálculo desconocido", "No hay un cálculo con ese código en el registro.");
        }
        if (lockTaken()) return refuseLockTaken(res);
        const UndoRecord u = undoRecorded(db_, id, kLockWait);
        res.status = 303;
        res.set_header("Location", "/runs/" + urlEncode(u.self));
    } catch (const std::exception& e) { sendError(res, 409, "No se pudo deshacer", sentenceOf(e.what())); }
}

void Site::textFile(httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    Stmt h = db.prepare("SELECT HEADING FROM SRFS_RUN WHERE ID = ?");
    h.bind(1, id);
    if (!h.step() || h.type(0) == SQLITE_NULL)
        return sendError(res, 404, "Sin archivo de texto", "Ese cálculo no escribió archivo de texto.");
    std::string text = h.text(0) + "\r\n";
    Stmt l = db.prepare("SELECT TEXT_LINE FROM SRFS_RUN_EMP WHERE RUN = ? AND TEXT_LINE IS NOT NULL ORDER BY SEQ");
    l.bind(1, id);
    while (l.step()) text += l.text(0) + "\r\n";
    res.set_header("Content-Disposition", "attachment; filename=\"SRFS1-" + id + ".txt\"");
    res.set_content(text, "text/plain; charset=utf-8");
}

void Site::trace(httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    if (!runInfo(db, id))
        return sendError(res, 404, "Cálculo desconocido", "No hay un cálculo con ese código en el registro.");
    Stmt s = db.prepare("SELECT RECORD FROM RRU WHERE RUN = ? ORDER BY ID");
    s.bind(1, id);
    std::string text;
    while (s.step()) text += std::string(rtrim(s.text(0))) + "\n";
    res.set_header("Content-Disposition", "attachment; filename=\"SRFS1-" + id + "-traza.txt\"");
    res.set_content(text, "text/plain; charset=utf-8");
}

void Site::report(httplib::Response& res, const std::string& id) {
    const fs::path pdf = fs::path(o_.output) / ("SRFS1-" + id + ".pdf");
    std::ifstream in(pdf, std::ios::binary);
    if (!in) return sendError(res, 404, "Sin informe", "Este servidor no tiene el informe PDF de ese cálculo.");
    std::ostringstream s;
    s << in.rdbuf();
    res.set_header("Content-Disposition", "attachment; filename=\"SRFS1-" + id + ".pdf\"");
    res.set_content(s.str(), "application/pdf");
}

void Site::routes(httplib::Server& svr) {
    svr.set_payload_max_length(kMaxRequestBody);
    svr.set_read_timeout(10, 0);
    svr.set_write_timeout(10, 0);
    svr.set_keep_alive_max_count(100);

    // Every answer: no inline or outside script, no framing, nothing cached
    // or sent on as referrer.
    svr.set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src "
                       "'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        if (tls_) res.set_header("Strict-Transport-Security", "max-age=31536000");
    });
    // The access token: the link printed at start sets the cookie; every
    // other request must carry it.
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
            if (!sameSecret(req.get_param_value("token"), token_)) {
                sendError(res, 403, "Acceso denegado",
                          "El enlace de acceso no es el de este servidor; abra el enlace que 'srfs1 serve' mostró al "
                          "arrancar.");
                return httplib::Server::HandlerResponse::Handled;
            }
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict" +
                                             (tls_ ? "; Secure" : ""));
            res.status = 303;
            res.set_header("Location", "/");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!authorised(req)) {
            sendError(res, 403, "Acceso denegado",
                      "Falta el acceso a este servidor; abra el enlace que 'srfs1 serve' mostró al arrancar.");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    svr.set_exception_handler([this](const httplib::Request&, httplib::Response& res, const std::exception_ptr& ep) {
        std::string what = "error desconocido";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) { what = e.what(); } catch (...) {
        }
        sendError(res, 500, "Error", "La página no se pudo hacer: " + sentenceOf(what));
    });
    svr.set_error_handler([this](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 413)
            return sendError(res, 413, "Solicitud demasiado grande",
                             "La solicitud es demasiado grande para esta página.");
        if (res.status == 404) return sendError(res, 404, "Página desconocida", "Esta página no existe.");
    });

    svr.Get("/static/style.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kWebStyle, "text/css; charset=utf-8");
    });
    svr.Get("/static/app.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kWebScript, "text/javascript; charset=utf-8");
    });
    // Browsers ask for an icon; there is none.
    svr.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    svr.Get("/", [this](const httplib::Request& q, httplib::Response& s) { company(q, s); });
    svr.Post("/runs", [this](const httplib::Request& q, httplib::Response& s) { startRun(q, s); });
    svr.Get("/job", [this](const httplib::Request& q, httplib::Response& s) { jobPage(q, s); });
    svr.Get("/job/status", [this](const httplib::Request& q, httplib::Response& s) { jobStatus(q, s); });
    svr.Get(R"(/runs/([0-9A-Za-z_-]+))",
            [this](const httplib::Request& q, httplib::Response& s) { results(q, s, q.matches[1]); });
    svr.Get(R"(/runs/([0-9A-Za-z_-]+)/employee)",
            [this](const httplib::Request& q, httplib::Response& s) { employee(q, s, q.matches[1]); });
    svr.Post(R"(/runs/([0-9A-Za-z_-]+)/explain)",
             [this](const httplib::Request& q, httplib::Response& s) { explainEmployee(q, s, q.matches[1]); });
    svr.Post(R"(/runs/([0-9A-Za-z_-]+)/apply)",
             [this](const httplib::Request& q, httplib::Response& s) { apply(q, s, q.matches[1]); });
    svr.Post(R"(/runs/([0-9A-Za-z_-]+)/undo)",
             [this](const httplib::Request& q, httplib::Response& s) { undo(q, s, q.matches[1]); });
    svr.Get(R"(/runs/([0-9A-Za-z_-]+)/text-file)",
            [this](const httplib::Request& q, httplib::Response& s) { textFile(s, q.matches[1]); });
    svr.Get(R"(/runs/([0-9A-Za-z_-]+)/trace)",
            [this](const httplib::Request& q, httplib::Response& s) { trace(s, q.matches[1]); });
    svr.Get(R"(/runs/([0-9A-Za-z_-]+)/report\.pdf)",
            [this](const httplib::Request& q, httplib::Response& s) { report(s, q.matches[1]); });
}

bool loopback(const std::string& a) { return a == "127.0.0.1" || a == "localhost" || a == "::1"; }

}  // namespace

int cmdServe(const std::string& dbPath, const ServeOptions& given) {
    ServeOptions o = given;
    {
        Db db = Db::openOurs(dbPath);  // a clear sentence for a missing or foreign file
        o.company = o.company.empty() ? companyName(db) : checkedCompanyName(o.company);
    }
    const bool tls = !o.cert.empty() || !o.key.empty();
    if (tls && (o.cert.empty() || o.key.empty())) throw UsageError(_("TLS needs both --cert and --key."));
    if (!loopback(o.bind) && !tls)
        throw UsageError(
            _f("srfs1 serve listens on {} only with TLS: give --cert and --key, or leave --bind "
               "at 127.0.0.1 (the pages show personal payroll data).",
               o.bind));
    if (o.port < 0 || o.port > 65535) throw UsageError(_("--port must be between 0 and 65535."));
    // A folder made here goes when the server ends, however it ends (the
    // text files and traces can be had again from the record).
    struct MadeFolder {
        std::string path;
        ~MadeFolder() {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    } made;
    if (o.output.empty()) {
        char tmpl[] = "/tmp/srfs1-serve-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error(_("No private folder for the runs' files could be made under /tmp."));
        o.output = made.path = tmpl;
    }
    std::error_code ec;
    if (!fs::is_directory(o.output, ec)) throw UsageError(_f("The output folder {} does not exist.", o.output));
    o.output = fs::absolute(o.output).string();
    if (o.output.back() != '/') o.output += '/';

    std::unique_ptr<httplib::Server> svr;
    if (tls) {
        auto s = std::make_unique<httplib::SSLServer>(o.cert.c_str(), o.key.c_str());
        if (!s->is_valid())
            throw UsageError(
                _f("The certificate {} or the key {} cannot be used; give a PEM certificate and "
                   "its private key.",
                   o.cert, o.key));
        svr = std::move(s);
    } else {
        svr = std::make_unique<httplib::Server>();
    }
    // The runs of the pages never ask at the terminal: their dialogs take
    // their defaults, as without a terminal.
    if (int fd = ::open("/dev/null", O_RDONLY); fd >= 0) {
        ::dup2(fd, STDIN_FILENO);
        if (fd != STDIN_FILENO) ::close(fd);
    }
    Site site(dbPath, o, randomToken(), randomToken(), tls);
    site.routes(*svr);

    const int port = o.port == 0 ? svr->bind_to_any_port(o.bind) : (svr->bind_to_port(o.bind, o.port) ? o.port : -1);
    if (port < 0)
        throw std::runtime_error(
            fmt::format("srfs1 serve cannot listen on {} port {}; choose another --port (0 takes "
                        "any free one).",
                        o.bind, o.port));

    // Ctrl-C or a TERM signal stops the server after the run in progress.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    std::atomic<bool> listening{true};
    std::thread stopper([&] {
        const timespec tick{0, 200000000L};  // 0.2 s
        while (listening) {
            if (sigtimedwait(&sigs, nullptr, &tick) > 0) {
                svr->stop();
                return;
            }
        }
    });
    const std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
    // A server is named as host:port/database, never by its connection string.
    std::printf(_("srfs1: serving %s on %s://%s:%d/ (Ctrl-C stops)\n"), databaseName(dbPath).c_str(),
                tls ? "https" : "http", host.c_str(), port);
    // Scripts and tests read the link after these words: they are the same in every language.
    std::printf("srfs1: open this link: %s://%s:%d/?token=%s\n", tls ? "https" : "http", host.c_str(), port,
                site.token().c_str());
    std::fflush(stdout);
    const bool ok = svr->listen_after_bind();
    listening = false;
    stopper.join();
    site.finish();
    std::fprintf(stderr, "%s", _("srfs1: server stopped.\n"));
    return ok ? 0 : 1;
}

}  // namespace srfs::cli
