// Result application: the procedure-1 stages, output before write-back, the
// "S" as read that always wins, the write-back, the ERR# line, the
// "Sigue Mostrando?" question and the end-of-run line.

#include <gtest/gtest.h>

#include "output/report.h"
#include "output/text_file.h"
#include "run/frame.h"
#include "tests/run/run_support.h"

namespace srfs::test {
namespace {

using host::Answer;

// One employee taken through the stages in the loop's order, with the
// percentage the policy computation would have left in RPT:RFTE_ACT.
struct StageRun {
    Fixture f;
    output::Outputs out;
    TempFolder dir;
    // State of the latest run, kept so that a test can read processed and rpt after run() has
    // returned. It is null until run() or the test itself sets it, so nothing may go through it
    // earlier.
    RunState* rs = nullptr;

    // Destination and file name are set before any output is opened. detailLines() reads the same
    // out.txt, so the two names must change together.
    StageRun() {
        f.h.syf.DESTINO = "ARCHIVO";
        f.h.syf.TMPFILE = dir.path() + "out.txt";
    }

    // Returns whether stage 1 kept the employee.
    bool run(std::string_view procedure, std::string_view option, std::string_view asRead, long daysOfService,
             int startMonth, double percentage, long err = 0) {
        // The start month matters to option E: the table expects a period starting in December to
        // move the employee to procedure 2, and one starting in January or June to leave procedure
        // 1 in place.
        f.h.glo.F_I = D(2016, startMonth, 1);
        // The period covers six calendar months: start month 1 ends on 28 June 2016, 6 on 28
        // November 2016 and 12 on 31 May 2017. Day 28 exists in every month, so no month length is
        // needed. Start months 8 to 11 would give month numbers 13 to 16; the table uses 1, 6 and
        // 12.
        f.h.glo.F_F = startMonth == 12 ? D(2017, 5, 31) : D(2016, startMonth + 5, 28);
        rs = &f.newRun();
        out = {};
        host::EmpRecord e = empRow("E1", D(2010, 1, 1), procedure);
        // The same row goes into the stored table and, on the next line, into the current record.
        // The stages start from the record, and the tests look in the table to see what a
        // write-back changed.
        f.db.empRows = {e};
        f.h.emp = e;
        output::createTextFile(*rs, out);
        output::writeHeading(*rs, out);
        rs->RetSinActEMP = asRead;
        rs->RetSemPm1Ps4 = option;
        // The limit is inclusive: with option A the table expects 360 days of service to move the
        // employee to procedure 2 and 359 to leave procedure 1.
        rs->RettopProc1 = 360;
        // Copied from the field, not from the argument, so both hold the same stored form. It must
        // happen before the stages, because procedure1UpdateDecision() can change RetSinActEMP:
        // with option E in a January period it goes from N to S while this copy stays N.
        rs->RetSinActEMPOrg = rs->RetSinActEMP.str();
        bool kept = procedure1TakesPart(*rs);
        if (kept) {
            rs->loc.PROCEDIMTO = f.h.emp.Procedimto.str();
            // PROCEDIMTO2 starts equal to the current procedure, and procedure1UpdateDecision()
            // may then change it, for example from 1 to 2 with option A and 400 days. Filling it
            // after that call would undo the decision.
            rs->loc.PROCEDIMTO2 = f.h.emp.Procedimto.str();
            rs->loc.DIASLAB = daysOfService;
            procedure1UpdateDecision(*rs);
            rs->rpt.RFTE_ANT = f.h.emp.PORC_RFTE;
            // Set between the decision and applyResult(), the place of the policy computation in
            // the loop. applyResult() can still replace it: option N turns 5 into 0 but leaves -2,
            // and option A with enough days turns -3 into 0.
            rs->rpt.RFTE_ACT = percentage;
            rs->ERR = err;
            applyResult(*rs, out);
        }
        output::closeTextFile(*rs, out);
        return kept;
    }

