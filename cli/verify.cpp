// `srfs1 verify CASES...`: worked cases as data. Each case is one employee's
// situation over the first semester of a tax year and the figures the law
// gives for it; the case is calculated in a throwaway database of its own
// (the company of cli/demo/year_company.h, with the law's UVT values and
// tables) and every figure that differs is told.
//
// A case file holds one case, or several as YAML documents separated by
// "---":
//
//   name: the 25 % exempt income at its cap of 790 UVT a year
//   source: ET art. 206 num. 10 (Ley 2277 de 2022 art. 2)
//   year: 2026            # the tax year (its UVT); the semester January-June
//   rules: 2026           # optional: the rule set, default the tax year
//   employee:             # monthly amounts (see YearPay)
//     salary: 20000000
//   expect:               # any of these
//     uvt: 52374
//     taxable_base: 14952045   # monthly taxable base in pesos (within one peso)
//     base_uvt: 285.49         # the same in UVT (within 0.01)
//     percentage: 16.79        # within 0.01
//     exempt: 20687730         # exempt income of the window (within one peso)
//     global_cut: 0            # what the global cap took off (within one peso)
#include <fmt/format.h>
#include <stdlib.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/company.h"
#include "cli/database.h"
#include "cli/demo/year_company.h"
#include "cli/parser_text.h"
#include "cli/records/run_record.h"
#include "cli/run_once.h"
#include "cli/temp_folder.h"
#include "host/i18n.h"
#include "host/sqlite/sqlite_host.h"
#include "host/text.h"
#include "state/picture.h"

