#include "platform/signals.h"

#include <atomic>
#include <mutex>

namespace vesk {
namespace {

constexpr size_t kCleanupSlots = 8;
std::array<std::atomic<SignalCleanup>, kCleanupSlots> gCleanups{};
std::atomic<bool> gCleanedUp{false};
// What each crash signal had before ours: written once, before our handler is installed.
std::array<struct sigaction, kCrashSignals.size()> gCrashPrevious{};

void runCleanupsOnce() noexcept {
    if (gCleanedUp.exchange(true))
        return;
    for (auto& slot : gCleanups)
        if (SignalCleanup cleanup = slot.load(std::memory_order_acquire))
            cleanup();
}

extern "C" void onTerminationSignal(int sig) {
    runCleanupsOnce();
    // SA_RESETHAND restored the default action, and the signal is blocked while this runs: it
    // ends the program as soon as the handler returns.
    ::raise(sig);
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
        for (int sig : kTerminationSignals) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
                (old.sa_flags & SA_SIGINFO) != 0)
                continue;
            struct sigaction action {};
            action.sa_handler = onTerminationSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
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

sigset_t terminationSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTerminationSignals)
        sigaddset(&set, sig);
    return set;
}

} // namespace vesk
