#include "session/parallel_for.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ParallelFor, CallsEveryIndexOnce) {
    for (size_t count : {0u, 1u, 7u, 1000u}) {
        std::vector<std::atomic<int>> calls(count);
        parallelFor(count, 8, [&](size_t i) { ++calls[i]; });
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(calls[i].load(), 1) << count << " " << i;
    }
}

// A throw on a helper thread, or on the caller while helpers run, must reach the caller instead
// of ending the process.
TEST(ParallelFor, AThrowOnAnyThreadReachesTheCaller) {
    const std::thread::id caller = std::this_thread::get_id();
    for (bool onCaller : {false, true}) {
        std::atomic<bool> thrown{false};
        auto run = [&] {
            parallelFor(10000, 4, [&](size_t) {
                if ((std::this_thread::get_id() == caller) == onCaller) {
                    thrown = true;
                    throw std::runtime_error("piece failed");
                }
                // The other side waits for the throw, so it cannot take every piece first.
                for (int spins = 0; !thrown && spins < 1'000'000; ++spins)
                    std::this_thread::yield();
            });
        };
        EXPECT_THROW(run(), std::runtime_error) << onCaller;
    }
}

} // namespace
} // namespace vesk
