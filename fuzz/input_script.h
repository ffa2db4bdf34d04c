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

// Reads as a list of pieces, one per pass; once they are used up every pass brings nothing. A pass
// takes 100 ms of the reader's clock, so a paste without its end marker ends after fifty passes
// without a byte.
struct ScriptedReads {
    std::deque<std::string_view> reads;
    int64_t nowMs = 0;
    PollOutcome operator()(InputState& s) {
        nowMs += 100;
        if (reads.empty())
            return PollOutcome::Nothing;
        const std::string_view chunk = reads.front();
        reads.pop_front();
        if (!s.append(chunk)) {
            std::fprintf(stderr, "terminal input fault: a read overflowed the input buffer\n");
            __builtin_trap();
        }
        return PollOutcome::Bytes;
    }
};

inline std::deque<std::string_view> cutIntoReads(std::string_view bytes, size_t piece) {
    std::deque<std::string_view> reads;
    for (size_t at = 0; at < bytes.size(); at += piece)
        reads.push_back(bytes.substr(at, piece));
    return reads;
}

} // namespace vesk::fuzz
