// The limits every tool output obeys, and the small pieces the file and folder tools share:
// line views, the head cut with its report, byte-size wording, the bracketed notice block, the
// shared notice texts and the list of folders that walks pass over.
#pragma once

#include "base/error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The most bytes of content a tool hands the model ("50KB" in descriptions and notices).
inline constexpr uint64_t kMaxOutputBytes = 51'200;
// maxLines for callers that want only the byte limit.
inline constexpr uint64_t kNoLineLimit = UINT64_MAX;

enum class TruncationCause { Lines = 0, Bytes = 1 };

struct TruncationResult {
    std::string content;
    uint64_t totalLines = 0;
    uint64_t totalBytes = 0;
    uint64_t outputLines = 0;
    uint64_t outputBytes = 0;
    bool truncated = false;
    std::optional<TruncationCause> truncatedBy;
    // Content is only the end of one over-long line (set by the bash tool's tail cut only).
    bool lastLinePartial = false;
};

// Views into `text`, cut at every "\n" ("\r" stays); the empty piece after a final "\n" is not a
// line, so "" has no lines and "a\n" has one.
std::vector<std::string_view> splitLines(std::string_view text);

// Keeps the first whole lines within maxLines and 51,200 bytes; a text within both limits is kept
// unchanged (a final "\n" included). A first line longer than the byte limit gives an empty
// content with cause Bytes.
TruncationResult truncateHead(std::string_view text, uint64_t maxLines);

// "1023B", "1.0KB", "50.0KB", "1.0MB", "5120.0MB".
std::string fmtByteSize(uint64_t bytes);

// Opens the block with "\n\n[" on the first notice (clearing `first`), else joins with ". ".
// The caller appends "]" after its last notice when `first` was cleared.
void appendNotice(std::string& out, bool& first, std::string_view notice);

// sizeText + " limit reached".
std::string fmtLimitReached(std::string_view sizeText);

inline constexpr std::string_view kMsgOperationAborted = "Operation aborted";
inline std::string msgOperationAborted() {
    return std::string(kMsgOperationAborted);
}

// True when a component of the path (split at "/" and "\\", the last one included) is one of
// node_modules, .git, target, dist, .zig-cache, build, vendor (exact bytes).
bool isSkippedDir(std::string_view path);

// "error: " + the error's name.
std::string fmtToolError(Error e);
std::string fmtToolError(std::string_view errorName);

// A count argument of the tools that list ("limit" of find and ls): an integer is taken as an
// unsigned count, so a negative one means no limit in practice; a floating number is cut toward
// zero first. Absent, 0, another type, or a number outside the signed 64-bit range: `fallback`.
uint64_t countArgument(const nlohmann::ordered_json* member, uint64_t fallback);

} // namespace vesk
