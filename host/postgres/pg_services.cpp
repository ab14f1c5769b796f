// The PostgreSQL host: the run lock and the payroll services (parameters,
// groupings, brackets, the history of a batch read ahead, the movement window).

#include "host/postgres/pg_internal.h"

namespace srfs::host {

// ------------------------------------------------------------------ runs

void PostgresHost::Impl::beginRun() {
    if (inTxn) commit();
    for (auto& [t, c] : cursors) c = Cursor{};
    // A fresh view of the company for this run.
    endReadTxn(false);
    dropAhead();
    inRun = true;
    stop = RunStop{};
    lostState = false;
    committedEmp = pendingEmp = 0;
    emvOverlay.clear();
    resetCaches();
    startMovementReads();
}

void PostgresHost::Impl::endRun() {
    if (inTxn && !commit())
        std::fprintf(stderr, _("srfs1: the last writes of the run could not be committed to %s: %s\n"), name.c_str(),
                     err.fileError.c_str());
    // The employee rows written back are those of the committed
    // transactions, as on a file.
    if (inRun && !ctx.dryRun) ctx.summary.written = committedEmp;
    inRun = false;
    dropAhead();
    vtrLoaded = false;
    batchReads.clear();
    emvOverlay.clear();
    endReadTxn(false);
}

bool PostgresHost::Impl::acquireRunLock(long waitMs) {
    if (lockHeld) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0L, waitMs));
    const std::string sql = std::string("SELECT pg_try_advisory_lock(") + kRunLockKey + ")";
    while (true) {
        Result r(PQexec(wr.get(), sql.c_str()));
        if (!succeeded(r.get()) || PQntuples(r.get()) != 1) {
            fail(Table::EMP, kErrTransaction,
                 "the run lock could not be asked for (" + messageOf(wr.get(), r.get()) + ")", kCodeServer);
            return false;
        }
        if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0) {
            lockHeld = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            fail(Table::EMP, kErrTransaction, "another run of this company holds the run lock", kCodeBusy);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void PostgresHost::Impl::releaseRunLock() {
    if (!lockHeld) return;
    lockHeld = false;
    const std::string sql = std::string("SELECT pg_advisory_unlock(") + kRunLockKey + ")";
    run(wr.get(), sql.c_str());
}

bool PostgresHost::Impl::runLockIsFree() {
    if (lockHeld) return false;
    const std::string sql = std::string("SELECT pg_try_advisory_lock(") + kRunLockKey + ")";
    Result r(PQexec(wr.get(), sql.c_str()));
    if (!succeeded(r.get()) || PQntuples(r.get()) != 1) return false;
    if (std::strcmp(PQgetvalue(r.get(), 0, 0), "t") != 0) return false;
    const std::string unlock = std::string("SELECT pg_advisory_unlock(") + kRunLockKey + ")";
    run(wr.get(), unlock.c_str());
    return true;
}

// ------------------------------------------------------------------ services

void PostgresHost::Impl::loadVsy() {
    Result r = readAll(
        "SELECT SAL_MIN_LEGA, SAL_MIN_EMPR, SAL_MIN_CONV, PORC_SAL_INT, REL_SALIN FROM VSY "
        "ORDER BY rowid LIMIT 1");
    if (!r || PQntuples(r.get()) == 0) return;
    ctx.vsy.SAL_MIN_LEGA = real(r.get(), 0, 0);
    ctx.vsy.SAL_MIN_EMPR = real(r.get(), 0, 1);
    ctx.vsy.SAL_MIN_CONV = real(r.get(), 0, 2);
    ctx.vsy.Porc_Sal_Int = real(r.get(), 0, 3);
    ctx.vsy.Rel_SalIn = text(r.get(), 0, 4);
}

void PostgresHost::Impl::useConcept(const std::string& code) {
    const bool any = code.empty() || isBlank(code);
    Result r;
    const std::string c = trimmed(code);
    if (any)
        r = readAll("SELECT CONCEPTO, NOMBRE FROM CPT ORDER BY CONCEPTO COLLATE \"C\" LIMIT 1");
    else if (readTxn(Table::EMP)) {
        r = exec(rd.get(), "SELECT CONCEPTO, NOMBRE FROM CPT WHERE CONCEPTO = $1 ORDER BY rowid LIMIT 1", {&c});
        if (!succeeded(r.get())) {
            const std::string why = messageOf(rd.get(), r.get());
            endReadTxn(true);
            throw HostError(_f("The concept table CPT of {} cannot be read ({}).", name, why));
        }
    }
    if (!r) throw HostError(_f("The concept table CPT of {} cannot be read.", name));
    if (PQntuples(r.get()) == 0) {
        if (any)
            throw HostError(
                _f("The concept table CPT of {} is empty; add the concept that carries the withholding "
                   "policy.",
                   name));
        throw HostError(_f("The concept {} is not in the concept table CPT of {}; give one of its codes.", c, name));
    }
    ctx.cpt.Concepto = text(r.get(), 0, 0);
    ctx.cpt.NOMBRE = text(r.get(), 0, 1);
}

void PostgresHost::Impl::resetCaches() {
    clearReads();
    batchReads.clear();
    batchRead = false;
    emvAhead.clear();
    emvAheadOf.clear();
    emvWritten.clear();
}

void PostgresHost::Impl::readParameters() {
    Result r = readAll("SELECT CONCEPTO, NOMBRE, EMPLEADO, VALOR FROM PAR ORDER BY rowid");
    if (!r) return;
    for (int i = 0, n = PQntuples(r.get()); i < n; ++i)
        par.add(text(r.get(), i, 0), text(r.get(), i, 1), text(r.get(), i, 2), text(r.get(), i, 3));
}

bool PostgresHost::Impl::readTaxUnit(const std::string& table, long long year, std::string& value) {
    if (!readTxn(Table::EMP)) return false;
    const std::string y = std::to_string(year);
    Result r = exec(rd.get(),
                    "SELECT VALOR FROM ESSO WHERE TABLA = $1 AND ANO = $2 AND VALOR IS NOT NULL "
                    "ORDER BY rowid LIMIT 1",
                    {&table, &y});
    if (!succeeded(r.get())) {
        endReadTxn(true);
        return false;
    }
    if (PQntuples(r.get()) > 0) value = plainDecimal(real(r.get(), 0, 0));
    return true;
}

void PostgresHost::Impl::readGroupings() {
    Result r = readAll("SELECT AGRUPACION, CONCEPTO, FACTOR FROM AGR ORDER BY rowid");
    if (!r) return;
    for (int i = 0, n = PQntuples(r.get()); i < n; ++i)
        addGroupingMember(groupingIndex, groupsOfConcept, text(r.get(), i, 0), text(r.get(), i, 1),
                          PQgetisnull(r.get(), i, 2), real(r.get(), i, 2));
}

// Reads the movements and, when asked, the work variables of these
// employees for the days first to last. The movements of one employee come
// in the order the file's index gives them (date, concept, amount,
// quantity), so that every total is summed in the same order.
bool PostgresHost::Impl::readHistoryOf(const std::string* codes, std::size_t n, DayNumber first, DayNumber last,
                                       std::unordered_map<std::string, HistoryRead>& out, bool variables,
                                       Result* given, bool movementsRead) {
    if (n == 0) return true;
    if (stop) return false;
    if (!readTxn(Table::EMP)) {
        if (inRun) stopOnFault(true);
        return false;
    }
    static const DayNumber kLastDay = dayNumber(9999, 12, 31);
    const std::string list = textArray(codes, n);
    const std::string from = isoDate(std::max<DayNumber>(first, 1)), to = isoDate(std::min(last, kLastDay));
    if (!movementsRead) {
        // No ordering on the server: the rows come straight from the index, and
        // each employee's rows are put in the file index's order here.
        // In binary format: the amounts and dates travel as the values
        // themselves, without text to write on the server and to read here.
        auto movements = [&](int format) {
            const char* values[] = {list.c_str(), from.c_str(), to.c_str()};
            return Result(PQexecParams(rd.get(), kMovementsSql, 3, nullptr, values, nullptr, nullptr, format));
        };
        Result r = given && *given ? std::move(*given) : movements(1);
        // A database whose columns have other types than the host's tables is
        // read as text.
        if (succeeded(r.get()) && !binaryMovementsAsExpected(r.get())) r = movements(0);
        if (!succeeded(r.get())) {
            failServer(Table::EMP, kErrFetch, rd.get(), r.get());
            endReadTxn(true);
            // Figures from a history that could not be read would be wrong.
            if (inRun) stopOnFault(true);
            return false;
        }
        parseMovements(r.get(), codes, n, first, last, out);
    }
    if (!variables) return true;
    // The batch's work variables read ahead, when they were (the run never
    // writes VTR); a read ahead that failed is made again here.
    Result v =
        succeeded(aheadVariables.get()) ? std::move(aheadVariables) : exec(rd.get(), kWorkVariablesSql, {&list});
    aheadVariables.reset();
    if (!succeeded(v.get())) {
        failServer(Table::EMP, kErrFetch, rd.get(), v.get());
        endReadTxn(true);
        if (inRun) stopOnFault(true);
        return false;
    }
    for (int i = 0, rows = PQntuples(v.get()); i < rows; ++i) {
        auto it = out.find(std::string(rtrim(text(v.get(), i, 0))));
        if (it == out.end()) continue;
        const WorkVariable w{whole(v.get(), i, 1), whole(v.get(), i, 3), real(v.get(), i, 2)};
        auto& vars = it->second.variables;
        // The first row of a number wins.
        if (std::none_of(vars.begin(), vars.end(), [&](const WorkVariable& x) { return x.number == w.number; }))
            vars.push_back(w);
    }
    return true;
}

// Puts the movements of a result into each employee's groupings, in the
// file index's order. Reads only the result and the groupings (loaded before
// the first history read of a run), so it may run on another thread.
namespace {

// Why a movement the rules count does not read as what it is ("MOV row of
// DAY, concept C, COLUMN why"), as the file host names it; empty when its
// amount and quantity are numbers within any payroll amount.
std::string faultOfMovement(DayNumber day, std::string_view code, bool valorNull, double valor, bool cantidadNull,
                            double cantidad) {
    if (!valorNull && std::fabs(valor) <= kLargestStoredAmount &&
        (cantidadNull || std::fabs(cantidad) <= kLargestStoredAmount))
        return {};
    auto value = [](bool null, double v) {
        StoredValue s;
        s.type = null ? StoredValue::Type::Null : StoredValue::Type::Real;
        s.number = v;
        return s;
    };
    const char* column = "VALOR";
    std::string why = storedValueFault(StoredKind::Amount, value(valorNull, valor), false);
    if (why.empty()) {
        column = "CANTIDAD";
        why = storedValueFault(StoredKind::Amount, value(cantidadNull, cantidad), true);
    }
    if (why.empty()) return {};
    std::string fault = "MOV row of " + isoDate(day) + ", concept ";
    fault += code;
    fault += ", ";
    fault += column;
    fault += " ";
    fault += why;
    return fault;
}

}  // namespace

void PostgresHost::Impl::parseMovements(const PGresult* result, const std::string* codes, std::size_t n,
                                        DayNumber first, DayNumber last,
                                        std::unordered_map<std::string, HistoryRead>& out) const {
    const PGresult* const r = result;
    // Concepts are numbered as they come and ranked in byte order (trailing
    // blanks ignored), so that rows are sorted and put in their groupings
    // without comparing or looking up texts row by row.
    struct Row {
        DayNumber day;
        int cpt;  // the concept: its number, then its rank
        bool valorNull, cantidadNull;
        double valor, cantidad;
    };
    std::unordered_map<std::string_view, int> conceptNumber;
    std::vector<std::string_view> concepts;
    std::unordered_map<std::string, std::vector<Row>> rowsOf;
    for (std::size_t i = 0; i < n; ++i) {
        HistoryRead& h = out[codes[i]];
        h.first = first;
        h.last = last;
        h.movements.assign(groupingIndex.size(), {});
        rowsOf[codes[i]];
    }
    const bool binary = PQbinaryTuples(r) == 1;
    std::string lastDate, lastEmp;
    std::string_view lastConcept;
    int lastNumber = -1;
    DayNumber d = 0;
    std::vector<Row>* into = nullptr;
    for (int i = 0, rows = PQntuples(r); i < rows; ++i) {
        std::string_view emp = rtrim(text(r, i, 0));
        if (!into || emp != lastEmp) {
            lastEmp.assign(emp);
            auto it = rowsOf.find(lastEmp);
            into = it == rowsOf.end() ? nullptr : &it->second;
        }
        if (!into) continue;
        if (binary) {
            d = binaryDay(r, i, 2);
        } else {
            std::string_view date = text(r, i, 2);
            if (date != lastDate) {
                lastDate.assign(date);
                auto p = parseIsoDate(date);
                d = p ? *p : 0;
            }
        }
        if (d <= 0) continue;
        const std::string_view code = rtrim(text(r, i, 1));
        if (lastNumber < 0 || code != lastConcept) {
            auto [it, added] = conceptNumber.emplace(code, static_cast<int>(concepts.size()));
            if (added) concepts.push_back(code);
            lastConcept = code;
            lastNumber = it->second;
        }
        const bool valorNull = PQgetisnull(r, i, 3) != 0, cantidadNull = PQgetisnull(r, i, 4) != 0;
        into->push_back({d, lastNumber, valorNull, cantidadNull, binary ? binaryReal(r, i, 3) : real(r, i, 3),
                         binary ? binaryReal(r, i, 4) : real(r, i, 4)});
    }
    std::vector<int> byText(concepts.size());
    for (std::size_t k = 0; k < byText.size(); ++k) byText[k] = static_cast<int>(k);
    std::sort(byText.begin(), byText.end(), [&](int a, int b) {
        return concepts[static_cast<std::size_t>(a)] < concepts[static_cast<std::size_t>(b)];
    });
    std::vector<int> rank(concepts.size());
    std::vector<const std::vector<GroupingMember>*> membersOfRank(concepts.size(), nullptr);
    for (std::size_t k = 0; k < byText.size(); ++k) {
        const auto number = static_cast<std::size_t>(byText[k]);
        rank[number] = static_cast<int>(k);
        auto g = groupsOfConcept.find(concepts[number]);
        if (g != groupsOfConcept.end()) membersOfRank[k] = &g->second;
    }
    // The file's order: date, concept (bytes, trailing blanks ignored),
    // amount, quantity, an empty amount or quantity first. Rows equal in all
    // of these add the same terms whatever their order.
    auto numberLess = [](bool an, double a, bool bn, double b) { return an != bn ? an : !an && a < b; };
    for (auto& [emp, rows] : rowsOf) {
        for (Row& row : rows) row.cpt = rank[static_cast<std::size_t>(row.cpt)];
        std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            if (a.day != b.day) return a.day < b.day;
            if (a.cpt != b.cpt) return a.cpt < b.cpt;
            if (a.valorNull != b.valorNull || a.valor != b.valor)
                return numberLess(a.valorNull, a.valor, b.valorNull, b.valor);
            return numberLess(a.cantidadNull, a.cantidad, b.cantidadNull, b.cantidad);
        });
        HistoryRead& h = out[emp];
        for (const Row& row : rows) {
            const std::vector<GroupingMember>* members = membersOfRank[static_cast<std::size_t>(row.cpt)];
            if (!members) continue;
            // A movement the rules count must read as what it is; the first
            // that does not is named, and the employee is not calculated.
            if (h.fault.empty())
                h.fault =
                    faultOfMovement(row.day,
                                    concepts[static_cast<std::size_t>(byText[static_cast<std::size_t>(row.cpt)])],
                                    row.valorNull, row.valor, row.cantidadNull, row.cantidad);
            for (const GroupingMember& m : *members)
                h.movements[m.grouping].push_back({row.day, row.valor * m.factor, row.cantidad * m.factor});
        }
    }
}

