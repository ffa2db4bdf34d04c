#include "platform/tty.h"

#include "platform/signals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vesk {
namespace {

// What the signal handlers need of the session. Written by the owner before the state becomes
// Active and not touched while it is, so a handler that wins the claim reads a complete record.
enum SessionState : int { kInactive, kActive, kRestoring };
std::atomic<int> gState{kInactive};
std::atomic<bool> gRestoredBySignal{false};
std::atomic<bool> gContinued{false};
// Counts SIGCONTs, so the stop handler can tell a stop that happened from one the kernel
// discarded.
std::atomic<unsigned> gContinues{0};
std::atomic<bool> gStopDiscarded{false};
// The thread that holds the restore claim (its kernel thread id), for a crash in the middle of it.
std::atomic<pid_t> gClaimant{0};
std::atomic<bool> gResized{false};
// The wake channel of the thread that waits for the terminal (setTerminalSignalWake).
std::atomic<const WakeChannel*> gSignalWake{nullptr};
int gInputFd = -1;
int gOutputFd = -1;
bool gHaveSaved = false;
termios gSaved{};
termios gRaw{};
// How raw the active session's input is; the owner's alone (handlers never read it).
RawInput gInput = RawInput::Full;
std::array<char, 256> gRestoreBytes{};
size_t gRestoreLength = 0;

// Blocked on the thread that holds the claim, so a handler never interrupts its own restore;
// the thread's mask from before the claim comes back with the finish.
thread_local sigset_t tMaskBeforeClaim;

sigset_t guardedSignals() {
    sigset_t set = terminationSignalSet();
    sigaddset(&set, SIGTSTP);
    return set;
}

void writeAllRaw(int fd, const char* data, size_t length) noexcept {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void writeRestore() noexcept {
    writeAllRaw(gOutputFd, gRestoreBytes.data(), gRestoreLength);
    if (gHaveSaved)
        ::tcsetattr(gInputFd, TCSANOW, &gSaved);
}

// The restore a handler (or exit()) performs: the precomputed bytes, then the saved modes. When
// the owner holds the session on another thread (restoring it, or changing its modes), waits
// (bounded) for it to let go, then restores what is still active; a crash on the owner's own
// thread, in the middle of its restore, finishes the restore here. True when this call restored
// the session.
bool restoreFromHandler() noexcept {
    for (int waited = 0; waited < 200; ++waited) {
        int expected = kActive;
        if (gState.compare_exchange_strong(expected, kRestoring)) {
            writeRestore();
            gRestoredBySignal.store(true);
            gState.store(kInactive);
            return true;
        }
        if (expected == kInactive)
            return false;
        if (gClaimant.load() == ::gettid()) {
            writeRestore();
            return false;
        }
        ::poll(nullptr, 0, 10);
    }
    return false;
}

// After the stop signal came back without a SIGCONT: the continue may still be on its way to
// another thread (the kernel hands it to any thread that does not block it), so it gets a few
// milliseconds; a stop that really happened has already been continued by now.
bool continuedSince(unsigned continuesBefore) noexcept {
    for (int waited = 0; waited < 20; ++waited) {
        if (gContinues.load() != continuesBefore)
            return true;
        ::poll(nullptr, 0, 1);
    }
    return gContinues.load() != continuesBefore;
}

// The parent of `pid` as /proc/<pid>/stat gives it ("pid (name) state ppid ..."; the name may
// hold spaces and parentheses); -1 when it cannot be read. Async-signal-safe.
pid_t parentOf(pid_t pid) noexcept {
    char path[32] = "/proc/";
    size_t at = 6;
    char digits[12];
    size_t n = 0;
    for (auto v = static_cast<unsigned>(pid); n == 0 || v > 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0)
        path[at++] = digits[--n];
    for (const char c : std::string_view("/stat"))
        path[at++] = c;
    path[at] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char stat[512];
    const ssize_t got = ::read(fd, stat, sizeof stat);
    ::close(fd);
    if (got <= 0)
        return -1;
    const std::string_view text(stat, static_cast<size_t>(got));
    const size_t close = text.rfind(')');
    // ") S 1234": the state is one character, the parent follows it.
    if (close == std::string_view::npos || close + 4 >= text.size())
        return -1;
    pid_t parent = 0;
    bool any = false;
    for (size_t i = close + 4; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        parent = parent * 10 + (text[i] - '0');
        any = true;
    }
    return any ? parent : -1;
}

// Whether the kernel carries out a stop of our process group for certain: it discards stops
// only in an orphaned group, one where no member's parent is in another group of the same
// session (a job-control shell's is). Our ancestors in our own group (a wrapper that started us:
// make, a script) are followed up to the first one outside it; other members are not looked at,
// so false means "maybe not".
bool parentMakesStopsHappen() noexcept {
    const pid_t group = ::getpgrp();
    pid_t parent = ::getppid();
    for (int depth = 0; depth < 32 && parent > 1 && ::getpgid(parent) == group; ++depth)
        parent = parentOf(parent);
    if (parent <= 0)
        return false;
    const pid_t parentGroup = ::getpgid(parent);
    return parentGroup >= 0 && parentGroup != group && ::getsid(parent) == ::getsid(0);
}

void postSignalWake() noexcept {
    if (const WakeChannel* wake = gSignalWake.load())
        wake->post();
}

void installStopHandler();

// Stops our whole process group with the stop signal's default action, as the shell's suspend
// key does: a wrapper that started us (make, a script) stops with us, so the shell gets the
// terminal back, and its `fg` continues every one of us. Returns once continued, or at once when
// the kernel discarded the stop: true when it happened (for certain, or a continue came since).
// Async-signal-safe.
//
// The signal is blocked on this thread while it is sent; unblocking it then lets the kernel stop
// this thread too (if another thread has not begun the stop already) before the call returns.
// With the default action in place meanwhile, the stop never reaches our handler again.
bool stopProcessGroup() noexcept {
    const unsigned continuesBefore = gContinues.load();
    const bool stops = parentMakesStopsHappen();
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &only, &before);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTSTP, &dfl, nullptr);
    ::kill(0, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    installStopHandler();
    // Continued, or never stopped: in an orphaned process group (no job-control shell above us:
    // a terminal multiplexer's own command, ssh -t) the kernel discards the stop, and nobody
    // would ever continue us. Where the stop happened for certain, the continue is not waited
    // for: its handler may run late (on a thread the scheduler keeps waiting, or, under
    // ThreadSanitizer, only after this one returns).
    return stops || continuedSince(continuesBefore);
}

extern "C" void onStopSignal(int) {
    int savedErrno = errno;
    const bool restored = restoreFromHandler();
    // The owner sets the terminal up again at once when nobody will continue us.
    if (!stopProcessGroup() && restored) {
        gStopDiscarded.store(true);
        postSignalWake();
    }
    errno = savedErrno;
}

extern "C" void onContinueSignal(int) {
    gContinues.fetch_add(1);
    gContinued.store(true);
    postSignalWake();
}

extern "C" void onResizeSignal(int) {
    gResized.store(true);
    postSignalWake();
}

void installStopHandler() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &action, nullptr);
}

