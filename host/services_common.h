// What the two hosts (a file, a server) share of their payroll services and
// their database failures: how the loaded parameters, withholding brackets
// and concept groupings answer the calculation, the movements summed over a
// window, the SQL literal, and the texts and numbers a failed operation
// leaves as the last error. Each host reads the rows its own way and hands
// them to these; the answers are then the same on both, to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/context.h"
#include "host/dates.h"
#include "host/text.h"

namespace srfs::host {

// ---------------------------------------------------------------- errors

// The texts a failed operation leaves in DbError::error, as the rules know
// them (the trace shows them; they read the same in every locale).
inline constexpr const char* kErrStatement = "Error en la sentencia SQL";
inline constexpr const char* kErrFetch = "Error al leer la fila";
inline constexpr const char* kErrNotFound = "Registro no encontrado";
inline constexpr const char* kErrDuplicate = "Registro duplicado";
inline constexpr const char* kErrRefused = "Registro rechazado";
inline constexpr const char* kErrAdd = "Error al agregar el registro";
inline constexpr const char* kErrPut = "Error al grabar el registro";
inline constexpr const char* kErrTransaction = "Error en la transaccion";
inline constexpr const char* kErrTable = "Operacion no valida para la tabla";
inline constexpr const char* kErrLock = "Error al tomar el bloqueo de la corrida";
inline constexpr const char* kErrRecord = "Error al grabar el registro de la corrida";

// The numbers the server host leaves in DbError::errorCode, which the trace
// lines print (the kind of the failure is DbError::kind). They are the
// numbers the trace has always shown for these cases.
inline constexpr int kCodeServer = 1;     // the server refused or failed
inline constexpr int kCodeBusy = 5;       // another run holds the run lock
inline constexpr int kCodeNotFound = 12;  // no row with that key
inline constexpr int kCodeRefused = 19;   // a key, a check or a trigger refused the row
inline constexpr int kCodeMisuse = 21;    // an operation the table does not take

// Tells on standard error what an upgrade of the database `name` from
// schema version `from` to `to` added, the same on every engine; the
// import record came with the first upgrade of a file (importRecord), with
// the first version on a server.
void tellUpgrade(const std::string& name, int from, int to, bool importRecord);

// Fills the last error; false, so that a failing operation can return it.
bool setError(DbError& err, Table t, std::string error, std::string fileError, int code, Failure kind);

// ---------------------------------------------------------------- texts

// Hash of texts that also finds a key by a string_view, without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Shortest plain decimal text that reads back to the same double ("12",
// "6.5"); "0" for zero and for a value that is not finite.
std::string plainDecimal(double v);

// The key of an employee variable: his code and the variable's name, both
// without their trailing blanks.
inline std::pair<std::string, std::string> emvKey(const EmvRecord& e) {
    return {std::string(rtrim(e.EMPLEADO.str())), std::string(rtrim(e.VARIABLE.str()))};
}

// FNSQLFMT: the text in single quotes with every quote doubled.
std::string sqlLiteral(std::string_view value);

// ---------------------------------------------------------------- parameters

// VARCPTGEN over the PAR rows of a run, loaded once: the VALOR of the row
// with that CONCEPTO (trailing blanks ignored) and NOMBRE (letter case and
// trailing blanks ignored) whose EMPLEADO is the current employee, else the
// row with an empty EMPLEADO, else "". Where several rows match, the first
// one added wins. A value written as an ISO date YYYY-MM-DD is answered as
// its day number.
class ParameterTable {
public:
    // What the table holds for one name and concept code.
    struct Value {
        bool hasGeneral = false;
        std::string general;
        TextMap<std::string> byEmployee;  // right-trimmed code
    };

