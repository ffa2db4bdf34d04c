// Skill and template files as earlier scans read them. Scans still list every folder and look at
// every file, but a file whose identity (device, inode, size, modification and change times) is
// the one it had when it was read, and was settled then, is taken from here instead of being
// opened and read again; a file rewritten since, or one still being written when it was read, is
// read again. The owner keeps one for as long as the resources it scans may be scanned again and
// gives it to each scan; scans without one read every file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "platform/file_append.h"
#include "platform/files.h"

namespace vesk {

class ResourceFileCache {
public:
    // As readRegularFileIfPresent. The text lives until the next read of the same path.
    Result<std::optional<std::string_view>> read(const std::string& path, size_t maxBytes);
    // The same for `relative` below a folder held open, `path` being its full path (the key).
    Result<std::optional<std::string_view>> read(const OpenFolder& folder,
                                                 const std::string& relative,
                                                 const std::string& path, size_t maxBytes);

    // Reads answered from here, and reads that opened the file.
    size_t hits() const { return hits_; }
    size_t misses() const { return misses_; }

private:
    template <class Look, class Read>
    Result<std::optional<std::string_view>> readWith(const std::string& path, size_t maxBytes,
                                                     Look look, Read read);

    struct Entry {
        FileIdentity identity;
        bool settled = false; // when it was read
        size_t maxBytes = 0;
        std::string text;
    };
    std::unordered_map<std::string, Entry> entries_;
    size_t hits_ = 0;
    size_t misses_ = 0;
};

// Reads through the cache when there is one, else straight from the file.
Result<std::optional<std::string_view>> readResourceFile(ResourceFileCache* cache,
                                                         const std::string& path, size_t maxBytes,
                                                         std::string& scratch);
Result<std::optional<std::string_view>> readResourceFile(ResourceFileCache* cache,
                                                         const OpenFolder& folder,
                                                         const std::string& relative,
                                                         const std::string& path, size_t maxBytes,
                                                         std::string& scratch);

} // namespace vesk
