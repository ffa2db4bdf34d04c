// Start-up timing laps: with VESK_DEBUG set, each lap writes "[startup] <label>: <N> ms" to
// standard error, N being the milliseconds since the previous lap (the first: since the start).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

class Io;

class StartupTimer {
public:
    StartupTimer(Io& io, bool enabled);
    void lap(std::string_view label);
    bool enabled() const { return enabled_; }

private:
    Io& io_;
    bool enabled_;
    int64_t previousMs_;
};

// "[startup] <label>: <ms> ms\n"
std::string formatStartupLap(std::string_view label, int64_t ms);

} // namespace vesk
