#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vesk {
namespace {

constexpr size_t kCleanupSlots = 8;
std::array<std::atomic<SignalCleanup>, kCleanupSlots> gCleanups{};
enum CleanupState : int { kNotBegun, kRunning, kDone };
std::atomic<int> gCleanupState{kNotBegun};
// The thread running the clean-ups (its kernel thread id), for a crash in the middle of them.
std::atomic<pid_t> gCleanupRunner{0};
// What each crash signal had before ours: written once, before our handler is installed.
std::array<struct sigaction, kCrashSignals.size()> gCrashPrevious{};

// How long a signal that comes while another thread runs the clean-ups waits for them before it
// ends the program anyway: a clean-up that hangs (a terminal that takes no more output) must not
// keep the program alive.
constexpr int kCleanupWaitSlices = 300; // of 10 ms

// The first caller runs the clean-ups; a caller on another thread meanwhile waits until they are
// done, so that the program never ends half-way through them (a burst of signals reaching
// several threads used to end it before the terminal was given back). No termination signal
// breaks into them on the thread that runs them: from now on they wait on other threads, or stay
// pending until the program ends.
void runCleanupsOnce() noexcept {
    const sigset_t termination = terminationSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    int expected = kNotBegun;
    if (gCleanupState.compare_exchange_strong(expected, kRunning)) {
        gCleanupRunner.store(::gettid());
        for (auto& slot : gCleanups)
            if (SignalCleanup cleanup = slot.load(std::memory_order_acquire))
                cleanup();
        gCleanupState.store(kDone);
        return;
    }
    // A crash inside a clean-up does not wait for itself.
    if (gCleanupRunner.load() == ::gettid())
        return;
    for (int waited = 0; gCleanupState.load() == kRunning && waited < kCleanupWaitSlices; ++waited)
        ::poll(nullptr, 0, 10);
}

// The write end of the live TerminationWake's pipe (-1: none), and whether it was woken already.
// Process wide, as the handler that reads them is.
std::atomic<int> gWakeFd{-1};
std::atomic<bool> gWoken{false};

// Only async-signal-safe calls: it also ends the program from inside the handler.
[[noreturn]] void dieBy(int sig) noexcept {
    raiseWithDefaultAction(sig);
    ::_exit(128 + sig); // not reached: the default action of every termination signal ends us
}

extern "C" void onTerminationSignal(int sig) {
    if (sig == SIGTERM || sig == SIGHUP) {
        const int fd = gWakeFd.load();
        if (fd >= 0 && !gWoken.exchange(true)) {
            const int saved = errno;
            const auto byte = static_cast<unsigned char>(sig);
            (void)::write(fd, &byte, 1);
            errno = saved;
            return;
        }
    }
    runCleanupsOnce();
    dieBy(sig);
}

extern "C" void onCrashSignal(int sig, siginfo_t* info, void* context) {
    runCleanupsOnce();
    size_t index = 0;
    while (index + 1 < kCrashSignals.size() && kCrashSignals[index] != sig)
        ++index;
    const struct sigaction& previous = gCrashPrevious[index];
    // Whoever had the signal before us gets it as if we had never been there: a sanitizer
    // reports the fault (on a terminal given back, so the report stays readable) and ends the
    // program itself.
    ::sigaction(sig, &previous, nullptr);
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr)
            previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    }
    // Still running: the default action ends the program (with a core dump where that is on) as
    // soon as this handler returns and the signal is unblocked. A fault would come back anyway
    // when its instruction runs again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : terminationSignals()) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
                (old.sa_flags & SA_SIGINFO) != 0)
                continue;
            struct sigaction action {};
            action.sa_handler = onTerminationSignal;
            // Not reset on entry: a signal handed to a TerminationWake keeps the handler for the
            // next one. No other termination signal breaks into the clean-ups.
            action.sa_mask = terminationSignalSet();
            ::sigaction(sig, &action, nullptr);
        }
        for (size_t i = 0; i < kCrashSignals.size(); ++i) {
            struct sigaction& old = gCrashPrevious[i];
            if (::sigaction(kCrashSignals[i], nullptr, &old) != 0 ||
                ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN))
                continue;
            struct sigaction action {};
            action.sa_sigaction = onCrashSignal;
            sigemptyset(&action.sa_mask);
            // On the alternate stack where the thread has one (the sanitizers give every thread
            // one), so a stack overflow still reaches the handler; reset on entry, so a fault
            // inside the clean-ups ends the program instead of looping.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
            ::sigaction(kCrashSignals[i], &action, nullptr);
        }
    });
}

} // namespace

void addTerminationCleanup(SignalCleanup cleanup) {
    static std::mutex registering; // guards the search for a free slot (handlers only read)
    {
        std::lock_guard lock(registering);
        for (auto& slot : gCleanups) {
            SignalCleanup current = slot.load(std::memory_order_acquire);
            if (current == cleanup)
                break;
            if (current == nullptr) {
                slot.store(cleanup, std::memory_order_release);
                break;
            }
        }
    }
    installHandlers();
}

namespace {

// Left to their default these end the program with the terminal still raw, on the alternate
// screen and reporting the mouse, and its children running. The real-time signals follow them.
constexpr std::array kClassicTerminationSignals{
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS,  SIGTRAP, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

} // namespace

std::vector<int> terminationSignals() {
    std::vector<int> signals(kClassicTerminationSignals.begin(), kClassicTerminationSignals.end());
    // The C library keeps the few below SIGRTMIN for its own use.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        signals.push_back(sig);
    return signals;
}

// Allocates nothing: the stop handler masks the set.
sigset_t terminationSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kClassicTerminationSignals)
        sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&set, sig);
    return set;
}

TerminationWake::TerminationWake() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    read_ = fds[0];
    write_ = fds[1];
    // A handler never blocks on it: one byte is all it ever writes, the stop byte the other.
    ::fcntl(write_, F_SETFL, ::fcntl(write_, F_GETFL) | O_NONBLOCK);
    if (gWakeFd.load() >= 0)
        return; // another one lives
    gWoken.store(false);
    int none = -1;
    if (!gWakeFd.compare_exchange_strong(none, write_))
        return;
    installed_ = true;
    installHandlers();
}

TerminationWake::~TerminationWake() {
    close();
}

int TerminationWake::close() {
    int late = 0;
    if (installed_) {
        gWakeFd.store(-1);
        installed_ = false;
        ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
        unsigned char byte = 0;
        while (::read(read_, &byte, 1) == 1)
            if (byte != 0)
                late = byte;
    }
    for (int* fd : {&read_, &write_})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
    return late;
}

int TerminationWake::wait() {
    if (!installed_)
        return 0;
    for (;;) {
        unsigned char byte = 0;
        ssize_t r = ::read(read_, &byte, 1);
        if (r == 1)
            return byte;
        if (r < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

void TerminationWake::stop() {
    if (write_ < 0)
        return;
    const unsigned char zero = 0;
    (void)::write(write_, &zero, 1);
}

void raiseWithDefaultAction(int sig) noexcept {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
}

void endByTerminationSignal(int sig) {
    runCleanupsOnce();
    dieBy(sig);
}

} // namespace vesk
