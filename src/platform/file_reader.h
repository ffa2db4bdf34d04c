// Reading a regular file piece by piece into the caller's buffer. Opening refuses anything but a
// regular file without blocking on it, so a FIFO or a device met during a walk cannot hang or
// flood the reader.
#pragma once

#include "base/error.h"
#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk {

class FileReader {
public:
    // Errors: the open's own (FileNotFound, AccessDenied, ...), IsDir for a folder and
    // UnsupportedFormat for any other kind that is not a regular file.
    static Result<FileReader> open(const std::string& path);
    // Takes over a descriptor openRegularFile handed out (whose errors name the kind refused).
    static FileReader adopt(const OpenedFile& opened) { return FileReader(opened.fd, opened.size); }

    FileReader(FileReader&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
    FileReader& operator=(FileReader&& other) noexcept;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // The size when the file was opened; it may have changed since.
    uint64_t size() const { return size_; }

    // Reads up to `capacity` bytes; 0 at the end of the file.
    Result<size_t> read(char* into, size_t capacity);

private:
    FileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    uint64_t size_ = 0;
};

} // namespace vesk
