// The two writes of a file that grows by lines (a session): appending to it when it is exactly
// what the writer last left, and replacing it whole through a temporary file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace vesk {

enum class AppendOutcome { Appended, NotAsExpected };

// Appends data when the file exists as a regular file of exactly `expectedSize` bytes; otherwise
// NotAsExpected and nothing is written. A write that fails part way is cut back to the old size,
// so the file never ends in a partial line, and the error is returned.
Result<AppendOutcome> appendIfSizeIs(const std::string& path, uint64_t expectedSize,
                                     std::string_view data);
// The same for data made of several pieces, written one after another.
Result<AppendOutcome> appendIfSizeIs(const std::string& path, uint64_t expectedSize,
                                     std::span<const std::string_view> pieces);

// Writes data to tempPath (created 0600, never through a symlink), flushes it to disk and renames
// it over path. On failure the temporary file is removed and path is untouched.
Result<void> replaceFileVia(const std::string& path, const std::string& tempPath,
                            std::string_view data);
Result<void> replaceFileVia(const std::string& path, const std::string& tempPath,
                            std::span<const std::string_view> pieces);

// The identity of the file at path (links followed); none when nothing is there. A folder fails
// with IsDir, anything else that is no regular file with NotRegularFile.
Result<std::optional<FileIdentity>> fileIdentity(const std::string& path);

// The current process id in decimal.
std::string processIdText();

// The entries of a folder, names only, in the platform's order; none when it cannot be opened.
struct FolderEntry {
    std::string name;
    bool isDirectory = false;
    bool isRegularFile = false;
};
std::optional<std::vector<FolderEntry>> listFolder(const std::string& path);

// The file's last-write time in ms since 1970; none when its attributes cannot be read.
std::optional<int64_t> fileModifiedMs(const std::string& path);

} // namespace vesk