    // Reads the file again at each call, so it is meant for use after the text file was closed.
    // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value;
    // the test below it then keeps erase() off an empty vector.
    std::vector<std::string> detailLines() {
        auto lines = fileLines(dir.path() + "out.txt");
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) lines.erase(lines.begin());  // the heading line
        return lines;
    }
};

// Every row is one employee in one run.
TEST(ResultApplication, OutcomeTable) {
    struct Row {
        const char* name;
        const char* procedure;
        const char* option;
        const char* asRead;
        long days;
        int startMonth;
        double percentage;
        // expected
        bool reported;
        const char* shownPct;   // column "PORC ACTUAL" (n5.2)
        const char* shownProc;  // column "PTO ACTUAL"
        bool written;
        double writtenPct;
        const char* keptProc;  // EMP:Procedimto after the run
    } rows[] = {
        {"proc 2, update allowed", "2", "N", "N", 400, 1, 7.456, true, " 7.46", "2", true, 7.46, "2"},
        {"proc 2, option ignored", "2", "S", "N", 400, 1, 7.456, true, " 7.46", "2", true, 7.46, "2"},
        {"proc 2, S as read", "2", "A", "S", 400, 1, 5, true, " 5.00", "2", false, 0, "2"},
        {"proc 2, V as read", "2", "", "V", 400, 1, 5, true, " 5.00", "2", false, 0, "2"},
        {"proc 2, s as read (upper-cased)", "2", "", "s", 400, 1, 5, true, " 5.00", "2", false, 0, "2"},
        {"proc 1, S: left out", "1", "S", "N", 400, 1, 5, false, "", "", false, 0, "1"},
        {"proc 1, s: left out", "1", "s ", "N", 400, 1, 5, false, "", "", false, 0, "1"},
        {"proc 1, C", "1", "C", "N", 400, 1, 5, true, " 5.00", "1", false, 0, "1"},
        {"proc 1, N positive", "1", "N", "N", 400, 1, 5, true, " 0.00", "1", false, 0, "1"},
        {"proc 1, N negative stays", "1", "N", "N", 400, 1, -2, true, "-2.00", "1", false, 0, "1"},
        {"proc 1, A enough days", "1", "A", "N", 360, 1, 5, true, " 5.00", "2", true, 5, "2"},
        {"proc 1, a enough days", "1", "a", "N", 361, 1, 5, true, " 5.00", "2", true, 5, "2"},
        {"proc 1, A negative becomes 0", "1", "A", "N", 400, 1, -3, true, " 0.00", "2", true, 0, "2"},
        {"proc 1, A too few days", "1", "A", "N", 359, 1, 5, true, " 0.00", "1", false, 0, "1"},
        {"proc 1, A enough days, S as read", "1", "A", "S", 400, 1, 5, true, " 5.00", "2", false, 0, "1"},
        {"proc 1, A enough days, s as read", "1", "A", "s", 400, 1, 5, true, " 5.00", "2", true, 5, "2"},
        {"proc 1, E December", "1", "E", "N", 400, 12, 5, true, " 5.00", "2", true, 5, "2"},
        {"proc 1, E December, S as read", "1", "E", "S", 400, 12, 5, true, " 5.00", "2", false, 0, "1"},
        {"proc 1, E June", "1", "E", "N", 400, 6, 5, true, " 5.00", "1", false, 0, "1"},
        {"proc 1, E January, V", "1", "E", "V", 400, 1, 5, true, " 5.00", "1", false, 0, "1"},
        {"proc 1, other option", "1", "X", "N", 400, 1, 5, true, " 5.00", "1", true, 5, "2"},
        {"proc 1, blank option", "1", "", "N", 400, 1, 5, true, " 5.00", "1", true, 5, "2"},
        {"proc 1, other option, V", "1", "X", "V", 400, 1, 5, true, " 5.00", "1", false, 0, "1"},
        {"proc 1, other option, S", "1", "X", "S", 400, 1, 5, true, " 5.00", "1", false, 0, "1"},
    };
    // A new StageRun for each row gives it its own database, folder and counters, so the exact
    // sizes checked below count this row alone.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StageRun s;
        const bool kept = s.run(r.procedure, r.option, r.asRead, r.days, r.startMonth, r.percentage);
        const auto lines = s.detailLines();
        EXPECT_EQ(kept, r.reported);
        // An employee counts as processed once reported, even when nothing is written back, as in
        // the row with procedure 2 and S as read.
        EXPECT_EQ(s.rs->processed, r.reported ? 1 : 0);
        // Fatal on purpose, since lines[0] is read next. An employee left out at stage 1 must
        // leave no detail line at all.
        ASSERT_EQ(lines.size(), r.reported ? 1u : 0u);
        if (r.reported) {
            const auto col = columns(lines[0]);
            // columns() returns only the text that ends in a bar, so 19 columns also means that
            // the last one is closed by its own '|'.
            ASSERT_EQ(col.size(), 19u);
            EXPECT_EQ(col[0], "E1");
            EXPECT_EQ(col[2], r.procedure);  // procedure before the run
            // The shown procedure is the one the decision chose, not necessarily the one stored.
            // Option A with S as read shows 2 while the row stays at 1; option X shows 1 while the
            // write-back stores 2.
            EXPECT_EQ(col[3], r.shownProc);
            EXPECT_EQ(col[5], r.shownPct);
        }
        ASSERT_EQ(s.f.db.empPuts.size(), r.written ? 1u : 0u);
        if (r.written) {
            EXPECT_EQ(s.f.db.empPuts[0].empleado, "E1");
            // The value written is the rounded one: 7.456 goes in, 7.46 is both shown and stored.
            EXPECT_DOUBLE_EQ(s.f.db.empPuts[0].porc, r.writtenPct);
            // Each write-back in the table stores procedure 2, also for an employee who came in
            // with 1 under a blank or unlisted option.
            EXPECT_EQ(s.f.db.empPuts[0].procedimto, "2");
            EXPECT_EQ(s.f.h.summary.written, 1);
        }
        // Checked in the stored row and for all rows of the table, so a change made without a
        // recorded put would show up here too.
        EXPECT_EQ(s.f.db.empRows[0].Procedimto.str(), r.keptProc);
    }
}

