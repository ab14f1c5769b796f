// I/O faults during a whole run, in the manner of SQLite's own I/O-error
// loops: a file layer between SQLite and the disk fails the n-th read,
// write, sync or lock of the run, for every n the fault-free run makes.
// Each time the run must either stop loudly (a sentence, and the host tells
// it as a failure) or give exactly the fault-free result: the same text
// file, the same EMP and EMV rows. Either way the database passes
// integrity_check and holds whole batches only: an employee's write-back and
// his health variable together or not at all, as many employees written back
// as the run says.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/dates.h"
#include "host/out_file.h"
#include "host/sqlite/sqlite_host.h"
#include "run/srfs1.h"
#include "tests/cli/cli_support.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using srfs::test::quote;
using srfs::test::readFile;

// ---------------------------------------------------------------- the faulty file layer

enum Kind { kRead, kWrite, kSync, kLock, kKinds };
const char* const kKindName[kKinds] = {"read", "write", "sync", "lock"};

struct Injector {
    bool counting = false;
    long count[kKinds] = {};
    int kind = -1;  // the kind of call that fails, -1 none
    long at = 0;    // ... its n-th call (from 1)
    bool fired = false;
};
Injector inj;
sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs faultyVfs;
sqlite3_io_methods faultyMethods;

struct FaultyFile {
    sqlite3_file base;
    sqlite3_file* real;
};
sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<FaultyFile*>(f)->real; }

bool hit(Kind k) {
    if (!inj.counting) return false;
    const long n = ++inj.count[k];
    if (k != inj.kind || n != inj.at) return false;
    inj.fired = true;
    return true;
}

int fClose(sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); }
int fRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    if (hit(kRead)) return SQLITE_IOERR_READ;
    return R(f)->pMethods->xRead(R(f), b, n, o);
}
// Every other failed write is a full disk.
int fWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    if (hit(kWrite)) return inj.at % 2 == 0 ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    return R(f)->pMethods->xWrite(R(f), b, n, o);
}
int fTruncate(sqlite3_file* f, sqlite3_int64 s) { return R(f)->pMethods->xTruncate(R(f), s); }
int fSync(sqlite3_file* f, int flags) {
    if (hit(kSync)) return SQLITE_IOERR_FSYNC;
    return R(f)->pMethods->xSync(R(f), flags);
}
int fFileSize(sqlite3_file* f, sqlite3_int64* s) { return R(f)->pMethods->xFileSize(R(f), s); }
int fLock(sqlite3_file* f, int l) {
    if (hit(kLock)) return SQLITE_IOERR_LOCK;
    return R(f)->pMethods->xLock(R(f), l);
}
int fUnlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
int fCheckReserved(sqlite3_file* f, int* out) { return R(f)->pMethods->xCheckReservedLock(R(f), out); }
int fFileControl(sqlite3_file* f, int op, void* arg) { return R(f)->pMethods->xFileControl(R(f), op, arg); }
int fSectorSize(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
int fDevice(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
int fShmMap(sqlite3_file* f, int pg, int sz, int ext, void volatile** pp) {
    return R(f)->pMethods->xShmMap(R(f), pg, sz, ext, pp);
}
// Locks of the shared-memory index are left alone: SQLite answers a failed
// one by retrying for about twenty seconds before it reports a protocol
// error, which tells nothing more than a failed file lock does.
int fShmLock(sqlite3_file* f, int off, int n, int flags) { return R(f)->pMethods->xShmLock(R(f), off, n, flags); }
void fShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
int fShmUnmap(sqlite3_file* f, int del) { return R(f)->pMethods->xShmUnmap(R(f), del); }
// No memory-mapped reads: every read goes through fRead.
int fFetch(sqlite3_file*, sqlite3_int64, int, void** pp) {
    *pp = nullptr;
    return SQLITE_OK;
}
int fUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

int vOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* ff = reinterpret_cast<FaultyFile*>(f);
    ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
    std::memset(ff->real, 0, static_cast<std::size_t>(realVfs->szOsFile));
    const int rc = realVfs->xOpen(realVfs, name, ff->real, flags, outFlags);
    ff->base.pMethods = ff->real->pMethods ? &faultyMethods : nullptr;
    return rc;
}
int vDelete(sqlite3_vfs*, const char* n, int sync) { return realVfs->xDelete(realVfs, n, sync); }
int vAccess(sqlite3_vfs*, const char* n, int flags, int* out) { return realVfs->xAccess(realVfs, n, flags, out); }
int vFullPathname(sqlite3_vfs*, const char* n, int size, char* out) {
    return realVfs->xFullPathname(realVfs, n, size, out);
}
int vRandomness(sqlite3_vfs*, int n, char* out) { return realVfs->xRandomness(realVfs, n, out); }
int vSleep(sqlite3_vfs*, int us) { return realVfs->xSleep(realVfs, us); }
int vCurrentTime(sqlite3_vfs*, double* t) { return realVfs->xCurrentTime(realVfs, t); }
int vGetLastError(sqlite3_vfs*, int n, char* out) { return realVfs->xGetLastError(realVfs, n, out); }
int vCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return realVfs->xCurrentTimeInt64(realVfs, t); }

