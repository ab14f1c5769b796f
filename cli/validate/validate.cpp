// `srfs1 validate`: every problem of a company's data that a run would stumble
// on, before the run. The tables are read as a run reads them (the same
// parameter definitions, the same groupings, the same withholding brackets);
// what depends on the windows of the denominators comes from a dry run kept
// out of the record, whose outcomes name the employees it would leave out or
// not calculate.
#include "cli/validate/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/parser_text.h"
#include "cli/records/run_record.h"
#include "cli/run_once.h"
#include "cli/temp_folder.h"
#include "host/dates.h"
#include "host/i18n.h"
#include "host/law_tables.h"
#include "host/services_common.h"
#include "host/stored_value.h"
#include "host/text.h"

namespace srfs::cli {

namespace fs = std::filesystem;

namespace {

// A parameter text as the reader's number grammar takes it: optional
// blanks, a sign, digits with an optional "." and decimals, optional blanks.
bool readsAsNumber(std::string_view s) {
    // Blanks around the number are dropped first, so "  -3.5 " passes while "3 5" stops at the
    // inner blank and fails.
    s = ltrim(rtrim(s));
    std::size_t i = 0, digits = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // At least one digit is required on either side of the point, so ".5" and "5." read as numbers
    // while "+" and "." do not. The index must also have reached the end: "1,5" stops at the comma
    // after one digit and is refused.
    return digits > 0 && i == s.size();
}

// Why a stored value does not read as its kind, in the user's language.
std::string storedFault(host::StoredKind kind, host::StoredValue::Type type, const std::string& text) {
    using Type = host::StoredValue::Type;
    // The order of the tests matters. A null has no text to quote, so it is answered first. A date
    // column is then answered whatever type was stored. For the other kinds, text or blob means an
    // unreadable number, and what is left is a real number that can only have failed by its size.
    if (type == Type::Null) return _("no value where the run needs one");
    if (kind == host::StoredKind::Date) return _f("\"{}\" is not a date of the calendar (YYYY-MM-DD)", text);
    if (type == Type::Text || type == Type::Blob) return _f("\"{}\" does not read as a number", text);
    return _f("{} is beyond what an amount can be (10^13)", text);
}
std::string storedTodo(host::StoredKind kind) {
    return kind == host::StoredKind::Date ? _("write a date YYYY-MM-DD") : _("write a number (with a decimal point)");
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string trimmed(std::string_view s) { return std::string(rtrim(ltrim(s))); }

// The parameter's meaning as part of a sentence (no full stop).
std::string meaningOf(const ParamInfo& p) {
    std::string m(p.meaning);
    // The meanings are written as full sentences. Dropping the stop and lowering the first letter
    // lets them follow a colon in a finding; both steps check for an empty text first, because
    // back() and m[0] need a character.
    if (!m.empty() && m.back() == '.') m.pop_back();
    if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
    return m;
}

std::string nearestName(std::string_view name) {
    auto [near, dist] = closestParameter(name);
    const int length = static_cast<int>(rtrim(name).size());
    // The distance allowed grows with the length of the name: up to 8 characters accept 2 edits, 9
    // accept 3 and 12 accept 4. Beyond that a suggestion would be a guess, so the user is told
    // that nothing is close.
    if (dist <= std::max(2, length / 3)) return _f("did you mean {}? Correct the name", std::string(near));
    return _("no known name is close to it; remove the row or correct the name");
}

// A thin collector handed to the check functions. It holds references to the caller's connection
// and list, so both must outlive it, and several collectors over one list simply append to the
// same findings in the order the checks are made.
class Checks {
public:
    Checks(Db& db, std::vector<Finding>& out) : db_(db), out_(out) {}

    void add(Weight w, std::string table, std::string key, std::string column, std::string what, std::string todo) {
        out_.push_back({w, std::move(table), std::move(key), std::move(column), std::move(what), std::move(todo)});
    }

    Db& db_;
    std::vector<Finding>& out_;
};

// One row of PAR as stored, with nulls turned into empty texts and no trimming. The checks trim
// for themselves, so that a message can still quote the value as it stands in the table.
struct ParRow {
    long long row = 0;
    std::string concepto, nombre, empleado, valor;
};

std::vector<ParRow> parRows(Db& db) {
    std::vector<ParRow> rows;
    // The rowid order is what gives "the first row" its meaning in checkParameters. Without it the
    // row taken as the one in effect, and the one reported as repeated, could change places.
    Stmt s = db.prepare(
        "SELECT coalesce(CONCEPTO, ''), coalesce(NOMBRE, ''), coalesce(EMPLEADO, ''), coalesce(VALOR, '') FROM PAR "
        "ORDER BY rowid");
    long long n = 0;
    while (s.step()) rows.push_back({++n, s.text(0), s.text(1), s.text(2), s.text(3)});
    return rows;
}

// Gives the concept whose parameters are checked. A concept named by the user must exist,
// otherwise a UsageError is thrown; with none named, the lowest code of CPT is taken. An empty CPT
// gives an empty string instead of an error, and scopeOf turns that into a finding so that the
// other tables can still be checked.
std::string conceptOf(Db& db, const std::string& wanted) {
    if (!isBlank(wanted)) {
        Stmt s = db.prepare("SELECT CONCEPTO FROM CPT WHERE CONCEPTO = ?");
        s.bind(1, std::string(rtrim(wanted)));
        if (!s.step()) throw UsageError(_f("There is no concept '{}' in the CPT table.", wanted));
        return std::string(rtrim(s.text(0)));
    }
    Stmt s = db.prepare("SELECT CONCEPTO FROM CPT ORDER BY CONCEPTO LIMIT 1");
    return s.step() ? std::string(rtrim(s.text(0))) : std::string();
}

// ---------------------------------------------------------------- PAR

struct ParamValues {
    // name (upper-cased) -> the general value (first row wins), and the
    // employees' own values.
    std::map<std::string, std::string> general;
    // Upper-cased name to pairs of employee and value, in row order. A pair is kept even when the
    // employee is not in EMP, so these entries are not proof that the employee exists.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> own;
};

// Works in two passes. The first goes over the stored rows and finds unknown names, repeated rows
// and unreadable values, filling the returned values on the way. The second goes over the known
// parameters, because a parameter that was not stored at all leaves no row to find. The returned
// values are used later by checkGroupings and by the cut-off test in checkTables.
ParamValues checkParameters(Checks& c, const std::vector<ParRow>& rows, const std::string& conceptCode,
                            const std::set<std::string>& employees, int year) {
    ParamValues v;
    std::map<std::string, const ParRow*> first;  // concept|name|employee -> first row
    for (const ParRow& r : rows) {
        const std::string name = rtupper(r.nombre);
        const std::string emp(rtrim(r.empleado));
        // The name is upper-cased but the concept and employee are only trimmed on the right, so
        // "RetSemBas" and "RETSEMBAS" of one concept and employee count as the same parameter. An
        // empty employee part marks the general value, which therefore does not collide with an
        // employee's own.
        const std::string key = fmt::format("{}|{}|{}", rtrim(r.concepto), name, emp);
        const std::string where =
            emp.empty() ? std::string(rtrim(r.nombre)) : fmt::format("{} ({})", std::string(rtrim(r.nombre)), emp);
        const ParamInfo* p = findParameter(r.nombre);
        if (!p) {
            c.add(Weight::Error, "PAR", where, "NOMBRE",
                  _f("\"{}\" is not a parameter the system reads (concept {})", std::string(rtrim(r.nombre)),
                     std::string(rtrim(r.concepto))),
                  nearestName(r.nombre));
            continue;
        }
        // The map keeps a pointer into the caller's rows so that the finding can quote the value
        // that wins. The rows must not be changed or moved while this loop runs.
        auto [it, fresh] = first.emplace(key, &r);
        if (!fresh) {
            c.add(Weight::Error, "PAR", where, "VALOR",
                  _f("stored twice for concept {}: the first row (\"{}\") is read, the later one (\"{}\") is not",
                     std::string(rtrim(r.concepto)), it->second->valor, r.valor),
                  _("delete the row that is not meant"));
            continue;
        }
        // Rows of other concepts have been checked for their name and for repetition by now, but
        // their values are not judged: the run is checked with one policy concept, and only its
        // rows enter the returned values.
        if (rtrim(r.concepto) != conceptCode) continue;
        // There is no continue here on purpose of the flow: a row for an unknown employee can earn
        // this warning and a finding about its value as well, so both can be corrected in one go.
        if (!emp.empty() && !employees.count(emp))
            c.add(Weight::Warning, "PAR", where, "EMPLEADO",
                  _f("the row is for employee {}, who is not in EMP: it is never read", emp),
                  _("correct the employee code or delete the row"));
        if (std::string why = valueProblem(*p, r.valor); !why.empty())
            c.add(Weight::Error, "PAR", where, "VALOR", why,
                  _("correct the value (srfs1 params DB --set NAME VALUE)"));
        // Repeated rows were skipped above, so each name and employee reaches this point once and
        // the value kept is the one from the first row.
        if (emp.empty())
            v.general.emplace(name, r.valor);
        else
            v.own[name].emplace_back(emp, r.valor);
    }
    for (const ParamInfo& p : knownParameters()) {
        const std::string name = rtupper(p.name);
        auto g = v.general.find(name);
        const std::string value = g == v.general.end() ? std::string() : g->second;
        const bool missing = g == v.general.end();
        // For a needed parameter three cases are one error: no row, a blank value, or a number of
        // 0 or less where the storage is not Text. The continue that follows keeps the same
        // parameter from also getting a note about its fallback.
        if (isNeededParameter(p) &&
            (missing || isBlank(value) || (p.storage != Storage::Text && parseNumber(value) <= 0))) {
            c.add(Weight::Error, "PAR", std::string(p.name), "VALOR",
                  missing
                      ? _f("missing for concept {}: {}", conceptCode, meaningOf(p))
                      : _f("\"{}\" for concept {} leaves nobody calculable: {}", value, conceptCode, meaningOf(p)),
                  _f("set it: srfs1 params DB --set {} VALUE", std::string(p.name)));
            continue;
        }
        // A fallback is a note and not a warning, because the run has a defined value to go on
        // with. A parameter with NonPositiveIs stored as "0" is reported here with the value the
        // run puts in its place; one stored as "5" passes without a word.
        if (p.fallback.when == Fallback::NonPositiveIs && (isBlank(value) || parseNumber(value) <= 0))
            c.add(Weight::Note, "PAR", std::string(p.name), "VALOR",
                  missing ? _f("not set: the run uses {}", fallbackShown(p, year))
                          : _f("\"{}\" is 0 or less: the run uses {}", value, fallbackShown(p, year)),
                  _("nothing, unless another value is meant"));
        else if (p.fallback.when == Fallback::BlankBecomes && isBlank(value))
            c.add(Weight::Note, "PAR", std::string(p.name), "VALOR",
                  _f("blank or not set: the run uses \"{}\"", fallbackShown(p, year)),
                  _("nothing, unless another value is meant"));
    }
    return v;
}

// ---------------------------------------------------------------- groupings

void checkGroupings(Checks& c, const Groupings& g, const ParamValues& pv,
                    const std::map<std::string, long>& movConcepts, const std::string& conceptCode) {
    // The groupings the parameters name, and every concept they hold.
    std::set<std::string> readConcepts;
    // Goes through the general value and every employee's own value of each grouping parameter,
    // because an employee may be read with a different grouping. The concepts of all groupings
    // found are joined in one set, so a movement concept counts as read when at least one of these
    // values reaches it.
    for (const ParamInfo& p : knownParameters()) {
        if (!isGroupingParameter(p)) continue;
        const std::string name = rtupper(p.name);
        std::vector<std::pair<std::string, std::string>> values;
        if (auto it = pv.general.find(name); it != pv.general.end()) values.emplace_back("", it->second);
        if (auto it = pv.own.find(name); it != pv.own.end())
            values.insert(values.end(), it->second.begin(), it->second.end());
        for (const auto& [emp, value] : values) {
            const std::string grouping = trimmed(value);
            if (grouping.empty()) continue;
            auto m = g.members.find(grouping);
            if (m != g.members.end()) {
                readConcepts.insert(m->second.begin(), m->second.end());
                continue;
            }
            // An empty income grouping is an error because it is the basis of the calculation; the
            // other groupings only lose a part of it and give a warning.
            const bool income = &p == &param::RetSemBas || rtupper(p.name) == "RETSEMBAS";
            const std::string where = emp.empty() ? std::string(p.name) : fmt::format("{} ({})", p.name, emp);
            c.add(income ? Weight::Error : Weight::Warning, "PAR", where, "VALOR",
                  _f("the grouping {} (concept {}) holds no concept in AGR: its amounts are taken as 0", grouping,
                     conceptCode),
                  _f("load the concepts of {} into AGR, or correct the code", grouping));
        }
    }
    // A concept twice in one grouping counts twice.
    for (const auto& [grouping, concepts] : g.members) {
        std::map<std::string, int> seen;
        for (const std::string& cpt : concepts)
            if (++seen[cpt] == 2)
                c.add(Weight::Warning, "AGR", grouping, "CONCEPTO",
                      _f("concept {} is listed more than once: its movements count as many times", cpt),
                      _("delete the repeated row"));
    }
    // Two different situations share this loop. A concept may be grouped, but in a grouping that
    // no parameter names, or it may be in no grouping at all; the wording depends on which, and
    // only the second can be a case of lost zeros.
    for (const auto& [code, count] : movConcepts) {
        if (readConcepts.count(code)) continue;
        std::string what = g.grouped.count(code)
                               ? _f("concept {} of MOV ({} movements) is in no grouping the run reads", code, count)
                               : ungroupedConcept(g, code, false) + " " +
                                     n_f("({} movement)", "({} movements)", static_cast<unsigned long>(count), count);
        // A code that differs from a grouped one only by its leading zeros
        // is a spreadsheet's doing, not a concept of its own.
        auto twin = g.byValue.find(withoutLeadingZeros(code));
        // Suppose AGR holds "0101" and MOV holds "101". The code is not grouped itself, its form
        // without zeros is "101", and that form leads back to "0101", which differs from the code:
        // an error, since those amounts are missed. A code without such a twin may be ungrouped by
        // choice and is a warning.
        const bool lostZeros = !g.grouped.count(code) && twin != g.byValue.end() && twin->second != code;
        c.add(lostZeros ? Weight::Error : Weight::Warning, "MOV", code, "CONCEPTO", what,
              lostZeros ? _("format the column as text before saving, or put the zeros back")
                        : _("add the concept to the grouping it belongs to (AGR), or leave it if it is not income, a "
                            "deduction or an absence"));
    }
}

// ---------------------------------------------------------------- employees

// The same code once blanks and leading zeros are taken away.
std::string looseCode(std::string_view code) {
    // Blanks are removed first and zeros after, because a leading blank would otherwise shield the
    // zeros behind it. " 0012", "00 12" and "12" all become "12". The result serves for comparing
    // and is not a code to look up in a table.
    std::string t;
    for (char ch : code)
        if (ch != ' ' && ch != '\t') t += ch;
    return withoutLeadingZeros(t);
}

// Serves both MOV and VTR, with the number of rows for each employee already counted. The loose
// map leads from a looseCode form to the code in EMP, so a row of "123" can be answered with the
// "00123" that was probably meant.
void checkOrphans(Checks& c, const std::string& table, const std::map<std::string, long>& byEmployee,
                  const std::set<std::string>& employees, const std::map<std::string, std::string>& loose) {
    for (const auto& [emp, count] : byEmployee) {
        if (employees.count(emp)) continue;
        auto near = loose.find(looseCode(emp));
        std::string what = n_f("{} row of employee \"{}\", who is not in EMP: it is never read",
                               "{} rows of employee \"{}\", who is not in EMP: they are never read",
                               static_cast<unsigned long>(count), count, emp);
        std::string todo = near != loose.end()
                               ? _f("EMP has \"{}\", the same code but for blanks or leading zeros: correct the code "
                                    "(format the column as text in the spreadsheet)",
                                    near->second)
                               : _("load the employee into EMP, or correct the code");
        c.add(Weight::Warning, table, emp, "EMPLEADO", what, todo);
    }
}

// The columns of EMP that checkEmployees needs, as text. The code is trimmed on the right and the
// entry date cut to 10 characters by checkTables, so a stored time of day does not make the date
// unreadable.
struct Emp {
    std::string code, entry, procedure, estado, indPLiq;
};

void checkEmployees(Checks& c, const std::vector<Emp>& emps, DayNumber to) {
    std::map<std::string, std::string> loose;
    for (const Emp& e : emps) {
        // The first employee with a given loose form keeps the place, and each later one is
        // reported against it. With codes "7", "07" and "007" this gives two warnings, both naming
        // the code that came first in the order of EMP.
        auto [it, fresh] = loose.emplace(looseCode(e.code), e.code);
        if (!fresh)
            c.add(Weight::Warning, "EMP", e.code, "EMPLEADO",
                  _f("\"{}\" and \"{}\" differ only by blanks or leading zeros", it->second, e.code),
                  _("keep one code per employee and correct the other rows"));
        const std::string proc = trimmed(e.procedure);
        if (!proc.empty() && proc != "1" && proc != "2")
            c.add(Weight::Warning, "EMP", e.code, "PROCEDIMTO",
                  _f("procedure \"{}\" is not one the rules know (1 or 2): he is calculated as procedure 2 and 2 is "
                     "written back",
                     proc),
                  _("write 1 or 2"));
        // Active means a blank ESTADO and an IND_P_LIQ other than "0"; a blank IND_P_LIQ counts as
        // active. It matters only for the last of the three date tests: a missing or unreadable
        // date is reported for inactive employees as well.
        const bool active = isBlank(e.estado) && trimmed(e.indPLiq) != "0";
        if (isBlank(e.entry)) {
            c.add(Weight::Warning, "EMP", e.code, "F_ANTIGUEDAD",
                  _("no entry date: the run takes him as in service before the period"),
                  _("write his entry date (YYYY-MM-DD or dd/mm/yyyy)"));
        } else if (auto d = parseIsoDate(trimmed(e.entry)); !d) {
            c.add(Weight::Error, "EMP", e.code, "F_ANTIGUEDAD", _f("\"{}\" is not a day of the calendar", e.entry),
                  _("write his entry date as YYYY-MM-DD"));
        } else if (active && to > 0 && *d >= to) {
            c.add(Weight::Warning, "EMP", e.code, "F_ANTIGUEDAD",
                  _f("entry {} is on or after the last day of the period: the rules skip new hires",
                     trimmed(e.entry)),
                  _("nothing if he is new; otherwise correct the date"));
        }
    }
}

// Depends on the rows coming by employee and then by entry date, so that each period needs
// comparing only with what came before it. The dates are cast to text, and one that does not parse
// gives an empty optional.
void checkServicePeriods(Checks& c, Db& db) {
    Stmt s = db.prepare(
        "SELECT EMPLEADO, coalesce(CAST(F_ANTIGUEDAD AS TEXT), ''), coalesce(CAST(F_RETIRO AS TEXT), '') FROM EMR "
        "ORDER BY EMPLEADO, "
        "F_ANTIGUEDAD");
    std::string lastEmp;
    DayNumber lastEnd = 0;
    std::string lastShown;
    while (s.step()) {
        const std::string emp(rtrim(s.text(0)));
        const std::string a = trimmed(s.text(1)), b = trimmed(s.text(2));
        auto from = parseIsoDate(a);
        auto to = parseIsoDate(b);
        const std::string shown = fmt::format("{} {}..{}", emp, a, b);
        if (!from) {
            c.add(Weight::Warning, "EMR", shown, "F_ANTIGUEDAD", _("the service period has no entry date"),
                  _("write its entry date"));
            continue;
        }
        // A reversed period is reported but still goes on to the overlap test and becomes the
        // previous period for the next row. A period without a readable entry date is left out of
        // that chain by the continue above.
        if (to && *to < *from)
            c.add(Weight::Warning, "EMR", shown, "F_RETIRO", _f("retirement {} is before entry {}", b, a),
                  _("correct one of the two dates"));
        // Both ends belong to a period, so a period ending on 2020-06-30 and the next one
        // beginning on 2020-06-30 share that day and are reported; beginning on 2020-07-01 they
        // are not.
        if (emp == lastEmp && lastEnd > 0 && *from <= lastEnd)
            c.add(Weight::Warning, "EMR", shown, "F_ANTIGUEDAD",
                  _f("overlaps the service period {}: its days count twice", lastShown),
                  _("correct the dates so the periods follow each other"));
        if (emp != lastEmp) lastEnd = 0;
        lastEmp = emp;
        lastShown = fmt::format("{}..{}", a, b);
        // An empty retirement date means the period is still open and ends at a day number far
        // beyond real dates, so every later period of the employee overlaps it. A retirement that
        // is present but unreadable counts as ending on the entry day, which avoids a false
        // overlap. Taking the maximum keeps a long earlier period in force when a shorter one lies
        // inside it.
        lastEnd = std::max(lastEnd, to ? *to : (b.empty() ? DayNumber(1L << 30) : *from));
    }
}

// ---------------------------------------------------------------- ESSO, TIM

void checkUvt(Checks& c, Db& db, const std::string& year, bool cutOffSet) {
    // A row with a value of 0, a negative one or null counts as no UVT, so the caller reports it
    // the same way as a missing row.
    auto has = [&](long y) {
        Stmt s = db.prepare("SELECT 1 FROM ESSO WHERE upper(rtrim(TABLA)) = 'UVT' AND ANO = ? AND VALOR > 0");
        s.bind(1, static_cast<long long>(y));
        return s.step();
    };
    const long y = std::stol(year);
    if (!has(y))
        c.add(Weight::Error, "ESSO", fmt::format("UVT {}", year), "VALOR",
              _f("no UVT value for {}: the run stops at its checks and calculates nobody", year),
              _f("load the UVT of {} into ESSO (TABLA UVT, ANO {})", year, year));
    // The year before matters only when a cut-off date is set, and its absence is a warning
    // because the run has the current year's UVT to fall back on. The missing UVT of the year
    // itself is an error, because nobody is calculated.
    if (cutOffSet && !has(y - 1))
        c.add(Weight::Warning, "ESSO", fmt::format("UVT {}", y - 1), "VALOR",
              _f("no UVT value for {}, which the exempt income up to the cut-off date (PrfFechaCorteE) uses: the run "
                 "falls back on the UVT of {}",
                 y - 1, year),
              _f("load the UVT of {} into ESSO", y - 1));
}

// The UVT of the year and the profile's table in force for it against the
// law's (host/law_tables.h): a company may keep its own, but is told.
void checkLaw(Checks& c, Db& db, const std::string& year, const std::string& clase,
              const std::vector<host::Bracket>& inForce) {
    const long y = std::stol(year);
    for (const auto& u : host::law::kUvt) {
        if (u.year != y) continue;
        Stmt s = db.prepare("SELECT VALOR FROM ESSO WHERE upper(rtrim(TABLA)) = 'UVT' AND ANO = ? ORDER BY rowid");
        s.bind(1, static_cast<long long>(y));
        // A value of 0 or less is left to checkUvt, which reports it as missing. The comparison is
        // exact: the company's number has to be the law's number to the last decimal.
        if (s.step() && s.real(0) > 0 && s.real(0) != u.value)
            c.add(Weight::Warning, "ESSO", fmt::format("UVT {}", year), "VALOR",
                  _f("the UVT of {} is {}, the law's is {} ({})", year, host::plainDecimal(s.real(0)),
                     host::plainDecimal(u.value), u.source),
                  _("correct it unless the company means its own value"));
    }
    const host::law::LawTable* table = nullptr;
    // The last table whose first year is not after y wins, so this relies on law::kTables being
    // kept in ascending order of that year. A year before the first table leaves the pointer null
    // and nothing is compared.
    for (const auto& t : host::law::kTables)
        if (t.from <= y) table = &t;
    if (table == nullptr || inForce.empty()) return;
    bool same = inForce.size() == table->brackets.size();
    // The index is used on both lists, which is sound because the loop is entered only when the
    // sizes are equal. It also needs the company's brackets in ascending order, so checkBrackets
    // sorts them before calling.
    for (std::size_t i = 0; same && i < inForce.size(); ++i) {
        const auto& b = inForce[i];
        const auto& l = table->brackets[i];
        // In the law's table a negative upper bound stands for an open bracket, so the two upper
        // bounds are compared only when both are closed. The law's table has no column of its own
        // for the amount deducted: the company's DESCUENTO_UVT is expected to equal the lower
        // bound.
        same = b.desde == l.from && b.hasHasta == (l.to >= 0) && (!b.hasHasta || b.hasta == l.to) &&
               b.tasa == l.rate && b.adicion == l.plus && b.descuento == l.from;
    }
    if (!same)
        c.add(Weight::Warning, "TIM", fmt::format("CLASE {}", clase), "ANO",
              _f("the table of class \"{}\" in force for {} ({} brackets) differs from the law's ({} brackets, {})",
                 clase, year, inForce.size(), table->brackets.size(), table->source),
              _f("give the class the law's table from {} (TIM.ANO {}; class \"{}\" holds it), unless the company "
                 "means its own",
                 table->from, table->from, host::law::kLawClass));
}

// Works down from the profile to its class and then to the brackets of that class for the year.
// Without a profile, or without brackets, it reports that and returns, since the later steps would
// have nothing to compare.
void checkBrackets(Checks& c, Db& db, const std::string& year) {
    std::string clase;
    {
        Stmt s = db.prepare("SELECT coalesce(CLASE_TIMP, '') FROM PRF ORDER BY rowid LIMIT 1");
        if (!s.step()) {
            c.add(Weight::Error, "PRF", "", "", _("there is no withholding profile: the run selects nobody"),
                  _("load the profile row into PRF"));
            return;
        }
        clase = trimmed(s.text(0));
    }
    std::vector<host::Bracket> brackets;
    {
        Stmt s = db.prepare(
            "SELECT CLASE, DESDE_UVT, HASTA_UVT, coalesce(ANO, 0), coalesce(TASA, 0), coalesce(ADICION_UVT, 0), "
            "coalesce(DESCUENTO_UVT, 0) FROM TIM ORDER BY rowid");
        while (s.step()) {
            // The class is compared here and not in the query, so that trailing blanks in
            // TIM.CLASE do not hide a bracket.
            if (std::string(rtrim(s.text(0))) != clase) continue;
            host::Bracket b;
            b.clase = clase;
            // Whether a bound is present is kept apart from its number, because an empty bound
            // means no limit and must not be confused with a limit of 0.
            b.hasDesde = !s.isNull(1);
            b.hasHasta = !s.isNull(2);
            b.desde = s.real(1);
            b.hasta = s.real(2);
            b.year = static_cast<long>(s.whole(3));
            b.tasa = s.real(4);
            b.adicion = s.real(5);
            b.descuento = s.real(6);
            brackets.push_back(b);
        }
        // The class's table in force for the year, as the run takes it.
        long inForce = 0;
        // Takes the newest year that is not after the tax year. With tables of 2017 and 2023, the
        // tax year 2022 uses 2017. Brackets without a year count as year 0 and remain only when no
        // dated table applies; if every table is later than the tax year, all brackets are erased
        // and the class is reported as empty.
        for (const auto& b : brackets)
            if (b.year > inForce && b.year <= std::stol(year)) inForce = b.year;
        std::erase_if(brackets, [&](const host::Bracket& b) { return b.year != inForce; });
    }
    const std::string key = fmt::format("CLASE {}", clase);
    if (brackets.empty()) {
        c.add(Weight::Error, "TIM", key, "CLASE",
              _f("the profile's withholding table class \"{}\" (PRF.CLASE_TIMP) has no bracket in TIM", clase),
              _("load the brackets of that class, or correct PRF.CLASE_TIMP"));
        return;
    }
    for (std::size_t i = 1; i < brackets.size(); ++i) {
        // A missing lower bound is replaced by a number below any base, so that an open first
        // bracket sorts and compares as the lowest.
        const auto lower = [](const host::Bracket& b) { return b.hasDesde ? b.desde : -1e300; };
        if (lower(brackets[i]) < lower(brackets[i - 1])) {
            c.add(Weight::Note, "TIM", key, "DESDE_UVT",
                  _("the brackets are not stored in the order of their lower bounds: the lookup orders them itself"),
                  _("nothing"));
            break;
        }
    }
    // Must come after the note on the stored order, which the sorting would hide, and before
    // checkLaw and the loop over neighbours, which both take the brackets by position.
    host::sortBrackets(brackets);
    checkLaw(c, db, year, clase, brackets);
    // The bases the lookup sees, from above the lowest lower bound upwards,
    // in steps of 0.01 UVT: each must fall in exactly one bracket.
    auto firstStepAbove = [](double v) { return (std::floor(v * 100 + 1e-7) + 1) / 100; };
    auto shown = [](const host::Bracket& b) {
        return fmt::format("{}..{}", b.hasDesde ? host::plainDecimal(b.desde) : std::string(),
                           b.hasHasta ? host::plainDecimal(b.hasta) : std::string());
    };
    for (std::size_t i = 0; i < brackets.size(); ++i) {
        const host::Bracket& b = brackets[i];
        // A lower bound is not part of its bracket but an upper bound is, so 95..95 holds nothing:
        // the first base above 95 is 95.01, past the upper bound. The 1e-9 absorbs the rounding of
        // the division by 100.
        if (b.hasDesde && b.hasHasta && firstStepAbove(b.desde) > b.hasta + 1e-9)
            c.add(Weight::Warning, "TIM", fmt::format("{} {}", key, shown(b)), "HASTA_UVT",
                  _("the bracket holds no base: its upper bound is not above its lower bound"),
                  _("correct its bounds"));
        // The last bracket has no neighbour to be compared with; its one question is whether it is
        // open upwards. The break also keeps the access to i + 1 below within the list.
        if (i + 1 == brackets.size()) {
            if (b.hasHasta)
                c.add(Weight::Error, "TIM", fmt::format("{} {}", key, shown(b)), "HASTA_UVT",
                      _f("no open last bracket: a base above {} UVT finds no bracket", host::plainDecimal(b.hasta)),
                      _("leave HASTA_UVT of the last bracket empty"));
            break;
        }
        const host::Bracket& n = brackets[i + 1];
        // With no upper bound there is no number to compare with the next lower bound, so the gap
        // and overlap tests are skipped for this pair and the following pair is looked at.
        if (!b.hasHasta) {
            c.add(Weight::Warning, "TIM", fmt::format("{} {}", key, shown(n)), "DESDE_UVT",
                  _f("the bracket {} has no upper bound and comes first: no base reaches this one", shown(b)),
                  _("give the earlier bracket its upper bound"));
            continue;
        }
        const double low = n.hasDesde ? n.desde : -1e300;
        // A difference counts only if a base of two decimals can fall into it. After an upper
        // bound of 95, a next lower bound of 95.01 is a gap, because 95.01 itself belongs to
        // neither bracket; a lower bound of 95.005 is not, because 95.01 is already above it.
        // Equal bounds are the normal case and meet neither test.
        if (low > b.hasta && firstStepAbove(b.hasta) <= low + 1e-9)
            c.add(Weight::Error, "TIM", fmt::format("{} {}", key, shown(n)), "DESDE_UVT",
                  _f("gap after the bracket {}: a base above {} up to {} UVT finds no bracket", shown(b),
                     host::plainDecimal(b.hasta), host::plainDecimal(low)),
                  _("make each lower bound the upper bound of the bracket before"));
        else if (low < b.hasta && firstStepAbove(low) <= b.hasta + 1e-9)
            c.add(Weight::Warning, "TIM", fmt::format("{} {}", key, shown(n)), "DESDE_UVT",
                  _f("overlaps the bracket {}: a base above {} up to {} UVT takes the earlier one", shown(b),
                     host::plainDecimal(low), host::plainDecimal(b.hasta)),
                  _("make each lower bound the upper bound of the bracket before"));
    }
}

// Stored values that do not read as their column's type (a file takes any
// text into a REAL column), found with the hosts' own test; MOV is read by
// the pass over its movements.
void checkStoredTypes(Checks& c, Db& db) {
    // A database that enforces its column types cannot hold such a value, so there is nothing to
    // look for.
    if (db.keepsColumnTypes()) return;
    for (const host::TypedColumn& col : host::kTypedColumns) {
        if (std::string_view(col.table) == "MOV") continue;
        // The names put into the query come from the constant list of typed columns and not from
        // the user. At most 20 rows of a column are listed, so one badly loaded column does not
        // bury the other findings.
        Stmt s = db.prepare(fmt::format("SELECT rowid, {} FROM {} WHERE {} LIMIT 20", col.column, col.table,
                                        host::sqliteFaultCondition(col)));
        while (s.step())
            c.add(Weight::Error, col.table, fmt::format("row {}", s.whole(0)), col.column,
                  storedFault(col.kind, s.valueType(1), s.text(1)), storedTodo(col.kind));
    }
}

// What MOV holds, read in one pass: the movements of each concept and of
// each employee, and the amounts that do not read as numbers. A file is read
// in ranges of employee codes side by side.
struct MovementCounts {
    std::map<std::string, long> concepts, employees;
    std::vector<Finding> findings;
};

// The number of employees decides how the reading is divided and does not affect the counts. The
// findings are gathered in the result instead of being added directly, and checkTables appends
// them to its own list.
MovementCounts countMovements(Db& db, std::size_t employees) {
    host::db::CountedRead read{.table = "MOV",
                               .first = "EMPLEADO",
                               .second = "CONCEPTO",
                               .checked = host::typedColumnsOf("MOV")};
    // The bounds of the ranges: employee codes of EMP at equal steps.
    constexpr std::size_t kRanges = 3;
    read.bounds = {""};
    // A smaller company is read in one range. With 1000 employees the inner bounds are the codes
    // at offsets 1000 * 1 / 3 = 333 and 1000 * 2 / 3 = 666 in code order, which makes three ranges
    // of about the same number of employees.
    if (employees >= 1000) {
        Stmt s = db.prepare("SELECT EMPLEADO FROM EMP ORDER BY EMPLEADO LIMIT 1 OFFSET ?");
        for (std::size_t i = 1; i < kRanges; ++i) {
            s.bind(1, static_cast<long long>(employees * i / kRanges));
            if (s.step()) read.bounds.emplace_back(rtrim(s.text(0)));
            s.reset();
        }
    }
    read.bounds.emplace_back("");
    host::db::CountedRows rows = db.countRows(read);
    MovementCounts m{std::move(rows.bySecond), std::move(rows.byFirst), {}};
    for (const host::db::CountedRows::Fault& f : rows.faults) {
        // A fault that carries its row and column can quote the stored value; one without them can
        // only be placed by its employee.
        if (f.row && f.column)
            m.findings.push_back({Weight::Error, "MOV", fmt::format("row {} ({})", *f.row, f.first), f.column->column,
                                  storedFault(f.column->kind, f.type, f.text), storedTodo(f.column->kind)});
        else
            m.findings.push_back({Weight::Error, "MOV", f.first, "VALOR",
                                  _("a movement's amount or quantity does not read as a number"),
                                  _("write a number (with a decimal point)")});
    }
    return m;
}

// The newest movement's semester, for a validate without dates.
std::pair<std::string, std::string> newestSemester(Db& db) {
    // max() over an empty table still returns one row, holding null, so both the step and the null
    // are tested. Without a usable date the semester of today is taken. A newest movement of
    // 2024-05-17 gives 2024-01-01 to 2024-06-30.
    Stmt s = db.prepare("SELECT CAST(max(FECHA) AS TEXT) FROM MOV");
    std::optional<DayNumber> d;
    if (s.step() && !s.isNull(0)) d = parseIsoDate(s.text(0).substr(0, 10));
    const Ymd ymd = ymdOf(d ? *d : today());
    return ymd.month <= 6 ? std::pair{fmt::format("{:04d}-01-01", ymd.year), fmt::format("{:04d}-06-30", ymd.year)}
                          : std::pair{fmt::format("{:04d}-07-01", ymd.year), fmt::format("{:04d}-12-31", ymd.year)};
}

}  // namespace

// ---------------------------------------------------------------- shared pieces

bool isGroupingParameter(const ParamInfo& p) {
    // The kind of a parameter is recognised by the wording of its meaning, together with a text
    // storage of width 4. Rewording a meaning in the parameter definitions can therefore take a
    // parameter in or out of checkGroupings. The percent and work variable tests below depend on
    // the wording in the same way.
    return (p.storage == Storage::Text || p.storage == Storage::CText) && p.width == 4 &&
           (p.meaning.starts_with("Grouping") || contains(p.meaning, " grouping,") ||
            contains(p.meaning, "income grouping"));
}
bool isPercentParameter(const ParamInfo& p) { return contains(p.meaning, "percent"); }
bool isWorkVariableParameter(const ParamInfo& p) {
    return contains(p.meaning, "work variable") && p.storage != Storage::Text && p.storage != Storage::CText;
}
bool isNeededParameter(const ParamInfo& p) {
    return rtupper(p.name) == rtupper(param::RetSemBas.name) || rtupper(p.name) == rtupper(param::RetSemDenB.name);
}

// Returns the reason a value would not be read as written, or an empty string when there is none.
// A blank value passes for every storage, because whether it may be blank depends on the
// parameter's fallback, which checkParameters judges afterwards.
std::string valueProblem(const ParamInfo& p, std::string_view value) {
    const std::string v = trimmed(value);
    constexpr long long kLastWorkVariable = 255;  // the services take the number in one byte
    switch (p.storage) {
        case Storage::Text:
        case Storage::CText:
            // Trailing blanks do not count towards the length. Parameters of width 1 are exempt
            // from this message, so a longer text there passes without a finding.
            if (static_cast<int>(rtrim(value).size()) > p.width && p.width > 1)
                return _f("\"{}\" is longer than the {} characters the run keeps: it reads \"{}\"", v, p.width,
                          fitText(v, static_cast<std::size_t>(p.width)));
            return {};
        case Storage::Date:
            // A date may be blank, a plain day number or an ISO date. All three are tried before
            // the value is called unreadable.
            if (v.empty() || readsAsNumber(v) || parseIsoDate(v)) return {};
            return _f("\"{}\" is not a date (YYYY-MM-DD) nor a day number: the run reads 0 (no date)", v);
        default: break;
    }
    if (v.empty()) return {};
    // This has to come before the range tests: a text that is not a number reads as 0, which would
    // lie inside every range below and pass unnoticed.
    if (!readsAsNumber(v)) return _f("\"{}\" is not a number: the run reads 0", v);
    const double n = parseNumber(v);
    if (p.storage == Storage::Byte && (n < 0 || n > 255)) return _f("{} is outside 0 to 255", v);
    if (p.storage == Storage::Short && (n < -32768 || n > 32767)) return _f("{} is outside -32768 to 32767", v);
    if (isPercentParameter(p) && (n < 0 || n > 100)) return _f("{} is not a percentage from 0 to 100", v);
    // The cast drops decimals, so 255.9 still counts as 255 and 256 is the first value refused.
    if (isWorkVariableParameter(p) && static_cast<long long>(n) > kLastWorkVariable)
        return _f("work variable {} is above 255: the run refuses it and takes the variable as not configured", v);
    return {};
}

std::string weightName(Weight w) {
    switch (w) {
        case Weight::Error: return _("error");
        case Weight::Warning: return _("warning");
        case Weight::Note: return _("note");
    }
    // Reached only by a value outside the three weights; it gives the function a result on every
    // path.
    return {};
}

std::string findingLine(const Finding& f) {
    std::string where = f.table;
    if (!f.key.empty()) where += " " + f.key;
    if (!f.column.empty()) where += " (" + f.column + ")";
    return fmt::format("{}: {}: {}; {}", weightName(f.weight), where, f.what, f.todo);
}

// ---------------------------------------------------------------- the checks

namespace {

// What the checks and the dry run must agree on, settled once by scopeOf. The dates are texts
// already proved readable, the year has four digits, and the concept may be empty when CPT holds
// none.
struct Scope {
    std::string from, to, year, conceptCode;
};

// The period, the tax year and the policy concept a check reads with.
Scope scopeOf(Db& db, const ValidateOptions& o, std::vector<Finding>& out) {
    Checks c(db, out);
    std::string from = o.from, to = o.to;
    if (from.empty() != to.empty()) throw UsageError(_("Give both --from and --to, or neither."));
    if (from.empty()) std::tie(from, to) = newestSemester(db);
    const DayNumber fromDay = parseDateOption("--from", from), toDay = parseDateOption("--to", to);
    if (fromDay > toDay)
        throw UsageError(
            _f("--from {} is after --to {}: give the first day of the period with --from and its last "
               "day with --to.",
               from, to));
    // Without a year given, the end of the period decides: 2023-07-01 to 2024-06-30 is checked
    // against 2024. The test for four digits is what lets the later std::stol and std::stoi calls
    // convert the year without failing.
    const std::string year = o.year.empty() ? fmt::format("{:04d}", yearOf(toDay)) : o.year;
    if (year.size() != 4 || year.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(_f("--year must be a year of four digits, not '{}'.", year));
    const std::string conceptCode = conceptOf(db, o.conceptCode);
    if (conceptCode.empty())
        c.add(Weight::Error, "CPT", "", "CONCEPTO",
              _("there is no concept carrying the policy: the run reads no "
                "parameter"),
              _("load the policy's concept into CPT"));

    return {from, to, year, conceptCode};
}

// Everything that is read from the tables alone (inside an import's
// transaction, its rows not yet committed among them).
void checkTables(Db& db, std::vector<Finding>& out, const Scope& scope) {
    Checks c(db, out);
    const std::string &from = scope.from, &to = scope.to, &year = scope.year, &conceptCode = scope.conceptCode;
    (void)from;
    const DayNumber toDay = parseDateOption("--to", to);
    std::vector<Emp> emps;
    std::set<std::string> codes;
    {
        Stmt s = db.prepare(
            "SELECT EMPLEADO, coalesce(CAST(F_ANTIGUEDAD AS TEXT), ''), coalesce(PROCEDIMTO, ''), coalesce(ESTADO, "
            "''), "
            "coalesce(IND_P_LIQ, '') FROM EMP ORDER BY EMPLEADO");
        while (s.step()) {
            emps.push_back({std::string(rtrim(s.text(0))), s.text(1).substr(0, 10), s.text(2), s.text(3), s.text(4)});
            codes.insert(emps.back().code);
        }
    }
    std::map<std::string, std::string> loose;
    // If several codes share one loose form, the first in code order is kept and is the one
    // suggested for an orphan row.
    for (const std::string& e : codes) loose.emplace(looseCode(e), e);

    const std::vector<ParRow> rows = parRows(db);
    const ParamValues pv = checkParameters(c, rows, conceptCode, codes, std::stoi(year));

    const MovementCounts mov = countMovements(db, codes.size());
    for (const Finding& f : mov.findings) out.push_back(f);
    std::map<std::string, long> vtrEmployees;
    {
        Stmt v = db.prepare("SELECT EMPLEADO, count(*) FROM VTR GROUP BY EMPLEADO");
        while (v.step()) vtrEmployees[std::string(rtrim(v.text(0)))] += static_cast<long>(v.whole(1));
    }
    const Groupings g = loadGroupings(db);
    checkGroupings(c, g, pv, mov.concepts, conceptCode);
    checkOrphans(c, "MOV", mov.employees, codes, loose);
    checkOrphans(c, "VTR", vtrEmployees, codes, loose);
    checkEmployees(c, emps, toDay);
    checkServicePeriods(c, db);
    // Work-variable numbers of the profile reach the services as one byte.
    {
        Stmt s = db.prepare("SELECT VRB_SLD, N_VAR_TRAB FROM PRF ORDER BY rowid LIMIT 1");
        // Only the first profile row is looked at, the same one from which checkBrackets takes its
        // class. A null means that the variable is not set and is passed over.
        if (s.step())
            for (int i = 0; i < 2; ++i)
                if (!s.isNull(i) && s.whole(i) > 255)
                    c.add(Weight::Error, "PRF", "", i == 0 ? "VRB_SLD" : "N_VAR_TRAB",
                          _f("work variable {} is above 255: the run refuses it and takes the variable as not "
                             "configured",
                             s.whole(i)),
                          _("write the number of the work variable (1 to 255)"));
    }
    // True when the general value or any employee's own value of the cut-off date reads as a
    // positive number. One employee with his own date is enough to make the previous year's UVT
    // matter.
    bool cutOff = false;
    {
        const std::string name = rtupper(param::PrfFechaCorteE.name);
        if (auto it = pv.general.find(name);
            it != pv.general.end() && parseNumber(host::parameterValue(it->second)) > 0)
            cutOff = true;
        if (auto it = pv.own.find(name); it != pv.own.end())
            for (const auto& [emp, value] : it->second)
                if (parseNumber(host::parameterValue(value)) > 0) cutOff = true;
    }
    checkUvt(c, db, year, cutOff);
    checkBrackets(c, db, year);
    checkStoredTypes(c, db);
}

}  // namespace

// Joins two sources: the checks of the tables, made on this thread, and a dry run made beside them
// on another. Findings of the tables come first in the list and those of the run after them.
// Problems that stop the check itself, such as a database failure, are thrown and not listed.
std::vector<Finding> validateCompany(const std::string& dbPath, const ValidateOptions& o) {
    std::vector<Finding> out;
    Db db = Db::openOurs(dbPath);
    const Scope scope = scopeOf(db, o, out);
    const std::string &from = scope.from, &to = scope.to;
    Checks c(db, out);
    // A run that would stop at its checks or select nobody is not made.
    bool stops = scope.conceptCode.empty();
    {
        // The same condition on the UVT as in checkUvt. Each of the three reasons for not making
        // the run is also reported as an error, by scopeOf or by checkTables, so leaving the run
        // out does not leave the user without an explanation.
        Stmt u = db.prepare("SELECT 1 FROM ESSO WHERE upper(rtrim(TABLA)) = 'UVT' AND ANO = ? AND VALOR > 0");
        u.bind(1, static_cast<long long>(std::stol(scope.year)));
        Stmt p = db.prepare("SELECT 1 FROM PRF");
        stops = stops || !u.step() || !p.step();
    }
    // What depends on the windows: a dry run, kept out of the record, made
    // while the tables are read.
    const TempFolder temp("srfs1-validate");
    if (!temp.made()) throw std::runtime_error(_("Cannot create a temporary folder for the check's dry run."));
    const std::string& folder = temp.path();
    // Stays invalid when no run is started, and valid() is used below as the sign of whether there
    // is a result to wait for.
    std::future<RunResult> dryRun;
    if (o.withRun && !stops) {
        RunOptions ro;
        ro.from = from;
        ro.to = to;
        ro.year = scope.year;
        ro.web = true;
        ro.user = "validate";
        ro.pathbase = folder;
        ro.conceptCode = scope.conceptCode;
        ro.filter = o.filter;
        ro.dryRun = true;
        ro.yes = true;
        ro.unrecorded = true;
        // The trace would be thrown away: the run is spared building it.
        dryRun = std::async(std::launch::async, [dbPath, ro] {
            return runOnce(dbPath, ro, {{"RETDEBUG", "0"}, {"RETDEBUGEMP", ""}}, "validate", true);
        });
    }
    try {
        checkTables(db, out, scope);
    } catch (...) {
        // The tables' failure is the one to report, but the run is still at work in the temporary
        // folder, so it is waited for before the exception leaves.
        if (dryRun.valid()) dryRun.wait();
        throw;
    }
    if (!dryRun.valid()) return out;
    // get() also rethrows an exception that the run threw on its thread. The results are then
    // tried from the gravest down: a database failure and a fault are thrown, while a run marked
    // as failed becomes a finding and its outcomes are still read.
    RunResult r = dryRun.get();
    if (!r.summary.databaseFailure.empty())
        throw host::DatabaseFault(r.summary.databaseFailureShown.empty() ? r.summary.databaseFailure
                                                                         : r.summary.databaseFailureShown);
    if (!r.fault.empty()) throw std::runtime_error(_f("The check's dry run stopped because {}", r.faultShown));
    if (r.summary.runFailed)
        c.add(Weight::Error, "", "", "", _("the run stops on an unexpected error"),
              _f("run `srfs1 explain` on the employees, or `srfs1 run {} --dry-run` and read its trace",
                 commandArgument(dbPath)));
    std::vector<std::string> noIncome;
    for (const host::EmployeeOutcome& e : r.outcomes) {
        // Recognised by the exact text of the reason, so this literal must stay equal to the one
        // the run gives. These employees are set aside because the reason alone does not say what
        // to correct; the other failed fates are reported at once with their own reason.
        if (e.fate == host::Fate::LeftOut && e.reason == "no positive income in the period") {
            noIncome.push_back(e.employee);
        } else if (e.fate == host::Fate::NotCalculated || e.fate == host::Fate::NotStored) {
            c.add(Weight::Error, "EMP", e.employee, "", _f("{}: {}", _(host::fateName(e.fate)), e.reason),
                  _f("see why with `srfs1 explain {} {} --from {} --to {}`", commandArgument(dbPath),
                     shellQuoted(e.employee), from, to));
        }
    }
    // Only employees for whom incomeCauses names a cause get a finding. One who was left out and
    // appears under no cause stays out of the list, since having no income is not in itself a
    // problem of the data.
    for (const IncomeCause& cause : incomeCauses(db, noIncome, r))
        for (const std::string& e : cause.employees)
            c.add(Weight::Error, "EMP", e, "",
                  _f("left out, no positive income in the period although he has movements in his window: {}",
                     cause.cause),
                  _("correct what is said, then run `srfs1 validate` again"));
    return out;
}

// The findings go to standard output and the totals to standard error, so a redirected list or CSV
// holds nothing else. The exit code is 3 when there is at least one error and 0 otherwise;
// warnings and notes do not change it.
int cmdValidate(const std::string& dbPath, const ValidateOptions& o) {
    std::vector<Finding> found = validateCompany(dbPath, o);
    long errors = 0, warnings = 0, notes = 0;
    for (const Finding& f : found)
        (f.weight == Weight::Error ? errors : f.weight == Weight::Warning ? warnings : notes)++;
    if (o.csv) {
        auto field = [](const std::string& v) {
            // A field is quoted only if it holds a comma, a quote or a line break, and quotes
            // inside it are doubled: a "b", c becomes "a ""b"", c".
            if (v.find_first_of(",\"\n") == std::string::npos) return v;
            std::string q = "\"";
            for (char ch : v) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            return q + "\"";
        };
        std::printf("weight,table,key,column,problem,action\n");
        for (const Finding& f : found)
            std::printf("%s,%s,%s,%s,%s,%s\n", field(weightName(f.weight)).c_str(), field(f.table).c_str(),
                        field(f.key).c_str(), field(f.column).c_str(), field(f.what).c_str(), field(f.todo).c_str());
    } else {
        for (const Finding& f : found) std::printf("%s\n", findingLine(f).c_str());
    }
    std::fprintf(stderr, "srfs1: %s\n",
                 _f("{}: {} errors, {} warnings, {} notes", shownName(dbPath), errors, warnings, notes).c_str());
    return errors > 0 ? 3 : 0;
}

// Called with the import's own connection, so the new rows are seen before they are committed.
// Returns true when the imported table has at least one error. The dry run is left out, and the
// period, year and concept are the defaults of scopeOf.
bool checkImported(Db& db, const std::string& table) {
    ValidateOptions o;
    o.withRun = false;
    std::vector<Finding> found;
    // Inside the import's transaction: a check that fails leaves it as it was.
    db.exec("SAVEPOINT srfs_import_checks");
    try {
        const Scope scope = scopeOf(db, o, found);
        checkTables(db, found, scope);
        db.exec("RELEASE SAVEPOINT srfs_import_checks");
    } catch (const UsageError&) {
        // Rolling back to a savepoint undoes what followed it but leaves the savepoint in place,
        // so it has to be released as well before the import goes on with its transaction.
        db.exec("ROLLBACK TO SAVEPOINT srfs_import_checks");
        db.exec("RELEASE SAVEPOINT srfs_import_checks");
        return false;  // a company not yet whole enough to be checked: nothing to say yet
    }
    bool error = false;
    for (const Finding& f : found) {
        // The whole company is checked, because an imported table may only make sense beside the
        // others, but only findings placed in the imported table are shown. A MOV concept missing
        // from AGR is therefore told when MOV is loaded and not when AGR is.
        if (f.table != table || f.weight == Weight::Note) continue;
        std::fprintf(stderr, "srfs1: %s\n", findingLine(f).c_str());
        error = error || f.weight == Weight::Error;
    }
    return error;
}

Command addValidateCommand(CLI::App& app) {
    struct Args {
        std::string db;
        ValidateOptions options;
    };
    // CLI11 writes the parsed values into these variables after this function has returned. The
    // shared pointer, held by the returned callback, keeps them alive until the command has run.
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand(
        "validate", _("Check the company's data the way a run reads it: one line per problem, with what to do"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_option("--from", a->options.from,
                    _("First day of the period, YYYY-MM-DD or dd/mm/yyyy; default: the semester of the newest "
                      "movement"));
    cmd->add_option("--to", a->options.to, _("Last day of the period, YYYY-MM-DD or dd/mm/yyyy"));
    cmd->add_option("--year", a->options.year, _("Tax year (UVT); default: the year of --to"));
    cmd->add_option("--concept", a->options.conceptCode, _("Policy concept; default: the first by code"));
    cmd->add_option("--filter", a->options.filter, _("Extra SQL condition on EMP narrowing the selection"));
    cmd->add_flag("--csv", a->options.csv, _("Comma-separated, with a header line, for a spreadsheet"));
    return {cmd, [a] { return cmdValidate(a->db, a->options); }};
}

}  // namespace srfs::cli