TEST(ResultApplication, LeftOutByOptionSWritesItsLineWhateverTheSwitch) {
    StageRun s;
    EXPECT_FALSE(s.run("1", "S", "N", 400, 1, 5));
    // The whole list is compared, so this line must be the only one. run() does not switch tracing
    // on, which makes it a line that does not depend on RetDebug.
    EXPECT_EQ(s.f.db.rru, std::vector<std::string>{" Empleado E1 RetSemPm1Ps4 S EMP:Procedimto 1 RetSinActEMP N"});
}

TEST(ResultApplication, TraceLinesOfTheStages) {
    // An employee of procedure 1 with 400 days of service, in a period that
    // does not start in December, tracing on: the lines of each option, from
    // the decision before the calculation to the write-back.
    struct Case {
        const char* option;
        double percentage;
        std::vector<std::string> lines;
    } cases[] = {
        // Not written back: no December run.
        {"E",
         5,
         {
             " RetSemPm1Ps4 Por E RetSinActEMP N month(GLO:F_I) 1",
             " RetSinActEMP S",
             " Despues de politica ERR# 0 Sin Actualizar EMP S % Ret Actual    5.00 Procedimiento anterior 1 "
             "RetSemPm1Ps4 E",
             " RetSemPm1Ps4 Por E RetSinActEMP S month(GLO:F_I) 1 RPT:RFTE_ACT    5.00",
             " RetSinActEMP S RPT:RFTE_ACT    5.00 LOC:PROCEDIMTO2 1",
             " RetSemPm1Ps4 Por E RetSinActEMP S LOC:PROCEDIMTO2 1 RPT:RFTE_ACT    5.00",
             " PARA ACTUALIZAR EMP RetSinActEMP S RetSinActEMPOrg N    RPT:RFTE_ACT    5.00 LOC:PROCEDIMTO2 1",
         }},
        // Written back: more days of service than RettopProc1.
        {"A",
         2.5,
         {
             " RetSinActEMP N",
             " Despues de politica ERR# 0 Sin Actualizar EMP N % Ret Actual    2.50 Procedimiento anterior 1 "
             "RetSemPm1Ps4 A",
             " RetSinActEMP N RPT:RFTE_ACT    2.50",
             " PARA ACTUALIZAR EMP RetSinActEMP N RetSinActEMPOrg N    RPT:RFTE_ACT    2.50 LOC:PROCEDIMTO2 2",
             " ACTUALIZANDO EMP RetSinActEMP N RetSinActEMPOrg N    RPT:RFTE_ACT    2.50 LOC:PROCEDIMTO2 2",
         }},
    };
    // The stages are called one by one instead of through run(), because RetDebug has to be set
    // between newRun() and the first stage; run() makes its own state and would leave tracing as
    // it found it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        StageRun s;
        s.f.h.glo.F_I = D(2016, 1, 1);
        RunState& rs = s.f.newRun();
        // No text file, printer or report is opened on these outputs: the trace rows are all this
        // test looks at.
        output::Outputs out;
        s.rs = &rs;
        rs.RetDebug = 1;
        const host::EmpRecord e = empRow("E1", D(2010, 1, 1), "1");
        s.f.db.empRows = {e};
        s.f.h.emp = e;
        rs.RetSinActEMP = "N";
        rs.RetSinActEMPOrg = "N";
        rs.RetSemPm1Ps4 = c.option;
        rs.RettopProc1 = 360;
        ASSERT_TRUE(procedure1TakesPart(rs));
        rs.loc.PROCEDIMTO = "1";
        rs.loc.PROCEDIMTO2 = "1";
        // 400 days against a limit of 360 sends option A to procedure 2, seen as LOC:PROCEDIMTO2 2
        // in its lines. Option E ignores the days and stays at 1, since the month is 1.
        rs.loc.DIASLAB = 400;
        procedure1UpdateDecision(rs);
        rs.rpt.RFTE_ACT = c.percentage;
        applyResult(rs, out);
        // Text, order and number of rows must all match, so a trace line added to or moved within
        // a stage needs the same change in the lists above.
        EXPECT_EQ(s.f.db.rru, c.lines);
    }
}

