/*
 * Answers a payroll calculation from rows already loaded into memory, and formats values, SQL text
 * and upgrade notices. ParameterTable::add files values under a normalized key, and lookUp finds
 * them through a small cache in front of the map. Brackets go through sortBrackets before
 * findBracket, which takes the first row that fits. addGroupingMember numbers the groupings and
 * records each concept's factors, while sumMovements totals a date-ordered list over a window of
 * days.
 */
#include "host/services_common.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "host/i18n.h"
#include "host/text.h"

namespace srfs::host {

bool setError(DbError& err, Table t, std::string error, std::string fileError, int code, Failure kind) {
    err.error = std::move(error);
    err.fileError = std::move(fileError);
    err.errorCode = code;
    err.kind = kind;
    err.table = tableName(t);
    return false;
}

void tellUpgrade(const std::string& name, int from, int to, bool importRecord) {
    // The starting version alone picks the text, because each lists what a database of that age
    // lacked. importRecord matters just for versions below 2. All the texts take name, from and to
    // in that order, which a translation has to respect.
    if (from >= 5) {
        std::fprintf(stderr,
                     _("srfs1: the database %s was upgraded from schema version %d to %d (the run record keeps the "
                       "figures of each employee as numbers; the records made before read as they did).\n"),
                     name.c_str(), from, to);
        return;
    }
    if (from == 4) {
        std::fprintf(stderr,
                     _("srfs1: the database %s was upgraded from schema version %d to %d (the years of the "
                       "withholding tables, the rule set in the run record and the law's UVT values and tables "
                       "added).\n"),
                     name.c_str(), from, to);
        return;
    }
    if (from == 3) {
        std::fprintf(stderr,
                     _("srfs1: the database %s was upgraded from schema version %d to %d (the record of parameter "
                       "changes, the years of the withholding tables, the rule set in the run record and the law's "
                       "UVT values and tables added).\n"),
                     name.c_str(), from, to);
        return;
    }
    if (from == 2) {
        std::fprintf(stderr,
                     _("srfs1: the database %s was upgraded from schema version %d to %d (the run record keeps the "
                       "run's policy concept and rule set; the record of parameter changes, the years of the "
                       "withholding tables and the law's UVT values and tables added).\n"),
                     name.c_str(), from, to);
        return;
    }
    if (importRecord)
        std::fprintf(stderr,
                     _("srfs1: the database %s was upgraded from schema version %d to %d (tables of the run record, "
                       "the import record and the parameter changes, the years of the withholding tables and the "
                       "law's UVT values and tables added).\n"),
                     name.c_str(), from, to);
    else
        std::fprintf(stderr,
                     _("srfs1: the database %s was upgraded from schema version %d to %d (tables of the run record "
                       "and the parameter changes, the years of the withholding tables and the law's UVT values and "
                       "tables added).\n"),
                     name.c_str(), from, to);
}

std::string plainDecimal(double v) {
    // Testing for zero here also keeps negative zero from coming out as "-0".
    if (!std::isfinite(v) || v == 0) return "0";
    // Fixed notation can be long: the largest double has 309 digits, and the smallest, 5e-324,
    // takes 326 characters. Both fit, so the conversion's error code is not looked at.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

std::string sqlLiteral(std::string_view value) {
    std::string r;
    r.reserve(value.size() + 2);
    r.push_back('\'');
    for (char c : value) {
        // O'Neil becomes 'O''Neil', so a quote in the value does not end the literal.
        if (c == '\'') r.push_back('\'');
        r.push_back(c);
    }
    r.push_back('\'');
    return r;
}

namespace {

// The key of a parameter: the trimmed concept code, a unit separator and the
// trimmed name upper-cased (ASCII letters only).
void makeKey(std::string& key, std::string_view conceptCode, std::string_view name) {
    const std::string_view c = rtrim(conceptCode), n = rtrim(name);
    // The caller's string is resized in place to reuse its storage. Code "10 " and name "tope"
    // give "10", the separator and "TOPE"; without the separator, "1" with "0A" would equal "10"
    // with "A".
    key.resize(c.size() + 1 + n.size());
    char* p = key.data();
    p = std::copy(c.begin(), c.end(), p);
    *p++ = '\x1f';
    for (char ch : n) *p++ = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

}  // namespace

std::string parameterValue(std::string_view v) {
    // Blanks are trimmed just for the date test; a value that is not a date goes back with its
    // blanks.
    std::string_view t = rtrim(ltrim(v));
    if (t.size() == 10 && t[4] == '-' && t[7] == '-')
        if (auto d = parseIsoDate(t)) return std::to_string(*d);
    return std::string(v);
}

void ParameterTable::forgetRecent() {
    for (Recent& r : recent_) r.filled = false;
}

void ParameterTable::add(std::string_view conceptCode, std::string_view name, std::string_view employee,
                         std::string_view value) {
    forgetRecent();  // an entry once absent may exist now
    // A new number tells holders of a resolved entry to look it up again.
    generation_ = newParameterGeneration();
    makeKey(key_, conceptCode, name);
    Value& p = values_[key_];
    const std::string_view emp = rtrim(employee);
    if (emp.empty()) {
        // A flag, not an empty text, marks the general row as taken, so a first row with an empty
        // value still wins over later ones.
        if (!p.hasGeneral) {
            p.hasGeneral = true;
            p.general = parameterValue(value);
        }
    } else {
        // emplace leaves an employee's existing value alone, which makes his first row win.
        p.byEmployee.emplace(std::string(emp), parameterValue(value));
    }
}

// Lookups write to key_ and recent_, so even reading one table from two threads at once needs a
// lock outside.
const ParameterTable::Value* ParameterTable::lookUp(std::string_view name, std::string_view conceptCode) {
    if (recent_.empty()) recent_.resize(std::size_t{1} << (64 - kRecentShift));
    // The entry's place from the first and last eight characters of the
    // name, its length and the code's first eight.
    auto eight = [](std::string_view t) {
        // Texts shorter than eight characters leave the other bytes zero, and an empty one gives
        // 0.
        std::uint64_t v = 0;
        if (!t.empty()) std::memcpy(&v, t.data(), std::min(t.size(), sizeof v));
        return v;
    };
    constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ULL;
    const std::uint64_t mixed =
        ((eight(name) * kSpread) ^ eight(name.substr(name.size() > 8 ? name.size() - 8 : 0)) ^ name.size()) *
            kSpread ^
        eight(conceptCode);
    // The shift keeps the top 12 bits, a place from 0 to 4095. Two names may share a place: the
    // whole comparison below tells them apart, and the later one replaces the earlier.
    Recent& r = recent_[static_cast<std::size_t>((mixed * kSpread) >> kRecentShift)];
    if (r.filled && r.name == name && r.conceptCode == conceptCode) return r.value;
    makeKey(key_, conceptCode, name);
    auto it = values_.find(key_);
    r.name.assign(name);
    r.conceptCode.assign(conceptCode);
    // Absence is remembered too, as null. The address of a found entry survives rehashing of the
    // map, so it holds until the table is cleared.
    r.value = it == values_.end() ? nullptr : &it->second;
    r.filled = true;
    return r.value;
}

void sortBrackets(std::vector<Bracket>& brackets) {
    auto lowBound = [](const Bracket& b) { return b.hasDesde ? b.desde : -std::numeric_limits<double>::infinity(); };
    // findBracket stops at the first fit, so this order decides between overlapping brackets.
    std::stable_sort(brackets.begin(), brackets.end(),
                     [&](const Bracket& a, const Bracket& b) { return lowBound(a) < lowBound(b); });
}

std::uint8_t findBracket(const std::vector<Bracket>& brackets, std::string_view clase, double base, long year,
                         TimRecord& tim) {
    const std::string_view c = rtrim(clase);
    // The class's table in force: the rows of its latest year not after the
    // run's, else its rows without a year.
    long inForce = 0;
    for (const Bracket& b : brackets)
        if (b.clase == c && b.year > inForce && b.year <= year) inForce = b.year;
    for (const Bracket& b : brackets) {
        if (b.clase != c || b.year != inForce) continue;
        // The lower bound is excluded and the upper included: with brackets 0 to 95 and 95 to 150,
        // a base of 95 falls in the first.
        if (b.hasDesde && !(b.desde < base)) continue;
        if (b.hasHasta && !(base <= b.hasta)) continue;
        // With both bounds open neither test above rejects a NaN, so it is turned away here.
        if (std::isnan(base)) continue;
        tim.CLASE = b.clase;
        tim.DESDE_UVT = b.desde;
        tim.HASTA_UVT = b.hasta;
        tim.TASA = b.tasa;
        tim.DESCUENTO_UVT = b.descuento;
        tim.ADICION_UVT = b.adicion;
        return 1;
    }
    return 0;
}

void addGroupingMember(TextMap<std::size_t>& groupingIndex, GroupsOfConcept& groupsOfConcept,
                       std::string_view grouping, std::string_view conceptCode, bool factorNull, double factor) {
    GroupingMember m;
    // The size is read before the insertion, so groupings get 0, 1, 2 and so on; a known one keeps
    // its index.
    auto [g, added] = groupingIndex.emplace(std::string(rtrim(grouping)), groupingIndex.size());
    (void)added;
    m.grouping = g->second;
    m.factor = factorNull ? 1.0 : factor;
    groupsOfConcept[std::string(rtrim(conceptCode))].push_back(m);
}

double sumMovements(const std::vector<Movement>& v, DayNumber first, DayNumber last, bool quantity) {
    // The binary search needs v sorted by day. For days 10, 20, 20 and 31, the window 20 to 30
    // adds both rows of day 20; a window whose first day is after its last gives 0.
    auto lo = std::lower_bound(v.begin(), v.end(), first, [](const Movement& m, DayNumber d) { return m.day < d; });
    double sum = 0;
    for (auto p = lo; p != v.end() && p->day <= last; ++p) sum += quantity ? p->cantidad : p->valor;
    return sum;
}

}  // namespace srfs::host
