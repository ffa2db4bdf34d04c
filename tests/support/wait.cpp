/*
 * Polls a condition against a steady-clock deadline, sleeping between looks with poll() on no
 * descriptors.
 */
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <poll.h>

namespace vesk::test {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int intervalMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (condition())
            return true;
        // Each sleep is cut to the time left plus 1 ms, so the last look falls at or after the
        // deadline: with 3 ms left and a 10 ms interval, it sleeps 4 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            return false;
        ::poll(nullptr, 0, int(std::min<int64_t>(intervalMs, left.count() + 1)));
    }
}

} // namespace vesk::test
