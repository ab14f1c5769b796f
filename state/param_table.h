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
#pragma once

#include <string_view>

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

// What the calculation does with the stored value when it is blank or not
// positive.
enum class Fallback {
    // Blank or 0 then keeps a meaning of its own, such as no split for RetFechaCorte or no cap for
    // RetTopeSalud, which a fallback would take away.
    None,           // the stored value is used as it is
    // Only a wholly blank text is replaced: a blank RetTipAu becomes M, while an unlisted word is
    // kept as written.
    BlankBecomes,   // a blank text becomes `fallbackValue`
    // Zero and negative numbers end up alike, so 0 cannot switch such a parameter off: RettopProc1
    // given as 0 or -5 means 360.
    NonPositiveIs,  // 0 or less becomes `fallbackValue` (a number, or a formula in words)
};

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

// An aggregate filled by position: name and variable, or step and classText, can be swapped
// without a compile error, and moving a member shifts the meaning of the entries. The texts are
// views, so they must point at storage that outlives the entry, as string literals do. A new
// constant must also be listed in kParameterTable, which holds copies and does not pick constants
// up by itself.
struct ParamDef {
    // Taken literally, colons and mixed case included. The C++ constant only resembles it, since
    // an identifier cannot hold a colon: Prf_TipCld stands for Prf:TipCld.
    std::string_view name;       // name passed to the parameter reader
    // Not a unique key: Prf_Fechafin and Prf_FechafinN both give Prf:Fechafin. It can also differ
    // from the name, as RetSemDenB goes to PrfDenomina_1.
    std::string_view variable;   // run variable receiving it (as the trace names it)
    Scope scope;                 // read once per run, or for every employee
    std::string_view step;       // the calculation step that reads it
    // readParam takes one class text and passes it twice. It cannot be told from the meaning:
    // RetSemBas is a grouping read with AG, RetAgTik one read with No.
    std::string_view classText;  // class texts passed to the reader: "No" or "AG"
    Storage storage;
    // The numeric and date kinds carry 0 here. A width can decide a comparison: SI cut to 1
    // character equals S, but kept in 5 it does not.
    int width;  // for Text and CText
    ConceptSource conceptCode;
    // Applies after the text has been stored, so a Whole given as 0.5 is first cut to 0 and then
    // counts as not positive.
    Fallback fallback;
    // May be a number (360), another parameter (RetSemDenB) or a formula (240 x UVT), so it cannot
    // be parsed blindly. It is empty exactly where fallback is None.
    std::string_view fallbackValue;
    std::string_view meaning;

    // Passes the concept copy held in GLO:TAB_C.
    constexpr bool tabC() const { return conceptCode != ConceptSource::Cpt; }
};

