/*
 * Validates and repairs UTF-8 using utf8SequenceLength, whose 0 every function here treats as "no
 * well-formed sequence at this position". isValidUtf8 skips runs of ASCII quickly. sanitizeUtf8
 * replaces each bad byte with kReplacementCharacter. replaceIllFormedUtf8 writes "?" for each bad
 * byte, or one "?" for a sequence cut off at the end, as measured by illFormedUtf8Span.
 * utf8InputSequenceLength separates a sequence that has not fully arrived yet from one that can
 * never be valid.
 */
#include "base/utf8.h"

namespace vesk {

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        // Most text is ASCII: step over it 16 bytes at a time.
        while (i + 16 <= text.size()) {
            bool ascii = true;
            for (size_t k = 0; k < 16; ++k)
                if (static_cast<uint8_t>(text[i + k]) >= 0x80) {
                    ascii = false;
                    break;
                }
            if (!ascii)
                break;
            i += 16;
        }
        if (i >= text.size())
            break;
        size_t n = utf8SequenceLength(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

size_t utf8InputSequenceLength(std::string_view bytes) {
    if (bytes.empty())
        return 0;
    if (const size_t n = utf8SequenceLength(bytes, 0))
        return n;
    // Cut off by the end of what has arrived: some continuation byte completes it. One of these
    // fills meets the narrowed second-byte range of every lead byte.
    if (bytes.size() < 4)
        for (const char fill : {'\x80', '\x90', '\xA0'}) {
            std::string completed(bytes);
            completed.resize(4, fill);
            // For example, "\xE2\x82" padded with 0x80 reads as a three-byte sequence, longer than
            // the two bytes present, so the function returns 0 because more bytes are still due.
            if (utf8SequenceLength(completed, 0) > bytes.size())
                return 0;
        }
    // No fill completes the bytes, so the lead byte starts no valid sequence.
    return 1;
}

std::string sanitizeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t n = utf8SequenceLength(text, i);
        if (n == 0) {
            out.append(kReplacementCharacter);
            i += 1;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

size_t illFormedUtf8Span(std::string_view text, size_t i) {
    const auto c = static_cast<uint8_t>(text[i]);
    const size_t announced = (c & 0xE0) == 0xC0   ? 2
                             : (c & 0xF0) == 0xE0 ? 3
                             : (c & 0xF8) == 0xF0 ? 4
                                                  : 1;
    // For "ab\xE2\x82" at index 2, the lead byte announces 3 bytes but only 2 remain, so both are
    // covered by one "?". Elsewhere in the text, the span is a single byte.
    return announced > text.size() - i ? text.size() - i : 1;
}

std::string replaceIllFormedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (size_t n = utf8SequenceLength(text, i)) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        out.push_back('?');
        i += illFormedUtf8Span(text, i);
    }
    return out;
}

} // namespace vesk
