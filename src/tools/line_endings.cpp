/*
 * Converts text between LF-only breaks and a file's CR LF style, and counts line feeds.
 * detectLineEnding picks the style from the first LF. appendNormalizedToLf turns CR LF and lone CR
 * into LF. appendRestoredLineEndings writes each LF back as the chosen ending, sizing its buffer
 * once with countLineFeeds.
 */
#include "tools/line_endings.h"

#include <cstdint>
#include <cstring>

namespace vesk {

std::string_view detectLineEnding(std::string_view text) {
    size_t lf = text.find('\n');
    // Only the first line feed decides: "a\r\nb\nc" gives CR LF, while "a\nb\r\n" gives LF.
    if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r')
        return "\r\n";
    return "\n";
}

bool hasCarriageReturn(std::string_view text) {
    return std::memchr(text.data(), '\r', text.size()) != nullptr;
}

void appendNormalizedToLf(std::string& out, std::string_view text) {
    // Output is never longer than the input, since each CR or CR LF becomes one byte, so this one
    // reserve suffices.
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
        // A CR followed by LF is consumed as a pair, so "a\r\r\nb" becomes "a\n\nb": the first CR
        // alone, the second with its LF.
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
    // Exact size, e.g. "a\nb\n" with "\r\n" needs 4 + 2 × 1 = 6 bytes.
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
    // Sixteen bytes at a time in portable vector code (one SSE2 or NEON register): each lane
    // subtracts the -1 its comparison gives, and the lanes are emptied before any can overflow.
    using Bytes = unsigned char __attribute__((vector_size(16)));
    constexpr size_t kWidth = sizeof(Bytes);
    const char* p = text.data();
    size_t left = text.size();
    size_t count = 0;
    Bytes lf;
    for (size_t i = 0; i < kWidth; ++i)
        lf[i] = '\n';
    while (left >= kWidth) {
        Bytes lanes = {};
        // Each pass covers at most 255 × 16 = 4080 bytes before its lane sums are added to count.
        for (int round = 0; round < 255 && left >= kWidth; ++round, p += kWidth, left -= kWidth) {
            Bytes chunk;
            std::memcpy(&chunk, p, kWidth);
            lanes -= static_cast<Bytes>(chunk == lf);
        }
        for (size_t i = 0; i < kWidth; ++i)
            count += lanes[i];
    }
    // The last 0 to 15 bytes, which fill no vector, are counted one by one.
    for (; left > 0; --left, ++p)
        count += *p == '\n';
    return count;
}

} // namespace vesk
