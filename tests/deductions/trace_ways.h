// How each trace line of a scenario is appended. Each append of the
// scenario is made to fail in turn (web mode): a line written through the
// failure handling is replaced by the error line of the failed append, a line
// appended directly is simply lost.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace srfs::test {

// The error line of a failed append of the in-memory database.
inline const std::string kFailedAppendLine = "Error en ADD RRU fallo simulado";

enum class Way { Logged, Direct };

// `run(n)` runs the scenario on a fresh fixture whose nth add fails (0 =
// none) and returns its trace rows. Gives every line of the unfailed run with
// its way.
inline std::vector<std::pair<std::string, Way>> lineWays(
    const std::function<std::vector<std::string>(int failAdd)>& run) {
    const std::vector<std::string> lines = run(0);
    std::vector<std::pair<std::string, Way>> ways;
    for (std::size_t k = 1; k <= lines.size(); ++k) {
        const std::vector<std::string> rows = run(static_cast<int>(k));
        const bool logged = std::count(rows.begin(), rows.end(), kFailedAppendLine) == 1;
        ways.emplace_back(lines[k - 1], logged ? Way::Logged : Way::Direct);
    }
    return ways;
}

}  // namespace srfs::test
