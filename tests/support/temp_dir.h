// A fresh folder per test in the run's folder (test_folder.h), removed afterwards. The folder is
// named after the test, so tests that CTest runs side by side never share one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/test_folder.h"

namespace vesk::test {

class TempDir {
public:
    // `tag` tells apart two folders of one test.
    explicit TempDir(std::string_view tag = "") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            std::string(info->test_suite_name()) + "." + info->name() + std::string(tag);
        for (char& c : name)
            if (c == '/')
                c = '_';
        path_ = runFolder() + "/" + name;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        std::filesystem::create_directories(path_, ec);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

    // Writes a file below the folder, creating its parent folders.
    void write(std::string_view rel, std::string_view data) const {
        std::string p = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        ASSERT_TRUE(writeFileAtomic(p, data));
    }
    std::string read(std::string_view rel) const { return readOr(*this / rel); }

    // A file's text, or the fallback when it cannot be read.
    static std::string readOr(const std::string& path, std::string fallback = "<missing>") {
        auto r = readFile(path);
        return r ? *r : fallback;
    }

private:
    std::string path_;
};

inline std::string readOr(const std::string& path, std::string fallback = "<missing>") {
    return TempDir::readOr(path, std::move(fallback));
}

} // namespace vesk::test
