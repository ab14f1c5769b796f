// The employee filter's grammar: what selecting employees needs is read,
// everything else is refused at the place where it stands.

#include <gtest/gtest.h>

#include <string>

#include "host/filter.h"

namespace srfs::test {
namespace {

using host::checkFilterGrammar;
using Cause = host::FilterVerdict::Cause;

// Each test hands filter texts to checkFilterGrammar and reads the verdict it returns: accepted or
// not, and if refused, the cause, the place and the offending piece of text. The first test lists
// what must pass, the second what must be refused and where, the third how deep a filter may nest.
TEST(FilterGrammar, AcceptsWhatASelectionNeeds) {
    // The edges matter here: an empty filter and one of spaces alone both pass, a doubled quote as
    // in 'O''Brien' stays inside its text, and tab, CR and LF may separate words. In C++ '%\\_%'
    // is a single backslash before the underscore.
    const char* const accepted[] = {
        "",
        "   ",
        "EMP.EMPLEADO = '1001'",
        "empleado <> '1003' AND NOT (nomina = 'Q' OR nomina = 'M')",
        "EMP.EMPLEADO = '1001' OR EMP.EMPLEADO = '1020'",
        "EMPLEADO IN ('1001', '1002') AND PORC_RFTE NOT IN (0, -1.5, +2e3)",
        "APELLIDOS LIKE 'G%' ESCAPE '!' AND NOMBRES NOT LIKE '%\\_%'",
        "PORC_RFTE BETWEEN 0 AND 10.5 AND FACT_PREST NOT BETWEEN .5 AND 1",
        "F_ANTIGUEDAD IS NOT NULL AND COD_AUX IS NULL",
        "upper(trim(APELLIDOS)) LIKE 'GÓMEZ%' AND length(rtrim(ltrim(NOMBRES))) > 3",
        "substr(EMPLEADO, 1, 2) = '10' AND abs(PORC_RFTE - 1) * 2 / 3 >= 0",
        "coalesce(F_ANTIGUEDAD, '') || 'x' <> 'x'",
        "NOMBRES = 'O''Brien'\tAND\r\nESTADO != 'R'",
        "1 = 1",
        "NOT NOT -PORC_RFTE < 0",
    };
    for (const char* f : accepted) {
        const host::FilterVerdict v = checkFilterGrammar(f);
        // EXPECT lets the loop go on after a failure, so one run names every filter wrongly
        // refused, with its place.
        EXPECT_TRUE(v.accepted()) << f << ": refused at " << v.position << " '" << v.what << "'";
    }
}

TEST(FilterGrammar, RefusesEverythingElseWithItsPlace) {
    struct Case {
        const char* filter;
        Cause cause;
        // Counted from 1 and in characters, not bytes: in "NOMBRES = 'Ñ' AND ñ = 1" the ñ is at
        // 19, though the two-byte Ñ before it puts it at byte 20.
        std::size_t position;
        // Empty when the filter ends too early; the position is then one past the end, as 11 for
        // the ten characters of "EMPLEADO =".
        const char* what;
    };
    // The cause depends on what follows a word: EXISTS before a parenthesis is refused as a
    // function, CASE as a word. An unclosed text is placed at its opening quote, a foreign table
    // at its own name, an unknown column after the "EMP." prefix, hence 5 for SALARIO.
    const Case refused[] = {
        {"1=1; DELETE FROM EMP", Cause::Character, 4, ";"},
        {"EMPLEADO = '1001' -- only her", Cause::Comment, 19, "--"},
        {"EMPLEADO = '1001' /* x */", Cause::Comment, 19, "/*"},
        {"EMPLEADO = 'abc", Cause::UnclosedText, 12, "'"},
        {"lo_creat(-1) > 0", Cause::Function, 1, "lo_creat"},
        {"pg_terminate_backend(1) IS NULL", Cause::Function, 1, "pg_terminate_backend"},
        {"length(randomblob(900000000)) > 0", Cause::Function, 8, "randomblob"},
        {"pragma_table_info('EMP') IS NULL", Cause::Function, 1, "pragma_table_info"},
        {"(select pg_sleep(30)) IS NOT NULL", Cause::Word, 2, "select"},
        {"EMPLEADO IN (SELECT EMPLEADO FROM MOV)", Cause::Word, 14, "SELECT"},
        {"EXISTS (SELECT 1)", Cause::Function, 1, "EXISTS"},
        {"CASE WHEN 1 THEN 1 END = 1", Cause::Word, 1, "CASE"},
        {"EMPLEADO GLOB '1*'", Cause::Trailing, 10, "GLOB"},
        {"MOV.VALOR > 0", Cause::OtherTable, 1, "MOV"},
        {"EMP.SALARIO > 0", Cause::UnknownColumn, 5, "SALARIO"},
        {"rowid > 0", Cause::UnknownColumn, 1, "rowid"},
        {"\"EMPLEADO\" = '1'", Cause::Character, 1, "\""},
        {"EMPLEADO = ?", Cause::Character, 12, "?"},
        {"EMPLEADO = $1", Cause::Character, 12, "$"},
        {"EMPLEADO == '1'", Cause::Character, 10, "=="},
        {"EMPLEADO = E'\\x41'", Cause::Word, 12, "E'"},
        {"EMPLEADO = X'41'", Cause::Word, 12, "X'"},
        {"PORC_RFTE > 0x10", Cause::Expected, 13, "0x10"},
        {"EMPLEADO = = 3", Cause::Expected, 12, "="},
        {"EMPLEADO =", Cause::Expected, 11, ""},
        {"EMPLEADO IN (NOMBRES)", Cause::Expected, 14, "NOMBRES"},
        {"EMPLEADO = '1' '2'", Cause::Trailing, 16, "'2'"},
        {"NOMBRES = 'Ñ' AND ñ = 1", Cause::Character, 19, "ñ"},
        {"\t\r", Cause::Expected, 3, ""},
    };
    for (const Case& c : refused) {
        const host::FilterVerdict v = checkFilterGrammar(c.filter);
        EXPECT_EQ(v.cause, c.cause) << c.filter;
        EXPECT_EQ(v.position, c.position) << c.filter;
        EXPECT_EQ(v.what, c.what) << c.filter;
    }
}

// Nesting is bounded, so no filter can run the reader out of stack.
TEST(FilterGrammar, DeepNestingIsRefusedNotFollowed) {
    // Sixty levels must still pass, so a lower bound on nesting would break this line.
    EXPECT_TRUE(checkFilterGrammar(std::string(60, '(') + "1=1" + std::string(60, ')')).accepted());
    const std::string deep = std::string(100000, '(') + "1=1" + std::string(100000, ')');
    const host::FilterVerdict v = checkFilterGrammar(deep);
    EXPECT_EQ(v.cause, Cause::TooDeep);
    std::string signs;
    // The space keeps the signs apart; "--" would be refused as a comment before depth counted.
    for (int i = 0; i < 1000; ++i) signs += "- ";
    EXPECT_EQ(checkFilterGrammar(signs + "1 = 1").cause, Cause::TooDeep);
    EXPECT_EQ(checkFilterGrammar("NOT " +
                                 [] {
                                     // Function calls nest by another path than parentheses and
                                     // signs, so a thousand of them must meet the bound too.
                                     std::string s;
                                     for (int i = 0; i < 1000; ++i) s += "upper(";
                                     return s + "'a'" + std::string(1000, ')') + " = 'A'";
                                 }())
                  .cause,
              Cause::TooDeep);
}

}  // namespace
}  // namespace srfs::test
