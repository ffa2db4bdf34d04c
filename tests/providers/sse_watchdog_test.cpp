/*
 * Tests the SSE watchdog's verdict function and its background start and stop. checkWatchdog
 * compares the time since the last byte and the last data line with the idle and stall limits, and
 * watchdogLine turns a verdict into the terminal message. SseWatchdog checks on the platform IO
 * from start until stop.
 */
#include "providers/sse_watchdog.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

#include "platform/io.h"
#include "support/wait.h"

namespace vesk {
namespace {

TEST(SseWatchdog, Verdicts) {
    struct Case {
        int64_t now, lastByte, lastData, idle, stall;
        WatchdogVerdict verdict;
    };
    // When both limits are passed, Stalled wins. A limit of 0 turns that check off, as the last
    // two cases show.
    const Case cases[] = {
        {300000, 0, 0, 300000, 300000, WatchdogVerdict::Stalled}, // silence: the data check first
        {300000, 299000, 0, 300000, 300000, WatchdogVerdict::Stalled}, // keep-alives only
        {60000, 0, 59000, 60000, 0, WatchdogVerdict::Idle},
        {59999, 0, 0, 60000, 0, WatchdogVerdict::Quiet},
        {10, 0, 0, 0, 0, WatchdogVerdict::Quiet},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkWatchdog(c.now, c.lastByte, c.lastData, c.idle, c.stall), c.verdict)
            << c.now;
    // Durations are in milliseconds and shown in whole seconds, so 1500 prints as 1s.
    EXPECT_EQ(watchdogLine(WatchdogVerdict::Idle, 1500),
              "error: SSE stream idle for 1s (no bytes) \xE2\x80\x94 aborting stream\n");
    EXPECT_EQ(watchdogLine(WatchdogVerdict::Stalled, 300000),
              "error: SSE stream stalled for 300s (no data lines; keep-alive bytes do not count) "
              "\xE2\x80\x94 aborting stream\n");
}

TEST(SseWatchdog, CancelAndStopEndItWithoutALine) {
    std::mutex mutex;
    std::string lines;
    auto report = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.append(line);
    };
    // The cancelled one asks at its first tick, past both limits, and ends there.
    std::atomic<bool> asked{false};
    SseWatchdog cancelled;
    cancelled.start(
        systemIo(), 1, 1,
        [&] {
            asked = true;
            return true;
        },
        report);
    SseWatchdog stopped;
    // This one has 60000 ms limits and no cancel callback; stopping it at once must end it without
    // firing.
    stopped.start(systemIo(), 60000, 60000, nullptr, report);
    stopped.stop();
    // Waiting for the first tick before stopping makes sure the cancel path has really run.
    EXPECT_TRUE(test::waitUntil([&] { return asked.load(); }));
    cancelled.stop();
    EXPECT_FALSE(cancelled.fired());
    EXPECT_FALSE(stopped.fired());
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, "");
}

} // namespace
} // namespace vesk
