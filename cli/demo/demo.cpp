// `srfs1 demo`: a demonstration company. Without --employees it is a small
// hand-made company in which every rule of the recalculation shows in at
// least one employee (docs/user-guide.md says which); with --employees N it
// is a synthetic company of N employees for measuring speed, the same for the
// same --seed.
#include <fmt/format.h>
#include <memory>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/company.h"
#include "cli/database.h"
#include "cli/demo/year_company.h"
#include "cli/parser_text.h"
#include "host/database/open.h"
#include "host/dates.h"
#include "host/i18n.h"
#include "state/law.h"

namespace srfs::cli {

namespace {

constexpr const char* kConcept = "RF01";     // policy concept of the demo
constexpr double kMinimumWage2016 = 689455;  // SMMLV 2016
constexpr int kHistoryStartYear = 2015;      // history: July 2015 ...
constexpr int kHistoryStartMonth = 7;

DayNumber lastOfMonth(int y, int m) { return m == 12 ? dayNumber(y + 1, 1, 1) - 1 : dayNumber(y, m + 1, 1) - 1; }

DayNumber iso(const char* s) { return *parseIsoDate(s); }

// Prepared inserts of every demo table, reused for each row.
struct Writer {
    explicit Writer(Db& d)
        : db(d),
          emp(d.prepare("INSERT INTO EMP (EMPLEADO, APELLIDOS, NOMBRES, F_ANTIGUEDAD, NOMINA, COD_NOM2, REL_LABORAL, "
                        "PROCEDIMTO, PORC_RFTE, COD_AUX, FACT_PREST, ESTADO, IND_P_LIQ) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")),
          mov(d.prepare("INSERT INTO MOV (EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD) VALUES (?, ?, ?, ?, ?)")),
          emr(d.prepare("INSERT INTO EMR (EMPLEADO, F_ANTIGUEDAD, F_RETIRO) VALUES (?, ?, ?)")),
          vtr(d.prepare("INSERT INTO VTR (EMPLEADO, NUMERO, VALOR) VALUES (?, ?, ?)")),
          par(d.prepare("INSERT INTO PAR (CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES (?, ?, ?, ?)")),
          agr(d.prepare("INSERT INTO AGR (AGRUPACION, CONCEPTO, FACTOR) VALUES (?, ?, ?)")) {}

    Db& db;
    Stmt emp, mov, emr, vtr, par, agr;

