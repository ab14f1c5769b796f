// The history readers are counted from the processors the process may use
// (taskset), not from the machine's.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "host/processors.h"

TEST(Processors, TheCountFollowsTheAffinityMask) {
    int seen = 0;
    std::thread t([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        cpu_set_t mine;
        ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &mine)) {
                CPU_SET(c, &one);
                break;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        seen = srfs::host::usableProcessors();
    });
    t.join();
    EXPECT_EQ(seen, 1);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(srfs::host::usableProcessors(), CPU_COUNT(&all));
}
