/*
 * Keeps a descriptor from openRegularFile together with the size seen at the open, closes it on
 * destruction or move-assignment, and reads with a retry on EINTR.
 */
#include "platform/file_reader.h"

#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

Result<FileReader> FileReader::open(const std::string& path) {
    auto opened = openRegularFile(path);
    if (!opened)
        return fail(opened.error() == Error::NotRegularFile ? Error::UnsupportedFormat
                                                            : opened.error());
    return FileReader(opened->fd, opened->size);
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        // Clearing the source means only one object ever closes the descriptor.
        other.fd_ = -1;
    }
    return *this;
}

FileReader::~FileReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<size_t> FileReader::read(char* into, size_t capacity) {
    for (;;) {
        ssize_t n = ::read(fd_, into, capacity);
        if (n >= 0)
            return static_cast<size_t>(n);
        // EINTR loops back to read again; any other error is mapped and returned.
        if (errno != EINTR)
            return fail(errorFromErrno(errno));
    }
}

} // namespace vesk
