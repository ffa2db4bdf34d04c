// Watches one request attempt from a thread of its own: when no byte has arrived for the idle
// limit, or no data line for the data limit (keep-alive comments do not count), it writes one line
// to standard error and marks itself fired; the request polls that mark and ends the attempt, so a
// read blocked on a silent server really ends and the attempt can be repeated.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/mutex.h"
#include "platform/thread.h"

namespace vesk {

class Io;

enum class WatchdogVerdict : uint8_t { Quiet, Idle, Stalled };

// The data check comes first: with nothing arriving both limits pass together.
WatchdogVerdict checkWatchdog(int64_t nowMs, int64_t lastByteMs, int64_t lastDataLineMs,
                              int64_t idleMs, int64_t stallMs);

// "error: SSE stream idle for <s>s (no bytes) — aborting stream\n" and the stalled line.
std::string watchdogLine(WatchdogVerdict verdict, int64_t limitMs);

class SseWatchdog {
public:
    SseWatchdog() = default;
    ~SseWatchdog() { stop(); }
    SseWatchdog(const SseWatchdog&) = delete;
    SseWatchdog& operator=(const SseWatchdog&) = delete;

    // Starts the thread; `cancelled` is asked every tick and ends the watchdog silently; `report`
    // gets the line of a watchdog that fires (on the watchdog's thread). With both limits off no
    // thread is needed and none is started; when the system refuses the thread the attempt goes
    // on without a watchdog.
    void start(Io& io, int64_t idleMs, int64_t stallMs, std::function<bool()> cancelled,
               std::function<void(std::string_view line)> report);
    // Ends the thread and waits for it.
    void stop();

    void stampByte();
    void stampDataLine();
    bool fired() const { return fired_.load(); }
    bool running() const { return thread_.joinable(); }

private:
    void run();
    void watch();

    Io* io_ = nullptr;
    int64_t idleMs_ = 0;
    int64_t stallMs_ = 0;
    std::function<bool()> cancelled_;
    std::function<void(std::string_view)> report_;
    std::atomic<int64_t> lastByteMs_{0};
    std::atomic<int64_t> lastDataLineMs_{0};
    std::atomic<bool> fired_{false};
    Mutex mutex_; // guards stop_; taken alone, for the tick wait
    CondVar wake_;
    bool stop_ GUARDED_BY(mutex_) = false;
    StackThread thread_;
};

} // namespace vesk
