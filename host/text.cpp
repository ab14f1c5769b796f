#include "host/text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace srfs {

double parseNumber(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n && s[i] == ' ') ++i;
    std::size_t start = i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) return 0;
    std::size_t end = i;
    while (i < n && s[i] == ' ') ++i;
    if (i != n) return 0;
    // from_chars is locale-independent: a host program in a comma-decimal
    // locale still reads "12.5" as twelve and a half. It takes no '+'.
    const char* first = s.data() + start;
    if (*first == '+') ++first;
    double v = 0;
    auto res = std::from_chars(first, s.data() + end, v);
    if (res.ec != std::errc() || !std::isfinite(v)) return 0;
    return v;
}

long long parseWhole(std::string_view s) {
    double v = parseNumber(s);
    if (v >= 9.2e18 || v <= -9.2e18) return 0;
    return static_cast<long long>(std::trunc(v));
}

}  // namespace srfs
