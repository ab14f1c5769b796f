// The run frame: mode test, web-mode file name, device dialog, cleared state
// between calls, concurrent runs, run parameters and their checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <thread>

#include "output/text_file.h"
#include "run/frame.h"
#include "run/srfs1.h"
#include "tests/run/run_support.h"

namespace srfs::test {
namespace {

using host::Answer;
using host::Buttons;
using host::Icon;

// System services that also record the icon and buttons of every box.
class BoxRecorder : public ScriptedSystem {
public:
    using ScriptedSystem::ScriptedSystem;
    // One pair per box in call order, so kinds[0] belongs to the first box of the run.
    std::vector<std::pair<Icon, Buttons>> kinds;
    // Notes the icon and buttons, then hands the call to the base class, so the scripted answers
    // and the text log work as they do without the recorder.
    host::Answer messageBox(std::string_view text, std::string_view caption, Icon icon, Buttons buttons) override {
        kinds.emplace_back(icon, buttons);
        return ScriptedSystem::messageBox(text, caption, icon, buttons);
    }
};

// The whole first heading row: one blank, 18 dashes, the title and 35 dashes. Some tests compare
// it with a complete trace row, so the dash counts matter.
const std::string kHeading1 = " " + std::string(18, '-') +
                              "INICIA CALCULO SEMESTRAL DE LA RETENCION EN LA FUENTE VERSION 2016 " +
                              std::string(35, '-');
// Written by a run that fails its checks in web mode. The interactive mode shows a message box
// instead and leaves this line out of the trace.
const std::string kVesk = " VESK : Fechas para el recalculo MAL DEFINIDAS, ATENCION proceso no continuado";
// Expected in both modes and with tracing on or off, because it reports a missing UVT value and
// not a traced step. The year at its end is the fixture's.
const std::string kNoUvt = "Tabla ESSO ValorUVT No encontrado , para el AÑO SYF:ANO 2016";

// ---------------------------------------------------------------- mode test

TEST(ModeTest, WebOnlyForTheWebExecutableNameInAnyCase) {
    // Trailing blanks and letter case make no difference, but a leading blank, a folder in front,
    // a missing extension or extra text after it makes the name a different one.
    struct Case {
        const char* procesoWeb;
        bool web;
    } cases[] = {
        {"Vesk.exe", true},
        {"VESK.EXE", true},
        {"vesk.exe", true},
        {"VeSk.ExE   ", true},
        {"Vesk.exe ", true},
        {" Vesk.exe", false},
        {"Vesk", false},
        {"VESK", false},
        {"", false},
        {"Vesk.exe.old", false},
        {"C:\\host\\Vesk.exe", false},
        {"Vesk.ex", false},
    };
    for (const auto& c : cases) {
        // A new context for each row with only the process name set, so the answer can depend on
        // nothing an earlier row left.
        host::HostContext h;
        h.syf.PROCESO_WEB = c.procesoWeb;
        EXPECT_EQ(isWebMode(h), c.web) << "'" << c.procesoWeb << "'";
    }
}

// ---------------------------------------------------------------- web mode

struct WebRun : ::testing::Test {
    // PROCESO_WEB is not touched in this fixture: the shared Fixture already starts in web mode,
    // and InteractiveRun has to change the name to leave it.
    Fixture f;
    TempFolder dir;
    void SetUp() override {
        f.h.syf.PATHBASE = dir.path();
        // A destination other than ARCHIVO, so that a test can see the run replace it.
        f.h.syf.DESTINO = "Impresora";
        f.h.glo.USUARIO = "";
    }
};

TEST_F(WebRun, FileNameFromFolderProcessAndSafeUserName) {
    // Trailing blanks of the user name are dropped and leading ones kept. Each replaced character
    // gives one underscore: "a/b\c:d*e" becomes "a_b_c:d*e". Dots are replaced only when the name
    // is nothing but dots, so ".." gives "__" while "../x y" keeps its two dots and loses only the
    // slash. The byte 0xff, which is not valid UTF-8 there, passes unchanged.
    struct Case {
        const char* user;
        const char* file;
    } cases[] = {
        {"", "SRFS1.txt"},
        {"ana", "SRFS1ana.txt"},
        {"  ana  ", "SRFS1  ana.txt"},
        {"ana.perez", "SRFS1ana.perez.txt"},
        {"Jos\u00e9 P\u00e9rez", "SRFS1Jos\u00e9 P\u00e9rez.txt"},
        {"o'brien&co (2)", "SRFS1o'brien&co (2).txt"},
        {"Ana-Maria_2", "SRFS1Ana-Maria_2.txt"},
        // Only what names another folder or breaks the name is replaced:
        // path separators, control characters, a name of dots only.
        {"../x y", "SRFS1.._x y.txt"},
        {"a/b\\c:d*e", "SRFS1a_b_c:d*e.txt"},
        {"a\tb\x7f", "SRFS1a_b_.txt"},
        {"..", "SRFS1__.txt"},
        {".", "SRFS1_.txt"},
        {"a\xff", "SRFS1a\xff.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // All rows share one folder. A file left by the row before would break the check below
        // that the folder holds exactly one file.
        for (const auto& name : dir.files()) std::filesystem::remove(dir.path() + name);
        // Emptied so that rru[0] is the start line of this run and not of the first row's run.
        f.db.rru.clear();
        f.h.glo.USUARIO = c.user;
        // The run overwrites DESTINO, so it is set back each time; otherwise the ARCHIVO check
        // could pass on the value left by the previous row.
        f.h.syf.DESTINO = "Impresora";
        runSRFS1(f.h);
        const std::string expected = dir.path() + c.file;
        EXPECT_EQ(f.h.syf.TMPFILE.trimmed(), expected);
        EXPECT_EQ(f.h.syf.DESTINO.trimmed(), "ARCHIVO");
        EXPECT_EQ(f.h.syf.PROCESO.trimmed(), "SRFS1");
        // Only that file, inside the folder, holding only the heading line.
        EXPECT_EQ(dir.files(), std::vector<std::string>{c.file});
        EXPECT_EQ(fileLines(expected), std::vector<std::string>{output::headingLine()});
        // The start line comes first, whatever the switch; the process code as stored (25).
        ASSERT_FALSE(f.db.rru.empty());
        // SRFS1 has 5 characters and is followed by 20 blanks, which makes up the 25 of the stored
        // field before the "syf:tmpfile" label.
        EXPECT_EQ(f.db.rru[0], "  iniciando SRFS1" + std::string(20, ' ') + "syf:tmpfile " + expected);
    }
}

TEST_F(WebRun, FramesTheRunAndReportsWhatItDid) {
    f.db.prfRows.push_back({});
    f.db.empRows.push_back(empRow("E1", D(2010, 1, 1)));
    // The two global fields and the written count start with values a run would not produce here,
    // so the checks below show that the run itself reset them.
    f.h.GLOBALREQUEST = 7;
    f.h.GLOBALRESPONSE = 7;
    f.h.summary.written = 99;
    runSRFS1(f.h);
    EXPECT_EQ(f.h.GLOBALREQUEST, 0);
    EXPECT_EQ(f.h.GLOBALRESPONSE, 0);
    EXPECT_EQ(f.h.glo.FECHA, today());
    EXPECT_GT(f.h.glo.HORA, 0);
    EXPECT_EQ(f.db.relationOpens, 1);
    EXPECT_FALSE(f.db.relationOpen);
    EXPECT_EQ(f.h.summary.selected, 1);
    // The one selected employee must end in exactly one of the three counts. Which one is left
    // open, because this test sets up no worked calculation.
    EXPECT_EQ(f.h.summary.processed + f.h.summary.failed + f.h.summary.skipped, 1);
    // An employee may be processed without being written back, but not the other way round. A
    // leftover 99 would fail here too.
    EXPECT_LE(f.h.summary.written, f.h.summary.processed);
    EXPECT_FALSE(f.h.summary.checksFailed);
    // No device dialog, message box or progress window in web mode.
    EXPECT_TRUE(f.sys.messages.empty());
    EXPECT_TRUE(f.sys.progressLines.empty());
}

TEST_F(WebRun, FailedChecksSelectNobodyAndLeaveOnlyTheHeadingLine) {
    // A start date of zero counts as missing and fails the checks. The profile and the employee
    // are there all the same, so that the empty results below come from the checks and not from a
    // lack of data.
    f.h.glo.F_I = 0;
    f.db.prfRows.push_back({});
    f.db.empRows.push_back(empRow("E1", D(2010, 1, 1)));
    runSRFS1(f.h);
    EXPECT_TRUE(f.db.sent.empty());
    EXPECT_TRUE(f.db.empPuts.empty());
    EXPECT_TRUE(f.db.hasRow(kVesk));
    // This line belongs to a run that passed its checks and then selected nobody, so it must not
    // appear when the checks themselves failed.
    EXPECT_FALSE(f.db.hasRow("Calculos no realizados"));
    EXPECT_TRUE(f.h.summary.checksFailed);
    EXPECT_EQ(fileLines(std::string(f.h.syf.TMPFILE.trimmed())), std::vector<std::string>{output::headingLine()});
    EXPECT_FALSE(f.db.relationOpen);
}

TEST_F(WebRun, NoEmployeeSelectedWritesTheEndOfRunLine) {
    // A profile row but no employee: the checks pass and the selection comes back empty. The
    // end-of-run line then quotes the selection used.
    f.db.prfRows.push_back({});
    runSRFS1(f.h);
    EXPECT_TRUE(
        f.db.hasRow("Calculos no realizados - Revise filtrado SELECT * FROM EMP WHERE EMP.ESTADO = ' ' "
                    "AND EMP.IND_P_LIQ <> '0'"));
    EXPECT_EQ(f.h.summary.processed, 0);
}

TEST_F(WebRun, ExportedProcedureRunsOnTheCallingThreadsContext) {
    f.db.prfRows.push_back({});
    SRFS1();  // the fixture made its context current
    EXPECT_TRUE(f.db.hasRow("  iniciando SRFS1"));
    EXPECT_EQ(f.db.relationOpens, 1);
}

// Two successive calls on one thread: nothing of the first run is left in
// the second.
TEST_F(WebRun, EachCallStartsFromClearedState) {
    f.db.prfRows.push_back({});
    // The row's own value, 3, differs from the override 7 set below, so the trace shows which of
    // the two is in use.
    f.db.prfRows[0].Vrb_Sld = 3;
    f.db.empRows.push_back(empRow("E1", D(2010, 1, 1)));

    // First run: tracing on, a profile override.
    f.svc.set("RetDebug", "1");
    f.svc.set("PRF:Vrb_Sld_A", "7");
    runSRFS1(f.h);
    // The value in use, the override and the row's original, in that order: 7, 7 and 3.
    ASSERT_TRUE(f.db.hasRow(" PRF:Vrb_Sld 7 PRFVrb_Sld_A 7 PRFVrb_Sld_O 3"));

    // Second run: tracing off, no override: only the lines written whatever the switch.
    f.db.rru.clear();
    f.svc.set("RetDebug", "0");
    // An override of 0 counts as none, so the row's value applies again; the third run shows this
    // as 3, 0 and 3.
    f.svc.set("PRF:Vrb_Sld_A", "0");
    runSRFS1(f.h);
    EXPECT_FALSE(f.db.hasRow(" RetVlrUVT "));
    EXPECT_FALSE(f.db.hasRow("INICIA CALCULO"));
    EXPECT_FALSE(f.db.hasRow(" PRF:Vrb_Sld "));

    // Third run: only the employee traced; the profile value is the row's again.
    f.db.rru.clear();
    // RetDebug stays "0" from the second run. Naming the employee alone turns on his trace lines
    // but not the heading.
    f.svc.set("RetDebugEmp", "E1");
    runSRFS1(f.h);
    EXPECT_FALSE(f.db.hasRow(kHeading1));
    EXPECT_TRUE(f.db.hasRow(" PRF:Vrb_Sld 3 PRFVrb_Sld_A 0 PRFVrb_Sld_O 3"));
}

// Two threads running SRFS1 at once, each on its own host context: their
// traces, records and text files never mix.
TEST(ConcurrentRuns, TwoThreadsShareNothing) {
    constexpr int kRuns = 15;
    // What a thread hands back. The checks are made on these copies after both threads have ended,
    // so no expectation runs inside a thread.
    struct Outcome {
        std::vector<std::string> rru;
        std::vector<std::string> file;
        std::string tmpfile;
        long processedOrFailed = 0;
    };
    // The fixture is built inside the thread because it makes its context current for the thread
    // that constructs it. The prefix goes into the user name and the employee codes, which marks
    // the rows and files of each thread.
    auto work = [&](std::string prefix, Outcome& out) {
        Fixture f;
        TempFolder dir;
        f.h.syf.PATHBASE = dir.path();
        f.h.glo.USUARIO = prefix;
        f.svc.set("RetDebug", "1");
        f.db.prfRows.push_back({});
        for (int i = 0; i < 4; ++i) f.db.empRows.push_back(empRow(prefix + std::to_string(i), D(2010, 1, 1)));
        for (int r = 0; r < kRuns; ++r) {
            runSRFS1(f.h);
            out.processedOrFailed += f.h.summary.processed + f.h.summary.failed;
        }
        // Copied, and the file read, before the function returns: the fixture and the temporary
        // folder end with it.
        out.rru = f.db.rru;
        out.tmpfile = std::string(f.h.syf.TMPFILE.trimmed());
        out.file = fileLines(out.tmpfile);
    };
    Outcome a, b;
    // std::thread copies its arguments, so std::ref is needed for the results to reach a and b.
    // Both outlive the threads, which are joined before anything is read.
    std::thread ta(work, "AAA", std::ref(a));
    std::thread tb(work, "BBB", std::ref(b));
    ta.join();
    tb.join();

    for (auto [mine, other, out] : {std::tuple{"AAA", "BBB", &a}, std::tuple{"BBB", "AAA", &b}}) {
        SCOPED_TRACE(mine);
        int started = 0, employees = 0;
        for (const auto& row : out->rru) {
            // Any row carrying the other thread's prefix means that a trace, a path or an employee
            // crossed over.
            EXPECT_EQ(row.find(other), std::string::npos) << row;
            if (row.find("  iniciando ") == 0) ++started;
            if (row.find("INICIA CALCULO EMPLEADO " + std::string(mine)) != std::string::npos) ++employees;
        }
        EXPECT_EQ(started, kRuns);
        // Four employees in each of 15 runs, so 60 calculation headings with this thread's prefix.
        EXPECT_EQ(employees, kRuns * 4);
        EXPECT_EQ(out->processedOrFailed, kRuns * 4);
        EXPECT_NE(out->tmpfile.find(std::string("SRFS1") + mine + ".txt"), std::string::npos);
        ASSERT_FALSE(out->file.empty());
        EXPECT_EQ(out->file[0], output::headingLine());
        // Starts at 1 to pass over the heading line. rfind with position 0 looks only at the start
        // of the line, so each detail line must begin with this thread's employee code.
        for (std::size_t i = 1; i < out->file.size(); ++i) EXPECT_EQ(out->file[i].rfind(mine, 0), 0u);
    }
}

// ---------------------------------------------------------------- interactive mode

struct InteractiveRun : ::testing::Test {
    Fixture f;
    TempFolder dir;
    RecordingPrinting printing;
    void SetUp() override {
        // Any process name other than the web executable's selects the interactive mode.
        f.h.syf.PROCESO_WEB = "Nomina.exe";
        f.h.printing = &printing;
        // A base name without extension; the run adds .syt, .pdf or another ending according to
        // the device.
        f.sys.tmpfile = dir.path() + "rep";
    }
};

TEST_F(InteractiveRun, CancelledDeviceDialogProducesNothing) {
    f.sys.confirmDevice = false;
    // With tracing on, a run that got as far as its parameters would write the heading rows. The
    // empty trace below therefore shows that it stopped at the dialog.
    f.svc.set("RetDebug", "1");
    f.db.prfRows.push_back({});
    f.db.empRows.push_back(empRow("E1", D(2010, 1, 1)));
    runSRFS1(f.h);
    EXPECT_TRUE(f.db.rru.empty());
    EXPECT_TRUE(f.db.sent.empty());
    EXPECT_TRUE(f.db.empPuts.empty());
    EXPECT_TRUE(f.sys.progressLines.empty());
    EXPECT_TRUE(f.sys.messages.empty());
    EXPECT_TRUE(printing.calls.empty());
    EXPECT_TRUE(dir.files().empty());
    EXPECT_EQ(f.svc.readLog.size(), 0u);
    // The relation was opened and is closed again.
    EXPECT_EQ(f.db.relationOpens, 1);
    EXPECT_FALSE(f.db.relationOpen);
}

TEST_F(InteractiveRun, FailedChecksShowTheMessageAndLeaveTheHeadingLine) {
    BoxRecorder sys(f.h);
    // The recorder takes the place of f.sys, so the file name that SetUp gave to f.sys has to be
    // set again here.
    sys.tmpfile = dir.path() + "rep";
    sys.device = "archivo";
    f.h.sys = &sys;
    // The dates are valid and only the UVT value is missing, yet the box still speaks of the
    // dates: both failures share one message.
    f.svc.uvt.clear();
    runSRFS1(f.h);
    // The message, then the empty report's preview asks whether to print.
    EXPECT_EQ(sys.messages, (std::vector<std::string>{"ATENCION proceso no continuado|Fechas para el recalculo MAL "
                                                      "DEFINIDAS ",
                                                      "Vista previa|¿Imprimir el reporte?"}));
    ASSERT_EQ(sys.kinds.size(), 2u);
    EXPECT_EQ(sys.kinds[0].first, Icon::Question);
    EXPECT_EQ(sys.kinds[0].second, Buttons::Ok);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "rep.pdf"));
    // Exactly one row: tracing is off, and the VESK line is kept for web mode.
    EXPECT_EQ(f.db.rru, std::vector<std::string>{kNoUvt});
    EXPECT_EQ(fileLines(dir.path() + "rep.syt"), std::vector<std::string>{output::headingLine()});
    EXPECT_TRUE(f.db.sent.empty());
    EXPECT_FALSE(f.db.relationOpen);
}

TEST_F(InteractiveRun, ArchivoGivesTheSytFileAndTheProgressWindowShowsTheNames) {
    configureWorkedExample(f);
    f.sys.device = "archivo";
    host::EmpRecord e = empRow("E1", D(2010, 1, 1));
    // Blanks on both sides of the surname show that the parts are trimmed before they are joined
    // with one blank: "DE LA TORRE MARIA".
    e.APELLIDOS = "  DE LA TORRE ";
    e.NOMBRES = "MARIA";
    f.db.empRows = {e, empRow("E2", D(2010, 1, 1))};
    runSRFS1(f.h);
    // The text file and, beside it, the print preview.
    std::vector<std::string> files = dir.files();
    // Directory order is not specified, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"rep.pdf", "rep.syt"}));
    const auto lines = fileLines(dir.path() + "rep.syt");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], output::headingLine());
    EXPECT_EQ(lines[1].rfind("E1|DE LA TORRE MARIA|2|2| 1.50| 2.73|", 0), 0u);
    EXPECT_EQ(lines[2].rfind("E2|APELLIDO E2 NOMBRE|2|2|", 0), 0u);
    EXPECT_TRUE(contains(f.sys.progressLines, "open:Generando Reporte"));
    EXPECT_TRUE(contains(f.sys.progressLines, "DE LA TORRE MARIA"));
    EXPECT_EQ(f.db.empPuts.size(), 2u);
    EXPECT_EQ(f.h.summary.processed, 2);
    // Interactive mode writes no start line.
    EXPECT_FALSE(f.db.hasRow("iniciando"));
    EXPECT_FALSE(f.db.relationOpen);
}

