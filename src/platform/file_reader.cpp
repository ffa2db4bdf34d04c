#include "platform/file_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

Result<FileReader> FileReader::open(const std::string& path) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. It changes
    // nothing for the regular files that are kept.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(errorFromErrno(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? Error::IsDir : Error::UnsupportedFormat);
    }
    return FileReader(fd, static_cast<uint64_t>(st.st_size));
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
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
        if (errno != EINTR)
            return fail(errorFromErrno(errno));
    }
}

} // namespace vesk
