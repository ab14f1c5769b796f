/*
 * Wraps the libpq calls that deal in connection strings, messages and parameter texts. connect
 * opens a session, sorts a failure by the words of its message into DatabaseFault, for a server
 * that may answer later, or HostError, and sends the session settings through run. Both forms of
 * serverName end in nameOf, so a connection string and an open connection are named alike. The
 * helpers that read results and messages copy what they need into strings and leave the result
 * with its caller.
 */
#include "host/postgres/pg_conn.h"
#include "host/i18n.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "host/host_error.h"

namespace srfs::host::pg {

namespace {

// A text shorter than the prefix gives false: substr cuts the count to what is there.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

struct OptionsFree {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

// The array ends at an entry with a null keyword. A null array, an unknown key and an unset value
// all give the empty string.
std::string optionValue(const PQconninfoOption* opts, const char* key) {
    for (const PQconninfoOption* o = opts; o && o->keyword; ++o)
        if (std::strcmp(o->keyword, key) == 0 && o->val) return o->val;
    return {};
}

// Defaults are filled in before lists are cut: host "a,b", an empty port and database "pay" give
// "a:5432/pay".
std::string nameOf(std::string host, std::string port, const std::string& db) {
    if (host.empty()) host = "localhost";
    // Several hosts: the first names the server well enough.
    if (auto comma = host.find(','); comma != std::string::npos) host = host.substr(0, comma);
    if (port.empty()) port = "5432";
    if (auto comma = port.find(','); comma != std::string::npos) port = port.substr(0, comma);
    return host + ":" + port + "/" + db;
}

}  // namespace

bool isServerAddress(std::string_view arg) {
    return startsWith(arg, "postgresql://") || startsWith(arg, "postgres://") ||
           arg.find('=') != std::string_view::npos;
}

// Parsing adds no defaults, so a password from the environment or a password file does not count.
// A string libpq cannot parse gives false too.
bool carriesPassword(std::string_view conninfo) {
    std::string s(conninfo);
    char* err = nullptr;
    Options opts(PQconninfoParse(s.c_str(), &err));
    // err is set only when parsing fails; freeing a null pointer does nothing.
    PQfreemem(err);
    if (!opts) return false;
    return !optionValue(opts.get(), "password").empty();
}

std::string serverName(const std::string& conninfo) {
    char* err = nullptr;
    Options opts(PQconninfoParse(conninfo.c_str(), &err));
    PQfreemem(err);
    Options defaults(PQconndefaults());
    // An empty value counts as left out. When the string does not parse, every part comes from the
    // defaults.
    auto pick = [&](const char* key) {
        std::string v = opts ? optionValue(opts.get(), key) : std::string();
        return v.empty() ? optionValue(defaults.get(), key) : v;
    };
    std::string db = pick("dbname");
    // libpq itself takes the user name as the database when none is given.
    if (db.empty()) db = pick("user");
    return nameOf(pick("host"), pick("port"), db);
}

std::string serverName(PGconn* c) {
    const char* h = PQhost(c);
    const char* p = PQport(c);
    const char* d = PQdb(c);
    return nameOf(h ? h : "", p ? p : "", d ? d : "");
}

std::string firstLine(const char* message) {
    std::string s = message ? message : "";
    if (auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
    for (const char* prefix : {"ERROR:  ", "FATAL:  ", "PANIC:  "})
        if (startsWith(s, prefix)) s = s.substr(std::strlen(prefix));
    while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
}

// Tries the result, then the connection, then a fixed sentence, so that a caller which tests the
// text for emptiness still sees a failure.
std::string messageOf(PGconn* c, const PGresult* r) {
    std::string m = r ? firstLine(PQresultErrorMessage(r)) : std::string();
    if (m.empty()) m = firstLine(PQerrorMessage(c));
    if (m.empty()) m = _("no answer from the server");
    return m;
}

std::string sqlState(const PGresult* r) {
    const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
}

Conn connect(const std::string& conninfo) {
    // The last argument of PQconnectdbParams (1) lets dbname hold a whole connection string. Later
    // keys win over it, so the encoding stays UTF8 even if the string names another.
    const char* keys[] = {"dbname", "application_name", "client_encoding", nullptr};
    const char* values[] = {conninfo.c_str(), "srfs1", "UTF8", nullptr};
    Conn c(PQconnectdbParams(keys, values, 1));
    // Null means only that no memory was left; a refused connection is an object with a bad
    // status, which still holds the message.
    if (!c) throw HostError(_("Cannot reach the PostgreSQL server: out of memory."));
    if (PQstatus(c.get()) != CONNECTION_OK) {
        const std::string name = serverName(c.get());
        const std::string why = firstLine(PQerrorMessage(c.get()));
        // The reason may come in English or, under a Spanish locale, in the
        // translations of the client library and of the system.
        auto says = [&](std::initializer_list<const char*> words) {
            for (const char* w : words)
                if (why.find(w) != std::string::npos) return true;
            return false;
        };
        // A server starting or stopping is no fault of the address: the
        // command failed (status 1) and may simply be run again.
        if (says({"is starting up", "is shutting down", "not yet accepting connections", "in recovery mode",
                  "está iniciándose", "está apagándose", "no está aceptando conexiones", "en modo de recuperación"}))
            throw DatabaseFault(_f("Cannot connect to the PostgreSQL server {} ({}); {}.", name, why,
                                   _("the server is starting or stopping: run it again in a moment")));
        // A server that is down or refuses connections is no fault of the
        // command either: status 1, to be run again once the server answers.
        if (says({"Connection refused", "No such file", "timeout expired", "Conexión rehusada",
                  "No existe el fichero", "expiró el tiempo", "too many clients", "demasiados clientes"}))
            throw DatabaseFault(_f("Cannot connect to the PostgreSQL server {} ({}); {}.", name, why,
                                   _("check that the server runs, then try again")));
        std::string hint = _("check the address, the role and its password (~/.pgpass)");
        // Both words are needed: a missing role also "does not exist", and createdb would not help
        // there.
        if ((says({"does not exist"}) && says({"database"})) || says({"no existe la base de datos"}))
            hint = _("create it with createdb, then run 'srfs1 init' on it");
        else if (PQconnectionNeedsPassword(c.get()) || says({"password", "contraseña"}))
            hint = _("check the role's password in ~/.pgpass");
        else if (says({"could not translate host name", "no se pudo traducir el nombre"}))
            hint = _("check that the server runs and the address is right");
        throw HostError(_f("Cannot connect to the PostgreSQL server {} ({}); {}.", name, why, hint));
    }
    std::string why;
    // The throw below destroys c, which closes the connection, so no caller gets a session without
    // these settings.
    if (!run(c.get(),
             "SET datestyle = 'ISO, YMD'; SET extra_float_digits = 3; SET standard_conforming_strings = on; "
             "SET client_min_messages = warning; "
             // Tables grow during a run (EMV, RRU): a plan made when they
             // were empty must not be kept for the whole run.
             "SET plan_cache_mode = force_custom_plan",
             &why))
        throw HostError(_f("The PostgreSQL server {} refused the session settings ({}).", serverName(c.get()), why));
    return c;
}

// PQexec stops at the first statement that fails and returns the last result, so one check covers
// them all. It fails in pipeline mode, which the connection must have left first.
bool run(PGconn* c, const char* sql, std::string* why) {
    Result r(PQexec(c, sql));
    if (succeeded(r.get())) return true;
    if (why) *why = messageOf(c, r.get());
    return false;
}

// PostgreSQL's spellings for the special values are written by hand. The shortest form of a double
// takes far fewer than 64 characters, so to_chars cannot run out of room.
std::string exactText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Quoting each element keeps an empty code, a comma or the word NULL as plain text. The codes A
// and B"C give {"A","B\"C"}; n = 0 gives {}, an empty array.
std::string textArray(const std::string* codes, std::size_t n) {
    std::string a = "{";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) a += ',';
        a += '"';
        for (char ch : codes[i]) {
            if (ch == '"' || ch == '\\') a += '\\';
            a += ch;
        }
        a += '"';
    }
    a += '}';
    return a;
}

}  // namespace srfs::host::pg
