// The one object through which time, sleeping, randomness, the environment and new threads are
// reached, so tests can run retry waits, throttles and ids on a fake clock and a fixed random
// source, and see what happens when the system refuses a thread.
#pragma once

#include "base/error.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

class StackThread;

class Io {
public:
    virtual ~Io() = default;

    // Wall clock: milliseconds since 1970-01-01 UTC.
    virtual int64_t nowMs();
    // Monotonic clock in nanoseconds, for laps, throttles and watchdogs.
    virtual int64_t monotonicNs();
    // Sleeps the whole duration; callers that must notice cancellation sleep in slices.
    virtual void sleepMs(int64_t ms);
    // Cryptographic random bytes.
    virtual void randomBytes(std::span<uint8_t> out);
    // An environment variable, from the snapshot taken when the Io was made (or set by a test).
    // Presence counts: an empty value is a set value.
    virtual std::optional<std::string> getEnv(std::string_view name) const;
    // Starts `body` on `thread` (StackThread::start and its errors).
    virtual Result<void> startThread(StackThread& thread, std::function<void()> body,
                                     size_t stackBytes);
};

// The process's real Io; its environment is the one at the first call.
Io& systemIo();

// An Io for tests: a manual clock that sleeping advances, a counter-based random source and an
// explicit environment. The clock is atomic because a program's threads read it while another
// sleeps (the busy animation beside the agent loop, say).
class FakeIo : public Io {
public:
    std::atomic<int64_t> wallMs = 1'700'000'000'000;
    std::atomic<int64_t> monoNs = 1'000'000'000;
    std::atomic<int64_t> sleptMs = 0;
    uint8_t nextRandom = 0;
    std::map<std::string, std::string, std::less<>> env;
    bool refuseThreads = false; // startThread fails with SystemResources, as a system at its limit

    int64_t nowMs() override { return wallMs; }
    int64_t monotonicNs() override { return monoNs; }
    void sleepMs(int64_t ms) override {
        sleptMs += ms;
        wallMs += ms;
        monoNs += ms * 1'000'000;
    }
    void randomBytes(std::span<uint8_t> out) override {
        for (auto& b : out)
            b = nextRandom++;
    }
    std::optional<std::string> getEnv(std::string_view name) const override {
        auto it = env.find(name);
        if (it == env.end())
            return std::nullopt;
        return it->second;
    }
    Result<void> startThread(StackThread& thread, std::function<void()> body,
                             size_t stackBytes) override {
        if (refuseThreads)
            return fail(Error::SystemResources);
        return Io::startThread(thread, std::move(body), stackBytes);
    }
};

// Start-up reads of values (the home and agent directories, timeouts, API keys): a value longer
// than 2048 bytes counts as unset.
inline constexpr size_t kEnvValueLimit = 2048;
std::optional<std::string> getEnvOwned(const Io& io, std::string_view name);
// Switches: presence counts, whatever the value and its length.
bool envVarIsSet(const Io& io, std::string_view name);

// The unit of the waits before a failed request or turn is repeated: 1000 ms, or VESK_RETRY_BASE_MS
// when it holds a number of milliseconds up to an hour. End-to-end tests shorten the waits with it.
int64_t retryWaitUnitMs(const Io& io);

} // namespace vesk