// ------------------------------------------------------------------ the movement connection

// Opens the movement connections at the first run, when the movements can
// be read in binary with the types the host's tables have (texts, a date,
// two double precision numbers); without them, the movements are read ahead
// on the history connection as before.
void PostgresHost::Impl::startMovementReads() {
    if (movementsTried) return;
    movementsTried = true;
    if (batch <= 0) return;
    for (std::size_t i = 0; i < kMovementConnections; ++i) {
        Conn c;
        try {
            c = connect(conninfo);
        } catch (const HostError&) { break; }
        const std::string limits = std::string("SET default_transaction_read_only = on; SET statement_timeout = '") +
                                   kStatementTimeout + "'";
        if (!run(c.get(), limits.c_str())) break;
        if (i == 0) {
            Result prep(
                PQprepare(c.get(), "", "SELECT EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD FROM MOV", 0, nullptr));
            if (!succeeded(prep.get())) return;
            Result d(PQdescribePrepared(c.get(), ""));
            if (!succeeded(d.get()) || PQnfields(d.get()) != 5) return;
            constexpr Oid kText = 25, kBpchar = 1042, kVarchar = 1043;
            auto textual = [&](int col) {
                const Oid t = PQftype(d.get(), col);
                return t == kText || t == kBpchar || t == kVarchar;
            };
            if (!textual(0) || !textual(1) || PQftype(d.get(), 2) != kDateType ||
                PQftype(d.get(), 3) != kFloat8Type || PQftype(d.get(), 4) != kFloat8Type)
                return;
        }
        auto reader = std::make_unique<ConnectionThread>();
        if (!reader->start(std::move(c))) break;
        movementReaders.push_back(std::move(reader));
    }
}

