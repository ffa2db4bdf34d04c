#include "support/test_folder.h"

#include "support/processes.h"

#include <cerrno> // program_invocation_short_name
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vesk::test {

namespace {

namespace fs = std::filesystem;

// The folders of this program's runs whose process is gone, untouched for an hour (a failed run's
// folder stays a while for a look).
void removeEndedRuns(const fs::path& programFolder) {
    std::error_code ec;
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::directory_entry& entry : fs::directory_iterator(programFolder, ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0)
            continue;
        std::error_code timeError;
        if (processEnded(pid) && entry.last_write_time(timeError) < hourAgo && !timeError)
            fs::remove_all(entry.path(), ec);
    }
}

void removeRunFolderIfPassed() {
    if (::testing::UnitTest::GetInstance()->Passed()) {
        std::error_code ec;
        fs::remove_all(runFolder(), ec);
    }
}

} // namespace

const std::string& runFolder() {
    static const std::string folder = [] {
        const fs::path programFolder = fs::path(VESK_TEST_TMP) / program_invocation_short_name;
        removeEndedRuns(programFolder);
        const std::string path = (programFolder / std::to_string(::getpid())).string();
        std::error_code ec;
        fs::remove_all(path, ec); // left by an earlier process of the same id
        fs::create_directories(path, ec);
        return path;
    }();
    // Registered once the folder's name is made, so it runs before the name is destroyed.
    [[maybe_unused]] static const bool removedAtExit = std::atexit(removeRunFolderIfPassed) == 0;
    return folder;
}

} // namespace vesk::test
