/*
 * Fills a database with a small company and its employees by plain inserts. yearCompany goes first
 * and writes what all employees share: profile, payroll type, groupings and policy parameters.
 * yearEmployee then adds one person per call, with a row in EMP, six months of movements in MOV
 * and his declared amounts in VTR. The two are tied only by codes repeated as literals, such as
 * 'QUIN' and the concept numbers, so a code changed in one must change in the other. Neither
 * begins or commits a transaction itself.
 */
#include "cli/demo/year_company.h"

#include <cmath>
#include <utility>

#include "host/dates.h"

namespace srfs::cli {

void yearCompany(Db& db) {
    db.exec("INSERT INTO PRF (CLASE_TIMP, N_VAR_TRAB, VRB_SLD, PRC_OBL, EXN_SEM) VALUES ('LEY', 1, 2, 30, 25)");
    db.exec(
        "INSERT INTO VSY (SAL_MIN_LEGA, SAL_MIN_EMPR, SAL_MIN_CONV, PORC_SAL_INT, REL_SALIN) "
        "VALUES (0, 0, 0, 30, 'I')");
    // Joining kYearConcept into the SQL text works because it is a fixed constant without quotes;
    // the PAR rows below carry the same code.
    db.exec(std::string("INSERT INTO CPT (CONCEPTO, NOMBRE) VALUES ('") + kYearConcept +
            "', 'RETENCION EN LA FUENTE PROCEDIMIENTO 2')");
    db.exec("INSERT INTO TNM (CODIGO, NOMBRE) VALUES ('QUIN', 'NOMINA QUINCENAL')");
    // The concept numbers are those yearEmployee writes to MOV. Concept 001 sits in two groupings,
    // and VOLU gathers two concepts.
    const std::pair<const char*, const char*> groupings[] = {
        {"DEVS", "001"}, {"DEVG", "001"},  // income and accrued income
        {"PENS", "100"},                   // mandatory pension
        {"VOLU", "102"}, {"VOLU", "103"},  // AFC and voluntary pension
        {"RAIS", "104"},                   // voluntary contributions to the mandatory fund
        {"SALU", "110"},                   // mandatory health
    };
    // Every value is bound: a bulk load on a server sends the bound values only.
    Stmt agr = db.prepare("INSERT INTO AGR (AGRUPACION, CONCEPTO, FACTOR) VALUES (?, ?, ?)");
    for (const auto& [g, c] : groupings) agr.bind(1, g).bind(2, c).bind(3, 1.0).run();
    // Values such as DEVS, PENS and SALU name groupings inserted above, so a grouping renamed
    // there must be renamed here too.
    const std::pair<const char*, const char*> general[] = {
        {"RetDebug", "0"},
        {"RetSemBas", "DEVS"},
        {"RetSemPen", "PENS"},
        {"RetSemVol", "VOLU"},
        {"RetSemRais", "RAIS"},
        {"RetSemDenB", "6"},
        {"RetSemDenP", "6"},
        {"RetSemDenS", "6"},
        {"RetSemDenD", "6"},
        {"RetSemDev", "DEVG"},
        {"Ret:VerEMR", "N"},
        {"RetSinActEMP", "N"},
        {"RetSemPm1Ps4", "A"},
        {"PRf:NPAG", "N"},
        {"PRF:VarAnual", "N"},
        {"RteTopDias", "30"},
        {"Prf:TipCld", "C"},
        {"PRF:Vrb_Dep", "3"},
        {"RetTopeDedObl", "S"},
        {"PrfAgrup_Cpt_Sl", "SALU"},
        {"Prf:VaribSldObl", "SALUDOBL"},
        {"Prf:NoVerAnt", "S"},
        {"Prf:TipExe", "RENTA EXENTA 25"},
    };
    Stmt par = db.prepare("INSERT INTO PAR (CONCEPTO, NOMBRE, EMPLEADO, VALOR) VALUES (?, ?, ?, ?)");
    for (const auto& [name, value] : general)
        par.bind(1, kYearConcept).bind(2, name).bind(3, "").bind(4, value).run();
}

void yearEmployee(Db& db, const std::string& code, const std::string& lastName, const std::string& firstName,
                  int year, const YearPay& p) {
    Stmt emp = db.prepare(
        "INSERT INTO EMP (EMPLEADO, APELLIDOS, NOMBRES, F_ANTIGUEDAD, NOMINA, COD_NOM2, REL_LABORAL, PROCEDIMTO, "
        "PORC_RFTE, COD_AUX, FACT_PREST, ESTADO, IND_P_LIQ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Values follow the column order of the insert. For year 2024 the hiring date is 2 January
    // 2019.
    emp.bind(1, code)
        .bind(2, lastName)
        .bind(3, firstName)
        .bind(4, isoDate(dayNumber(year - 5, 1, 2)))
        .bind(5, "QUIN")
        .bind(6, "")
        .bind(7, "F")
        .bind(8, "2")
        .bind(9, 0.0)
        .bind(10, "")
        .bind(11, 0.0)
        .bind(12, "")
        .bind(13, "1")
        .run();
    Stmt mov = db.prepare("INSERT INTO MOV (EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD) VALUES (?, ?, ?, ?, ?)");
    // Zero or negative amounts leave no row. Each amount is rounded on its own: a salary of
    // 1,234,567 gives two halves of 617,284.
    auto movement = [&](const char* conceptCode, DayNumber day, double value) {
        if (value > 0)
            mov.bind(1, code)
                .bind(2, conceptCode)
                .bind(3, isoDate(day))
                .bind(4, std::round(value))
                .bind(5, 0.0)
                .run();
    };
    for (int m = 1; m <= 6; ++m) {
        const DayNumber mid = dayNumber(year, m, 15);
        // The day before the first of the next month, which gives 28 or 29 February without a
        // table of month lengths.
        const DayNumber end = (m == 12 ? dayNumber(year + 1, 1, 1) : dayNumber(year, m + 1, 1)) - 1;
        movement("001", mid, p.salary / 2);
        movement("001", end, p.salary / 2);
        // Rates are whole percents of the full monthly salary: 4 on 5,000,000 gives 200,000,
        // booked once, with the second payment.
        movement("100", end, p.salary * p.pension / 100);
        movement("110", end, p.salary * p.health / 100);
        movement("102", end, p.afc);
        movement("103", end, p.voluntary);
        movement("104", end, p.rais);
    }
    Stmt vtr = db.prepare("INSERT INTO VTR (EMPLEADO, NUMERO, VALOR) VALUES (?, ?, ?)");
    if (p.housing > 0) vtr.bind(1, code).bind(2, 1).bind(3, p.housing).run();
    if (p.prepaid > 0) vtr.bind(1, code).bind(2, 2).bind(3, p.prepaid).run();
    // A flag stored as 1.0, unlike the two amounts above.
    if (p.dependents) vtr.bind(1, code).bind(2, 3).bind(3, 1.0).run();
}

}  // namespace srfs::cli
