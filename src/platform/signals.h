// The signals that end the program. SIGINT, SIGTERM, SIGHUP and SIGQUIT reach one handler per
// process: it runs the clean-ups registered here (async-signal-safe work only: putting the
// terminal back, killing child process groups) and then ends the process by the same signal, so
// the shell sees the status it expects. A signal whose disposition is not the default (ignored
// by nohup, or handled by someone else) is left alone.
#pragma once

#include <array>
#include <csignal>

namespace vesk {

inline constexpr std::array<int, 4> kTerminationSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs inside a signal handler: only async-signal-safe calls.
using SignalCleanup = void (*)() noexcept;

// Registers the clean-up (once, however often it is passed; at most eight in all) and installs
// the handler. Clean-ups run in registration order.
void addTerminationCleanup(SignalCleanup cleanup);

// The termination signals as a set, for masking them around a critical step.
sigset_t terminationSignalSet();

} // namespace vesk
