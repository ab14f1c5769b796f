// The run state: everything one call of SRFS1 computes. Created cleared at
// entry, shared by every step of the run, released at exit; nothing survives
// from one call to the next.
//
// Names follow the trace: a prefix before ':' is a member group
// (LOC:F_FIN -> loc.F_FIN, RPT:RFTE_ACT -> rpt.RFTE_ACT, Prf:TipCld ->
// prf.TipCld, Ret:VerEMR -> ret.VerEMR); a trailing '$' (double) or '#'
// (whole number) is dropped (DENOM_1$ -> DENOM_1, ERR# -> ERR).
//
// A per-employee value that a step does not recompute for every employee
// keeps the value of the last employee that set it; the steps rely on that.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/context.h"
#include "host/dates.h"
#include "host/text.h"
#include "state/picture.h"

namespace srfs {

// Local values of the employee and the period.
struct LocGroup {
    DayNumber F_INI = 0;         // first day of the period
    DayNumber F_FIN = 0;         // last day of the period
    double ING_BRUT = 0;         // gross income
    double BASEVLR = 0;          // income base of the window
    long DIASLAB = 0;            // days of service, 360-day calendar
    CText<1> PROCEDIMTO;         // procedure before the run
    CText<1> PROCEDIMTO2;        // procedure after the run, as far as known
    Text<30> APENMB;             // names for the report and the text file
    std::uint8_t MOVDEN = 0;     // the employee entered after the period start
    std::uint8_t MOVDENSAL = 0;  // the health window start moved to the entry date
    DayNumber FECHAMRET = 0;     // first counted day of an earlier service period
    NumField BASE_EXN{"n15"};    // base of the exempt income
};

// Report detail record: formatted-number fields.
struct RptGroup {
    NumField RFTE_ANT{"n7.2"};
    NumField RFTE_ACT{"n7.2"};
    NumField SALARIO{"n13.2"};
    NumField DED_OBL{"n12"};
    NumField VAR_VIV{"n12"};
    NumField VAR_SAL{"n12"};
    NumField VAR_DEP{"n12"};
    NumField BASESAL{"n-14.2b"};
    NumField BASE_GRAVA{"n15"};
    NumField SLR_EXN{"n13.2"};
    NumField BASE_GRAV{"n15"};
    NumField BASE_GRAVM{"n15"};
    NumField BASE{"n-14.2b"};
    NumField DENOM_1{"n7.2"};
    NumField DED_SLD{"n12"};
    NumField TOT_DED{"n12"};
};

// The withholding profile as the run holds it (the first row of PRF, with the
// overrides the run places in it) and the profile settings read by name.
struct PrfGroup {
    // profile row
    std::string Clase_TImp;
    long N_Var_Trab = 0;
    long Vrb_Sld = 0;
    double Prc_Obl = 0;
    double Exn_Sem = 0;
    // settings
    Text<4> NPAG;             // "PRf:NPAG"
    Text<5> VarAnual;         // "PRF:VarAnual"
    Text<1> TipCld;           // "Prf:TipCld"
    short Vrb_Dep = 0;        // "PRF:Vrb_Dep"
    Text<35> VaribSldObl;     // "Prf:VaribSldObl"
    DayNumber Fechaini = 0;   // health window start
    DayNumber Fechafin = 0;   // health window end
    DayNumber FechainiO = 0;  // health window start before the move
    Text<5> NoVerAnt;         // "Prf:NoVerAnt"
    Text<5> SldVlrCero;       // "Prf:SldVlrCero"
    Text<4> VerPerAct;        // "Prf:VerPerAct"
    Text<15> TipExe;          // "Prf:TipExe"
};

struct RetGroup {
    CText<4> VerEMR;  // "Ret:VerEMR"
    Text<4> DenDep;   // "Ret:DenDep"
};

// What the derivation of an employee's percentage needs to be told from the
// run record and that the rules themselves overwrite on the way: the amounts
// before a division, a cap or a reduction. The steps only write it; it is
// cleared for every employee and never read by the calculation.
struct DerivationDetail {
    // divisor of the period
    double denom1Entry = 0;    // DENOM_1$ after the late entry, before the absences
    double absenceDays = 0;    // absence days that reduced the divisors (0: none)
    double daysEntry = 0;      // DIASDEN1 as the late entry left it
    bool absencesRan = false;  // the absence adjustment took place
    // income
    double baseTotal = 0;      // the base grouping of the window
    double base2Total = 0;     // the second grouping of the window, before its division
    double integralShare = 0;  // the benefit share taken out of an integral salary, in %
    bool integral = false;
    double incomeBeforeBonus = 0;  // LOC:BASEVLR before the bonus exclusion
    // bonus exclusion
    double bonusTotal = 0;    // the bonus grouping of the window
    double bonusMonthly = 0;  // divided by DivisorTiket$
    double wageTotal = 0;     // the wage-base grouping of the window
    double wageAfterIntegral = 0;
    int bonusStage = 0;  // 0 none, 1 whole monthly amount, 2 no wage, 3 wage above its cap, 4 within its cap
    // pension
    double pensionTotal = 0;    // the contributions of the window
    double pensionShare11 = 0;  // the cut-off shares before their caps
    double pensionShare12 = 0;
    double pensionBeforeLegal = 0;
    // health
    double healthTotal = 0;  // the health grouping of the health window, before its cap
    double healthFrom = 0;   // the health window
    double healthTo = 0;
    double healthCap = 0;  // RetTopeSalud$ x Denom_3$ (0: none)
    // declared deductions
    double housingDeclared = 0;
    double housingGrouping = 0;  // the housing grouping of the window (0: not used)
    double housingMonthly = 0;   // before its cap
    double housingCapped = 0;    // after its cap, before the window
    double prepaidDeclared = 0;
    double prepaidWindow = 0;  // before its cap
    double dependentsDeclared = 0;
    double dependentsShare = 0;  // the share of the gross income, before its cap
    // exempt income
    double exemptMonthlyCap = 0;  // the monthly cap before it is taken for the months of Denom_4$
};

// Where the reads of each parameter definition find their answers in the
// host's reader (state/params.cpp): one slot per definition, for the concept
// code it was last read with, found by the definition's address.
class ParamSlots {
public:
    // What the reads of one definition keep.
    struct Entry {
        const void* def = nullptr;  // null: free
        std::uint64_t code = 0;     // the concept code as one number (codeOf)
        std::size_t codeSize = 0;
        std::string longCode;  // the code when longer than eight characters
        host::ParameterSlot slot;
        // The last answer, when the reader said it is the same for every
        // employee: valid while the services are those and the process's
        // parameter generation is the one noted.
        const host::PayrollServices* heldBy = nullptr;
        std::uint64_t heldAt = 0;
        std::string_view held;
    };

