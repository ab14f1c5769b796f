// The progress line's pace: at most ten redraws a second however fast the
// employees go, the first and the last state always drawn.
#include <gtest/gtest.h>

#include <chrono>

#include "host/ui/terminal_progress.h"

namespace srfs::host {
namespace {

using namespace std::chrono_literals;

TEST(RedrawPace, AtMostTenRedrawsASecondAndTheLastStateAlways) {
    RedrawPace pace;
    const RedrawPace::Clock::time_point start{};
    int draws = 0;
    // 20,000 employees in two seconds, two changes each (name, then count).
    const long employees = 20000;
    for (long i = 1; i <= employees; ++i) {
        const auto now = start + i * 100us;
        for (int change = 0; change < 2; ++change) {
            if (pace.due(now, change == 1 && i == employees)) {
                pace.drawn(now);
                ++draws;
            }
        }
    }
    EXPECT_GE(draws, 20);
    EXPECT_LE(draws, 22);  // ten a second over two seconds, the first and the last
    EXPECT_FALSE(pace.pending());

    // A change kept back is pending until it is drawn.
    RedrawPace slow;
    ASSERT_TRUE(slow.due(start, false));
    slow.drawn(start);
    EXPECT_FALSE(slow.due(start + 50ms, false));
    EXPECT_TRUE(slow.pending());
    EXPECT_TRUE(slow.due(start + 100ms, false));
    slow.drawn(start + 100ms);
    EXPECT_FALSE(slow.pending());
}

}  // namespace
}  // namespace srfs::host
