// The module's boundary: an error thrown anywhere below SRFS1 ends the run as
// a failed run with one trace line, and the host process goes on.

#include <gtest/gtest.h>

#include <stdexcept>

#include "run/srfs1.h"
#include "tests/run/run_support.h"

namespace srfs::test {
namespace {

constexpr std::string_view kFailedRunLine = " SRFS1 terminado por un error inesperado: ";

struct Boundary : ::testing::Test {
    Fixture f;
    TempFolder dir;
    void SetUp() override {
        f.h.syf.PATHBASE = dir.path();
        configureWorkedExample(f);
        f.db.empRows.push_back(empRow("E1", D(2010, 1, 1)));
        f.db.empRows.push_back(empRow("E2", D(2010, 1, 1)));
    }
    // The accumulation of the host throws from the call number `n` on.
    template <typename Thrown>
    void throwAtAccumulation(int n, Thrown thrown) {
        auto inner = f.svc.accFn;
        f.svc.accFn = [inner, n, thrown, calls = 0](std::string_view g, DayNumber a, DayNumber b) mutable {
            if (++calls >= n) throw thrown;
            return inner(g, a, b);
        };
    }
    void runThroughTheExportedProcedure() {
        host::CurrentScope scope(f.h);
        SRFS1();
    }
    int failedRunLines() const {
        int n = 0;
        for (const auto& r : f.db.rru)
            if (r.starts_with(kFailedRunLine)) ++n;
        return n;
    }
};

TEST_F(Boundary, AThrownErrorEndsTheRunAsAFailedRunWithOneTraceLine) {
    struct Case {
        const char* what;
        std::function<void(Boundary&)> arm;
        std::string line;
        long processedBefore;  // employees finished before the error
    } cases[] = {
        {"a standard exception at the first accumulation",
         [](Boundary& b) { b.throwAtAccumulation(1, std::runtime_error("disco no disponible")); },
         std::string(kFailedRunLine) + "disco no disponible", 0},
        {"a standard exception in the second employee",
         [](Boundary& b) { b.throwAtAccumulation(8, std::length_error("demasiado largo")); },
         std::string(kFailedRunLine) + "demasiado largo", 1},
        {"something that is not a standard exception",
         [](Boundary& b) { b.throwAtAccumulation(1, 42); },
         std::string(kFailedRunLine) + "error sin descripcion", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Boundary& b = *this;
        b.f.db.rru.clear();
        b.f.h.summary = {};
        c.arm(b);
        EXPECT_NO_FATAL_FAILURE(runThroughTheExportedProcedure());
        EXPECT_TRUE(f.h.summary.runFailed);
        EXPECT_EQ(f.h.summary.processed, c.processedBefore);
        EXPECT_EQ(failedRunLines(), 1);
        ASSERT_FALSE(f.db.rru.empty());
        EXPECT_EQ(f.db.rru.back(), c.line);
        // The frame still closed the service-history relation on the way out.
        EXPECT_FALSE(f.db.relationOpen);
        configureWorkedExample(f);  // the accumulation as it was
    }
}

TEST_F(Boundary, ARunWithoutErrorsIsNotAFailedRun) {
    runThroughTheExportedProcedure();
    EXPECT_FALSE(f.h.summary.runFailed);
    EXPECT_EQ(failedRunLines(), 0);
    EXPECT_EQ(f.h.summary.processed, 2);
}

}  // namespace
}  // namespace srfs::test