void restoreAtExit() {
    (void)restoreFromHandler();
}

void restoreOnSignal() noexcept {
    (void)restoreFromHandler();
}

// Handlers are installed with the first session and stay: with no session active they only
// stop (SIGTSTP) or set a flag (SIGCONT). A stop signal the shell ignores stays ignored.
void installSessionHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        addTerminationCleanup(restoreOnSignal);
        std::atexit(restoreAtExit);
        struct sigaction old {};
        if (::sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
            (old.sa_flags & SA_SIGINFO) == 0)
            installStopHandler();
        struct sigaction cont {};
        cont.sa_handler = onContinueSignal;
        sigemptyset(&cont.sa_mask);
        cont.sa_flags = SA_RESTART;
        ::sigaction(SIGCONT, &cont, nullptr);
    });
}

termios rawFrom(const termios& saved, RawInput input) {
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | BRKINT | ISTRIP | INPCK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    if (input == RawInput::Full)
        raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// What the terminal holds that nobody has read, read without waiting (at most 64 KiB). It came
// before raw mode, when the terminal turned each Enter into a line feed: those are carriage
// returns again.
std::string takeTypedBefore(int fd) {
    constexpr size_t kLimit = 64 * 1024;
    std::string typed;
    char chunk[4096];
    while (typed.size() < kLimit) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0)
            break;
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, kLimit - typed.size()));
        if (n <= 0)
            break;
        typed.append(chunk, static_cast<size_t>(n));
    }
    std::replace(typed.begin(), typed.end(), '\n', '\r');
    return typed;
}

void setRestoreBytes(std::string_view restoreBytes) {
    gRestoreLength = std::min(restoreBytes.size(), gRestoreBytes.size());
    std::copy_n(restoreBytes.begin(), gRestoreLength, gRestoreBytes.begin());
}

// The thread that claimed the session gives it back still active (claimTerminalRestore has the
// signals blocked until here).
void releaseClaimActive() {
    gClaimant.store(0);
    gState.store(kActive);
    ::pthread_sigmask(SIG_SETMASK, &tMaskBeforeClaim, nullptr);
}

} // namespace

bool isTerminal(int fd) {
    return ::isatty(fd) == 1;
}

std::optional<TerminalSize> terminalSize(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return std::nullopt;
    return TerminalSize{ws.ws_col, ws.ws_row};
}

std::optional<TerminalSize> screenSize(int output, int input) {
    if (auto size = terminalSize(output))
        return size;
    return terminalSize(input);
}

