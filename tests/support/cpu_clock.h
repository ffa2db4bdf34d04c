// The processor time this test program has used, as a clock: a bound on the cost of some work
// that holds however loaded the machine is, where the wall clock of a test run beside many others
// grows several times over.
#pragma once

#include <chrono>
#include <ctime>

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

} // namespace vesk::test
