// The host's per-thread context: its globals, its records (the current row of
// each table) and the platform interfaces the module calls. The host program
// fills one context per thread and makes it current before calling SRFS1; the
// module reaches it only through host::current().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dates.h"
#include "host/text.h"

namespace srfs::host {

// ---------------------------------------------------------------- globals

struct Glo {
    CText<100> EMPRESA;    // company name
    DayNumber FECHA = 0;   // run date, written at start
    long HORA = 0;         // run time (hundredths after midnight, plus 1)
    DayNumber F_I = 0;     // first day of the period
    DayNumber F_F = 0;     // last day of the period
    CText<30> USUARIO;     // user name
    std::string FILTRADO;  // extra SQL condition narrowing the employee selection
    Text<20> TAB_C;        // characters 6 to 9 receive the policy concept code
};

struct Syf {
    Text<4> ANO;              // tax year
    Text<4> REGLAS;           // the rule set, a tax year; blank = ANO
    Text<60> CNFOPCION;       // version text for the trace heading
    Text<9> DESTINO;          // "Archivo", "Disco", "MetaFile" or a printer
    Text<60> TMPFILE;         // base name of the output files
    Text<256> PATHBASE;       // installation folder (web-mode file name)
    Text<25> PROCESO;         // running process code
    std::string PROCESO_WEB;  // file name of the host executable; decides the mode
    CText<30> GENPRINT;       // printer used for "Disco"
    Text<30> SAVPRINTER;      // printer in use before the run
    short NCOPIAS = 1;        // copies
    std::uint8_t SLCFONT = 0;
    Text<20> TYPEFACE;
    int FONTSIZE = 0;
    int FONTCOLOR = 0;
    int FONTSTYLE = 0;
    std::uint8_t LANDSCAPE = 0;
};

// ---------------------------------------------------------------- records

struct EmpRecord {
    Text<20> EMPLEADO;
    std::string APELLIDOS;
    std::string NOMBRES;
    DayNumber F_ANTIGUEDAD = 0;
    Text<4> NOMINA;
    std::string COD_NOM2;
    std::string Rel_Laboral;
    Text<1> Procedimto;
    double PORC_RFTE = 0;
    std::string COD_AUX;
    double Fact_Prest = 0;
    std::string ESTADO;
    std::string IND_P_LIQ;
    // Set by the host when a number or date of the row does not read as its
    // type: which column and why (the employee is then not calculated).
    std::string storedFault;
};

struct PrfRecord {
    std::string Clase_TImp;
    long N_Var_Trab = 0;
    long Vrb_Sld = 0;
    double Prc_Obl = 0;
    double Exn_Sem = 0;
};

struct EmrRecord {
    Text<20> EMPLEADO;
    DayNumber F_Antiguedad = 0;
    DayNumber F_Retiro = 0;
};

struct EmvRecord {
    CText<20> EMPLEADO;
    CText<20> VARIABLE;
    CText<255> VALOR;
    CText<20> COD_AUX;
    void clear() { *this = EmvRecord{}; }
};

struct TnmRecord {
    Text<4> TNMLLAVE;
    std::string NOMBRE;
    void clear() { *this = TnmRecord{}; }
};

struct TimRecord {
    std::string CLASE;
    double DESDE_UVT = 0;
    double HASTA_UVT = 0;
    double TASA = 0;
    double DESCUENTO_UVT = 0;
    double ADICION_UVT = 0;
};

struct VsyRecord {
    double SAL_MIN_LEGA = 0;
    double SAL_MIN_EMPR = 0;
    double SAL_MIN_CONV = 0;
    double Porc_Sal_Int = 0;
    std::string Rel_SalIn;
};

struct CptRecord {
    Text<4> Concepto;
    std::string NOMBRE;
};

struct RruRecord {
    Text<1500> RECORD;
};

// ---------------------------------------------------------------- interfaces

// Tables the module reaches through the host's data library.
enum class Table { EMP, PRF, EMR, EMV, TNM, RRU };
const char* tableName(Table t);

// What kind of failure a database operation met, whichever the engine: the
// engine that saw it decides, from its own code, and keeps that code and its
// text beside it (DbError).
enum class Failure {
    None,
    Busy,            // another run or program holds a lock the operation needs
    LockTimeout,     // a lock waited for past its limit
    Refused,         // a key, a check or a trigger refused the row
    Duplicate,       // a key the table holds already (a kind of refusal)
    NotFound,        // no row with that key
    Statement,       // the statement itself was refused (syntax, a missing column, its time limit)
    Io,              // a read or write of the storage failed
    Full,            // the storage is full
    Damaged,         // the database is damaged or not one
    ReadOnly,        // the database cannot be written
    ConnectionLost,  // the session with the server ended
    RolledBack,      // the engine gave the open transaction up
    Misuse,          // an operation the table does not take
    Other,
};
// True for a refusal of one row (a key, a check, a trigger): the operation
// fails alone, the database itself is sound.
inline bool isRefusal(Failure f) { return f == Failure::Refused || f == Failure::Duplicate; }

// What the host keeps about the last failed operation.
struct DbError {
    std::string error;      // the last error's text
    std::string fileError;  // the back end's error text
    int errorCode = 0;      // the engine's own error number
    std::string table;      // the failing table's name
    Failure kind = Failure::None;
};

// A failure of the database that stopped a run, as the engine decided it:
// from then on the host writes nothing more in the run.
struct RunStop {
    Failure kind = Failure::None;
    // One sentence: what failed and how many employees were written back
    // (committed rows) before it.
    std::string sentence;
    // An engine whose session may be gone says what failed in the words
    // the program's last line and the run record name the cause with
    // ("the connection to ... was lost (...)"), in English and in the
    // user's language; empty when the sentence says it all.
    std::string cause, causeShown;
    long committed = 0;  // employee write-backs committed before the stop
    explicit operator bool() const { return kind != Failure::None; }
};

// ---------------------------------------------------------------- run record

// What became of one selected employee in a run.
enum class Fate {
    Written,        // the employee row, the health variable or both were changed
    Unchanged,      // calculated and written with the values it already had
    NotWritten,     // calculated, not written (a dry run, the update flag, an undo that left him alone)
    LeftOut,        // a rule of the run left him out (seniority, days, procedure 1, no positive income)
    NotCalculated,  // his data made the calculation impossible (a divisor of zero)
    NotStored,      // calculated, but his write-back was refused
};
// "written", "unchanged", "not written", "left out", "not calculated", "not stored".
const char* fateName(Fate f);

// One employee's row of the run record: his values before and after, his
// text-file line as written, the figures of his percentage, and his fate.
struct EmployeeOutcome {
    std::string employee;
    std::string name;
    double oldPercentage = 0;
    std::string oldProcedure;
    bool calculated = false;  // newPercentage and newProcedure hold the result
    double newPercentage = 0;
    std::string newProcedure;
    bool employeeWritten = false;          // PORC_RFTE and PROCEDIMTO were written
    std::string healthVariable;            // name of the health variable, when one is kept
    std::optional<std::string> oldHealth;  // nullopt: the variable was absent
    std::optional<std::string> newHealth;
    bool healthWritten = false;
    std::string healthRefused;  // why the database refused the health variable (a key,
                                // a check, a trigger); empty when it did not
    Fate fate = Fate::LeftOut;
    std::string reason;
    std::optional<std::string> textLine;  // the text-file line, when one was written
    std::string figures;                  // the derivation's figures packed (state/record_figures.h);
                                          // empty when none
};

// What a recorded run is.
struct RunDescription {
    std::string kind;    // "run", "apply", "check", "explanation", "explain" or "undo"
    std::string osUser;  // operating-system user
    std::string user;    // GLO:USUARIO (--user)
    std::string database;
    std::string from, to, year;
    std::string rules;  // the rule set (a tax year)
    std::string filter;
    std::string mode;  // "web" or "interactive"
    std::string destination;
    bool dryRun = false;
    std::string version;
    std::string undoes;       // the run an undo puts back
    std::string conceptCode;  // the policy concept the run took (CPT:Concepto)
};

// How a recorded run ended.
struct RunEnd {
    std::string outcome;  // "done" or "failed"
    std::string note;     // why it failed, or what else is worth knowing
    long selected = 0, processed = 0, written = 0, skipped = 0, failed = 0;
    std::optional<std::string> heading;  // the text file's heading line, when one was written
    std::string textFile;
};

// The host's database: statement pass-through with row fetch into the table's
// record, read by key, add and write back. Every operation works on the
// records of the context that owns it. Failures return false and leave the
// reason in lastError().
class Database {
public:
    virtual ~Database() = default;
    // Sends a statement to a table (PRF, EMP, EMR); its rows are then fetched
    // one by one with next().
    virtual bool send(Table t, std::string_view sql) = 0;
    // Fetches the next row of the last statement sent to t into t's record;
    // false when there is no further row or the fetch failed.
    virtual bool next(Table t) = 0;
    // Reads by key: TNM by tnm.TNMLLAVE, EMV by (emv.EMPLEADO, emv.VARIABLE).
    virtual bool getByKey(Table t) = 0;
    // Adds the record as a new row (EMV, RRU).
    virtual bool add(Table t) = 0;
    // Writes the current row back (EMP: only PORC_RFTE and PROCEDIMTO; EMV).
    virtual bool put(Table t) = 0;
    // The service-history relation, open for the duration of a run.
    virtual void openRelation() = 0;
    virtual void closeRelation() = 0;
    virtual const DbError& lastError() const = 0;
    // True when the last next() returned false because the fetch failed
    // rather than because the rows had ended (lastError() then says why).
    virtual bool fetchFailed() const { return false; }
    // Number of rows a SELECT statement would return (for progress only;
    // -1 when it cannot be told).
    virtual long countRows(std::string_view sql) {
        (void)sql;
        return -1;
    }
    // Run-level hooks: a run starts and ends (the host may group its writes).
    // A host that groups writes sets ctx.summary.written in endRun() to the
    // employee rows actually committed, and a failed final commit is a
    // failure of the database (runStop()). The run calls endRun() before
    // its outputs take their names and once more on its way out: only the
    // first call after beginRun() counts.
    virtual void beginRun() {}
    virtual void endRun() {}
    // A host that commits the run's writes in batches may take a guard for
    // its commits: before each commit of the run's writes it calls the guard
    // (the run hands its text file's lines to the system there), and when
    // the guard fails it gives the batch up and stops the run (runStop()),
    // so that no commit makes an employee written whose line is not in the
    // file. True when the host took it; it drops the guard at endRun(). A
    // host that does not (false) has the lines handed over one by one.
    virtual bool guardCommits(const std::function<bool()>& guard) {
        (void)guard;
        return false;
    }
    // A failure of the database itself during this run (an I/O error, a full
    // disk, a damaged page, a lock wait past its limit, a failed commit, a
    // transaction the database rolled back, a lost session, a read that did
    // not return what it should): the one signal that the run must stop, on
    // every engine. Empty (kind None) while the run may go on. A statement
    // the database refused by a key, a check or a trigger is not such a
    // failure on an engine that keeps the rest of the transaction: that
    // operation fails alone and the run goes on.
    virtual const RunStop& runStop() const {
        static const RunStop none;
        return none;
    }
    // The company's run lock, held for the whole life of a run so that two
    // runs never interleave. Waits up to waitMs milliseconds; false with
    // lastError() set when it could not be had in time.
    virtual bool acquireRunLock(long waitMs) {
        (void)waitMs;
        return true;
    }
    virtual void releaseRunLock() {}
    // True when no run holds the lock now (a run record that says "running"
    // while the lock is free belongs to an interrupted run).
    virtual bool runLockIsFree() { return true; }
    // The run record. openRunRecord writes the run's row (outcome "running")
    // and commits it at once; recordEmployee adds an employee's row in the
    // transaction that holds his write-backs, so that both are committed
    // together; closeRunRecord commits what is pending and sets the outcome.
    // Each returns false with lastError() set when the record could not be
    // written. A host without a record accepts everything.
    virtual bool openRunRecord(const RunDescription& d) {
        (void)d;
        return true;
    }
    virtual bool recordEmployee(const EmployeeOutcome& o) {
        (void)o;
        return true;
    }
    // The same for an outcome the caller is done with: a host that holds the
    // row until its batch is written takes it over rather than copy it.
    virtual bool recordEmployee(EmployeeOutcome&& o) { return recordEmployee(std::as_const(o)); }
    virtual bool closeRunRecord(const RunEnd& e) {
        (void)e;
        return true;
    }
};

// The caller's place for one parameter of the reader, for one name and
// concept code (PayrollServices::readParameter): what the host found for them
// once, kept while it holds the same parameters, so that the reads of every
// employee do not look the name up again.
struct ParameterSlot {
    std::uint64_t generation = 0;  // the reader's parameters it was found in; 0: not yet
    const void* entry = nullptr;   // the reader's answers for the name and code; null: none
    // What a layer in front of the reader (overrides) found for the name.
    std::uint64_t layerGeneration = 0;      // the layer's state it was found in; 0: not yet
    const std::string* override = nullptr;  // the answer that replaces the reader's; null: none
    bool noted = false;                     // the layer keeps the answers of this name
    std::string held;                       // the answer of a reader without places, until the slot's next read
    // Set by the last read: its answer is the same for every employee (no
    // employee has a row of his own, or an override answers) for as long as
    // no set of parameters or of overrides in the process changes
    // (currentParameterGeneration), so the caller may keep it till then.
    bool sameForEveryone = false;
};

// One read of the parameter reader: VARCPTGEN's arguments.
struct ParameterRequest {
    std::string_view name, class1, class2, conceptCode;
    bool flag = true;
};

// A number no other set of parameters (or of overrides) in the process has
// had: what a ParameterSlot is checked against. Never 0. Every change of a
// reader's parameters, every reader and every set of overrides made or
// destroyed takes one.
std::uint64_t newParameterGeneration();
// The last number taken: while it stays the same, no answer kept as the same
// for every employee has changed.
std::uint64_t currentParameterGeneration();

// The host's payroll services library. The current employee is the context's
// emp record.
class PayrollServices {
public:
    virtual ~PayrollServices() = default;
    // Parameter reader. flag = false means the fifth argument was omitted.
    virtual std::string VARCPTGEN(std::string_view name, std::string_view class1, std::string_view class2,
                                  std::string_view conceptCode, bool flag = true) = 0;
    // The same text VARCPTGEN gives for the request and the current employee,
    // valid until the slot's next read or the next run. The slot is the
    // caller's for the request's name and concept code: given again only with
    // the same two. A reader that holds its parameters in memory keeps in it
    // where they are; this one asks VARCPTGEN every time.
    virtual std::string_view readParameter(ParameterSlot& slot, const ParameterRequest& r) {
        slot.held = VARCPTGEN(r.name, r.class1, r.class2, r.conceptCode, r.flag);
        slot.sameForEveryone = false;
        return slot.held;
    }
    // Tax-unit value of a year, as text; "0" when the year has none.
    virtual std::string LEERESSO_P(std::string_view table, std::string_view year) = 0;
    // Accumulated amount of the grouping's concepts for the current employee
    // between two days, both ends included.
    virtual double O_SALPRO(std::string_view codNom2, std::string_view nomina, std::string_view empleado,
                            std::string_view grouping, DayNumber first, DayNumber last) = 0;
    // Absence days of the current employee in the window.
    virtual double O_REVAPE(std::string_view grouping, DayNumber first, DayNumber last, std::string_view type,
                            std::uint8_t debug) = 0;
    // Withholding-table lookup: fills the context's tim record and returns 1
    // when a bracket was found, else 0 (tim unchanged).
    virtual std::uint8_t O_TABIMP(std::string_view clase, double base) = 0;
    // Declared value of a work variable of the current employee.
    virtual double LEERVRBTRB(std::uint8_t number) = 0;
    // A value written as an SQL literal of the host's database.
    virtual std::string FNSQLFMT(std::string_view value) = 0;
    // A stored value read for the current employee (his movements, his
    // record) that does not read as its type: where it is and why, e.g. "MOV
    // row 1234, VALOR holds the text 'abc', not a number"; empty when every
    // value read for him read as it should. The employee is not calculated.
    virtual std::string employeeStoredFault() const { return {}; }
    // Whether a grouping has concepts (1) or none (0); -1 when the host
    // cannot tell. Only for pointing to the cause of a run that calculated
    // nobody.
    virtual int groupingHasConcepts(std::string_view grouping) {
        (void)grouping;
        return -1;
    }
};

enum class Icon { Question, Information, Exclamation, Stop };
// OkNo has OK as the default answer; OkNoDefaultNo the same buttons with No
// as the default (a question whose safe answer is not to act).
enum class Buttons { Ok, OkNo, OkNoDefaultNo };
enum class Answer { Ok, No, Cancel };

// Progress window of interactive mode.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    virtual void open(std::string_view title) = 0;
    virtual void setEmployeeLine(std::string_view text) = 0;
    // Employees processed so far out of those selected (0 total = unknown).
    virtual void advance(long done, long total) {
        (void)done;
        (void)total;
    }
    virtual void close() = 0;
};

