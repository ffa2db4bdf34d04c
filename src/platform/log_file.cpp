/*
 * Opens diagnostic log files with mode 0600. createLogFile truncates the file and hands its
 * descriptor to the caller, while appendToLogFile opens, writes and closes the file on each call.
 */
#include "platform/log_file.h"

#include "platform/stdio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

Result<int> createLogFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    // An existing file kept its mode through O_CREAT; the keystrokes it will hold are private.
    (void)::fchmod(fd, 0600);
    return fd;
}

Result<void> appendToLogFile(const std::string& path, std::span<const std::string_view> pieces) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errorFromErrno(errno));
    bool ok = true;
    // After a failed write the remaining pieces are skipped, but the descriptor is still closed.
    for (std::string_view piece : pieces)
        if (ok)
            ok = static_cast<bool>(writeAllFd(fd, piece));
    // A failing close also turns the result into WriteFailed.
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        return fail(Error::WriteFailed);
    return {};
}

} // namespace vesk
