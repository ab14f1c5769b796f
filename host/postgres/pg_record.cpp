// The PostgreSQL host: the run record and the undo of a run.

#include "host/postgres/pg_internal.h"

namespace srfs::host {

// ------------------------------------------------------------------ run record

namespace {

// Writes one SRFS_RUN row per run and one SRFS_RUN_EMP row per employee outcome, and uses those
// rows to put back what an earlier run wrote. A record is opened first, then filled employee by
// employee, then closed; an undo needs its own record open before it starts. recordSeq ties the
// steps together: it numbers the employee rows as they are given, and closing compares it with the
// count the server holds. Inside a run's transaction an employee's row travels with his writes, so
// a missing record row means missing writes too.
constexpr const char* kInsertRunEmp =
    "INSERT INTO SRFS_RUN_EMP(RUN, SEQ, EMPLEADO, NOMBRE, OLD_PORC_RFTE, OLD_PROCEDIMTO, NEW_PORC_RFTE, "
    "NEW_PROCEDIMTO, EMP_WRITTEN, VARIABLE, OLD_VALOR, NEW_VALOR, EMV_WRITTEN, FATE, REASON, TEXT_LINE, "
    "FIGURES_PACKED) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)";

using Values = std::vector<std::optional<std::string>>;

// Bytes as the text a bytea column reads: a backslash, "x", two hex digits a byte.
std::string byteaText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string t = "\\x";
    t.reserve(2 + 2 * bytes.size());
    for (const char c : bytes) {
        // char may be signed, so a byte of 0x80 or more could give a negative index into kHex
        // without this cast. The byte 0x2f becomes the digits "2" and "f".
        const auto b = static_cast<unsigned char>(c);
        t.push_back(kHex[b >> 4]);
        t.push_back(kHex[b & 0xf]);
    }
    return t;
}

// The values of an employee's row of the run record, in kInsertRunEmp's order.
Values recordValues(const std::string& run, long seq, const EmployeeOutcome& o) {
    // The position in this list is the $n of the statement: run is $1 and the packed figures are
    // $17. A column added to kInsertRunEmp needs its value at the same place here.
    Values v;
    v.emplace_back(run);
    v.emplace_back(std::to_string(seq));
    v.emplace_back(o.employee);
    v.emplace_back(o.name);
    v.emplace_back(exactText(o.oldPercentage));
    v.emplace_back(o.oldProcedure);
    // An employee who was not calculated gets NULL in both new columns, so that he is not mistaken
    // for one whose new percentage is 0.
    v.push_back(o.calculated ? std::optional<std::string>(exactText(o.newPercentage)) : std::nullopt);
    v.push_back(o.calculated ? std::optional<std::string>(o.newProcedure) : std::nullopt);
    v.emplace_back(o.employeeWritten ? "1" : "0");
    v.push_back(o.healthVariable.empty() ? std::nullopt : std::optional<std::string>(o.healthVariable));
    // An absent old value is stored as NULL, not as an empty text. The undo relies on this: NULL
    // makes it delete the variable, any text makes it write the text back.
    v.push_back(o.oldHealth);
    v.push_back(o.newHealth);
    v.emplace_back(o.healthWritten ? "1" : "0");
    v.emplace_back(fateName(o.fate));
    v.emplace_back(o.reason);
    v.push_back(o.textLine);
    v.push_back(o.figures.empty() ? std::nullopt : std::optional<std::string>(byteaText(o.figures)));
    return v;
}

// The statement with its $n replaced by quoted literals ("" when one cannot
// be quoted).
std::string withLiterals(PGconn* c, const char* sql, const Values& values) {
    std::string out;
    for (const char* p = sql; *p; ++p) {
        // Only a $ followed by 1 to 9 starts a placeholder; any other character is copied as it
        // stands. Values go straight to the output and are not scanned again, so a "$1" inside a
        // name stays as it is.
        if (*p != '$' || p[1] < '1' || p[1] > '9') {
            out += *p;
            continue;
        }
        // Reads the whole number, so $12 gives 1, then 12, and takes values.at(11). p stops on the
        // last digit and the loop's own step moves past it. A number beyond the list makes at()
        // throw.
        std::size_t n = 0;
        while (p[1] >= '0' && p[1] <= '9') n = n * 10 + static_cast<std::size_t>(*++p - '0');
        const std::optional<std::string>& v = values.at(n - 1);
        if (!v) {
            out += "NULL";
            continue;
        }
        // PQescapeLiteral adds the surrounding quotes itself and needs the connection for its
        // encoding. Its buffer belongs to libpq and is released with PQfreemem.
        char* quoted = PQescapeLiteral(c, v->data(), v->size());
        if (!quoted) return {};
        out += quoted;
        PQfreemem(quoted);
    }
    return out;
}

}  // namespace

