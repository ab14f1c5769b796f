// What the host program puts in front of the SQLite host for one run: a
// parameter override, so that `explain` traces one employee without touching
// PAR.
#pragma once

#include <map>
#include <string>

#include "host/context.h"
#include "host/text.h"

namespace srfs::cli {

// A value written as an SQL literal: in single quotes, every quote doubled.
inline std::string sqlLiteral(std::string_view v) {
    std::string r = "'";
    for (char c : v) {
        r += c;
        if (c == '\'') r += '\'';
    }
    return r + "'";
}

// Answers the parameter reader from a map of overrides (names upper-cased,
// compared ignoring letter case and trailing blanks) and passes every other
// request to the host.
class OverrideServices : public host::PayrollServices {
public:
    OverrideServices(host::PayrollServices& inner, std::map<std::string, std::string> overrides)
        : inner_(inner), overrides_(std::move(overrides)) {}

    std::string VARCPTGEN(std::string_view name, std::string_view c1, std::string_view c2,
                          std::string_view conceptCode, bool flag) override {
        if (!overrides_.empty()) {
            auto it = overrides_.find(rtupper(name));
            if (it != overrides_.end()) return it->second;
        }
        return inner_.VARCPTGEN(name, c1, c2, conceptCode, flag);
    }
    std::string LEERESSO_P(std::string_view t, std::string_view y) override { return inner_.LEERESSO_P(t, y); }
    double O_SALPRO(std::string_view a, std::string_view b, std::string_view c, std::string_view g, DayNumber f,
                    DayNumber l) override {
        return inner_.O_SALPRO(a, b, c, g, f, l);
    }
    double O_REVAPE(std::string_view g, DayNumber f, DayNumber l, std::string_view t, std::uint8_t d) override {
        return inner_.O_REVAPE(g, f, l, t, d);
    }
    std::uint8_t O_TABIMP(std::string_view c, double b) override { return inner_.O_TABIMP(c, b); }
    double LEERVRBTRB(std::uint8_t n) override { return inner_.LEERVRBTRB(n); }
    std::string FNSQLFMT(std::string_view v) override { return inner_.FNSQLFMT(v); }
    int groupingHasConcepts(std::string_view g) override { return inner_.groupingHasConcepts(g); }
    std::string employeeStoredFault() const override { return inner_.employeeStoredFault(); }

private:
    host::PayrollServices& inner_;
    std::map<std::string, std::string> overrides_;
};

}  // namespace srfs::cli
