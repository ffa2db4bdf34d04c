// A private folder for the targets that read and write files: made once per process in /dev/shm
// (else the temporary directory), removed with everything in it when the process exits.
#pragma once

#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::fuzz {

// The folder's path; `name` goes into it, for whoever finds one left behind by a crash.
inline const std::string& scratchFolder(std::string_view name) {
    // Never destroyed: the removal at exit runs after the static destructors.
    // In memory where the system has it: the file writes flush, which a disk makes slow.
    static const std::string& path = *new std::string([&] {
        for (const std::string& parent : {std::string("/dev/shm"), tempDirectory()}) {
            std::string pattern = parent + "/vesk-fuzz-" + std::string(name) + "-XXXXXX";
            if (::mkdtemp(pattern.data()))
                return pattern;
        }
        std::fprintf(stderr, "cannot make a scratch folder in %s\n", tempDirectory().c_str());
        std::abort();
    }());
    static const bool removal = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        });
        return true;
    }();
    (void)removal;
    return path;
}

} // namespace vesk::fuzz