// The movements of these employees, read in parts on the movement
// connections; the result is ready once every part is (ok when every part
// was read).
std::future<PostgresHost::Impl::BatchMovements> PostgresHost::Impl::streamMovements(std::vector<std::string> codes,
                                                                                    DayNumber first, DayNumber last) {
    const std::size_t parts = std::min(movementReaders.size(), std::max<std::size_t>(codes.size(), 1));
    std::vector<std::future<BatchMovements>> got;
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t from = codes.size() * p / parts, to = codes.size() * (p + 1) / parts;
        auto done = std::make_shared<std::promise<BatchMovements>>();
        got.push_back(done->get_future());
        std::vector<std::string> part(codes.begin() + static_cast<std::ptrdiff_t>(from),
                                      codes.begin() + static_cast<std::ptrdiff_t>(to));
        movementReaders[p]->post([this, done, part = std::move(part), first, last](PGconn* c) {
            BatchMovements out;
            try {
                out.ok = copyMovements(c, part, first, last, out.reads);
            } catch (const std::bad_alloc&) { out.ok = false; }
            if (!out.ok) out.reads.clear();
            done->set_value(std::move(out));
        });
    }
    return std::async(std::launch::deferred, [got = std::move(got)]() mutable {
        BatchMovements all;
        all.ok = true;
        for (auto& f : got) {
            BatchMovements part = f.get();
            if (!part.ok) all.ok = false;
            if (all.reads.empty())
                all.reads = std::move(part.reads);
            else
                all.reads.merge(part.reads);  // a code in two parts reads the same in both
        }
        if (!all.ok) all.reads.clear();
        return all;
    });
}

