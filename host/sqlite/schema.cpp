// The host's database file: its tables, its marker, and opening it.
//
// Texts that stand for the host's fixed-width texts compare with trailing
// blanks ignored (COLLATE RTRIM), so "EMP.ESTADO = ' '" matches an empty or a
// blank state. Dates are ISO texts YYYY-MM-DD; NULL or '' is "no date". The
// table SRFS_META marks a file made by `srfs1 init` and holds its schema
// version.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "host/i18n.h"
#include "host/law_tables.h"
#include "host/sqlite/sqlite_internal.h"
#include "host/text.h"

namespace srfs::host::sqlite {

namespace {

// A date column: ISO text, checked so that a date in another format is refused
// when it is loaded rather than read later as "no date".
#define SRFS_DATE(col) col " TEXT CHECK (" col " IS NULL OR " col " = '' OR date(" col ", '+0 days') IS " col ")"

// Holds the SQL that makes the host's SQLite file, and the code that creates, opens, checks and
// upgrades it. initDatabase and upgradeSchema both run the same schema text and then write the
// schema version into SRFS_META; schemaVersionOf and whyNotOurDatabase read that marker back to
// tell this program's file from a foreign or a failing one. SQLite result codes are sorted by
// failureOf, isDatabaseFault and causeOf, whose texts go into the sentences shown to the user.
// configureLibrary has to run before SQLite is first opened, so the functions here that open a
// connection call it first.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS SRFS_META ("
    " KEY TEXT PRIMARY KEY NOT NULL,"
    " VALUE TEXT);"

    "CREATE TABLE IF NOT EXISTS EMP ("
    " EMPLEADO TEXT COLLATE RTRIM PRIMARY KEY NOT NULL,"
    " APELLIDOS TEXT COLLATE RTRIM DEFAULT '',"
    " NOMBRES TEXT COLLATE RTRIM DEFAULT '',"
    " " SRFS_DATE("F_ANTIGUEDAD") ","
    " NOMINA TEXT COLLATE RTRIM DEFAULT '',"
    " COD_NOM2 TEXT COLLATE RTRIM DEFAULT '',"
    " REL_LABORAL TEXT COLLATE RTRIM DEFAULT '',"
    " PROCEDIMTO TEXT COLLATE RTRIM DEFAULT '',"
    " PORC_RFTE REAL DEFAULT 0,"
    " COD_AUX TEXT COLLATE RTRIM DEFAULT '',"
    " FACT_PREST REAL DEFAULT 0,"
    " ESTADO TEXT COLLATE RTRIM DEFAULT '',"
    " IND_P_LIQ TEXT COLLATE RTRIM DEFAULT '');"

    "CREATE TABLE IF NOT EXISTS PRF ("
    " CLASE_TIMP TEXT COLLATE RTRIM DEFAULT '',"
    " N_VAR_TRAB INTEGER DEFAULT 0,"
    " VRB_SLD INTEGER DEFAULT 0,"
    " PRC_OBL REAL DEFAULT 0,"
    " EXN_SEM REAL DEFAULT 0);"

    "CREATE TABLE IF NOT EXISTS EMR ("
    " EMPLEADO TEXT COLLATE RTRIM NOT NULL,"
    " " SRFS_DATE("F_ANTIGUEDAD") ","
    " " SRFS_DATE("F_RETIRO") ");"
    "CREATE INDEX IF NOT EXISTS EMR_EMPLEADO ON EMR(EMPLEADO, F_ANTIGUEDAD);"

    "CREATE TABLE IF NOT EXISTS EMV ("
    " EMPLEADO TEXT COLLATE RTRIM NOT NULL,"
    " VARIABLE TEXT COLLATE RTRIM NOT NULL,"
    " VALOR TEXT COLLATE RTRIM DEFAULT '',"
    " COD_AUX TEXT COLLATE RTRIM DEFAULT '',"
    " PRIMARY KEY (EMPLEADO, VARIABLE));"

    "CREATE TABLE IF NOT EXISTS TNM ("
    " CODIGO TEXT COLLATE RTRIM PRIMARY KEY NOT NULL,"
    " NOMBRE TEXT COLLATE RTRIM DEFAULT '');"

    "CREATE TABLE IF NOT EXISTS TIM ("
    " CLASE TEXT COLLATE RTRIM NOT NULL,"
    " DESDE_UVT REAL,"
    " HASTA_UVT REAL,"
    " TASA REAL DEFAULT 0,"
    " DESCUENTO_UVT REAL DEFAULT 0,"
    " ADICION_UVT REAL DEFAULT 0,"
    " ANO INTEGER);"

