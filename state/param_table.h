// The policy parameters the calculation reads by name, as data: for each one
// the name passed to the host's parameter reader, the run variable that
// receives it (as the trace names it), whether it is read once per run or for
// every employee, the step that reads it, the class texts and concept code
// passed to the reader, how its text is stored, what a blank or non-positive
// value becomes, and what it means.
//
// The steps read a parameter through its constant (`param::RetTipDivTik`), so
// a misspelt name does not compile; `srfs1 params` and docs/parameters.md are
// made from `kParameterTable`, so the list the users see is the list read.
//
// A read returns the value as stored (state/params.h); the step applies the
// entry's fallback through the entry, at the point where the rules apply it:
// `fallbackText(param::RetTipAu)`, or `fallbackNumber(rs, param::TopSalud)`
// for a value of the law, which is the value in force for the run's rule set
// (state/law.h), so a fallback is dated where the law dates it.
#pragma once

#include <string_view>

#include "state/law.h"

namespace srfs {

// The conversion comes before the fallback, so a fallback value is already on the stored scale.
// The text 250 is stored as 250 under Whole and Double, 2.5 under DecimalDiv100 and 25000 under
// DecimalMul100; 12.7 stays 12.7 under Double and becomes 12 under Whole. Changing a kind
// therefore changes what an existing policy text means.
enum class Storage {
    Text,           // cut or blank-filled to `width` characters
    CText,          // cut to `width` characters (zero-terminated text)
    Whole,          // decimal number truncated to a whole number
    Byte,           // whole number kept in one byte
    Short,          // short whole number
    Double,         // decimal number
    DecimalDiv100,  // decimal number divided by 100
    DecimalMul100,  // decimal number multiplied by 100
    Date,           // whole number holding a day number; an ISO date is accepted
};

// When the calculation replaces the stored value.
enum class Fallback {
    None,           // the stored value is used as it is
    BlankBecomes,   // a blank text becomes the fallback's text
    NonPositiveIs,  // 0 or less becomes the fallback's value
};

// What a blank or non-positive value becomes: a text, a number or a formula
// in words, or a value of the law (times `per` where the step applies it).
struct FallbackDef {
    Fallback when = Fallback::None;
    std::string_view words;         // the text, number or formula; empty for a value of the law
    const LawValue* law = nullptr;  // the value of the law, dated
    std::string_view per;           // what the step multiplies the law's value by ("Denom_2$"); empty for none
};

constexpr FallbackDef blankBecomes(std::string_view text) { return {Fallback::BlankBecomes, text, nullptr, ""}; }
constexpr FallbackDef nonPositiveIs(std::string_view words) { return {Fallback::NonPositiveIs, words, nullptr, ""}; }
constexpr FallbackDef nonPositiveIs(const LawValue& value, std::string_view per = "") {
    return {Fallback::NonPositiveIs, "", &value, per};
}

// Run values are shared by the employees of a run, so they must not depend on the employee at
// hand. In kParameterTable the Run entries all stand before Ret_VerEMR, the first Employee entry;
// a new one belongs in the matching part because the table follows the reading order.
enum class Scope { Run, Employee };

// The concept code the reader is given with the name.
enum class ConceptSource {
    Cpt,         // the concept record's code CPT:Concepto, fifth argument given
    // Matches ConceptArg::TabC with omitFlag left false. The code is taken from GLO:TAB_C at the
    // moment of the read, so copyConceptToTabC has to run first when the current concept is
    // wanted.
    TabC,        // the copy in characters 6 to 9 of GLO:TAB_C, fifth argument given
    // Matches ConceptArg::TabC with omitFlag true; readParam then hands the reader false as fifth
    // argument. TopSalud, TopDepend, PorcDep and Ret_DenDep are read this way.
    TabCNoFlag,  // the same copy, fifth argument omitted
};

struct ParamDef {
    std::string_view name;       // name passed to the parameter reader
    std::string_view variable;   // run variable receiving it (as the trace names it)
    Scope scope;                 // read once per run, or for every employee
    std::string_view step;       // the calculation step that reads it
    std::string_view classText;  // class texts passed to the reader: "No" or "AG"
    Storage storage;
    int width;  // for Text and CText
    ConceptSource conceptCode;
    FallbackDef fallback;
    std::string_view meaning;