namespace {

// A concept code (right-trimmed) to its number in one batch. Codes of up to
// eight bytes, the usual ones, are looked up as one integer (a text of the
// server holds no NUL byte, so the zero-filled bytes name it alone); longer
// ones by their text.
class ConceptNumbers {
public:
    int number(std::string_view code) {
        if (code.size() > 8) {
            auto [it, added] = long_.emplace(std::string(code), static_cast<int>(codes.size()));
            if (added) codes.emplace_back(code);
            return it->second;
        }
        std::uint64_t key = 0;
        std::memcpy(&key, code.data(), code.size());
        ++key;  // no slot holds 0 once taken: 0 marks a free one
        if (2 * (used_ + 1) > keys_.size()) grow();
        std::size_t i = slot(key);
        while (keys_[i] != 0) {
            if (keys_[i] == key) return numbers_[i];
            i = (i + 1) & (keys_.size() - 1);
        }
        keys_[i] = key;
        numbers_[i] = static_cast<int>(codes.size());
        ++used_;
        codes.emplace_back(code);
        return numbers_[i];
    }
    std::vector<std::string> codes;  // by number

private:
    std::size_t slot(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & (keys_.size() - 1);
    }
    void grow() {
        std::vector<std::uint64_t> keys(keys_.empty() ? 256 : keys_.size() * 2, 0);
        std::vector<int> numbers(keys.size(), 0);
        keys.swap(keys_);
        numbers.swap(numbers_);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (keys[j] == 0) continue;
            std::size_t i = slot(keys[j]);
            while (keys_[i] != 0) i = (i + 1) & (keys_.size() - 1);
            keys_[i] = keys[j];
            numbers_[i] = numbers[j];
        }
    }
    std::vector<std::uint64_t> keys_;
    std::vector<int> numbers_;
    std::size_t used_ = 0;
    std::unordered_map<std::string, int> long_;
};

std::string_view trimmedField(const char* data, int length) {
    if (!data || length <= 0) return {};
    return rtrim(std::string_view(data, static_cast<std::size_t>(length)));
}

double float8At(const char* data) {
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = u << 8 | static_cast<unsigned char>(data[i]);
    double v = 0;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

DayNumber dateAt(const char* data) {
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    const auto v =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                                  static_cast<std::uint32_t>(b[2]) << 8 | b[3]);
    static const DayNumber kEpoch = dayNumber(2000, 1, 1), kLastDay = dayNumber(9999, 12, 31);
    const DayNumber d = kEpoch + v;
    return d >= 1 && d <= kLastDay ? d : 0;
}

}  // namespace

