// The signals that end the program: each runs the clean-ups (the terminal put back) and still
// ends the program by itself; one that comes while another thread runs them waits for them. SIGTERM
// and SIGHUP handed to the program while a TerminationWake lives: the handler only wakes it, and a
// signal that comes after the program stopped waiting is not lost.
#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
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

// Whether the thread blocks the signal, as /proc tells it: inside the handler of a termination
// signal it does.
bool threadBlocks(pid_t tid, int sig) noexcept {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    const std::string_view status(text, static_cast<size_t>(got));
    const size_t at = status.find("SigBlk:\t");
    if (at == std::string_view::npos)
        return false;
    const unsigned long long mask = std::strtoull(text + at + 8, nullptr, 16);
    return ((mask >> (sig - 1)) & 1) != 0;
}

std::atomic<bool> gHolding{false};
std::atomic<pid_t> gReceiver{0};

// Holds the clean-ups open until the receiving thread is inside the signal's handler.
void cleanupThatOutlastsTheNextSignal() noexcept {
    gHolding.store(true);
    for (int i = 0; i < 5000 && !threadBlocks(gReceiver.load(), SIGTERM); ++i)
        ::poll(nullptr, 0, 1);
    noteCleanup();
}

// The program ends by a signal (a thread calls endByTerminationSignal, as the hand-off does) and
// another SIGTERM reaches another thread while the clean-ups run: it waits for them instead of
// ending the program half-way through (with the terminal still raw).
TEST(TerminationSignals, ASignalOnAnotherThreadWaitsForTheCleanUpsInProgress) {
    EXPECT_EXIT(
        {
            addTerminationCleanup(cleanupThatOutlastsTheNextSignal);
            std::thread receiver([] {
                gReceiver.store(::gettid());
                for (;;)
                    ::pause();
            });
            // Only the receiver and the thread that ends the program may take the signal.
            const sigset_t termination = terminationSignalSet();
            ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
            while (gReceiver.load() == 0)
                std::this_thread::yield();
            std::thread ender([] {
                const sigset_t all = terminationSignalSet();
                ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
                endByTerminationSignal(SIGTERM);
            });
            while (!gHolding.load())
                std::this_thread::yield();
            ::kill(::getpid(), SIGTERM);
            for (;;)
                ::pause();
        },
        testing::KilledBySignal(SIGTERM), "cleaned up");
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
