// The module's boundary: an error thrown anywhere below SRFS1 ends the run as
// a failed run with one trace line, and the host process goes on. Every call
// of the payroll services and of the database in a small run is made to
// throw in turn: each run
// ends either as a failed run, told once, or (past the last call) with the
// outputs of a run without errors.

#include <gtest/gtest.h>

#include <stdexcept>

#include "run/srfs1.h"
#include "tests/run/run_support.h"

namespace srfs::test {
namespace {

constexpr std::string_view kFailedRunLine = " SRFS1 terminado por un error inesperado: ";

// Counts the calls of the host and throws at the call number `throwAt`
// (0 = never).
struct Thrower {
    int calls = 0;
    int throwAt = 0;
    bool standard = true;  // a std::exception, else something that is not one
    void call(const char* what) {
        if (++calls != throwAt) return;
        if (standard) throw std::runtime_error(std::string("fallo en ") + what);
        throw 42;
    }
};

// Payroll services that pass every call to the in-memory ones.
class ThrowingServices : public host::PayrollServices {
public:
    ThrowingServices(MemoryServices& inner, Thrower& thrower) : inner_(inner), t_(thrower) {}

    std::string VARCPTGEN(std::string_view name, std::string_view c1, std::string_view c2,
                          std::string_view conceptCode, bool flag) override {
        call("VARCPTGEN");
        return inner_.VARCPTGEN(name, c1, c2, conceptCode, flag);
    }
    std::string LEERESSO_P(std::string_view table, std::string_view year) override {
        call("LEERESSO_P");
        return inner_.LEERESSO_P(table, year);
    }
    double O_SALPRO(std::string_view codNom2, std::string_view nomina, std::string_view empleado,
                    std::string_view grouping, DayNumber first, DayNumber last) override {
        call("O_SALPRO");
        return inner_.O_SALPRO(codNom2, nomina, empleado, grouping, first, last);
    }
    double O_REVAPE(std::string_view grouping, DayNumber first, DayNumber last, std::string_view type,
                    std::uint8_t debug) override {
        call("O_REVAPE");
        return inner_.O_REVAPE(grouping, first, last, type, debug);
    }
    std::uint8_t O_TABIMP(std::string_view clase, double base) override {
        call("O_TABIMP");
        return inner_.O_TABIMP(clase, base);
    }
    double LEERVRBTRB(std::uint8_t number) override {
        call("LEERVRBTRB");
        return inner_.LEERVRBTRB(number);
    }
    std::string FNSQLFMT(std::string_view value) override {
        call("FNSQLFMT");
        return inner_.FNSQLFMT(value);
    }

private:
    void call(const char* what) { t_.call(what); }
    MemoryServices& inner_;
    Thrower& t_;
};

// The in-memory database, its reads and writes counted with the services'.
class ThrowingDatabase : public MemoryDatabase {
public:
    ThrowingDatabase(host::HostContext& h, Thrower& thrower) : MemoryDatabase(h), t_(thrower) {}
    bool send(host::Table t, std::string_view sql) override {
        t_.call("send");
        return MemoryDatabase::send(t, sql);
    }
    bool next(host::Table t) override {
        t_.call("next");
        return MemoryDatabase::next(t);
    }
    bool getByKey(host::Table t) override {
        t_.call("getByKey");
        return MemoryDatabase::getByKey(t);
    }
    bool add(host::Table t) override {
        t_.call("add");
        return MemoryDatabase::add(t);
    }
    bool put(host::Table t) override {
        t_.call("put");
        return MemoryDatabase::put(t);
    }

private:
    Thrower& t_;
};

// Two employees of the worked example, tracing on, through the exported
// procedure.
struct Outcome {
    bool runFailed = false;
    long processed = 0;
    std::vector<std::string> rru;
    std::vector<MemoryDatabase::EmpPut> puts;
    bool relationOpen = true;
    int calls = 0;
};

Outcome runWith(int throwAt, bool standard) {
    Fixture f;
    TempFolder dir;
    f.h.syf.PATHBASE = dir.path();
    configureWorkedExample(f);
    f.svc.set("RetDebug", "1");
    Thrower thrower{0, throwAt, standard};
    ThrowingServices services(f.svc, thrower);
    ThrowingDatabase db(f.h, thrower);
    db.prfRows = f.db.prfRows;
    db.empRows = {empRow("E1", D(2010, 1, 1)), empRow("E2", D(2010, 1, 1))};
    f.h.services = &services;
    f.h.db = &db;
    {
        host::CurrentScope scope(f.h);
        SRFS1();
    }
    f.h.db = &f.db;
    return {f.h.summary.runFailed, f.h.summary.processed, db.rru, db.empPuts, db.relationOpen, thrower.calls};
}

int failedRunLines(const std::vector<std::string>& rru) {
    int n = 0;
    for (const auto& r : rru)
        if (r.starts_with(kFailedRunLine)) ++n;
    return n;
}

TEST(Boundary, AnErrorAtAnyHostCallEndsTheRunAsAFailedRunToldOnce) {
    const Outcome clean = runWith(0, true);
    ASSERT_FALSE(clean.runFailed);
    ASSERT_EQ(clean.processed, 2);
    ASSERT_EQ(failedRunLines(clean.rru), 0);
    ASSERT_GT(clean.calls, 10);

    for (bool standard : {true, false}) {
        for (int n = 1; n <= clean.calls + 1; ++n) {
            SCOPED_TRACE(testing::Message() << "throw at call " << n << (standard ? "" : ", not a std::exception"));
            const Outcome o = runWith(n, standard);
            EXPECT_FALSE(o.relationOpen);  // the frame closed it on the way out
            if (n > clean.calls) {
                // No call threw: the outcome of the run without errors.
                EXPECT_FALSE(o.runFailed);
                // The first line names the run's own folder.
                ASSERT_EQ(o.rru.size(), clean.rru.size());
                EXPECT_TRUE(std::equal(o.rru.begin() + 1, o.rru.end(), clean.rru.begin() + 1));
                EXPECT_EQ(o.puts.size(), clean.puts.size());
                continue;
            }
            EXPECT_TRUE(o.runFailed);
            EXPECT_LE(o.processed, clean.processed);
            ASSERT_EQ(failedRunLines(o.rru), 1);
            EXPECT_TRUE(o.rru.back().starts_with(kFailedRunLine));
            if (!standard) { EXPECT_EQ(o.rru.back(), std::string(kFailedRunLine) + "error sin descripcion"); }
            // What was written before the error is the clean run's, row for row.
            ASSERT_LE(o.puts.size(), clean.puts.size());
            for (std::size_t i = 0; i < o.puts.size(); ++i) {
                EXPECT_EQ(o.puts[i].empleado, clean.puts[i].empleado);
                EXPECT_EQ(o.puts[i].porc, clean.puts[i].porc);
            }
        }
    }
}

TEST(Boundary, TheLineNamesTheError) {
    const Outcome o = runWith(1, true);  // the first call: the add of the start line
    ASSERT_FALSE(o.rru.empty());
    EXPECT_EQ(o.rru.back(), std::string(kFailedRunLine) + "fallo en add");
}

}  // namespace
}  // namespace srfs::test
