// The PostgreSQL host: opening its connections, its errors, the statements
// handed in from outside, the reads by key and the writes of a run (the
// overview of the host is in pg_internal.h).

#include "host/postgres/pg_internal.h"

namespace srfs::host {

// ------------------------------------------------------------------ opening

PostgresHost::Impl::Impl(HostContext& c, const std::string& conninfo)
    : PayrollReads(c), runId(newRunId()), conninfo(conninfo) {
    rd = connect(conninfo);
    name = serverName(rd.get());
    {
        Result r(
            PQexec(rd.get(),
                   "SELECT (SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema() "
                   "AND table_name = 'srfs_meta'), (SELECT rolsuper FROM pg_roles WHERE rolname = current_user)"));
        if (!succeeded(r.get()) || PQntuples(r.get()) != 1)
            throw HostError(_f("The PostgreSQL server {} could not be asked for its tables ({}).", name,
                               messageOf(rd.get(), r.get())));
        if (std::strcmp(PQgetvalue(r.get(), 0, 0), "0") == 0)
            throw HostError(_f("The database {} is not a srfs1 database; run 'srfs1 init' on it first.", name));
        isSuperuser = std::strcmp(PQgetvalue(r.get(), 0, 1), "t") == 0;
    }
    {
        Result r(PQexec(rd.get(), "SELECT VALUE FROM SRFS_META WHERE KEY = 'SCHEMA_VERSION'"));
        const long v =
            succeeded(r.get()) && PQntuples(r.get()) > 0 ? std::strtol(PQgetvalue(r.get(), 0, 0), nullptr, 10) : 0;
        if (v <= 0)
            throw HostError(_f("The database {} is not a srfs1 database; run 'srfs1 init' on it first.", name));
        if (v > schemaVersion())
            throw HostError(
                _f("The database {} was made by a newer version of srfs1; use that version with it.", name));
    }
    upgradeSchema(rd.get());
    // The other tables the host reads by name, checked now so that a missing
    // one is told at opening rather than in the middle of a run.
    for (const char* sql :
         {"SELECT EMPLEADO, APELLIDOS, NOMBRES, F_ANTIGUEDAD, NOMINA, COD_NOM2, REL_LABORAL, "
          "PROCEDIMTO, PORC_RFTE, COD_AUX, FACT_PREST, ESTADO, IND_P_LIQ, rowid FROM EMP",
          "SELECT CLASE_TIMP, N_VAR_TRAB, VRB_SLD, PRC_OBL, EXN_SEM FROM PRF",
          "SELECT EMPLEADO, F_ANTIGUEDAD, F_RETIRO FROM EMR", "SELECT CONCEPTO, NOMBRE, EMPLEADO, VALOR FROM PAR",
          "SELECT AGRUPACION, CONCEPTO, FACTOR FROM AGR",
          "SELECT CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT, ANO FROM TIM",
          "SELECT SAL_MIN_LEGA, SAL_MIN_EMPR, SAL_MIN_CONV, PORC_SAL_INT, REL_SALIN FROM VSY",
          "SELECT CONCEPTO, NOMBRE FROM CPT", "SELECT EMPLEADO, NUMERO, VALOR FROM VTR",
          "SELECT EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD FROM MOV",
          "SELECT EMPLEADO, VARIABLE, VALOR, COD_AUX FROM EMV", "SELECT CODIGO, NOMBRE FROM TNM",
          "SELECT TABLA, ANO, VALOR FROM ESSO", "SELECT ID, RUN, CREATED, RECORD FROM RRU",
          "SELECT ID, OUTCOME, rowid FROM SRFS_RUN", "SELECT RUN, SEQ, FATE FROM SRFS_RUN_EMP"}) {
        Result r(PQprepare(rd.get(), "", sql, 0, nullptr));
        if (!succeeded(r.get()))
            throw HostError(
                _f("The database {} lacks a table or column the host needs ({}); run 'srfs1 init' on it to "
                   "add the missing tables.",
                   name, messageOf(rd.get(), r.get())));
    }
    wr = connect(conninfo);
    hist = connect(conninfo);
    // The history connection carries only reads: the movements of the next
    // batch and the service-period statements read ahead, each under the
    // same limits as the statements on the reading connection.
    {
        const std::string limits = std::string("SET default_transaction_read_only = on; SET statement_timeout = '") +
                                   kStatementTimeout + "'";
        if (run(hist.get(), limits.c_str())) ahead.start(hist.get());
    }
    loadVsy();
    try {
        useConcept("");
    } catch (const HostError&) {}
}

PostgresHost::Impl::~Impl() {
    for (auto& r : movementReaders) r->cancelRunning();  // nothing read ahead is wanted any more
    if (histParsed.valid()) histParsed.wait();           // it reads the groupings
    for (auto& r : movementReaders) r->stop();
    if (inTxn) commit();
    endReadTxn(false);
    if (ctx.db == this) ctx.db = nullptr;
    if (ctx.services == this) ctx.services = nullptr;
}

// ------------------------------------------------------------------ errors

bool PostgresHost::Impl::fail(Table t, std::string error, std::string fileError, int code, Failure kind) {
    if (code == kCodeBusy) kind = Failure::Busy;
    if (code == kCodeNotFound) kind = Failure::NotFound;
    if (code == kCodeMisuse) kind = Failure::Misuse;
    if (code == kCodeRefused) kind = error == kErrDuplicate ? Failure::Duplicate : Failure::Refused;
    return setError(err, t, std::move(error), std::move(fileError), code, kind);
}

bool PostgresHost::Impl::failServer(Table t, const char* error, PGconn* c, const PGresult* r) {
    const bool lost = lostConnection(c, r);
    fail(t, error, messageOf(c, r), kCodeServer, lost ? Failure::ConnectionLost : failureOfState(sqlState(r)));
    if (lost) lostState = true;
    return false;
}

// A server that stops answering, or a write the server refused inside the
// batch: the batch is rolled back whole and the run stops at its next row.
void PostgresHost::Impl::stopOnFault(bool reading) {
    if (stop) return;
    const bool lost = lostConnection(wr.get(), nullptr) || lostConnection(rd.get(), nullptr) || lostState;
    static constexpr const char* kLost = N_("the connection to the PostgreSQL server {} was lost ({})");
    static constexpr const char* kUnread = N_("the PostgreSQL server {} could not read the payroll history ({})");
    static constexpr const char* kRefused = N_("the PostgreSQL server {} refused a write of the run ({})");
    const char* what = lost ? kLost : reading ? kUnread : kRefused;
    stop.kind = lost ? Failure::ConnectionLost : err.kind == Failure::None ? Failure::Other : err.kind;
    stop.cause = english(what, name, err.fileError);
    stop.causeShown = _f(what, name, err.fileError);
    // Nothing is committed after the stop: the count is final. The loop
    // stops at its next employee and the text file does not take its name:
    // it holds lines of employees whose write-backs were rolled back with
    // the batch in flight.
    stop.committed = committedEmp;
    const auto n = static_cast<unsigned long>(committedEmp);
    stop.sentence =
        n_f("The run stopped because {}; {} employee was written back before it, the rest are as they were: run it "
            "again when the server answers.",
            "The run stopped because {}; {} employees were written back before it, the rest are as they were: run "
            "it again when the server answers.",
            n, stop.causeShown, n);
    queued.clear();
    inserts.clear();
    arrayInserts.clear();
    queuedRows = 0;
    if (inFlight) {
        // The outcome of the writes in flight no longer matters: they are
        // rolled back with the transaction.
        drainWrites();
    }
    if (inTxn && PQstatus(wr.get()) == CONNECTION_OK) run(wr.get(), "ROLLBACK");
    inTxn = false;
    pendingEmp = 0;
}

// ------------------------------------------------------------------ statements

Result PostgresHost::Impl::exec(PGconn* c, const char* sql, std::initializer_list<const std::string*> params) {
    const char* values[8] = {};
    int i = 0;
    for (const std::string* p : params) values[i++] = p ? p->c_str() : nullptr;
    if (c != wr.get()) return Result(PQexecParams(c, sql, i, nullptr, values, nullptr, nullptr, 0));
    // A request on the writing connection comes after the writes in flight,
    // whose outcome is taken first (libpq would throw it away).
    if (!collectWrites()) return nullptr;
    // The host's own statements on the writing connection are prepared once
    // (parsed and planned once per run, not once per employee).
    auto it = prepared.find(sql);
    if (it == prepared.end()) {
        const std::string name = "srfs_w" + std::to_string(++preparedCount);
        Result p(PQprepare(c, name.c_str(), sql, i, nullptr));
        if (!succeeded(p.get())) return p;
        it = prepared.emplace(sql, name).first;
    }
    return Result(PQexecPrepared(c, it->second.c_str(), i, values, nullptr, nullptr, 0));
}

// The reading connection's READ ONLY transaction, begun at its first use.
bool PostgresHost::Impl::readTxn(Table t) {
    if (inReadTxn) return true;
    std::string why;
    const std::string sql =
        std::string("BEGIN TRANSACTION READ ONLY; SET LOCAL statement_timeout = '") + statementTimeout + "'";
    if (!run(rd.get(), sql.c_str(), &why)) {
        fail(t, kErrStatement, why, kCodeServer);
        return false;
    }
    inReadTxn = true;
    return true;
}

void PostgresHost::Impl::endReadTxn(bool rollback) {
    if (!inReadTxn) return;
    inReadTxn = false;
    // A failure that ends the transaction ends the employee cursor with it:
    // the rest of the selection is then a failure, never its end.
    if (rollback && empCursorOpen && !empEnd) {
        empCursorLost = true;
        empLostError = err.fileError.empty() ? std::string("the server gave the read up") : err.fileError;
    }
    empCursorOpen = false;
    if (PQstatus(rd.get()) == CONNECTION_OK) run(rd.get(), rollback ? "ROLLBACK" : "COMMIT");
}

// One of the host's own reads on the reading connection, whole.
Result PostgresHost::Impl::readAll(const char* sql) {
    if (!readTxn(Table::EMP)) return nullptr;
    Result r(PQexec(rd.get(), sql));
    if (!succeeded(r.get())) {
        endReadTxn(true);
        return nullptr;
    }
    return r;
}

bool PostgresHost::Impl::send(Table t, std::string_view sql) {
    err = {};
    if (t != Table::EMP && t != Table::PRF && t != Table::EMR)
        return fail(t, kErrTable, "statements are sent to EMP, PRF or EMR only", kCodeMisuse);
    if (stop) return fail(t, kErrStatement, stop.cause, kCodeServer, stop.kind);
    Cursor& c = cursors[t];
    c = Cursor{};
    if (!readTxn(t)) {
        if (inRun && lostConnection(rd.get(), nullptr)) stopOnFault(true);
        return false;
    }
    if (t == Table::EMP) {
        dropAhead();
        handedNow = askedNow = handedBefore = askedBefore = 0;
        empCursorLost = false;
        batchReads.clear();
        batchRead = false;
        empEnd = false;
        if (empCursorOpen) {
            empCursorOpen = false;
            if (!run(rd.get(), "CLOSE srfs_emp")) endReadTxn(true);
            if (!readTxn(t)) return false;
        }
    }
    // One statement, prepared on its own: the server refuses a second one.
    const std::string text(rtrim(sql));
    if (rtrim(text).empty()) return fail(t, kErrStatement, "the statement is empty", kCodeMisuse);
    Result rows;
    const PGresult* desc = nullptr;
    Result described;
    if (t == Table::EMP) {
        Result prep(PQprepare(rd.get(), "", text.c_str(), 0, nullptr));
        if (!succeeded(prep.get())) {
            failServer(t, kErrStatement, rd.get(), prep.get());
            endReadTxn(true);
            return false;
        }
        described.reset(PQdescribePrepared(rd.get(), ""));
        if (!succeeded(described.get())) {
            failServer(t, kErrStatement, rd.get(), described.get());
            endReadTxn(true);
            return false;
        }
        desc = described.get();
    } else {
        if (t == Table::EMR) rows = serviceReadAhead(text);
        // Parsed, planned and run in one request (still one statement only).
        if (!rows) rows.reset(PQexecParams(rd.get(), text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
        if (!succeeded(rows.get())) {
            failServer(t, kErrStatement, rd.get(), rows.get());
            endReadTxn(true);
            // Without the server the employee's figures cannot be right.
            if (inRun && lostConnection(rd.get(), rows.get())) stopOnFault(true);
            return false;
        }
        desc = rows.get();
    }
    const int n = PQnfields(desc);
    if (n == 0) return fail(t, kErrStatement, "statement is not a single read-only SELECT", kCodeMisuse);
    c.field.assign(static_cast<std::size_t>(n), -1);
    std::vector<bool> taken(16, false);
    int rowids = 0;
    for (int i = 0; i < n; ++i) {
        const std::string col = upperName(PQfname(desc, i));
        if (col == "ROWID") ++rowids;
        const int f = t == Table::EMP   ? fieldIndex(kEmpFields, col)
                      : t == Table::PRF ? fieldIndex(kPrfFields, col)
                                        : fieldIndex(kEmrFields, col);
        if (f >= 0 && !taken[static_cast<std::size_t>(f)]) {
            taken[static_cast<std::size_t>(f)] = true;
            c.field[static_cast<std::size_t>(i)] = f;
        }
    }
    if (t == Table::EMP) {
        // The rows come in the order they were loaded, as in the file.
        std::string decl = "DECLARE srfs_emp NO SCROLL CURSOR FOR ";
        if (rowids == 1)
            decl += "SELECT * FROM (" + std::string(body(text)) + "\n) AS srfs_sel ORDER BY srfs_sel.rowid";
        else
            decl += std::string(body(text));
        Result r(PQexecParams(rd.get(), decl.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
        if (!succeeded(r.get())) {
            failServer(t, kErrStatement, rd.get(), r.get());
            endReadTxn(true);
            return false;
        }
        empCursorOpen = true;
        c.done = false;
        return true;
    }
    c.rows = std::move(rows);
    c.done = false;
    return true;
}

// The next batch of the employee selection.
bool PostgresHost::Impl::fetchBatch() {
    Cursor& c = cursors[Table::EMP];
    c.rows.reset();
    c.row = 0;
    batchReads.clear();
    batchRead = false;
    emvAhead.clear();
    emvAheadOf.clear();
    if (empCursorLost && !empEnd) {
        empCursorLost = false;
        empEnd = true;
        fail(Table::EMP, kErrFetch,
             "the employee selection was interrupted by a failure on the server (" + empLostError + ")", kCodeServer);
        fetchFailed_ = true;
        if (inRun && lostConnection(rd.get(), nullptr)) stopOnFault(true);
        return false;
    }
    if (empEnd || !empCursorOpen) return false;
    Result r;
    if (aheadFetched) {
        // The batch fetched ahead, or what stopped its fetch, now.
        aheadFetched = false;
        if (aheadFailed) {
            aheadFailed = false;
            err = aheadError;
            fetchFailed_ = true;
            endReadTxn(true);
            if (inRun && aheadLost) stopOnFault(true);
            return false;
        }
        r = std::move(aheadRows);
    } else {
        const std::string sql = "FETCH FORWARD " + std::to_string(batch > 0 ? batch : 1) + " FROM srfs_emp";
        r.reset(PQexec(rd.get(), sql.c_str()));
    }
    if (!succeeded(r.get())) {
        failServer(Table::EMP, kErrFetch, rd.get(), r.get());
        fetchFailed_ = true;
        endReadTxn(true);
        // A lost server stops the run; a row the statement cannot deliver is
        // the statement's failure, told by the run like any other.
        if (inRun && lostState) stopOnFault(true);
        return false;
    }
    if (PQntuples(r.get()) == 0) {
        empEnd = true;
        empCursorOpen = false;
        if (!run(rd.get(), "CLOSE srfs_emp")) endReadTxn(true);
        return false;
    }
    c.rows = std::move(r);
    ++batchSeq;
    handedBefore = handedNow;
    askedBefore = askedNow;
    handedNow = askedNow = 0;
    return true;
}

bool PostgresHost::Impl::next(Table t) {
    err = {};
    fetchFailed_ = false;
    auto it = cursors.find(t);
    if (it == cursors.end() || it->second.done) return false;
    Cursor& c = it->second;
    if (stop) {
        // A run stopped by a server fault reads no further employee.
        c.done = true;
        fetchFailed_ = true;
        return fail(t, kErrFetch, stop.cause, kCodeServer, stop.kind);
    }
    // The server goes on sending the movements read ahead.
    ahead.poll();
    if (t == Table::EMP) parseAheadWhenArrived();
    if (t == Table::EMP && (!c.rows || c.row >= PQntuples(c.rows.get()))) {
        if (!fetchBatch()) {
            c.done = true;
            return false;
        }
    }
    if (!c.rows || c.row >= PQntuples(c.rows.get())) {
        c.done = true;
        c.rows.reset();
        return false;
    }
    const PGresult* r = c.rows.get();
    const int row = c.row++;
    if (t == Table::EMP) ++handedNow;
    const int n = static_cast<int>(c.field.size());
    switch (t) {
        case Table::EMP:
            ctx.emp = EmpRecord{};
            for (int i = 0; i < n; ++i) fillEmp(ctx.emp, c.field[static_cast<std::size_t>(i)], r, row, i);
            break;
        case Table::PRF:
            ctx.prf = PrfRecord{};
            for (int i = 0; i < n; ++i) fillPrf(ctx.prf, c.field[static_cast<std::size_t>(i)], r, row, i);
            break;
        case Table::EMR:
            ctx.emr = EmrRecord{};
            for (int i = 0; i < n; ++i) fillEmr(ctx.emr, c.field[static_cast<std::size_t>(i)], r, row, i);
            break;
        default: break;
    }
    return true;
}

long PostgresHost::Impl::countRows(std::string_view sql) {
    if (stop || !readTxn(Table::EMP)) return -1;
    const std::string text(rtrim(sql));
    Result prep(PQprepare(rd.get(), "", text.c_str(), 0, nullptr));
    if (!succeeded(prep.get())) {
        failServer(Table::EMP, kErrStatement, rd.get(), prep.get());
        endReadTxn(true);
        return -1;
    }
    const std::string wrapped = "SELECT count(*) FROM (" + std::string(body(text)) + "\n) AS srfs_count";
    Result r(PQexecParams(rd.get(), wrapped.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (!succeeded(r.get()) || PQntuples(r.get()) != 1) {
        failServer(Table::EMP, kErrStatement, rd.get(), r.get());
        endReadTxn(true);
        return -1;
    }
    return static_cast<long>(whole(r.get(), 0, 0));
}

// ------------------------------------------------------------------ by key

bool PostgresHost::Impl::getByKey(Table t) {
    err = {};
    if (stop) return fail(t, kErrFetch, stop.cause, kCodeServer, stop.kind);
    if (t == Table::TNM) {
        const std::string code = trimmed(ctx.tnm.TNMLLAVE.str());
        Result r = exec(wr.get(), "SELECT CODIGO, NOMBRE FROM TNM WHERE CODIGO = $1 ORDER BY rowid LIMIT 1", {&code});
        if (!succeeded(r.get())) {
            failServer(t, kErrFetch, wr.get(), r.get());
            if (inTxn || PQstatus(wr.get()) != CONNECTION_OK) stopOnFault(false);
            return false;
        }
        if (PQntuples(r.get()) == 0) return fail(t, kErrNotFound, "no TNM row with that code", kCodeNotFound);
        ctx.tnm.TNMLLAVE = text(r.get(), 0, 0);
        ctx.tnm.NOMBRE = text(r.get(), 0, 1);
        return true;
    }
    if (t == Table::EMV) {
        auto key = emvKey(ctx.emv);
        if (auto it = emvOverlay.find(key); it != emvOverlay.end()) {
            ctx.emv = it->second;
            return true;
        }
        if (inRun && emvAheadOf.count(key.first) && !emvWritten.count(key)) {
            auto it = emvAhead.find(key);
            if (it == emvAhead.end()) return fail(t, kErrNotFound, "no EMV row with that key", kCodeNotFound);
            ctx.emv = it->second;
            return true;
        }
        // The read sees the run's own writes.
        if (!flushWrites()) return false;
        Result r =
            exec(wr.get(), "SELECT EMPLEADO, VARIABLE, VALOR, COD_AUX FROM EMV WHERE EMPLEADO = $1 AND VARIABLE = $2",
                 {&key.first, &key.second});
        if (!succeeded(r.get())) {
            failServer(t, kErrFetch, wr.get(), r.get());
            if (inTxn || PQstatus(wr.get()) != CONNECTION_OK) stopOnFault(false);
            return false;
        }
        if (PQntuples(r.get()) == 0) return fail(t, kErrNotFound, "no EMV row with that key", kCodeNotFound);
        ctx.emv.EMPLEADO = text(r.get(), 0, 0);
        ctx.emv.VARIABLE = text(r.get(), 0, 1);
        ctx.emv.VALOR = text(r.get(), 0, 2);
        ctx.emv.COD_AUX = text(r.get(), 0, 3);
        return true;
    }
    return fail(t, kErrTable, "read by key is for TNM and EMV only", kCodeMisuse);
}

// ------------------------------------------------------------------ writes

bool PostgresHost::Impl::startWrite(Table t) {
    if (stop) return fail(t, kErrTransaction, stop.cause, kCodeServer, stop.kind);
    if (!inRun || inTxn) return true;
    std::string why;
    if (!run(wr.get(), "BEGIN", &why)) {
        fail(t, kErrTransaction, why, kCodeServer);
        stopOnFault(false);
        return false;
    }
    inTxn = true;
    txnStart = std::chrono::steady_clock::now();
    return true;
}

// Sends the writes queued in the run's transaction in one request (libpq's
// pipeline: the statements one after the other, then one synchronisation
// point), without waiting: the server carries them out while the run
// calculates the next employees. A statement of the host's is prepared in
// the same request before its first use. The outcome of the request before is
// taken first, so at most one request of writes is in flight.
bool PostgresHost::Impl::sendWrites() {
    if (!collectWrites()) return false;
    closeInserts(Table::RRU, true);
    queuedRows = 0;
    if (queued.empty()) return true;
    flight.clear();
    flight.reserve(queued.size() + 4);
    preparing.clear();
    bool sent = PQenterPipelineMode(wr.get()) == 1;
    for (QueuedWrite& w : queued) {
        if (!sent) break;
        if (w.sql) {
            auto it = prepared.find(w.sql);
            if (it == prepared.end()) {
                const std::string name = "srfs_w" + std::to_string(++preparedCount);
                it = prepared.emplace(w.sql, name).first;
                preparing.push_back(w.sql);
                sent = PQsendPrepare(wr.get(), name.c_str(), w.sql, static_cast<int>(w.values.size()), nullptr) == 1;
                QueuedWrite p;
                p.table = w.table;
                p.setup = true;
                flight.push_back(std::move(p));
                if (!sent) break;
            }
            const char* values[8] = {};
            for (std::size_t i = 0; i < w.values.size() && i < 8; ++i) values[i] = w.values[i].c_str();
            sent = PQsendQueryPrepared(wr.get(), it->second.c_str(), static_cast<int>(w.values.size()), values,
                                       nullptr, nullptr, 0) == 1;
        } else {
            sent = PQsendQueryParams(wr.get(), w.text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        }
        QueuedWrite k;
        k.table = w.table;
        k.checkChanged = w.checkChanged;
        flight.push_back(std::move(k));
    }
    queued.clear();
    if (sent) sent = PQpipelineSync(wr.get()) == 1;
    inFlight = true;  // whatever was sent is taken back, even after a failure
    if (!sent) {
        const std::string why = firstLine(PQerrorMessage(wr.get()));
        PQpipelineSync(wr.get());  // so that what was sent is answered (a broken connection answers nothing)
        drainWrites();
        fail(Table::RRU, kErrTransaction, why, kCodeServer);
        stopOnFault(false);
        return false;
    }
    return true;
}

// Takes back whatever the request in flight gives and leaves the pipeline
// (its outcome is not wanted: the transaction is given up).
void PostgresHost::Impl::drainWrites() {
    inFlight = false;
    flight.clear();
    for (const char* sql : preparing) prepared.erase(sql);
    preparing.clear();
    for (int guard = 0; guard < 1000000 && PQpipelineStatus(wr.get()) != PQ_PIPELINE_OFF; ++guard) {
        if (PGresult* r = PQgetResult(wr.get())) {
            PQclear(r);
            continue;
        }
        if (PQexitPipelineMode(wr.get()) == 1 || PQstatus(wr.get()) != CONNECTION_OK) break;
    }
}

// Queues one of the host's writes of the run's transaction, with its values.
// Rows inserted into the same table before it as one statement (the run
// record's) go first, so the order of the writes to each table is kept.
void PostgresHost::Impl::queuePrepared(Table t, const char* sql, std::initializer_list<const std::string*> params,
                                       bool checkChanged) {
    ++queuedRows;
    // The table the statement writes: "INSERT INTO T(" or "UPDATE T ".
    auto tableOf = [](std::string_view text) {
        for (std::string_view lead : {std::string_view("INSERT INTO "), std::string_view("UPDATE ")})
            if (text.rfind(lead, 0) == 0) {
                text.remove_prefix(lead.size());
                return text.substr(0, text.find_first_of("( "));
            }
        return std::string_view();
    };
    const std::string_view table = tableOf(sql);
    if (std::string_view(sql).rfind("INSERT INTO ", 0) == 0) {
        // Rows inserted with the same statement travel as one statement of
        // arrays, one element per row (the server runs one statement, not
        // one per row).
        auto it = std::find_if(arrayInserts.begin(), arrayInserts.end(),
                               [&](const ArrayInsert& a) { return a.sql == sql; });
        if (it == arrayInserts.end()) {
            it = arrayInserts.insert(arrayInserts.end(), ArrayInsert{sql, t, {}, 0});
            it->columns.resize(params.size());
        }
        std::size_t i = 0;
        for (const std::string* p : params) it->columns[i++].push_back(p ? *p : std::string());
        ++it->count;
        return;
    }
    for (InsertRows& r : inserts)
        if (r.count > 0 && tableOf(r.head) == table) closeInserts(r.table, false);
    for (ArrayInsert& a : arrayInserts)
        if (a.count > 0 && tableOf(a.sql) == table) closeInserts(a.table, false);
    QueuedWrite w;
    w.table = t;
    w.checkChanged = checkChanged;
    w.sql = sql;
    w.values.reserve(params.size());
    for (const std::string* p : params) w.values.push_back(p ? *p : std::string());
    queued.push_back(std::move(w));
}

// Queues one write of the run's transaction given with its values in its
// text. An INSERT joins the rows of its table's multi-row INSERT; any other
// write comes after the rows inserted before it into the same table, so the
// order of the writes to each table is kept.
void PostgresHost::Impl::queueWrite(Table t, std::string_view text, bool checkChanged) {
    ++queuedRows;
    constexpr std::string_view kValues = " VALUES (";
    const std::size_t at = text.rfind("INSERT INTO ", 0) == 0 ? text.find(kValues) : std::string_view::npos;
    if (at != std::string_view::npos) {
        const std::string_view head = text.substr(0, at + kValues.size() - 1),
                               row = text.substr(at + kValues.size() - 1);
        auto it = std::find_if(inserts.begin(), inserts.end(), [&](const InsertRows& r) { return r.head == head; });
        if (it == inserts.end()) it = inserts.insert(inserts.end(), InsertRows{std::string(head), t, {}, 0});
        if (it->count++) it->rows += ",\n";
        it->rows += row;
        return;
    }
    closeInserts(t, false);
    QueuedWrite w;
    w.table = t;
    w.checkChanged = checkChanged;
    w.text = std::string(text);
    queued.push_back(std::move(w));
}

// Puts the gathered rows of the table t (or of every table) into the
// request as one INSERT each.
void PostgresHost::Impl::closeInserts(Table t, bool all) {
    for (ArrayInsert& a : arrayInserts) {
        if (a.count == 0 || (!all && a.table != t)) continue;
        // "INSERT INTO T(c1, ..., cn) VALUES ($1, ..., $n)" as
        // "INSERT INTO T(c1, ..., cn) SELECT * FROM unnest($1::text[], ..., $n::text[])".
        auto sql = arraySql.find(a.sql);
        if (sql == arraySql.end()) {
            const std::string_view text(a.sql);
            std::string rows(text.substr(0, text.find(" VALUES (")));
            rows += " SELECT * FROM unnest(";
            for (std::size_t i = 0; i < a.columns.size(); ++i)
                rows += (i ? ", $" : "$") + std::to_string(i + 1) + "::text[]";
            rows += ")";
            sql = arraySql.emplace(a.sql, std::move(rows)).first;
        }
        QueuedWrite w;
        w.table = a.table;
        w.sql = sql->second.c_str();
        for (std::vector<std::string>& column : a.columns) {
            w.values.push_back(textArray(column.data(), column.size()));
            column.clear();
        }
        queued.push_back(std::move(w));
        a.count = 0;
    }
    for (InsertRows& r : inserts) {
        if (r.count == 0 || (!all && r.table != t)) continue;
        QueuedWrite w;
        w.table = r.table;
        w.text = r.head;
        w.text += r.rows;
        queued.push_back(std::move(w));
        r.rows.clear();
        r.count = 0;
    }
}

// Takes the outcome of the writes in flight and checks each one's; a failure
// stops the run (the server has given the transaction up).
bool PostgresHost::Impl::collectWrites() {
    if (!inFlight) return true;
    const std::vector<QueuedWrite> kinds = std::move(flight);
    flight.clear();
    std::string why;
    Failure kind = Failure::Other;
    Table failed = Table::RRU;
    bool lost = false;
    for (const QueuedWrite& k : kinds) {
        Result r(PQgetResult(wr.get()));
        if (!r) {
            lost = true;
            break;
        }
        // The end of this statement's results.
        while (PGresult* more = PQgetResult(wr.get())) PQclear(more);
        if (!why.empty()) continue;  // the statements after a failure are not carried out
        if (!succeeded(r.get())) {
            why = messageOf(wr.get(), r.get());
            kind = failureOfState(sqlState(r.get()));
            failed = k.table;
            continue;
        }
        if (k.checkChanged && std::strcmp(PQcmdTuples(r.get()), "0") == 0) {
            if (k.table == Table::EMP) {
                // The employee row went away during the run: not written.
                --pendingEmp;
                if (ctx.summary.written > 0) --ctx.summary.written;
            } else {
                why = "an employee variable was deleted by someone else during the run";
                failed = k.table;
            }
        }
    }
    bool synced = false;
    if (!lost) {
        Result sync(PQgetResult(wr.get()));
        synced = sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
    }
    if (synced && PQexitPipelineMode(wr.get()) == 1) {
        inFlight = false;
        preparing.clear();
    } else {
        if (why.empty()) why = firstLine(PQerrorMessage(wr.get()));
        if (why.empty()) why = "the server did not answer every write";
        drainWrites();
    }
    if (why.empty()) return true;
    for (const char* sql : preparing) prepared.erase(sql);
    preparing.clear();
    inFlight = false;
    fail(failed, failed == Table::RRU ? kErrAdd : kErrPut, why, kCodeServer, kind);
    stopOnFault(false);
    return false;
}

// Every write of the run so far carried out and checked.
bool PostgresHost::Impl::flushWrites() { return sendWrites() && collectWrites(); }

bool PostgresHost::Impl::commit(Table t) {
    if (!inTxn) return true;
    if (!flushWrites()) return false;
    std::string why;
    if (run(wr.get(), "COMMIT", &why)) {
        inTxn = false;
        committedEmp += pendingEmp;
        pendingEmp = 0;
        return true;
    }
    fail(t, kErrTransaction, why, kCodeServer);
    stopOnFault(false);
    return false;
}

// One write of the run; outside a run it commits on its own. A failure inside
// the run's transaction stops the run (the server has given the batch up).
bool PostgresHost::Impl::write(Table t, const char* errorText, const char* sql,
                               std::initializer_list<const std::string*> params, long* changed) {
    lastQueued = false;
    if (!startWrite(t)) return false;
    if (inTxn) {
        // Inside the run's transaction the write travels with the next
        // request on this connection; its outcome is checked then, and a
        // failure stops the run with the whole batch rolled back.
        queuePrepared(t, sql, params, changed != nullptr);
        if (changed) *changed = 1;  // told at the flush when it was not
        if (t == Table::EMP) ++pendingEmp;
        lastQueued = true;
        if (queuedRows >= kWritesPerRequest) {
            if (!sendWrites()) return false;
        }
        // While the run is recorded, a commit waits for the employee's
        // record row, so that his writes and his row travel together.
        if (!recordOpen && std::chrono::steady_clock::now() - txnStart >= kCommitEvery) return commit(t);
        return true;
    }
    Result r = exec(wr.get(), sql, params);
    if (!succeeded(r.get())) {
        // Only a key conflict is a duplicate; a check or a trigger refused
        // the row (the trace names both as the rules do).
        const Failure kind = failureOfState(sqlState(r.get()));
        failServer(t,
                   kind == Failure::Duplicate                    ? kErrDuplicate
                   : kind == Failure::Refused && t != Table::RRU ? kErrRefused
                                                                 : errorText,
                   wr.get(), r.get());
        if (inTxn || PQstatus(wr.get()) != CONNECTION_OK) stopOnFault(false);
        return false;
    }
    if (changed) *changed = std::strtol(PQcmdTuples(r.get()), nullptr, 10);
    if (inTxn && !recordOpen && std::chrono::steady_clock::now() - txnStart >= kCommitEvery) commit(t);
    return true;
}

bool PostgresHost::Impl::add(Table t) {
    err = {};
    if (t == Table::RRU) {
        const std::string record(ctx.rru.RECORD.trimmed());
        const std::string created(traceClock.now());
        return write(t, kErrAdd, "INSERT INTO RRU(RUN, CREATED, RECORD) VALUES ($1, $2, $3)",
                     {&runId, &created, &record}, nullptr);
    }
    if (t == Table::EMV) {
        if (const std::string why = storedValueRefusal(); !why.empty())
            return fail(t, kErrRefused, why, kCodeRefused);
        auto key = emvKey(ctx.emv);
        if (ctx.dryRun) {
            bool exists = emvOverlay.count(key) > 0;
            if (!exists) {
                Result r = exec(wr.get(), "SELECT 1 FROM EMV WHERE EMPLEADO = $1 AND VARIABLE = $2",
                                {&key.first, &key.second});
                if (!succeeded(r.get())) return failServer(t, kErrFetch, wr.get(), r.get());
                exists = PQntuples(r.get()) > 0;
            }
            if (exists)
                return fail(t, kErrDuplicate, "duplicate key value violates unique constraint \"emv_pkey\"",
                            kCodeRefused);
            emvOverlay[key] = ctx.emv;
            return true;
        }
        const std::string valor = trimmed(ctx.emv.VALOR.str()), aux = trimmed(ctx.emv.COD_AUX.str());
        emvWritten.insert(key);
        return write(t, kErrAdd, "INSERT INTO EMV(EMPLEADO, VARIABLE, VALOR, COD_AUX) VALUES ($1, $2, $3, $4)",
                     {&key.first, &key.second, &valor, &aux}, nullptr);
    }
    return fail(t, kErrTable, "rows are added to EMV and RRU only", kCodeMisuse);
}

bool PostgresHost::Impl::put(Table t) {
    err = {};
    if (t == Table::EMP) {
        if (!std::isfinite(ctx.emp.PORC_RFTE))
            return fail(t, kErrPut, "the withholding percentage is not a finite number", 20);
        if (ctx.dryRun) return true;
        const std::string code = trimmed(ctx.emp.EMPLEADO.str()), porc = exact(ctx.emp.PORC_RFTE),
                          proc = trimmed(ctx.emp.Procedimto.str());
        long changed = 0;
        if (!write(t, kErrPut, "UPDATE EMP SET PORC_RFTE = $2, PROCEDIMTO = $3 WHERE EMPLEADO = $1",
                   {&code, &porc, &proc}, &changed))
            return false;
        if (changed == 0) return fail(t, kErrNotFound, "no EMP row with that code", kCodeNotFound);
        if (!lastQueued) ++committedEmp;
        return true;
    }
    if (t == Table::EMV) {
        if (const std::string why = storedValueRefusal(); !why.empty())
            return fail(t, kErrRefused, why, kCodeRefused);
        auto key = emvKey(ctx.emv);
        if (ctx.dryRun) {
            emvOverlay[key] = ctx.emv;
            return true;
        }
        const std::string valor = trimmed(ctx.emv.VALOR.str());
        emvWritten.insert(key);
        long changed = 0;
        if (!write(t, kErrPut, "UPDATE EMV SET VALOR = $3 WHERE EMPLEADO = $1 AND VARIABLE = $2",
                   {&key.first, &key.second, &valor}, &changed))
            return false;
        if (changed == 0) return fail(t, kErrNotFound, "no EMV row with that key", kCodeNotFound);
        return true;
    }
    return fail(t, kErrTable, "rows are written back to EMP and EMV only", kCodeMisuse);
}

// ------------------------------------------------------------------ PostgresHost

PostgresHost::PostgresHost(HostContext& ctx, const std::string& conninfo)
    : impl_(std::make_unique<Impl>(ctx, conninfo)) {
    ctx.db = impl_.get();
    ctx.services = impl_.get();
}

PostgresHost::~PostgresHost() = default;

const std::string& PostgresHost::name() const { return impl_->name; }
const std::string& PostgresHost::runId() const { return impl_->runId; }
void PostgresHost::useConcept(const std::string& code) { impl_->useConcept(code); }
void PostgresHost::setStatementTimeLimit(std::chrono::milliseconds limit) {
    impl_->statementTimeout = std::to_string(std::max<long long>(limit.count(), 1)) + "ms";
}

void PostgresHost::setHistoryReaders(int threads) { impl_->batch = threads > 0 ? kDefaultBatch : 0; }
bool PostgresHost::superuser() const { return impl_->isSuperuser; }
std::vector<UndoOutcome> PostgresHost::undo(const std::string& run) { return impl_->undoRun(run); }

}  // namespace srfs::host
