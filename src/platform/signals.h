// The signals that end the program. SIGINT, SIGTERM, SIGHUP and SIGQUIT reach one handler per
// process: it runs the clean-ups registered here (async-signal-safe work only: putting the
// terminal back, killing child process groups) and then ends the process by the same signal, so
// the shell sees the status it expects. A signal whose disposition is not the default (ignored
// by nohup, or handled by someone else) is left alone.
//
// A crash (SIGABRT from an assertion, SIGSEGV, SIGBUS, SIGILL, SIGFPE) runs the same clean-ups
// first, and then whatever was there before: a sanitizer's handler, which reports the fault and
// ends the program, or the default action, so a core dump or the shell's report still happens.
// The clean-ups run once per process, whichever signals arrive.
#pragma once

#include <array>
#include <csignal>

namespace vesk {

inline constexpr std::array<int, 4> kTerminationSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
inline constexpr std::array<int, 5> kCrashSignals{SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Runs inside a signal handler: only async-signal-safe calls.
using SignalCleanup = void (*)() noexcept;

// Registers the clean-up (once, however often it is passed; at most eight in all) and installs
// the handlers. Clean-ups run in registration order.
void addTerminationCleanup(SignalCleanup cleanup);

// The termination signals as a set, for masking them around a critical step.
sigset_t terminationSignalSet();

} // namespace vesk