TEST(ResultApplication, FailedComputationIsDroppedWithItsLine) {
    // The ERR# line must come out with tracing off and on, while the general line after the policy
    // appears only with it on.
    for (int tracing : {0, 1}) {
        SCOPED_TRACE(tracing);
        StageRun s;
        s.f.h.glo.F_I = D(2016, 1, 1);
        RunState& rs = s.f.newRun();
        output::Outputs out;
        s.rs = &rs;
        rs.RetDebug = static_cast<std::uint8_t>(tracing);
        s.f.h.emp = empRow("E1", D(2010, 1, 1));
        s.f.db.empRows = {s.f.h.emp};
        output::createTextFile(rs, out);
        // The heading is written even though no detail line is expected: detailLines() fails on an
        // empty file, and with the heading present an empty result means that the employee was
        // really dropped.
        output::writeHeading(rs, out);
        rs.RetSinActEMP = "N";
        rs.rpt.RFTE_ACT = 3.1;
        rs.ERR = 1;
        applyResult(rs, out);
        output::closeTextFile(rs, out);
        EXPECT_TRUE(
            s.f.db.hasRow(" ERR# Despues de politica 1 RetSinActEMP N % Ret Actual    3.10 Procedimiento "
                          "anterior 2"));
        EXPECT_EQ(s.f.db.hasRow(" Despues de politica ERR# 1"), tracing == 1);
        EXPECT_EQ(rs.processed, 0);
        EXPECT_TRUE(s.f.db.empPuts.empty());
        EXPECT_TRUE(s.detailLines().empty());
        EXPECT_EQ(s.f.h.summary.failed, 1);
        // The failed employee left processed at 0, so the run counts as one without results and
        // the closing line appears although somebody was selected.
        endOfRun(rs);
        EXPECT_TRUE(s.f.db.hasRow("Calculos no realizados - Revise filtrado"));
    }
}