    void employee(const std::string& code, const char* last, const char* first, DayNumber hired,
                  const char* procedure, double porc, const char* relation = "F", double factPrest = 0,
                  const char* estado = "", const char* indPLiq = "1") {
        emp.bind(1, code)
            .bind(2, last)
            .bind(3, first)
            .bind(4, isoDate(hired))
            .bind(5, "QUIN")
            .bind(6, "")
            .bind(7, relation)
            .bind(8, procedure)
            .bind(9, porc)
            .bind(10, "")
            .bind(11, factPrest)
            .bind(12, estado)
            .bind(13, indPLiq);
        emp.run();
    }
    void movement(const std::string& code, const char* conceptCode, const std::string& date, double valor,
                  double cantidad = 0) {
        mov.bind(1, code).bind(2, conceptCode).bind(3, date).bind(4, std::round(valor)).bind(5, cantidad);
        mov.run();
    }
    void parameter(const char* name, const std::string& value, const std::string& employee = "") {
        par.bind(1, kConcept).bind(2, name).bind(3, employee).bind(4, value);
        par.run();
    }
    void declared(const std::string& code, int number, double valor) {
        vtr.bind(1, code).bind(2, number).bind(3, valor);
        vtr.run();
    }
    void service(const std::string& code, DayNumber from, DayNumber to) {
        emr.bind(1, code).bind(2, isoDate(from)).bind(3, isoDate(to));
        emr.run();
    }
};

// Profile, tax units, withholding table, system values, concepts, payroll
// types, groupings and the general policy parameters.
void companySetup(Writer& w, bool tracing) {
    Db& db = w.db;
    db.exec("INSERT INTO PRF (CLASE_TIMP, N_VAR_TRAB, VRB_SLD, PRC_OBL, EXN_SEM) VALUES ('A', 1, 2, 30, 25)");
    // The database holds the law's UVT values from 2016 on (host/law_tables.h).
    db.exec("INSERT INTO ESSO (TABLA, ANO, VALOR) VALUES ('UVT', 2015, 28279)");
    // The 2016 withholding table of procedure 2, in UVT.
    db.exec(
        "INSERT INTO TIM (CLASE, DESDE_UVT, HASTA_UVT, TASA, DESCUENTO_UVT, ADICION_UVT) VALUES "
        "('A', 0, 95, 0, 0, 0), ('A', 95, 150, 19, 95, 0), ('A', 150, 360, 28, 150, 10), "
        "('A', 360, NULL, 33, 360, 69)");
    db.exec(
        fmt::format("INSERT INTO VSY (SAL_MIN_LEGA, SAL_MIN_EMPR, SAL_MIN_CONV, PORC_SAL_INT, REL_SALIN) "
                    "VALUES ({0}, {0}, {0}, 30, 'I')",
                    kMinimumWage2016));
    db.exec(fmt::format("INSERT INTO CPT (CONCEPTO, NOMBRE) VALUES ('{}', 'RETENCION EN LA FUENTE PROCEDIMIENTO 2')",
                        kConcept));
    db.exec("INSERT INTO TNM (CODIGO, NOMBRE) VALUES ('QUIN', 'NOMINA QUINCENAL'), ('MENS', 'NOMINA MENSUAL')");

    struct Grouping {
        const char* code;
        const char* conceptCode;
        double factor;
    };
    const Grouping groupings[] = {
        // income base and accrued income
        {"DEVS", "001", 1},
        {"DEVS", "002", 1},
        {"DEVS", "010", 1},
        {"DEVS", "011", 1},
        {"DEVS", "020", 1},
        {"DEVS", "021", 1},
        {"DEVS", "030", 1},
        {"DEVS", "040", 1},
        {"DEVS", "050", 1},
        {"DEVG", "001", 1},
        {"DEVG", "002", 1},
        {"DEVG", "010", 1},
        {"DEVG", "011", 1},
        {"DEVG", "020", 1},
        {"DEVG", "021", 1},
        {"DEVG", "030", 1},
        {"DEVG", "040", 1},
        {"DEVG", "050", 1},
        // bonuses and vouchers; wage base of the bonus caps
        {"BTIK", "020", 1},
        {"BTIK", "021", 1},
        {"BSAL", "001", 1},
        {"BSAL", "002", 1},
        // mandatory pension, solidarity fund, AFC and voluntary pension
        {"PENS", "100", 1},
        {"PENS", "101", 1},
        {"PENS", "102", 1},
        {"PENS", "103", 1},
        // mandatory health; prepaid health deducted on the payroll; housing interest; severance interest
        {"SALU", "110", 1},
        {"DSLD", "130", 1},
        {"VIVI", "120", 1},
        {"INTE", "140", 1},
        // absences (their CANTIDAD are days)
        {"AUSE", "050", 1},
        {"AUSE", "051", 1},
    };
    for (const auto& g : groupings) {
        w.agr.bind(1, g.code).bind(2, g.conceptCode).bind(3, g.factor);
        w.agr.run();
    }

    const std::pair<const char*, const char*> general[] = {
        {"RetDebug", tracing ? "1" : "0"},
        {"RetSemBas", "DEVS"},
        {"RetSemPen", "PENS"},
        {"RetSemPm1Ps1", "I"},
        {"RetSemPm1Ps2", "E"},
        {"RetSemPm1Ps3", "A"},
        {"RetSemDenB", "6"},
        {"RetDen1Prop", ""},
        {"RetSemDenP", "6"},
        {"RetSemDenS", "6"},
        {"RetAgTik", "BTIK"},
        {"RetAgrupa_2", ""},
        {"RetAgrupa_Int", "INTE"},
        {"RetSemDenD", "6"},
        {"RetSemDev", "DEVG"},
        {"Ret:VerEMR", "N"},
        {"RetSinActEMP", "N"},
        {"RetSemPm1Ps4", "A"},
        {"RettopProc1", "360"},
        {"PRf:NPAG", "N"},
        {"PRF:VarAnual", "N"},
        {"RetTipAu", "M"},
        {"RteAgrup_Cpt_Au", "AUSE"},
        {"RetSinDivDen", "N"},
        {"RteBaseMes", "S"},
        {"RteTopDias", "30"},
        {"Prf:TipCld", "C"},
        {"TopDed", "3800"},
        {"PRF:Vrb_Dep", "3"},
        {"RetTipDivTik", "1"},
        {"RetDivTik", "0"},
        {"RetAgBaseTik", "BSAL"},
        {"RetFactPres", "S"},
        {"RetSalTopeBas", "UVT"},
        {"RetNSalTopeBas", "310"},
        {"RetSalTopeTik", "UVT"},
        {"RetNSalTopeTik", "41"},
        {"RetTopeDedObl", "S"},
        {"PrfAgrup_Cpt_Sl", "SALU"},
        {"Prf:VaribSldObl", "SALUDOBL"},
        {"Prf:NoVerAnt", "S"},
        {"Prf:SldVlrCero", "N"},
        {"Prf:VerPerAct", "N"},
        {"RetTopeSalud", "0"},
        {"PrfAgr_Ded_Sl", "DSLD"},
        {"RetAgrupBaseViv", "VIVI"},
        {"RetTopViv", "0"},
        {"TopSalud", "0"},
        {"TopDepend", "0"},
        {"PorcDep", "10"},
        {"Ret:DenDep", "DV"},
        {"Prf:TipExe", "RENTA EXENTA 25"},
        {"RetTopeExn", "0"},
    };
    for (const auto& [name, value] : general) w.parameter(name, value);
}

// The demo's own company names, stored in the database like a user's.
constexpr const char* kDemoCompany = "EMPRESA DEMOSTRACION S.A.S.";
constexpr const char* kSyntheticCompany = "EMPRESA SINTETICA S.A.S.";

// ------------------------------------------------------------ hand-made company

struct Pay {
    double salary = 0;  // monthly salary (concept 001, or 002 when integral)
    bool integral = false;
    double overtime = 0;    // monthly overtime (010)
    double bonus = 0;       // monthly bonus (020)
    double voucher = 0;     // monthly food voucher (021)
    double commission = 0;  // monthly commissions (030)
    double afc = 0;         // monthly AFC contribution (102)
    double voluntary = 0;   // monthly voluntary pension (103)
    double housing = 0;     // monthly housing-loan interest deducted on the payroll (120)
    double prepaid = 0;     // monthly prepaid health deducted on the payroll (130)
};

// Semi-monthly payroll of one employee from `from` to `to` (both included),
// paid on the 15th and the last day of each month.
void payroll(Writer& w, const std::string& code, DayNumber from, DayNumber to, const Pay& p) {
    for (int y = kHistoryStartYear, m = kHistoryStartMonth; y < 2016 || (y == 2016 && m <= 6);
         m == 12 ? (m = 1, ++y) : ++m) {
        DayNumber first = dayNumber(y, m, 1), mid = dayNumber(y, m, 15), last = lastOfMonth(y, m);
        for (DayNumber payDay : {mid, last}) {
            DayNumber start = payDay == mid ? first : mid + 1;
            if (payDay < from || start > to) continue;
            // A fortnight worked in part is paid by its days.
            DayNumber a = std::max(start, from), b = std::min(payDay, to);
            double share = std::min(15.0, static_cast<double>(b - a + 1)) / 15.0;
            std::string date = isoDate(payDay);
            double half = p.salary / 2 * share;
            w.movement(code, p.integral ? "002" : "001", date, half, 15 * share);
            double ibc = p.integral ? half * 0.7 : half + p.overtime / 2 * share + p.commission / 2 * share;
            if (p.overtime > 0) w.movement(code, "010", date, p.overtime / 2 * share);
            if (p.commission > 0) w.movement(code, "030", date, p.commission / 2 * share);
            w.movement(code, "100", date, ibc * 0.04);
            if (p.salary >= 4 * kMinimumWage2016) w.movement(code, "101", date, ibc * 0.01);
            w.movement(code, "110", date, ibc * 0.04);
            if (payDay == last) {
                if (p.bonus > 0) w.movement(code, "020", date, p.bonus * share);
                if (p.voucher > 0) w.movement(code, "021", date, p.voucher * share);
                if (p.afc > 0) w.movement(code, "102", date, p.afc * share);
                if (p.voluntary > 0) w.movement(code, "103", date, p.voluntary * share);
                if (p.housing > 0) w.movement(code, "120", date, p.housing * share);
                if (p.prepaid > 0) w.movement(code, "130", date, p.prepaid * share);
            }
        }
        // Interest on the severance fund is paid in January.
        if (m == 1 && from <= dayNumber(y - 1, 1, 1) && to >= dayNumber(y, 1, 31) && !p.integral)
            w.movement(code, "140", isoDate(dayNumber(y, 1, 31)), p.salary * 0.12);
    }
}

void handMade(Writer& w) {
    const DayNumber histStart = dayNumber(kHistoryStartYear, kHistoryStartMonth, 1);
    const DayNumber histEnd = iso("2016-06-30");
    auto hiredOr = [&](DayNumber hired) { return std::max(hired, histStart); };

    // 1001 procedure 2, whole period, declared deductions (housing, prepaid health, dependents).
    w.employee("1001", "GOMEZ RESTREPO", "ANDREA CAROLINA", iso("2010-03-01"), "2", 4.5);
    payroll(w, "1001", histStart, histEnd, {.salary = 9500000, .bonus = 300000, .prepaid = 380000});
    w.declared("1001", 1, 1800000);  // housing-loan interest, monthly
    w.declared("1001", 2, 450000);   // prepaid health, monthly
    w.declared("1001", 3, 1);        // dependents declared

    // 1002 late entrant: hired in the middle of the period.
    w.employee("1002", "MARTINEZ OSPINA", "JUAN DAVID", iso("2016-03-16"), "2", 0);
    payroll(w, "1002", iso("2016-03-16"), histEnd, {.salary = 7000000});

    // 1003 re-hired: two earlier service periods (EMR) and Ret:VerEMR "S".
    w.employee("1003", "CASTRO VILLEGAS", "LUISA FERNANDA", iso("2016-02-01"), "2", 2.1);
    w.service("1003", iso("2012-01-10"), iso("2015-08-31"));
    w.service("1003", iso("2016-01-04"), iso("2016-01-22"));  // a short contract inside the period
    payroll(w, "1003", histStart, iso("2015-08-31"), {.salary = 6000000});
    payroll(w, "1003", iso("2016-01-04"), iso("2016-01-22"), {.salary = 6000000});
    payroll(w, "1003", iso("2016-02-01"), histEnd, {.salary = 6500000});
    w.parameter("Ret:VerEMR", "S", "1003");
    // The minimum-days test would move the window start to the hire date
    // before the earlier periods are counted; it is off for this employee.
    w.parameter("RteTopDias", "0", "1003");

    // 1004 absences: 10 days of sick leave in March and 5 days of unpaid leave in May.
    w.employee("1004", "RODRIGUEZ PEREZ", "CARLOS ANDRES", iso("2008-07-01"), "2", 3.2);
    payroll(w, "1004", histStart, histEnd, {.salary = 8000000, .overtime = 350000});
    w.movement("1004", "050", "2016-03-31", 8000000.0 / 30 * 10 * 2 / 3, 10);
    w.movement("1004", "051", "2016-05-31", 0, 5);

    // 1005 hired after the period end: left out by the seniority test.
    w.employee("1005", "LOPEZ JARAMILLO", "SOFIA", iso("2016-07-15"), "2", 0);

    // 1006 withholding calculated by another process (PRf:NPAG "S").
    w.employee("1006", "HERRERA MUNOZ", "PEDRO PABLO", iso("2011-05-02"), "2", 6.0);
    payroll(w, "1006", histStart, histEnd, {.salary = 11000000});
    w.parameter("PRf:NPAG", "S", "1006");

    // 1007 fewer days in the period than RteTopDias (30): hired on 20 June.
    w.employee("1007", "DIAZ CARDONA", "MARIA JOSE", iso("2016-06-20"), "2", 0);
    payroll(w, "1007", iso("2016-06-20"), histEnd, {.salary = 5000000});

    // 1008 .. 1012 procedure 1 under the options S, C, N, A and E.
    const struct {
        const char* code;
        const char* last;
        const char* first;
        const char* hired;
        const char* option;
        double salary;
    } proc1[] = {
        {"1008", "SANCHEZ GIRALDO", "ANDRES FELIPE", "2013-02-01", "S", 10000000},
        {"1009", "RAMIREZ ARANGO", "PAULA ANDREA", "2012-09-17", "C", 12500000},
        {"1010", "TORRES MEJIA", "DIEGO ALEJANDRO", "2014-04-01", "N", 9000000},
        {"1011", "VARGAS QUINTERO", "CAMILA", "2014-11-04", "A", 13000000},
        {"1012", "MORALES ZAPATA", "JORGE IVAN", "2015-01-13", "E", 10500000},
    };
    for (const auto& e : proc1) {
        w.employee(e.code, e.last, e.first, iso(e.hired), "1", 0);
        payroll(w, e.code, hiredOr(iso(e.hired)), histEnd, {.salary = e.salary});
        w.parameter("RetSemPm1Ps4", e.option, e.code);
    }

    // 1013 integral salary (REL_LABORAL "I"): the 30 % benefit share is taken out.
    w.employee("1013", "ECHEVERRI BOTERO", "NATALIA", iso("2009-08-03"), "2", 14.8, "I");
    payroll(w, "1013", histStart, histEnd, {.salary = 22000000, .integral = true});

    // 1014 bonuses under the caps: excluded from the income.
    w.employee("1014", "CARDENAS ROJAS", "FELIPE", iso("2013-06-10"), "2", 0.9);
    payroll(w, "1014", histStart, histEnd,
            {.salary = 4500000, .overtime = 250000, .bonus = 400000, .voucher = 200000});

    // 1015 bonuses over the bonus cap (41 UVT a month): only the cap is excluded.
    w.employee("1015", "OSORIO BEDOYA", "VALENTINA", iso("2012-03-05"), "2", 2.4);
    payroll(w, "1015", histStart, histEnd,
            {.salary = 5000000, .bonus = 2400000, .voucher = 300000, .commission = 900000});

    // 1016 cut-off date configuration (31 March 2016) and housing interest on the payroll.
    w.employee("1016", "PATINO SALAZAR", "RICARDO", iso("2007-10-01"), "2", 8.3);
    payroll(w, "1016", histStart, histEnd, {.salary = 12000000, .housing = 1200000});
    w.declared("1016", 1, 1000000);
    w.parameter("RetFechaCorte", "2016-03-31", "1016");
    w.parameter("PrfFechaCorteE", "2016-03-31", "1016");
    w.parameter("RetExcAnt", "25", "1016");

    // 1017 contributions above the legal cap: large AFC and voluntary pension, no percentage cap
    // for this employee and a legal maximum of 1000 UVT.
    w.employee("1017", "URIBE LONDONO", "ALEJANDRO", iso("2005-01-17"), "2", 18.5);
    payroll(w, "1017", histStart, histEnd, {.salary = 15000000, .afc = 4000000, .voluntary = 2000000});
    w.parameter("RetTopeDedObl", "N", "1017");
    w.parameter("TopDed", "1000", "1017");

    // 1018 calculated and reported but never written back (RetSinActEMP "S"); AFC contributions
    // above 30 % of the income (PRF.PRC_OBL).
    w.employee("1018", "GIRALDO HENAO", "LAURA", iso("2010-11-22"), "2", 5.0);
    payroll(w, "1018", histStart, histEnd, {.salary = 10800000, .afc = 3500000});
    w.parameter("RetSinActEMP", "S", "1018");

    // 1019 no income in the period (on leave since last year): the calculation fails (ERR#).
    w.employee("1019", "NIETO ALZATE", "SEBASTIAN", iso("2011-02-14"), "2", 3.0);
    payroll(w, "1019", histStart, iso("2015-11-30"), {.salary = 7500000});

    // 1020 retired (ESTADO "R"): not selected at all.
    w.employee("1020", "MEJIA ORTIZ", "GLORIA", iso("2001-06-01"), "2", 4.0, "F", 0, "R");
}

// ------------------------------------------------------------ synthetic company

// A small deterministic generator (splitmix64), the same on every platform.
class Random {
public:
    explicit Random(unsigned long long seed) : s_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    unsigned long long next() {
        unsigned long long z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    long between(long lo, long hi) {
        return lo + static_cast<long>(next() % static_cast<unsigned long long>(hi - lo + 1));
    }
    bool chance(double p) { return uniform() < p; }

private:
    unsigned long long s_;
};

void synthetic(Writer& w, long employees, int months, unsigned long seed) {
    Random rnd(seed);
    const DayNumber end = iso("2016-06-30");
    // Pay dates: the 15th and the last day of each of the `months` months ending June 2016.
    struct PayDate {
        std::string iso;
        DayNumber day;
        bool monthEnd;
        int month;
    };
    std::vector<PayDate> dates;
    {
        int y = 2016, m = 6;
        for (int i = 1; i < months; ++i) m == 1 ? (m = 12, --y) : --m;
        for (int i = 0; i < months; ++i) {
            dates.push_back({isoDate(dayNumber(y, m, 15)), dayNumber(y, m, 15), false, m});
            dates.push_back({isoDate(lastOfMonth(y, m)), lastOfMonth(y, m), true, m});
            m == 12 ? (m = 1, ++y) : ++m;
        }
    }
    const DayNumber historyStart = dates.front().day - 14;
    static const char* lastNames[] = {"GOMEZ",    "RODRIGUEZ", "MARTINEZ",  "LOPEZ",   "GARCIA", "PEREZ",   "SANCHEZ",
                                      "RAMIREZ",  "TORRES",    "DIAZ",      "VARGAS",  "CASTRO", "MORALES", "OSPINA",
                                      "RESTREPO", "CARDONA",   "JARAMILLO", "HERRERA", "MEJIA",  "GIRALDO"};
    static const char* firstNames[] = {"ANDREA",    "JUAN",    "LUISA", "CARLOS",    "SOFIA",  "PEDRO",   "MARIA",
                                       "ANDRES",    "PAULA",   "DIEGO", "CAMILA",    "JORGE",  "NATALIA", "FELIPE",
                                       "VALENTINA", "RICARDO", "LAURA", "SEBASTIAN", "GLORIA", "DANIEL"};
    constexpr int kNames = 20;

    for (long i = 1; i <= employees; ++i) {
        std::string code = fmt::format("{:08d}", i);
        std::string last =
            fmt::format("{} {}", lastNames[rnd.between(0, kNames - 1)], lastNames[rnd.between(0, kNames - 1)]);
        const char* first = firstNames[rnd.between(0, kNames - 1)];
        // Hire date: mostly years ago; some during the history, a few after the period.
        DayNumber hired;
        double h = rnd.uniform();
        if (h < 0.90)
            hired = dayNumber(static_cast<int>(rnd.between(1990, 2014)), static_cast<int>(rnd.between(1, 12)),
                              static_cast<int>(rnd.between(1, 28)));
        else if (h < 0.99)
            hired = historyStart + rnd.between(0, end - historyStart - 1);
        else
            hired = end + rnd.between(1, 60);
        bool integral = rnd.chance(0.05);
        double salary = integral ? 13 * kMinimumWage2016 * (1 + rnd.uniform() * 2)
                                 : kMinimumWage2016 * (1 + std::pow(rnd.uniform(), 2.5) * 24);
        salary = std::round(salary / 1000) * 1000;
        const char* procedure = rnd.chance(0.15) ? "1" : "2";
        double porc = procedure[0] == '2' ? std::round(rnd.uniform() * 1500) / 100 : 0;
        w.employee(code, last.c_str(), first, hired, procedure, porc, integral ? "I" : "F", 0, "", "1");

        // A few re-hired employees: mostly among those hired during the history.
        bool rehired = rnd.chance(hired > historyStart ? 0.1 : 0.003);
        DayNumber gapStart = 0, gapEnd = 0;
        if (rehired) {
            gapEnd = std::min(hired, end) - 1 - rnd.between(15, 60);
            gapStart = gapEnd - rnd.between(60, 200);
            w.service(code, gapStart - 400, gapEnd);
            w.parameter("Ret:VerEMR", "S", code);
        }
        double overtime = rnd.chance(0.3) ? salary * 0.05 * rnd.uniform() : 0;
        double bonus = rnd.chance(0.25) ? kMinimumWage2016 * rnd.uniform() * 2 : 0;
        double voucher = rnd.chance(0.2) ? 150000 + rnd.uniform() * 250000 : 0;
        double commission = rnd.chance(0.15) ? salary * 0.1 * rnd.uniform() : 0;
        double afc = salary > 5e6 && rnd.chance(0.2) ? salary * 0.1 * rnd.uniform() : 0;
        double voluntary = salary > 5e6 && rnd.chance(0.15) ? salary * 0.05 * rnd.uniform() : 0;
        double housing = rnd.chance(0.1) ? 300000 + rnd.uniform() * 1500000 : 0;
        double prepaid = rnd.chance(0.15) ? 150000 + rnd.uniform() * 400000 : 0;
        double union_ = rnd.chance(0.3) ? salary * 0.01 : 0;
        int absenceDate =
            rnd.chance(0.1) ? static_cast<int>(rnd.between(0, static_cast<long>(dates.size()) - 1)) : -1;
        long absenceDays = rnd.between(1, 12);

        for (std::size_t d = 0; d < dates.size(); ++d) {
            const PayDate& pd = dates[d];
            bool working = pd.day >= hired || (rehired && pd.day >= gapStart && pd.day <= gapEnd);
            if (!working) continue;
            double half = salary / 2;
            double ibc = integral ? half * 0.7 : half + overtime / 2 + commission / 2;
            const std::pair<const char*, double> rows[] = {
                {integral ? "002" : "001", half},
                {"010", overtime / 2},
                {"011", overtime / 6},
                {"020", pd.monthEnd ? bonus : 0},
                {"021", voucher / 2},
                {"030", commission / 2},
                {"100", ibc * 0.04},
                {"101", salary >= 4 * kMinimumWage2016 ? ibc * 0.01 : 0},
                {"102", afc / 2},
                {"103", voluntary / 2},
                {"110", ibc * 0.04},
                {"120", housing / 2},
                {"130", prepaid / 2},
                {"150", union_ / 2},
                {"003", salary <= 2 * kMinimumWage2016 ? 38891 : 0},
            };
            for (const auto& [conceptCode, value] : rows) w.movement(code, conceptCode, pd.iso, value);
            // Interest on the severance fund, paid with the January payroll.
            if (pd.monthEnd && pd.month == 1 && !integral && hired < pd.day - 365)
                w.movement(code, "140", pd.iso, salary * 0.12);
            if (static_cast<int>(d) == absenceDate)
                w.movement(code, rnd.chance(0.5) ? "050" : "051", pd.iso, salary / 30 * absenceDays * 0.66,
                           static_cast<double>(absenceDays));
        }
        if (rnd.chance(0.2)) {
            w.declared(code, 1, housing > 0 ? housing : 400000 + rnd.uniform() * 1200000);
            w.declared(code, 2, 150000 + rnd.uniform() * 450000);
            if (rnd.chance(0.5)) w.declared(code, 3, 1);
        }
        if (i % 20000 == 0) std::fprintf(stderr, _("srfs1: %ld employees generated\n"), i);
    }
}

// ------------------------------------------------------------ a current semester

// A few employees of the first semester of `year`, one for each cap of the
// rules of that year (docs/user-guide.md says which).
void currentSemester(Db& db, int year) {
    yearCompany(db);
    struct Person {
        const char *code, *last, *first;
        YearPay pay;
    };
    const Person people[] = {
        {"2001", "ACOSTA RUIZ", "MARTA LUCIA", {.salary = 3000000}},
        {"2002", "BERNAL SOTO", "CARLOS ANDRES", {.salary = 8000000}},
        {"2003", "CORTES PENA", "ANA MARIA", {.salary = 20000000}},  // the exempt 25 % at its cap
        {"2004",
         "DUQUE LARA",
         "JORGE ENRIQUE",  // deductions over the global cap in UVT
         {.salary = 30000000, .housing = 6000000, .prepaid = 1000000, .dependents = true}},
        {"2005", "ESCOBAR MEJIA", "LINA PAOLA", {.salary = 6000000, .voluntary = 2000000}},  // the 40 % binds
        {"2006", "FRANCO GIL", "DAVID", {.salary = 12000000, .rais = 4000000}},              // RAIS at 25 %
        {"2007", "GARCIA NIETO", "ELENA", {.salary = 80000000, .afc = 5000000}},
        {"2008", "HOYOS PARRA", "RICARDO", {.salary = 200000000}},
    };
    for (const Person& p : people) yearEmployee(db, p.code, p.last, p.first, year, p.pay);
}

}  // namespace

int cmdDemo(const std::string& path, const DemoOptions& o) {
    if (o.year != 0 && (o.year <= kFirstRules || o.year > kLastRules))
        throw UsageError(_f("--year must be a year from {} to {} (without it the demo is the company of 2016).",
                            kFirstRules + 1, kLastRules));
    if (o.year != 0 && o.employees != 0) throw UsageError(_("--year and --employees cannot be given together."));
    host::initializeIfNew(path);
    Db db = Db::openOurs(path);
    const std::string name = db.name();
    {
        Stmt s =
            db.prepare("SELECT (SELECT count(*) FROM EMP) + (SELECT count(*) FROM PAR) + (SELECT count(*) FROM MOV)");
        if (s.step() && s.whole(0) > 0)
            throw UsageError(_f("{} already holds data; make the demo in {}.", name, db.aNewOne()));
    }
    db.startBulkLoad();
    db.beginWrite();
    try {
        if (o.year != 0) {
            currentSemester(db, o.year);
            if (companyName(db).empty()) storeCompanyName(db, path, kDemoCompany);
        } else {
            Writer w(db);
            companySetup(w, o.employees == 0);
            // The demo's own name, unless `init --company` gave the file one.
            if (companyName(db).empty())
                storeCompanyName(db, path, o.employees == 0 ? kDemoCompany : kSyntheticCompany);
            if (o.employees == 0)
                handMade(w);
            else
                synthetic(w, o.employees, o.months, o.seed);
        }
        db.exec("COMMIT");
        // The server's planner learns the new tables at once.
        db.analyze({"EMP", "EMR", "EMV", "MOV", "VTR", "PAR", "AGR"});
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (const UsageError&) {}
        throw;
    }
    if (o.year != 0)
        std::fprintf(stderr,
                     _("srfs1: demo company written to %s (8 employees, payroll January to June %d); calculate it "
                       "with: srfs1 run %s --from %d-01-01 --to %d-06-30 --web\n"),
                     name.c_str(), o.year, commandArgument(path).c_str(), o.year, o.year);
    else if (o.employees == 0)
        std::fprintf(stderr, _("srfs1: demo company written to %s (20 employees, payroll July 2015 to June 2016)\n"),
                     name.c_str());
    else
        std::fprintf(stderr, _("srfs1: synthetic company of %ld employees written to %s\n"), o.employees,
                     name.c_str());
    return 0;
}

Command addDemoCommand(CLI::App& app) {
    struct Args {
        std::string db;
        DemoOptions options;
    };
    auto a = std::make_shared<Args>();
    auto* cmd = app.add_subcommand("demo", _("Fill a database with a demo company (creating it when needed)"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_option("--employees", a->options.employees,
                    _("Generate a synthetic company of N employees instead of the hand-made one"))
        ->check(wholeRange(1, 10000000));
    cmd->add_option("--months", a->options.months, _("Months of payroll history of the synthetic company"))
        ->check(wholeRange(1, 120));
    cmd->add_option("--seed", a->options.seed, _("Seed of the synthetic company"));
    cmd->add_option(
        "--year", a->options.year,
        _("A company for the first semester of this tax year (2017 to 2026), under the law's own values"));
    return {cmd, [a] { return cmdDemo(a->db, a->options); }};
}

}  // namespace srfs::cli