// Reads the movements of these employees for the days first to last with
// one COPY in binary on the movement connection, and puts each employee's
// into his groupings in the file index's order, as parseMovements does: the
// rows are kept in one array of numbers (employee, day, concept, amounts),
// sorted once (the server's index order usually is already the file's, and
// then nothing moves), and filed employee by employee. Runs on the movement
// connection's thread: it reads only its arguments and the groupings.
bool PostgresHost::Impl::copyMovements(PGconn* c, const std::vector<std::string>& codes, DayNumber first,
                                       DayNumber last, std::unordered_map<std::string, HistoryRead>& out) const {
    static const DayNumber kLastDay = dayNumber(9999, 12, 31);
    // The employees numbered in byte order of their codes, the order the
    // rows of the index come in (under a byte-order collation).
    std::vector<std::string_view> sorted(codes.begin(), codes.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::unordered_map<std::string_view, int> employeeNumber;
    employeeNumber.reserve(sorted.size() * 2);
    for (std::size_t i = 0; i < sorted.size(); ++i) employeeNumber.emplace(sorted[i], static_cast<int>(i));

    const std::string list = textArray(codes.data(), codes.size());
    char* literal = PQescapeLiteral(c, list.data(), list.size());
    if (!literal) return false;
    std::string sql = "COPY (SELECT EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD FROM MOV WHERE EMPLEADO = ANY(";
    sql += literal;
    PQfreemem(literal);
    sql += "::bpchar[]) AND FECHA BETWEEN '" + isoDate(std::max<DayNumber>(first, 1)) + "' AND '" +
           isoDate(std::min(last, kLastDay)) + "') TO STDOUT (FORMAT binary)";

    struct Row {
        int emp;
        int cpt;  // the concept: its number, then its rank
        DayNumber day;
        bool valorNull, cantidadNull;
        double valor, cantidad;
    };
    std::vector<Row> rows;
    rows.reserve(sorted.size() * 256);
    ConceptNumbers concepts;
    std::string lastEmp;
    int emp = -1;
    std::string why;
    const bool read = copyBinaryRows(
        c, sql,
        [&](const char* const* data, const int* length, int fields) {
            if (fields != 5) return false;
            const std::string_view code = trimmedField(data[0], length[0]);
            if (emp < 0 || code != lastEmp) {
                lastEmp.assign(code);
                auto it = employeeNumber.find(lastEmp);
                emp = it == employeeNumber.end() ? -2 : it->second;
                if (emp == -2) {
                    emp = -1;
                    lastEmp.clear();
                    return true;  // not one of the batch's (never sent)
                }
            }
            if (length[2] != 4) return true;  // no date: not counted, as on the file
            const DayNumber d = dateAt(data[2]);
            if (d <= 0) return true;
            if ((length[3] != 8 && length[3] != -1) || (length[4] != 8 && length[4] != -1)) return false;
            const int cpt = concepts.number(trimmedField(data[1], length[1]));
            rows.push_back({emp, cpt, d, length[3] == -1, length[4] == -1, length[3] == 8 ? float8At(data[3]) : 0,
                            length[4] == 8 ? float8At(data[4]) : 0});
            return true;
        },
        why);
    if (!read) return false;

    for (const std::string& code : codes) {
        HistoryRead& h = out[code];
        h.first = first;
        h.last = last;
        h.movements.assign(groupingIndex.size(), {});
    }
    // Concepts ranked in byte order, and the groupings of each rank.
    const std::size_t n = concepts.codes.size();
    std::vector<int> byText(n);
    for (std::size_t k = 0; k < n; ++k) byText[k] = static_cast<int>(k);
    std::sort(byText.begin(), byText.end(), [&](int a, int b) {
        return concepts.codes[static_cast<std::size_t>(a)] < concepts.codes[static_cast<std::size_t>(b)];
    });
    std::vector<int> rank(n);
    std::vector<const std::vector<GroupingMember>*> membersOfRank(n, nullptr);
    for (std::size_t k = 0; k < n; ++k) {
        const auto number = static_cast<std::size_t>(byText[k]);
        rank[number] = static_cast<int>(k);
        auto g = groupsOfConcept.find(concepts.codes[number]);
        if (g != groupsOfConcept.end()) membersOfRank[k] = &g->second;
    }
    for (Row& row : rows) row.cpt = rank[static_cast<std::size_t>(row.cpt)];
    // The file's order within each employee: date, concept, amount,
    // quantity, an empty amount or quantity first.
    auto numberLess = [](bool an, double a, bool bn, double b) { return an != bn ? an : !an && a < b; };
    auto less = [&](const Row& a, const Row& b) {
        if (a.emp != b.emp) return a.emp < b.emp;
        if (a.day != b.day) return a.day < b.day;
        if (a.cpt != b.cpt) return a.cpt < b.cpt;
        if (a.valorNull != b.valorNull || a.valor != b.valor)
            return numberLess(a.valorNull, a.valor, b.valorNull, b.valor);
        return numberLess(a.cantidadNull, a.cantidad, b.cantidadNull, b.cantidad);
    };
    if (!std::is_sorted(rows.begin(), rows.end(), less)) std::sort(rows.begin(), rows.end(), less);

    std::vector<std::size_t> count(groupingIndex.size());
    for (std::size_t from = 0; from < rows.size();) {
        std::size_t to = from;
        while (to < rows.size() && rows[to].emp == rows[from].emp) ++to;
        HistoryRead& h = out[std::string(sorted[static_cast<std::size_t>(rows[from].emp)])];
        // Each grouping's room taken at once.
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t i = from; i < to; ++i)
            if (const auto* members = membersOfRank[static_cast<std::size_t>(rows[i].cpt)])
                for (const GroupingMember& m : *members) ++count[m.grouping];
        for (std::size_t g = 0; g < count.size(); ++g)
            if (count[g]) h.movements[g].reserve(count[g]);
        for (std::size_t i = from; i < to; ++i) {
            const Row& row = rows[i];
            const std::vector<GroupingMember>* members = membersOfRank[static_cast<std::size_t>(row.cpt)];
            if (!members) continue;
            // A movement the rules count must read as what it is; the first
            // that does not is named, and the employee is not calculated.
            if (h.fault.empty())
                h.fault = faultOfMovement(
                    row.day, concepts.codes[static_cast<std::size_t>(byText[static_cast<std::size_t>(row.cpt)])],
                    row.valorNull, row.valor, row.cantidadNull, row.cantidad);
            for (const GroupingMember& m : *members)
                h.movements[m.grouping].push_back({row.day, row.valor * m.factor, row.cantidad * m.factor});
        }
        from = to;
    }
    return true;
}