// Makes the faulty layer the default for every connection opened from now on.
void installFaultyVfs() {
    if (realVfs) return;
    srfs::host::configureLibrary();
    realVfs = sqlite3_vfs_find(nullptr);
    faultyMethods = sqlite3_io_methods{};
    faultyMethods.iVersion = 3;
    faultyMethods.xClose = fClose;
    faultyMethods.xRead = fRead;
    faultyMethods.xWrite = fWrite;
    faultyMethods.xTruncate = fTruncate;
    faultyMethods.xSync = fSync;
    faultyMethods.xFileSize = fFileSize;
    faultyMethods.xLock = fLock;
    faultyMethods.xUnlock = fUnlock;
    faultyMethods.xCheckReservedLock = fCheckReserved;
    faultyMethods.xFileControl = fFileControl;
    faultyMethods.xSectorSize = fSectorSize;
    faultyMethods.xDeviceCharacteristics = fDevice;
    faultyMethods.xShmMap = fShmMap;
    faultyMethods.xShmLock = fShmLock;
    faultyMethods.xShmBarrier = fShmBarrier;
    faultyMethods.xShmUnmap = fShmUnmap;
    faultyMethods.xFetch = fFetch;
    faultyMethods.xUnfetch = fUnfetch;
    faultyVfs = sqlite3_vfs{};
    faultyVfs.iVersion = 2;
    faultyVfs.szOsFile = static_cast<int>(sizeof(FaultyFile)) + realVfs->szOsFile;
    faultyVfs.mxPathname = realVfs->mxPathname;
    faultyVfs.zName = "srfs-faulty";
    faultyVfs.xOpen = vOpen;
    faultyVfs.xDelete = vDelete;
    faultyVfs.xAccess = vAccess;
    faultyVfs.xFullPathname = vFullPathname;
    faultyVfs.xRandomness = vRandomness;
    faultyVfs.xSleep = vSleep;
    faultyVfs.xCurrentTime = vCurrentTime;
    faultyVfs.xGetLastError = vGetLastError;
    faultyVfs.xCurrentTimeInt64 = vCurrentTimeInt64;
    ASSERT_EQ(sqlite3_vfs_register(&faultyVfs, 1), SQLITE_OK);
}

// ---------------------------------------------------------------- a run and what it left