    // The entry of that definition for that concept code: emptied when the
    // code is not the one it was last given.
    Entry& at(const void* def, std::string_view conceptCode) {
        const std::uint64_t code = codeOf(conceptCode);
        Entry& e = entries_[placeOf(def)];
        if (e.def == def && e.code == code && e.codeSize == conceptCode.size() && conceptCode.size() <= sizeof code)
            return e;
        return place(def, conceptCode, code);
    }

private:
    // A concept code of up to eight characters as one number, so that the
    // usual four are compared at once; a longer one is kept whole.
    static std::uint64_t codeOf(std::string_view c) {
        if (c.size() == 4) {
            std::uint32_t w = 0;
            std::memcpy(&w, c.data(), sizeof w);
            return w;
        }
        std::uint64_t k = 0;
        if (c.size() <= sizeof k)
            for (std::size_t i = 0; i < c.size(); ++i)
                k |= std::uint64_t{static_cast<unsigned char>(c[i])} << (8 * i);
        return k;
    }
    static constexpr int kShift = 56;  // 256 entries, many more than there are definitions
    static constexpr std::size_t kEntries = std::size_t{1} << (64 - kShift);
    static std::size_t placeOf(const void* def) {
        constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(def) * kSpread) >> kShift);
    }
    // The definition's entry found or taken by probing from its place.
    Entry& place(const void* def, std::string_view conceptCode, std::uint64_t code);
    std::unique_ptr<Entry[]> entries_ = std::make_unique<Entry[]>(kEntries);
    Entry spare_;  // for a definition beyond them: found afresh at every read
};