    "CREATE TABLE IF NOT EXISTS VSY ("
    " SAL_MIN_LEGA REAL DEFAULT 0,"
    " SAL_MIN_EMPR REAL DEFAULT 0,"
    " SAL_MIN_CONV REAL DEFAULT 0,"
    " PORC_SAL_INT REAL DEFAULT 0,"
    " REL_SALIN TEXT COLLATE RTRIM DEFAULT '');"

    "CREATE TABLE IF NOT EXISTS CPT ("
    " CONCEPTO TEXT COLLATE RTRIM PRIMARY KEY NOT NULL,"
    " NOMBRE TEXT COLLATE RTRIM DEFAULT '');"

    "CREATE TABLE IF NOT EXISTS RRU ("
    " ID INTEGER PRIMARY KEY,"
    " RUN TEXT,"
    " CREATED TEXT,"
    " RECORD TEXT);"
    "CREATE INDEX IF NOT EXISTS RRU_RUN ON RRU(RUN);"

    "CREATE TABLE IF NOT EXISTS PAR ("
    " CONCEPTO TEXT COLLATE RTRIM NOT NULL,"
    " NOMBRE TEXT COLLATE RTRIM NOT NULL,"
    " EMPLEADO TEXT COLLATE RTRIM DEFAULT '',"
    " VALOR TEXT DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS PAR_CONCEPTO_NOMBRE ON PAR(CONCEPTO, NOMBRE);"

    "CREATE TABLE IF NOT EXISTS ESSO ("
    " TABLA TEXT COLLATE RTRIM NOT NULL,"
    " ANO INTEGER NOT NULL,"
    " VALOR REAL);"

    "CREATE TABLE IF NOT EXISTS AGR ("
    " AGRUPACION TEXT COLLATE RTRIM NOT NULL,"
    " CONCEPTO TEXT COLLATE RTRIM NOT NULL,"
    " FACTOR REAL DEFAULT 1);"
    "CREATE INDEX IF NOT EXISTS AGR_AGRUPACION ON AGR(AGRUPACION);"

    "CREATE TABLE IF NOT EXISTS MOV ("
    " EMPLEADO TEXT COLLATE RTRIM NOT NULL,"
    " CONCEPTO TEXT COLLATE RTRIM NOT NULL,"
    " " SRFS_DATE("FECHA") ","
    " VALOR REAL DEFAULT 0,"
    " CANTIDAD REAL DEFAULT 0);"
    // The history of one employee is read in date order from this index
    // alone (it carries every column the accumulations use), so the read
    // costs the same whatever order the rows were loaded in.
    "CREATE INDEX IF NOT EXISTS MOV_EMPLEADO_FECHA ON MOV(EMPLEADO, FECHA, CONCEPTO, VALOR, CANTIDAD);"

    "CREATE TABLE IF NOT EXISTS VTR ("
    " EMPLEADO TEXT COLLATE RTRIM NOT NULL,"
    " NUMERO INTEGER NOT NULL,"
    " VALOR REAL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS VTR_EMPLEADO ON VTR(EMPLEADO, NUMERO);"

    // The run record: one row per run (real or dry), explanation and undo,
    // and one row per selected employee of it.
    "CREATE TABLE IF NOT EXISTS SRFS_RUN ("
    " ID TEXT PRIMARY KEY NOT NULL,"
    " KIND TEXT NOT NULL,"
    " STARTED TEXT NOT NULL,"
    " ENDED TEXT,"
    " OS_USER TEXT,"
    " USUARIO TEXT,"
    " DATABASE TEXT,"
    " F_I TEXT,"
    " F_F TEXT,"
    " ANO TEXT,"
    " FILTRO TEXT,"
    " MODE TEXT,"
    " DESTINO TEXT,"
    " DRY_RUN INTEGER NOT NULL DEFAULT 0,"
    " VERSION TEXT,"
    " UNDOES TEXT,"
    " OUTCOME TEXT NOT NULL,"
    " NOTE TEXT,"
    " SELECTED INTEGER,"
    " PROCESSED INTEGER,"
    " WRITTEN INTEGER,"
    " SKIPPED INTEGER,"
    " FAILED INTEGER,"
    " TEXT_FILE TEXT,"
    " HEADING TEXT,"
    " CONCEPTO TEXT,"
    " REGLAS TEXT);"

