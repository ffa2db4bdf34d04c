/*
 * Watches a streaming response from a background thread and aborts it when it goes quiet. The
 * reader stamps the time of each byte and each data line. Every 250 ms the thread compares both
 * stamps against their limits, reports the first breach once through the callback, sets fired_ and
 * exits. Stamps are ignored until start gives the watchdog its clock. stop wakes and joins the
 * thread, so a later start never leaves two watchers running.
 */
#include "providers/sse_watchdog.h"

#include "base/json/json_text.h"
#include "platform/io.h"

#include <chrono>

namespace vesk {

namespace {
constexpr int64_t kTickMs = 250;
constexpr size_t kWatchdogStackBytes = 16u << 20;
} // namespace

WatchdogVerdict checkWatchdog(int64_t nowMs, int64_t lastByteMs, int64_t lastDataLineMs,
                              int64_t idleMs, int64_t stallMs) {
    // The stall test runs first, so a stream that sends only keep-alive bytes is reported as
    // stalled. At now 10000, with the last data line at 0 and a 5000 ms stall limit, recent bytes
    // do not help. A limit of zero or less turns its test off.
    if (stallMs > 0 && nowMs - lastDataLineMs >= stallMs)
        return WatchdogVerdict::Stalled;
    if (idleMs > 0 && nowMs - lastByteMs >= idleMs)
        return WatchdogVerdict::Idle;
    return WatchdogVerdict::Quiet;
}

std::string watchdogLine(WatchdogVerdict verdict, int64_t limitMs) {
    // Seconds are whole and rounded down: a 90500 ms limit is shown as 90s.
    std::string seconds = formatInt(static_cast<uint64_t>(limitMs / 1000));
    if (verdict == WatchdogVerdict::Idle)
        return "error: SSE stream idle for " + seconds +
               "s (no bytes) \xE2\x80\x94 aborting stream\n";
    return "error: SSE stream stalled for " + seconds +
           "s (no data lines; keep-alive bytes do not count) \xE2\x80\x94 aborting stream\n";
}

void SseWatchdog::start(Io& io, int64_t idleMs, int64_t stallMs, std::function<bool()> cancelled,
                        std::function<void(std::string_view line)> report) {
    // Any earlier watcher is ended first, so the state below is never changed under a running
    // thread.
    stop();
    io_ = &io;
    idleMs_ = idleMs;
    stallMs_ = stallMs;
    cancelled_ = std::move(cancelled);
    report_ = std::move(report);
    fired_ = false;
    {
        MutexLock lock(mutex_);
        stop_ = false;
    }
    int64_t now = io.nowMs();
    // Both clocks start now, so the limits count from the start of this attempt rather than from
    // an old stamp.
    lastByteMs_ = now;
    lastDataLineMs_ = now;
    // With both limits off, no thread is started and nothing can fire.
    if (idleMs <= 0 && stallMs <= 0)
        return;
    (void)thread_.start([this] { run(); }, kWatchdogStackBytes);
}

void SseWatchdog::stop() {
    {
        MutexLock lock(mutex_);
        stop_ = true;
    }
    wake_.notifyAll();
    thread_.join();
}

void SseWatchdog::stampByte() {
    // Before the first start there is no clock, so stamps are ignored.
    if (io_)
        lastByteMs_ = io_->nowMs();
}

void SseWatchdog::stampDataLine() {
    if (io_)
        lastDataLineMs_ = io_->nowMs();
}

void SseWatchdog::run() {
    // The thread's entry is a C boundary: nothing may unwind through it. A watchdog that fails
    // (memory for its line) ends without firing, as one that could not start.
    try {
        watch();
    } catch (...) {
    }
}

void SseWatchdog::watch() {
    while (true) {
        {
            // The tick waits on a condition so stopping at the end of an attempt is immediate.
            MutexLock lock(mutex_);
            auto tickEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTickMs);
            while (!stop_ && wake_.waitUntil(lock, tickEnd)) {
            }
            if (stop_)
                return;
        }
        // A cancelled request ends the watch without a report.
        if (cancelled_ && cancelled_())
            return;
        WatchdogVerdict verdict = checkWatchdog(io_->nowMs(), lastByteMs_.load(),
                                                lastDataLineMs_.load(), idleMs_, stallMs_);
        if (verdict == WatchdogVerdict::Quiet)
            continue;
        if (report_)
            report_(watchdogLine(verdict, verdict == WatchdogVerdict::Idle ? idleMs_ : stallMs_));
        // This is set after the report and the thread then ends, so at most one line is written
        // per start.
        fired_ = true;
        return;
    }
}

} // namespace vesk