TEST(ResultApplication, EndOfRunLineOnlyWhenNothingWasProcessed) {
    Fixture f;
    RunState& rs = f.newRun();
    output::Outputs out;
    // The trailing blanks are part of the case: the expected line ends right after F_ANTIGUEDAD,
    // while the double blanks inside the statement are kept.
    rs.SqlText = "SELECT * FROM EMR  WHERE  EMR.EMPLEADO = 'E9' ORDER BY EMR.F_ANTIGUEDAD   ";
    endOfRun(rs);
    EXPECT_EQ(f.db.rru, std::vector<std::string>{"Calculos no realizados - Revise filtrado SELECT * FROM EMR  WHERE  "
                                                 "EMR.EMPLEADO = 'E9' ORDER BY EMR.F_ANTIGUEDAD"});
    f.db.rru.clear();
    rs.processed = 1;
    endOfRun(rs);
    EXPECT_TRUE(f.db.rru.empty());
}

TEST(ResultApplication, FailedWriteBackIsNotTracedAndTheRunGoesOn) {
    StageRun s;
    // Set before run() so that it meets the write-back. The employee still counts as processed,
    // but neither the written count nor the stored 1.5 changes.
    s.f.db.failPut = 1;
    s.run("2", "N", "N", 400, 1, 4.2);
    EXPECT_TRUE(s.f.db.empPuts.empty());
    EXPECT_EQ(s.rs->processed, 1);
    EXPECT_EQ(s.f.h.summary.written, 0);
    EXPECT_TRUE(s.f.db.rru.empty());
    EXPECT_DOUBLE_EQ(s.f.db.empRows[0].PORC_RFTE, 1.5);
}

TEST(ResultApplication, PercentageTooWideForItsFieldIsNotWrittenBack) {
    StageRun s;
    // 123456 does not fit the two-decimal field, which then reports overflow(). The employee is
    // still processed and gets a detail line, but the stored 1.5 must survive.
    s.run("2", "N", "N", 400, 1, 123456.0);
    EXPECT_TRUE(s.rs->rpt.RFTE_ACT.overflow());
    EXPECT_EQ(s.rs->processed, 1);
    EXPECT_TRUE(s.f.db.empPuts.empty());
    EXPECT_DOUBLE_EQ(s.f.db.empRows[0].PORC_RFTE, 1.5);
    const auto lines = s.detailLines();
    ASSERT_EQ(lines.size(), 1u);
}

// ---------------------------------------------------------------- "Sigue Mostrando?"

struct Asked {
    Fixture f;
    TempFolder dir;
    RecordingPrinting printing;
    std::vector<int> debugAfter;

