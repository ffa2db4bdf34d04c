/*
 * Turns one wheel notch into a number of rows, based on the time since the last notch, using state
 * kept by the caller.
 */
#include "interactive/wheel.h"

#include <algorithm>
#include <cmath>

namespace vesk {

int64_t wheelRows(WheelState& s, double nowMs, int direction, std::optional<uint32_t> fixed) {
    if (fixed)
        return std::max<int64_t>(*fixed, 1);
    const bool had = s.hasPrevious;
    const double dt = nowMs - s.previousMs;
    const bool sameDirection = s.direction == direction;
    s.hasPrevious = true;
    s.previousMs = nowMs;
    s.direction = direction;
    // The first notch, a change of direction, or a gap over 200 ms starts again at one row with no
    // carry.
    if (!had || !sameDirection || dt > 200) {
        s.intervalValid = false;
        s.intervalMs = 0;
        s.carry = 0;
        return 1;
    }
    if (dt < 5)
        return 1;
    s.intervalMs = s.intervalValid ? (s.intervalMs + dt) * 0.5 : dt;
    s.intervalValid = true;
    // For example, notches 40 ms apart give 2.5, so 2 rows with 0.5 carried; the next notch gives
    // 3 rows.
    const double speed = std::clamp(100.0 / s.intervalMs, 1.0, 6.0) + s.carry;
    const double rows = std::floor(speed);
    s.carry = speed - rows;
    return static_cast<int64_t>(rows);
}

} // namespace vesk
