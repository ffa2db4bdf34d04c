#include "tools/buffer_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace vesk {
namespace {

TEST(BufferPool, HandsBackKeptStorageBestFitFirstWithinItsLimits) {
    BufferPool pool;
    std::string big = pool.take(4 << 20);
    std::string mid = pool.take(1 << 20);
    big = "stale";
    const char* bigStorage = big.data();
    const char* midStorage = mid.data();
    pool.give(big);
    pool.give(mid);
    EXPECT_TRUE(big.empty());

    // The smallest kept buffer that fits, emptied.
    std::string again = pool.take(1 << 20);
    EXPECT_EQ(again.data(), midStorage);
    std::string largest = pool.takeLargest();
    EXPECT_EQ(largest.data(), bigStorage);
    EXPECT_TRUE(largest.empty());
    EXPECT_LT(pool.takeLargest().capacity(), 1000u); // none kept
    // Nothing kept fits: a new buffer with room to spare.
    EXPECT_GE(pool.take(8 << 20).capacity(), 8u << 20);

    // Small buffers are not kept; nor more than a few large ones, the oldest going first.
    std::string small = pool.take(1000);
    pool.give(small);
    std::vector<std::string> given(8);
    std::vector<const char*> storages;
    for (auto& b : given) {
        b = pool.take(1 << 20);
        storages.push_back(b.data());
    }
    for (auto& b : given)
        pool.give(b);
    std::vector<std::string> taken;
    std::set<const char*> left;
    for (taken.push_back(pool.takeLargest()); taken.back().capacity() >= (1 << 20);
         taken.push_back(pool.takeLargest()))
        left.insert(taken.back().data());
    EXPECT_EQ(left, std::set<const char*>(storages.begin() + 2, storages.end()));
    pool.drop();
}

} // namespace
} // namespace vesk
