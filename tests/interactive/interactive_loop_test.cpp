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

#include "interactive/busy_animation.h"
#include "interactive/commands/compaction_commands.h"
#include "interactive/commands/trust_dialog.h"
#include "interactive/interactive_fixture.h"
#include "interactive/prompt_run.h"
#include "platform/tty.h"
#include "support/wait.h"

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
    // Runs on the loop's thread before each wait, between two passes, under `mutex`: where the
    // test looks at the loop's records.
    std::function<void()> beforeWait;

    explicit PipeTerminal(FakeIo& io) : io(io) { EXPECT_EQ(::pipe(fds), 0); }
    ~PipeTerminal() override {
        ::close(fds[0]);
        if (fds[1] >= 0)
            ::close(fds[1]);
    }

    InputWait waitForInputOrWake(int timeoutMs, const WakeChannel& wake) override {
        {
            std::lock_guard lock(mutex);
            if (beforeWait)
                beforeWait();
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
    return test::waitUntil(condition, 30000, 1);
}

struct LoopFixture {
    FakeIo io;
    PipeTerminal terminal{io};
    Console console{terminal, io};
    std::string written;
    std::function<void()> onWrite; // runs before each write reaches `written`
    Agent agent{io};
    InteractiveApp ia{io, console, [this](std::string_view bytes) {
                          if (onWrite)
                              onWrite();
                          written.append(bytes);
                      }};
    // A job whose end asks the loop to quit: how another thread reaches the loop (see quitByPost).
    LoopJob quitJob;
    std::promise<void> quitAsked;
    std::future<void> loop;

    LoopFixture() {
        ia.app.consoleSize = [] {
            return std::optional<TerminalSize>(TerminalSize{80, 24});
        };
        ia.app.agent = &agent;
    }
    void start() {
        {
            ThreadRoleScope loopThread(ia.app.loopThread);
            std::shared_future<void> asked = quitAsked.get_future().share();
            EXPECT_TRUE(startJob(
                ia, quitJob, [asked] { asked.wait(); },
                [this]() REQUIRES(ia.app.loopThread) {
                    ia.app.assertLoopThread();
                    ia.quitRequested = true;
                }));
        }
        loop = std::async(std::launch::async, [this] {
            ThreadRoleScope loopThread(ia.app.loopThread);
            runInteractive(ia);
        });
    }
    // The loop's records are its thread's alone: the test looks at them on that thread, before
    // each of the loop's waits from `act` on, until `look` holds there (true) or a bound passes.
    bool actAndSee(const std::function<void()>& act, const std::function<bool()>& look) {
        bool seen = false;
        {
            std::lock_guard lock(terminal.mutex);
            terminal.beforeWait = [this, &look, &seen] {
                ia.app.assertLoopThread();
                seen = seen || look();
            };
        }
        act();
        (void)terminal.awaitWaits([&seen](const std::vector<int>&) { return seen; });
        std::lock_guard lock(terminal.mutex);
        terminal.beforeWait = nullptr;
        return seen;
    }

    // Asks the loop to end the way another thread does: a job that ends posts its end, whose
    // onDone asks the loop to quit. A loop the post does not reach is ended by closing its input,
    // and the test fails.
    bool quitByPost() {
        quitAsked.set_value();
        return endsOrIsEnded(loop);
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
    EXPECT_TRUE(f.actAndSee(
        [&] { ASSERT_EQ(::write(f.terminal.fds[1], "x", 1), 1); },
        [&]() REQUIRES(f.ia.app.loopThread) { return editorGetText(f.ia.app.editor) == "x"; }));
    f.terminal.awaitWaits(2);
    EXPECT_TRUE(f.quitByPost());
    const std::vector<int> waits = f.terminal.recorded();
    EXPECT_TRUE(allUnbounded(waits));
    EXPECT_LE(waits.size(), 3u); // before the key, after it, and at most one stray signal
}

// Keys typed before the start-up trust question showed (a CR among them) wait in the editor once
// it is answered: none of them answers it, and the CR breaks the line instead of submitting.
TEST(InteractiveLoop, KeysTypedBeforeTheTrustQuestionWaitInTheEditor) {
    LoopFixture f;
    std::vector<std::string> chosen;
    f.ia.services.trust.rows = [](std::string_view) {
        return std::vector<OverlayRow>{makeOverlayRow("Trust", "", "trust"),
                                       makeOverlayRow("Do not trust", "", "distrust")};
    };
    f.ia.services.trust.choose = [&chosen](std::string_view, std::string_view action) {
        chosen.emplace_back(action);
        return TrustOutcome{action == "trust", "chosen", std::nullopt};
    };
    {
        ThreadRoleScope loopThread(f.ia.app.loopThread);
        openTrustDialog(f.ia, "/w", std::nullopt, false);
    }
    const std::string typed = "fix it\rnow\r";
    ASSERT_EQ(::write(f.terminal.fds[1], typed.data(), typed.size()),
              static_cast<ssize_t>(typed.size()));
    f.start();
    EXPECT_TRUE(f.actAndSee([&] { f.ia.wake.post(); },
                            [&]() REQUIRES(f.ia.app.loopThread) {
                                return f.ia.app.overlay.overlayKind == OverlayKind::ProjectTrust &&
                                       editorGetText(f.ia.app.editor).empty() &&
                                       f.ia.keptForEditor.size() == 11;
                            }));
    EXPECT_TRUE(chosen.empty());
    // Keys written while the held ones are still being read would be held too: the answer goes
    // out once the loop waits as it does between passes (the reading before the question never
    // waits).
    f.terminal.awaitWaits(
        [](const std::vector<int>& waits) { return !waits.empty() && waits.back() != 0; });
    // Down to "Do not trust", Enter.
    EXPECT_TRUE(f.actAndSee(
        [&] { ASSERT_EQ(::write(f.terminal.fds[1], "\x1b[B\r", 4), 4); },
        [&]() REQUIRES(f.ia.app.loopThread) {
            return f.ia.app.overlay.overlayKind == OverlayKind::None &&
                   editorGetText(f.ia.app.editor) == "fix it\nnow";
        }));
    EXPECT_TRUE(f.quitByPost());
    EXPECT_EQ(chosen, std::vector<std::string>{"distrust"});
    EXPECT_FALSE(f.ia.run.active);
}

TEST(InteractiveLoop, AWaitLastsUntilTheNextDeadlineAndNoLonger) {
    LoopFixture f;
    {
        ThreadRoleScope loopThread(f.ia.app.loopThread);
        flashStatus(f.ia, "Thinking: high");
    }
    f.start();
    // The notice's expiry is the only deadline; once it has gone nothing is due.
    EXPECT_EQ(f.terminal.awaitWaits(2), (std::vector<int>{1500, -1}));
    bool empty = false;
    EXPECT_TRUE(f.actAndSee([&] { f.ia.wake.post(); },
                            [&]() REQUIRES(f.ia.app.loopThread) {
                                empty = f.ia.app.status.transientStatus.text.empty();
                                return true; // what the first look saw
                            }));
    EXPECT_TRUE(empty);
    EXPECT_TRUE(f.quitByPost());
}

TEST(InteractiveLoop, AFinishedBackgroundCompactionWakesTheLoop) {
    LoopFixture f;
    // The compaction's work waits for the test, then compacts nothing.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        ThreadRoleScope loopThread(f.ia.app.loopThread);
        ASSERT_TRUE(startJob(
            f.ia, f.ia.compaction, [released] { released.wait(); },
            [&f]() REQUIRES(f.ia.app.loopThread) {
                f.ia.app.assertLoopThread();
                pickUpCompactionResult(f.ia, CompactionOutcome{}, std::nullopt);
            }));
    }
    f.start();
    f.terminal.awaitWaits(1);
    // The thread compacted nothing, and the loop's pickup says so.
    EXPECT_TRUE(f.actAndSee([&] { release.set_value(); },
                            [&]() REQUIRES(f.ia.app.loopThread) {
                                const std::vector<std::string>& texts = f.ia.app.transcript.texts;
                                return !texts.empty() &&
                                       texts.back().find("nothing to compact") != std::string::npos;
                            }));
    EXPECT_TRUE(f.quitByPost());
    EXPECT_TRUE(allUnbounded(f.terminal.recorded()));
}

// The loop writes the terminal holding none of the locks other threads take to reach it: while a
// write is in progress another thread can take them. A write made under one would keep the other
// thread out, which fails here after a bound instead of hanging.
TEST(InteractiveLoop, NoLockIsHeldWhileTheTerminalIsWritten) {
    LoopFixture f;
    std::atomic<int> writes{0};
    std::atomic<int> heldAcrossWrite{0};
    f.onWrite = [&] {
        ++writes;
        if (heldAcrossWrite)
            return;
        std::thread other([&] {
            const bool taken = test::waitUntil(
                [&] {
                    if (!f.ia.inbox.lock.try_lock())
                        return false;
                    f.ia.inbox.lock.unlock();
                    return true;
                },
                2000, 1);
            if (!taken)
                ++heldAcrossWrite;
        });
        other.join();
    };
    f.start();
    f.terminal.awaitWaits(1);
    // A key's frame, a frame asked for by another thread, and a run (it ends at once for want
    // of a model) with its notes.
    EXPECT_TRUE(f.actAndSee(
        [&] {
            ASSERT_EQ(::write(f.terminal.fds[1], "x", 1), 1);
            std::thread([&] { appUiCallback(f.ia, UiCallbackKind::Notice, "[retrying]"); }).join();
            ASSERT_EQ(::write(f.terminal.fds[1], "\r", 1), 1);
        },
        [&]() REQUIRES(f.ia.app.loopThread) {
            for (const std::string& text : f.ia.app.transcript.texts)
                if (text.starts_with("No model selected."))
                    return true;
            return false;
        }));
    EXPECT_TRUE(f.quitByPost());
    EXPECT_GT(writes.load(), 2);
    EXPECT_EQ(heldAcrossWrite.load(), 0);
}

// A run works on a thread of its own; meanwhile the loop's passes serve the terminal.
struct RunFixture : LoopFixture {
    std::promise<void> release;
    std::future<void> serving;

    // On the loop's thread: starts `work` as a run and serves the terminal until it has ended.
    void serve(const std::function<void()>& work) REQUIRES(ia.app.loopThread) {
        vesk::startRun(ia, work, nullptr);
        while (ia.run.active && servePass(ia)) {
        }
    }
    // The run lasts until it is released, or until it sees an abort request.
    void startRun(bool untilAbort) {
        std::shared_future<void> released = release.get_future().share();
        serving = std::async(std::launch::async, [this, released, untilAbort] {
            ThreadRoleScope loopThread(ia.app.loopThread);
            serve([this, released, untilAbort] {
                while (released.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
                    if (untilAbort && isAbortRequested(agent))
                        return;
            });
        });
    }
    bool runEnds() {
        release.set_value();
        return endsOrIsEnded(serving);
    }
};

TEST(RunInput, WithNothingAnimatingTheLoopSleepsUntilTheRunsEndWakesIt) {
    RunFixture f;
    f.startRun(false);
    EXPECT_EQ(f.terminal.awaitWaits(1), std::vector<int>{-1});
    EXPECT_TRUE(f.runEnds());
    EXPECT_TRUE(allUnbounded(f.terminal.recorded()));
}

TEST(RunInput, WhileBusyTheLoopWaitsForTheNextAnimationFrameOnly) {
    RunFixture f;
    {
        ThreadRoleScope loopThread(f.ia.app.loopThread);
        startBusyAnimation(f.ia);
    }
    f.startRun(false);
    const std::vector<int> waits = f.terminal.awaitWaits(5);
    EXPECT_TRUE(f.runEnds());
    ThreadRoleScope loopThread(f.ia.app.loopThread); // the loop has ended
    for (int w : f.terminal.recorded())
        EXPECT_TRUE(w >= 0 && w <= kAnimationFrameMs) << w;
    stopBusyAnimation(f.ia);
    EXPECT_NE(f.written.find(f.ia.app.status.spinnerFrames[1]), std::string::npos)
        << "the spinner moved";
}

TEST(RunInput, ALoneEscapeInterruptsOnceItsRestIsOverdue) {
    RunFixture f;
    f.startRun(true);
    f.terminal.awaitWaits(1);
    ASSERT_EQ(::write(f.terminal.fds[1], "\x1b", 1), 1);
    // The one deadline is the rest of the sequence; when it passes, the Escape interrupts. Until
    // the run has ended the loop goes on reading, with nothing else due.
    auto bounded = [](int w) { return w >= 0; };
    f.terminal.awaitWaits(
        [&](const std::vector<int>& w) { return std::any_of(w.begin(), w.end(), bounded); });
    EXPECT_TRUE(eventually([&] { return isAbortRequested(f.agent); }));
    EXPECT_TRUE(f.runEnds());
    std::vector<int> waits = f.terminal.recorded();
    const auto rest = std::find_if(waits.begin(), waits.end(), bounded);
    ASSERT_NE(rest, waits.end());
    EXPECT_EQ(*rest, 100);
    *rest = -1;
    EXPECT_TRUE(allUnbounded(waits));
    clearAbortRequest(f.agent);
}

// What the agent reports on other threads reaches the transcript on the loop's thread. The
// reporting thread never waits for the loop (a frame being composed), holding what it holds (a
// tool's progress report holds the agent's progress lock).
struct ReportFixture : RunFixture {
    std::promise<void> loopHeld;
    std::promise<void> reported;

    ReportFixture() {
        agent.uiEvents = true;
        agent.uiCallback = [this](UiCallbackKind kind, std::string_view text, AgentUiEvent* event) {
            appUiCallback(ia, kind, text, event);
        };
    }
    ~ReportFixture() { agent.uiCallback = nullptr; }

    // Runs `report` on the run's thread while the loop's thread is held up between two passes,
    // as by a long frame; false when the report waited for the loop (which goes on after a bound,
    // so the test fails rather than hangs). Then true once the loop's transcript holds `shown`.
    bool reportsWithoutWaitingForTheLoop(const std::function<void()>& report,
                                         std::string_view shown) {
        std::shared_future<void> reportedInTime = reported.get_future().share();
        bool inTime = false;
        bool held = false;
        const bool seen = actAndSee(
            [&] {
                std::shared_future<void> released = release.get_future().share();
                std::shared_future<void> loopIsHeld = loopHeld.get_future().share();
                serving = std::async(std::launch::async, [this, released, loopIsHeld, report] {
                    ThreadRoleScope loopThread(ia.app.loopThread);
                    serve([this, released, loopIsHeld, report] {
                        (void)loopIsHeld.wait_for(std::chrono::seconds(10));
                        report();
                        reported.set_value();
                        released.wait();
                    });
                });
            },
            [&]() REQUIRES(ia.app.loopThread) {
                if (!std::exchange(held, true)) {
                    loopHeld.set_value();
                    inTime = reportedInTime.wait_for(std::chrono::seconds(10)) ==
                             std::future_status::ready;
                }
                return transcriptHas(shown);
            });
        return inTime && seen;
    }
    bool transcriptHas(std::string_view text) REQUIRES(ia.app.loopThread) {
        return std::ranges::any_of(ia.app.transcript.texts, [&](const std::string& t) {
            return t.find(text) != std::string::npos;
        });
    }
    void push(AgentUiEventKind kind, std::string text) {
        AgentUiEvent e;
        e.kind = kind;
        e.text = std::move(text);
        pushAgentEvent(agent, std::move(e));
    }
};

TEST(RunInput, AToolsProgressReportWaitsForNoFrameAndShowsOnTheLoopsThread) {
    ReportFixture f;
    EXPECT_TRUE(f.reportsWithoutWaitingForTheLoop(
        [&] {
            MutexLock progress(f.agent.progressMutex);
            f.push(AgentUiEventKind::Note, "step one");
        },
        "step one"));
    EXPECT_TRUE(f.runEnds());
}

// An answer's event may reach the loop after the next answer began to stream: it replaces only
// the text that had streamed before it.
TEST(RunInput, AnAnswerAppliedLateKeepsTheNextAnswersStreamedText) {
    ReportFixture f;
    EXPECT_TRUE(f.reportsWithoutWaitingForTheLoop(
        [&] {
            appUiCallback(f.ia, UiCallbackKind::TextDelta, "first answer");
            f.push(AgentUiEventKind::AssistantText, "first answer");
            appUiCallback(f.ia, UiCallbackKind::TextDelta, "second");
        },
        "first answer"));
    EXPECT_TRUE(f.runEnds());
    ThreadRoleScope loopThread(f.ia.app.loopThread); // the loop has ended
    EXPECT_EQ(f.ia.app.streamed.pendingText, "second");
}

// Keys read before the run but not yet decoded are the run's, as if they came a moment later: a
// prompt typed right behind the one that started the run steers ahead of what is typed after
// it. None waits for the run's end: a key command acts during the run, and a key nothing takes
// (Tab with no path to complete) is dropped.
TEST(RunInput, KeysReadBeforeTheRunActInTheirOrderAndNoneWaits) {
    RunFixture f;
    {
        ThreadRoleScope loopThread(f.ia.app.loopThread);
        ASSERT_TRUE(f.ia.input.append("next\r\t"));
    }
    f.startRun(false);
    f.terminal.awaitWaits(1);
    EXPECT_TRUE(f.actAndSee(
        [&] {
            ASSERT_EQ(::write(f.terminal.fds[1], "\x14", 1), 1);
            ASSERT_EQ(::write(f.terminal.fds[1], "later\r", 6), 6);
        },
        [&]() REQUIRES(f.ia.app.loopThread) {
            MutexLock lock(f.agent.queueMutex);
            return f.agent.steeringQueue.size() == 2;
        }));
    {
        MutexLock lock(f.agent.queueMutex);
        EXPECT_EQ(f.agent.steeringQueue, (std::deque<std::string>{"next", "later"}));
    }
    EXPECT_TRUE(f.runEnds());
    ThreadRoleScope loopThread(f.ia.app.loopThread); // the loop has ended
    EXPECT_TRUE(f.ia.app.view.hideThinking);
    EXPECT_TRUE(f.ia.run.held.empty());
    EXPECT_EQ(f.ia.input.length, 0u);
}

} // namespace
} // namespace vesk