// Fetches the next batch of the selection and sends the read of its
// movements for the run's span on the history connection.
void PostgresHost::Impl::fetchAhead() {
    if (aheadFetched || empEnd || !empCursorOpen || !inRun || batch <= 0 || !ahead.usable()) return;
    const std::string sql = "FETCH FORWARD " + std::to_string(batch) + " FROM srfs_emp";
    Result r(PQexec(rd.get(), sql.c_str()));
    aheadFetched = true;
    if (!succeeded(r.get())) {
        // Told when the run reaches that batch.
        aheadFailed = true;
        const DbError before = err;
        failServer(Table::EMP, kErrFetch, rd.get(), r.get());
        aheadLost = lostConnection(rd.get(), r.get());
        aheadError = err;
        err = before;
        return;
    }
    aheadRows = std::move(r);
    const Cursor& c = cursors[Table::EMP];
    int col = -1;
    for (std::size_t i = 0; i < c.field.size(); ++i)
        if (c.field[i] == E_EMPLEADO) col = static_cast<int>(i);
    if (col < 0 || PQntuples(aheadRows.get()) == 0) return;
    histCodes.clear();
    for (int i = 0, n = PQntuples(aheadRows.get()); i < n; ++i)
        histCodes.emplace_back(rtrim(text(aheadRows.get(), i, col)));
    static const DayNumber kLastDay = dayNumber(9999, 12, 31);
    histFirst = std::max<DayNumber>(spanFirst, 1);
    histLast = std::min(spanLast, kLastDay);
    const std::string list = textArray(histCodes.data(), histCodes.size());
    const std::string from = isoDate(histFirst), to = isoDate(histLast);
    if (movementsUsable()) {
        histParsed = streamMovements(histCodes, histFirst, histLast);
    } else {
        const char* values[] = {list.c_str(), from.c_str(), to.c_str()};
        histTicket = ahead.send(kMovementsSql, 3, values, 1);
    }
    const char* batchList[] = {list.c_str()};
    vtrTicket = ahead.send(kWorkVariablesSql, 1, batchList);
    emvTicket = ahead.send(kEmployeeVariablesSql, 1, batchList);
    if (serviceShape.known() && servicesWanted()) predictServices(batchSeq + 1, aheadRows.get(), 0);
}

// Once the movements read ahead have arrived, puts them into groupings on
// another thread while the run calculates the current batch. A read that
// failed is left for readBatchHistory, which then reads directly.
void PostgresHost::Impl::parseAheadWhenArrived() {
    if (!histTicket || histParsed.valid() || !ahead.ready(histTicket)) return;
    Result got = ahead.take(histTicket);
    histTicket = 0;
    if (!succeeded(got.get()) || !binaryMovementsAsExpected(got.get())) return;
    std::shared_ptr<PGresult> r(got.release(), PQclear);
    histParsed = std::async(std::launch::async, [this, r, codes = histCodes, first = histFirst, last = histLast] {
        BatchMovements out;
        parseMovements(r.get(), codes.data(), codes.size(), first, last, out.reads);
        out.ok = true;
        return out;
    });
}

// Forgets what was fetched and sent ahead (a new selection, a new run).
void PostgresHost::Impl::dropAhead() {
    if (histParsed.valid()) {
        // A read still running on the movement connection is not wanted.
        for (auto& r : movementReaders) r->cancelRunning();
        histParsed.wait();
    }
    histParsed = {};
    aheadFetched = aheadFailed = aheadEnd = aheadLost = false;
    aheadRows.reset();
    histTicket = vtrTicket = emvTicket = 0;
    aheadVariables.reset();
    servicesAhead.clear();
    ahead.dropAll();
}

// The column of the employee code in the selection's rows (-1: none).
int PostgresHost::Impl::employeeColumn() const {
    auto it = cursors.find(Table::EMP);
    if (it == cursors.end()) return -1;
    for (std::size_t i = 0; i < it->second.field.size(); ++i)
        if (it->second.field[i] == E_EMPLEADO) return static_cast<int>(i);
    return -1;
}

