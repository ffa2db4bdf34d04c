// The loop between events: one wait on the terminal and the wake channel, with a time-out only
// for a deadline that exists, ended by input, by that deadline or by a post from another thread.
#include "interactive/interactive_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "interactive/input_thread.h"
#include "interactive/interactive_fixture.h"
#include "platform/tty.h"

namespace vesk {
namespace {

// A terminal whose input is a pipe the test writes to. Each wait is recorded; a wait with a
// time-out passes that time on the fake clock and ends at once, one without waits on the pipe
// and the wake channel for real.
struct PipeTerminal : test::SilentTerminal {
    FakeIo& io;
    int fds[2] = {-1, -1};
    std::mutex mutex;
    std::condition_variable waited;
    std::vector<int> waits;

    explicit PipeTerminal(FakeIo& io) : io(io) { EXPECT_EQ(::pipe(fds), 0); }
    ~PipeTerminal() override {
        ::close(fds[0]);
        if (fds[1] >= 0)
            ::close(fds[1]);
    }

    InputWait waitForInputOrWake(int timeoutMs, const WakeChannel& wake) override {
        {
            std::lock_guard lock(mutex);
            waits.push_back(timeoutMs);
        }
        waited.notify_all();
        if (timeoutMs < 0)
            return vesk::waitForInputOrWake(fds[0], wake, -1);
        const InputWait now = vesk::waitForInputOrWake(fds[0], wake, 0);
        if (now == InputWait::TimedOut)
            io.sleepMs(timeoutMs);
        return now;
    }
    InputWait waitForInput(int timeoutMs) override { return vesk::waitForInput(fds[0], timeoutMs); }
    Result<size_t> read(char* into, size_t room) override { return readInput(fds[0], into, room); }

    // Waits (bounded, so a loop that never waits fails instead of hanging) until the recorded
    // waits satisfy `done`, and returns them.
    std::vector<int> awaitWaits(const std::function<bool(const std::vector<int>&)>& done) {
        std::unique_lock lock(mutex);
        waited.wait_for(lock, std::chrono::seconds(30), [&] { return done(waits); });
        return waits;
    }
    std::vector<int> awaitWaits(size_t count) {
        return awaitWaits([count](const std::vector<int>& w) { return w.size() >= count; });
    }
    std::vector<int> recorded() {
        std::lock_guard lock(mutex);
        return waits;
    }
};

// A signal another part of the test program causes may end a wait early; such a wait is one
// more without a time-out, never a spin.
bool allUnbounded(const std::vector<int>& waits) {
    return std::all_of(waits.begin(), waits.end(), [](int w) { return w < 0; });
}

// Polls a condition another thread makes true, bounded so a fault fails instead of hanging.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 30000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct LoopFixture {
    FakeIo io;
    PipeTerminal terminal{io};
    Console console{terminal, io};
    std::string written;
    Agent agent{io};
    InteractiveApp ia{io, console, [this](std::string_view bytes) {
                          written.append(bytes);
                      }};
    std::future<void> loop;

    LoopFixture() {
        ia.app.consoleSize = [] {
            return std::optional<TerminalSize>(TerminalSize{80, 24});
        };
        ia.app.agent = &agent;
    }
    void start() {
        loop = std::async(std::launch::async, [this] { runInteractive(ia); });
    }
    // Asks the loop to end the way another thread does. A loop the post does not reach is ended
    // by closing its input, and the test fails.
    bool quitByPost() {
        ia.quitRequested = true;
        ia.wake.post();
        return endsOrIsEnded(loop);
    }
    // The run's input thread stopped as a run's end stops it, with the same fallback.
    bool stopInputThreadByPost() {
        std::future<void> stop = std::async(std::launch::async, [this] { stopInputThread(ia); });
        return endsOrIsEnded(stop);
    }
    bool endsOrIsEnded(std::future<void>& done) {
        if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
            return true;
        ::close(terminal.fds[1]);
        terminal.fds[1] = -1;
        done.wait();
        return false;
    }
};

TEST(InteractiveLoop, AtIdleItSleepsInOneWaitThatAPostFromAnotherThreadEnds) {
    LoopFixture f;
    f.start();
    EXPECT_EQ(f.terminal.awaitWaits(1), std::vector<int>{-1});
    // Typed input ends the wait too, and the loop sleeps again at once.
    ASSERT_EQ(::write(f.terminal.fds[1], "x", 1), 1);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(f.ia.app.uiLock);
        return editorGetText(f.ia.app.editor) == "x";
    }));
    f.terminal.awaitWaits(2);
    EXPECT_TRUE(f.quitByPost());
    const std::vector<int> waits = f.terminal.recorded();
    EXPECT_TRUE(allUnbounded(waits));
    EXPECT_LE(waits.size(), 3u); // before the key, after it, and at most one stray signal
}

TEST(InteractiveLoop, AWaitLastsUntilTheNextDeadlineAndNoLonger) {
    LoopFixture f;
    flashStatus(f.ia, "Thinking: high");
    f.start();
    // The notice's expiry is the only deadline; once it has gone nothing is due.
    EXPECT_EQ(f.terminal.awaitWaits(2), (std::vector<int>{1500, -1}));
    {
        std::lock_guard lock(f.ia.app.uiLock);
        EXPECT_TRUE(f.ia.app.transientStatus.text.empty());
    }
    EXPECT_TRUE(f.quitByPost());
}

TEST(InteractiveLoop, AFinishedBackgroundCompactionWakesTheLoop) {
    LoopFixture f;
    std::atomic<int> pickedUp{0};
    f.ia.pickUpCompaction = [&](InteractiveApp&) {
        ++pickedUp;
    };
    f.start();
    f.terminal.awaitWaits(1);
    std::thread([&] {
        f.ia.compactionDone.store(true, std::memory_order_release);
        f.ia.wake.post();
    }).join();
    EXPECT_TRUE(eventually([&] { return pickedUp.load() == 1; }));
    EXPECT_TRUE(f.quitByPost());
    EXPECT_TRUE(allUnbounded(f.terminal.recorded()));
}

TEST(RunInputThread, SleepsWithoutATimeOutUntilTheStopRequestWakesIt) {
    LoopFixture f;
    startInputThread(f.ia);
    EXPECT_EQ(f.terminal.awaitWaits(1), std::vector<int>{-1});
    EXPECT_TRUE(f.stopInputThreadByPost());
    EXPECT_TRUE(allUnbounded(f.terminal.recorded()));
}

TEST(RunInputThread, ALoneEscapeInterruptsOnceItsRestIsOverdue) {
    LoopFixture f;
    startInputThread(f.ia);
    f.terminal.awaitWaits(1);
    ASSERT_EQ(::write(f.terminal.fds[1], "\x1b", 1), 1);
    // The one deadline is the rest of the sequence; when it passes, the Escape interrupts and
    // the thread ends by itself.
    std::vector<int> waits = f.terminal.awaitWaits(
        [](const std::vector<int>& w) { return !w.empty() && w.back() >= 0; });
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.back(), 100);
    waits.pop_back();
    EXPECT_TRUE(allUnbounded(waits));
    EXPECT_TRUE(eventually([&f] { return isAbortRequested(f.agent); }));
    EXPECT_TRUE(f.stopInputThreadByPost());
    EXPECT_EQ(f.terminal.recorded().size(), waits.size() + 1);
    clearAbortRequest(f.agent);
}

} // namespace
} // namespace vesk
