/*
 * Splits a styled row into units for column counting. escapeSequenceLength measures an escape from
 * its ESC byte, and nextStyledUnit classifies the unit at an offset, decoding a code point for the
 * caller's width function. Callers advance by each unit's length.
 */
#include "terminal/styled_text.h"

#include <algorithm>

namespace vesk {

size_t escapeSequenceLength(std::string_view text, size_t i) {
    if (i + 1 >= text.size())
        return text.size() - i;
    char kind = text[i + 1];
    if (kind == 'P' || kind == ']' || kind == '^' || kind == '_') {
        for (size_t j = i + 2; j < text.size(); ++j) {
            if (text[j] == '\a')
                return j + 1 - i;
            if (text[j] == '\x1b' && j + 1 < text.size() && text[j + 1] == '\\')
                return j + 2 - i;
        }
        return text.size() - i;
    }
    // Example: "\x1b[31m" ends at the final byte m, giving length 5.
    if (kind == '[') {
        for (size_t j = i + 2; j < text.size(); ++j) {
            auto c = static_cast<unsigned char>(text[j]);
            if (c >= 0x40 && c <= 0x7E)
                return j + 1 - i;
        }
        return text.size() - i;
    }
    // A character after the ESC stays whole; a second ESC starts a sequence of its own.
    if (static_cast<unsigned char>(kind) >= 0x80 || kind == '\x1b')
        return 1;
    return 2;
}

StyledUnit nextStyledUnit(std::string_view text, size_t i, const CellWidthFn& width) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0x1B)
        return {escapeSequenceLength(text, i), 0, true};
    if (lead < 0x80)
        return {1, lead < 0x20 ? 0 : 1, false};
    // Lead bytes below 0xE0 start two-byte units, 0xE0..0xEF three and higher ones four. For
    // example, C3 A9 decodes to 0xE9.
    size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + need > text.size())
        return {text.size() - i, 1, false};
    char32_t cp = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < need; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // A negative width from the callback counts as 0.
    return {need, std::max(0, width(cp)), false};
}

} // namespace vesk