TEST_F(InteractiveRun, OtherDestinationsHaveNoTextFile) {
    configureWorkedExample(f);
    for (const char* device : {"Impresora", "Disco", "MetaFile"}) {
        SCOPED_TRACE(device);
        f.sys.device = device;
        // The fixture lives through all three devices. Without clearing, the second run would find
        // two write-backs instead of its own one.
        f.db.empPuts.clear();
        f.db.empRows = {empRow("E1", D(2010, 1, 1))};
        runSRFS1(f.h);
        for (const auto& name : dir.files()) EXPECT_EQ(name.find(".syt"), std::string::npos) << name;
        EXPECT_EQ(f.h.summary.processed, 1);
        EXPECT_EQ(f.db.empPuts.size(), 1u);
    }
}

TEST_F(InteractiveRun, SigueMostrandoAfterAWriteBackWhileTracing) {
    configureWorkedExample(f);
    f.svc.set("RetDebug", "1");
    f.sys.device = "Impresora";
    // A single answer is scripted, since the question must come only once.
    f.sys.answers = {Answer::No};
    f.db.empRows = {empRow("E1", D(2010, 1, 1)), empRow("E2", D(2010, 1, 1))};
    runSRFS1(f.h);
    // Asked once, for the first employee; "No" switched tracing off for the second.
    int asked = 0;
    for (const auto& m : f.sys.messages)
        if (m.rfind("Sigue Mostrando?|", 0) == 0) ++asked;
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(f.db.hasRow("INICIA CALCULO EMPLEADO E1-"));
    EXPECT_FALSE(f.db.hasRow("INICIA CALCULO EMPLEADO E2-"));
    // Switching tracing off ends the trace lines only; both employees are still calculated and
    // written back.
    EXPECT_EQ(f.db.empPuts.size(), 2u);
}