    "CREATE TABLE IF NOT EXISTS SRFS_RUN_EMP ("
    " RUN TEXT NOT NULL,"
    " SEQ INTEGER NOT NULL,"
    " EMPLEADO TEXT NOT NULL,"
    " NOMBRE TEXT,"
    " OLD_PORC_RFTE REAL,"
    " OLD_PROCEDIMTO TEXT,"
    " NEW_PORC_RFTE REAL,"
    " NEW_PROCEDIMTO TEXT,"
    " EMP_WRITTEN INTEGER NOT NULL DEFAULT 0,"
    " VARIABLE TEXT,"
    " OLD_VALOR TEXT,"
    " NEW_VALOR TEXT,"
    " EMV_WRITTEN INTEGER NOT NULL DEFAULT 0,"
    " FATE TEXT NOT NULL,"
    " REASON TEXT,"
    " TEXT_LINE TEXT,"
    " FIGURES TEXT,"
    " FIGURES_PACKED BLOB,"
    " PRIMARY KEY (RUN, SEQ));"
    "CREATE INDEX IF NOT EXISTS SRFS_RUN_EMP_EMPLEADO ON SRFS_RUN_EMP(EMPLEADO, FATE);"

    // Every file `srfs1 import` loaded.
    "CREATE TABLE IF NOT EXISTS SRFS_IMPORT ("
    " ID INTEGER PRIMARY KEY,"
    " TABLA TEXT NOT NULL,"
    " FILE TEXT NOT NULL,"
    " SIZE INTEGER NOT NULL,"
    " SHA256 TEXT NOT NULL,"
    " ROWS INTEGER NOT NULL,"
    " LOADED TEXT NOT NULL,"
    " OS_USER TEXT,"
    " REPLACED INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS SRFS_IMPORT_SHA256 ON SRFS_IMPORT(TABLA, SHA256);"

    // Every change `srfs1 params --set/--unset` made to PAR: a NULL old
    // value means there was none, a NULL new value that it was deleted.
    "CREATE TABLE IF NOT EXISTS SRFS_PARAM_CHANGE ("
    " ID INTEGER PRIMARY KEY,"
    " CHANGED TEXT NOT NULL,"
    " OS_USER TEXT,"
    " CONCEPTO TEXT NOT NULL,"
    " NOMBRE TEXT NOT NULL,"
    " EMPLEADO TEXT NOT NULL DEFAULT '',"
    " OLD_VALOR TEXT,"
    " NEW_VALOR TEXT);";

#undef SRFS_DATE

// A failing stat counts as "not there" whatever its reason, and *size is then left as the caller
// set it. Symbolic links are followed, so the size is that of the target.
bool fileExists(const std::string& path, off_t* size = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (size) *size = st.st_size;
    return true;
}

// Busy handler: short, frequent polls, so that a run waiting for another
// run's write transaction takes the lock in the gap that run leaves after
// each of its commits. Gives up after about 30 seconds.
int busyHandler(void*, int tries) {
    // SQLite counts tries from 0. The first 100 calls sleep 0 ms and the other 29,900 sleep 1 ms
    // each, which gives the 30 seconds. Returning 0 ends the wait, and the waiting statement then
    // fails with SQLITE_BUSY.
    constexpr int kTries = 30000;
    if (tries >= kTries) return 0;
    sqlite3_sleep(tries < 100 ? 0 : 1);
    return 1;
}

}  // namespace

const char* schemaSql() { return kSchema; }

// Returns an empty text for a regular file and also for a path that stat cannot reach, so a
// missing file has to be reported by the caller. It looks at the path without opening it, because
// opening a FIFO could block.
std::string notRegularFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    const char* what = S_ISFIFO(st.st_mode)                         ? N_("a FIFO")
                       : S_ISDIR(st.st_mode)                        ? N_("a folder")
                       : S_ISSOCK(st.st_mode)                       ? N_("a socket")
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? N_("a device")
                                                                    : N_("not a regular file");
    return _f("The path {} is {}, not a database file; give the database file made by `srfs1 init`.", path, _(what));
}

// Tells a failing file, lock, disk or memory from a statement that was merely refused. The mask
// keeps the primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff is 10, SQLITE_IOERR. A query on
// a missing table gives SQLITE_ERROR and so false, which is how schemaVersionOf and
// whyNotOurDatabase recognise another program's database.
bool isDatabaseFault(int rc) {
    switch (rc & 0xff) {
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_CANTOPEN:
        case SQLITE_NOMEM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_PROTOCOL:
        case SQLITE_INTERNAL:
        case SQLITE_NOLFS:
        case SQLITE_PERM:
        case SQLITE_ABORT: return true;
        default: return false;
    }
}

