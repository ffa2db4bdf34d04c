// UTF-8 well-formedness, shared by every writer that must not pass broken text on (session lines,
// request bodies) and by the session scanner that checks lines the way the JSON parser does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// Length of the well-formed UTF-8 sequence starting at text[i] (1 for ASCII), or 0 when the bytes
// there do not form one: a stray continuation byte, an overlong form, a surrogate, a value above
// U+10FFFF, or a sequence cut off by the end of the text.
inline size_t utf8SequenceLength(std::string_view text, size_t i) {
    auto b = [&](size_t k) {
        return static_cast<uint8_t>(text[k]);
    };
    const uint8_t c = b(i);
    if (c < 0x80)
        return 1;
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF; // range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0)
        need = 2, lo = 0xA0; // no overlong three-byte forms
    else if (c == 0xED)
        need = 2, hi = 0x9F; // no surrogates
    else if (c >= 0xE1 && c <= 0xEF)
        need = 2;
    else if (c == 0xF0)
        need = 3, lo = 0x90; // no overlong four-byte forms
    else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else if (c == 0xF4)
        need = 3, hi = 0x8F; // nothing above U+10FFFF
    else
        return 0;
    if (text.size() - i <= need)
        return 0;
    if (b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (size_t k = 2; k <= need; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    return need + 1;
}

// For bytes that arrive in pieces (terminal input): the length of the well-formed sequence at
// the start of `bytes`, 0 while the bytes so far may still become one, and 1 when they cannot
// (the first byte then stands alone, for one replacement character, and the next is read on its
// own).
size_t utf8InputSequenceLength(std::string_view bytes);

// True when the whole text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// The one rule for invalid text that comes in from outside (a model's stream, a tool's output, a
// peer's reply): a copy in which every byte that does not begin or continue a well-formed sequence
// becomes U+FFFD (the bytes EF BF BD). For JSON text, where a lone surrogate escape is invalid too,
// repairIncomingJson (base/json/json_text.h) applies the same rule.
std::string sanitizeUtf8(std::string_view text);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Writes the UTF-8 form of a code point up to U+10FFFF at out (room for four bytes) and returns
// the end of what it wrote. Callers pass only scalar values: a surrogate is written as it is.
inline char* encodeUtf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

inline void appendUtf8(std::string& out, uint32_t cp) {
    char bytes[4];
    out.append(bytes, encodeUtf8(cp, bytes));
}

// Where text[i] begins no well-formed sequence: how many bytes one "?" stands for when ill-formed
// UTF-8 is replaced the way request bodies are written. Each such byte is one "?", except that a
// lead byte whose sequence is cut off by the end of the text stands with the rest for a single
// "?".
size_t illFormedUtf8Span(std::string_view text, size_t i);

// The text with ill-formed UTF-8 replaced by "?" as above, so what a stream delivered and what
// the next request sends back are the same bytes.
std::string replaceIllFormedUtf8(std::string_view text);

} // namespace vesk
