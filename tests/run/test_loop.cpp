// Employee selection and loop: the statements, their failures, the
// per-employee settings, the rules that leave an employee out, the days of
// service, the names and the trace lines of the loop.

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "run/frame.h"
#include "tests/run/run_support.h"

namespace srfs::test {
namespace {

// The selection as sent when FILTRADO is blank. A filter is joined behind it with " AND ", so
// "EMP.NOMINA = 'Q'" gives this text followed by " AND EMP.NOMINA = 'Q'". The tests compare it
// character by character, spaces included.
const std::string kSelection = "SELECT * FROM EMP WHERE EMP.ESTADO = ' ' AND EMP.IND_P_LIQ <> '0'";

// Builds one earlier-period row from an employee code and the period's two dates; the remaining
// fields keep their defaults.
host::EmrRecord emr(std::string_view code, DayNumber entry, DayNumber retired) {
    host::EmrRecord r;
    r.EMPLEADO = code;
    r.F_Antiguedad = entry;
    r.F_Retiro = retired;
    return r;
}

// Payroll services that also record the arguments of every parameter read.
class ArgRecorder : public MemoryServices {
public:
    using MemoryServices::MemoryServices;
    // Holds its own strings, because the arguments arrive as views that need not outlive the call.
    struct Read {
        std::string name, c1, c2, conceptCode;
        bool flag;
    };
    std::vector<Read> args;
    // Records first and then delegates, so the loop gets the same answers as from MemoryServices
    // and the entries stand in the order of the reads.
    std::string VARCPTGEN(std::string_view name, std::string_view c1, std::string_view c2,
                          std::string_view conceptCode, bool flag) override {
        args.push_back({std::string(name), std::string(c1), std::string(c2), std::string(conceptCode), flag});
        return MemoryServices::VARCPTGEN(name, c1, c2, conceptCode, flag);
    }
};

// Every test starts with one profile row, no employees added and a run that has not yet looped.
// Rows and parameters can still be changed after SetUp, because the loop reads them only when it
// is called.
struct Loop : ::testing::Test {
    Fixture f;
    output::Outputs out;
    // The run made by SetUp and used by run(). Tests that go through a table of cases take a new
    // run for each case instead, so that no state carries over.
    RunState* rs = nullptr;
    void SetUp() override {
        f.db.prfRows.push_back({});
        // The starting values 3 and 2 come back in the trace as PRFVrb_Sld_O and PRFN_Var_Trab_O,
        // also after an employee has overridden the working values.
        f.db.prfRows[0].Vrb_Sld = 3;
        f.db.prfRows[0].N_Var_Trab = 2;
        f.db.prfRows[0].Clase_TImp = "T1";
        rs = &f.newRun();
        out = {};
    }
    void add(host::EmpRecord e) { f.db.empRows.push_back(std::move(e)); }
    void run() { employeeLoop(*rs, out); }
    // Picks out the statements sent for one table, in sending order; an empty result means that
    // none was sent.
    std::vector<std::string> sentTo(std::string_view table) const {
        std::vector<std::string> r;
        for (const auto& [t, sql] : f.db.sent)
            if (t == table) r.push_back(sql);
        return r;
    }
};

// ---------------------------------------------------------------- statements

TEST_F(Loop, ProfileAndEmployeeStatementsAsBuilt) {
    // A filter of blanks only counts as no filter. Otherwise trailing blanks go and leading ones
    // stay: two leading blanks plus the one after AND make the three spaces in the last case.
    struct Case {
        const char* filter;
        std::string statement;
    } cases[] = {
        {"", kSelection},
        {"     ", kSelection},
        {"EMP.NOMINA = 'Q'", kSelection + " AND EMP.NOMINA = 'Q'"},
        {"  EMP.EMPLEADO IN ('1','2')   ", kSelection + " AND   EMP.EMPLEADO IN ('1','2')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        // The cases share the fixture's database, and the checks below compare the whole list of
        // statements and fixed row positions, so leftovers of the previous case would break them.
        f.db.sent.clear();
        f.db.rru.clear();
        f.h.glo.FILTRADO = c.filter;
        RunState& r = f.newRun();
        output::Outputs out;
        // The two lines expected at positions 0 and 1 are trace lines, so tracing must be on
        // before the loop starts.
        r.RetDebug = 1;
        employeeLoop(r, out);
        EXPECT_EQ(f.db.sent, (std::vector<std::pair<std::string, std::string>>{{"PRF", "SELECT * FROM PRF"},
                                                                               {"EMP", c.statement}}));
        EXPECT_EQ(r.SqlText, c.statement);
        ASSERT_GE(f.db.rru.size(), 2u);
        EXPECT_EQ(f.db.rru[0], " FILTRADO " + c.statement);
        EXPECT_EQ(f.db.rru[1], " RetDebugEmp  LOC:F_FIN 30.06.2016 GLO:F_F 30.06.2016");
        // Nothing selected: the end-of-run line quotes the statement.
        EXPECT_EQ(f.db.rru.back(), "Calculos no realizados - Revise filtrado " + c.statement);
    }
}

TEST_F(Loop, ProfileRowIsCopiedIntoTheRun) {
    // Changed after SetUp has already created the run: the row has to reach rs->prf through the
    // loop's own profile read.
    f.db.prfRows[0].Prc_Obl = 4;
    f.db.prfRows[0].Exn_Sem = 25;
    run();
    EXPECT_EQ(rs->prf.Clase_TImp, "T1");
    EXPECT_EQ(rs->prf.Vrb_Sld, 3);
    EXPECT_EQ(rs->prf.N_Var_Trab, 2);
    EXPECT_EQ(rs->prf.Prc_Obl, 4);
    EXPECT_EQ(rs->prf.Exn_Sem, 25);
    // The _O fields keep the profile's own values, while prf.Vrb_Sld and prf.N_Var_Trab can be
    // replaced by an employee's settings.
    EXPECT_EQ(rs->PRFVrb_Sld_O, 3);
    EXPECT_EQ(rs->PRFN_Var_Trab_O, 2);
}

TEST_F(Loop, StatementFailuresInBothModes) {
    // failSend counts statements: 1 is the profile, 2 the employees. In web mode the message must
    // end up among the written rows, in interactive mode among the stops; the interactive employee
    // failure also puts the statement on the clipboard.
    struct Case {
        const char* name;
        bool web;
        int failSend;
        std::vector<std::string> rows;
        std::vector<std::string> stops;
        std::vector<std::string> clipboard;
        bool employeeSent;
    } cases[] = {
        {"web, profile", true, 1, {"Error en SEND prf fallo simulado"}, {}, {}, true},
        {"interactive, profile", false, 1, {}, {"Error en SEND prf fallo simulado"}, {}, true},
        {"web, employees", true, 2, {"Error en SEND fallo simulado " + kSelection}, {}, {}, true},
        {"interactive, employees", false, 2, {}, {"Error en SEND fallo simulado " + kSelection}, {kSelection}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture g;
        // The process name selects the mode, and the flag given to InteractiveOutputs below must
        // agree with it.
        g.h.syf.PROCESO_WEB = c.web ? "Vesk.exe" : "Nomina.exe";
        g.db.failSend = c.failSend;
        g.db.prfRows.push_back({});
        g.db.empRows.push_back(empRow("E1", D(2010, 1, 1)));
        RunState& r = g.newRun();
        output::Outputs out;
        RecordingPrinting printing;
        g.h.printing = &printing;
        {
            // Lives only for the inner block, so it is gone before the results are checked; r, out
            // and printing are declared outside and outlive it.
            InteractiveOutputs outputs(r, out, !c.web);
            employeeLoop(r, out);
        }
        // A copy, because the end-of-run line is taken off below before the rest is compared.
        std::vector<std::string> rows = g.db.rru;
        if (c.failSend == 2) {
            // The employee statement failed: no row is fetched, nothing calculated.
            EXPECT_EQ(g.h.summary.selected, 0);
            ASSERT_FALSE(rows.empty());
            // The end-of-run line must come last. Once it is removed, web mode leaves exactly the
            // error row and interactive mode leaves nothing.
            EXPECT_EQ(rows.back(), "Calculos no realizados - Revise filtrado " + kSelection);
            rows.pop_back();
            EXPECT_EQ(rows, c.rows);
        } else {
            // The run goes on after a failed profile statement.
            EXPECT_EQ(g.h.summary.selected, 1);
            // Only web mode writes the message as a row. Other rows may surround it because the
            // employee is still calculated, hence a search instead of a full comparison.
            EXPECT_EQ(contains(rows, "Error en SEND prf fallo simulado"), c.web);
            EXPECT_EQ(g.db.sent.size(), 2u);
        }
        EXPECT_EQ(g.sys.stops, c.stops);
        EXPECT_EQ(g.sys.clipboard, c.clipboard);
    }
}

TEST_F(Loop, ARowThatCannotBeReadIsReportedNotTakenForTheEnd) {
    // Three employees; reading the second row fails.
    add(empRow("E1", D(2010, 1, 1)));
    add(empRow("E2", D(2010, 1, 1)));
    add(empRow("E3", D(2010, 1, 1)));
    // The count is of fetches: E1 is read, the read of E2 fails and E3 is not reached, which is
    // why selected must be 1. The error row is what tells this apart from a normal end after one
    // employee.
    f.db.failFetch = 2;
    run();
    EXPECT_EQ(f.h.summary.selected, 1);
    EXPECT_TRUE(contains(f.db.rru, "Error en NEXT fallo simulado " + kSelection));
}

TEST_F(Loop, FilterLongerThanTheStatementBufferIsNotSent) {
    // The 10040 filler characters alone are one more than the 10039 named in the message, so the
    // statement is too long whatever the fixed part measures.
    f.h.glo.FILTRADO = "EMP.NOMINA = 'Q' OR " + std::string(10040, 'x');
    add(empRow("E1", D(2010, 1, 1)));
    run();
    EXPECT_TRUE(sentTo("EMP").empty());
    ASSERT_FALSE(f.db.rru.empty());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the rest of the quoted statement is left unchecked.
    EXPECT_EQ(f.db.rru[0].rfind("Sentencia de seleccion demasiado larga maximo 10039 caracteres SELECT", 0), 0u);
    EXPECT_TRUE(f.db.hasRow("Calculos no realizados - Revise filtrado SELECT"));
    EXPECT_EQ(f.h.summary.selected, 0);
}

// ---------------------------------------------------------------- per-employee settings

TEST(LoopSettings, ReadInOrderWithTheirConceptArgumentAndClass) {
    Fixture f;
    ArgRecorder svc(f.h);
    // The handle keeps a pointer to this local object, so svc must stay alive until the loop has
    // returned.
    f.h.services = &svc;
    // The four characters from the sixth position on, TABC, are the concept expected for
    // Ret:VerEMR and PRF:Vrb_Dep; the filler would show up in the argument if the cut were off by
    // one.
    f.h.glo.TAB_C = "xxxxxTABCxxxxxxxxxxx";
    f.db.prfRows.push_back({});
    f.db.empRows.push_back(empRow("E1", D(2010, 1, 1)));
    RunState& rs = f.newRun();
    output::Outputs out;
    employeeLoop(rs, out);
    // Each entry is the parameter name, the value expected in both c1 and c2, and the concept
    // code. The order matters, since entry i is compared with the i-th read.
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"Ret:VerEMR", "No", "TABC"},       {"RetSinActEMP", "No", "RTF1"},  {"RetSemPm1Ps4", "No", "RTF1"},
        {"RettopProc1", "No", "RTF1"},      {"PRf:NPAG", "No", "RTF1"},      {"PRF:Vrb_Sld_A", "No", "RTF1"},
        {"PRF:N_Var_Trab_A", "AG", "RTF1"}, {"PRF:VarAnual", "AG", "RTF1"},  {"RetTipAu", "No", "RTF1"},
        {"RteAgrup_Cpt_Au", "AG", "RTF1"},  {"RetFechaCorte", "No", "RTF1"}, {"RetSinDivDen", "No", "RTF1"},
        {"RteBaseMes", "No", "RTF1"},       {"RteTopDias", "No", "RTF1"},    {"Prf:TipCld", "No", "RTF1"},
        {"TopDed", "No", "RTF1"},           {"PRF:Vrb_Dep", "No", "TABC"},   {"PrfFechaCorteE", "No", "RTF1"},
    };
    // More reads may follow the listed ones, so only the beginning of the record is compared.
    ASSERT_GE(svc.args.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(svc.args[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(svc.args[i].c1, std::get<1>(expected[i]));
        EXPECT_EQ(svc.args[i].c2, std::get<1>(expected[i]));
        EXPECT_EQ(svc.args[i].conceptCode, std::get<2>(expected[i]));
    }
}

TEST_F(Loop, SettingsStoredByTheirRules) {
    // The values are chosen to be longer or shorter than their fields. "Nunca" is cut to "Nunc",
    // "AUS" is padded to "AUS ", "10.9" loses its fraction and becomes 10, while TopDed keeps
    // 12.5. "No" for a date setting gives 0.
    f.svc.set("Ret:VerEMR", "Si");
    f.svc.set("RetSinActEMP", "Si");
    f.svc.set("RetSemPm1Ps4", "No");
    f.svc.set("PRf:NPAG", "Nunca");
    f.svc.set("PRF:VarAnual", "ANUAL2016");
    f.svc.set("RetTipAu", "AUS");
    f.svc.set("RteAgrup_Cpt_Au", "AU01X");
    f.svc.set("RetSinDivDen", "si");
    f.svc.set("RteBaseMes", "MES");
    f.svc.set("RteTopDias", "10.9");
    f.svc.set("Prf:TipCld", "Comercial");
    f.svc.set("TopDed", "12.5");
    f.svc.set("PRF:Vrb_Dep", "4");
    f.svc.set("PrfFechaCorteE", "No");
    add(empRow("E1", D(2010, 1, 1)));
    run();
    EXPECT_EQ(rs->ret.VerEMR.str(), "Si");
    EXPECT_EQ(rs->RetSinActEMPOrg.str(), "S   ");
    EXPECT_EQ(rs->RetSemPm1Ps4.str(), "N");
    EXPECT_EQ(rs->prf.NPAG.str(), "Nunc");
    EXPECT_EQ(rs->prf.VarAnual.str(), "ANUAL");
    EXPECT_EQ(rs->RetTipAu.str(), "AUS ");
    EXPECT_EQ(rs->RteAgrup_Cpt_Au.str(), "AU01");
    EXPECT_EQ(rs->RetSinDivDen.str(), "s");
    EXPECT_EQ(rs->RteBaseMes.str(), "MES");
    EXPECT_EQ(rs->RteTopDias, 10);
    EXPECT_EQ(rs->prf.TipCld.str(), "C");
    EXPECT_EQ(rs->TopDed, 12.5);
    EXPECT_EQ(rs->prf.Vrb_Dep, 4);
    EXPECT_EQ(rs->PrfFechaCorteE, 0);
    EXPECT_EQ(rs->loc.PROCEDIMTO.str(), "2");
    EXPECT_EQ(rs->loc.PROCEDIMTO2.str(), "2");
}

TEST_F(Loop, TopProcedure1DaysDefaultTo360) {
    // Anything that does not give a positive number falls back to 360: "No", an empty text, 0 and
    // -5. A positive value is used without its fraction, so 400.7 becomes 400.
    struct Case {
        const char* value;
        long expected;
    } cases[] = {{"No", 360}, {"0", 360}, {"-5", 360}, {"", 360}, {"200", 200}, {"400.7", 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        f.svc.set("RettopProc1", c.value);
        // Assigned, not appended, so each case runs over exactly one employee.
        f.db.empRows = {empRow("E1", D(2010, 1, 1))};
        RunState& r = f.newRun();
        output::Outputs out;
        employeeLoop(r, out);
        EXPECT_EQ(r.RettopProc1, c.expected);
    }
}

TEST_F(Loop, ProfileOverridesStayForTheFollowingEmployees) {
    // Each override belongs to one employee, yet it changes the shared profile. E1 moves Vrb_Sld
    // from 3 to 5, E2 moves N_Var_Trab from 2 to 9, and E3, with no override, still works with 5
    // and 9. The _A values go back to 0 for an employee without an override, and the _O values
    // stay 3 and 2.
    f.svc.setFor("E1", "PRF:Vrb_Sld_A", "5");
    f.svc.setFor("E2", "PRF:N_Var_Trab_A", "9");
    rs->RetDebug = 1;
    add(empRow("E1", D(2010, 1, 1)));
    add(empRow("E2", D(2010, 1, 1)));
    add(empRow("E3", D(2010, 1, 1)));
    run();
    const std::vector<std::string> lines = f.db.rowsWith(" PRF:Vrb_Sld ");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              " PRF:Vrb_Sld 5 PRFVrb_Sld_A 5 PRFVrb_Sld_O 3 PRF:N_Var_Trab 2 PRFN_Var_Trab_A 0 "
              "PRFN_Var_Trab_O 2");
    EXPECT_EQ(lines[1],
              " PRF:Vrb_Sld 5 PRFVrb_Sld_A 0 PRFVrb_Sld_O 3 PRF:N_Var_Trab 9 PRFN_Var_Trab_A 9 "
              "PRFN_Var_Trab_O 2");
    EXPECT_EQ(lines[2],
              " PRF:Vrb_Sld 5 PRFVrb_Sld_A 0 PRFVrb_Sld_O 3 PRF:N_Var_Trab 9 PRFN_Var_Trab_A 0 "
              "PRFN_Var_Trab_O 2");
    EXPECT_EQ(rs->prf.Vrb_Sld, 5);
    EXPECT_EQ(rs->prf.N_Var_Trab, 9);
}

// ---------------------------------------------------------------- skip rules

TEST(LoopSkips, RulesThatLeaveAnEmployeeOut) {
    // A hire on or after the last day is skipped unless an earlier period reaches that day and
    // Ret:VerEMR is exactly "S". The minimum counts only days inside the period: from 15 June
    // there are 16, below 30; from 1 June exactly 30, which is enough. A hire in 2015 has the
    // period's 180 days, enough for 30 but not for 200.
    struct Case {
        const char* name;
        DayNumber hired;
        std::vector<std::pair<const char*, const char*>> params;
        std::vector<host::EmrRecord> earlier;
        bool skipped;
    } cases[] = {
        {"long service", D(2010, 1, 1), {}, {}, false},
        {"hired on the last day", D(2016, 6, 30), {}, {}, true},
        {"hired after the period", D(2016, 7, 15), {}, {}, true},
        {"hired the day before the last", D(2016, 6, 29), {}, {}, false},
        {"hired on the last day, lookup without earlier periods", D(2016, 6, 30), {{"Ret:VerEMR", "S"}}, {}, true},
        {"hired on the last day, earlier period ended before",
         D(2016, 6, 30),
         {{"Ret:VerEMR", "S"}},
         {emr("E1", D(2015, 1, 1), D(2016, 3, 31))},
         true},
        {"hired on the last day, earlier period reaching it",
         D(2016, 6, 30),
         {{"Ret:VerEMR", "S"}},
         {emr("E1", D(2016, 2, 1), D(2016, 6, 30))},
         false},
        {"hired on the last day, lookup asked as s",
         D(2016, 6, 30),
         {{"Ret:VerEMR", "s"}},
         {emr("E1", D(2016, 2, 1), D(2016, 6, 30))},
         true},
        {"NPAG S", D(2010, 1, 1), {{"PRf:NPAG", "S"}}, {}, true},
        {"NPAG s", D(2010, 1, 1), {{"PRf:NPAG", "s"}}, {}, false},
        {"NPAG Si", D(2010, 1, 1), {{"PRf:NPAG", "Si"}}, {}, false},
        {"NPAG blank S", D(2010, 1, 1), {{"PRf:NPAG", " S"}}, {}, false},
        {"minimum 30 days, hired 15 June", D(2016, 6, 15), {{"RteTopDias", "30"}}, {}, true},
        {"minimum 30 days, hired 1 June", D(2016, 6, 1), {{"RteTopDias", "30"}}, {}, false},
        {"minimum 30 days, hired before the period", D(2015, 3, 1), {{"RteTopDias", "30"}}, {}, false},
        {"minimum 200 days, whole period", D(2015, 3, 1), {{"RteTopDias", "200"}}, {}, true},
        {"no minimum, hired 15 June", D(2016, 6, 15), {{"RteTopDias", "No"}}, {}, false},
        {"procedure 1, option S", D(2010, 1, 1), {{"RetSemPm1Ps4", "S"}}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that parameters set for one case cannot leak into the
        // next.
        Fixture f;
        f.db.prfRows.push_back({});
        // The case name decides the input here: one that starts with "procedure 1" gets an
        // employee of procedure 1, the others procedure 2. Renaming that case changes what it
        // tests.
        host::EmpRecord e = empRow("E1", c.hired, std::string(c.name).find("procedure 1") == 0 ? "1" : "2");
        f.db.empRows.push_back(e);
        f.db.emrRows = c.earlier;
        for (auto [k, v] : c.params) f.svc.set(k, v);
        RunState& rs = f.newRun();
        output::Outputs out;
        employeeLoop(rs, out);
        // An employee left out by a rule still counts as selected.
        EXPECT_EQ(f.h.summary.selected, 1);
        EXPECT_EQ(f.h.summary.skipped, c.skipped ? 1 : 0);
        if (c.skipped) {
            // Nothing produced or written; the end-of-run line follows.
            EXPECT_EQ(rs.processed, 0);
            EXPECT_TRUE(f.db.empPuts.empty());
            // Somebody was selected: the line points to the rules, not to the filter.
            EXPECT_TRUE(
                f.db.hasRow("Calculos no realizados - Revise los 1 empleados seleccionados: 0 sin acumulado "
                            "(revise las agrupaciones y sus conceptos), 0 no calculables (divisor en cero o base "
                            "gravable demasiado grande), 1 excluidos "
                            "por la politica; vea srfs1 show"));
            EXPECT_EQ(f.h.summary.failed, 0);
        } else {
            // The rules let the employee through, but the calculation may still fail, so the case
            // asks only for exactly one outcome, processed or failed.
            EXPECT_EQ(rs.processed + f.h.summary.failed, 1);
        }
    }
}

TEST(LoopSkips, NpagLinesAreWrittenWhileTracing) {
    Fixture f;
    f.db.prfRows.push_back({});
    f.db.empRows.push_back(empRow("E1", D(2010, 1, 1)));
    f.svc.set("PRf:NPAG", "S");
    RunState& rs = f.newRun();
    output::Outputs out;
    rs.RetDebug = 1;
    employeeLoop(rs, out);
    // The code is padded to 20 characters, hence 18 blanks after "E1", and NPAG to 4, so three
    // blanks and the separator follow the "S".
    EXPECT_TRUE(f.db.hasRow(" EMP:EMPLEADO E1" + std::string(18, ' ') + " PRf:NPAG S    CPT:Concepto RTF1"));
    EXPECT_TRUE(f.db.hasRow(" Calculo lo realizado por Npag S"));
    // This line belongs to a later step, so its absence shows that the employee was dropped at the
    // NPAG rule.
    EXPECT_FALSE(f.db.hasRow(" Empleado E1 RetSemPm1Ps4"));
}

// ---------------------------------------------------------------- days, names, trace

TEST_F(Loop, DaysOfServiceOnThe360DayCalendar) {
    // The figures fit months of 30 days with both ends counted, up to 30 June 2016. From 1 January
    // that is 6 x 30 = 180. A hire on the 31st counts from the following month: 31 March leaves
    // April, May and June, 90 days.
    struct Case {
        DayNumber hired;
        long days;
    } cases[] = {
        {D(2016, 3, 31), 90}, {D(2016, 1, 1), 180},   {D(2016, 1, 31), 150},
        {D(2015, 7, 1), 360}, {D(2014, 12, 31), 540},
    };
    for (const auto& c : cases) {
        f.db.empRows = {empRow("E1", c.hired)};
        RunState& r = f.newRun();
        output::Outputs out;
        employeeLoop(r, out);
        EXPECT_EQ(r.loc.DIASLAB, c.days) << isoDate(c.hired);
    }
}

TEST_F(Loop, NamesForTheReport) {
    // Outer blanks are trimmed, the two parts are joined by one blank, and an empty surname leaves
    // no leading blank. The limit of 30 is in bytes: "RODRIGUEZ DE LOS SANTOS " takes 24, which
    // leaves room for "MARIA ". The accented letter takes two, so it fits after 28 bytes but not
    // after 29.
    struct Case {
        const char* last;
        const char* first;
        const char* expected;
    } cases[] = {
        {"DE LA TORRE   ", "MARIA  ", "DE LA TORRE MARIA"},
        {"   GOMEZ", "ANA", "GOMEZ ANA"},
        {"", "ANA", "ANA"},
        {"RODRIGUEZ DE LOS SANTOS", "MARIA FERNANDA", "RODRIGUEZ DE LOS SANTOS MARIA "},
        // The cut at 30 falls inside the accented letter: it is left out whole.
        {"ZABALETA DE LOS MONTES ORTIZ",
         "\xc3\x91"
         "ANDU",
         "ZABALETA DE LOS MONTES ORTIZ "},
        {"ZABALETA DE LOS MONTES ORTI",
         "\xc3\x91"
         "ANDU",
         "ZABALETA DE LOS MONTES ORTI \xc3\x91"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        host::EmpRecord e = empRow("E1", D(2010, 1, 1));
        e.APELLIDOS = c.last;
        e.NOMBRES = c.first;
        f.db.empRows = {e};
        RunState& r = f.newRun();
        output::Outputs out;
        employeeLoop(r, out);
        // The expected text goes through fitText as well, so that both sides have the fixed width
        // of 30.
        EXPECT_EQ(r.loc.APENMB.str(), fitText(c.expected, 30));
    }
}

TEST_F(Loop, TraceLinesOfOneEmployee) {
    // From 31 March to 30 June gives the 90 days of the trace, above the minimum of 30 set below,
    // so the employee passes and the later lines are written.
    host::EmpRecord e = empRow("E1", D(2016, 3, 31));
    e.APELLIDOS = "PEREZ  ";
    e.NOMBRES = "ANA ";
    add(e);
    f.svc.set("RetSinActEMP", "N");
    f.svc.set("RetSemPm1Ps4", "A");
    f.svc.set("RettopProc1", "No");
    f.svc.set("PRf:NPAG", "No");
    f.svc.set("RteTopDias", "30");
    f.svc.set("Prf:TipCld", "C");
    f.svc.set("RteBaseMes", "No");
    f.svc.set("Ret:VerEMR", "No");
    rs->RetDebug = 1;
    run();
    // Expected twice, once before the first employee and once after the opening line of E1, which
    // works because each search starts behind the previous match.
    const std::string l2 = " RetDebugEmp  LOC:F_FIN 30.06.2016 GLO:F_F 30.06.2016";
    const std::vector<std::string> expected = {
        " FILTRADO " + kSelection,
        l2,
        " ------------------------------------INICIA CALCULO EMPLEADO "
        "E1---------------------------------------------",
        l2,
        " Ret:VerEMR No DiaMulR$ 0 DIASLAB# 0 EMP:F_ANTIGUEDAD 31.03.2016 LOC:F_FIN 30.06.2016",
        " ****************Para la Politica SRFS1  Inicia Debug para PEREZ ANA EMP:F_ANTIGUEDAD 31.03.2016 "
        "LOC:F_FIN 30.06.2016",
        " PRF:Vrb_Sld 3 PRFVrb_Sld_A 0 PRFVrb_Sld_O 3 PRF:N_Var_Trab 2 PRFN_Var_Trab_A 0 PRFN_Var_Trab_O 2",
        " EMP:EMPLEADO E1" + std::string(18, ' ') + " PRf:NPAG No   CPT:Concepto RTF1",
        " Empleado E1 RetSemPm1Ps4 A EMP:Procedimto 2 RetSinActEMP N RetSinActEMPOrg N    RettopProc1 360",
        " **************Para la Politica SRFS1  Inicia Debug para PEREZ ANA RteBaseMes No RetVlrUVT 29753 "
        "RteTopDias 30 Prf:TipCld C",
        " EMP:F_ANTIGUEDAD 31.03.2016 LOC:F_INI 01.01.2016 LOC:F_FIN 30.06.2016",
        " Dias Laborados 90 EMP:F_ANTIGUEDAD 31.03.2016 LOC:F_FIN 30.06.2016 EMP:Procedimto 2 RettopProc1 360",
        " Dias Laborados 90 Tope en dias 30 EMP:F_ANTIGUEDAD 31.03.2016 F_I$ 31.03.2016 LOC:F_FIN 30.06.2016",
    };
    // The loop's own lines, in order; the denominators write theirs in between.
    int last = -1;
    // Looks for each line after the position of the last one found, so foreign lines may stand in
    // between but the order must hold. A missing line is reported and leaves the position
    // unchanged, so the lines after it are still checked.
    for (const auto& line : expected) {
        int at = -1;
        for (std::size_t i = static_cast<std::size_t>(last + 1); i < f.db.rru.size(); ++i)
            if (f.db.rru[i] == line) {
                at = static_cast<int>(i);
                break;
            }
        EXPECT_GT(at, last) << line;
        if (at > last) last = at;
    }
    const int l15 = rowIndex(f.db.rru, " Antes de politica Ret:VerEMR No DiaMulR$ 0 F_I$ ");
    EXPECT_GT(l15, last);
    EXPECT_TRUE(f.db.rru[static_cast<std::size_t>(l15)].find(" LOC:F_INI 01.01.2016") != std::string::npos);
    // The variant with leading dashes goes with the lookup of earlier periods, which "No" turns
    // off here; the next test expects it with "S".
    EXPECT_FALSE(f.db.hasRow("--Antes de politica"));
}

TEST_F(Loop, LookupLinesWhenEarlierPeriodsAreAsked) {
    f.svc.set("Ret:VerEMR", "S");
    rs->RetDebug = 1;
    add(empRow("E1", D(2016, 3, 1)));
    // The earlier period runs to 15 March, past the hire date of 1 March, so it overlaps the range
    // of the lookup.
    f.db.emrRows = {emr("E1", D(2016, 1, 1), D(2016, 3, 15))};
    run();
    // The lookup ran over hire date .. period end.
    EXPECT_TRUE(contains(sentTo("EMR"), "EMR.EMPLEADO = 'E1"));
    const int l5 = rowIndex(f.db.rru, " Ret:VerEMR S DiaMulR$ ");
    ASSERT_GE(l5, 0);
    EXPECT_TRUE(f.db.hasRow(" --Antes de politica Ret:VerEMR S DiaMulR$ "));
    // SqlText now holds the lookup's statement.
    EXPECT_EQ(rs->SqlText.rfind("SELECT * FROM EMR", 0), 0u);
}

// Rule 3 of the tracing switch: only the employee named by RetDebugEmp is
// traced; the lines before the switch point follow the previous employee.
TEST_F(Loop, PerEmployeeTracingSwitch) {
    // Tracing starts on, so E1 always gets its opening line; the switch is then set by comparing
    // the code. With "E2" it goes off at E1, which costs E2 its opening line, on at E2, and off
    // again at E3 after the opening line is out. Trailing blanks do not matter, but case does:
    // "e2" matches nobody.
    struct Case {
        const char* debugEmp;
        std::vector<bool> line3;  // "INICIA CALCULO EMPLEADO" of E1, E2, E3
        std::vector<bool> line6;  // "Inicia Debug para" of E1, E2, E3
    } cases[] = {
        {"E2", {true, false, true}, {false, true, false}},
        {"E2   ", {true, false, true}, {false, true, false}},
        {"e2", {true, false, false}, {false, false, false}},
        {"E9", {true, false, false}, {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debugEmp);
        f.db.rru.clear();
        f.db.empRows = {empRow("E1", D(2010, 1, 1)), empRow("E2", D(2010, 1, 1)), empRow("E3", D(2010, 1, 1))};
        RunState& r = f.newRun();
        output::Outputs out;
        r.RetDebugEmp = c.debugEmp;
        r.RetDebug = 1;  // as the run parameters leave it
        employeeLoop(r, out);
        for (int i = 0; i < 3; ++i) {
            const std::string code = "E" + std::to_string(i + 1);
            // The dash after the code is part of the line and keeps the search from matching a
            // longer code that begins the same way.
            EXPECT_EQ(f.db.hasRow("INICIA CALCULO EMPLEADO " + code + "-"), c.line3[i]) << code;
            EXPECT_EQ(f.db.hasRow("Inicia Debug para APELLIDO " + code + " NOMBRE EMP:F_ANTIGUEDAD"), c.line6[i])
                << code;
        }
        // The lines written whatever the switch are there for every employee
        // (none has income: each one fails the computation).
        EXPECT_EQ(f.db.rowsWith(" ERR# Despues de politica 1").size(), 3u);
    }
}

// ---------------------------------------------------------------- bad input

TEST(LoopBadInput, NoHireDateAndReversedWindowNeverStopTheRun) {
    struct Case {
        const char* name;
        DayNumber fi, ff, hired;
    } cases[] = {
        {"no hire date", D(2016, 1, 1), D(2016, 6, 30), 0},
        {"window ends before it starts", D(2016, 6, 30), D(2016, 1, 1), D(2010, 1, 1)},
        {"reversed window, late entrant", D(2016, 6, 30), D(2016, 1, 1), D(2016, 3, 1)},
        {"no hire date, minimum days", D(2016, 1, 1), D(2016, 6, 30), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Gives the run a base folder of its own, which lasts as long as the case.
        TempFolder dir;
        f.h.syf.PATHBASE = dir.path();
        f.h.glo.F_I = c.fi;
        f.h.glo.F_F = c.ff;
        // Tracing is requested through the parameter here, because runSRFS1 is given only the
        // handle and there is no run state to set beforehand.
        f.svc.set("RetDebug", "1");
        f.svc.set("Ret:VerEMR", "S");
        // The word "minimum" in the case name switches the rule on, so the name is part of the
        // input.
        if (std::string(c.name).find("minimum") != std::string::npos) f.svc.set("RteTopDias", "30");
        f.db.prfRows.push_back({});
        // E2 has an ordinary hire date and comes after the doubtful E1, so selected can reach 2
        // only if the run goes on past E1.
        f.db.empRows = {empRow("E1", c.hired), empRow("E2", D(2010, 1, 1))};
        f.db.emrRows = {emr("E1", D(2009, 1, 1), D(2009, 12, 31))};
        runSRFS1(f.h);
        EXPECT_EQ(f.h.summary.selected, 2);
        // The test does not fix which outcome each employee gets, only that both are accounted for
        // across the three counters.
        EXPECT_EQ(f.h.summary.processed + f.h.summary.failed + f.h.summary.skipped, 2);
        EXPECT_FALSE(f.db.relationOpen);
        // Neither a missing date nor a reversed window may let a division leave an infinite or
        // undefined percentage in a written row.
        for (const auto& p : f.db.empPuts) EXPECT_TRUE(std::isfinite(p.porc));
    }
}

}  // namespace
}  // namespace srfs::test
