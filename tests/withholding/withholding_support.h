// Shared set-up of the withholding tests: the 2016 withholding table and an
// employee whose amounts come from groupings answered by the in-memory host.
#pragma once

#include <map>
#include <string>

#include "tests/support/fixture.h"

namespace srfs::test {

inline constexpr const char* kTableClass = "RF16";
inline constexpr double kUvt2016 = 29753;

// 2016 table: up to 95 UVT 0 %; over 95 to 150: 19 % from 95; over 150 to
// 360: 28 % from 150 plus 10 UVT; over 360: 33 % from 360 plus 69 UVT. The
// open ends are wide enough for negative and huge bases.
inline void addBracket(MemoryServices& svc, std::string_view cls, double from, double to, double rate, double lower,
                       double add) {
    host::TimRecord t;
    t.CLASE = std::string(cls);
    t.DESDE_UVT = from;
    t.HASTA_UVT = to;
    t.TASA = rate;
    t.DESCUENTO_UVT = lower;
    t.ADICION_UVT = add;
    svc.brackets.push_back(t);
}

inline void load2016Table(MemoryServices& svc, std::string_view cls = kTableClass) {
    auto bracket = [&](double from, double to, double rate, double lower, double add) {
        addBracket(svc, cls, from, to, rate, lower, add);
    };
    bracket(-1e18, 95, 0, 0, 0);
    bracket(95, 150, 19, 95, 0);
    bracket(150, 360, 28, 150, 10);
    bracket(360, 1e18, 33, 360, 69);
}

// Accumulations by grouping code (any window), for cases that do not look
// at the windows.
inline void accByGrouping(MemoryServices& svc, std::map<std::string, double> totals) {
    svc.accFn = [totals = std::move(totals)](std::string_view g, DayNumber, DayNumber) {
        auto it = totals.find(std::string(rtrim(g)));
        return it == totals.end() ? 0.0 : it->second;
    };
}

}  // namespace srfs::test
