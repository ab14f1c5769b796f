// The screen numbers in the user's locale: grouping, decimals, the percent
// sign, rounding as the number fields round, and the locale taken from the
// environment as the C library would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "cli/numbers.h"

namespace srfs::cli {
namespace {

TEST(ScreenNumbers, AmountsAndPercentagesInEachLocalesForm) {
    struct Case {
        const char* locale;
        double value;
        int decimals;
        const char* amount;
        const char* percent;
    };
    const Case cases[] = {
        {"es_CO", 1234567.5, 2, "1.234.567,50", "1.234.567,50 %"},
        {"es_CO", 14.49, 2, "14,49", "14,49 %"},
        {"es_CO", -39000000, 2, "-39.000.000,00", "-39.000.000,00 %"},
        {"es_CO", 5.2, 0, "5", "5 %"},
        {"en_US", 1234567.5, 2, "1,234,567.50", "1,234,567.50%"},
        {"en_US", 14.49, 2, "14.49", "14.49%"},
        // rounded as a field of that many decimals reads back: half away from zero
        {"es_CO", 7.455, 2, "7,46", "7,46 %"},
        {"es_CO", 2.675, 2, "2,68", "2,68 %"},
        {"es_CO", -2.675, 2, "-2,68", "-2,68 %"},
        {"es_CO", 0.125, 2, "0,13", "0,13 %"},
        // a value that rounds to zero carries no sign
        {"es_CO", -0.004, 2, "0,00", "0,00 %"},
        {"es_CO", 261333.33333333334, 2, "261.333,33", "261.333,33 %"},
        {"es_CO", 1e15, 0, "1.000.000.000.000.000", "1.000.000.000.000.000 %"},
        {"es_CO", std::numeric_limits<double>::quiet_NaN(), 2, "#", "#"},
        {"es_CO", std::numeric_limits<double>::infinity(), 2, "#", "#"},
        // an unknown locale falls back to ICU's root form rather than failing
        {"xx_YY", 1234.5, 1, "1234.5", "1234.5%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(screenAmount(c.value, c.decimals, c.locale), c.amount) << c.locale << " " << c.value;
        EXPECT_EQ(screenPercent(c.value, c.decimals, c.locale), c.percent) << c.locale << " " << c.value;
    }
}

TEST(ScreenNumbers, ScaledAmountsAreExact) {
    // 15 significant digits would round the last cent of this one
    EXPECT_EQ(screenScaled(9'999'999'999'999'999, 2, "es_CO"), "99.999.999.999.999,99");
    EXPECT_EQ(screenScaled(-123456750, 2, "es_CO"), "-1.234.567,50");
    EXPECT_EQ(screenScaled(0, 2, "es_CO"), "0,00");
    EXPECT_EQ(screenScaled(5, 0, "en_US"), "5");
}

class Environment {
public:
    Environment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Environment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ScreenNumbers, LocaleFromTheEnvironment) {
    struct Case {
        std::optional<std::string> all, numeric, lang;
        const char* locale;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "es_CO.UTF-8", "es_CO"},
        {std::nullopt, "de_DE.UTF-8@euro", "es_CO.UTF-8", "de_DE"},
        {"C", "es_CO.UTF-8", "es_CO.UTF-8", "en_US"},
        {"", "", "es_CO", "es_CO"},
        {std::nullopt, std::nullopt, std::nullopt, "en_US"},
        {std::nullopt, "POSIX", std::nullopt, "en_US"},
        {std::nullopt, std::nullopt, "C.UTF-8", "en_US"},
    };
    for (const Case& c : cases) {
        Environment all("LC_ALL", c.all), numeric("LC_NUMERIC", c.numeric), lang("LANG", c.lang);
        EXPECT_EQ(screenLocale(), c.locale) << c.lang.value_or("-");
    }
    Environment all("LC_ALL", std::nullopt), numeric("LC_NUMERIC", "es_CO.UTF-8");
    EXPECT_EQ(screenAmount(1234.5), "1.234,50");
    EXPECT_EQ(screenPercent(14.49), "14,49 %");
}

}  // namespace
}  // namespace srfs::cli
