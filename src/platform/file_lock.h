// An exclusive advisory lock that several processes writing one file take before they write it.
// The lock lives on a separate lock file: a writer that replaces the file by renaming a new one
// over it would otherwise leave the others holding a lock on a file nobody reads any more.
#pragma once

#include <string>

#include "base/error.h"

namespace vesk {

class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Removes the lock file, then releases the lock.
    ~FileLock();

    bool held() const { return fd_ >= 0; }

private:
    friend Result<FileLock> lockFileExclusive(const std::string& lockPath);
    FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void release();

    int fd_ = -1;
    std::string path_;
};

// Creates the lock file (0600, never through a symlink) and waits until this holder is the only
// one. The lock is per open file, so two threads of one process exclude each other as two
// processes do. The file exists only while someone holds or waits for it; a waiter that wakes on a
// lock file its holder has already removed starts again on the current one. A holder that dies
// releases the lock with its descriptors.
Result<FileLock> lockFileExclusive(const std::string& lockPath);

} // namespace vesk