// The host's system services and windowing: device dialog, message boxes,
// stop prompt, clipboard, progress window.
class SystemServices {
public:
    virtual ~SystemServices() = default;
    // Output-device dialog: fills syf.DESTINO, TMPFILE, GENPRINT, NCOPIAS and
    // sets GLOBALRESPONSE to 1 when the user confirmed.
    virtual void O_GETDEV() = 0;
    virtual Answer messageBox(std::string_view text, std::string_view caption, Icon icon, Buttons buttons) = 0;
    // The fatal-error dialog: shows the text; the user ends the program or
    // continues (the call returns only when the user continues).
    virtual void stopPrompt(std::string_view text) = 0;
    virtual void setClipboard(std::string_view text) = 0;
    virtual std::unique_ptr<ProgressWindow> makeProgressWindow() = 0;
};

// The host's printing system.
class Printing {
public:
    virtual ~Printing() = default;
    virtual std::string selectedPrinter() = 0;
    virtual void selectPrinter(std::string_view name) = 0;
    virtual void setCopies(int copies) = 0;
    virtual void setPrintToFile(bool on, std::string_view file) = 0;
    // Prints the page files to the selected printer (or the print file).
    // Returns false with a sentence when nothing could be printed: in
    // English in `why` (the trace keeps it), in the user's language in
    // `whyShown`.
    virtual bool printPages(const std::vector<std::string>& pages, std::string& why, std::string& whyShown) = 0;
};

