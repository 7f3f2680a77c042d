#include "platform/clock.h"

#include <gtest/gtest.h>

#include "tests/platform/fixtures.h"

using namespace platform;

namespace {
uint32_t fakeNow;
uint32_t fakeTicks() { return fakeNow; }
}  // namespace

TEST(Clock, HookDrivesTicksAcrossTheWrap) {
    setTickSource(fakeTicks);
    fakeNow = 0xFFFFFFF0u;
    uint32_t before = tickCount();
    fakeNow += 0x30u;  // wraps to 0x20
    uint32_t after = tickCount();
    setTickSource(nullptr);
    EXPECT_EQ(before, 0xFFFFFFF0u);
    EXPECT_EQ(after, 0x20u);
    EXPECT_EQ(after - before, 0x30u);

    // Without the hook: the system's tick count (GetTickCount; on POSIX the low 32 bits of the
    // monotonic clock in milliseconds).
    uint32_t real = tickCount();
    EXPECT_LT(platform_test::systemTickMs() - real, 1000u);
}

TEST(Clock, PacingKeepsItsGridAndStartsAfreshWhenFarBehind) {
    struct Case {
        uint64_t last, now, expected;
    };
    const Case cases[] = {
        {0, 5000, 6000},      // first wait: one period from now
        {6000, 6300, 7000},   // the pass took 300 us: the wait ends on the grid
        {7000, 7900, 8000},   // late for the deadline: no wait, the grid stays
        {8000, 10000, 9000},  // two periods late at most: still on the grid
        {9000, 11001, 12001}, // further behind: afresh from now, no burst of passes
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextDeadline(c.last, c.now, 1000), c.expected) << c.last << " " << c.now;
}
