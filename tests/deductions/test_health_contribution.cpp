// Mandatory health contribution: the health window and its moves, the total
// and its cap, the monthly amount and the employee variable that stores it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deductions/deductions.h"
#include "tests/deductions/trace_ways.h"
#include "tests/support/fixture.h"

namespace srfs {
namespace {

using test::D;
using test::Fixture;
using test::Way;

using Params = std::vector<std::pair<std::string, std::string>>;

// An employee hired long before the window 2016-01-01..2016-06-30; health
// denominator configured as 6; a previous employee left Denom_3$ at 4.
struct HealthFixture : Fixture {
    // Sets the state the cases share and hands params to the settings; the test calls DED_SAL
    // itself, so it can still change fields in between. Denom_3 starts at 4 while the configured
    // denominators are 6, so a 6 afterwards shows that the revision ran and a 4 that it was not
    // reached.
    explicit HealthFixture(const Params& params, bool trace = false) {
        // The code AUX-9 is what a newly created row of the employee variable is expected to
        // carry.
        employee("E001", D(2010, 1, 1)).COD_AUX = "AUX-9";
        RunState& r = *rs;
        r.RetDebug = trace ? 1 : 0;
        r.DENOM_1 = 6;
        r.PrfDenomina_1 = 6;
        r.PrfDenomina_3 = 6;
        r.Denom_3 = 4;
        // "N" lets the amount be stored; "S" or "s" would refuse it and leave no row to check.
        r.RetSinActEMP = "N";
        for (const auto& [k, v] : params) svc.set(k, v);
    }
    // Finds the row stored for E001 under the given variable name, or gives nullptr when there is
    // none. The pointer leads into db.emv and is no copy, so it must not be used after the fixture
    // is gone.
    const host::EmvRecord* row(const std::string& variable) const {
        auto it = db.emv.find({"E001", variable});
        return it == db.emv.end() ? nullptr : &it->second;
    }
};

// One row of the table for DED_SAL over the default window. The cases use designated initializers,
// which must follow the order of these fields, so moving a field means reordering the cases as
// well.
struct AmountCase {
    std::string name;
    Params params = {};  // besides the grouping "SAL" and the variable "DEDSALUD"
    double total;        // health total of the window
    std::string grouping = "SAL";
    // expected
    double wDedsld;
    // Text of 14 characters, right-aligned with thousands separators and two decimals; a zero
    // amount shows as blanks.
    std::string basesal;  // RPT:BASESAL as stored
    double denom3;        // 4 = not revised
    std::string stored;   // EMV:VALOR; empty = no row
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of AmountCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const AmountCase& c, std::ostream* os) { *os << c.name; }

class HealthAmount : public ::testing::TestWithParam<AmountCase> {};

// Runs DED_SAL once and follows the amount to the places it reaches: wDedsld, the report and the
// stored row. The monthly amount is the total, cut to the cap if there is one, divided by the
// revised Denom_3; 7,200,000 over 6 gives 1,200,000.
TEST_P(HealthAmount, TotalCapAndMonthlyAmount) {
    const AmountCase& c = GetParam();
    Params params = c.params;
    params.emplace_back("PrfAgrup_Cpt_Sl", c.grouping);
    params.emplace_back("Prf:VaribSldObl", "DEDSALUD");
    HealthFixture f(params);
    // No Prf:Fechaini or Prf:Fechafin is configured in these cases, so the request goes out for
    // the employee's own window and the total is registered under exactly those dates.
    f.svc.setAcc("SAL", D(2016, 1, 1), D(2016, 6, 30), c.total);
    RunState& rs = *f.rs;
    DED_SAL(rs);

    // Stopping early on a blank grouping or on a total of 0 is a normal end, so ERR stays 0 there
    // too.
    EXPECT_EQ(rs.ERR, 0);
    EXPECT_DOUBLE_EQ(rs.wDedsld, c.wDedsld);
    EXPECT_EQ(rs.rpt.BASESAL.text(), c.basesal);
    EXPECT_DOUBLE_EQ(rs.Denom_3, c.denom3);
    const host::EmvRecord* r = f.row("DEDSALUD");
    if (c.stored.empty()) {
        EXPECT_EQ(r, nullptr);
    } else {
        // ASSERT and not EXPECT, because the next checks dereference r.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->VALOR.str(), c.stored);
        EXPECT_EQ(r->COD_AUX.str(), "AUX-9");
    }
    // A blank grouping ends the step before an accumulation is requested; otherwise one request
    // covers the whole window.
    EXPECT_EQ(f.svc.accCalls.size(), c.grouping.empty() ? 0u : 1u);
}

const std::string kBlank(14, ' ');

// With a cap of 1,000,000 and a denominator of 6 the limit is 6,000,000: 7,200,000 is cut to it
// and gives 1,000,000 a month, while 5,400,000 stays and gives 900,000. A total of 0 stops with
// "N" before the revision, so Denom_3 stays 4 and no row appears; with "s" it goes on and stores
// 0. A negative total counts as 0 for the amount, though BASESAL keeps -50,000 when no cap step
// follows. The names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Cases, HealthAmount,
                         ::testing::Values(AmountCase{.name = "BlankGrouping",
                                                      .total = 600'000,
                                                      .grouping = "",
                                                      .wDedsld = 0,
                                                      .basesal = kBlank,
                                                      .denom3 = 4,
                                                      .stored = ""},
                                           AmountCase{.name = "NoCapMonthlyAmount",
                                                      .total = 7'200'000,
                                                      .wDedsld = 1'200'000,
                                                      .basesal = "  7,200,000.00",
                                                      .denom3 = 6,
                                                      .stored = "1200000"},
                                           // "RetTopeSalud" 1,000,000 a month: 6,000,000 for the window.
                                           AmountCase{.name = "Capped",
                                                      .params = {{"RetTopeSalud", "1000000"}},
                                                      .total = 7'200'000,
                                                      .wDedsld = 1'000'000,
                                                      .basesal = "  6,000,000.00",
                                                      .denom3 = 6,
                                                      .stored = "1000000"},
                                           AmountCase{.name = "UnderTheCap",
                                                      .params = {{"RetTopeSalud", "1000000"}},
                                                      .total = 5'400'000,
                                                      .wDedsld = 900'000,
                                                      .basesal = "  5,400,000.00",
                                                      .denom3 = 6,
                                                      .stored = "900000"},
                                           AmountCase{.name = "ZeroTotalStops",
                                                      .params = {{"Prf:SldVlrCero", "N"}},
                                                      .total = 0,
                                                      .wDedsld = 0,
                                                      .basesal = kBlank,
                                                      .denom3 = 4,
                                                      .stored = ""},
                                           AmountCase{.name = "ZeroTotalGoesOnWithLowerCaseS",
                                                      .params = {{"Prf:SldVlrCero", "s"}},
                                                      .total = 0,
                                                      .wDedsld = 0,
                                                      .basesal = kBlank,
                                                      .denom3 = 6,
                                                      .stored = "0"},
                                           AmountCase{.name = "NegativeTotalKeepsItsReport",
                                                      .total = -50'000,
                                                      .wDedsld = 0,
                                                      .basesal = "    -50,000.00",
                                                      .denom3 = 4,
                                                      .stored = ""},
                                           // Going on with 0 under a cap: the cap step writes the 0 to the report.
                                           AmountCase{.name = "NegativeTotalUnderACap",
                                                      .params = {{"Prf:SldVlrCero", "S"},
                                                                 {"RetTopeSalud", "1000000"}},
                                                      .total = -50'000,
                                                      .wDedsld = 0,
                                                      .basesal = kBlank,
                                                      .denom3 = 6,
                                                      .stored = "0"}),
                         [](const auto& info) { return info.param.name; });

// One row for the choice of the window: entry is the date that may move the start, and start and
// end are what both prf and the accumulation request must show afterwards.
struct WindowCase {
    std::string name;
    Params params = {};
    DayNumber entry;
    bool earlierService = false;  // Ret:VerEMR "S" with days found
    // expected
    DayNumber start;
    DayNumber end;
    int moved;  // LOC:MOVDENSAL
    // True where Prf:FechafinN must be read, which happens when the start moves past the
    // configured end and Prf:VerPerAct is "S".
    bool endReplacementRead = false;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class HealthWindow : public ::testing::TestWithParam<WindowCase> {};

// Checks the window in prf, the move flag and the dates of the accumulation request, so a start
// that moves in prf but does not reach the request fails the case.
TEST_P(HealthWindow, StartMovesToTheEntryDate) {
    const WindowCase& c = GetParam();
    Params params = c.params;
    params.emplace_back("PrfAgrup_Cpt_Sl", "SAL");
    HealthFixture f(params);
    // Answers the same total for whatever window is asked, so a wrong window shows in the recorded
    // request and not as a total of 0 that would stop the step.
    f.svc.accFn = [](std::string_view, DayNumber, DayNumber) { return 1'200'000.0; };
    f.h.emp.F_ANTIGUEDAD = c.entry;
    RunState& rs = *f.rs;
    // VerEMR "S" together with a positive DiaMulR leads to DIASLAB 1, and that keeps the start
    // where it is although the entry date lies inside the window.
    if (c.earlierService) {
        rs.ret.VerEMR = "S";
        rs.DiaMulR = 30;
    }
    DED_SAL(rs);

    EXPECT_EQ(rs.prf.Fechaini, c.start);
    EXPECT_EQ(rs.prf.Fechafin, c.end);
    EXPECT_EQ(rs.loc.MOVDENSAL, c.moved);
    EXPECT_EQ(rs.DIASLAB, c.earlierService ? 1 : 0);
    EXPECT_EQ(f.svc.reads("Prf:FechafinN"), c.endReplacementRead ? 1 : 0);
    // Guards the two index accesses that follow.
    ASSERT_EQ(f.svc.accCalls.size(), 1u);
    EXPECT_EQ(f.svc.accCalls[0].first, c.start);
    EXPECT_EQ(f.svc.accCalls[0].last, c.end);
}

// Settings are text, so the dates are passed as day numbers in decimal. The end, 31 December, lies
// beyond the employee's own 30 June, which shows that a configured window replaces the default.
const Params kYear = {{"Prf:Fechaini", std::to_string(D(2016, 1, 1))},
                      {"Prf:Fechafin", std::to_string(D(2016, 12, 31))}};
// Takes p by value, so the shared constants it is called with stay unchanged, and appends the
// extra settings behind the base ones.
Params with(Params p, std::initializer_list<std::pair<std::string, std::string>> more) {
    p.insert(p.end(), more);
    return p;
}

// With "S" in Prf:NoVerAnt the start moves to an entry inside the window, 15.03.2016, but not to
// 15.01.2017, which lies after the end 31.12.2016. With "s" or no value it moves past the end too,
// leaving a start later than the end unless Prf:VerPerAct is "S" and Prf:FechafinN supplies
// 30.06.2017. EntryInsideBlank also has Prf:VerPerAct "S", but its entry does not pass the end, so
// the replacement is not read.
INSTANTIATE_TEST_SUITE_P(
    Cases, HealthWindow,
    ::testing::Values(WindowCase{.name = "DefaultsToTheEmployeesWindow",
                                 .entry = D(2010, 1, 1),
                                 .start = D(2016, 1, 1),
                                 .end = D(2016, 6, 30),
                                 .moved = 0},
                      WindowCase{.name = "EntryInsideWithS",
                                 .params = with(kYear, {{"Prf:NoVerAnt", "S"}}),
                                 .entry = D(2016, 3, 15),
                                 .start = D(2016, 3, 15),
                                 .end = D(2016, 12, 31),
                                 .moved = 1},
                      WindowCase{.name = "EntryAfterTheEndWithS",
                                 .params = with(kYear, {{"Prf:NoVerAnt", "S"}}),
                                 .entry = D(2017, 1, 15),
                                 .start = D(2016, 1, 1),
                                 .end = D(2016, 12, 31),
                                 .moved = 0},
                      WindowCase{.name = "EntryInsideBlank",
                                 .params = with(kYear, {{"Prf:VerPerAct", "S"}}),
                                 .entry = D(2016, 3, 15),
                                 .start = D(2016, 3, 15),
                                 .end = D(2016, 12, 31),
                                 .moved = 1},
                      // Lower-case "s" is not "S": the start moves to any later entry date.
                      WindowCase{.name = "EntryAfterTheEndLowerCaseS",
                                 .params = with(kYear, {{"Prf:NoVerAnt", "s"}}),
                                 .entry = D(2017, 1, 15),
                                 .start = D(2017, 1, 15),
                                 .end = D(2016, 12, 31),
                                 .moved = 1},
                      WindowCase{.name = "EntryAfterTheEndNewEnd",
                                 .params = with(kYear, {{"Prf:VerPerAct", "S"},
                                                        {"Prf:FechafinN", std::to_string(D(2017, 6, 30))}}),
                                 .entry = D(2017, 1, 15),
                                 .start = D(2017, 1, 15),
                                 .end = D(2017, 6, 30),
                                 .moved = 1,
                                 .endReplacementRead = true},
                      WindowCase{.name = "EarlierServiceKeepsTheStart",
                                 .params = with(kYear, {{"Prf:NoVerAnt", "S"}}),
                                 .entry = D(2016, 3, 15),
                                 .earlierService = true,
                                 .start = D(2016, 1, 1),
                                 .end = D(2016, 12, 31),
                                 .moved = 0}),
    [](const auto& info) { return info.param.name; });

// The trace of the cap case, with the lines of the revision between.
TEST(HealthContribution, TraceOfTheCapAndTheStoring) {
    HealthFixture f({{"PrfAgrup_Cpt_Sl", "SAL"}, {"Prf:VaribSldObl", "DEDSALUD"}, {"RetTopeSalud", "1000000"}}, true);
    f.svc.setAcc("SAL", D(2016, 1, 1), D(2016, 6, 30), 7'200'000);
    DED_SAL(*f.rs);
    const std::string emp = fitText("E001", 20);
    // These are beginnings of lines, so whatever follows them is left open. The figures trace the
    // cap: 1,000,000 times 6 gives 6,000,000, which replaces 7,200,000 as the base, and 6,000,000
    // over 6 gives the 1,000,000 that is stored.
    const std::vector<std::string> expected = {
        " PrfAgrup_Cpt_SL SAL  Prf:VaribSldObl DEDSALUD",
        " DED_SAL Deduciones Salud wDedsld$ 7200000 de Agrupacion SAL  entre el 01.01.2016 y el 30.06.2016",
        " Antes de REV_DENOM wDedsld$ 7200000 Denom_3$ 4 RteBaseMes",
        " -------REVISA DENOMINADOR 3 ",
        " TOPE_SALUD RetTopeSalud 1000000 wDedsld$ 7200000 divisor 6",
        " NUEVO TOPE_SALUD RetTopeSalud 6000000 wDedsld$ 7200000 divisor 6",
        " NUEVO wDedsld$ 6000000 BASE SALUD 6000000",
        " Despues de REV_DENOM wDedsld$ 1000000 divisor 6 RteBaseMes",
        " INICIA ACTUALIZA_VARI Despues Deduciones Salud 1000000 Prf:VaribSldObl DEDSALUD",
        " ADD EMPV " + emp + " VALOR SALUD 1000000 ERROR   RetSinActEMP N",
        " FIN ACTUALIZA_VARI EMPLEADO " + emp + " VALOR SALUD 1000000 Prf:VaribSldObl DEDSALUD",
    };
    // The search carries on from the last match, so the rows must come in this order while others
    // may stand between them. The index is not moved past a match, which works because no expected
    // text is the beginning of another.
    std::size_t at = 0;
    for (const auto& text : expected) {
        while (at < f.db.rru.size() && f.db.rru[at].rfind(text, 0) != 0) ++at;
        ASSERT_LT(at, f.db.rru.size()) << "missing or out of order: " << text;
    }
    // Dates not configured yet show as blanks; the two options at their widths.
    const std::string noDate(10, ' ');
    // This line is written before the defaults are taken: the configured dates are still blank,
    // while F_I$ and LOC:F_FIN already show the employee's window that the later lines use.
    EXPECT_TRUE(f.db.hasRow(" Para el Empleado E001 EN DED_SAL Prf:Fechaini " + noDate + " Prf:Fechafin " + noDate +
                            " F_I$ 01.01.2016 LOC:F_FIN 30.06.2016 Prf:VaribSldObl DEDSALUD Prf:NoVerAnt " +
                            std::string(5, ' ') + " Prf:VerPerAct"));
}

// Runs twice against the same database: the first run creates the row, the second finds it under
// the same cut name. 600,000 over 6 gives 100,000, then 900,000 over 6 gives 150,000.
TEST(HealthContribution, VariableNameCutTo20AndCodeOnlyOnCreation) {
    const std::string name25 = "SALUD_OBLIGATORIA_MENSUAL";
    HealthFixture f({{"PrfAgrup_Cpt_Sl", "SAL"}, {"Prf:VaribSldObl", name25}});
    f.svc.setAcc("SAL", D(2016, 1, 1), D(2016, 6, 30), 600'000);
    DED_SAL(*f.rs);
    // The first 20 characters are SALUD_OBLIGATORIA_ME.
    const host::EmvRecord* r = f.row(name25.substr(0, 20));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->VALOR.str(), "100000");
    EXPECT_EQ(r->COD_AUX.str(), "AUX-9");
    // One row in all, so nothing was stored under the full name as well.
    EXPECT_EQ(f.db.emv.size(), 1u);

    // A second run: only the value changes, the row keeps its code.
    f.newRun();
    // Taken after newRun and given its denominators and update flag again. The settings are not
    // repeated, so this run relies on newRun keeping them as well as the stored row.
    RunState& rs = *f.rs;
    rs.DENOM_1 = 6;
    rs.PrfDenomina_3 = 6;
    rs.RetSinActEMP = "N";
    // A different code makes an overwrite visible: the row must still say AUX-9 afterwards.
    f.h.emp.COD_AUX = "AUX-NEW";
    f.svc.setAcc("SAL", D(2016, 1, 1), D(2016, 6, 30), 900'000);
    DED_SAL(rs);
    r = f.row(name25.substr(0, 20));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->VALOR.str(), "150000");
    EXPECT_EQ(r->COD_AUX.str(), "AUX-9");
    EXPECT_EQ(f.db.emv.size(), 1u);
}

// Both "s" and "S" refuse here, unlike Prf:NoVerAnt, where the case of the letter matters; "V" and
// "N" let the row be written.
TEST(HealthContribution, UpdateFlagRefusesTheStoring) {
    for (const char* flag : {"s", "S", "V", "N"}) {
        // A new fixture for each flag, so a row stored under one flag cannot affect the check for
        // the next.
        HealthFixture f({{"PrfAgrup_Cpt_Sl", "SAL"}, {"Prf:VaribSldObl", "DEDSALUD"}}, true);
        f.svc.setAcc("SAL", D(2016, 1, 1), D(2016, 6, 30), 600'000);
        f.rs->RetSinActEMP = flag;
        DED_SAL(*f.rs);
        // The comparison goes through std::string because flag is a const char* and == on it would
        // compare addresses.
        const bool refused = std::string(flag) == "s" || std::string(flag) == "S";
        EXPECT_EQ(f.row("DEDSALUD") == nullptr, refused) << flag;
        EXPECT_EQ(f.db.hasRow(std::string(" No graba Variable de empleado para Salud porque no es permitido "
                                          "actualizar RetSinActEMP ") +
                              flag),
                  refused)
            << flag;
        // The refusal concerns the row alone: 600,000 over 6 still gives 100,000 in wDedsld.
        EXPECT_DOUBLE_EQ(f.rs->wDedsld, 100'000) << flag;
    }
}

// Failed writes are written to the trace whatever the switch, before the
// line of the operation; the amount stays the employee's.
TEST(HealthContribution, FailedAddAndPutAreTraced) {
    {
        HealthFixture f({{"PrfAgrup_Cpt_Sl", "SAL"}, {"Prf:VaribSldObl", "DEDSALUD"}});
        f.svc.setAcc("SAL", D(2016, 1, 1), D(2016, 6, 30), 600'000);
        // With tracing off no trace line is added first, so add number 1 is the one of the
        // employee variable.
        f.db.failAdd = 1;
        DED_SAL(*f.rs);
        EXPECT_EQ(f.db.rru, std::vector<std::string>{" en add ERROR Error en ADD EMV 90"});
        EXPECT_EQ(f.row("DEDSALUD"), nullptr);
        EXPECT_DOUBLE_EQ(f.rs->wDedsld, 100'000);
        // A failed store, unlike a zero divisor, does not stop the employee.
        EXPECT_EQ(f.rs->ERR, 0);
    }
    {
        // Traced: the failure line, then the add's line with the add's error.
        const auto run = [](int failAdd) {
            // On the heap, so that the finished run can be returned by handing over the pointer,
            // without copying or moving the fixture.
            auto f =
                std::make_unique<HealthFixture>(Params{{"PrfAgrup_Cpt_Sl", "SAL"}, {"Prf:VaribSldObl", "DEDSALUD"}},
                                                true);
            f->svc.setAcc("SAL", D(2016, 1, 1), D(2016, 6, 30), 600'000);
            f->db.failAdd = failAdd;
            DED_SAL(*f->rs);
            return f;
        };
        // Trace lines are adds too, so the number of the variable's add has to be measured. A run
        // without failure counts the rows before " ADD EMPV ", and the add that must fail is the
        // next one: with 9 rows before it, for instance, failAdd would be 10.
        const auto ok = run(0);
        std::size_t rowsBefore = 0;
        while (rowsBefore < ok->db.rru.size() && ok->db.rru[rowsBefore].rfind(" ADD EMPV ", 0) != 0) ++rowsBefore;
        ASSERT_LT(rowsBefore, ok->db.rru.size());
        const auto f = run(static_cast<int>(rowsBefore) + 1);  // the add of the employee variable
        // The failure line comes right after those rows, followed by the line of the operation and
        // the closing line, hence three more.
        ASSERT_EQ(f->db.rru.size(), rowsBefore + 3);
        EXPECT_EQ(f->db.rru[rowsBefore], " en add ERROR Error en ADD EMV 90");
        EXPECT_EQ(f->db.rru[rowsBefore + 1],
                  " ADD EMPV " + fitText("E001", 20) + " VALOR SALUD 100000 ERROR Error en ADD EMV RetSinActEMP N");
        EXPECT_EQ(f->db.rru[rowsBefore + 2].rfind(" FIN ACTUALIZA_VARI ", 0), 0u);
        EXPECT_EQ(f->row("DEDSALUD"), nullptr);
    }
    {
        HealthFixture f({{"PrfAgrup_Cpt_Sl", "SAL"}, {"Prf:VaribSldObl", "DEDSALUD"}}, true);
        f.svc.setAcc("SAL", D(2016, 1, 1), D(2016, 6, 30), 600'000);
        // An existing row steers the step to the put instead of the add. Its "5" differs from the
        // 100000 to be written, so a put that went through would show.
        host::EmvRecord old;
        old.EMPLEADO = "E001";
        old.VARIABLE = "DEDSALUD";
        old.VALOR = "5";
        f.db.emv[{"E001", "DEDSALUD"}] = old;
        f.db.failPut = 1;
        DED_SAL(*f.rs);
        const auto fail = f.db.rowsWith(" en Put ERROR Error en PUT EMV 90");
        ASSERT_EQ(fail.size(), 1u);
        // Both start at 0, so the comparison fails if the PUT line is absent; the failure line is
        // already known to be there exactly once.
        std::size_t failAt = 0, putAt = 0;
        for (std::size_t i = 0; i < f.db.rru.size(); ++i) {
            if (f.db.rru[i].rfind(" en Put ERROR ", 0) == 0) failAt = i;
            if (f.db.rru[i].rfind(" PUT EMPV ", 0) == 0) putAt = i;
        }
        EXPECT_LT(failAt, putAt);
        EXPECT_EQ(f.row("DEDSALUD")->VALOR.str(), "5");
    }
}

TEST(HealthContribution, ZeroHealthDenominatorStopsTheEmployee) {
    HealthFixture f({{"PrfAgrup_Cpt_Sl", "SAL"}, {"Prf:VaribSldObl", "DEDSALUD"}});
    f.svc.setAcc("SAL", D(2016, 1, 1), D(2016, 6, 30), 600'000);
    RunState& rs = *f.rs;
    // The constructor set each of these three to 6, so all of them are cleared. Denom_3 still
    // holds its leftover 4 when the step starts, so ERR 2 also shows that the old value is not
    // used as the divisor.
    rs.PrfDenomina_3 = 0;
    rs.PrfDenomina_1 = 0;
    rs.DENOM_1 = 0;
    DED_SAL(rs);
    EXPECT_EQ(rs.ERR, 2);
    EXPECT_EQ(f.row("DEDSALUD"), nullptr);
    // Tracing is off in this fixture, yet the line must be there.
    EXPECT_TRUE(f.db.hasRow(" Empleado no calculable, divisor en cero Denom_3$"));
}

// A late entrant whose window start moves to the entry date, a total of 0
// that the policy goes on with, and an existing row written back: every trace
// line of the health contribution, in the order the steps write them, and the
// way each is written (the storing lines from the look-up of the row on are
// appended directly, without the failure handling).
struct LateEntrant {
    std::unique_ptr<HealthFixture> f;
    // The whole run happens in the constructor, so a LateEntrant is a finished result to inspect.
    // With failAdd 0 no add fails; a positive number picks the add that does.
    explicit LateEntrant(int failAdd) {
        f = std::make_unique<HealthFixture>(Params{{"PrfAgrup_Cpt_Sl", "SAL"},
                                                   {"Prf:VaribSldObl", "DEDSALUD"},
                                                   {"Prf:Fechaini", std::to_string(D(2016, 1, 1))},
                                                   {"Prf:Fechafin", std::to_string(D(2016, 6, 30))},
                                                   {"Prf:NoVerAnt", "S"},
                                                   {"Prf:SldVlrCero", "s"},
                                                   {"Prf:VerPerAct", "N"}},
                                            true);
        f->h.emp.F_ANTIGUEDAD = D(2016, 3, 15);
        f->rs->RteBaseMes = "S";
        // Registered from 15.03.2016, the moved start, because the request is made after the
        // window has been settled.
        f->svc.setAcc("SAL", D(2016, 3, 15), D(2016, 6, 30), 0);
        host::EmvRecord old;
        old.EMPLEADO = "E001";
        old.VARIABLE = "DEDSALUD";
        old.VALOR = "5";
        // Differs from the employee's AUX-9, so the test can see that the put leaves the code
        // alone.
        old.COD_AUX = "OLD";
        f->db.emv[{"E001", "DEDSALUD"}] = old;
        f->db.failAdd = failAdd;
        DED_SAL(*f->rs);
    }
    // The trace without the lines of the health-denominator revision, which
    // come between " Antes de REV_DENOM" and the cap step.
    std::vector<std::string> ownLines() const {
        std::vector<std::string> rows;
        bool inRevision = false;
        // The order of the checks keeps both border lines: the cap line ends the gap before it is
        // pushed, and the line ahead of the revision is pushed before the gap opens.
        for (const std::string& r : f->db.rru) {
            if (r.rfind(" TOPE_SALUD ", 0) == 0) inRevision = false;
            if (!inRevision) rows.push_back(r);
            if (r.rfind(" Antes de REV_DENOM ", 0) == 0) inRevision = true;
        }
        return rows;
    }
};

TEST(HealthContribution, TraceOfALateEntrantGoingOnWithZero) {
    LateEntrant run(0);
    const RunState& rs = *run.f->rs;
    const std::string emp = fitText("E001", 20);
    const std::string var = fitText("DEDSALUD", 35);
    // Read from the finished run, so the expected lines follow whichever denominator the revision
    // settled on.
    const std::string denom3 = traceNumber(rs.Denom_3);
    ASSERT_NE(rs.Denom_3, 4) << "the revision runs";
    // RetTopeSalud is not configured and shows as 0; no cap applies then, so no " NUEVO
    // TOPE_SALUD" line follows. These are whole lines and must match exactly, with nothing between
    // them.
    const std::vector<std::string> expected = {
        " Para el Empleado E001 EN DED_SAL Prf:Fechaini 01.01.2016 Prf:Fechafin 30.06.2016 F_I$ 01.01.2016 "
        "LOC:F_FIN 30.06.2016 Prf:VaribSldObl DEDSALUD Prf:NoVerAnt S     Prf:VerPerAct N",
        " Ret:VerEMR  DiaMulR$ 0 DIASLAB# 0 EMP:F_ANTIGUEDAD 15.03.2016 LOC:F_FIN 30.06.2016",
        " NUEVA POR INGRESO Prf:Fechaini 15.03.2016 Prf:FechainiO 01.01.2016 Prf:Fechafin 30.06.2016 "
        "EMP:F_ANTIGUEDAD 15.03.2016 LOC:MOVDENSAL  1 Prf:VerPerAct  N",
        " PrfAgrup_Cpt_SL SAL  Prf:VaribSldObl DEDSALUD",
        " DED_SAL Deduciones Salud wDedsld$ 0 de Agrupacion SAL  entre el 15.03.2016 y el 30.06.2016",
        " DED_SAL Deduciones Salud wDedsld$ EN cERO SE continua el proceso",
        " Antes de REV_DENOM wDedsld$ 0 Denom_3$ 4 RteBaseMes S",
        " TOPE_SALUD RetTopeSalud 0 wDedsld$ 0 divisor " + denom3,
        " Despues de REV_DENOM wDedsld$ 0 divisor " + denom3 + " RteBaseMes S",
        " INICIA ACTUALIZA_VARI Despues Deduciones Salud 0 Prf:VaribSldObl " + var + " RetSinActEMP N",
        " PUT EMPV " + emp + " VALOR SALUD 0 RetSinActEMP N",
        " FIN ACTUALIZA_VARI EMPLEADO " + emp + " VALOR SALUD 0 Prf:VaribSldObl " + var + " RetSinActEMP N",
    };
    EXPECT_EQ(run.ownLines(), expected);
    EXPECT_EQ(rs.loc.MOVDENSAL, 1);
    const host::EmvRecord* r = run.f->row("DEDSALUD");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->VALOR.str(), "0");
    EXPECT_EQ(r->COD_AUX.str(), "OLD");

    // The run is passed as a function of the failing add, so each call must start from a fresh
    // fixture. The deduced return type is a value, so the rows are copied before the temporary
    // LateEntrant is destroyed.
    const auto ways = test::lineWays([](int failAdd) { return LateEntrant(failAdd).f->db.rru; });
    for (const auto& [line, way] : ways) {
        // The " INICIA ACTUALIZA_VARI" line is not among these: it is written before the look-up
        // and still goes through the failure handling.
        const bool storing = line.rfind(" PUT EMPV ", 0) == 0 || line.rfind(" FIN ACTUALIZA_VARI ", 0) == 0;
        EXPECT_EQ(way, storing ? Way::Direct : Way::Logged) << line;
    }
}

// Each setting is read at the step that first needs it, in the order of the
// steps; a read whose step does not come is not made.
struct ReadsCase {
    std::string name;
    Params params;
    // The defaults let a case run through to the cap: an entry in 2010 leaves the window alone and
    // 600,000 is positive, so a case names just what differs.
    DayNumber entry = D(2010, 1, 1);
    double total = 600'000;
    std::vector<std::string> after = {};  // reads after the seven of the first step
};

void PrintTo(const ReadsCase& c, std::ostream* os) { *os << c.name; }

class HealthReads : public ::testing::TestWithParam<ReadsCase> {};

// The whole read log must match, so a setting read twice or too early fails the case as well as a
// missing one.
TEST_P(HealthReads, InTheOrderOfTheSteps) {
    const ReadsCase& c = GetParam();
    HealthFixture f(c.params);
    f.h.emp.F_ANTIGUEDAD = c.entry;
    f.svc.accFn = [&c](std::string_view, DayNumber, DayNumber) { return c.total; };
    DED_SAL(*f.rs);
    // These seven are read at the start even when the grouping is blank and nothing else follows.
    std::vector<std::string> expected = {"PrfAgrup_Cpt_Sl", "Prf:VaribSldObl", "Prf:Fechaini", "Prf:Fechafin",
                                         "Prf:NoVerAnt",    "Prf:SldVlrCero",  "Prf:VerPerAct"};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(f.svc.readLog, expected);
}

const Params kGrouping = {{"PrfAgrup_Cpt_Sl", "SAL"}, {"Prf:VaribSldObl", "DEDSALUD"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, HealthReads,
    ::testing::Values(ReadsCase{.name = "BlankGroupingReadsNoCap", .params = {{"Prf:VaribSldObl", "DEDSALUD"}}},
                      ReadsCase{.name = "ZeroTotalStopsBeforeTheCap", .params = kGrouping, .total = 0},
                      ReadsCase{.name = "CapReadAfterTheRevision", .params = kGrouping, .after = {"RetTopeSalud"}},
                      ReadsCase{.name = "NewEndReadOnlyForAnEntryAfterTheWindow",
                                .params = with(kGrouping, {{"Prf:VerPerAct", "S"}}),
                                .entry = D(2016, 8, 1),
                                .after = {"Prf:FechafinN", "RetTopeSalud"}},
                      ReadsCase{.name = "NoNewEndUnderUpperCaseS",
                                .params = with(kGrouping, {{"Prf:VerPerAct", "S"}, {"Prf:NoVerAnt", "S"}}),
                                .entry = D(2016, 8, 1),
                                .after = {"RetTopeSalud"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace srfs