struct RunState {
    explicit RunState(host::HostContext& h);
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;
    ~RunState();

    host::HostContext* host;  // the calling thread's host context

    LocGroup loc;
    RptGroup rpt;
    PrfGroup prf;
    RetGroup ret;

    // ---- frame
    std::string profileSql;    // "SELECT * FROM PRF"
    std::string SqlText;       // employee selection; the service-period lookup reuses it
    std::string selectionSql;  // the employee selection as sent: what the progress bar counts
    static constexpr std::size_t kSqlBuffer = 10040;
    bool openFiles = false;  // service-history relation opened
    long processed = 0;      // employees whose lines were produced

    // ---- run parameters (read once per run)
    std::uint8_t RetDebug = 0;  // tracing switch
    CText<20> RetDebugEmp;      // employee whose calculation is traced
    double RetVlrUVT = 0;       // value of one UVT for SYF:ANO
    int rules = 0;              // the rule set: the tax year whose law applies (state/law.h)
    Text<4> RetSemBas;
    Text<4> RetSemPen;
    Text<1> RetSemPm1Ps1;
    Text<1> RetSemPm1Ps2;
    Text<1> RetSemPm1Ps3;
    long PrfDenomina_1 = 0;
    Text<4> PrfDen1Prop;
    long PrfDenomina_2 = 0;
    long PrfDenomina_3 = 0;
    Text<4> RetAgTik;
    Text<4> RetAgrupa_2;
    Text<4> RetAgrupa_Int;
    long PrfDenomina_4 = 0;
    Text<4> RetSemDev;

    // ---- per-employee settings
    Text<1> RetSinActEMP;
    Text<1> RetSemPm1Ps4;
    long RettopProc1 = 0;
    long PRFVrb_Sld_A = 0;
    long PRFN_Var_Trab_A = 0;
    long PRFVrb_Sld_O = 0;
    long PRFN_Var_Trab_O = 0;
    Text<4> RetTipAu;
    Text<4> RteAgrup_Cpt_Au;
    DayNumber PrfFechaCorte = 0;
    Text<1> RetSinDivDen;
    CText<4> RteBaseMes;
    long RteTopDias = 0;
    double TopDed = 0;
    DayNumber PrfFechaCorteE = 0;
    Text<4> RetSinActEMPOrg;

    // ---- per-employee state
    long DIASLAB = 0;    // DIASLAB#: earlier service periods found
    double F_I = 0;      // F_I$: window start handed to the date-based steps
    double F_F = 0;      // F_F$
    double DiaMulR = 0;  // DiaMulR$: days of earlier service periods
    long ERR = 0;        // ERR#: 1 = no positive income; 2 = a divisor of zero

    // ---- denominators
    double DENOM_1 = 0;
    double Denom_2 = 0;
    double Denom_3 = 0;
    double Denom_4 = 0;
    long DIASDEN1 = 0;
    long DIASDEN2 = 0;
    long DIASDEN4 = 0;
    double Denom11 = 0;
    double Denom12 = 0;
    double Denom21 = 0;
    double Denom22 = 0;
    double Denombase11 = 0;
    double Denombase21 = 0;
    double Meses = 0;
    double DIAS = 0;
    double DENOMG = 0;
    double wDiaAus = 0;
    long moverden3 = 0;
    long DiaAus = 0;       // DiaAus#: never raised
    bool tnmHeld = false;  // the TNM record holds a payroll-type row read in this run

