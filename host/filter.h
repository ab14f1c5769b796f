// The employee filter as a user types it: a condition over the employee
// table that can only select. The host reads it against a small grammar
// before the rules append it to their selection, so that the same text means
// the same on every database and can never write, wait, call the server's own
// functions or read another table.
//
//   condition := and-part { OR and-part }
//   and-part  := not-part { AND not-part }
//   not-part  := NOT not-part | test
//   test      := value [ compare value
//                      | [NOT] BETWEEN value AND value
//                      | [NOT] IN ( literal { , literal } )
//                      | [NOT] LIKE value [ ESCAPE literal ]
//                      | IS [NOT] NULL ]
//   compare   := = | <> | != | < | <= | > | >=
//   value     := term { ( + | - | * | / | || ) term }
//   term      := [ - | + ] ( column | literal | function ( value { , value } ) | ( condition ) )
//   column    := [ EMP . ] a column of EMP
//   literal   := 'text' ('' inside for a quote) | number | NULL
//   function  := trim | ltrim | rtrim | upper | lower | substr | length | abs | coalesce
//
// Words are read without regard to case; blanks, tabs and line ends separate
// them. A backslash in a text is a plain character on both databases (the
// server connections keep standard_conforming_strings on). Everything else (a subquery, another table, a comment,
// ';', a function not in the list, a quoted name, a parameter) is refused with the place where it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace srfs::host {

struct FilterVerdict {
    enum class Cause {
        None,           // accepted
        Character,      // a character no part of the grammar uses (';', '"', '$', '?', ...)
        Comment,        // "--" or "/*"
        UnclosedText,   // a text literal without its closing quote
        UnknownColumn,  // a name that is not a column of EMP
        OtherTable,     // a name qualified by another table than EMP
        Function,       // a function outside the short list
        Word,           // a word of SQL the grammar does not take (SELECT, CASE, GLOB, ...)
        Expected,       // something else stands where a value, an operator or a ')' must
        TooDeep,        // parentheses or functions nested deeper than the limit
        Trailing,       // text after a whole condition
    };
    Cause cause = Cause::None;
    std::size_t position = 0;  // 1-based character (not byte) where the refused part starts
    std::string what;          // the refused word or character, as typed ("" at the end)

    bool accepted() const { return cause == Cause::None; }
};

// Reads a filter; a blank filter is accepted.
FilterVerdict checkFilterGrammar(std::string_view filter);

// The columns of the employee table a filter may name.
bool isEmployeeColumn(std::string_view name);

}  // namespace srfs::host