// Rows of a query as "a|b|c" texts, through the real file layer.
std::vector<std::string> rows(const std::string& path, const std::string& sql) {
    std::vector<std::string> r;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") != SQLITE_OK) {
        sqlite3_close(db);
        return {"<cannot open>"};
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        r.push_back(std::string("<error> ") + sqlite3_errmsg(db));
    } else {
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const unsigned char* t = sqlite3_column_text(s, i);
                line += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
            r.push_back(line);
        }
        if (rc != SQLITE_DONE) r.push_back(std::string("<error> ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return r;
}

struct Outcome {
    std::string failure;      // the run's sentence when the database failed
    std::string openFailure;  // the sentence when the database could not be opened
    long written = 0;
    std::string textFile;
    bool textFileThere = false;
    std::map<std::string, std::string> emp;  // EMPLEADO -> PORC_RFTE|PROCEDIMTO
    std::map<std::string, std::string> emv;  // EMPLEADO -> VARIABLE|VALOR|COD_AUX
    std::string integrity;
};

// One run on a fresh copy of the template, with the n-th call of a kind
// failing (kind -1: none); counts every kind of call the run makes.
Outcome runWithFault(const fs::path& dir, const std::string& templ, int kind, long at, long counts[kKinds]) {
    const std::string path = (dir / "run.db").string();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    fs::copy_file(templ, path);
    fs::remove(dir / "SRFS1faults.txt");
    Outcome o;
    // The opening of the database is part of the run: its reads and locks
    // are counted too.
    inj = Injector{};
    inj.kind = kind;
    inj.at = at;
    inj.counting = true;
    try {
        srfs::host::HostContext ctx;
        ctx.glo.F_I = srfs::dayNumber(2016, 1, 1);
        ctx.glo.F_F = srfs::dayNumber(2016, 6, 30);
        ctx.glo.USUARIO = "faults";
        ctx.syf.ANO = "2016";
        ctx.syf.PROCESO_WEB = "Vesk.exe";
        ctx.syf.PATHBASE = dir.string() + "/";
        srfs::host::SqliteHost host(ctx, path);
        host.setHistoryReaders(0);  // the order of the calls is the same every time
        host.setBatchEmployees(3);
        host.useConcept("");
        {
            srfs::host::CurrentScope scope(ctx);
            SRFS1();
        }
        inj.counting = false;
        o.failure = ctx.summary.databaseFailure;
        o.written = ctx.summary.written;
    } catch (const srfs::host::HostError& e) { o.openFailure = e.what(); }
    inj.counting = false;
    for (int k = 0; k < kKinds; ++k) counts[k] = inj.count[k];
    o.textFile = readFile(dir / "SRFS1faults.txt");
    o.textFileThere = fs::exists(dir / "SRFS1faults.txt");
    for (const std::string& r : rows(path, "SELECT EMPLEADO, PORC_RFTE, PROCEDIMTO FROM EMP ORDER BY EMPLEADO")) {
        const auto bar = r.find('|');
        o.emp[r.substr(0, bar)] = r.substr(bar + 1);
    }
    for (const std::string& r : rows(path, "SELECT EMPLEADO, VARIABLE, VALOR, COD_AUX FROM EMV ORDER BY EMPLEADO")) {
        const auto bar = r.find('|');
        o.emv[r.substr(0, bar)] = r.substr(bar + 1);
    }
    const auto check = rows(path, "PRAGMA integrity_check");
    o.integrity = check.empty() ? "<none>" : check.front();
    return o;
}

TEST(FaultInjection, EveryFailedReadWriteSyncOrLockStopsTheRunOrChangesNothing) {
    const fs::path dir = srfs::testcli::makeTempFolder("srfs1-faults");
    ASSERT_FALSE(dir.empty());
    const std::string templ = (dir / "template.db").string();
    // The demo company; percentages before the run marked, so that every
    // write-back shows.
    const std::string cmd = quote(SRFS1_EXE) + " demo " + quote(templ) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(rows(templ, "UPDATE EMP SET PORC_RFTE = -1").size(), 0u);
    ASSERT_EQ(rows(templ, "DELETE FROM EMV").size(), 0u);
    ASSERT_EQ(rows(templ, "PRAGMA wal_checkpoint(TRUNCATE)").size(), 1u);
    installFaultyVfs();

    long counts[kKinds] = {};
    const Outcome clean = runWithFault(dir, templ, -1, 0, counts);
    ASSERT_TRUE(clean.failure.empty()) << clean.failure;
    ASSERT_EQ(clean.integrity, "ok");
    long writtenBack = 0;
    for (const auto& [code, v] : clean.emp) writtenBack += v.rfind("-1", 0) != 0;
    ASSERT_GT(writtenBack, 3);  // more than one batch
    ASSERT_FALSE(clean.emv.empty());
    ASSERT_EQ(clean.written, writtenBack);

    long stopped = 0, same = 0;
    for (int kind = 0; kind < kKinds; ++kind) {
        ASSERT_GT(counts[kind], 0) << kKindName[kind];
        const long total = counts[kind];
        for (long n = 1; n <= total; ++n) {
            long c[kKinds] = {};
            const Outcome o = runWithFault(dir, templ, kind, n, c);
            const std::string what =
                std::string(kKindName[kind]) + " " + std::to_string(n) + " of " + std::to_string(total);
            ASSERT_EQ(o.integrity, "ok") << what;
            // Whole batches: every row the run left is the fault-free one,
            // an employee's variable stands with his write-back, and the
            // run counts exactly the rows committed.
            long changed = 0;
            for (const auto& [code, v] : o.emp) {
                if (v.rfind("-1", 0) == 0) continue;
                ++changed;
                EXPECT_EQ(v, clean.emp.at(code)) << what << ", employee " << code;
            }
            for (const auto& [code, v] : o.emv) {
                EXPECT_EQ(v, clean.emv.count(code) ? clean.emv.at(code) : "<none>") << what << ", employee " << code;
                if (clean.emp.count(code) && clean.emp.at(code).rfind("-1", 0) != 0) {
                    EXPECT_NE(o.emp.at(code).rfind("-1", 0), 0u) << what << ", variable without write-back " << code;
                }
            }
            for (const auto& [code, v] : clean.emv)
                if (o.emp.count(code) && o.emp.at(code).rfind("-1", 0) != 0) {
                    EXPECT_EQ(o.emv.count(code), 1u) << what << ", write-back without variable " << code;
                }
            if (!o.openFailure.empty()) {
                ++stopped;
                EXPECT_EQ(changed, 0) << what;
                EXPECT_NE(o.openFailure.find(" cannot be "), std::string::npos) << what << ": " << o.openFailure;
                continue;
            }
            EXPECT_EQ(o.written, changed) << what;
            if (!o.failure.empty()) {
                ++stopped;
                EXPECT_NE(o.failure.find("The run stopped"), std::string::npos) << what << ": " << o.failure;
                EXPECT_NE(o.failure.find(" written back before it"), std::string::npos) << what;
                // A stopped run's text file never takes its name.
                EXPECT_FALSE(o.textFileThere) << what;
                continue;
            }
            ++same;
            EXPECT_EQ(o.textFile, clean.textFile) << what;
            EXPECT_EQ(o.emp, clean.emp) << what;
            EXPECT_EQ(o.emv, clean.emv) << what;
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(stopped, 0);
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
    std::printf(
        "fault loop: %ld reads, %ld writes, %ld syncs, %ld locks; %ld runs stopped, %ld gave the fault-free "
        "result\n",
        counts[kRead], counts[kWrite], counts[kSync], counts[kLock], stopped, same);
}

// The text file's writes failing in a whole run on a file: the run hands the
// lines to the system once per batch, before the batch is committed. For
// every n, the n-th write of the file failing with a full disk either gives
// the fault-free result or stops the run loudly with the batch given up, so
// that every employee written back has his line in what the file kept.
struct TextFileFault {
    static inline long seen = 0, at = 0;
    static int hook(srfs::host::FileStep s) {
        if (s != srfs::host::FileStep::Write) return 0;
        return ++seen == at ? ENOSPC : 0;
    }
    explicit TextFileFault(long n) {
        seen = 0;
        at = n;
        srfs::host::setFileFault(&TextFileFault::hook);
    }
    ~TextFileFault() { srfs::host::setFileFault(nullptr); }
    TextFileFault(const TextFileFault&) = delete;
    TextFileFault& operator=(const TextFileFault&) = delete;
};

TEST(FaultInjection, ATextFileThatCannotTakeABatchsLinesStopsTheRunWithTheBatchGivenUp) {
    const fs::path dir = srfs::testcli::makeTempFolder("srfs1-text-faults");
    ASSERT_FALSE(dir.empty());
    const std::string templ = (dir / "template.db").string();
    const std::string cmd = quote(SRFS1_EXE) + " demo " + quote(templ) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(rows(templ, "UPDATE EMP SET PORC_RFTE = -1").size(), 0u);
    ASSERT_EQ(rows(templ, "PRAGMA wal_checkpoint(TRUNCATE)").size(), 1u);
    long counts[kKinds] = {};
    Outcome clean;
    long writes = 0;
    {
        TextFileFault none(0);
        clean = runWithFault(dir, templ, -1, 0, counts);
        writes = TextFileFault::seen;
    }
    ASSERT_TRUE(clean.failure.empty()) << clean.failure;
    ASSERT_GT(clean.written, 3);  // more than one batch
    // The heading, a hand-over per batch and the last one: fewer writes than
    // lines, more than one.
    const long lines = static_cast<long>(std::count(clean.textFile.begin(), clean.textFile.end(), '\n'));
    ASSERT_GT(writes, 2);
    ASSERT_LT(writes, lines);
    long stopped = 0;
    for (long n = 1; n <= writes; ++n) {
        const std::string what = "text file write " + std::to_string(n) + " of " + std::to_string(writes);
        Outcome o;
        {
            TextFileFault fault(n);
            o = runWithFault(dir, templ, -1, 0, counts);
        }
        ASSERT_EQ(o.integrity, "ok") << what;
        EXPECT_FALSE(o.textFileThere) << what;  // a failed file never takes its name
        const std::string kept = readFile(dir / "SRFS1faults.txt.partial");
        long changed = 0;
        for (const auto& [code, v] : o.emp) {
            if (v.rfind("-1", 0) == 0) continue;
            ++changed;
            EXPECT_EQ(v, clean.emp.at(code)) << what << ", employee " << code;
            EXPECT_NE(kept.find("\n" + code + "|"), std::string::npos) << what << ": " << code << " without his line";
        }
        EXPECT_EQ(o.written, changed) << what;
        if (n > 1) {
            // Past the heading the file fails under employees not yet
            // committed: the run stops and says how many were written.
            ++stopped;
            EXPECT_NE(o.failure.find("The run stopped because its text file"), std::string::npos)
                << what << ": " << o.failure;
            EXPECT_NE(o.failure.find(std::to_string(changed) + " employee"), std::string::npos) << what;
        } else {
            // No heading: nobody is calculated or changed.
            EXPECT_EQ(changed, 0) << what;
        }
        if (HasFailure()) return;
        fs::remove(dir / "SRFS1faults.txt.partial");
    }
    EXPECT_EQ(stopped, writes - 1);
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
}

}  // namespace
