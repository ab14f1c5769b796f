// Two host contexts on two threads and one database file share no buffer.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/context.h"
#include "host/dates.h"
#include "host/sqlite/sqlite_host.h"
#include "sqlite_test_db.h"

namespace srfs::test {
namespace {

using host::HostContext;
using host::SqliteHost;
using host::Table;

// Runs the same payroll loop on two threads, each with its own context and host, over one database
// file. The seed gives each thread 20 employees whose names, amounts and parameters reveal their
// owner, so a value from the other thread shows as a mismatch. Workers note problems in their own
// lists, and the main thread checks those lists and the stored rows after both joins.
TEST(HostThreads, TwoHostsOnOneFileRunConcurrently) {
    TestDb db;
    std::string sql = "INSERT INTO AGR VALUES ('ING', 'SAL', 1);INSERT INTO PAR VALUES ('RTF1', 'P', '', 'general');";
    for (int t = 0; t < 2; ++t)
        for (int e = 0; e < 20; ++e) {
            std::string code = "T" + std::to_string(t) + "E" + std::to_string(e);
            sql += "INSERT INTO EMP(EMPLEADO, NOMBRES, ESTADO, IND_P_LIQ) VALUES ('" + code + "', '" + code +
                   "', '', '1');";
            sql += "INSERT INTO PAR VALUES ('RTF1', 'P', '" + code + "', 'own " + code + "');";
            for (int m = 1; m <= 6; ++m)
                sql += "INSERT INTO MOV VALUES ('" + code + "', 'SAL', '2016-0" + std::to_string(m) + "-15', " +
                       std::to_string((t + 1) * 1000 + e) + ", 15);";
        }
    db.exec(sql);

    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    // There is one list per thread, so the workers need no lock; the main thread reads them after
    // join().
    std::vector<std::string> problems[2];
    auto work = [&](int t) {
        HostContext ctx;
        SqliteHost host(ctx, db.path);
        host::CurrentScope scope(ctx);
        const std::string prefix = "T" + std::to_string(t);
        for (int round = 0; round < kRounds; ++round) {
            ctx.db->beginRun();
            if (!ctx.db->send(Table::EMP, "SELECT * FROM EMP WHERE EMP.EMPLEADO LIKE '" + prefix + "%'")) {
                ++failures;
                problems[t].push_back("send: " + ctx.db->lastError().fileError);
                return;
            }
            int n = 0;
            while (ctx.db->next(Table::EMP)) {
                ++n;
                const std::string code(ctx.emp.EMPLEADO.trimmed());
                if (ctx.emp.NOMBRES != code) problems[t].push_back("record of another row: " + ctx.emp.NOMBRES);
                double total =
                    ctx.services->O_SALPRO("", "", code, "ING", dayNumber(2016, 1, 1), dayNumber(2016, 6, 30));
                // Skips the three characters of "T0E", which works because the thread number has a
                // single digit.
                int e = std::stoi(code.substr(3));
                if (total != 6.0 * ((t + 1) * 1000 + e)) problems[t].push_back("total of " + code);
                if (ctx.services->VARCPTGEN("P", "No", "No", "RTF1") != "own " + code)
                    problems[t].push_back("parameter of " + code);
                // The whole part is the round and the decimal is the thread, so the last round
                // leaves 14.0 for thread 0 and 14.1 for thread 1.
                ctx.emp.PORC_RFTE = round + t / 10.0;
                ctx.emp.Procedimto = "2";
                // Writes the current row back while the loop is still fetching from the same
                // table, and the row count below must stay 20.
                if (!ctx.db->put(Table::EMP)) problems[t].push_back("put: " + ctx.db->lastError().fileError);
                ctx.emv.clear();
                ctx.emv.EMPLEADO = code;
                ctx.emv.VARIABLE = "R" + std::to_string(round);
                ctx.emv.VALOR = std::to_string(total);
                if (!ctx.db->add(Table::EMV)) problems[t].push_back("add EMV: " + ctx.db->lastError().fileError);
                ctx.rru.RECORD = prefix + " round " + std::to_string(round) + " " + code;
                if (!ctx.db->add(Table::RRU)) problems[t].push_back("add RRU: " + ctx.db->lastError().fileError);
            }
            if (n != 20) problems[t].push_back("rows " + std::to_string(n));
            ctx.db->endRun();
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // front() is evaluated only when the check fails, that is, when the list is not empty.
    for (int t = 0; t < 2; ++t) EXPECT_TRUE(problems[t].empty()) << t << ": " << problems[t].front();
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU"), std::to_string(2 * 20 * kRounds));
    EXPECT_EQ(db.text("SELECT count(*) FROM EMV"), std::to_string(2 * 20 * kRounds));
    // A host keeps one run number through its 15 rounds, so two hosts leave two numbers.
    EXPECT_EQ(db.text("SELECT count(DISTINCT RUN) FROM RRU"), "2");
    EXPECT_EQ(db.text("SELECT group_concat(DISTINCT PORC_RFTE) FROM EMP"),
              std::to_string(kRounds - 1) + ".0," + std::to_string(kRounds - 1) + ".1");
    // The pattern takes its prefix from the record itself, so "T0 round 3 T1E4" would be counted
    // as mixed.
    EXPECT_EQ(db.text("SELECT count(*) FROM RRU WHERE RECORD NOT LIKE substr(RECORD, 1, 2) || ' round % ' || "
                      "substr(RECORD, 1, 2) || 'E%'"),
              "0");
}

}  // namespace
}  // namespace srfs::test