// Maps by primary code, so an extended code without a case of its own still lands in its family.
// SQLITE_NOMEM and SQLITE_INTERNAL have no case here and come out as Other, although
// isDatabaseFault counts them as faults.
Failure failureOf(int rc) {
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE: return Failure::None;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return Failure::Busy;
        case SQLITE_CONSTRAINT:
            // Compares the whole code, because the primary SQLITE_CONSTRAINT (19) does not say
            // which constraint failed. A repeated key arrives as 1555 or 2067 and becomes
            // Duplicate; a failed CHECK, such as a badly written date, arrives as 275 and becomes
            // Refused. This needs a connection with extended result codes switched on, as
            // openConnection does.
            return rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE ? Failure::Duplicate
                                                                                        : Failure::Refused;
        case SQLITE_NOTFOUND: return Failure::NotFound;
        case SQLITE_MISUSE: return Failure::Misuse;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_NOLFS: return Failure::Io;
        case SQLITE_FULL: return Failure::Full;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return Failure::Damaged;
        case SQLITE_READONLY:
        case SQLITE_PERM: return Failure::ReadOnly;
        case SQLITE_ABORT: return Failure::RolledBack;
        case SQLITE_ERROR:
        case SQLITE_INTERRUPT:
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
        case SQLITE_AUTH:
        case SQLITE_SCHEMA:
        case SQLITE_MISMATCH: return Failure::Statement;
        default: return Failure::Other;
    }
}

// The texts are returned untranslated, and whyNotOurDatabase compares two of them word for word
// before it translates them. Changing "the file is damaged" or "the disk is full" here means
// changing those comparisons too.
std::string causeOf(int rc) {
    switch (rc & 0xff) {
        case SQLITE_FULL: return N_("the disk is full");
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return N_("the file is damaged");
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return N_("another program holds its lock");
        case SQLITE_READONLY:
        case SQLITE_PERM: return N_("the file or its folder cannot be written");
        case SQLITE_CANTOPEN: return N_("the file or its log cannot be opened");
        case SQLITE_NOMEM: return N_("the memory ran out");
        case SQLITE_IOERR:
            // These finer causes show only with extended result codes; a bare SQLITE_IOERR matches
            // none of them and falls through to the general sentence about a write or read.
            if (rc == SQLITE_IOERR_READ || rc == SQLITE_IOERR_SHORT_READ) return N_("a read of the disk failed");
            if (rc == SQLITE_IOERR_FSYNC || rc == SQLITE_IOERR_DIR_FSYNC) return N_("a flush to the disk failed");
            if (rc == SQLITE_IOERR_LOCK || rc == SQLITE_IOERR_RDLOCK || rc == SQLITE_IOERR_UNLOCK ||
                rc == SQLITE_IOERR_SHMLOCK || rc == SQLITE_IOERR_CHECKRESERVEDLOCK)
                return N_("a lock of the file failed");
            return N_("a write or read of the disk failed");
        case SQLITE_ABORT: return N_("the database gave the transaction up");
        default: return N_("the database failed");
    }
}

// A full disk can surface as an I/O or open error instead of SQLITE_FULL, for example when a log
// file cannot grow. For those two codes the free space of the file's folder is looked up first,
// and the plain causeOf answers when there is space left or statvfs fails.
std::string causeOf(int rc, const std::string& path) {
    const int primary = rc & 0xff;
    if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
        const std::string::size_type slash = path.rfind('/');
        // The slash is kept so that a file in the root still names a folder: "/x.db" gives "/",
        // "data/x.db" gives "data/", and a bare "x.db" gives ".".
        const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
        struct statvfs fs {};
        // f_bavail counts the blocks an ordinary user may still take, so a disk with nothing left
        // but the superuser's reserve counts as full.
        if (::statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0) return N_("the disk is full");
    }
    return causeOf(rc);
}

