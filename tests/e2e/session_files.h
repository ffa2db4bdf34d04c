// The session files a run of vesk left in a test's home.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vesk::test {

// The session files under the home's sessions folder, all folders, sorted.
inline std::vector<std::string> sessionFiles(const std::string& home) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(home + "/agent/sessions", ec))
        if (e.path().extension() == ".jsonl")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace vesk::test
