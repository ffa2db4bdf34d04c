/*
 * Shared helpers that keep tool output within 51,200 bytes and a line count, and that word the
 * notices about it. truncateHead splits text with splitLines and keeps whole leading lines.
 * fmtByteSize, fmtLimitReached and appendNotice build the bracketed notices. countArgument reads
 * limit arguments, and isSkippedDir matches the folder names walks pass over.
 */
#include "tools/output_limits.h"

#include <array>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace vesk {

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        // Example: "a\n\nb" gives "a", "", "b", while "a\n" gives only "a".
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            if (start < text.size())
                lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

TruncationResult truncateHead(std::string_view text, uint64_t maxLines) {
    TruncationResult r;
    auto lines = splitLines(text);
    r.totalLines = lines.size();
    r.totalBytes = text.size();
    // This path returns the text whole, trailing newline included. A cut result never ends in one,
    // because the kept lines are rejoined with separators only between them.
    if (lines.size() <= maxLines && text.size() <= kMaxOutputBytes) {
        r.content = std::string(text);
        r.outputLines = r.totalLines;
        r.outputBytes = r.totalBytes;
        return r;
    }
    r.truncated = true;
    // Starts as Lines and switches to Bytes only when the byte cap stops the loop before the line
    // count does.
    r.truncatedBy = TruncationCause::Lines;
    uint64_t sum = 0;
    size_t kept = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == maxLines)
            break;
        // Counts the joining newline before every line but the first: lines "ab" and "cd" bring
        // the sum to 2, then 5.
        uint64_t next = sum + lines[i].size() + (i > 0 ? 1 : 0);
        if (next > kMaxOutputBytes) {
            r.truncatedBy = TruncationCause::Bytes;
            break;
        }
        sum = next;
        kept = i + 1;
    }
    r.content.reserve(sum);
    for (size_t i = 0; i < kept; ++i) {
        if (i > 0)
            r.content += '\n';
        r.content += lines[i];
    }
    r.outputLines = kept;
    r.outputBytes = r.content.size();
    return r;
}

std::string fmtByteSize(uint64_t bytes) {
    std::array<char, 32> buf{};
    // Example: 1536 gives "1.5KB" and 51,200 gives "50.0KB". The 32-byte buffer holds even the
    // largest uint64_t in these formats.
    if (bytes < 1024)
        std::snprintf(buf.data(), buf.size(), "%lluB", static_cast<unsigned long long>(bytes));
    else if (bytes < 1'048'576)
        std::snprintf(buf.data(), buf.size(), "%.1fKB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(buf.data(), buf.size(), "%.1fMB", static_cast<double>(bytes) / 1'048'576.0);
    return buf.data();
}

void appendNotice(std::string& out, bool& first, std::string_view notice) {
    out += first ? "\n\n[" : ". ";
    first = false;
    out += notice;
}

std::string fmtLimitReached(std::string_view sizeText) {
    std::string s(sizeText);
    s += " limit reached";
    return s;
}

bool isSkippedDir(std::string_view path) {
    static constexpr std::array<std::string_view, 7> kSkipped = {
        "node_modules", ".git", "target", "dist", ".zig-cache", "build", "vendor"};
    size_t start = 0;
    // Runs one past the last separator so the final part is tested: "src/build" matches, "builds"
    // does not, and empty parts from "//" or a trailing slash are skipped.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty())
            for (auto name : kSkipped)
                if (part == name)
                    return true;
        start = end + 1;
    }
    return false;
}

std::string fmtToolError(std::string_view errorName) {
    std::string s = "error: ";
    s += errorName;
    return s;
}

std::string fmtToolError(Error e) {
    return fmtToolError(errorName(e));
}

uint64_t countArgument(const nlohmann::ordered_json* member, uint64_t fallback) {
    if (!member)
        return fallback;
    uint64_t count = 0;
    if (member->is_number_unsigned()) {
        uint64_t u = member->get<uint64_t>();
        // Unsigned values above INT64_MAX fall back, matching the float range check below.
        if (u > static_cast<uint64_t>(INT64_MAX))
            return fallback;
        count = u;
    } else if (member->is_number_integer()) {
        // A negative integer wraps: -1 becomes UINT64_MAX.
        count = static_cast<uint64_t>(member->get<int64_t>());
    } else if (member->is_number_float()) {
        // Cut toward zero, so 3.9 gives 3, while 0.5 gives 0 and then falls back.
        double t = std::trunc(member->get<double>());
        // Only values inside the signed 64-bit range convert; 2^63 itself is outside.
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
            return fallback;
        count = static_cast<uint64_t>(static_cast<int64_t>(t));
    } else {
        return fallback;
    }
    return count == 0 ? fallback : count;
}

} // namespace vesk
