#include "base/grapheme.h"

#include <cstdint>

namespace vesk {
namespace {

constexpr uint32_t kNoCodepoint = 0xFFFFFFFF;

uint8_t byteAt(std::string_view text, size_t i) {
    return static_cast<uint8_t>(text[i]);
}

// Length of the character starting at i, from its lead byte alone (stray continuation bytes
// count as two-byte leads), never past the end of the text.
size_t charLength(std::string_view text, size_t i) {
    const uint8_t lead = byteAt(text, i);
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return len < text.size() - i ? len : text.size() - i;
}

// The code point of the `len` bytes at i, or kNoCodepoint when they are not one well-shaped
// sequence of exactly that length (no check for overlong forms: shape only).
uint32_t decodeStrict(std::string_view text, size_t i, size_t len) {
    const uint8_t lead = byteAt(text, i);
    uint32_t cp;
    if (len == 1)
        return lead < 0x80 ? lead : kNoCodepoint;
    if (len == 2 && (lead & 0xE0) == 0xC0)
        cp = lead & 0x1F;
    else if (len == 3 && (lead & 0xF0) == 0xE0)
        cp = lead & 0x0F;
    else if (len == 4 && (lead & 0xF8) == 0xF0)
        cp = lead & 0x07;
    else
        return kNoCodepoint;
    for (size_t k = 1; k < len; ++k) {
        const uint8_t b = byteAt(text, i + k);
        if ((b & 0xC0) != 0x80)
            return kNoCodepoint;
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

// The character at i decoded, with its length taken from the lead byte; a sequence the end of
// the text cuts short cannot be decoded.
uint32_t decodeAt(std::string_view text, size_t i) {
    const uint8_t lead = byteAt(text, i);
    const size_t want = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (want > text.size() - i)
        return kNoCodepoint;
    return decodeStrict(text, i, want);
}

constexpr uint32_t kZeroWidthJoiner = 0x200D;

bool isAlwaysJoining(uint32_t cp) {
    return (cp >= 0x1F3FB && cp <= 0x1F3FF) || cp == 0xFE0F || (cp >= 0x0300 && cp <= 0x036F) ||
           (cp >= 0xFE00 && cp <= 0xFE0E);
}

bool isFurtherCombining(uint32_t cp) {
    return (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF);
}

bool isRegionalIndicator(uint32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

// Start of the character that ends at `end` (end > 0): back over continuation bytes, never
// before 0.
size_t charStartBefore(std::string_view text, size_t end) {
    size_t p = end - 1;
    while (p > 0 && (byteAt(text, p) & 0xC0) == 0x80)
        --p;
    return p;
}

} // namespace

size_t nextGraphemeBoundary(std::string_view text, size_t pos) {
    if (pos >= text.size())
        return text.size();
    const bool firstIsIndicator = isRegionalIndicator(decodeAt(text, pos));
    size_t e = pos + charLength(text, pos);
    while (e < text.size()) {
        const uint32_t c = decodeAt(text, e);
        if (c == kNoCodepoint)
            break;
        const size_t len = charLength(text, e);
        if (c == kZeroWidthJoiner) {
            e += len;
            if (e < text.size())
                e += charLength(text, e);
            continue;
        }
        // The breaking zero-width characters (U+200B, U+200C, U+200E, U+200F) fall through to
        // the stop below like any other character that does not join.
        if (isAlwaysJoining(c) || isFurtherCombining(c) ||
            (firstIsIndicator && isRegionalIndicator(c))) {
            e += len;
            continue;
        }
        break;
    }
    return e;
}

size_t prevGraphemeBoundary(std::string_view text, size_t pos) {
    if (pos > text.size())
        pos = text.size();
    if (pos <= 1)
        return 0;
    size_t p = charStartBefore(text, pos);
    while (p > 0) {
        const size_t prevStart = charStartBefore(text, p);
        const uint32_t prev = decodeStrict(text, prevStart, p - prevStart);
        const uint32_t cur = decodeAt(text, p);
        if (prev == kNoCodepoint || cur == kNoCodepoint)
            return p;
        const bool joins = prev == kZeroWidthJoiner || cur == kZeroWidthJoiner ||
                           isAlwaysJoining(cur) || isFurtherCombining(cur) ||
                           (isRegionalIndicator(prev) && isRegionalIndicator(cur));
        if (!joins)
            return p;
        p = prevStart;
    }
    return 0;
}

} // namespace vesk