// ---------------------------------------------------------------- run parameters

TEST(RunParameters, StorageRulesOrderAndConceptCopy) {
    Fixture f;
    // The four dots at positions 6 to 9 are the part the run overwrites, here with RTF1. The
    // letters on either side show that nothing else in the field changes.
    f.h.glo.TAB_C = "ABCDE....XYZ";
    f.svc.set("RetSemBas", "ABCDEFG");
    f.svc.set("RetSemPen", "P1");
    f.svc.set("RetSemPm1Ps1", "Si");
    f.svc.set("RetSemPm1Ps2", "No");
    f.svc.set("RetSemDenB", "No");
    // Numbers are cut toward zero: 12.7 gives 12 and -3.9 gives -3. Text that is not wholly a
    // number gives 0, so "6abc" further down does not give 6.
    f.svc.set("RetSemDenP", "12.7");
    f.svc.set("RetSemDenS", "-3.9");
    f.svc.set("RetDen1Prop", "PM");
    f.svc.set("RetSemDenD", "6abc");
    f.svc.set("RetSemDev", "DEV1X");
    // The second half of the year, unlike the fixture's own January to June, so the copied period
    // can only come from here.
    f.h.glo.F_I = D(2016, 7, 1);
    f.h.glo.F_F = D(2016, 12, 31);
    RunState& rs = f.newRun();
    rs.loc.F_INI = 0;
    rs.loc.F_FIN = 0;
    ASSERT_TRUE(runParameters(rs));

    EXPECT_EQ(f.h.glo.TAB_C.str().substr(0, 12), "ABCDERTF1XYZ");
    // Text settings are cut or padded to their field: four characters here, so "ABCDEFG" gives
    // "ABCD" and "P1" gets two blanks. The Ps settings keep one character, and one that is not set
    // is a blank.
    EXPECT_EQ(rs.RetSemBas.str(), "ABCD");
    EXPECT_EQ(rs.RetSemPen.str(), "P1  ");
    EXPECT_EQ(rs.RetSemPm1Ps1.str(), "S");
    EXPECT_EQ(rs.RetSemPm1Ps2.str(), "N");
    EXPECT_EQ(rs.RetSemPm1Ps3.str(), " ");
    EXPECT_EQ(rs.PrfDenomina_1, 0);
    EXPECT_EQ(rs.PrfDenomina_2, 12);
    EXPECT_EQ(rs.PrfDenomina_3, -3);
    EXPECT_EQ(rs.PrfDenomina_4, 0);
    EXPECT_EQ(rs.PrfDen1Prop.str(), "PM  ");
    EXPECT_EQ(rs.RetSemDev.str(), "DEV1");
    EXPECT_EQ(rs.RetVlrUVT, 29753);
    EXPECT_EQ(rs.loc.F_INI, D(2016, 7, 1));
    EXPECT_EQ(rs.loc.F_FIN, D(2016, 12, 31));
    EXPECT_EQ(rs.RetDebug, 0);

    // The full list of reads, compared as a whole: a setting read twice, left out or moved fails
    // the test. Settings without a value are read too, such as RetAgTik.
    const std::vector<std::string> order = {"RetDebug",     "RetDebugEmp",   "RetSemBas",    "RetSemPen",
                                            "RetSemPm1Ps1", "RetSemPm1Ps2",  "RetSemPm1Ps3", "RetSemDenB",
                                            "RetDen1Prop",  "RetSemDenP",    "RetSemDenS",   "RetAgTik",
                                            "RetAgrupa_2",  "RetAgrupa_Int", "RetSemDenD",   "RetSemDev"};
    EXPECT_EQ(f.svc.readLog, order);
    EXPECT_TRUE(f.db.rru.empty());
}