// Sends the values apart from the statement, with a null pointer for NULL and the types left to
// the server. The pointers borrow from values, which must live until PQexecParams returns. Results
// come back as text.
Result PostgresHost::Impl::execValues(const char* sql, const Values& values) {
    std::vector<const char*> p;
    for (const auto& v : values) p.push_back(v ? v->c_str() : nullptr);
    return Result(PQexecParams(wr.get(), sql, static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0));
}

// The employee rows of this run the server holds (committed); -1 when it
// cannot tell.
long long PostgresHost::Impl::recordedRows() {
    Result r = execValues("SELECT count(*) FROM SRFS_RUN_EMP WHERE RUN = $1", {runId});
    // recordSeq is never negative, so -1 can never equal it: closeRunRecord treats a count that
    // could not be read as lost writes.
    if (!succeeded(r.get()) || PQntuples(r.get()) != 1) return -1;
    return whole(r.get(), 0, 0);
}

// After the session was lost, a new one for the end of the record (the
// run's lock went with the old session).
bool PostgresHost::Impl::reconnectForRecord() {
    // PQstatus only tells what libpq last noticed, and a dropped connection may still look good.
    // The small query makes real traffic to find out.
    if (PQstatus(wr.get()) == CONNECTION_OK) {
        Result r(PQexec(wr.get(), "SELECT 1"));
        if (succeeded(r.get())) return true;
    }
    PQreset(wr.get());
    // Prepared statements and session advisory locks end with their session, so what is remembered
    // of them must be forgotten after the reset.
    prepared.clear();
    lockHeld = false;
    return PQstatus(wr.get()) == CONNECTION_OK;
}

bool PostgresHost::Impl::openRunRecord(const RunDescription& d) {
    err = {};
    // Pending writes are committed first, so that the run's row is not tied to a transaction that
    // may still be rolled back.
    if (inTxn && !commit()) return false;
    // With the lock held, a run row still "running" is a run that died.
    if (lockHeld) {
        // This must come before the INSERT below, whose own row is also 'running' and would be
        // marked interrupted. Without the lock nothing is marked, since such a row may belong to a
        // run still alive.
        Result r(PQexec(wr.get(), "UPDATE SRFS_RUN SET OUTCOME = 'interrupted' WHERE OUTCOME = 'running'"));
        if (!succeeded(r.get())) return failServer(Table::RRU, kErrRecord, wr.get(), r.get());
    }
    // An id already taken inserts no row and raises no error, so the count of rows tells whether
    // to try another id. A server error ends the attempts at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string id = newRunId();
        Result r = execValues(
            "INSERT INTO SRFS_RUN(ID, KIND, STARTED, OS_USER, USUARIO, DATABASE, F_I, F_F, ANO, FILTRO, MODE, "
            "DESTINO, DRY_RUN, VERSION, UNDOES, CONCEPTO, OUTCOME, REGLAS) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, "
            "$9, $10, $11, $12, $13, $14, $15, $16, 'running', $17) ON CONFLICT (ID) DO NOTHING",
            {id, d.kind, recordTime(), d.osUser, d.user, d.database, d.from, d.to, d.year, d.filter, d.mode,
             d.destination, std::string(d.dryRun ? "1" : "0"), d.version,
             d.undoes.empty() ? std::nullopt : std::optional<std::string>(d.undoes), d.conceptCode, d.rules});
        if (!succeeded(r.get())) return failServer(Table::RRU, kErrRecord, wr.get(), r.get());
        if (std::strcmp(PQcmdTuples(r.get()), "1") == 0) {
            runId = id;
            recordOpen = true;
            recordSeq = 0;
            return true;
        }
    }
    return fail(Table::RRU, kErrRecord, "no free run id could be made", kCodeServer);
}

