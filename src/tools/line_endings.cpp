#include "tools/line_endings.h"

#include <cstdint>
#include <cstring>

namespace vesk {

std::string_view detectLineEnding(std::string_view text) {
    size_t lf = text.find('\n');
    if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r')
        return "\r\n";
    return "\n";
}

bool hasCarriageReturn(std::string_view text) {
    return std::memchr(text.data(), '\r', text.size()) != nullptr;
}

void appendNormalizedToLf(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const void* hit = std::memchr(text.data() + pos, '\r', text.size() - pos);
        size_t cr =
            hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
        out.append(text.data() + pos, cr - pos);
        if (cr == text.size())
            break;
        out += '\n';
        pos = cr + 1;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }
}

std::string normalizeToLf(std::string_view text) {
    std::string out;
    appendNormalizedToLf(out, text);
    return out;
}

void appendRestoredLineEndings(std::string& out, std::string_view lfText,
                               std::string_view lineEnding) {
    if (lineEnding == "\n") {
        out.append(lfText);
        return;
    }
    out.reserve(out.size() + lfText.size() + countLineFeeds(lfText) * (lineEnding.size() - 1));
    size_t pos = 0;
    while (pos < lfText.size()) {
        const void* hit = std::memchr(lfText.data() + pos, '\n', lfText.size() - pos);
        size_t lf = hit ? static_cast<size_t>(static_cast<const char*>(hit) - lfText.data())
                        : lfText.size();
        out.append(lfText.data() + pos, lf - pos);
        if (lf == lfText.size())
            break;
        out += lineEnding;
        pos = lf + 1;
    }
}

std::string restoreLineEndings(std::string_view lfText, std::string_view lineEnding) {
    std::string out;
    appendRestoredLineEndings(out, lfText, lineEnding);
    return out;
}

size_t countLineFeeds(std::string_view text) {
    // Eight bytes at a time: a byte of w ^ LF is zero exactly where the text has an LF; the
    // per-byte flags are summed in byte lanes, emptied before any lane can overflow.
    constexpr uint64_t kLf = 0x0A0A0A0A0A0A0A0AULL;
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    const char* p = text.data();
    size_t left = text.size();
    size_t count = 0;
    while (left >= 8) {
        uint64_t lanes = 0;
        for (int i = 0; i < 255 && left >= 8; ++i, p += 8, left -= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            uint64_t x = word ^ kLf;
            uint64_t nonZero = ((x & kLow7) + kLow7) | x; // high bit set where the byte is not 0
            lanes += (~nonZero >> 7) & kOnes;
        }
        uint64_t pairs = (lanes & 0x00FF00FF00FF00FFULL) + ((lanes >> 8) & 0x00FF00FF00FF00FFULL);
        count += (pairs * 0x0001000100010001ULL) >> 48;
    }
    for (; left > 0; --left, ++p)
        count += *p == '\n';
    return count;
}

} // namespace vesk