// True while most employees handed out (in this batch and the one before)
// asked for their service periods: reading them ahead for everyone would
// otherwise cost the server more than the few round trips it saves.
bool PostgresHost::Impl::servicesWanted() const {
    const long asked = askedNow + askedBefore, handed = handedNow + handedBefore;
    return asked > 0 && 2 * asked >= handed;
}

// Sends, on the history connection, the service-period statement of each
// employee of these selection rows from `from` on, in the exact text the
// rules would send for him: his code as the employee record holds it
// (blank-filled to its width), in the shape learned.
void PostgresHost::Impl::predictServices(long batchNo, const PGresult* rows, int from) {
    const int col = employeeColumn();
    if (col < 0 || !rows || !ahead.usable()) return;
    for (int i = from, n = PQntuples(rows); i < n; ++i) {
        const std::string code = fitText(text(rows, i, col), decltype(EmpRecord::EMPLEADO)::width);
        auto sql = serviceShape.predict(code);
        if (!sql) continue;  // a code the statement may quote otherwise: sent as the rules send it
        const AheadReads::Ticket ticket = ahead.send(sql->c_str(), 0, nullptr);
        if (!ticket) return;
        servicesAhead.push_back({batchNo, i, std::move(*sql), ticket});
    }
}

void PostgresHost::Impl::dropServices() {
    for (const ServiceAhead& s : servicesAhead) ahead.drop(s.ticket);
    servicesAhead.clear();
}

// The current employee's service periods from the read made ahead for him,
// when the statement the rules send is byte for byte the one predicted for
// him; nullptr otherwise, and the statement then runs as sent. The run never
// writes EMR (its writes go to EMP, EMV, RRU and the run record only), so a
// read made ahead sees the rows the statement would see now. A read ahead
// that failed is never taken for "no service periods": the statement then
// runs as sent and its own outcome counts.
Result PostgresHost::Impl::serviceReadAhead(const std::string& text) {
    if (!inRun || batch <= 0 || !ahead.usable()) return nullptr;
    const Cursor& c = cursors[Table::EMP];
    if (!c.rows || c.row <= 0) return nullptr;
    const int row = c.row - 1;  // the employee being calculated
    ++askedNow;
    if (!serviceShape.known()) {
        // The first statement teaches the shape: the rest of this batch and
        // the batch fetched ahead are read ahead from now on.
        if (serviceShape.learn(text, ctx.emp.EMPLEADO.str()) && servicesWanted()) {
            predictServices(batchSeq, c.rows.get(), row + 1);
            if (aheadFetched && aheadRows) predictServices(batchSeq + 1, aheadRows.get(), 0);
        }
        return nullptr;
    }
    // Reads made for employees before this one are not wanted any more.
    while (!servicesAhead.empty() && (servicesAhead.front().batch < batchSeq ||
                                      (servicesAhead.front().batch == batchSeq && servicesAhead.front().row < row))) {
        ahead.drop(servicesAhead.front().ticket);
        servicesAhead.pop_front();
    }
    if (servicesAhead.empty() || servicesAhead.front().batch != batchSeq || servicesAhead.front().row != row) {
        if (servicesAhead.empty() && servicesWanted()) predictServices(batchSeq, c.rows.get(), row + 1);
        return nullptr;
    }
    ServiceAhead s = std::move(servicesAhead.front());
    servicesAhead.pop_front();
    if (s.text != text) {
        // The statement has another shape than the one learned: the reads
        // made ahead are dropped and the shape learned again from this one.
        ahead.drop(s.ticket);
        dropServices();
        if (serviceShape.learn(text, ctx.emp.EMPLEADO.str()) && servicesWanted())
            predictServices(batchSeq, c.rows.get(), row + 1);
        return nullptr;
    }
    Result r = ahead.take(s.ticket);
    if (!succeeded(r.get())) return nullptr;
    return r;
}

namespace {

// True when the reads made ahead for `ahead` hold those of `wanted`: the same
// employees, or the last ones of them (the first employees of a batch may
// have asked for no history).
bool readAheadCovers(const std::vector<std::string>& ahead, const std::vector<std::string>& wanted) {
    return wanted.size() <= ahead.size() &&
           std::equal(wanted.begin(), wanted.end(), ahead.end() - static_cast<std::ptrdiff_t>(wanted.size()));
}

}  // namespace

