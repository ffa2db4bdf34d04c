// The shared half of the terminal input fuzz targets: the bytes a terminal sent, cut into reads of
// a size the input chooses, handed to the loop's reader one read per polling pass.
#pragma once

#include "interactive/input_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string_view>

namespace vesk::fuzz {

// Reads as a list of pieces, one per wait; a read takes 1 ms of the reader's clock. Once they are
// used up a wait brings nothing and lasts its whole time-out (100 ms for one without: the
// reader would sleep until input), so a paste without its end marker ends after its five
// silent seconds.
struct ScriptedReads {
    std::deque<std::string_view> reads;
    int64_t nowMs = 0;
    PollOutcome operator()(InputState& s, int timeoutMs) {
        if (reads.empty()) {
            nowMs += timeoutMs < 0 ? 100 : timeoutMs;
            return PollOutcome::Nothing;
        }
        nowMs += 1;
        const std::string_view chunk = reads.front();
        reads.pop_front();
        if (!s.append(chunk)) {
            std::fprintf(stderr, "terminal input fault: a read overflowed the input buffer\n");
            __builtin_trap();
        }
        return PollOutcome::Bytes;
    }
    // The next event of the loop's reader, its housekeeping due 100 ms on.
    LoopEvent next(InputState& state) {
        return produceEvent(
            state, [this](InputState& s, int timeoutMs) { return (*this)(s, timeoutMs); },
            nowMs + 100, 0, [this] { return nowMs; });
    }
};

inline std::deque<std::string_view> cutIntoReads(std::string_view bytes, size_t piece) {
    std::deque<std::string_view> reads;
    for (size_t at = 0; at < bytes.size(); at += piece)
        reads.push_back(bytes.substr(at, piece));
    return reads;
}

} // namespace vesk::fuzz
