#include "platform/file_lock.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vesk {
namespace {

// How many lock requests wait on the file's inode, as the kernel lists them ("->" lines of
// /proc/locks name the inode as major:minor:inode).
int blockedLockRequests(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    int blocked = 0;
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
            ++blocked;
    return blocked;
}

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
    // Once the kernel lists all three as waiting, none of them can have got in before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (blockedLockRequests(path) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(blockedLockRequests(path), 3);
    EXPECT_EQ(taken.load(), 0);
    *first = FileLock();
    for (auto& w : waiters)
        w.join();
    EXPECT_FALSE(std::filesystem::exists(path));

    EXPECT_FALSE(lockFileExclusive(dir / "missing-folder/x.lock"));
}

} // namespace
} // namespace vesk