    // ---- income
    double W_VLRAG2 = 0;
    double W_VLRAGDEV = 0;
    double W_VLRAGint = 0;
    double W_VLR11 = 0;
    double W_VLR12 = 0;
    Text<5> RetTipDivTik;
    double RetDivTik = 0;
    Text<4> RetAgBaseTik;
    Text<5> RetFactPres;
    Text<20> RetSalTopeBas;
    double RetNSalTopeBas = 0;
    double RetTopTik = 0;
    Text<20> RetSalTopeTik;
    double RetNSalTopeTik = 0;
    double wDedTIK = 0;
    double DivisorTiket = 0;
    double wBaseTIK = 0;
    double TopBase = 0;
    double TopTik = 0;

    // ---- deductions
    Text<1> RetTopeDedObl;
    double wDedTop = 0;
    // ---- from the rules of 2017: voluntary contributions and the global cap
    Text<4> RetSemVol;        // voluntary pension and AFC grouping
    Text<4> RetSemRais;       // voluntary contributions to the mandatory fund (RAIS)
    double wAporVol = 0;      // voluntary pension and AFC of the window, exempt, after their caps
    double wAporRais = 0;     // RAIS voluntary contributions of the window, non-taxable, after their caps
    double wBaseGlobal = 0;   // income less non-taxable income: the base of the global cap
    double wTopeGlobal = 0;   // the global cap of the window, in pesos
    double wCorteGlobal = 0;  // deductions plus exempt income over the global cap
    double wDedObl11 = 0;
    double wDedObl12 = 0;
    double MxmObl11 = 0;
    double MxmObl12 = 0;
    double BASEVLR = 0;  // BASEVLR$: base of the whole-window pension cap
    Text<4> PrfAgrup_Cpt_SL;
    double RetTopeSalud = 0;
    double wDedsld = 0;
    Text<4> PrfAgr_Ded_SL;
    double wDed = 0;
    double wDed11 = 0;
    double wDed12 = 0;
    Text<4> RetAgrupBaseViv;
    double RetTopViv = 0;
    double TopSalud = 0;
    double TopDepend = 0;
    double PorcDep = 0;
    double DedViv = 0;
    double DedSld = 0;
    double DedDep = 0;
    double wVivieda = 0;

    // ---- exempt income and withholding
    double PrfRetExcAnt = 0;
    double RetTopeExn = 0;
    double wPrcExn = 0;
    double wPrcExn11 = 0;
    double wPrcExn12 = 0;
    double SalExcento = 0;
    double RetVlrUVT1 = 0;
    double PrfTopeExn1 = 0;
    double PrfTopeExn2 = 0;
    double DenomExc1 = 0;
    double DenomExc2 = 0;
    double MesesExc1 = 0;
    double wBaseconvertir = 0;
    double wBaseTabla = 0;
    long w_TImp = 0;
    double Impuesto = 0;
    // work values of one table lookup: marginal rate (fraction), lower bound
    // and units to add of the bracket, and the percentage before rounding
    double wTasaMarginal = 0;
    double wDescuentoUVT = 0;
    double wAdicionUVT = 0;
    double wTarifa = 0;

    // ---- the parameter reads' slots in the host's reader
    ParamSlots paramSlots;

    // ---- run record: what became of the current employee
    host::EmployeeOutcome outcome;
    DerivationDetail detail;
    std::string endCause;  // why no employee was calculated, when the loop knows it

    // ---- helpers
    host::HostContext& h() const { return *host; }
    host::EmpRecord& emp() const { return host->emp; }
    // Web mode: SYF:PROCESO_WEB, right-trimmed and upper-cased, is "VESK.EXE".
    bool web() const;
    bool tracing() const { return RetDebug != 0; }
};

// Web-mode test on a host context.
bool isWebMode(const host::HostContext& h);

}  // namespace srfs