// Returns the first problem found, or an empty text. Empty also covers a check that could not be
// carried out, for instance because of a lock or a read error, so it does not prove that the file
// is whole.
std::string quickCheck(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    std::string problem;
    // The argument 1 stops the check at its first problem; a sound file answers with the single
    // row "ok".
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &s, nullptr) == SQLITE_OK) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            std::string_view r = columnText(s, 0);
            if (r != "ok") problem = std::string(r);
        } else if (rc != SQLITE_DONE && (rc & 0xff) == SQLITE_CORRUPT) {
            problem = sqlite3_errmsg(db);
        }
    } else if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_CORRUPT ||
               (sqlite3_extended_errcode(db) & 0xff) == SQLITE_NOTADB) {
        problem = sqlite3_errmsg(db);
    }
    // Reached with a null statement when the prepare failed, which sqlite3_finalize accepts and
    // ignores.
    sqlite3_finalize(s);
    return problem;
}

// Day 0 stands for "no date": NULL, a value not stored as text, and text that parseIsoDate refuses
// all give it, so a caller cannot tell these apart.
DayNumber columnDay(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) != SQLITE_TEXT) return 0;
    auto d = parseIsoDate(columnText(s, i));
    return d ? *d : 0;
}

// An empty result means the value is acceptable. Otherwise the reason is put after the column's
// full name, so storedValueFault's text has to read on from a name such as "EMP.PORC_RFTE".
std::string empValueFault(sqlite3_stmt* s, int i, std::string_view column, StoredKind kind) {
    std::string why = storedValueFault(kind, storedValueAt(s, i), true);
    if (why.empty()) return why;
    return "EMP." + std::string(column) + " " + why;
}

// The caller owns the returned handle and must close it. Failures are thrown as HostError, and no
// handle is left open then.
sqlite3* openConnection(const std::string& path, bool readOnly) {
    configureLibrary();
    if (std::string why = notRegularFile(path); !why.empty()) throw HostError(why);
    sqlite3* db = nullptr;
    // SQLITE_OPEN_CREATE is left out on purpose of the flags, so a mistyped path is an error and
    // not a new empty database. With NOMUTEX SQLite does not serialise calls on the handle, so two
    // threads must not use one connection at the same time.
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and the handle carries the
        // message. The text is copied before the close destroys it; db is null only when there was
        // no memory for the handle.
        std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw HostError(_f("The database file {} cannot be opened ({}).", path, why));
    }
    // Without this failureOf could not tell a duplicate key from another broken constraint, and
    // causeOf could not name the kind of I/O error.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_handler(db, busyHandler, nullptr);
    return db;
}

// Gives -1 when the file cannot be read as a database, 0 when it can but has no usable marker, and
// otherwise the version. Callers treat 0 as "not ours", so a read failure must not be turned into
// 0.
int schemaVersionOf(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    // Opening a database does not yet read it. This query forces the first read, so a file that is
    // no database or cannot be read fails here, before the marker is looked for.
    int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW) return -1;
    s = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT VALUE FROM SRFS_META WHERE KEY = 'SCHEMA_VERSION'", -1, &s, nullptr);
    int version = 0;
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        long long v = parseWhole(columnText(s, 0));
        // Accepts 1 to 999999. A marker of '0', '-3' or '1000000' counts as no marker, and the
        // bound keeps the cast to int from overflowing.
        version = v > 0 && v < 1000000 ? static_cast<int>(v) : 0;
    }
    sqlite3_finalize(s);
    // A marker that cannot be read is no missing marker.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && isDatabaseFault(sqlite3_extended_errcode(db))) return -1;
    return version;
}

