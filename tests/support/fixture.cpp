/*
 * Plays the host for the tests: services, database and system calls are answered from memory, and
 * much of what the tested code asks for or writes is recorded for later checks. Fixture connects
 * the three to one host context, makes it current and builds a RunState on it. Database rows
 * travel through the record buffers of that context: send starts a selection, next copies one row
 * into its buffer, and getByKey, add and put take their keys and data from there. Failures are
 * injected by call number, counted from 1.
 */
#include "tests/support/fixture.h"

#include "host/text.h"

namespace srfs::test {

namespace {
// Makes names match whatever their case or trailing blanks, as values from padded fields have
// them.
std::string key(std::string_view s) { return upper(rtrim(s)); }
}  // namespace

void MemoryServices::set(std::string_view name, std::string_view value) { general_[key(name)] = value; }

// Only the variable name is folded to upper case; the employee code keeps its case.
void MemoryServices::setFor(std::string_view employee, std::string_view name, std::string_view value) {
    perEmployee_[{std::string(rtrim(employee)), key(name)}] = value;
}

int MemoryServices::reads(std::string_view name) const {
    auto it = reads_.find(key(name));
    return it == reads_.end() ? 0 : it->second;
}

std::string MemoryServices::VARCPTGEN(std::string_view name, std::string_view, std::string_view, std::string_view,
                                      bool) {
    std::string k = key(name);
    // Counted before the lookup, so reads of unset names show too. A value for the employee now in
    // h_.emp wins over the general one.
    ++reads_[k];
    readLog.emplace_back(name);
    auto pe = perEmployee_.find({std::string(h_.emp.EMPLEADO.trimmed()), k});
    if (pe != perEmployee_.end()) return pe->second;
    auto g = general_.find(k);
    return g == general_.end() ? std::string() : g->second;
}

std::string MemoryServices::LEERESSO_P(std::string_view, std::string_view year) {
    auto it = uvt.find(std::string(rtrim(year)));
    if (it == uvt.end()) return "0";
    return std::to_string(it->second);
}

// Found again only by the same grouping and the same two dates; nothing is summed over a period.
void MemoryServices::setAcc(std::string_view grouping, DayNumber first, DayNumber last, double amount) {
    acc_[{std::string(rtrim(grouping)), first, last}] = amount;
}

double MemoryServices::O_SALPRO(std::string_view, std::string_view, std::string_view, std::string_view grouping,
                                DayNumber first, DayNumber last) {
    accCalls.push_back({std::string(grouping), first, last});
    // Once accFn is set, the stored amounts are no longer consulted.
    if (accFn) return accFn(grouping, first, last);
    auto it = acc_.find({std::string(rtrim(grouping)), first, last});
    return it == acc_.end() ? 0.0 : it->second;
}

double MemoryServices::O_REVAPE(std::string_view grouping, DayNumber first, DayNumber last, std::string_view type,
                                std::uint8_t) {
    absCalls.push_back({std::string(grouping), first, last, std::string(type)});
    return absenceDays;
}

std::uint8_t MemoryServices::O_TABIMP(std::string_view clase, double base) {
    tabimpBases.push_back(base);
    const host::TimRecord* best = nullptr;
    for (const auto& b : brackets) {
        if (rtrim(b.CLASE) != rtrim(clase)) continue;
        // The lower bound is excluded and the upper included: with brackets 0 to 95 and 95 to 150,
        // a base of 95 falls in the first and 0 in neither. If brackets overlap, the lowest start
        // wins.
        if (base > b.DESDE_UVT && base <= b.HASTA_UVT && (!best || b.DESDE_UVT < best->DESDE_UVT)) best = &b;
    }
    // Without a match h_.tim keeps its former content.
    if (!best) return 0;
    h_.tim = *best;
    return 1;
}

double MemoryServices::LEERVRBTRB(std::uint8_t number) {
    workVarCalls.push_back(number);
    auto it = workVars.find(number);
    return it == workVars.end() ? 0.0 : it->second;
}

std::string MemoryServices::FNSQLFMT(std::string_view value) {
    std::string r = "'";
    for (char c : value) {
        if (c == '\'')
            r += "''";
        else
            r += c;
    }
    return r + "'";
}

// Returns false so that callers can record the error and leave in one statement.
bool MemoryDatabase::fail(host::Table t, const char* what) {
    err_ = {std::string("Error en ") + what, "fallo simulado", 90, host::tableName(t)};
    return false;
}

bool MemoryDatabase::send(host::Table t, std::string_view sql) {
    // Logged before the failure check, so a failed send is recorded too.
    sent.emplace_back(host::tableName(t), std::string(sql));
    if (++sends_ == failSend) return fail(t, "SEND");
    cursor_[t] = 0;
    // The rows are picked now, for the employee in h_.emp; a later change of employee does not
    // alter them.
    if (t == host::Table::EMR) {
        emrSel_.clear();
        for (const auto& r : emrRows)
            if (r.EMPLEADO == h_.emp.EMPLEADO) emrSel_.push_back(r);
    }
    return true;
}

bool MemoryDatabase::next(host::Table t) {
    // End of rows and failure both return false; this flag tells them apart. The injected failure
    // leaves the cursor alone, so the next call delivers the row.
    fetchFailed_ = false;
    if (t == host::Table::EMP && ++empFetches_ == failFetch) {
        fetchFailed_ = true;
        return fail(t, "NEXT");
    }
    std::size_t& c = cursor_[t];
    switch (t) {
        case host::Table::PRF:
            if (c >= prfRows.size()) return false;
            h_.prf = prfRows[c++];
            return true;
        case host::Table::EMP:
            if (c >= empRows.size()) return false;
            h_.emp = empRows[c++];
            return true;
        case host::Table::EMR:
            if (c >= emrSel_.size()) return false;
            h_.emr = emrSel_[c++];
            return true;
        default: return false;
    }
}

bool MemoryDatabase::getByKey(host::Table t) {
    if (t == host::Table::TNM) {
        auto it = tnm.find(std::string(h_.tnm.TNMLLAVE.trimmed()));
        if (it == tnm.end()) return fail(t, "GET");
        h_.tnm = it->second;
        return true;
    }
    if (t == host::Table::EMV) {
        auto it = emv.find({h_.emv.EMPLEADO.str(), h_.emv.VARIABLE.str()});
        if (it == emv.end()) return fail(t, "GET");
        h_.emv = it->second;
        return true;
    }
    return fail(t, "GET");
}

bool MemoryDatabase::add(host::Table t) {
    if (++adds_ == failAdd) return fail(t, "ADD");
    if (t == host::Table::RRU) {
        rru.emplace_back(rtrim(h_.rru.RECORD.str()));
        return true;
    }
    if (t == host::Table::EMV) {
        auto k = std::make_pair(h_.emv.EMPLEADO.str(), h_.emv.VARIABLE.str());
        // A duplicate key is refused here, whereas put overwrites or inserts.
        if (emv.count(k)) return fail(t, "ADD");
        emv[k] = h_.emv;
        return true;
    }
    return fail(t, "ADD");
}

bool MemoryDatabase::put(host::Table t) {
    if (++puts_ == failPut) return fail(t, "PUT");
    if (t == host::Table::EMP) {
        empPuts.push_back({std::string(h_.emp.EMPLEADO.trimmed()), h_.emp.PORC_RFTE, h_.emp.Procedimto.str()});
        // Only these two fields reach the stored rows; other changes in h_.emp are not kept.
        for (auto& e : empRows)
            if (e.EMPLEADO == h_.emp.EMPLEADO) {
                e.PORC_RFTE = h_.emp.PORC_RFTE;
                e.Procedimto = h_.emp.Procedimto.str();
            }
        return true;
    }
    if (t == host::Table::EMV) {
        emv[{h_.emv.EMPLEADO.str(), h_.emv.VARIABLE.str()}] = h_.emv;
        return true;
    }
    return fail(t, "PUT");
}

std::vector<std::string> MemoryDatabase::rowsWith(std::string_view text) const {
    std::vector<std::string> r;
    for (const auto& row : rru)
        if (row.find(text) != std::string::npos) r.push_back(row);
    return r;
}

void ScriptedSystem::O_GETDEV() {
    // An unconfirmed dialog leaves the context untouched, GLOBALRESPONSE included.
    if (!confirmDevice) return;
    h_.syf.DESTINO = device;
    if (!tmpfile.empty()) h_.syf.TMPFILE = tmpfile;
    h_.GLOBALRESPONSE = 1;
}

host::Answer ScriptedSystem::messageBox(std::string_view text, std::string_view caption, host::Icon, host::Buttons) {
    messages.push_back(std::string(caption) + "|" + std::string(text));
    // Scripted answers are used up in order; after the last one the reply is Ok.
    if (nextAnswer_ < answers.size()) return answers[nextAnswer_++];
    return Answer::Ok;
}

namespace {
// Writes into the system's own list, so the lines outlive the window, but the system must outlive
// it too.
class RecordingProgress : public host::ProgressWindow {
public:
    explicit RecordingProgress(std::vector<std::string>& lines) : lines_(lines) {}
    void open(std::string_view title) override { lines_.push_back("open:" + std::string(title)); }
    void setEmployeeLine(std::string_view text) override { lines_.emplace_back(text); }
    void close() override { lines_.emplace_back("close"); }

private:
    std::vector<std::string>& lines_;
};
}  // namespace

std::unique_ptr<host::ProgressWindow> ScriptedSystem::makeProgressWindow() {
    return std::make_unique<RecordingProgress>(progressLines);
}

Fixture::Fixture() {
    h.db = &db;
    h.services = &svc;
    h.sys = &sys;
    h.syf.PROCESO_WEB = "Vesk.exe";
    h.syf.ANO = "2016";
    h.syf.PATHBASE = "/tmp/";
    h.glo.F_I = D(2016, 1, 1);
    h.glo.F_F = D(2016, 6, 30);
    h.cpt.Concepto = "RTF1";
    svc.uvt["2016"] = 29753;
    svc.uvt["2015"] = 28279;
    prev = host::setCurrent(&h);
    // Comes last because it copies the dates set above.
    newRun();
}

Fixture::~Fixture() {
    // The run refers to h, so it goes first, while h is still current.
    rs.reset();
    host::setCurrent(prev);
}

RunState& Fixture::newRun() {
    // Destroys the old run before the new one is built, and with it any reference returned
    // earlier. Recorded calls and failure counters carry over.
    rs.reset();
    rs = std::make_unique<RunState>(h);
    rs->loc.F_INI = h.glo.F_I;
    rs->loc.F_FIN = h.glo.F_F;
    rs->F_I = static_cast<double>(h.glo.F_I);
    rs->RetVlrUVT = 29753;
    return *rs;
}

host::EmpRecord& Fixture::employee(std::string_view code, DayNumber hired) {
    // Fills the context's buffer only; db.empRows gets no row, and the next EMP fetch overwrites
    // the record returned here.
    h.emp = host::EmpRecord{};
    h.emp.EMPLEADO = code;
    h.emp.F_ANTIGUEDAD = hired;
    h.emp.Procedimto = "2";
    return h.emp;
}

}  // namespace srfs::test
