// The trace writer on the in-memory host: lines, the 1500-character record,
// failure handling of LOG_RRU in both modes, the direct append.
#include <gtest/gtest.h>

#include <stdexcept>

#include "state/run_state.h"
#include "tests/support/fixture.h"
#include "trace/trace.h"

namespace srfs {
namespace {

using test::D;
using test::Fixture;

// Fixture starts in web mode, and setting PROCESO_WEB to this name makes the host interactive. The
// tests call it after the run state exists but before the line that has to fail.
void interactive(Fixture& f) { f.h.syf.PROCESO_WEB = "srfs1"; }

// A database on which every add fails, counting the attempts.
class FailingDatabase : public test::MemoryDatabase {
public:
    using MemoryDatabase::MemoryDatabase;
    int attempts = 0;
    bool add(host::Table t) override {
        ++attempts;
        // The base class fails only the nth add, so the target moves along with the count. Both
        // counts start at 0 and stay in step as long as adds reach the base class through this
        // override.
        failAdd = attempts;  // this one fails too
        return MemoryDatabase::add(t);
    }
};

TEST(TraceLine, RendersEachKindOfValue) {
    // Seven characters with two decimals: 7.456 is rounded to 7.46 and filled with blanks on the
    // left.
    NumField pct("n7.2");
    pct = 7.456;
    Text<6> code("AB");
    CText<6> ctext("CD");
    // A whole double prints without decimals (12.0 gives 12), and Text prints its trailing fill
    // while CText does not. D6 drops the fraction of a day (0.9 here) and turns day 0 into ten
    // blanks, the width of a printed date.
    const Line l = Line() << " LOC:F_FIN " << D6(D(2016, 6, 30)) << " X$ " << 12.0 << " Y$ " << 6.5 << " N# " << -5L
                          << " T " << code << "|" << code.trimmed() << " C " << ctext << " P " << pct << " D "
                          << D6(static_cast<double>(D(2016, 1, 5)) + 0.9) << " Z " << D6(DayNumber{0}) << '!';
    EXPECT_EQ(l.str(),
              " LOC:F_FIN 30.06.2016 X$ 12 Y$ 6.5 N# -5 T AB    |AB C CD P    7.46 D 05.01.2016 Z           !");
}

TEST(TraceRecord, CutsOrFillsTo1500) {
    EXPECT_EQ(traceRecord("abc"), "abc" + std::string(1497, ' '));
    const std::string longLine(1600, 'x');
    EXPECT_EQ(traceRecord(longLine), std::string(1500, 'x'));
    EXPECT_EQ(traceRecord("").size(), 1500u);
}

TEST(LogRru, AppendsTheLineAsANewRow) {
    Fixture f;
    LOG_RRU(*f.rs, Line() << " uno " << 1);
    LOG_RRU(*f.rs, "dos");
    ASSERT_EQ(f.db.rru.size(), 2u);
    EXPECT_EQ(f.db.rru[0], " uno 1");
    EXPECT_EQ(f.db.rru[1], "dos");
    // The rows in the table are right-trimmed for easy comparison; the host's record buffer still
    // holds the line with its fill.
    EXPECT_EQ(f.h.rru.RECORD.str().size(), 1500u);
    EXPECT_TRUE(f.sys.stops.empty());
}

TEST(LogRru, LongLineIsCutWithoutNotice) {
    Fixture f;
    // 1501 characters, one more than the record holds: the "b" is the 1500th and stays, the "c" is
    // lost.
    LOG_RRU(*f.rs, std::string(1499, 'a') + "bc");
    ASSERT_EQ(f.db.rru.size(), 1u);
    EXPECT_EQ(f.db.rru[0], std::string(1499, 'a') + "b");
}

TEST(LogRru, WebModeFailureAppendsTheErrorLine) {
    Fixture f;  // web mode
    // Only the first add fails, so the error line, being the second add, gets through. The lost
    // line itself is not tried again.
    f.db.failAdd = 1;
    LOG_RRU(*f.rs, " LOC:F_FIN 30.06.2016");
    ASSERT_EQ(f.db.rru.size(), 1u);
    EXPECT_EQ(f.db.rru[0], "Error en ADD RRU fallo simulado");
    EXPECT_TRUE(f.sys.stops.empty());
    LOG_RRU(*f.rs, "sigue");  // later lines are appended as usual
    ASSERT_EQ(f.db.rru.size(), 2u);
    EXPECT_EQ(f.db.rru[1], "sigue");
}

TEST(LogRru, WebModeFailureOfTheErrorLineIsNotLookedAt) {
    Fixture f;
    FailingDatabase failing(f.h);
    f.h.db = &failing;
    LOG_RRU(*f.rs, "linea");
    // If a failed error line were handled like any failed line, it would log another error line,
    // without end on this database.
    EXPECT_EQ(failing.attempts, 2);  // the line, then the error line once
    EXPECT_TRUE(failing.rru.empty());
    EXPECT_TRUE(f.sys.stops.empty());
    // The failing database is destroyed before the fixture, so the host must stop pointing to it
    // first.
    f.h.db = &f.db;
}

TEST(LogRru, InteractiveFailureShowsTheStopPrompt) {
    Fixture f;
    interactive(f);
    f.db.failAdd = 1;
    LOG_RRU(*f.rs, "linea");
    // A second add would have succeeded here, so the empty table shows that the error text went to
    // the prompt alone.
    EXPECT_TRUE(f.db.rru.empty());
    ASSERT_EQ(f.sys.stops.size(), 1u);
    EXPECT_EQ(f.sys.stops[0], "Error en ADD RRU fallo simulado");
}

TEST(AppendDirect, IgnoresAFailureInBothModes) {
    Fixture f;
    f.db.failAdd = 1;
    // No error line follows this failure even in web mode: the only row afterwards is the second
    // text.
    appendDirect(*f.rs, "perdida");
    appendDirect(*f.rs, Line() << "queda " << 2);
    ASSERT_EQ(f.db.rru.size(), 1u);
    EXPECT_EQ(f.db.rru[0], "queda 2");

    Fixture g;
    interactive(g);
    g.db.failAdd = 1;
    appendDirect(*g.rs, "perdida");
    EXPECT_TRUE(g.db.rru.empty());
    EXPECT_TRUE(g.sys.stops.empty());
}

TEST(ReportFailure, TraceInWebModeStopPromptInteractive) {
    Fixture f;
    reportFailure(*f.rs, "Error en SEND EMP");
    ASSERT_EQ(f.db.rru.size(), 1u);
    EXPECT_EQ(f.db.rru[0], "Error en SEND EMP");
    EXPECT_TRUE(f.sys.stops.empty());

    Fixture g;
    interactive(g);
    reportFailure(*g.rs, "Error en SEND EMP");
    EXPECT_TRUE(g.db.rru.empty());
    ASSERT_EQ(g.sys.stops.size(), 1u);
    EXPECT_EQ(g.sys.stops[0], "Error en SEND EMP");
}

// A value that counts how often it was put into a line.
struct Counted {
    int* uses;
};
Line& operator<<(Line& l, Counted c) {
    ++*c.uses;
    return l << "contado";
}

TEST(TracedLines, BuiltOnlyWhenTracingIsOn) {
    for (std::uint8_t tracing : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(tracing));
        Fixture f;
        f.rs->RetDebug = tracing;
        int uses = 0;
        TRACE(*f.rs) << " uno " << 1 << " " << Counted{&uses};
        // With nothing put into it, the macro still writes a row, an empty one.
        TRACE(*f.rs);
        TRACE_DIRECT(*f.rs) << " dos " << Counted{&uses};
        const std::vector<std::string> on = {" uno 1 contado", "", " dos contado"};
        EXPECT_EQ(f.db.rru, tracing ? on : std::vector<std::string>());
        // Two of the three lines carry a Counted. With tracing off the count stays 0, so values in
        // a trace line must have no side effects the run depends on.
        EXPECT_EQ(uses, tracing ? 2 : 0);
    }
}

TEST(TracedLines, TraceGoesThroughTheFailureHandlingTraceDirectDoesNot) {
    Fixture f;  // web mode: a failed add appends the error line
    f.rs->RetDebug = 1;
    f.db.failAdd = 1;
    TRACE(*f.rs) << " uno";
    EXPECT_EQ(f.db.rru, std::vector<std::string>{"Error en ADD RRU fallo simulado"});

    Fixture g;
    g.rs->RetDebug = 1;
    g.db.failAdd = 1;
    // The next add would succeed, so an error line would show up here if the direct macro logged
    // one.
    TRACE_DIRECT(*g.rs) << " dos";
    EXPECT_TRUE(g.db.rru.empty());
}

// A value whose putting into a line fails.
struct Failing {};
Line& operator<<(Line&, Failing) { throw std::runtime_error("sin memoria"); }

TEST(TracedLines, ALineCutShortByAnErrorIsNotWritten) {
    Fixture f;
    f.rs->RetDebug = 1;
    // The exception leaves in the middle of the line, after " uno " was put in; that half-built
    // text must be dropped, not written while the exception passes.
    auto write = [&] { TRACE(*f.rs) << " uno " << Failing{} << " dos"; };
    EXPECT_THROW(write(), std::runtime_error);
    EXPECT_TRUE(f.db.rru.empty());
    TRACE(*f.rs) << " tres";  // the next line as usual
    EXPECT_EQ(f.db.rru, std::vector<std::string>{" tres"});
}

TEST(TraceWriter, WithoutADatabaseDoesNothing) {
    Fixture f;
    f.h.db = nullptr;
    LOG_RRU(*f.rs, "a");
    appendDirect(*f.rs, "b");
    EXPECT_TRUE(f.db.rru.empty());
    EXPECT_TRUE(f.sys.stops.empty());
    f.h.db = &f.db;
}

}  // namespace
}  // namespace srfs
