// In-memory host for tests: payroll services, database and system services
// answered from tables the test fills, so a case states its inputs directly.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/context.h"
#include "state/run_state.h"

namespace srfs::test {

class MemoryServices : public host::PayrollServices {
public:
    explicit MemoryServices(host::HostContext& h) : h_(h) {}

    // Parameters: general values and per-employee values, names compared
    // ignoring letter case and trailing blanks.
    void set(std::string_view name, std::string_view value);
    void setFor(std::string_view employee, std::string_view name, std::string_view value);
    int reads(std::string_view name) const;  // how many times a parameter was read
    std::vector<std::string> readLog;        // names in read order

    std::map<std::string, double> uvt;  // year text -> value

    // Accumulations: exact (grouping, first, last) -> amount, or a function.
    void setAcc(std::string_view grouping, DayNumber first, DayNumber last, double amount);
    std::function<double(std::string_view grouping, DayNumber first, DayNumber last)> accFn;
    struct AccCall {
        std::string grouping;
        DayNumber first;
        DayNumber last;
    };
    std::vector<AccCall> accCalls;

    double absenceDays = 0;
    struct AbsCall {
        std::string grouping;
        DayNumber first;
        DayNumber last;
        std::string type;
    };
    std::vector<AbsCall> absCalls;

    std::vector<host::TimRecord> brackets;
    std::vector<double> tabimpBases;

    std::map<int, double> workVars;
    std::vector<int> workVarCalls;

    std::string VARCPTGEN(std::string_view name, std::string_view c1, std::string_view c2,
                          std::string_view conceptCode, bool flag) override;
    std::string LEERESSO_P(std::string_view table, std::string_view year) override;
    double O_SALPRO(std::string_view codNom2, std::string_view nomina, std::string_view empleado,
                    std::string_view grouping, DayNumber first, DayNumber last) override;
    double O_REVAPE(std::string_view grouping, DayNumber first, DayNumber last, std::string_view type,
                    std::uint8_t debug) override;
    std::uint8_t O_TABIMP(std::string_view clase, double base) override;
    double LEERVRBTRB(std::uint8_t number) override;
    std::string FNSQLFMT(std::string_view value) override;

private:
    host::HostContext& h_;
    std::map<std::string, std::string> general_;
    std::map<std::pair<std::string, std::string>, std::string> perEmployee_;
    std::map<std::string, int> reads_;
    std::map<std::tuple<std::string, DayNumber, DayNumber>, double> acc_;
};

class MemoryDatabase : public host::Database {
public:
    explicit MemoryDatabase(host::HostContext& h) : h_(h) {}

    // Rows the statements return (statements are recorded, not parsed).
    std::vector<host::PrfRecord> prfRows;
    std::vector<host::EmpRecord> empRows;
    std::vector<host::EmrRecord> emrRows;  // filtered by emp.EMPLEADO, in order
    std::map<std::string, host::TnmRecord> tnm;
    std::map<std::pair<std::string, std::string>, host::EmvRecord> emv;
    std::vector<std::string> rru;                           // trace rows, right-trimmed
    std::vector<std::pair<std::string, std::string>> sent;  // (table, statement)
    struct EmpPut {
        std::string empleado;
        double porc;
        std::string procedimto;
    };
    std::vector<EmpPut> empPuts;
    int failSend = 0;   // fail the nth send (1 = the first); 0 = never
    int failAdd = 0;    // fail the nth add (of any table)
    int failPut = 0;    // fail the nth put
    int failFetch = 0;  // the nth fetch of an employee row fails
    bool relationOpen = false;
    int relationOpens = 0;

    bool send(host::Table t, std::string_view sql) override;
    bool next(host::Table t) override;
    bool getByKey(host::Table t) override;
    bool add(host::Table t) override;
    bool put(host::Table t) override;
    void openRelation() override {
        relationOpen = true;
        ++relationOpens;
    }
    void closeRelation() override { relationOpen = false; }
    const host::DbError& lastError() const override { return err_; }
    bool fetchFailed() const override { return fetchFailed_; }

    // Trace rows containing a text.
    std::vector<std::string> rowsWith(std::string_view text) const;
    bool hasRow(std::string_view text) const { return !rowsWith(text).empty(); }

private:
    bool fail(host::Table t, const char* what);
    host::HostContext& h_;
    host::DbError err_;
    int sends_ = 0, adds_ = 0, puts_ = 0, empFetches_ = 0;
    bool fetchFailed_ = false;
    std::map<host::Table, std::size_t> cursor_;
    std::vector<host::EmrRecord> emrSel_;
};

// System services that answer every dialog with its default and record it.
class ScriptedSystem : public host::SystemServices {
public:
    explicit ScriptedSystem(host::HostContext& h) : h_(h) {}
    bool confirmDevice = true;          // O_GETDEV confirms
    std::string device = "Archivo";     // destination chosen in the dialog
    std::string tmpfile;                // file base chosen in the dialog
    std::vector<host::Answer> answers;  // answers to message boxes, in order (default Ok)
    std::vector<std::string> messages;  // "caption|text" of every box shown
    std::vector<std::string> stops;     // stop prompts shown
    std::vector<std::string> clipboard;
    std::vector<std::string> progressLines;

    void O_GETDEV() override;
    host::Answer messageBox(std::string_view text, std::string_view caption, host::Icon icon,
                            host::Buttons buttons) override;
    void stopPrompt(std::string_view text) override { stops.emplace_back(text); }
    void setClipboard(std::string_view text) override { clipboard.emplace_back(text); }
    std::unique_ptr<host::ProgressWindow> makeProgressWindow() override;

private:
    using Answer = host::Answer;
    host::HostContext& h_;
    std::size_t nextAnswer_ = 0;
};

// A host context wired to the in-memory host, current for the fixture's life,
// with a run state on it. Defaults: web mode, period 2016-01-01..2016-06-30,
// year 2016, UVT 29,753, concept "RTF1".
struct Fixture {
    Fixture();
    ~Fixture();
    host::HostContext h;
    MemoryServices svc{h};
    MemoryDatabase db{h};
    ScriptedSystem sys{h};
    std::unique_ptr<RunState> rs;
    host::HostContext* prev = nullptr;

    // A fresh run state (cleared) on the same host.
    RunState& newRun();
    // Sets the current employee record.
    host::EmpRecord& employee(std::string_view code, DayNumber hired);
};

inline DayNumber D(int y, int m, int d) { return dayNumber(y, m, d); }

// One accumulation a table case answers: the grouping's amount over a window.
struct Acc {
    std::string grouping;
    DayNumber first;
    DayNumber last;
    double amount;
};

inline void answer(MemoryServices& svc, const std::vector<Acc>& accs) {
    for (const Acc& a : accs) svc.setAcc(a.grouping, a.first, a.last, a.amount);
}

// The employee's window of the cases (the fixture's period) and a cut-off
// date inside it, with the day after it.
struct CaseDays {
    DayNumber I = D(2016, 1, 1);
    DayNumber F = D(2016, 6, 30);
    DayNumber C = D(2016, 3, 31);
    DayNumber C1 = D(2016, 4, 1);
};

}  // namespace srfs::test
