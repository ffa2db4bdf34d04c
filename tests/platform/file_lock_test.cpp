#include "platform/file_lock.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vesk {
namespace {

// A second holder waits until the first lets go; the lock file is gone once nobody holds it, and
// a holder that took it over from one who removed it still excludes the next.
TEST(FileLock, ExcludesOtherHoldersAndLeavesNoFile) {
    test::TempDir dir;
    const std::string path = dir / "s.jsonl.lock";
    auto first = lockFileExclusive(path);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->held());
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            auto lock = lockFileExclusive(path);
            ASSERT_TRUE(lock);
            EXPECT_EQ(taken.fetch_add(1), 0); // alone while holding it
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            taken.fetch_sub(1);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(taken.load(), 0);
    *first = FileLock();
    for (auto& w : waiters)
        w.join();
    EXPECT_FALSE(std::filesystem::exists(path));

    EXPECT_FALSE(lockFileExclusive(dir / "missing-folder/x.lock"));
}

} // namespace
} // namespace vesk