// Returns true only when this call did the upgrade. A file that is unreadable, unmarked, current
// or newer is left alone and gives false. The work is one transaction, so a failure throws
// HostError and leaves the old tables and the old version.
bool upgradeSchema(sqlite3* db, const std::string& path) {
    const int v = schemaVersionOf(db);
    if (v <= 0 || v >= kSchemaVersion) return false;
    char* msg = nullptr;
    auto exec = [&](const std::string& sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            // The message is copied before the ROLLBACK, which would replace the connection's last
            // error. The result of the ROLLBACK is ignored, as there may be no transaction to undo
            // when BEGIN itself failed.
            std::string why = msg ? msg : sqlite3_errmsg(db);
            sqlite3_free(msg);
            msg = nullptr;
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw HostError(
                _f("The database {} made by an older version of srfs1 cannot be upgraded ({}); make sure "
                   "the file can be written and try again.",
                   path, why));
        }
    };
    // IMMEDIATE takes the write lock at once, so the version read next cannot be changed by
    // another connection before the COMMIT. The read above was made without that lock and serves
    // only to skip files that need no work.
    exec("BEGIN IMMEDIATE");
    // Another program may have upgraded it meanwhile.
    if (schemaVersionOf(db) >= kSchemaVersion) {
        exec("COMMIT");
        return false;
    }
    // Adds the tables the old version lacked. It has to come before the column checks: a table
    // made just now already has the newer columns, and an ALTER TABLE for them would fail as a
    // duplicate.
    exec(schemaSql());
    // The column must be given in capitals, because it is compared with upper(name). Both names
    // are pasted into the SQL unescaped, so they have to be plain literals like those below.
    auto hasColumn = [&](const char* table, const char* column) {
        sqlite3_stmt* s = nullptr;
        const std::string sql =
            std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE upper(name) = '" + column + "'";
        const bool found =
            sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW;
        sqlite3_finalize(s);
        return found;
    };
    // Version 3: the run's policy concept; version 4's record of parameter
    // changes comes with the tables above. Version 5: the year from which a
    // withholding table applies, the rule set of a run and the law's values.
    if (!hasColumn("SRFS_RUN", "CONCEPTO")) exec("ALTER TABLE SRFS_RUN ADD COLUMN CONCEPTO TEXT");
    if (!hasColumn("TIM", "ANO")) exec("ALTER TABLE TIM ADD COLUMN ANO INTEGER");
    if (!hasColumn("SRFS_RUN", "REGLAS")) exec("ALTER TABLE SRFS_RUN ADD COLUMN REGLAS TEXT");
    // Version 6: the figures of a record row packed; the rows made before
    // keep their text in FIGURES.
    if (!hasColumn("SRFS_RUN_EMP", "FIGURES_PACKED")) exec("ALTER TABLE SRFS_RUN_EMP ADD COLUMN FIGURES_PACKED BLOB");
    // Runs after the ALTER statements, since the law's values fill columns that an older file has
    // only from then on.
    exec(law::lawDataSql(true));
    // The new version is written in the same transaction as the changes, so a file can never carry
    // the new number with the old columns, and a failed upgrade is tried again the next time.
    exec("INSERT OR REPLACE INTO SRFS_META(KEY, VALUE) VALUES ('SCHEMA_VERSION', '" + std::to_string(kSchemaVersion) +
         "')");
    exec("COMMIT");
    // Told after the COMMIT, so an upgrade that was rolled back is not announced.
    tellUpgrade(path, v, kSchemaVersion, true);
    return true;
}

}  // namespace srfs::host::sqlite

