// The shape of the service-period statement, learned from one employee's
// text and used to predict the exact text for the employees after him.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/postgres/pg_ahead.h"

namespace {

using srfs::host::pg::plainLiteral;
using srfs::host::pg::StatementShape;

// Teaches a StatementShape one statement with its employee code, then asks it for the text with
// another code. The double blanks and the blank-filled code matter, because a prediction has to
// equal the real statement character for character. learn() must succeed before predict() gives
// any text.
const char* const kRules = "SELECT * FROM EMR  WHERE  EMR.EMPLEADO = '1001    ' ORDER BY EMR.F_ANTIGUEDAD";

TEST(StatementShape, IsLearnedOnlyFromACodeFoundOnceAsAPlainLiteral) {
    struct Case {
        const char* what;
        std::string statement, code;
        bool learned;
    };
    // '1001' is not found in the rules' statement because its closing quote would have to follow
    // the last digit, where blanks stand. Two matches are refused as well, since the varying place
    // would be ambiguous. A code of blanks is still a valid literal.
    const Case cases[] = {
        {"the rules' statement", kRules, "1001    ", true},
        {"code without its blank fill", kRules, "1001", false},
        {"code not in the statement", kRules, "1002    ", false},
        {"second occurrence", "SELECT * FROM EMR WHERE EMPLEADO = 'A' OR COD_AUX = 'A'", "A", false},
        {"occurrences that overlap", "SELECT '''A'''A''' FROM EMR", "A'", false},
        {"code with a quote", "SELECT * FROM EMR WHERE EMPLEADO = 'O''NEIL'", "O'NEIL", false},
        {"blank code", "SELECT * FROM EMR WHERE EMPLEADO = '  '", "  ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StatementShape s;
        EXPECT_EQ(s.learn(c.statement, c.code), c.learned);
        EXPECT_EQ(s.known(), c.learned);
        // Predicting with the code just learned must rebuild the source statement unchanged.
        if (c.learned) { EXPECT_EQ(s.predict(c.code), c.statement); }
    }
}

TEST(StatementShape, PredictsTheExactTextForAnotherCodeOrNothing) {
    StatementShape s;
    EXPECT_EQ(s.predict("1002    "), std::nullopt);
    ASSERT_TRUE(s.learn(kRules, "1001    "));
    EXPECT_EQ(s.predict("1002    "),
              std::string("SELECT * FROM EMR  WHERE  EMR.EMPLEADO = '1002    ' ORDER BY EMR.F_ANTIGUEDAD"));
    EXPECT_EQ(s.predict("D'ARCY  "), std::nullopt);
    EXPECT_EQ(plainLiteral("D'ARCY"), std::nullopt);
    EXPECT_EQ(plainLiteral("A\\B"), std::string("'A\\B'"));
    // A failed learning forgets the shape learned before.
    EXPECT_FALSE(s.learn(kRules, "9999    "));
    // This code was predicted a moment ago, so an answer here would come from the old shape.
    EXPECT_EQ(s.predict("1002    "), std::nullopt);
}

}  // namespace