    ParameterTable() = default;
    // Answers kept from it are known to be gone.
    ~ParameterTable() { newParameterGeneration(); }
    // The entries asked for lately point into the table: not copied.
    ParameterTable(const ParameterTable&) = delete;
    ParameterTable& operator=(const ParameterTable&) = delete;
    void clear() {
        values_.clear();
        forgetRecent();
        generation_ = newParameterGeneration();
    }
    // One PAR row, in the order the table gives them.
    void add(std::string_view conceptCode, std::string_view name, std::string_view employee, std::string_view value);
    // The answer for the current employee (trimmed code, "" for none).
    std::string find(std::string_view name, std::string_view conceptCode, std::string_view employee) {
        const Value* v = lookUp(name, conceptCode);
        return v == nullptr ? std::string() : std::string(answer(*v, employee));
    }
    // The entry of a name and concept code (null: no such parameter), valid
    // while generation() stays the same: it changes at every clear and add.
    const Value* resolve(std::string_view name, std::string_view conceptCode) { return lookUp(name, conceptCode); }
    std::uint64_t generation() const { return generation_; }
    // The entry's answer for an employee (trimmed code, "" for none): his own
    // row, else the general one, else "".
    static std::string_view answer(const Value& v, std::string_view employee) {
        if (!v.byEmployee.empty() && !employee.empty())
            if (auto e = v.byEmployee.find(employee); e != v.byEmployee.end()) return e->second;
        return v.hasGeneral ? std::string_view(v.general) : std::string_view();
    }

private:
    const Value* lookUp(std::string_view name, std::string_view conceptCode);
    void forgetRecent();
    TextMap<Value> values_;
    std::uint64_t generation_ = newParameterGeneration();
    std::string key_;  // reused for every lookup
    // The entries of the names and concept codes asked for lately, as they
    // were given (the rules ask for the same few names for every employee,
    // from the same texts): a name and code found here, compared whole, skip
    // building the key. Direct-mapped by a mix of their characters.
    struct Recent {
        std::string name, conceptCode;
        const Value* value = nullptr;  // null: no such parameter
        bool filled = false;
    };
    static constexpr int kRecentShift = 52;  // 4,096 entries
    std::vector<Recent> recent_;
};

// The parameter's stored value as the reader returns it: an ISO date becomes
// its day number, anything else is kept as written.
std::string parameterValue(std::string_view v);

// ---------------------------------------------------------------- statement columns

// The fields of the records the rules' statements fill (EMP, PRF, EMR), by
// the column names a statement may give them in any case; each host reads a
// row's columns into these its own way.
enum EmpField {
    E_EMPLEADO,
    E_APELLIDOS,
    E_NOMBRES,
    E_F_ANTIGUEDAD,
    E_NOMINA,
    E_COD_NOM2,
    E_REL_LABORAL,
    E_PROCEDIMTO,
    E_PORC_RFTE,
    E_COD_AUX,
    E_FACT_PREST,
    E_ESTADO,
    E_IND_P_LIQ
};
const char* const kEmpFields[] = {"EMPLEADO",   "APELLIDOS",   "NOMBRES",    "F_ANTIGUEDAD", "NOMINA",
                                  "COD_NOM2",   "REL_LABORAL", "PROCEDIMTO", "PORC_RFTE",    "COD_AUX",
                                  "FACT_PREST", "ESTADO",      "IND_P_LIQ"};
enum PrfField { P_CLASE_TIMP, P_N_VAR_TRAB, P_VRB_SLD, P_PRC_OBL, P_EXN_SEM };
const char* const kPrfFields[] = {"CLASE_TIMP", "N_VAR_TRAB", "VRB_SLD", "PRC_OBL", "EXN_SEM"};
enum EmrField { R_EMPLEADO, R_F_ANTIGUEDAD, R_F_RETIRO };
const char* const kEmrFields[] = {"EMPLEADO", "F_ANTIGUEDAD", "F_RETIRO"};

template <std::size_t N>
int fieldIndex(const char* const (&names)[N], const std::string& col) {
    for (std::size_t i = 0; i < N; ++i)
        if (col == names[i]) return static_cast<int>(i);
    return -1;
}

// A column name in capitals, as the field tables hold them.
inline std::string upperName(const char* s) { return upper(s ? s : ""); }

// ---------------------------------------------------------------- brackets

struct Bracket {
    std::string clase;  // right-trimmed
    bool hasDesde = false, hasHasta = false;
    double desde = 0, hasta = 0, tasa = 0, descuento = 0, adicion = 0;
    long year = 0;  // TIM.ANO, the first tax year the row applies to; 0 = every year
};

// Orders the brackets as loaded by their lower bound, lowest first (an open
// bound first of all), keeping the load order among equal bounds.
void sortBrackets(std::vector<Bracket>& brackets);

// O_TABIMP: the first bracket of that class with DESDE_UVT < base <=
// HASTA_UVT (an open bound always holds; a base that is not a number fits
// none), among the class's rows of its latest year (TIM.ANO) not after `year`,
// or its rows without a year when it has none; fills tim and returns 1, else
// 0 with tim unchanged.
std::uint8_t findBracket(const std::vector<Bracket>& brackets, std::string_view clase, double base, long year,
                         TimRecord& tim);

// ---------------------------------------------------------------- payroll history

// One movement of the current employee inside one grouping (amount and
// quantity already multiplied by the grouping's factor).
struct Movement {
    DayNumber day = 0;
    double valor = 0;
    double cantidad = 0;
};

struct GroupingMember {
    std::size_t grouping = 0;  // index into the employee's movements by grouping
    double factor = 1;
};

// How a concept's movements are filed: by concept code (right-trimmed), the
// groupings it belongs to with their factors.
using GroupsOfConcept = TextMap<std::vector<GroupingMember>>;

// One AGR row: the grouping gets the next index when it is new; a factor
// left empty counts as the column's default, 1.
void addGroupingMember(TextMap<std::size_t>& groupingIndex, GroupsOfConcept& groupsOfConcept,
                       std::string_view grouping, std::string_view conceptCode, bool factorNull, double factor);

// The sum of one grouping's movements (in date order) whose day lies in
// [first, last], amounts or quantities, added row by row in that order: the
// total is the same whatever other windows were asked before.
double sumMovements(const std::vector<Movement>& movements, DayNumber first, DayNumber last, bool quantity);

// One work variable of an employee (a VTR row).
struct WorkVariable {
    long long number = 0, row = 0;  // NUMERO and the row's rowid
    double value = 0;
};

}  // namespace srfs::host
