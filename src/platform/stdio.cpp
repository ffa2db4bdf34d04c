#include "platform/stdio.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace vesk {

std::recursive_mutex& stderrMutex() {
    static std::recursive_mutex m; // guards fd 2; taken after stdoutMutex when both are held
    return m;
}

std::recursive_mutex& stdoutMutex() {
    static std::recursive_mutex m; // guards fd 1; first in lock order
    return m;
}

bool writeAllFd(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void writeStderr(std::string_view text) {
    std::lock_guard lock(stderrMutex());
    (void)writeAllFd(2, text);
}

bool writeStdout(std::string_view text) {
    std::lock_guard lock(stdoutMutex());
    return writeAllFd(1, text);
}

std::string readStdinToEnd() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return buffer;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

bool stdinIsTerminal() {
    return ::isatty(0) == 1;
}
bool stdoutIsTerminal() {
    return ::isatty(1) == 1;
}
bool stderrIsTerminal() {
    return ::isatty(2) == 1;
}

void ignoreSigpipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace vesk
