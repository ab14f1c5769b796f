// A company for the first semester of a current tax year, under the law's own
// values: the profile takes the law's withholding tables (class "LEY") and
// the UVT values every database holds, the groupings keep mandatory pension,
// voluntary pension and AFC, and voluntary contributions to the mandatory
// fund (RAIS) apart, so the caps of the rules of 2017 onward apply. `srfs1
// demo --year` fills it with a few employees; `srfs1 verify` makes one
// employee of a case in it.
#pragma once

#include <string>

#include "cli/database.h"

namespace srfs::cli {

// One employee's monthly situation over the semester.
struct YearPay {
    double salary = 0;        // monthly salary (concept 001)
    double pension = 4;       // mandatory pension, percent of the salary (100)
    double health = 4;        // mandatory health, percent of the salary (110)
    double afc = 0;           // monthly AFC contribution (102)
    double voluntary = 0;     // monthly voluntary pension fund contribution (103)
    double rais = 0;          // monthly voluntary contribution to the mandatory fund (104)
    double housing = 0;       // declared monthly housing-loan interest (work variable 1)
    double prepaid = 0;       // declared monthly prepaid health (work variable 2)
    bool dependents = false;  // declares dependents (work variable 3)
};

// The policy concept of the company.
inline constexpr const char* kYearConcept = "RF01";

// Profile, payroll types, groupings and policy parameters. The database is
// one made by `srfs1 init`, empty.
void yearCompany(Db& db);
// An employee hired before the semester with his payroll of January to June
// of `year`, paid on the 15th and the last day of each month.
void yearEmployee(Db& db, const std::string& code, const std::string& lastName, const std::string& firstName,
                  int year, const YearPay& pay);

}  // namespace srfs::cli
