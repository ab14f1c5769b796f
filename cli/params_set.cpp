// `srfs1 params --set NAME VALUE`, `--unset NAME` and `--changes`: one policy
// parameter changed at a time. The value is checked against the parameter's
// type and sense before it is stored; the change takes the company's run
// lock (a run never sees half a change) and is recorded with its time, its
// user, the old and the new value.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/database.h"
#include "cli/parameters.h"
#include "cli/records/payroll_lock.h"
#include "cli/records/run_record.h"
#include "cli/run_once.h"
#include "cli/validate/validate.h"
#include "host/context.h"
#include "host/database/open.h"
#include "host/dates.h"
#include "host/i18n.h"
#include "host/text.h"

namespace srfs::cli {

namespace {

// Picks the concept whose PAR rows hold the policy. A blank request takes the lowest code in CPT;
// anything else must match an existing code after its trailing blanks are cut. The stored code
// comes back trimmed, and both the PAR statements and the change record use it.
std::string policyConcept(Db& db, const std::string& wanted) {
    if (isBlank(wanted)) {
        Stmt s = db.prepare("SELECT CONCEPTO FROM CPT ORDER BY CONCEPTO LIMIT 1");
        if (!s.step()) throw UsageError(_("The CPT table holds no concept to carry the policy; load it first."));
        return std::string(rtrim(s.text(0)));
    }
    Stmt s = db.prepare("SELECT CONCEPTO FROM CPT WHERE CONCEPTO = ?");
    s.bind(1, std::string(rtrim(wanted)));
    if (!s.step()) throw UsageError(_f("There is no concept '{}' in the CPT table.", wanted));
    return std::string(rtrim(s.text(0)));
}

// An SQL expression, not a value: it has to be formatted into the statement text, because a bound
// parameter would be stored as plain text instead of being evaluated.
const char* nowSql(const Db& db) { return db.localTimestampSql(); }

}  // namespace

// Runs in three stages: checks that need only the parameter table, checks against the database
// under the run lock, then one transaction that changes PAR and records the change. A refused
// value therefore throws before anything is written. An empty c.set means unset; otherwise it must
// hold the name and the value, in that order.
int cmdParamSet(const std::string& dbPath, const ParamChange& c) {
    const bool unset = c.set.empty();
    const std::string name = unset ? c.unset : c.set.at(0);
    std::string value = unset ? std::string() : c.set.at(1);
    const ParamInfo* p = findParameter(name);
    if (!p) {
        auto [near, dist] = closestParameter(name);
        const int length = static_cast<int>(rtrim(name).size());
        // The distance allowed for a suggestion grows with the name, but is at least 2: a name of
        // 5 characters allows 2, one of 12 allows 4. Beyond that the user is pointed to the full
        // list instead.
        if (dist <= std::max(2, length / 3))
            throw UsageError(
                _f("'{}' is not a parameter the system reads; did you mean {}?", name, std::string(near)));
        throw UsageError(
            _f("'{}' is not a parameter the system reads; `srfs1 params --markdown` lists them all.", name));
    }
    const std::string employee(rtrim(c.employee));
    if (!employee.empty() && p->scope == Scope::Run)
        throw UsageError(_f("{} is read once per run, for every employee alike: give it without --employee.",
                            std::string(p->name)));
    if (!unset) {
        // A date as the clerk writes it is stored as the reader takes it.
        if (p->storage == Storage::Date) {
            // Only a value with a slash is converted; any other goes on as typed, for valueProblem
            // to judge. The conversion comes first so that the text checked is the text stored.
            std::string v(rtrim(ltrim(value)));
            if (v.find('/') != std::string::npos) value = isoDate(parseDateOption(std::string(p->name), v));
        }
        if (std::string why = valueProblem(*p, value); !why.empty())
            throw UsageError(_f("{} not stored: {}.", std::string(p->name), why));
        // A needed parameter may not be blank and, unless it is stored as text, must be above
        // zero, so 0 is refused here even if valueProblem accepts it.
        if (isNeededParameter(*p) && (isBlank(value) || (p->storage != Storage::Text && parseNumber(value) <= 0)))
            throw UsageError(
                _f("{} not stored: a run cannot do without it ({}).", std::string(p->name), std::string(p->meaning)));
    } else if (isNeededParameter(*p)) {
        // Unsetting a needed parameter is allowed: the warning goes to stderr and the deletion
        // still goes ahead.
        std::fprintf(stderr, "srfs1: %s\n",
                     _f("warning: without {} a run calculates nobody ({}).", std::string(p->name),
                        std::string(p->meaning))
                         .c_str());
    }

    // The host the lock is held through upgrades an older database as it
    // opens it; the lock is taken before anything is read.
    const PayrollHeld held(dbPath, c.lockTimeout);
    // Declared after the lock, so it is destroyed first: the connection closes before the lock is
    // released.
    Db db = Db::openOurs(dbPath);
    const std::string conceptCode = policyConcept(db, c.conceptCode);
    if (!employee.empty()) {
        Stmt s = db.prepare("SELECT 1 FROM EMP WHERE EMPLEADO = ?");
        s.bind(1, employee);
        if (!s.step()) throw UsageError(_f("There is no employee '{}' in the EMP table.", employee));
    }
    // A grouping without concepts is only warned about and still stored, so the parameter can be
    // set before AGR is loaded.
    if (!unset && isGroupingParameter(*p) && !isBlank(value)) {
        Stmt s = db.prepare("SELECT 1 FROM AGR WHERE AGRUPACION = ?");
        s.bind(1, std::string(rtrim(value)));
        if (!s.step())
            std::fprintf(stderr, "srfs1: %s\n",
                         _f("warning: the grouping {} holds no concept in AGR yet; its amounts are taken as 0.",
                            std::string(rtrim(value)))
                             .c_str());
    }

    // Reading the old value, changing PAR and writing the change record form one transaction, so
    // the recorded old value is the one replaced and no change is kept without its record.
    db.beginWrite();
    try {
        // The row a run reads is the first one (by load order).
        std::optional<std::string> old;
        long long row = 0;
        {
            // An empty employee matches rows whose EMPLEADO is NULL or empty, which is the
            // concept's own value. A NULL VALOR is read as empty text, so old without a value
            // means there is no row at all. The enclosing block ends this query before the writes
            // or the ROLLBACK.
            Stmt s = db.prepare(
                "SELECT rowid, coalesce(VALOR, '') FROM PAR WHERE CONCEPTO = ? AND upper(rtrim(NOMBRE)) = ? AND "
                "coalesce(EMPLEADO, '') = ? ORDER BY rowid LIMIT 1");
            s.bind(1, conceptCode).bind(2, rtupper(p->name)).bind(3, employee);
            if (s.step()) {
                row = s.whole(0);
                old = s.text(1);
            }
        }
        const std::string shownWho =
            employee.empty() ? _f("concept {}", conceptCode) : _f("concept {}, employee {}", conceptCode, employee);
        // Values are compared as text: with "10" stored, setting "10.0" still counts as a change.
        // When nothing changes, no record is written and the command succeeds.
        if ((unset && !old) || (!unset && old && *old == value)) {
            db.exec("ROLLBACK");
            std::fprintf(stderr, "srfs1: %s\n",
                         (unset ? _f("{} ({}) has no stored value: nothing changed.", std::string(p->name), shownWho)
                                : _f("{} ({}) is already \"{}\": nothing changed.", std::string(p->name), shownWho,
                                     value))
                             .c_str());
            return 0;
        }
        if (unset) {
            // Deletes every matching row, not just the first one read above; otherwise a duplicate
            // loaded later would become the first row and take effect.
            Stmt d = db.prepare(
                "DELETE FROM PAR WHERE CONCEPTO = ? AND upper(rtrim(NOMBRE)) = ? AND coalesce(EMPLEADO, '') = ?");
            d.bind(1, conceptCode).bind(2, rtupper(p->name)).bind(3, employee);
            d.run();
        } else if (old) {
            // Changes only the row found above, the one a run reads; later duplicates keep their
            // values.
            Stmt u = db.prepare("UPDATE PAR SET VALOR = ? WHERE rowid = ?");
            u.bind(1, value).bind(2, row);
            u.run();
        } else {
            Stmt i = db.prepare("INSERT INTO PAR(CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES (?, ?, ?, ?)");
            i.bind(1, conceptCode).bind(2, std::string(p->name)).bind(3, employee).bind(4, value);
            i.run();
        }
        Stmt r = db.prepare(fmt::format(
            "INSERT INTO SRFS_PARAM_CHANGE(CHANGED, OS_USER, CONCEPTO, NOMBRE, EMPLEADO, OLD_VALOR, NEW_VALOR) "
            "VALUES ({}, ?, ?, ?, ?, ?, ?)",
            nowSql(db)));
        r.bind(1, osUser()).bind(2, conceptCode).bind(3, std::string(p->name)).bind(4, employee).bind(5, old);
        // NULL as the new value marks an unset, which keeps it apart from a parameter set to empty
        // text.
        if (unset)
            r.bindNull(6);
        else
            r.bind(6, value);
        r.run();
        db.exec("COMMIT");
        auto shown = [](const std::optional<std::string>& v) { return v ? fmt::format("\"{}\"", *v) : _("none"); };
        std::fprintf(stderr, "srfs1: %s\n",
                     (unset
                          ? _f("{} ({}) unset (was {}).", std::string(p->name), shownWho, shown(old))
                          : _f("{} ({}) set to \"{}\" (was {}).", std::string(p->name), shownWho, value, shown(old)))
                         .c_str());
    } catch (...) {
        // A failing ROLLBACK is swallowed so that the caller gets the original error and not this
        // one.
        try {
            db.exec("ROLLBACK");
        } catch (...) {}
        throw;
    }
    return 0;
}

int cmdParamChanges(const std::string& dbPath) {
    {
        // Opened only for the upgrade, and closed at the end of this block before the table is
        // read through a connection of its own.
        host::HostContext ctx;
        const std::unique_ptr<host::Host> host = host::open(ctx, dbPath);  // brings an older database up to date
    }
    Db db = Db::openOurs(dbPath);
    Stmt s = db.prepare(
        "SELECT CHANGED, coalesce(OS_USER, ''), CONCEPTO, NOMBRE, coalesce(EMPLEADO, ''), OLD_VALOR, NEW_VALOR "
        "FROM SRFS_PARAM_CHANGE ORDER BY ID DESC");
    std::vector<std::vector<std::string>> rows;
    // The headings are row 0, so they count towards the column widths, and a size of 1 after the
    // loop means no change was recorded.
    rows.push_back({_("CHANGED"), _("USER"), _("CONCEPT"), _("NAME"), _("EMPLOYEE"), _("OLD"), _("NEW")});
    while (s.step()) {
        // NULL prints as a bare dash and empty text as a pair of quotes, so a missing value and an
        // empty one stay distinct.
        auto value = [&](int i) { return s.isNull(i) ? std::string("-") : fmt::format("\"{}\"", s.text(i)); };
        rows.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), value(5), value(6)});
    }
    if (rows.size() == 1) {
        std::printf("%s\n", _("No parameter was changed with `srfs1 params --set` or `--unset`."));
        return 0;
    }
    std::vector<std::size_t> width(rows[0].size(), 0);
    auto columns = [](const std::string& t) {
        std::size_t n = 0;
        // Counts characters rather than bytes by skipping UTF-8 continuation bytes (10xxxxxx):
        // "Año" has 4 bytes but counts as 3, so accented names stay aligned.
        for (unsigned char ch : t) n += (ch & 0xC0) != 0x80;
        return n;
    };
    for (const auto& r : rows)
        for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], columns(r[i]));
    for (const auto& r : rows) {
        std::string line;
        // Pads each cell to its column's width plus two blanks: 5 characters in a column of 8 get
        // 5 blanks. The last cell is left unpadded, so lines have no trailing blanks.
        for (std::size_t i = 0; i < r.size(); ++i)
            line += i + 1 < r.size() ? r[i] + std::string(width[i] - columns(r[i]) + 2, ' ') : r[i];
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

}  // namespace srfs::cli