TEST(RunParameters, HeadingLinesAndTraceLinesWhenTracingIsOn) {
    Fixture f;
    f.svc.set("RetDebug", "1");
    f.h.syf.CNFOPCION = "Ver 3.1";
    RunState& rs = f.newRun();
    ASSERT_TRUE(runParameters(rs));
    EXPECT_EQ(rs.RetDebug, 1);
    const std::vector<std::string> expected = {kHeading1, " Version Ver 3.1", " RetVlrUVT 29753 SYF:ANO 2016",
                                               " LOC:F_INI 01.01.2016 LOC:F_FIN 30.06.2016"};
    // Compared as a whole, so the order counts as well: the two heading rows, then the UVT value,
    // then the period.
    EXPECT_EQ(f.db.rru, expected);
}

TEST(RunParameters, TracedEmployeeAloneSwitchesTracingOnWithoutHeading) {
    // Either switch turns tracing on, but only RetDebug brings the heading. A RetDebug of "No"
    // counts as 0, "1.9" as on, and an employee code of blanks as none.
    struct Case {
        const char* retDebug;
        const char* retDebugEmp;
        int tracing;
        bool heading;
    } cases[] = {
        {"No", "", 0, false}, {"0", "   ", 0, false}, {"No", "E7", 1, false},
        {"1", "", 1, true},   {"2", "E7", 1, true},   {"1.9", "", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.retDebug) + "/" + c.retDebugEmp);
        Fixture f;
        f.svc.set("RetDebug", c.retDebug);
        f.svc.set("RetDebugEmp", c.retDebugEmp);
        RunState& rs = f.newRun();
        ASSERT_TRUE(runParameters(rs));
        // Compared as on or off only, because the rows leave open which nonzero value the switch
        // holds.
        EXPECT_EQ(rs.RetDebug != 0, c.tracing != 0);
        EXPECT_EQ(f.db.hasRow(kHeading1), c.heading);
        EXPECT_EQ(f.db.hasRow(" RetVlrUVT 29753"), c.tracing != 0);
    }
}