namespace srfs::cli {

namespace fs = std::filesystem;

namespace {

struct Expected {
    const char* key;     // in the case file
    const char* figure;  // in the run's record
    double tolerance;
};

// clang-format off
constexpr Expected kExpected[] = {
    {"uvt", "RetVlrUVT", 0.005},
    {"taxable_base", "RPT:BASE_GRAVM", 1},
    {"base_uvt", "wBaseTabla$", 0.005},
    {"percentage", "RPT:RFTE_ACT", 0.005},
    {"exempt", "RPT:SLR_EXN", 1},
    {"global_cut", "wCorteGlobal$", 1},
};
// clang-format on

struct Case {
    std::string file, name, source;
    int year = 0;
    std::string rules;
    YearPay pay;
    std::map<std::string, double> expect;
};

double number(const YAML::Node& n, const std::string& where) {
    try {
        return n.as<double>();
    } catch (const YAML::Exception&) { throw UsageError(_f("{}: '{}' is not a number.", where, n.Scalar())); }
}

Case readCase(const YAML::Node& doc, const std::string& file, int index) {
    Case c;
    c.file = file;
    const std::string where = index > 0 ? fmt::format("{} (case {})", file, index + 1) : file;
    if (!doc.IsMap())
        throw UsageError(_f("{}: a case is a mapping of name, source, year, employee and expect.", where));
    c.name = doc["name"] ? doc["name"].as<std::string>() : where;
    c.source = doc["source"] ? doc["source"].as<std::string>() : std::string();
    if (!doc["year"]) throw UsageError(_f("{}: the case has no year.", where));
    c.year = static_cast<int>(number(doc["year"], where + ": year"));
    if (doc["rules"]) c.rules = doc["rules"].as<std::string>();
    const YAML::Node e = doc["employee"];
    if (!e || !e.IsMap() || !e["salary"]) throw UsageError(_f("{}: the case has no employee with a salary.", where));
    const std::pair<const char*, double*> amounts[] = {
        {"salary", &c.pay.salary},   {"pension", &c.pay.pension},     {"health", &c.pay.health},
        {"afc", &c.pay.afc},         {"voluntary", &c.pay.voluntary}, {"rais", &c.pay.rais},
        {"housing", &c.pay.housing}, {"prepaid", &c.pay.prepaid},
    };
    for (const auto& item : e) {
        const std::string key = item.first.as<std::string>();
        if (key == "dependents") {
            c.pay.dependents = item.second.as<bool>();
            continue;
        }
        bool known = false;
        for (const auto& [name, target] : amounts)
            if (key == name) {
                *target = number(item.second, fmt::format("{}: employee.{}", where, key));
                known = true;
            }
        if (!known) throw UsageError(_f("{}: the employee has no item '{}'.", where, key));
    }
    const YAML::Node x = doc["expect"];
    if (!x || !x.IsMap() || x.size() == 0) throw UsageError(_f("{}: the case expects nothing.", where));
    for (const auto& item : x) {
        const std::string key = item.first.as<std::string>();
        bool known = false;
        for (const Expected& k : kExpected) known = known || key == k.key;
        if (!known) throw UsageError(_f("{}: '{}' is not a figure a case can expect.", where, key));
        c.expect[key] = number(item.second, fmt::format("{}: expect.{}", where, key));
    }
    return c;
}

std::vector<Case> readCases(const std::string& file) {
    std::vector<YAML::Node> docs;
    try {
        docs = YAML::LoadAllFromFile(file);
    } catch (const YAML::BadFile&) {
        throw UsageError(_f("The case file {} cannot be read.", file));
    } catch (const YAML::Exception& e) {
        throw UsageError(_f("The case file {} is not valid YAML ({}).", file, e.what()));
    }
    std::vector<Case> cases;
    for (std::size_t i = 0; i < docs.size(); ++i)
        if (!docs[i].IsNull()) cases.push_back(readCase(docs[i], file, docs.size() > 1 ? static_cast<int>(i) : 0));
    if (cases.empty()) throw UsageError(_f("The case file {} holds no case.", file));
    return cases;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The figures the run recorded for the case's employee.
std::map<std::string, double> runCase(const Case& c) {
    const TempFolder temp("srfs1-verify");
    if (!temp.made()) throw UsageError(_("Cannot create a temporary folder for the case."));
    const std::string& folder = temp.path();
    const std::string dbPath = folder + "case.db";
    host::initDatabase(dbPath);
    {
        Db db = Db::openOurs(dbPath);
        db.beginWrite();
        yearCompany(db);
        yearEmployee(db, "1", "CASO", "VERIFICACION", c.year, c.pay);
        db.exec("COMMIT");
        storeCompanyName(db, dbPath, "VERIFICACION");
    }
    RunOptions o;
    o.from = fmt::format("{:04d}-01-01", c.year);
    o.to = fmt::format("{:04d}-06-30", c.year);
    o.year = fmt::format("{:04d}", c.year);
    o.rules = c.rules;
    o.web = true;
    o.user = "verify";
    o.company = "VERIFICACION";
    o.pathbase = folder;
    o.yes = true;
    const RunResult r = runOnce(dbPath, o, {});
    std::map<std::string, double> figures;
    Db db = openRecord(dbPath);
    Stmt s = db.prepare("SELECT FIGURES, FIGURES_PACKED, FATE, coalesce(REASON, '') FROM SRFS_RUN_EMP WHERE RUN = ?");
    s.bind(1, r.runId);
    if (!s.step()) throw UsageError(_f("{}: the run of the case calculated nobody.", c.name));
    for (const std::string& line : splitLines(recordedFigures(s, 0))) {
        const auto space = line.rfind(' ');
        if (space == std::string::npos) continue;
        figures[line.substr(0, space)] = parseNumber(line.substr(space + 1));
    }
    return figures;
}

}  // namespace

int cmdVerify(const std::vector<std::string>& files) {
    std::vector<Case> cases;
    for (const std::string& f : files)
        for (Case& c : readCases(f)) cases.push_back(std::move(c));
    long failed = 0;
    for (const Case& c : cases) {
        const auto figures = runCase(c);
        std::vector<std::string> differ;
        for (const Expected& k : kExpected) {
            const auto want = c.expect.find(k.key);
            if (want == c.expect.end()) continue;
            const auto got = figures.find(k.figure);
            const double value = got == figures.end() ? 0 : got->second;
            if (!(std::fabs(value - want->second) <= k.tolerance))
                differ.push_back(
                    _f("{} is {}, the case expects {}", k.key, traceNumber(value), traceNumber(want->second)));
        }
        if (differ.empty()) {
            std::printf("%s\n", _f("ok      {} ({})", c.name, c.file).c_str());
            continue;
        }
        ++failed;
        std::printf("%s\n", _f("DIFFERS {} ({})", c.name, c.file).c_str());
        for (const std::string& d : differ) std::printf("        %s\n", d.c_str());
        if (!c.source.empty()) std::printf("        %s\n", _f("source: {}", c.source).c_str());
    }
    std::printf("%s\n", n_f("{} case, {} differ", "{} cases, {} differ", cases.size(), cases.size(), failed).c_str());
    return failed == 0 ? 0 : 1;
}

Command addVerifyCommand(CLI::App& app) {
    auto files = std::make_shared<std::vector<std::string>>();
    auto* cmd = app.add_subcommand(
        "verify", _("Calculate worked cases (YAML files) each in a throwaway database and tell what differs"));
    cmd->add_option("CASES", *files, _("Case files (YAML)"))->required();
    return {cmd, [files] { return cmdVerify(*files); }};
}

}  // namespace srfs::cli
