#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vesk {

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() {
    if (fd_ < 0)
        return;
    // Removed while still held, so no newcomer can lock the old file after we let go of it.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

Result<FileLock> lockFileExclusive(const std::string& lockPath) {
    for (;;) {
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return fail(errorFromErrno(errno));
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            int err = errno;
            ::close(fd);
            return fail(errorFromErrno(err));
        }
        struct stat held {}, current {};
        if (::fstat(fd, &held) != 0 ||
            (::stat(lockPath.c_str(), &current) != 0 && errno != ENOENT)) {
            int err = errno;
            ::close(fd);
            return fail(errorFromErrno(err));
        }
        if (current.st_nlink > 0 && held.st_dev == current.st_dev &&
            held.st_ino == current.st_ino)
            return FileLock(fd, lockPath);
        // The holder before us removed this file on release: it no longer guards anything.
        ::close(fd);
    }
}

} // namespace vesk