TEST(RunParameters, InvalidRunLinesAndMessages) {
    // Each row breaks the run by a missing date, a missing UVT value or both. An end date of -5 is
    // refused just as a start date of 0 is. In the expected rows the UVT line comes before the
    // VESK line.
    struct Case {
        const char* name;
        bool web;
        DayNumber fi, ff;
        bool uvt;
        const char* retDebug;
        std::vector<std::string> rows;  // after the heading lines
        bool message;
    } cases[] = {
        {"web, no start date, tracing",
         true,
         0,
         D(2016, 6, 30),
         true,
         "1",
         {" RetVlrUVT 29753 SYF:ANO 2016", kVesk},
         false},
        {"interactive, no start date, tracing",
         false,
         0,
         D(2016, 6, 30),
         true,
         "1",
         {" RetVlrUVT 29753 SYF:ANO 2016"},
         true},
        {"web, no UVT, tracing off", true, D(2016, 1, 1), D(2016, 6, 30), false, "0", {kNoUvt, kVesk}, false},
        {"interactive, no UVT, tracing off", false, D(2016, 1, 1), D(2016, 6, 30), false, "0", {kNoUvt}, true},
        {"web, no end date and no UVT", true, D(2016, 1, 1), -5, false, "0", {kNoUvt, kVesk}, false},
        {"web, no UVT, tracing",
         true,
         D(2016, 1, 1),
         D(2016, 6, 30),
         false,
         "1",
         {" RetVlrUVT 0 SYF:ANO 2016", kNoUvt, kVesk},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (!c.web) f.h.syf.PROCESO_WEB = "Nomina.exe";
        f.h.glo.F_I = c.fi;
        f.h.glo.F_F = c.ff;
        if (!c.uvt) f.svc.uvt.erase("2016");
        f.svc.set("RetDebug", c.retDebug);
        RunState& rs = f.newRun();
        EXPECT_FALSE(runParameters(rs));
        std::vector<std::string> rows = f.db.rru;
        if (std::string(c.retDebug) == "1") {
            // Must stop the test here: the erase below removes two rows and would run past the end
            // of a shorter list.
            ASSERT_GE(rows.size(), 2u);
            EXPECT_EQ(rows[0], kHeading1);
            // Takes off the heading and the version row, so that the table lists only the rows
            // that differ between cases.
            rows.erase(rows.begin(), rows.begin() + 2);
        }
        EXPECT_EQ(rows, c.rows);
        if (c.message)
            EXPECT_EQ(f.sys.messages, std::vector<std::string>{
                                          "ATENCION proceso no continuado|Fechas para el recalculo MAL DEFINIDAS "});
        else
            EXPECT_TRUE(f.sys.messages.empty());
        // The calculation ended: no run-level setting was read.
        EXPECT_EQ(f.svc.reads("RetSemBas"), 0);
    }
}

// The checks ask only that both dates are present. A period from 30 June back to 1 January passes
// without a message or a trace row.
TEST(RunParameters, PeriodInReverseOrderIsNotChecked) {
    Fixture f;
    f.h.glo.F_I = D(2016, 6, 30);
    f.h.glo.F_F = D(2016, 1, 1);
    RunState& rs = f.newRun();
    EXPECT_TRUE(runParameters(rs));
    EXPECT_TRUE(f.sys.messages.empty());
    EXPECT_TRUE(f.db.rru.empty());
}

}  // namespace
}  // namespace srfs::test

TEST(RunFrame, RunLevelSettingsIgnoreTheEmployeeAnEarlierRunLeft) {
    srfs::test::Fixture f;
    // A per-employee override of the tracing switch for employee E9.
    f.svc.setFor("E9", "RetDebug", "1");
    // If run-level settings were looked up with this code, RetDebug would come back as E9's "1"
    // and the heading checked below would appear.
    f.h.emp.EMPLEADO = "E9";  // left in the record by an earlier run on this thread
    srfs::runSRFS1(f.h);
    EXPECT_FALSE(f.db.hasRow("INICIA CALCULO SEMESTRAL"));
}
