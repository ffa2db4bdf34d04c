// The signals that end the program: each runs the clean-ups (the terminal put back) and still
// ends the program by itself. SIGTERM and SIGHUP handed to the program while a TerminationWake
// lives: the handler only wakes it, and a signal that comes after the program stopped waiting is
// not lost.
#include "platform/signals.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

namespace vesk {
namespace {

void noteCleanup() noexcept {
    constexpr char kNote[] = "cleaned up\n";
    (void)!::write(2, kNote, sizeof kNote - 1);
}

// What each signal does when left to its default, from signal(7): the signals that end the
// process and can be caught must all be handled, every other one left alone.
TEST(TerminationSignals, EverySignalThatEndsTheProgramIsCoveredAndNoOther) {
    std::vector<int> ending = {SIGHUP,    SIGINT,  SIGQUIT, SIGTRAP,   SIGUSR1, SIGUSR2,
                               SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                               SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        ending.push_back(sig);
    // Crashes have a handler of their own; the others do not end the process, or cannot be
    // caught.
    const std::vector<int> others = {SIGABRT, SIGSEGV, SIGBUS,   SIGILL, SIGFPE,
                                     SIGCHLD, SIGCONT, SIGWINCH, SIGURG, SIGTSTP,
                                     SIGTTIN, SIGTTOU, SIGKILL,  SIGSTOP};
    std::vector<int> covered = terminationSignals();
    std::sort(covered.begin(), covered.end());
    std::sort(ending.begin(), ending.end());
    EXPECT_EQ(covered, ending);
    const sigset_t set = terminationSignalSet();
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        const bool ends = std::binary_search(ending.begin(), ending.end(), sig);
        const bool other = std::find(others.begin(), others.end(), sig) != others.end();
        // Those between SIGSYS and SIGRTMIN are the C library's own.
        if (sig < SIGRTMIN && sig > SIGSYS)
            continue;
        EXPECT_NE(ends, other) << sigabbrev_np(sig); // every signal is in exactly one list
        EXPECT_EQ(sigismember(&set, sig) == 1, ends) << sigabbrev_np(sig);
    }
}

TEST(TerminationSignals, EachRunsTheCleanUpsAndEndsTheProgramByItself) {
    for (int sig : terminationSignals()) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                const rlimit noCore{}; // SIGQUIT, SIGTRAP, SIGSYS and SIGX* dump one
                ::setrlimit(RLIMIT_CORE, &noCore);
                addTerminationCleanup(noteCleanup);
                ::raise(sig);
            },
            testing::KilledBySignal(sig), "cleaned up");
    }
}

TEST(TerminationWake, HandsTheSignalToTheWaiterInsteadOfEndingTheProgram) {
    TerminationWake wake;
    int woken = -1;
    std::thread waiter([&] { woken = wake.wait(); });
    ASSERT_EQ(::raise(SIGHUP), 0); // without the wake this ends the test program
    waiter.join();
    EXPECT_EQ(woken, SIGHUP);
    EXPECT_EQ(wake.close(), 0);
}

TEST(TerminationWake, StopEndsTheWaitAndALateSignalIsKept) {
    TerminationWake wake;
    wake.stop();
    EXPECT_EQ(wake.wait(), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(wake.close(), SIGTERM);
}

} // namespace
} // namespace vesk