// ---------------------------------------------------------------- context

struct HostContext {
    Glo glo;
    Syf syf;
    std::uint8_t GLOBALREQUEST = 0;
    std::uint8_t GLOBALRESPONSE = 0;

    EmpRecord emp;
    PrfRecord prf;
    EmrRecord emr;
    EmvRecord emv;
    TnmRecord tnm;
    TimRecord tim;
    VsyRecord vsy;
    CptRecord cpt;
    RruRecord rru;

    // Platform interfaces; owned by whoever built the context.
    Database* db = nullptr;
    PayrollServices* services = nullptr;
    SystemServices* sys = nullptr;
    Printing* printing = nullptr;

    // Host-program options that are not host globals.
    bool dryRun = false;  // run everything, write nothing to EMP or EMV

    // What the last run did, for the host program's summary line.
    struct RunSummary {
        long selected = 0;   // rows the employee statement returned
        long processed = 0;  // employees whose lines were produced
        long written = 0;    // employee rows written back
        long skipped = 0;    // left out by a policy rule
        long failed = 0;     // not calculable (no positive income, zero divisor)
        bool checksFailed = false;
        bool selectionFailed = false;  // the employee statement or a fetch of its rows failed
        long notCalculated = 0;        // of `failed`: a divisor of zero (his data), not a rule
        long notStored = 0;            // calculated, but a write-back or his health variable was refused
        // The employee selection refused when the run sent or read it (a
        // statement that is not one read-only SELECT, too long, past its
        // time limit, failing on a row): one sentence.
        std::string selectionRefused;
        // The run stopped on a failure of the database (Database::runStop()).
        std::string databaseFailure;
        std::string databaseFailureShown;  // the same sentence in the user's language
        // Outputs (text file, page files, page list, preview) that could not
        // be written whole, one sentence each; any makes the run a failure.
        std::vector<std::string> outputFaults;
        bool runFailed = false;  // an unexpected error ended the run before its end
    } summary;
};

// The calling thread's context (nullptr when none was set).
HostContext* current();
// Makes ctx the calling thread's context; returns the previous one.
HostContext* setCurrent(HostContext* ctx);

// Sets the context for the lifetime of a scope.
class CurrentScope {
public:
    explicit CurrentScope(HostContext& ctx) : prev_(setCurrent(&ctx)) {}
    ~CurrentScope() { setCurrent(prev_); }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    HostContext* prev_;
};

}  // namespace srfs::host
