// The processor time this test program has used, as a clock. It grows less with the load than the
// wall clock, yet a bound on it still fails on a busy machine: in a sanitizer build much of it is
// page faults and the allocator's work, which double under load. Compare costs of one run instead.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <ostream>
#include <vector>

namespace vesk::test {

struct ProcessCpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ProcessCpuClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec ts{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

// The processor time of each of a series of steps, to show that a step at a large size (a redraw
// after megabytes arrived, an update with a megabyte kept) costs what one at a small size does,
// where a step that reads all that came before it costs tens of times more. The cheapest step of
// each series is compared, not their sums: it is spared what makes one step of a sanitizer build
// cost several times another on a loaded machine (page faults, the allocator's work, caches
// another process emptied). Take the steps of the two series in turn, so that a stretch of heavier
// load or a slower clock falls on both.
class StepCosts {
public:
    template <typename Step> void measure(Step&& step) {
        const ProcessCpuClock::time_point start = ProcessCpuClock::now();
        step();
        costs_.push_back(ProcessCpuClock::now() - start);
    }

    ProcessCpuClock::duration least() const {
        return costs_.empty() ? ProcessCpuClock::duration::max()
                              : *std::min_element(costs_.begin(), costs_.end());
    }

    // Every step's cost in microseconds, for a failure message.
    friend std::ostream& operator<<(std::ostream& out, const StepCosts& steps) {
        for (const ProcessCpuClock::duration cost : steps.costs_)
            out << ' ' << std::chrono::duration_cast<std::chrono::microseconds>(cost).count();
        return out << " us";
    }

private:
    std::vector<ProcessCpuClock::duration> costs_;
};

// The cheapest large step costs less than four times the cheapest small one.
inline bool costsAlike(const StepCosts& small, const StepCosts& large) {
    return large.least() < 4 * small.least();
}

} // namespace vesk::test