InputWait waitForInput(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0)
        return errno == EINTR ? InputWait::Interrupted : InputWait::Closed;
    if (rc == 0)
        return InputWait::TimedOut;
    if (p.revents & POLLIN)
        return InputWait::Ready;
    return InputWait::Closed;
}

InputWait waitForInputOrWake(int fd, const WakeChannel& wake, int timeoutMs) {
    if (wake.fd() < 0)
        return waitForInput(fd, timeoutMs);
    pollfd p[2] = {{fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    int rc = ::poll(p, 2, timeoutMs);
    if (rc < 0)
        return errno == EINTR ? InputWait::Interrupted : InputWait::Closed;
    if (rc == 0)
        return InputWait::TimedOut;
    if (p[0].revents & POLLIN)
        return InputWait::Ready;
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
        return InputWait::Closed;
    (void)wake.drain();
    return InputWait::Woken;
}

Result<size_t> readInput(int fd, char* into, size_t room) {
    ssize_t n = ::read(fd, into, room);
    if (n > 0)
        return static_cast<size_t>(n);
    if (n == 0)
        return fail(Error::Eof);
    if (errno == EINTR || errno == EAGAIN)
        return 0;
    return fail(Error::ReadFailed);
}

void discardPendingInput(int fd) {
    ::tcflush(fd, TCIFLUSH);
}

bool beginTerminalSession(int inputFd, int outputFd, std::string_view restoreBytes,
                          RawInput input, std::string* typedBefore) {
    installSessionHandlers();
    // A session still active keeps its saved modes: those are the ones the user had. Its input
    // is already raw, so nothing typed since it began was changed.
    if (gState.load() == kActive && claimTerminalRestore()) {
        setRestoreBytes(restoreBytes);
        gInput = input;
        if (gHaveSaved) {
            gRaw = rawFrom(gSaved, input);
            ::tcsetattr(gInputFd, TCSANOW, &gRaw);
        }
        releaseClaimActive();
        return gHaveSaved;
    }
    gInputFd = inputFd;
    gOutputFd = outputFd;
    setRestoreBytes(restoreBytes);
    gInput = input;
    gHaveSaved = ::tcgetattr(inputFd, &gSaved) == 0;
    if (gHaveSaved) {
        gRaw = rawFrom(gSaved, input);
        ::tcsetattr(inputFd, TCSANOW, &gRaw);
        if (typedBefore)
            *typedBefore = takeTypedBefore(inputFd);
    }
    gRestoredBySignal.store(false);
    gState.store(kActive);
    return gHaveSaved;
}

void endTerminalSessionOf(RawInput input) {
    if (gState.load() != kActive || gInput != input || !claimTerminalRestore())
        return;
    writeAllRaw(gOutputFd, gRestoreBytes.data(), gRestoreLength);
    finishTerminalRestore();
}

void restoreTerminalNow() {
    (void)restoreFromHandler();
}

bool claimTerminalRestore() {
    sigset_t guarded = guardedSignals();
    ::pthread_sigmask(SIG_BLOCK, &guarded, &tMaskBeforeClaim);
    int expected = kActive;
    if (gState.compare_exchange_strong(expected, kRestoring)) {
        gClaimant.store(::gettid());
        return true;
    }
    ::pthread_sigmask(SIG_SETMASK, &tMaskBeforeClaim, nullptr);
    return false;
}

void finishTerminalRestore() {
    if (gState.load() != kRestoring)
        return;
    if (gHaveSaved)
        ::tcsetattr(gInputFd, TCSANOW, &gSaved);
    gClaimant.store(0);
    gState.store(kInactive);
    ::pthread_sigmask(SIG_SETMASK, &tMaskBeforeClaim, nullptr);
}

bool terminalRestoredBySignal() {
    return gRestoredBySignal.load();
}

bool takeTerminalContinued() {
    return gContinued.exchange(false);
}

bool takeStopDiscarded() {
    return gStopDiscarded.exchange(false);
}

void reapplyRawMode() {
    if (gState.load() == kActive && gHaveSaved)
        ::tcsetattr(gInputFd, TCSANOW, &gRaw);
}

void installResizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onResizeSignal;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a poll() waiting for keys returns EINTR and the loop looks at the flag.
        ::sigaction(SIGWINCH, &action, nullptr);
    });
}

bool takeResizeFlag() {
    return gResized.exchange(false);
}

void clearResizeFlag() {
    gResized.store(false);
}

void setTerminalSignalWake(const WakeChannel* wake) {
    gSignalWake.store(wake);
}

bool stopSignalIgnored() {
    struct sigaction current {};
    return ::sigaction(SIGTSTP, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_IGN;
}

bool stopForShell() {
    return stopProcessGroup();
}

} // namespace vesk
