// The wait every test that watches another thread or process shares.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/wait.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WaitUntil, EndsOnTheClockHoweverLongEachLookTakes) {
    // A look that takes a while, as a tmux capture does on a loaded machine: counting rounds of
    // the interval, a nominal 10 s wait lasted minutes. Each look here takes 50 ms of the 200,
    // so five at most fit, however slow the machine (counting rounds made 21).
    int looks = 0;
    EXPECT_FALSE(test::waitUntil(
        [&] {
            ++looks;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        },
        200, 10));
    EXPECT_LE(looks, 5);

    // It keeps looking until the condition holds, and the last look is at the deadline or later.
    looks = 0;
    EXPECT_TRUE(test::waitUntil([&] { return ++looks == 3; }, 60000, 1));
    EXPECT_EQ(looks, 3);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(100);
    EXPECT_TRUE(test::waitUntil([&] { return Clock::now() >= deadline; }, 100, 30));
}

} // namespace
} // namespace vesk
