/*
 * Implements the standard-stream helpers: one recursive lock per output stream, write loops that
 * retry EINTR and partial writes, whole-input and line reads from descriptor 0, and the start-up
 * steps for SIGPIPE and closed descriptors 0 to 2. readStdinLine shares the saved terminal modes
 * and a flag with a clean-up registered through addTerminationCleanup, so echo comes back whether
 * the read ends normally or a termination signal ends the program during it.
 */
#include "platform/stdio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <termios.h>
#include <unistd.h>

#include "platform/signals.h"

namespace vesk {

std::recursive_mutex& stderrMutex() {
    static std::recursive_mutex m; // guards fd 2; taken after stdoutMutex when both are held
    return m;
}

std::recursive_mutex& stdoutMutex() {
    static std::recursive_mutex m; // guards fd 1; first in lock order
    return m;
}

WriteOutcome writeAllFd(int fd, std::string_view text) {
    while (!text.empty()) {
        // A write may take fewer bytes than asked: with 10 bytes, a return of 4 leaves 6 for the
        // next pass.
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Any error other than EINTR, EAGAIN included, stops the loop and hands back its
            // errno.
            return {errno};
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::string errnoText(int error) {
    // strerrordesc_np gives null for a number it has no words for; the fallback then names the
    // number.
    if (const char* text = ::strerrordesc_np(error))
        return text;
    return "error " + std::to_string(error);
}

void writeStderr(std::string_view text) {
    std::lock_guard lock(stderrMutex());
    (void)writeAllFd(2, text);
}

WriteOutcome writeStdout(std::string_view text) {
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
        // End of input and a read error both stop here, so a read error looks like the end to the
        // caller.
        if (n <= 0)
            return buffer;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

long readSomeFd(int fd, char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

namespace {

// The terminal modes to put back after hidden input; read by the signal clean-up.
struct termios gEchoModes;
volatile sig_atomic_t gEchoHidden = 0;

void restoreEcho() noexcept {
    if (gEchoHidden) {
        ::tcsetattr(0, TCSANOW, &gEchoModes);
        gEchoHidden = 0;
    }
}

} // namespace

std::string readStdinLine(bool hidden) {
    // Echo is hidden only when standard input is a terminal whose modes could be saved; otherwise
    // it is left untouched.
    bool hide = hidden && ::isatty(0) == 1 && ::tcgetattr(0, &gEchoModes) == 0;
    if (hide) {
        addTerminationCleanup(restoreEcho);
        struct termios quiet = gEchoModes;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Set before echo goes off: a signal arriving in between restores modes that are still the
        // saved ones.
        gEchoHidden = 1;
        ::tcsetattr(0, TCSANOW, &quiet);
    }
    std::string line;
    for (;;) {
        char c = 0;
        // One byte per read, so nothing past the line feed is taken from descriptor 0 for later
        // readers.
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line.push_back(c);
    }
    if (hide)
        restoreEcho();
    return line;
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

void coverClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF marks a closed descriptor; an open one, or any other failure, is skipped.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is taken: this one, since those below it are open by now.
        const int opened = ::open("/dev/null", O_RDONLY);
        // If /dev/null cannot be opened, the descriptor stays closed.
        if (opened >= 0 && opened != fd) {
            (void)::dup2(opened, fd);
            (void)::close(opened);
        }
    }
}

} // namespace vesk