    // Two employees written back one after the other, with tracing on.
    void runTwo(bool web, std::vector<Answer> answers) {
        // Any name other than the web executable gives interactive mode. For web mode the
        // fixture's own value is left alone.
        if (!web) f.h.syf.PROCESO_WEB = "Nomina.exe";
        f.h.printing = &printing;
        f.h.syf.DESTINO = "Impresora";
        f.h.syf.TMPFILE = dir.path() + "rep";
        f.sys.answers = std::move(answers);
        RunState& rs = f.newRun();
        output::Outputs out;
        rs.RetDebug = 1;
        // The printer, progress window and report exist only in interactive mode. The closing call
        // at the end has the same condition, so the two must stay paired.
        if (!web) {
            output::setupPrinterAndProgress(rs, out);
            output::openReport(rs, out);
        }
        // Everything an employee changes is set again in each pass, except RetDebug: an answer
        // given for E1 has to carry over to E2, and debugAfter records it after each one.
        for (const char* code : {"E1", "E2"}) {
            f.h.emp = empRow(code, D(2010, 1, 1));
            f.db.empRows.push_back(f.h.emp);
            rs.RetSinActEMP = "N";
            rs.RetSinActEMPOrg = "N";
            rs.rpt.RFTE_ACT = 4.25;
            rs.ERR = 0;
            applyResult(rs, out);
            debugAfter.push_back(rs.RetDebug);
        }
        if (!web) output::closeReport(rs, out);
    }
};

TEST(SigueMostrando, InteractiveWithTracingAsksAfterEachWriteBack) {
    Asked t;
    t.runTwo(false, {Answer::Ok, Answer::Ok});
    ASSERT_EQ(t.f.sys.messages.size(), 2u);
    // The code is padded to 20 characters, two for E1 and 18 blanks, before the percentage.
    EXPECT_EQ(t.f.sys.messages[0], "Sigue Mostrando?|E1" + std::string(18, ' ') + " %    4.25");
    EXPECT_EQ(t.f.sys.messages[1], "Sigue Mostrando?|E2" + std::string(18, ' ') + " %    4.25");
    EXPECT_EQ(t.debugAfter, (std::vector<int>{1, 1}));
    EXPECT_EQ(t.f.db.empPuts.size(), 2u);
}

TEST(SigueMostrando, AnythingButOkSwitchesTracingOff) {
    for (Answer a : {Answer::No, Answer::Cancel}) {
        Asked t;
        // One answer is scripted because one question is expected. The answer affects tracing
        // only, so both employees are still written back.
        t.runTwo(false, {a});
        // After the first "No" tracing is off: the second employee is not asked.
        EXPECT_EQ(t.f.sys.messages.size(), 1u);
        EXPECT_EQ(t.debugAfter, (std::vector<int>{0, 0}));
        EXPECT_EQ(t.f.db.empPuts.size(), 2u);
    }
}

TEST(SigueMostrando, NeverInWebMode) {
    Asked t;
    t.runTwo(true, {});
    EXPECT_TRUE(t.f.sys.messages.empty());
    EXPECT_EQ(t.debugAfter, (std::vector<int>{1, 1}));
    EXPECT_EQ(t.f.db.empPuts.size(), 2u);
}

TEST(SigueMostrando, NeverWithTracingOffOrWithoutWriteBack) {
    Fixture f;
    RecordingPrinting printing;
    // Interactive mode is chosen so that a missing question can only come from the two conditions
    // tested here and not from web mode.
    f.h.syf.PROCESO_WEB = "Nomina.exe";
    f.h.printing = &printing;
    f.h.syf.DESTINO = "Impresora";
    RunState& rs = f.newRun();
    output::Outputs out;
    output::setupPrinterAndProgress(rs, out);
    output::openReport(rs, out);
    f.h.emp = empRow("E1", D(2010, 1, 1));
    rs.RetSinActEMP = "N";
    rs.rpt.RFTE_ACT = 4.25;
    applyResult(rs, out);  // tracing off
    rs.RetDebug = 1;
    // V blocks the write-back with tracing now on. The two calls together give processed 2 but a
    // single put, the one made while tracing was off.
    rs.RetSinActEMP = "V";
    applyResult(rs, out);  // not written back
    output::closeReport(rs, out);
    EXPECT_TRUE(f.sys.messages.empty());
    EXPECT_EQ(rs.processed, 2);
    EXPECT_EQ(f.db.empPuts.size(), 1u);
}

}  // namespace
}  // namespace srfs::test
