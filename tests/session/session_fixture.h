// A fresh folder per test under the build's test-tmp folder, removed afterwards, and helpers to
// read what a session wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace vesk::test {

// Gives each test its own folder under the build's test-tmp folder, named after the suite and the
// test, and removes it when the object goes out of scope.
class SessionTempDir {
public:
    SessionTempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // A parameterised test name holds '/', which would nest folders, so "Suite/P.case/0"
        // becomes "Suite_P.case_0" and stays one folder.
        for (char& c : name)
            if (c == '/')
                c = '_';
        path_ = std::string(VESK_TEST_TMP) + "/session/" + name;
        std::error_code ec;
        // Leftovers from an earlier run are cleared first; errors land in ec and are ignored, so a
        // folder that cannot be made shows up only when a write fails.
        std::filesystem::remove_all(path_, ec);
        std::filesystem::create_directories(path_, ec);
    }
    ~SessionTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

    // Parent folders are made on demand; the ASSERT ends only this helper on failure, and the
    // calling test carries on.
    void write(std::string_view rel, std::string_view data) const {
        std::string p = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        ASSERT_TRUE(writeFileAtomic(p, data));
    }

private:
    std::string path_;
};

// A missing or unreadable file yields the fallback, so an expectation on it fails with a visible
// "<missing>".
inline std::string readOr(const std::string& path, std::string fallback = "<missing>") {
    auto r = readFile(path);
    return r ? *r : fallback;
}

} // namespace vesk::test