namespace param {
// ---- run parameters, read once at the start of the calculation
inline constexpr ParamDef RetDebug{"RetDebug",
                                   "RetDebug",
                                   Scope::Run,
                                   "run parameters",
                                   "No",
                                   Storage::Byte,
                                   0,
                                   ConceptSource::Cpt,
                                   Fallback::None,
                                   "",
                                   "Tracing switch: nonzero writes the trace of every employee into RRU."};
// As CText the code is cut to 20 characters without blank filling, so a comparison with a
// blank-filled employee code has to allow for the padding.
inline constexpr ParamDef RetDebugEmp{"RetDebugEmp",
                                      "RetDebugEmp",
                                      Scope::Run,
                                      "run parameters",
                                      "No",
                                      Storage::CText,
                                      20,
                                      ConceptSource::Cpt,
                                      Fallback::None,
                                      "",
                                      "Employee code whose calculation alone is traced; blank = none."};
inline constexpr ParamDef RetSemBas{"RetSemBas",
                                    "RetSemBas",
                                    Scope::Run,
                                    "income base",
                                    "AG",
                                    Storage::Text,
                                    4,
                                    ConceptSource::Cpt,
                                    Fallback::None,
                                    "",
                                    "Grouping of the concepts that make the income base of the window."};
inline constexpr ParamDef RetSemPen{"RetSemPen",
                                    "RetSemPen",
                                    Scope::Run,
                                    "pension contributions",
                                    "AG",
                                    Storage::Text,
                                    4,
                                    ConceptSource::Cpt,
                                    Fallback::None,
                                    "",
                                    "Grouping of the mandatory pension (and AFC) contributions; blank = none."};
// One character is kept, so a word such as Integral acts as I. Both cases count here, unlike
// RetSemPm1Ps2.
inline constexpr ParamDef RetSemPm1Ps1{
    "RetSemPm1Ps1",
    "RetSemPm1Ps1",
    Scope::Run,
    "income base",
    "No",
    Storage::Text,
    1,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "\"I\" (either case) = remove the benefit share of an integral salary from the income."};
// Only the upper-case letter counts: e leaves the employee's own share unused, and E still needs
// EMP.FACT_PREST above 0 to have an effect.
inline constexpr ParamDef RetSemPm1Ps2{
    "RetSemPm1Ps2",
    "RetSemPm1Ps2",
    Scope::Run,
    "income base",
    "No",
    Storage::Text,
    1,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "\"E\" (upper case) = use the employee's own benefit share EMP.FACT_PREST when it is positive."};
inline constexpr ParamDef RetSemPm1Ps3{"RetSemPm1Ps3",
                                       "RetSemPm1Ps3",
                                       Scope::Run,
                                       "absence adjustment",
                                       "No",
                                       Storage::Text,
                                       1,
                                       ConceptSource::Cpt,
                                       Fallback::None,
                                       "",
                                       "\"A\" (either case) = reduce the denominators by the days of absence."};
// End point of the denominator fallbacks: RetSemDenP and RetSemDenS fall back to it, and
// RetSemDenD does so by way of RetSemDenP. It has no fallback itself, so a 0 here is passed on to
// those that are not positive.
inline constexpr ParamDef RetSemDenB{"RetSemDenB",
                                     "PrfDenomina_1",
                                     Scope::Run,
                                     "denominators",
                                     "No",
                                     Storage::Whole,
                                     0,
                                     ConceptSource::Cpt,
                                     Fallback::None,
                                     "",
                                     "Income denominator in months (for example 12 or 13)."};
// Stored blank-filled, so PM is held as PM and two blanks. The three codes all begin with P, so a
// test must look beyond the first letter.
inline constexpr ParamDef RetDen1Prop{
    "RetDen1Prop",
    "PrfDen1Prop",
    Scope::Run,
    "denominators",
    "No",
    Storage::Text,
    4,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "Proportional rule for a late entrant: \"P\", \"PM\", \"PC\"; any other value = the months of the window."};
// With RetSemDenB at 13, a value of 0 gives 13 and a value of 12 stays 12. It has to be settled
// before RetSemDenD, which falls back to it.
inline constexpr ParamDef RetSemDenP{"RetSemDenP",
                                     "PrfDenomina_2",
                                     Scope::Run,
                                     "denominators",
                                     "No",
                                     Storage::Whole,
                                     0,
                                     ConceptSource::Cpt,
                                     Fallback::NonPositiveIs,
                                     "RetSemDenB",
                                     "Second denominator in months (deductions and caps)."};
// Falls back straight to RetSemDenB, not through RetSemDenP: with 13, 12 and 0 for the income,
// second and health denominators, health uses 13.
inline constexpr ParamDef RetSemDenS{"RetSemDenS",
                                     "PrfDenomina_3",
                                     Scope::Run,
                                     "health denominator",
                                     "No",
                                     Storage::Whole,
                                     0,
                                     ConceptSource::Cpt,
                                     Fallback::NonPositiveIs,
                                     "RetSemDenB",
                                     "Health denominator in months (mandatory health contribution)."};
// The divisor and the caps that go with this grouping are not run parameters; they are read again
// for each employee, from RetTipDivTik on.
inline constexpr ParamDef RetAgTik{"RetAgTik",
                                   "RetAgTik",
                                   Scope::Run,
                                   "bonus exclusion",
                                   "No",
                                   Storage::Text,
                                   4,
                                   ConceptSource::Cpt,
                                   Fallback::None,
                                   "",
                                   "Grouping of bonuses and vouchers taken out of the income; blank = none."};
inline constexpr ParamDef RetAgrupa_2{"RetAgrupa_2",
                                      "RetAgrupa_2",
                                      Scope::Run,
                                      "income base",
                                      "No",
                                      Storage::Text,
                                      4,
                                      ConceptSource::Cpt,
                                      Fallback::None,
                                      "",
                                      "Second income grouping, added as a monthly average; blank = none."};
inline constexpr ParamDef RetAgrupa_Int{"RetAgrupa_Int",
                                        "RetAgrupa_Int",
                                        Scope::Run,
                                        "income base",
                                        "No",
                                        Storage::Text,
                                        4,
                                        ConceptSource::Cpt,
                                        Fallback::None,
                                        "",
                                        "Grouping of interest income; blank = none."};
// Last link of the chain: with RetSemDenB at 12 and both RetSemDenP and this at 0, RetSemDenP
// becomes 12 and this one takes 12 from it. The table lists it after RetSemDenP, and that order
// has to stay.
inline constexpr ParamDef RetSemDenD{"RetSemDenD",
                                     "PrfDenomina_4",
                                     Scope::Run,
                                     "denominators",
                                     "No",
                                     Storage::Whole,
                                     0,
                                     ConceptSource::Cpt,
                                     Fallback::NonPositiveIs,
                                     "RetSemDenP",
                                     "Fourth denominator in months (exempt income)."};
inline constexpr ParamDef RetSemDev{"RetSemDev",
                                    "RetSemDev",
                                    Scope::Run,
                                    "income base",
                                    "AG",
                                    Storage::Text,
                                    4,
                                    ConceptSource::Cpt,
                                    Fallback::None,
                                    "",
                                    "Grouping of accrued income; blank = none."};

// ---- per-employee parameters of the employee loop
inline constexpr ParamDef Ret_VerEMR{"Ret:VerEMR",
                                     "Ret:VerEMR",
                                     Scope::Employee,
                                     "employee loop",
                                     "No",
                                     Storage::CText,
                                     4,
                                     ConceptSource::TabC,
                                     Fallback::None,
                                     "",
                                     "\"S\" = count earlier service periods of the employee (EMR rows)."};
// One character decides: SI is cut to S and also holds back the write. With blank the employee row
// is updated, so writing is the default.
inline constexpr ParamDef RetSinActEMP{
    "RetSinActEMP",
    "RetSinActEMP",
    Scope::Employee,
    "result application",
    "No",
    Storage::Text,
    1,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "\"S\" or \"V\" = calculate and report but do not write the employee row back."};
// The single character makes the options exclude one another: a text of SC is cut to S, and C is
// lost. There is no fallback, so blank selects none of the five.
inline constexpr ParamDef RetSemPm1Ps4{
    "RetSemPm1Ps4",
    "RetSemPm1Ps4",
    Scope::Employee,
    "result application",
    "No",
    Storage::Text,
    1,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "Rule for employees of procedure 1: \"S\" leave out, \"C\" calculate without update, \"N\" report 0, "
    "\"A\" move to procedure 2 after RettopProc1 days, \"E\" move in the December run."};
// Truncated before the test: 0.9 becomes 0 and so 360, while 1.9 becomes 1 and stands.
inline constexpr ParamDef RettopProc1{
    "RettopProc1",
    "RettopProc1",
    Scope::Employee,
    "result application",
    "No",
    Storage::Whole,
    0,
    ConceptSource::Cpt,
    Fallback::NonPositiveIs,
    "360",
    "Days of service after which an employee of procedure 1 moves to procedure 2 (option \"A\")."};
// Four characters are kept, so SI is held as SI and two blanks, which differs from S as a whole
// text.
inline constexpr ParamDef PRf_NPAG{
    "PRf:NPAG",
    "PRf:NPAG",
    Scope::Employee,
    "employee loop",
    "No",
    Storage::Text,
    4,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "\"S\" (upper case) = the withholding is calculated by another process: the employee is skipped."};
// A positive value outlasts the employee it was read for: if one employee gets 7 and the next gets
// 0, the next still works with 7. Results can therefore depend on the order of the employees.
inline constexpr ParamDef PRF_Vrb_Sld_A{
    "PRF:Vrb_Sld_A",
    "PRFVrb_Sld_A",
    Scope::Employee,
    "employee loop",
    "No",
    Storage::Whole,
    0,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "Greater than 0: replaces the profile's prepaid-health work variable PRF.VRB_SLD (kept for the "
    "following employees)."};
// Carried over to later employees in the same way as PRF_Vrb_Sld_A, but asked for with class AG,
// so neither entry can be copied from the other unchanged.
inline constexpr ParamDef PRF_N_Var_Trab_A{
    "PRF:N_Var_Trab_A",
    "PRFN_Var_Trab_A",
    Scope::Employee,
    "employee loop",
    "AG",
    Storage::Whole,
    0,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "Greater than 0: replaces the profile's housing-interest work variable PRF.N_VAR_TRAB (kept for the "
    "following employees)."};
// A declared 1200 means 1200 for the whole window with S, and 1200 for each month without it. The
// text is kept in 5 characters, so SI stays distinct from S.
inline constexpr ParamDef PRF_VarAnual{
    "PRF:VarAnual",
    "PRF:VarAnual",
    Scope::Employee,
    "declared deductions",
    "AG",
    Storage::Text,
    5,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "\"S\" = declared deductions are amounts of the whole window; otherwise monthly amounts."};
inline constexpr ParamDef RetTipAu{"RetTipAu",
                                   "RetTipAu",
                                   Scope::Employee,
                                   "absence adjustment",
                                   "No",
                                   Storage::Text,
                                   4,
                                   ConceptSource::Cpt,
                                   Fallback::BlankBecomes,
                                   "M",
                                   "Absence type handed to the absence count."};
inline constexpr ParamDef RteAgrup_Cpt_Au{"RteAgrup_Cpt_Au",
                                          "RteAgrup_Cpt_Au",
                                          Scope::Employee,
                                          "absence adjustment",
                                          "AG",
                                          Storage::Text,
                                          4,
                                          ConceptSource::Cpt,
                                          Fallback::None,
                                          "",
                                          "Grouping of the absence concepts (their CANTIDAD are days)."};
// A day number and an ISO date end up as the same kind of stored value, so comparisons with other
// dates need no second form. The trace shows it as PrfFechaCorte, not under its parameter name.
inline constexpr ParamDef RetFechaCorte{"RetFechaCorte",
                                        "PrfFechaCorte",
                                        Scope::Employee,
                                        "denominators",
                                        "No",
                                        Storage::Date,
                                        0,
                                        ConceptSource::Cpt,
                                        Fallback::None,
                                        "",
                                        "Cut-off date splitting the window in two shares; 0 or blank = no split."};
// Matters only when RetFechaCorte splits the window. With a denominator of 12, S leaves 12 for
// each of the two shares.
inline constexpr ParamDef RetSinDivDen{"RetSinDivDen",
                                       "RetSinDivDen",
                                       Scope::Employee,
                                       "denominators",
                                       "No",
                                       Storage::Text,
                                       1,
                                       ConceptSource::Cpt,
                                       Fallback::None,
                                       "",
                                       "\"S\" (either case) = both shares of a split keep the whole denominator."};
inline constexpr ParamDef RteBaseMes{"RteBaseMes",
                                     "RteBaseMes",
                                     Scope::Employee,
                                     "employee loop",
                                     "No",
                                     Storage::CText,
                                     4,
                                     ConceptSource::Cpt,
                                     Fallback::None,
                                     "",
                                     "Monthly-base setting; shown in the trace only."};
// Zero is the off switch, so a fallback would remove it. At 30 an employee with 29 days is skipped
// and one with 30 is kept; 0.5 is truncated to 0 and tests nothing.
inline constexpr ParamDef RteTopDias{
    "RteTopDias",
    "RteTopDias",
    Scope::Employee,
    "employee loop",
    "No",
    Storage::Whole,
    0,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "Minimum days of service in the period; fewer = the employee is skipped; 0 = no test."};
// One letter serves two counts, and C has its own meaning in only one of them: elsewhere it is
// simply a letter other than J, which gives 30-day months.
inline constexpr ParamDef Prf_TipCld{
    "Prf:TipCld",
    "Prf:TipCld",
    Scope::Employee,
    "denominators",
    "No",
    Storage::Text,
    1,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "Calendar: \"J\" (either case) = calendar days, other = 30-day months; \"C\" = 30-day months in the "
    "service-period count."};
// Counted in UVT, so it needs the UVT amount before it can be set against pesos. As a Double it
// keeps fractions: 0.5 stays 0.5 and blocks the fallback, where a Whole would become 0.
inline constexpr ParamDef TopDed{"TopDed",
                                 "TopDed",
                                 Scope::Employee,
                                 "legal cap",
                                 "No",
                                 Storage::Double,
                                 0,
                                 ConceptSource::Cpt,
                                 Fallback::NonPositiveIs,
                                 "3800",
                                 "Legal maximum of the mandatory contributions, in UVT."};
// An index and not an amount: 0 is the value for no declaration and must stay without fallback.
// The read uses the concept held in GLO:TAB_C, unlike TopDed just before it.
inline constexpr ParamDef PRF_Vrb_Dep{
    "PRF:Vrb_Dep",
    "PRF:Vrb_Dep",
    Scope::Employee,
    "declared deductions",
    "No",
    Storage::Short,
    0,
    ConceptSource::TabC,
    Fallback::None,
    "",
    "Number of the work variable (VTR) declaring dependents; 0 = no dependents deduction."};
inline constexpr ParamDef PrfFechaCorteE{
    "PrfFechaCorteE",
    "PrfFechaCorteE",
    Scope::Employee,
    "exempt income",
    "No",
    Storage::Date,
    0,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "Cut-off date of the exempt income (UVT of the year before up to it); 0 = none."};

// ---- bonus exclusion and integral-salary factor
inline constexpr ParamDef RetTipDivTik{
    "RetTipDivTik",
    "RetTipDivTik",
    Scope::Employee,
    "bonus exclusion",
    "No",
    Storage::Text,
    5,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "Divisor of the bonuses: \"2\" = second denominator, \"3\" = health denominator, other = income "
    "denominator."};
// Overrides RetTipDivTik: with 2 chosen there and 6.5 here, the bonuses are divided by 6.5. At 0
// the choice made there stands, so 0 must not get a fallback.
inline constexpr ParamDef RetDivTik{"RetDivTik",
                                    "RetDivTik",
                                    Scope::Employee,
                                    "bonus exclusion",
                                    "No",
                                    Storage::Double,
                                    0,
                                    ConceptSource::Cpt,
                                    Fallback::None,
                                    "",
                                    "A fixed divisor of the bonuses; greater than 0 replaces the choice above."};
// Blank turns off the bonus cap along with the wage test, which leaves the measures and unit
// counts of both caps nothing to act on.
inline constexpr ParamDef RetAgBaseTik{
    "RetAgBaseTik",
    "RetAgBaseTik",
    Scope::Employee,
    "bonus exclusion",
    "No",
    Storage::Text,
    4,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "Grouping of the wage base tested against the wage cap; blank = no test and no cap."};
// Blank becomes S, so the reduction is on by default and needs another letter, such as N, to be
// turned off.
inline constexpr ParamDef RetFactPres{"RetFactPres",
                                      "RetFactPres",
                                      Scope::Employee,
                                      "bonus exclusion",
                                      "No",
                                      Storage::Text,
                                      5,
                                      ConceptSource::Cpt,
                                      Fallback::BlankBecomes,
                                      "S",
                                      "\"S\" = reduce the wage base of an integral salary by its benefit share."};
// Measure and count work together: the wage cap is RetNSalTopeBas units of the measure named here.
// With this blank and the count at 0, both fallbacks apply and the cap is 310 UVT. The longest
// word, Convencional, has 12 letters and fits into 20.
inline constexpr ParamDef RetSalTopeBas{
    "RetSalTopeBas",
    "RetSalTopeBas",
    Scope::Employee,
    "bonus exclusion",
    "No",
    Storage::Text,
    20,
    ConceptSource::Cpt,
    Fallback::BlankBecomes,
    "UVT",
    "Measure of the wage cap: \"Convencional\", \"Legal\", \"Empresa\", \"Informado\" or \"UVT\"."};
// The count is not an amount: 310 units of 1000 each give 310000. It is read with the copy in
// GLO:TAB_C and its measure with CPT:Concepto, so the two reads use the same concept only while
// the copy is current.
inline constexpr ParamDef RetNSalTopeBas{"RetNSalTopeBas",
                                         "RetNSalTopeBas",
                                         Scope::Employee,
                                         "bonus exclusion",
                                         "No",
                                         Storage::Double,
                                         0,
                                         ConceptSource::TabC,
                                         Fallback::NonPositiveIs,
                                         "310",
                                         "Number of units of the wage cap."};
// The text 5000000 is stored as 50000. There is no fallback, so a 0 stays 0; the default counts of
// 310 and 41 do not stand in for a unit amount.
inline constexpr ParamDef RetTopTik{"RetTopTik",
                                    "RetTopTik",
                                    Scope::Employee,
                                    "bonus exclusion",
                                    "No",
                                    Storage::DecimalDiv100,
                                    0,
                                    ConceptSource::Cpt,
                                    Fallback::None,
                                    "",
                                    "Amount of one unit for the measure \"Informado\" (written in hundredths)."};
// Chosen apart from RetSalTopeBas, so the wage test may use Legal and the bonus cap UVT. Blank
// gives UVT whatever the other measure is.
inline constexpr ParamDef RetSalTopeTik{"RetSalTopeTik",
                                        "RetSalTopeTik",
                                        Scope::Employee,
                                        "bonus exclusion",
                                        "No",
                                        Storage::Text,
                                        20,
                                        ConceptSource::Cpt,
                                        Fallback::BlankBecomes,
                                        "UVT",
                                        "Measure of the bonus cap (same words as RetSalTopeBas)."};
// Goes with RetSalTopeTik: at the defaults of both, a monthly bonus is taken out up to 41 UVT and
// the rest stays in the income.
inline constexpr ParamDef RetNSalTopeTik{"RetNSalTopeTik",
                                         "RetNSalTopeTik",
                                         Scope::Employee,
                                         "bonus exclusion",
                                         "No",
                                         Storage::Double,
                                         0,
                                         ConceptSource::TabC,
                                         Fallback::NonPositiveIs,
                                         "41",
                                         "Number of units of the bonus cap (monthly bonus taken out at most)."};

// ---- mandatory pension contributions
inline constexpr ParamDef RetTopeDedObl{
    "RetTopeDedObl",
    "RetTopeDedObl",
    Scope::Employee,
    "pension contributions",
    "No",
    Storage::Text,
    1,
    ConceptSource::Cpt,
    Fallback::BlankBecomes,
    "S",
    "\"S\" (upper case) = cap the contributions at PRF.PRC_OBL percent of the income; other = no cap."};

// ---- mandatory health contribution
inline constexpr ParamDef PrfAgrup_Cpt_Sl{"PrfAgrup_Cpt_Sl",
                                          "PrfAgrup_Cpt_SL",
                                          Scope::Employee,
                                          "health contribution",
                                          "No",
                                          Storage::Text,
                                          4,
                                          ConceptSource::Cpt,
                                          Fallback::None,
                                          "",
                                          "Grouping of the mandatory health contribution; blank = none."};
// Names a place to write to, not a value. The text is cut at 35 characters, so a longer name would
// no longer match the variable it was meant for.
inline constexpr ParamDef Prf_VaribSldObl{
    "Prf:VaribSldObl",
    "Prf:VaribSldObl",
    Scope::Employee,
    "health contribution",
    "No",
    Storage::Text,
    35,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "Employee variable (EMV) that receives the monthly health contribution; blank = nothing stored."};
// The fallback depends on the employee, so it is given in words and the step has to work it out.
inline constexpr ParamDef Prf_Fechaini{"Prf:Fechaini",
                                       "Prf:Fechaini",
                                       Scope::Employee,
                                       "health contribution",
                                       "No",
                                       Storage::Date,
                                       0,
                                       ConceptSource::Cpt,
                                       Fallback::NonPositiveIs,
                                       "the employee's window start",
                                       "Start of the health window."};
// Shares its run variable with Prf_FechafinN, which is read later. The end has to be settled,
// fallback included, before the entry date can be compared with it for Prf_VerPerAct.
inline constexpr ParamDef Prf_Fechafin{
    "Prf:Fechafin",     "Prf:Fechafin",          Scope::Employee,  "health contribution",      "No", Storage::Date, 0,
    ConceptSource::Cpt, Fallback::NonPositiveIs, "the period end", "End of the health window."};
// With a window of days 100 to 280, an entry on day 150 moves the start to 150, and under S an
// entry on day 50 leaves it at 100.
inline constexpr ParamDef Prf_NoVerAnt{
    "Prf:NoVerAnt",
    "Prf:NoVerAnt",
    Scope::Employee,
    "health contribution",
    "No",
    Storage::Text,
    5,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "\"S\" = move the health window start to the entry date only when it lies inside the window."};
inline constexpr ParamDef Prf_SldVlrCero{"Prf:SldVlrCero",
                                         "Prf:SldVlrCero",
                                         Scope::Employee,
                                         "health contribution",
                                         "No",
                                         Storage::Text,
                                         5,
                                         ConceptSource::Cpt,
                                         Fallback::None,
                                         "",
                                         "\"S\" (either case) = go on with a health amount of 0."};
// Tied to the next entry: Prf_FechafinN matters only with S here and an entry date beyond the end.
// With the end at day 280, an entry on day 300 meets the test and one on day 280 does not.
inline constexpr ParamDef Prf_VerPerAct{
    "Prf:VerPerAct",
    "Prf:VerPerAct",
    Scope::Employee,
    "health contribution",
    "No",
    Storage::Text,
    4,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "\"S\" = when the entry date lies after the window end, take the end from Prf:FechafinN."};
// The trace name is that of Prf_Fechafin, so the same name can stand for either parameter. No
// fallback applies: a 0 is not replaced by the period end as it is there.
inline constexpr ParamDef Prf_FechafinN{"Prf:FechafinN",
                                        "Prf:Fechafin",
                                        Scope::Employee,
                                        "health contribution",
                                        "No",
                                        Storage::Date,
                                        0,
                                        ConceptSource::Cpt,
                                        Fallback::None,
                                        "",
                                        "Replacement end of the health window (with Prf:VerPerAct \"S\")."};
// Set in pesos, so no UVT amount enters it: at 500000, a monthly contribution of 620000 is cut to
// 500000.
inline constexpr ParamDef RetTopeSalud{"RetTopeSalud",
                                       "RetTopeSalud",
                                       Scope::Employee,
                                       "health contribution",
                                       "No",
                                       Storage::Double,
                                       0,
                                       ConceptSource::Cpt,
                                       Fallback::None,
                                       "",
                                       "Monthly cap of the health contribution in pesos; 0 or less = no cap."};

// ---- health deductions by grouping (traced only)
inline constexpr ParamDef PrfAgr_Ded_Sl{"PrfAgr_Ded_Sl",
                                        "PrfAgr_Ded_SL",
                                        Scope::Employee,
                                        "health deductions",
                                        "No",
                                        Storage::Text,
                                        4,
                                        ConceptSource::Cpt,
                                        Fallback::None,
                                        "",
                                        "Grouping of health deductions; shown in the trace only; blank = none."};

// ---- declared deductions
inline constexpr ParamDef RetAgrupBaseViv{
    "RetAgrupBaseViv",
    "RetAgrupBaseViv",
    Scope::Employee,
    "declared deductions",
    "No",
    Storage::Text,
    4,
    ConceptSource::Cpt,
    Fallback::None,
    "",
    "Grouping carrying housing-loan interest; a positive total replaces the declared value."};
// With Denom_2$ at 12 the default is 1200 UVT. A given value replaces the whole product and not
// just the factor 100, so it has to cover the window's months already.
inline constexpr ParamDef RetTopViv{"RetTopViv",
                                    "RetTopViv",
                                    Scope::Employee,
                                    "declared deductions",
                                    "No",
                                    Storage::Double,
                                    0,
                                    ConceptSource::Cpt,
                                    Fallback::NonPositiveIs,
                                    "100 x Denom_2$",
                                    "Housing-interest cap in UVT."};
// With Denom_2$ at 12 the default is 192 UVT. Writing 16 in the policy gives a cap of 16 UVT,
// since a given value is not multiplied.
inline constexpr ParamDef TopSalud{"TopSalud",
                                   "TopSalud",
                                   Scope::Employee,
                                   "declared deductions",
                                   "No",
                                   Storage::Double,
                                   0,
                                   ConceptSource::TabCNoFlag,
                                   Fallback::NonPositiveIs,
                                   "16 x Denom_2$",
                                   "Prepaid-health cap in UVT."};
// With Denom_2$ at 12 the default is 384 UVT. It limits the deduction whose share PorcDep sets, so
// a change to one should be checked against the other.
inline constexpr ParamDef TopDepend{"TopDepend",
                                    "TopDepend",
                                    Scope::Employee,
                                    "declared deductions",
                                    "No",
                                    Storage::Double,
                                    0,
                                    ConceptSource::TabCNoFlag,
                                    Fallback::NonPositiveIs,
                                    "32 x Denom_2$",
                                    "Dependents cap in UVT."};
// Scaled on storing: 10 in the policy becomes 0.1, the same as the fallback, which is on the
// stored scale and is not divided again. On a gross income of 5000000 that gives 500000 before the
// cap in TopDepend.
inline constexpr ParamDef PorcDep{"PorcDep",
                                  "PorcDep",
                                  Scope::Employee,
                                  "declared deductions",
                                  "No",
                                  Storage::DecimalDiv100,
                                  0,
                                  ConceptSource::TabCNoFlag,
                                  Fallback::NonPositiveIs,
                                  "0.1",
                                  "Share of the gross income deducted for dependents, in percent."};
// Neither the label nor its default DV moves an amount; whether dependents are deducted at all is
// set by PRF_Vrb_Dep.
inline constexpr ParamDef Ret_DenDep{"Ret:DenDep",
                                     "Ret:DenDep",
                                     Scope::Employee,
                                     "declared deductions",
                                     "No",
                                     Storage::Text,
                                     4,
                                     ConceptSource::TabCNoFlag,
                                     Fallback::BlankBecomes,
                                     "DV",
                                     "Dependents label; shown in the trace only."};

// ---- exempt income
inline constexpr ParamDef Prf_TipExe{"Prf:TipExe",
                                     "Prf:TipExe",
                                     Scope::Employee,
                                     "exempt income",
                                     "No",
                                     Storage::Text,
                                     15,
                                     ConceptSource::Cpt,
                                     Fallback::None,
                                     "",
                                     "Exempt-income label; shown in the trace only."};
// Divided by 100 on storing, so a text of 25 is held as 0.25. It does not change the exempt
// income, even when PrfFechaCorteE sets a cut-off date.
inline constexpr ParamDef RetExcAnt{"RetExcAnt",
                                    "PrfRetExcAnt",
                                    Scope::Employee,
                                    "exempt income",
                                    "No",
                                    Storage::DecimalDiv100,
                                    0,
                                    ConceptSource::Cpt,
                                    Fallback::None,
                                    "",
                                    "Exempt percentage before the cut-off date; shown in the trace only."};
// Multiplied on storing: 100000 in the policy is 10000000 pesos. The fallback is already in pesos
// and is not multiplied again: a UVT of 50000 gives 240 x 50000, or 12000000.
inline constexpr ParamDef RetTopeExn{"RetTopeExn",
                                     "RetTopeExn",
                                     Scope::Employee,
                                     "exempt income",
                                     "No",
                                     Storage::DecimalMul100,
                                     0,
                                     ConceptSource::Cpt,
                                     Fallback::NonPositiveIs,
                                     "240 x UVT",
                                     "Monthly cap of the exempt income in pesos, written in hundreds."};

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
    param::Prf_TipExe,      param::RetExcAnt,       param::RetTopeExn,
};

}  // namespace srfs