    // Passes the concept copy held in GLO:TAB_C.
    constexpr bool tabC() const { return conceptCode != ConceptSource::Cpt; }
};

// One line per parameter: name, run variable, scope, step, class texts,
// storage, width, concept code, fallback, meaning.
namespace param {
using S = Scope;
using T = Storage;
using C = ConceptSource;
// clang-format off
// ---- run parameters, read once at the start of the calculation
inline constexpr ParamDef RetDebug{"RetDebug", "RetDebug", S::Run, "run parameters", "No", T::Byte, 0, C::Cpt, {}, "Tracing switch: nonzero writes the trace of every employee into RRU."};
inline constexpr ParamDef RetDebugEmp{"RetDebugEmp", "RetDebugEmp", S::Run, "run parameters", "No", T::CText, 20, C::Cpt, {}, "Employee code whose calculation alone is traced; blank = none."};
inline constexpr ParamDef RetSemBas{"RetSemBas", "RetSemBas", S::Run, "income base", "AG", T::Text, 4, C::Cpt, {}, "Grouping of the concepts that make the income base of the window."};
inline constexpr ParamDef RetSemPen{"RetSemPen", "RetSemPen", S::Run, "pension contributions", "AG", T::Text, 4, C::Cpt, {}, "Grouping of the mandatory pension (and AFC) contributions; blank = none."};
inline constexpr ParamDef RetSemPm1Ps1{"RetSemPm1Ps1", "RetSemPm1Ps1", S::Run, "income base", "No", T::Text, 1, C::Cpt, {}, "\"I\" (either case) = remove the benefit share of an integral salary from the income."};
inline constexpr ParamDef RetSemPm1Ps2{"RetSemPm1Ps2", "RetSemPm1Ps2", S::Run, "income base", "No", T::Text, 1, C::Cpt, {}, "\"E\" (upper case) = use the employee's own benefit share EMP.FACT_PREST when it is positive."};
inline constexpr ParamDef RetSemPm1Ps3{"RetSemPm1Ps3", "RetSemPm1Ps3", S::Run, "absence adjustment", "No", T::Text, 1, C::Cpt, {}, "\"A\" (either case) = reduce the denominators by the days of absence."};
inline constexpr ParamDef RetSemDenB{"RetSemDenB", "PrfDenomina_1", S::Run, "denominators", "No", T::Whole, 0, C::Cpt, {}, "Income denominator in months (for example 12 or 13)."};
inline constexpr ParamDef RetDen1Prop{"RetDen1Prop", "PrfDen1Prop", S::Run, "denominators", "No", T::Text, 4, C::Cpt, {}, "Proportional rule for a late entrant: \"P\", \"PM\", \"PC\"; any other value = the months of the window."};
inline constexpr ParamDef RetSemDenP{"RetSemDenP", "PrfDenomina_2", S::Run, "denominators", "No", T::Whole, 0, C::Cpt, nonPositiveIs("RetSemDenB"), "Second denominator in months (deductions and caps)."};
inline constexpr ParamDef RetSemDenS{"RetSemDenS", "PrfDenomina_3", S::Run, "health denominator", "No", T::Whole, 0, C::Cpt, nonPositiveIs("RetSemDenB"), "Health denominator in months (mandatory health contribution)."};
inline constexpr ParamDef RetAgTik{"RetAgTik", "RetAgTik", S::Run, "bonus exclusion", "No", T::Text, 4, C::Cpt, {}, "Grouping of bonuses and vouchers taken out of the income; blank = none."};
inline constexpr ParamDef RetAgrupa_2{"RetAgrupa_2", "RetAgrupa_2", S::Run, "income base", "No", T::Text, 4, C::Cpt, {}, "Second income grouping, added as a monthly average; blank = none."};
inline constexpr ParamDef RetAgrupa_Int{"RetAgrupa_Int", "RetAgrupa_Int", S::Run, "income base", "No", T::Text, 4, C::Cpt, {}, "Grouping of interest income; blank = none."};
inline constexpr ParamDef RetSemDenD{"RetSemDenD", "PrfDenomina_4", S::Run, "denominators", "No", T::Whole, 0, C::Cpt, nonPositiveIs("RetSemDenP"), "Fourth denominator in months (exempt income)."};
inline constexpr ParamDef RetSemDev{"RetSemDev", "RetSemDev", S::Run, "income base", "AG", T::Text, 4, C::Cpt, {}, "Grouping of accrued income; blank = none."};

// ---- per-employee parameters of the employee loop
inline constexpr ParamDef Ret_VerEMR{"Ret:VerEMR", "Ret:VerEMR", S::Employee, "employee loop", "No", T::CText, 4, C::TabC, {}, "\"S\" = count earlier service periods of the employee (EMR rows)."};
inline constexpr ParamDef RetSinActEMP{"RetSinActEMP", "RetSinActEMP", S::Employee, "result application", "No", T::Text, 1, C::Cpt, {}, "\"S\" or \"V\" = calculate and report but do not write the employee row back."};
inline constexpr ParamDef RetSemPm1Ps4{"RetSemPm1Ps4", "RetSemPm1Ps4", S::Employee, "result application", "No", T::Text, 1, C::Cpt, {}, "Rule for employees of procedure 1: \"S\" leave out, \"C\" calculate without update, \"N\" report 0, \"A\" move to procedure 2 after RettopProc1 days, \"E\" move in the December run."};
inline constexpr ParamDef RettopProc1{"RettopProc1", "RettopProc1", S::Employee, "result application", "No", T::Whole, 0, C::Cpt, nonPositiveIs("360"), "Days of service after which an employee of procedure 1 moves to procedure 2 (option \"A\")."};
inline constexpr ParamDef PRf_NPAG{"PRf:NPAG", "PRf:NPAG", S::Employee, "employee loop", "No", T::Text, 4, C::Cpt, {}, "\"S\" (upper case) = the withholding is calculated by another process: the employee is skipped."};
inline constexpr ParamDef PRF_Vrb_Sld_A{"PRF:Vrb_Sld_A", "PRFVrb_Sld_A", S::Employee, "employee loop", "No", T::Whole, 0, C::Cpt, {}, "Greater than 0: replaces the profile's prepaid-health work variable PRF.VRB_SLD (kept for the following employees)."};
inline constexpr ParamDef PRF_N_Var_Trab_A{"PRF:N_Var_Trab_A", "PRFN_Var_Trab_A", S::Employee, "employee loop", "AG", T::Whole, 0, C::Cpt, {}, "Greater than 0: replaces the profile's housing-interest work variable PRF.N_VAR_TRAB (kept for the following employees)."};
inline constexpr ParamDef PRF_VarAnual{"PRF:VarAnual", "PRF:VarAnual", S::Employee, "declared deductions", "AG", T::Text, 5, C::Cpt, {}, "\"S\" = declared deductions are amounts of the whole window; otherwise monthly amounts."};
inline constexpr ParamDef RetTipAu{"RetTipAu", "RetTipAu", S::Employee, "absence adjustment", "No", T::Text, 4, C::Cpt, blankBecomes("M"), "Absence type handed to the absence count."};
inline constexpr ParamDef RteAgrup_Cpt_Au{"RteAgrup_Cpt_Au", "RteAgrup_Cpt_Au", S::Employee, "absence adjustment", "AG", T::Text, 4, C::Cpt, {}, "Grouping of the absence concepts (their CANTIDAD are days)."};
inline constexpr ParamDef RetFechaCorte{"RetFechaCorte", "PrfFechaCorte", S::Employee, "denominators", "No", T::Date, 0, C::Cpt, {}, "Cut-off date splitting the window in two shares; 0 or blank = no split."};
inline constexpr ParamDef RetSinDivDen{"RetSinDivDen", "RetSinDivDen", S::Employee, "denominators", "No", T::Text, 1, C::Cpt, {}, "\"S\" (either case) = both shares of a split keep the whole denominator."};
inline constexpr ParamDef RteBaseMes{"RteBaseMes", "RteBaseMes", S::Employee, "employee loop", "No", T::CText, 4, C::Cpt, {}, "Monthly-base setting; shown in the trace only."};
inline constexpr ParamDef RteTopDias{"RteTopDias", "RteTopDias", S::Employee, "employee loop", "No", T::Whole, 0, C::Cpt, {}, "Minimum days of service in the period; fewer = the employee is skipped; 0 = no test."};
inline constexpr ParamDef Prf_TipCld{"Prf:TipCld", "Prf:TipCld", S::Employee, "denominators", "No", T::Text, 1, C::Cpt, {}, "Calendar: \"J\" (either case) = calendar days, other = 30-day months; \"C\" = 30-day months in the service-period count."};
inline constexpr ParamDef TopDed{"TopDed", "TopDed", S::Employee, "legal cap", "No", T::Double, 0, C::Cpt, nonPositiveIs(law::LegalCapUvt), "Legal maximum of the mandatory contributions, in UVT."};
inline constexpr ParamDef PRF_Vrb_Dep{"PRF:Vrb_Dep", "PRF:Vrb_Dep", S::Employee, "declared deductions", "No", T::Short, 0, C::TabC, {}, "Number of the work variable (VTR) declaring dependents; 0 = no dependents deduction."};
inline constexpr ParamDef PrfFechaCorteE{"PrfFechaCorteE", "PrfFechaCorteE", S::Employee, "exempt income", "No", T::Date, 0, C::Cpt, {}, "Cut-off date of the exempt income (UVT of the year before up to it); 0 = none."};

// ---- bonus exclusion and integral-salary factor
inline constexpr ParamDef RetTipDivTik{"RetTipDivTik", "RetTipDivTik", S::Employee, "bonus exclusion", "No", T::Text, 5, C::Cpt, {}, "Divisor of the bonuses: \"2\" = second denominator, \"3\" = health denominator, other = income denominator."};
inline constexpr ParamDef RetDivTik{"RetDivTik", "RetDivTik", S::Employee, "bonus exclusion", "No", T::Double, 0, C::Cpt, {}, "A fixed divisor of the bonuses; greater than 0 replaces the choice above."};
inline constexpr ParamDef RetAgBaseTik{"RetAgBaseTik", "RetAgBaseTik", S::Employee, "bonus exclusion", "No", T::Text, 4, C::Cpt, {}, "Grouping of the wage base tested against the wage cap; blank = no test and no cap."};
inline constexpr ParamDef RetFactPres{"RetFactPres", "RetFactPres", S::Employee, "bonus exclusion", "No", T::Text, 5, C::Cpt, blankBecomes("S"), "\"S\" = reduce the wage base of an integral salary by its benefit share."};
inline constexpr ParamDef RetSalTopeBas{"RetSalTopeBas", "RetSalTopeBas", S::Employee, "bonus exclusion", "No", T::Text, 20, C::Cpt, blankBecomes("UVT"), "Measure of the wage cap: \"Convencional\", \"Legal\", \"Empresa\", \"Informado\" or \"UVT\"."};
inline constexpr ParamDef RetNSalTopeBas{"RetNSalTopeBas", "RetNSalTopeBas", S::Employee, "bonus exclusion", "No", T::Double, 0, C::TabC, nonPositiveIs(law::WageCapUnits), "Number of units of the wage cap."};
inline constexpr ParamDef RetTopTik{"RetTopTik", "RetTopTik", S::Employee, "bonus exclusion", "No", T::DecimalDiv100, 0, C::Cpt, {}, "Amount of one unit for the measure \"Informado\" (written in hundredths)."};
inline constexpr ParamDef RetSalTopeTik{"RetSalTopeTik", "RetSalTopeTik", S::Employee, "bonus exclusion", "No", T::Text, 20, C::Cpt, blankBecomes("UVT"), "Measure of the bonus cap (same words as RetSalTopeBas)."};
inline constexpr ParamDef RetNSalTopeTik{"RetNSalTopeTik", "RetNSalTopeTik", S::Employee, "bonus exclusion", "No", T::Double, 0, C::TabC, nonPositiveIs(law::BonusCapUnits), "Number of units of the bonus cap (monthly bonus taken out at most)."};

// ---- mandatory pension contributions
inline constexpr ParamDef RetTopeDedObl{"RetTopeDedObl", "RetTopeDedObl", S::Employee, "pension contributions", "No", T::Text, 1, C::Cpt, blankBecomes("S"), "\"S\" (upper case) = cap the contributions at PRF.PRC_OBL percent of the income; other = no cap."};

// ---- mandatory health contribution
inline constexpr ParamDef PrfAgrup_Cpt_Sl{"PrfAgrup_Cpt_Sl", "PrfAgrup_Cpt_SL", S::Employee, "health contribution", "No", T::Text, 4, C::Cpt, {}, "Grouping of the mandatory health contribution; blank = none."};
inline constexpr ParamDef Prf_VaribSldObl{"Prf:VaribSldObl", "Prf:VaribSldObl", S::Employee, "health contribution", "No", T::Text, 35, C::Cpt, {}, "Employee variable (EMV) that receives the monthly health contribution; blank = nothing stored."};
inline constexpr ParamDef Prf_Fechaini{"Prf:Fechaini", "Prf:Fechaini", S::Employee, "health contribution", "No", T::Date, 0, C::Cpt, nonPositiveIs("the employee's window start"), "Start of the health window."};
inline constexpr ParamDef Prf_Fechafin{"Prf:Fechafin", "Prf:Fechafin", S::Employee, "health contribution", "No", T::Date, 0, C::Cpt, nonPositiveIs("the period end"), "End of the health window."};
inline constexpr ParamDef Prf_NoVerAnt{"Prf:NoVerAnt", "Prf:NoVerAnt", S::Employee, "health contribution", "No", T::Text, 5, C::Cpt, {}, "\"S\" = move the health window start to the entry date only when it lies inside the window."};
inline constexpr ParamDef Prf_SldVlrCero{"Prf:SldVlrCero", "Prf:SldVlrCero", S::Employee, "health contribution", "No", T::Text, 5, C::Cpt, {}, "\"S\" (either case) = go on with a health amount of 0."};
inline constexpr ParamDef Prf_VerPerAct{"Prf:VerPerAct", "Prf:VerPerAct", S::Employee, "health contribution", "No", T::Text, 4, C::Cpt, {}, "\"S\" = when the entry date lies after the window end, take the end from Prf:FechafinN."};
inline constexpr ParamDef Prf_FechafinN{"Prf:FechafinN", "Prf:Fechafin", S::Employee, "health contribution", "No", T::Date, 0, C::Cpt, {}, "Replacement end of the health window (with Prf:VerPerAct \"S\")."};
inline constexpr ParamDef RetTopeSalud{"RetTopeSalud", "RetTopeSalud", S::Employee, "health contribution", "No", T::Double, 0, C::Cpt, {}, "Monthly cap of the health contribution in pesos; 0 or less = no cap."};

// ---- health deductions by grouping (traced only)
inline constexpr ParamDef PrfAgr_Ded_Sl{"PrfAgr_Ded_Sl", "PrfAgr_Ded_SL", S::Employee, "health deductions", "No", T::Text, 4, C::Cpt, {}, "Grouping of health deductions; shown in the trace only; blank = none."};

// ---- declared deductions
inline constexpr ParamDef RetAgrupBaseViv{"RetAgrupBaseViv", "RetAgrupBaseViv", S::Employee, "declared deductions", "No", T::Text, 4, C::Cpt, {}, "Grouping carrying housing-loan interest; a positive total replaces the declared value."};
inline constexpr ParamDef RetTopViv{"RetTopViv", "RetTopViv", S::Employee, "declared deductions", "No", T::Double, 0, C::Cpt, nonPositiveIs(law::HousingCapUvt, "Denom_2$"), "Housing-interest cap in UVT."};
inline constexpr ParamDef TopSalud{"TopSalud", "TopSalud", S::Employee, "declared deductions", "No", T::Double, 0, C::TabCNoFlag, nonPositiveIs(law::PrepaidHealthCapUvt, "Denom_2$"), "Prepaid-health cap in UVT."};
inline constexpr ParamDef TopDepend{"TopDepend", "TopDepend", S::Employee, "declared deductions", "No", T::Double, 0, C::TabCNoFlag, nonPositiveIs(law::DependentsCapUvt, "Denom_2$"), "Dependents cap in UVT."};
inline constexpr ParamDef PorcDep{"PorcDep", "PorcDep", S::Employee, "declared deductions", "No", T::DecimalDiv100, 0, C::TabCNoFlag, nonPositiveIs(law::DependentsShare), "Share of the gross income deducted for dependents, in percent."};
inline constexpr ParamDef Ret_DenDep{"Ret:DenDep", "Ret:DenDep", S::Employee, "declared deductions", "No", T::Text, 4, C::TabCNoFlag, blankBecomes("DV"), "Dependents label; shown in the trace only."};
inline constexpr ParamDef RetSemVol{"RetSemVol", "RetSemVol", S::Employee, "voluntary contributions", "AG", T::Text, 4, C::Cpt, {}, "Grouping of the voluntary pension and AFC contributions: from the rules of 2017 exempt income within the global cap; blank = none (RetSemPen then holds them, as in 2016)."};
inline constexpr ParamDef RetSemRais{"RetSemRais", "RetSemRais", S::Employee, "voluntary contributions", "AG", T::Text, 4, C::Cpt, {}, "Grouping of the voluntary contributions to the mandatory pension fund (RAIS): from the rules of 2017 non-taxable (from 2019 up to 25 % and 2,500 UVT a year); blank = none."};

// ---- exempt income
inline constexpr ParamDef Prf_TipExe{"Prf:TipExe", "Prf:TipExe", S::Employee, "exempt income", "No", T::Text, 15, C::Cpt, {}, "Exempt-income label; shown in the trace only."};
inline constexpr ParamDef RetExcAnt{"RetExcAnt", "PrfRetExcAnt", S::Employee, "exempt income", "No", T::DecimalDiv100, 0, C::Cpt, {}, "Exempt percentage before the cut-off date; shown in the trace only."};
inline constexpr ParamDef RetTopeExn{"RetTopeExn", "RetTopeExn", S::Employee, "exempt income", "No", T::DecimalMul100, 0, C::Cpt, nonPositiveIs(law::ExemptCapUvtMonth, "UVT"), "Monthly cap of the exempt income in pesos, written in hundreds."};

// clang-format on
}  // namespace param

// Every parameter, in the order a run reads them.
inline constexpr ParamDef kParameterTable[] = {
    param::RetDebug,        param::RetDebugEmp,     param::RetSemBas,        param::RetSemPen,
    param::RetSemPm1Ps1,    param::RetSemPm1Ps2,    param::RetSemPm1Ps3,     param::RetSemDenB,
    param::RetDen1Prop,     param::RetSemDenP,      param::RetSemDenS,       param::RetAgTik,
    param::RetAgrupa_2,     param::RetAgrupa_Int,   param::RetSemDenD,       param::RetSemDev,
    param::Ret_VerEMR,      param::RetSinActEMP,    param::RetSemPm1Ps4,     param::RettopProc1,
    param::PRf_NPAG,        param::PRF_Vrb_Sld_A,   param::PRF_N_Var_Trab_A, param::PRF_VarAnual,
    param::RetTipAu,        param::RteAgrup_Cpt_Au, param::RetFechaCorte,    param::RetSinDivDen,
    param::RteBaseMes,      param::RteTopDias,      param::Prf_TipCld,       param::TopDed,
    param::PRF_Vrb_Dep,     param::PrfFechaCorteE,  param::RetTipDivTik,     param::RetDivTik,
    param::RetAgBaseTik,    param::RetFactPres,     param::RetSalTopeBas,    param::RetNSalTopeBas,
    param::RetTopTik,       param::RetSalTopeTik,   param::RetNSalTopeTik,   param::RetTopeDedObl,
    param::PrfAgrup_Cpt_Sl, param::Prf_VaribSldObl, param::Prf_Fechaini,     param::Prf_Fechafin,
    param::Prf_NoVerAnt,    param::Prf_SldVlrCero,  param::Prf_VerPerAct,    param::Prf_FechafinN,
    param::RetTopeSalud,    param::PrfAgr_Ded_Sl,   param::RetAgrupBaseViv,  param::RetTopViv,
    param::TopSalud,        param::TopDepend,       param::PorcDep,          param::Ret_DenDep,
    param::Prf_TipExe,      param::RetExcAnt,       param::RetSemVol,        param::RetSemRais,
    param::RetTopeExn,
};

}  // namespace srfs
