#include "platform/signals.h"

#include <atomic>
#include <mutex>

namespace vesk {
namespace {

constexpr size_t kCleanupSlots = 8;
std::array<std::atomic<SignalCleanup>, kCleanupSlots> gCleanups{};

extern "C" void runCleanupsAndDie(int sig) {
    for (auto& slot : gCleanups)
        if (SignalCleanup cleanup = slot.load(std::memory_order_acquire))
            cleanup();
    // SA_RESETHAND restored the default action, and the signal is blocked while this runs: it
    // ends the program as soon as the handler returns.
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
            action.sa_handler = runCleanupsAndDie;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
            ::sigaction(sig, &action, nullptr);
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