// The histories of the employees of the current batch from the current one
// on, in two requests, once the run's span of windows is known.
void PostgresHost::Impl::readBatchHistory(std::size_t from) {
    batchRead = true;
    batchReads.clear();
    const Cursor& c = cursors[Table::EMP];
    if (!c.rows || batch <= 0) return;
    int col = -1;
    for (std::size_t i = 0; i < c.field.size(); ++i)
        if (c.field[i] == E_EMPLEADO) col = static_cast<int>(i);
    if (col < 0) return;
    std::vector<std::string> codes;
    for (int i = static_cast<int>(from), n = PQntuples(c.rows.get()); i < n; ++i)
        codes.emplace_back(rtrim(text(c.rows.get(), i, col)));
    std::unordered_map<std::string, HistoryRead> reads;
    // The movements read ahead for exactly these employees, when they were.
    Result given;
    DayNumber first = spanFirst, last = spanLast;
    bool movementsRead = false;
    if (!histParsed.valid() && !histTicket && movementsUsable() && spanSet) {
        // Nothing read ahead (the first batch of the selection): read on the
        // movement connection all the same, and wait for it.
        histCodes = codes;
        histFirst = spanFirst;
        histLast = spanLast;
        histParsed = streamMovements(histCodes, histFirst, histLast);
    }
    if (histParsed.valid()) {
        auto parsed = histParsed.get();
        // A read that failed is made again below, on the reading connection.
        if (parsed.ok && readAheadCovers(histCodes, codes)) {
            reads = std::move(parsed.reads);
            first = histFirst;
            last = histLast;
            movementsRead = true;
        }
    } else if (histTicket) {
        Result got = ahead.take(histTicket);
        histTicket = 0;
        if (readAheadCovers(histCodes, codes) && succeeded(got.get())) {
            given = std::move(got);
            first = histFirst;
            last = histLast;
        }
    }
    // The work and employee variables read ahead with the movements.
    Result aheadEmv;
    if (vtrTicket || emvTicket) {
        Result vtr = ahead.take(vtrTicket), emv = ahead.take(emvTicket);
        vtrTicket = emvTicket = 0;
        if (readAheadCovers(histCodes, codes)) {
            aheadVariables = std::move(vtr);
            aheadEmv = std::move(emv);
        }
    }
    const bool read = readHistoryOf(codes.data(), codes.size(), first, last, reads, true, &given, movementsRead);
    aheadVariables.reset();
    if (!read) return;
    fetchAhead();
    batchReads = std::move(reads);
    // Their employee variables too: the run reads each one's before writing
    // it (a variable the run writes is read from the server again).
    emvAhead.clear();
    emvAheadOf.clear();
    const std::string list = textArray(codes.data(), codes.size());
    // Read ahead with the movements when they were: an employee variable the
    // run has written since is read from the server again (emvWritten).
    Result v = succeeded(aheadEmv.get()) ? std::move(aheadEmv) : exec(rd.get(), kEmployeeVariablesSql, {&list});
    if (!succeeded(v.get())) {
        endReadTxn(true);
        return;  // read one by one instead
    }
    for (int i = 0, rows = PQntuples(v.get()); i < rows; ++i) {
        EmvRecord e;
        e.EMPLEADO = text(v.get(), i, 0);
        e.VARIABLE = text(v.get(), i, 1);
        e.VALOR = text(v.get(), i, 2);
        e.COD_AUX = text(v.get(), i, 3);
        emvAhead.emplace(std::make_pair(trimmed(text(v.get(), i, 0)), trimmed(text(v.get(), i, 1))), e);
    }
    for (const auto& c : codes) emvAheadOf.insert(c);
}

bool PostgresHost::Impl::readMovementRows(DayNumber first, DayNumber last, std::vector<std::vector<Movement>>& into) {
    std::unordered_map<std::string, HistoryRead> one;
    if (!readHistoryOf(&movEmployee, 1, first, last, one, false)) return false;
    if (movementFault.empty()) movementFault = std::move(one[movEmployee].fault);
    auto& got = one[movEmployee].movements;
    for (std::size_t g = 0; g < got.size() && g < into.size(); ++g)
        if (!got[g].empty()) into[g].insert(into[g].end(), got[g].begin(), got[g].end());
    return true;
}

// The histories of the current batch are read together at the first request
// of an employee of it: the employee being calculated is the last row handed
// out.
bool PostgresHost::Impl::takeMovementsAhead(const std::string& employee, std::vector<std::vector<Movement>>& into,
                                            DayNumber& first, DayNumber& last) {
    const Cursor& c = cursors[Table::EMP];
    if (inRun && !batchRead && c.rows && c.row > 0) readBatchHistory(static_cast<std::size_t>(c.row - 1));
    auto it = batchReads.find(employee);
    if (it == batchReads.end()) return false;
    std::swap(into, it->second.movements);
    movementFault = std::move(it->second.fault);
    first = it->second.first;
    last = it->second.last;
    it->second.movements.clear();
    return true;
}

void PostgresHost::Impl::readBrackets() {
    Result r =
        readAll("SELECT CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT, ANO FROM TIM ORDER BY rowid");
    if (!r) return;
    for (int i = 0, n = PQntuples(r.get()); i < n; ++i) {
        Bracket b;
        b.clase = std::string(rtrim(text(r.get(), i, 0)));
        b.hasDesde = !PQgetisnull(r.get(), i, 1);
        b.hasHasta = !PQgetisnull(r.get(), i, 2);
        b.desde = real(r.get(), i, 1);
        b.hasta = real(r.get(), i, 2);
        b.tasa = real(r.get(), i, 3);
        b.descuento = real(r.get(), i, 4);
        b.adicion = real(r.get(), i, 5);
        b.year = PQgetisnull(r.get(), i, 6) ? 0 : static_cast<long>(real(r.get(), i, 6));
        brackets.push_back(std::move(b));
    }
}

void PostgresHost::Impl::readWorkVariables(const std::string& employee, std::vector<WorkVariable>& into) {
    const Cursor& c = cursors[Table::EMP];
    if (inRun && spanSet && !batchRead && c.rows && c.row > 0) readBatchHistory(static_cast<std::size_t>(c.row - 1));
    auto it = inRun ? batchReads.find(employee) : batchReads.end();
    if (it != batchReads.end()) {
        into = it->second.variables;
        return;
    }
    std::unordered_map<std::string, HistoryRead> one;
    if (!agrLoaded) loadGroupings();
    if (readHistoryOf(&employee, 1, 1, 1, one, true)) into = one[employee].variables;
}

}  // namespace srfs::host
