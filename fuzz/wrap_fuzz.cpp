// Feeds arbitrary bytes to the wrappers, the truncation and the sanitiser, and checks what each
// promises: plain wrapping loses no byte but the line feeds and keeps every line within the
// width unless it is one code point; truncation keeps a prefix of the text; sanitised text
// carries no control but the line feed; grapheme steps always advance; on well-formed UTF-8 the
// two styled wrappers keep every line within the width unless one wide character stands alone.
// The first byte chooses the width.
#include "base/display_width.h"
#include "base/grapheme.h"
#include "base/utf8.h"
#include "render/markdown_inline.h"
#include "render/plain_text.h"
#include "render/styled_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool oneCodepoint(std::string_view line) {
    return !line.empty() && vesk::decodeLenient(line, 0).length == line.size();
}

// Whether a styled line fits `width` columns, or holds a single visible character (one wider
// than the width stands alone).
bool fitsOrStandsAlone(std::string_view line, uint64_t width, vesk::AmbiguousWidths widths) {
    if (vesk::measureVisibleWidth(line, widths) <= width)
        return true;
    size_t visible = 0;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == '\x1b') {
            i += vesk::styledEscapeLength(line, i);
            continue;
        }
        const vesk::LenientChar ch = vesk::decodeLenient(line, i);
        const uint8_t lead = static_cast<uint8_t>(line[i]);
        visible +=
            lead < 0x80 ? lead >= 0x20 : vesk::measureCodepointWidth(ch.codepoint, widths) > 0;
        i += ch.length;
    }
    return visible == 1;
}

// The start of the character or escape sequence that holds byte `at`.
size_t unitStartAtOrBefore(std::string_view text, size_t at) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t len = text[i] == '\x1b' ? vesk::styledEscapeLength(text, i)
                                             : vesk::decodeLenient(text, i).length;
        if (i + len > at)
            return i;
        i += len;
    }
    return i;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint64_t width = data[0] % 100;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const vesk::AmbiguousWidths widths;

    std::string joined;
    for (const std::string& line : vesk::wrapTextLines(text, width, widths)) {
        if (vesk::measureDisplayWidth(line, widths) > width && !oneCodepoint(line))
            __builtin_trap();
        joined += line;
    }
    std::string withoutFeeds(text);
    std::erase(withoutFeeds, '\n');
    if (joined != withoutFeeds)
        __builtin_trap();

    // Malformed bytes may be stepped differently by a wrapper and by the measure: widths are
    // checked on well-formed text, split between its two segments where a character or an
    // escape sequence starts (a sequence cut in two would read differently in the joined row).
    const bool wellFormed = vesk::isValidUtf8(text);
    const uint64_t atLeastOne = width == 0 ? 1 : width;
    std::vector<vesk::StyledRow> rows;
    const size_t half = unitStartAtOrBefore(text, text.size() / 2);
    vesk::wrapAnsiText(atLeastOne, rows,
                       {{"\x1b[1m", text.substr(0, half)}, {"", text.substr(half)}}, widths);
    for (const vesk::StyledRow& row : rows)
        if (wellFormed && !fitsOrStandsAlone(vesk::joinStyledRow(row), atLeastOne, widths))
            __builtin_trap();
    std::vector<vesk::StyledLine> lines;
    vesk::wrapStyledText(lines, text, width, widths);
    if (lines.empty())
        __builtin_trap();
    for (const vesk::StyledLine& line : lines)
        if (wellFormed && !fitsOrStandsAlone(line, atLeastOne, widths))
            __builtin_trap();

    const std::string cut = vesk::truncateAnsiToWidth(text, width, widths);
    if (!(text.starts_with(cut) ||
          (cut.ends_with("\x1b[0m") &&
           text.starts_with(std::string_view(cut).substr(0, cut.size() - 4)))))
        __builtin_trap();

    const std::string clean = vesk::sanitizeTerminalText(text);
    for (size_t i = 0; i < clean.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(clean[i]);
        if ((b < 0x20 && b != '\n') || b == 0x7F ||
            (b == 0xC2 && i + 1 < clean.size() && static_cast<uint8_t>(clean[i + 1]) >= 0x80 &&
             static_cast<uint8_t>(clean[i + 1]) <= 0x9F))
            __builtin_trap();
    }

    for (size_t p = 0; p < text.size();) {
        const size_t next = vesk::nextGraphemeBoundary(text, p);
        if (next <= p || next > text.size())
            __builtin_trap();
        p = next;
    }
    (void)vesk::prefixWithinWidth(text, width, widths);
    return 0;
}