bool PostgresHost::Impl::recordEmployee(const EmployeeOutcome& o) {
    // Without an open record there is nothing to write, and that counts as success.
    if (!recordOpen) return true;
    err = {};
    if (stop) return fail(Table::RRU, kErrRecord, stop.cause, kCodeServer, stop.kind);
    if (!startWrite(Table::RRU)) return false;
    const std::string sql = withLiterals(wr.get(), kInsertRunEmp, recordValues(runId, recordSeq + 1, o));
    // The statement itself is never empty, so an empty text can only mean that a value could not
    // be quoted. The row has not been numbered yet at this point.
    if (sql.empty()) return failServer(Table::RRU, kErrRecord, wr.get(), nullptr);
    ++recordSeq;
    if (!inTxn) {
        // Outside a run's transaction the row is committed on its own.
        Result r(PQexec(wr.get(), sql.c_str()));
        // The number is given back, so the next row takes it and the count at closing still
        // matches the server.
        if (!succeeded(r.get())) {
            --recordSeq;
            return failServer(Table::RRU, kErrRecord, wr.get(), r.get());
        }
        return true;
    }
    // His row goes in the same request and the same transaction as his
    // writes; the transaction may end now, between two employees.
    queueWrite(Table::RRU, sql, false);
    // Queued rows are sent together once there are kWritesPerRequest of them, so a failure here
    // may come from an earlier employee's write.
    if (queuedRows >= kWritesPerRequest && !sendWrites()) return false;
    if (std::chrono::steady_clock::now() - txnStart >= kCommitEvery) return commit(Table::RRU);
    return true;
}

bool PostgresHost::Impl::closeRunRecord(const RunEnd& e) {
    if (!recordOpen) return true;
    err = {};
    // A failed commit does not end the closing: the run's row must still get its end, with the
    // outcome "failed".
    bool ok = !inTxn || commit();
    // Cleared before the steps that can fail, so a second call does nothing and returns true.
    recordOpen = false;
    if (!reconnectForRecord())
        return fail(Table::RRU, kErrRecord, "the connection to the PostgreSQL server " + name + " was lost",
                    kCodeServer);
    const long long committed = recordedRows();
    std::string note = e.note;
    // A run stopped by a fault gave its open transaction up whole, his
    // record rows with his writes: the rows that remain are those committed.
    if (stop) {
        // Rows given up with the open transaction are expected to be missing, so the expected
        // count is lowered to what was committed. When the count is unknown it stays, and the run
        // is reported as having lost writes.
        if (committed >= 0) recordSeq = static_cast<long>(committed);
        if (note.find(stop.cause) == std::string::npos) note += (note.empty() ? "" : "; ") + stop.cause;
        ok = false;
    }
    // Every employee row given must be on the server now: fewer means a
    // transaction of the run was lost, and with it the write-backs it held.
    const bool lost = committed != recordSeq;
    // With 250 rows given and 200 counted, the note ends with "200 of 250 employee rows are in the
    // record" and the outcome becomes "failed", whatever e.outcome says.
    if (lost)
        note += (note.empty() ? "" : "; ") + std::string("writes of the run were lost: ") +
                std::to_string(committed < 0 ? 0 : committed) + " of " + std::to_string(recordSeq) +
                " employee rows are in the record";
    Result r = execValues(
        "UPDATE SRFS_RUN SET ENDED = $2, OUTCOME = $3, NOTE = $4, SELECTED = $5, PROCESSED = $6, WRITTEN = $7, "
        "SKIPPED = $8, FAILED = $9, TEXT_FILE = $10, HEADING = $11 WHERE ID = $1",
        {runId, recordTime(), std::string(ok && !lost ? e.outcome : "failed"), note, std::to_string(e.selected),
         std::to_string(e.processed), std::to_string(e.written), std::to_string(e.skipped), std::to_string(e.failed),
         e.textFile, e.heading});
    if (!succeeded(r.get())) return failServer(Table::RRU, kErrRecord, wr.get(), r.get());
    // An UPDATE that matches no row still succeeds, so the number of rows changed has to be
    // checked as well.
    if (std::strcmp(PQcmdTuples(r.get()), "1") != 0)
        return fail(Table::RRU, kErrRecord, "the run's row is missing from SRFS_RUN", kCodeNotFound);
    // Reported only after the run's row is updated, so that the loss is also kept in the record.
    if (lost) return fail(Table::RRU, kErrRecord, note, kCodeServer);
    return true;
}

// ------------------------------------------------------------------ undo

