#include "render/plain_text.h"

namespace vesk {
namespace {

uint8_t byteAt(std::string_view text, size_t i) {
    return static_cast<uint8_t>(text[i]);
}

// One line of the text (no line feed) broken greedily into `out`.
void wrapOneLine(std::string_view line, uint64_t width, AmbiguousWidths widths,
                 std::vector<std::string>& out) {
    if (line.empty()) {
        out.emplace_back();
        return;
    }
    size_t start = 0;
    while (start < line.size()) {
        uint64_t running = 0;
        size_t lastSpace = std::string_view::npos; // offset just after the last space that fit
        size_t i = start;
        size_t end = line.size();
        size_t next = line.size();
        while (i < line.size()) {
            const LenientChar ch = decodeLenient(line, i);
            const uint8_t lead = byteAt(line, i);
            running += lead < 0x80
                           ? (lead >= 0x20 ? 1 : 0)
                           : (ch.cutShort ? 1 : measureCodepointWidth(ch.codepoint, widths));
            if (running <= width) {
                if (lead == ' ' && i > start)
                    lastSpace = i + 1;
                i += ch.length;
                continue;
            }
            if (lastSpace != std::string_view::npos) {
                end = next = lastSpace;
            } else if (i > start) {
                end = next = i;
            } else {
                end = next = i + ch.length; // nothing fits: the code point stands alone
            }
            break;
        }
        out.emplace_back(line.substr(start, end - start));
        start = next;
    }
}

} // namespace

std::vector<std::string> wrapTextLines(std::string_view text, uint64_t width,
                                       AmbiguousWidths widths) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (true) {
        const size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) {
            // The piece after the last line feed; a trailing line feed adds no empty line.
            if (pos < text.size() || pos == 0)
                wrapOneLine(text.substr(pos), width, widths, out);
            break;
        }
        wrapOneLine(text.substr(pos, lf - pos), width, widths, out);
        pos = lf + 1;
    }
    return out;
}

std::string stripUnsupportedGlyphs(std::string_view text, GlyphFilter filter) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = byteAt(text, i);
        if (lead < 0x80) {
            // ASCII runs (most of a tool's output) are copied whole.
            size_t end = i + 1;
            while (end < text.size() && byteAt(text, end) < 0x80)
                ++end;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        size_t need;
        uint32_t cp;
        if (lead >= 0xC2 && lead <= 0xDF)
            need = 2, cp = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF)
            need = 3, cp = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4)
            need = 4, cp = lead & 0x07;
        else {
            ++i; // a byte that leads nothing
            continue;
        }
        if (text.size() - i < need) {
            out.append(text.substr(i));
            break;
        }
        bool good = true;
        for (size_t k = 1; k < need; ++k) {
            const uint8_t b = byteAt(text, i + k);
            if ((b & 0xC0) != 0x80) {
                good = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        const uint32_t smallest = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
        if (!good || cp < smallest || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            ++i; // only the lead byte goes; its followers are then dropped one by one
            continue;
        }
        // Emoji and pictographs stay: terminals draw them, and the width table knows which of
        // them take two columns. Joiners and presentation selectors go, because terminals
        // disagree on whether they merge glyphs, and what is measured must be what is drawn.
        const bool emoji = cp >= 0x1F000 && cp <= 0x1FAFF;
        const bool privateUse = cp >= 0xE000 && cp <= 0xF8FF;
        const bool dropped = (need == 4 && !emoji) ||
                             (privateUse && filter != GlyphFilter::ToolArguments) || cp == 0x200D ||
                             (cp >= 0xFE00 && cp <= 0xFE0F);
        if (!dropped)
            out.append(text.substr(i, need));
        i += need;
    }
    return out;
}

} // namespace vesk
