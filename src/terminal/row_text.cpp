/*
 * Walks a styled row byte by byte while counting display columns. Escape sequences are measured by
 * escapeSequenceLength and take no column; characters are measured by glyphAt. extractRowText uses
 * this count to cut a column range, and the owning stripEscapeSequences delegates to the buffer
 * form.
 */
#include "terminal/row_text.h"

#include "terminal/styled_text.h"

namespace vesk {

namespace {

// Columns of the character at text[i] and its length: a control byte takes none, a cut-short
// sequence one.
struct Glyph {
    size_t length;
    uint64_t width;
};
Glyph glyphAt(std::string_view text, size_t i, AmbiguousWidths widths) {
    const auto lead = static_cast<uint8_t>(text[i]);
    // An ASCII byte is one character: control bytes below 0x20 take no column, and DEL takes one.
    if (lead < 0x80)
        return {1, lead < 0x20 ? 0u : 1u};
    const LenientChar c = decodeLenient(text, i);
    return {c.length, c.cutShort ? 1u : measureCodepointWidth(c.codepoint, widths)};
}

} // namespace

std::string extractRowText(std::string_view row, uint64_t first, uint64_t count,
                           AmbiguousWidths widths) {
    std::string out;
    std::string carried; // escape sequences met before the range
    bool started = false;
    // The end saturates instead of wrapping when first + count overflows.
    const uint64_t end = first + count < first ? UINT64_MAX : first + count;
    uint64_t column = 0;
    auto enter = [&] {
        if (!started) {
            out += carried;
            started = true;
        }
    };
    for (size_t i = 0; i < row.size();) {
        if (row[i] == '\x1b') {
            const size_t n = escapeSequenceLength(row, i);
            const std::string_view seq = row.substr(i, n);
            i += n;
            if (column < first) {
                carried += seq;
            } else if (column < end) {
                enter();
                out += seq;
            }
            continue;
        }
        const Glyph g = glyphAt(row, i, widths);
        // The test comes before the append, so a wide character starting at end-1 is copied whole.
        // For "a漢b" with first 2 and count 1: 漢 starts at column 1 and is skipped, b sits at 3,
        // which equals end, so the result is empty.
        if (column >= end)
            break;
        if (column >= first) {
            enter();
            out.append(row.substr(i, g.length));
        }
        column += g.width;
        i += g.length;
    }
    return out;
}

std::string stripEscapeSequences(std::string_view text) {
    std::string out;
    // The returned view points into out only when something was stripped. Otherwise it is the
    // input itself, which is then copied.
    if (stripEscapeSequences(text, out).data() != out.data())
        out.assign(text);
    return out;
}

std::string_view stripEscapeSequences(std::string_view text, std::string& out) {
    size_t i = text.find('\x1b');
    if (i == std::string_view::npos)
        return text;
    // The text before the first ESC replaces whatever the buffer held from an earlier call.
    out.assign(text.substr(0, i));
    while (i < text.size()) {
        if (text[i] == '\x1b') {
            i += escapeSequenceLength(text, i);
            continue;
        }
        const size_t next = text.find('\x1b', i);
        const size_t stop = next == std::string_view::npos ? text.size() : next;
        out.append(text.substr(i, stop - i));
        i = stop;
    }
    return out;
}

} // namespace vesk