namespace srfs::host {

// Succeeds quietly when there is nothing to upgrade, as the result of upgradeSchema is ignored.
// The local Closer closes the connection also when upgradeSchema throws.
void upgradeDatabase(const std::string& path) {
    configureLibrary();
    sqlite3* db = sqlite::openConnection(path, false);
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    sqlite::upgradeSchema(db, path);
}

using namespace sqlite;

// SQLite takes this setting only before it is initialised, and the first open initialises it. The
// once flag lets each opener call this without caring who came first, also from several threads.
void configureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The run reads on several connections at once (the history
        // readers); SQLite's count of the memory it holds would make every
        // allocation of every connection take one process-wide lock. It is
        // not used here. When SQLite was already started by the program,
        // the call is refused and changes nothing.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    });
}

// Returns an empty text when writing looks possible. The file is expected to exist, because a
// failing access is explained as a read-only file.
std::string whyNotWritable(const std::string& path) {
    if (::access(path.c_str(), W_OK) != 0) {
        // errno is read at once, before building the sentence can overwrite it.
        const bool readOnlyDisk = errno == EROFS;
        return readOnlyDisk
                   ? _f("The database file {} is read-only (its disk is mounted read-only); make it writable or "
                        "work on a copy you can write.",
                        path)
                   : _f("The database file {} is read-only; make it writable or work on a copy you can write.", path);
    }
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    // A read-only folder does no harm when both log files already exist and can be written: for
    // "pay.db" these are "pay.db-wal" and "pay.db-shm". With either one missing SQLite would have
    // to create it, so the folder must then be writable.
    const bool logsThere =
        ::access((path + "-wal").c_str(), W_OK) == 0 && ::access((path + "-shm").c_str(), W_OK) == 0;
    if (!logsThere && ::access(folder.c_str(), W_OK) != 0)
        return _f(
            "The folder {} of the database {} is read-only, and SQLite keeps the database's log files next to it; "
            "move the database to a folder you can write.",
            folder, path);
    return {};
}

// An empty result means the file is ours, including one with an older version, whose upgrade is
// left to upgradeSchema. The optional fault flag is set when the file could not be opened or read,
// and stays false when it is missing or simply the wrong kind of file.
std::string whyNotOurDatabase(const std::string& path, bool* fault) {
    if (fault) *fault = false;
    off_t size = 0;
    if (!fileExists(path, &size))
        return _f("The database file {} does not exist; run `srfs1 init {}` first.", path, shellQuoted(path));
    // Has to come before the test for size 0, because a FIFO or a device also reports size 0 and
    // would be called an empty file.
    if (std::string why = notRegularFile(path); !why.empty()) return why;
    if (size == 0)
        return _f("The file {} is empty, not a database; run `srfs1 init {}` to make one.", path, shellQuoted(path));
    {
        // The 16 bytes with which an SQLite 3 file begins, closing zero byte included. Checking
        // them first gives a clear answer for a text file or a spreadsheet without starting
        // SQLite.
        static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
        char head[16] = {};
        // O_NONBLOCK keeps the open from hanging should a FIFO take the file's place after the
        // check above.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            const int e = errno;
            if (fault) *fault = true;
            return _f("The database file {} cannot be read ({}); check its permissions.", path, std::strerror(e));
        }
        const ssize_t n = ::read(fd, head, sizeof head);
        ::close(fd);
        // A file shorter than the header is refused too: one of 10 bytes gives n = 10, not 16.
        if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kMagic, sizeof head) != 0)
            return _f("The file {} is not an SQLite database; run `srfs1 init NEWFILE` to make a database for srfs1.",
                      path);
    }
    sqlite3* db = nullptr;
    configureLibrary();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const int rc = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
        const std::string why = db ? sqlite3_errmsg(db) : _("out of memory");
        sqlite3_close(db);
        if (fault) *fault = true;
        // Even a reader needs SQLite's log files next to the database.
        if (std::string w = whyNotWritable(path); !w.empty()) return w;
        return _f("The database file {} cannot be opened: {} ({}); check the file, its folder and the disk.", path,
                  _(causeOf(rc, path).c_str()), why);
    }
    sqlite3_extended_result_codes(db, 1);
    // Waits at most 5 seconds for a lock, not the 30 of busyHandler, as this only looks at the
    // file.
    sqlite3_busy_timeout(db, 5000);
    std::string sentence;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT VALUE FROM SRFS_META WHERE KEY = 'SCHEMA_VERSION'", -1, &s, nullptr);
    int version = 0;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            long long v = parseWhole(columnText(s, 0));
            version = v > 0 && v < 1000000 ? static_cast<int>(v) : 0;
            // A row and the absence of one both become SQLITE_OK, so that below any other rc means
            // the query failed. With no row, version stays 0.
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(s);
    // Code and message are taken now because quickCheck below runs its own statement on this
    // connection and would overwrite them.
    const int code = sqlite3_extended_errcode(db);
    const std::string msg = sqlite3_errmsg(db);
    // A missing SRFS_META (another program's database) is a refusal of the
    // statement's text; anything else is the file failing.
    if (rc != SQLITE_OK && isDatabaseFault(code)) {
        if (fault) *fault = true;
        const int primary = code & 0xff;
        // These two codes often come from permissions, since even reading a database in WAL mode
        // may need its log files. The sentence about the file or folder helps the user more than
        // SQLite's own, so it wins when there is one.
        if (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY)
            if (std::string w = whyNotWritable(path); !w.empty()) {
                sqlite3_close(db);
                return w;
            }
        // With SQLITE_BUSY the check is skipped: it would meet the same lock, and a lock says
        // nothing about damage.
        const std::string problem = (code & 0xff) == SQLITE_BUSY ? std::string() : quickCheck(db);
        // Damaged when the check finds damage (or the file is no database at
        // all); a page that read wrong once from a file that checks whole
        // was a read error of the disk.
        if (!problem.empty() || (code & 0xff) == SQLITE_NOTADB)
            sentence = _f("The database file {} is damaged ({}); restore it from a backup.", path,
                          problem.empty() ? msg : problem);
        else {
            std::string cause = causeOf(code, path);
            // Reached when the code was SQLITE_CORRUPT but the check found nothing wrong. The
            // cause is reworded so the user is not sent to a backup for a file that reads whole.
            if (cause == "the file is damaged") cause = "a read of the disk failed";
            sentence =
                cause == "the disk is full"
                    ? _f("The database file {} cannot be read: {} ({}); free space on the disk, then run again.",
                         path, _(cause.c_str()), msg)
                    : _f("The database file {} cannot be read: {} ({}); check the file and the disk, then run "
                         "again.",
                         path, _(cause.c_str()), msg);
        }
    } else if (version == 0) {
        // Version 0 covers a missing SRFS_META table, a missing SCHEMA_VERSION row and a number
        // out of range.
        sentence =
            _f("The file {} is a database made by another program; run `srfs1 init NEWFILE` and load the data "
               "into that new file.",
               path);
    } else if (version > kSchemaVersion) {
        sentence = _f("The database {} was made by a newer version of srfs1; use that version with it.", path);
    }
    sqlite3_close(db);
    return sentence;
}