std::vector<UndoOutcome> PostgresHost::Impl::undoRun(const std::string& run) {
    if (!recordOpen) throw HostError(_("An undo must be a recorded run of its own; open its record first."));
    // The rowid of the run being undone; runs with a greater one are taken as later than it.
    long long runRow = 0;
    {
        Result q = execValues("SELECT rowid FROM SRFS_RUN WHERE ID = $1", {run});
        if (!succeeded(q.get()))
            throw HostError(_f("The run record of {} cannot be read ({}).", name, messageOf(wr.get(), q.get())));
        if (PQntuples(q.get()) == 0)
            throw HostError(
                _f("There is no run {} in the run record of {}; `srfs1 runs` lists the runs.", run, name));
        runRow = whole(q.get(), 0, 0);
    }
    auto dbFail = [&](const char* what, const PGresult* r) {
        // The message is taken before the ROLLBACK, because the next command replaces the
        // connection's error text.
        const std::string why = messageOf(wr.get(), r);
        if (PQstatus(wr.get()) == CONNECTION_OK) pg::run(wr.get(), "ROLLBACK");
        // Shown in the user's language, kept in the run record in English.
        static constexpr const char* kFailed =
            N_("The undo failed while it {} ({}); nothing was put back, try again.");
        throw HostError(_f(kFailed, _(what), why), english(kFailed, what, why));
    };
    // Returns only successful results, since dbFail always throws. The text in what completes the
    // sentence "The undo failed while it ..." and is translated there.
    auto must = [&](Result r, const char* what) {
        if (!succeeded(r.get())) dbFail(what, r.get());
        return r;
    };
    // The undo needs a transaction of its own: a BEGIN inside an open one starts nothing new, and
    // a ROLLBACK would then also discard the pending record writes.
    if (inTxn && !commit()) dbFail(N_("committed the run record"), nullptr);
    {
        std::string why;
        if (!pg::run(wr.get(), "BEGIN", &why)) dbFail(N_("started its transaction"), nullptr);
    }
    const std::string runRowText = std::to_string(runRow);
    Result rows = must(execValues("SELECT EMPLEADO, coalesce(NOMBRE, ''), OLD_PORC_RFTE, OLD_PROCEDIMTO, "
                                  "NEW_PORC_RFTE, NEW_PROCEDIMTO, EMP_WRITTEN, coalesce(VARIABLE, ''), OLD_VALOR, "
                                  "NEW_VALOR, EMV_WRITTEN FROM SRFS_RUN_EMP WHERE RUN = $1 AND (EMP_WRITTEN = 1 OR "
                                  "EMV_WRITTEN = 1) AND FATE <> 'unchanged' ORDER BY SEQ",
                                  {run}),
                       N_("read the run's employees"));
    // libpq gives an empty string for a NULL field, so NULL must be asked for separately to keep
    // "no value" apart from "empty value".
    auto opt = [](const PGresult* r, int row, int col) -> std::optional<std::string> {
        if (PQgetisnull(r, row, col)) return std::nullopt;
        return std::string(text(r, row, col));
    };
    std::vector<UndoOutcome> result;
    // Counted in a copy: an undo that throws leaves recordSeq at the number of rows that were
    // really committed.
    long seq = recordSeq;
    for (int i = 0, n = PQntuples(rows.get()); i < n; ++i) {
        const PGresult* R = rows.get();
        RecordedWrite w;
        w.employee = std::string(text(R, i, 0));
        w.name = std::string(text(R, i, 1));
        w.oldPercentage = real(R, i, 2);
        w.oldProcedure = std::string(text(R, i, 3));
        w.newPercentage = real(R, i, 4);
        w.newProcedure = std::string(text(R, i, 5));
        w.employeeWritten = whole(R, i, 6) != 0;
        w.variable = std::string(text(R, i, 7));
        w.oldValue = opt(R, i, 8);
        w.newValue = opt(R, i, 9);
        w.healthWritten = whole(R, i, 10) != 0;
        // A record row the undo cannot read as it was written is not put
        // back as 0: the undo is refused, naming it.
        for (const auto& [col, column] : {std::pair{2, "OLD_PORC_RFTE"}, std::pair{4, "NEW_PORC_RFTE"}}) {
            // The percentages are used only to put back the employee row, so they are not checked
            // when the run wrote just the health variable.
            if (!w.employeeWritten) break;
            StoredValue v;
            if (!PQgetisnull(R, i, col)) {
                v.type = StoredValue::Type::Real;
                v.number = real(R, i, col);
            }
            if (std::string why = storedValueFault(StoredKind::Amount, v, false); !why.empty()) {
                // Gives up the whole undo, including employees already put back in this loop, and
                // releases their row locks.
                pg::run(wr.get(), "ROLLBACK");
                static constexpr const char* kUnreadable =
                    N_("The run record of {} cannot be read: the row of employee {}, {} {}; nothing was put back.");
                throw HostError(_f(kUnreadable, run, w.employee, column, why),
                                english(kUnreadable, run, w.employee, column, why));
            }
        }

        // What he holds now, held until the undo commits.
        CurrentValues now;
        // The lock keeps the values judged by decideUndo unchanged until the UPDATE below. An
        // employee without a row leaves employeeThere false.
        Result emp =
            must(execValues("SELECT PORC_RFTE, PROCEDIMTO FROM EMP WHERE EMPLEADO = $1 FOR UPDATE", {w.employee}),
                 N_("read the employee row"));
        now.employeeThere = PQntuples(emp.get()) > 0;
        if (now.employeeThere) {
            now.percentage = real(emp.get(), 0, 0);
            now.procedure = trimmed(text(emp.get(), 0, 1));
        }
        if (w.healthWritten) {
            Result emv = must(execValues("SELECT VALOR FROM EMV WHERE EMPLEADO = $1 AND VARIABLE = $2 FOR UPDATE",
                                         {w.employee, w.variable}),
                              N_("read the health variable"));
            if (PQntuples(emv.get()) > 0) now.health = trimmed(text(emv.get(), 0, 0));
        }
        // Finds the newest later run that wrote this employee, leaving out the undo in progress.
        // If the undone run has rowid 10 and others that wrote him have 12 and 13, the one with 13
        // is returned, along with whether it was itself an undo of this same run.
        Result later =
            must(execValues("SELECT r.ID, r.KIND = 'undo' AND r.UNDOES = $4 FROM SRFS_RUN_EMP e JOIN SRFS_RUN r "
                            "ON r.ID = e.RUN WHERE "
                            "e.EMPLEADO = $1 AND (e.EMP_WRITTEN = 1 OR e.EMV_WRITTEN = 1) AND "
                            "e.FATE <> 'unchanged' AND r.rowid > $2 AND r.ID <> $3 ORDER BY r.rowid DESC LIMIT 1",
                            {w.employee, runRowText, runId, run}),
                 N_("looked for later runs"));
        if (PQntuples(later.get()) > 0) {
            now.laterRun = std::string(text(later.get(), 0, 0));
            now.laterRunUndoesThisOne = text(later.get(), 0, 1) == "t";
        }

        EmployeeOutcome o;
        // Compares what the run wrote with what he holds now. An employee who is not put back
        // still gets a record row and an entry in the result.
        UndoOutcome u = decideUndo(run, w, now, o);
        if (u.putBack) {
            if (w.employeeWritten)
                must(execValues("UPDATE EMP SET PORC_RFTE = $2, PROCEDIMTO = $3 WHERE EMPLEADO = $1",
                                {w.employee, exactText(w.oldPercentage), w.oldProcedure}),
                     N_("put back the employee row"));
            // The variable may have been deleted since, so it is inserted or updated; an existing
            // row keeps its COD_AUX. With no old value the variable did not exist before the run,
            // and it is deleted instead.
            if (w.healthWritten && w.oldValue)
                must(execValues("INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) VALUES ($1, $2, $3, "
                                "coalesce((SELECT COD_AUX FROM EMP WHERE EMPLEADO = $1 ORDER BY rowid LIMIT 1), '')) "
                                "ON CONFLICT (EMPLEADO, VARIABLE) DO UPDATE SET VALOR = EXCLUDED.VALOR",
                                {w.employee, w.variable, *w.oldValue}),
                     N_("put back the health variable"));
            else if (w.healthWritten)
                must(execValues("DELETE FROM EMV WHERE EMPLEADO = $1 AND VARIABLE = $2", {w.employee, w.variable}),
                     N_("put back the health variable"));
        }
        // Written in the undo's transaction, so the record row and the values put back are
        // committed together or not at all.
        must(execValues(kInsertRunEmp, recordValues(runId, seq + 1, o)), N_("wrote the run record"));
        ++seq;
        result.push_back(std::move(u));
    }
    {
        std::string why;
        if (!pg::run(wr.get(), "COMMIT", &why)) dbFail(N_("committed"), nullptr);
    }
    recordSeq = seq;
    return result;
}

}  // namespace srfs::host
