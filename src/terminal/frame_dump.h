// The frame debug dump: with VESK_DEBUG_DUMP naming a file, every block of bytes the frame
// writer sends to the terminal is appended there, after one header line per process that
// describes the terminal. The file is created 0600 and only ever appended to, so a record never
// overwrites earlier content. Every failure is silent: the interface never notices the dump.
#pragma once

#include "terminal/terminal_info.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct DumpHeaderFacts {
    uint16_t columns = 0;
    uint16_t rows = 0;
    uint64_t transcriptHeight = 0;
    ConsoleStatus status = ConsoleStatus::Unknown;
    AmbiguousWidths widths;
};

// "\n== tui 120x40 transcript_h=31 vt=calibrated ambig a1 m1 b1 x1 k1 s2 ==\n".
std::string formatDumpHeader(const DumpHeaderFacts& facts);

inline constexpr std::string_view kDumpSeparator = "\n--------\n";

class FrameDump {
public:
    // `path`: the value of VESK_DEBUG_DUMP; none or longer than 2048 bytes: no dump.
    explicit FrameDump(std::optional<std::string> path);

    bool enabled() const { return path_.has_value(); }
    // Appends the header (first record only), the separator and the block.
    void write(std::string_view block, const DumpHeaderFacts& facts);

private:
    std::optional<std::string> path_;
    bool headerWritten_ = false;
};

} // namespace vesk