// False does not say why: a foreign file and one that could not be read look the same here. Call
// whyNotOurDatabase with its fault flag to tell them apart.
bool isOurDatabase(const std::string& path) { return whyNotOurDatabase(path).empty(); }

// Works on a missing file, an empty one, or a database of this program, whose rows in existing
// tables the schema text leaves in place. A file that cannot be created throws DatabaseFault; the
// other refusals here throw HostError.
void initDatabase(const std::string& path) {
    off_t size = 0;
    if (std::string why = notRegularFile(path); !why.empty()) throw HostError(why);
    bool existed = fileExists(path, &size);
    // O_EXCL makes the creation fail when something has appeared at the path since the check, and
    // also for a link that points nowhere, which stat reports as missing. The new file has no
    // bytes, which SQLite accepts as a blank database.
    if (!existed) {
        // Payroll data is for its owner only: the file is created 0600 (its
        // log files take the same mode), whatever the umask.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int e = errno;
            throw DatabaseFault(_f("The database file {} cannot be created ({}); choose a folder you can write.",
                                   path, std::strerror(e)));
        }
        ::close(fd);
    }
    sqlite3* db = nullptr;
    configureLibrary();
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw HostError(_f("The database file {} cannot be created ({}).", path, why));
    }
    // Closes the connection on each way out from here on, the throws below included, so none of
    // them may close it again.
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    sqlite3_busy_handler(db, busyHandler, nullptr);

    int existingVersion = 0;
    // A new or zero-length file has no marker to read, so it skips these checks and
    // existingVersion stays 0.
    if (existed && size > 0) {
        int v = schemaVersionOf(db);
        existingVersion = v;
        if (v < 0)
            throw HostError(
                _f("The file {} is not an SQLite database; choose another file name for the new database.", path));
        // No marker is acceptable only while the database holds nothing at all: an SQLite file
        // without objects is filled like a new one, but a single foreign table or index is enough
        // to refuse it.
        if (v == 0) {
            sqlite3_stmt* s = nullptr;
            long tables = 0;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                tables = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
            if (tables > 0)
                throw HostError(
                    _f("The file {} holds a database made by another program; choose another file name for "
                       "the new database.",
                       path));
        }
        // Refused before anything is written, because the marker below would otherwise be set back
        // to this program's lower version.
        if (v > kSchemaVersion)
            throw HostError(
                _f("The database {} was made by a newer version of srfs1; use that version with it.", path));
    }

    char* msg = nullptr;
    auto exec = [&](const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            std::string why = msg ? msg : sqlite3_errmsg(db);
            sqlite3_free(msg);
            msg = nullptr;
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw HostError(_f("The tables of {} cannot be created ({}).", path, why));
        }
    };
    // SQLite cannot switch to WAL inside a transaction, so this comes before BEGIN. The mode is
    // stored in the file and holds for later connections too.
    exec("PRAGMA journal_mode=WAL");
    // An older database of this program is upgraded first, so that the
    // law's values below find the columns they fill.
    if (existingVersion > 0 && existingVersion < kSchemaVersion) upgradeSchema(db, path);
    // Starts only after upgradeSchema has finished its own transaction, since SQLite does not nest
    // BEGIN. Tables, marker and law values then go in together or not at all.
    exec("BEGIN IMMEDIATE");
    exec(schemaSql());
    exec(("INSERT OR REPLACE INTO SRFS_META(KEY, VALUE) VALUES ('SCHEMA_VERSION', '" +
          std::to_string(kSchemaVersion) + "')")
             .c_str());
    // IGNORE keeps the time of the first init when the command is run again on the same file,
    // whereas the version above is replaced each time.
    exec(
        "INSERT OR IGNORE INTO SRFS_META(KEY, VALUE) VALUES ('CREATED', "
        "strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'))");
    exec(law::lawDataSql(false).c_str());
    exec("COMMIT");
}

}  // namespace srfs::host
