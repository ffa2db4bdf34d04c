/*
 * Backs the real process's clock, sleep, random bytes, environment and thread start behind Io's
 * virtual methods. The free helpers read variables only through a given Io, so a FakeIo can stand
 * in for the process. getEnvOwned treats an over-long value as unset, envVarIsSet checks presence
 * only, and retryWaitUnitMs accepts only a digit string.
 */
#include "platform/io.h"

#include "platform/thread.h"

#include <chrono>
#include <cstdlib>
#include <sys/random.h>
#include <thread>

extern char** environ;

namespace vesk {

int64_t Io::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t Io::monotonicNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

void Io::sleepMs(int64_t ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Io::randomBytes(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // A short result leaves the rest for the next call; the loop ends only once every byte is
        // filled.
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0)
            done += static_cast<size_t>(n);
    }
}

std::optional<std::string> Io::getEnv(std::string_view name) const {
    // Read from the process environment directly: the environment does not change after start-up
    // (vesk never calls setenv), so this is the snapshot.
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // The size check keeps the '=' index in range: "PATH" matches "PATH=/bin" but not
        // "PATHX=1" or a bare "PATH".
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
    }
    return std::nullopt;
}

Result<void> Io::startThread(StackThread& thread, std::function<void()> body, size_t stackBytes) {
    return thread.start(std::move(body), stackBytes);
}

Io& systemIo() {
    static Io io;
    return io;
}

std::optional<std::string> getEnvOwned(const Io& io, std::string_view name) {
    auto value = io.getEnv(name);
    if (value && value->size() > kEnvValueLimit)
        return std::nullopt;
    return value;
}

bool envVarIsSet(const Io& io, std::string_view name) {
    return io.getEnv(name).has_value();
}

int64_t retryWaitUnitMs(const Io& io) {
    constexpr int64_t kDefault = 1000, kMax = 3'600'000;
    auto text = getEnvOwned(io, "VESK_RETRY_BASE_MS");
    // A missing or empty variable gives the 1000 ms default.
    if (!text || text->empty())
        return kDefault;
    int64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return kDefault;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps the value at most 36,000,009, so it cannot overflow:
        // "250" gives 250, "3600001" gives 1000.
        if (value > kMax)
            return kDefault;
    }
    return value;
}

} // namespace vesk
