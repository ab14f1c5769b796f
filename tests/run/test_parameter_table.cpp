// The table of parameter definitions against the reads a run makes: every
// parameter the calculation reads is in the table, read with the class texts
// and the concept code the table gives it, and every entry of the table is
// read by some step.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "run/srfs1.h"
#include "state/param_table.h"
#include "tests/run/run_support.h"

namespace srfs::test {
namespace {

// Parameter reads as the reader receives them.
class ReadRecorder : public MemoryServices {
public:
    using MemoryServices::MemoryServices;
    struct Read {
        std::string c1, c2, conceptCode;
        bool flag;
    };
    std::map<std::string, std::vector<Read>> reads;
    std::string VARCPTGEN(std::string_view name, std::string_view c1, std::string_view c2,
                          std::string_view conceptCode, bool flag) override {
        reads[std::string(name)].push_back({std::string(c1), std::string(c2), std::string(conceptCode), flag});
        return MemoryServices::VARCPTGEN(name, c1, c2, conceptCode, flag);
    }
};

TEST(ParameterTable, NamesAreUniqueAndEveryEntryIsDescribed) {
    std::set<std::string> names;
    for (const ParamDef& p : kParameterTable) {
        SCOPED_TRACE(std::string(p.name));
        EXPECT_TRUE(names.insert(rtupper(p.name)).second) << "listed twice";
        EXPECT_FALSE(p.variable.empty());
        EXPECT_FALSE(p.step.empty());
        EXPECT_FALSE(p.meaning.empty());
        EXPECT_TRUE(p.classText == "No" || p.classText == "AG");
        if (p.storage == Storage::Text || p.storage == Storage::CText) { EXPECT_GT(p.width, 0); }
        if (p.fallback.when != Fallback::None) {
            EXPECT_TRUE(!p.fallback.words.empty() || p.fallback.law != nullptr);
        }
        // A value of the law is listed with the others (the reference shows it) and dated from the first rules.
        if (p.fallback.law != nullptr) {
            EXPECT_NE(std::find(std::begin(law::kLawTable), std::end(law::kLawTable), p.fallback.law),
                      std::end(law::kLawTable));
            EXPECT_EQ(p.fallback.law->entries.front().from, 2016);
        }
    }
    for (const LawValue* v : law::kLawTable) {
        SCOPED_TRACE(std::string(v->name));
        for (std::size_t i = 0; i < v->entries.size(); ++i) {
            EXPECT_FALSE(v->entries[i].source.empty());
            if (i > 0) { EXPECT_LT(v->entries[i - 1].from, v->entries[i].from) << "entries out of order"; }
        }
    }
}

// Two employees of the worked example with every optional step switched on:
// a cut-off date of the base and of the exempt income, bonuses with a wage
// base, declared deductions, and a late entrant hired after the end of the
// health window; the rules of 2026.
TEST(ParameterTable, EveryReadIsInTheTableWithItsArgumentsAndEveryEntryIsRead) {
    Fixture f;
    TempFolder dir;
    f.h.syf.PATHBASE = dir.path();
    configureWorkedExample(f);
    ReadRecorder svc(f.h);
    svc.accFn = f.svc.accFn;
    svc.brackets = f.svc.brackets;
    svc.uvt = f.svc.uvt;
    f.h.services = &svc;
    const auto inner = svc.accFn;
    svc.accFn = [inner](std::string_view g, DayNumber a, DayNumber b) {
        return rtrim(g) == "WAG" ? 12'000'000.0 : inner(g, a, b);
    };
    for (const auto& [name, value] :
         std::map<std::string, std::string>{{"RetSemBas", "BAS"},
                                            {"RetAgTik", "TIK"},
                                            {"RetSemPen", "PEN"},
                                            {"PrfAgrup_Cpt_Sl", "SAL"},
                                            {"PrfAgr_Ded_Sl", "SAL"},
                                            {"RetSemDenB", "12"},
                                            {"RetAgBaseTik", "WAG"},
                                            {"RetAgrupBaseViv", "SAL"},
                                            {"RetFechaCorte", std::to_string(D(2016, 3, 31))},
                                            {"PrfFechaCorteE", std::to_string(D(2016, 3, 31))},
                                            {"Prf:Fechafin", std::to_string(D(2016, 3, 31))},
                                            {"Prf:VerPerAct", "S"},
                                            {"PRF:Vrb_Dep", "3"}})
        svc.set(name, value);
    f.db.prfRows[0].Vrb_Sld = 1;
    f.db.prfRows[0].N_Var_Trab = 2;
    svc.workVars = {{1, 100'000}, {2, 200'000}, {3, 1}};
    f.db.empRows.push_back(empRow("E1", D(2010, 1, 1)));
    f.db.empRows.push_back(empRow("E2", D(2016, 5, 2)));
    svc.uvt["2015"] = 28'279;
    // Under a later rule set, which has every step of the 2016 rules and the
    // voluntary contributions besides.
    f.h.syf.REGLAS = "2026";
    {
        host::CurrentScope scope(f.h);
        SRFS1();
    }
    ASSERT_FALSE(f.h.summary.runFailed);

    for (const auto& [name, reads] : svc.reads) {
        SCOPED_TRACE(name);
        const ParamDef* def = nullptr;
        for (const ParamDef& p : kParameterTable)
            if (p.name == name) def = &p;
        ASSERT_NE(def, nullptr) << "read but not in the table";
        for (const auto& r : reads) {
            EXPECT_EQ(r.c1, def->classText);
            EXPECT_EQ(r.c2, def->classText);
            // The run copies the concept into GLO:TAB_C first, so both ways give
            // the concept's code (the step tests tell the two apart).
            EXPECT_EQ(r.conceptCode, f.h.cpt.Concepto.str());
            EXPECT_EQ(r.flag, def->conceptCode != ConceptSource::TabCNoFlag);
        }
    }
    for (const ParamDef& p : kParameterTable)
        EXPECT_TRUE(svc.reads.count(std::string(p.name))) << p.name << " is in the table but no step read it";
}

}  // namespace
}  // namespace srfs::test
