// The signals that end the program. Every signal whose default action ends the process and that
// a handler can catch (SIGINT, SIGTERM, SIGHUP, SIGQUIT, but also SIGUSR1, SIGALRM, the real-time
// signals...: terminationSignals) reaches one handler per process: it runs the clean-ups
// registered here (async-signal-safe work only: putting the terminal back, killing child process
// groups) and then ends the process by the same signal, so the shell sees the status it expects.
// A signal whose disposition is not the default (ignored by nohup, or handled by someone else) is
// left alone.
//
// A crash (SIGABRT from an assertion, SIGSEGV, SIGBUS, SIGILL, SIGFPE) runs the same clean-ups
// first, and then whatever was there before: a sanitizer's handler, which reports the fault and
// ends the program, or the default action, so a core dump or the shell's report still happens.
// The clean-ups run once per process, whichever signals arrive, and never with a termination
// signal breaking into them: one that reaches another thread meanwhile waits (a bounded time) until
// they are done before it ends the program, so a burst of signals still gives the terminal back.
//
// While a TerminationWake exists, SIGTERM and SIGHUP (a closed terminal) are handed to the
// program instead: the handler only wakes it, and the program stops its work, records what it
// was doing (which allocates and writes files, nothing a handler may do) and then ends by
// endByTerminationSignal. A second one of them before that ends the program at once, as above.
#pragma once

#include <array>
#include <csignal>
#include <vector>

namespace vesk {

inline constexpr std::array<int, 5> kCrashSignals{SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// The signals the termination handler takes: every one that ends the process by default (with a
// core dump or without) and can be caught, the crash signals above excepted. The real-time
// signals are among them, so the list is known only at run time.
std::vector<int> terminationSignals();

// Runs inside a signal handler: only async-signal-safe calls.
using SignalCleanup = void (*)() noexcept;

// Registers the clean-up (once, however often it is passed; at most eight in all) and installs
// the handlers. Clean-ups run in registration order.
void addTerminationCleanup(SignalCleanup cleanup);

// The termination signals as a set, for masking them around a critical step.
sigset_t terminationSignalSet();

// One at a time in a process: a second one made while the first lives wakes nobody.
class TerminationWake {
public:
    TerminationWake();
    ~TerminationWake();
    TerminationWake(const TerminationWake&) = delete;
    TerminationWake& operator=(const TerminationWake&) = delete;

    // Blocks until SIGTERM or SIGHUP came (the signal) or stop() was called (0). 0 at once when
    // the wake could not be set up (no pipe to be had), in which case the signals end the
    // program in the handler as before.
    int wait();
    // Ends a wait() with 0; safe from any thread.
    void stop();
    // Hands the signals back to the handler (from now on they end the program there) and gives
    // the one that came after the last wait() returned, 0 when none did. The destructor does it
    // too.
    int close();

private:
    int read_ = -1;
    int write_ = -1;
    bool installed_ = false;
};

// Gives the signal its default action and raises it, unblocked, on this thread: the action (an
// end, a stop) happens before this returns. Async-signal-safe.
void raiseWithDefaultAction(int sig) noexcept;

// Runs the registered clean-ups and ends the program by the signal, as its default action would.
[[noreturn]] void endByTerminationSignal(int sig);

} // namespace vesk
