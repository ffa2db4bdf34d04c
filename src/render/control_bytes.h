// The controls that text from outside must not carry to the terminal, and how to drop them
// without letting the bytes on either side join into a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// Bytes of the control at text[i], or 0: a C0 control other than TAB and LF, DEL, or a C1
// control (U+0080..U+009F, the bytes C2 80..C2 9F).
inline size_t controlLength(std::string_view text, size_t i) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (b < 0x20)
        return b == '\t' || b == '\n' ? 0 : 1;
    if (b == 0x7F)
        return 1;
    if (b == 0xC2 && i + 1 < text.size()) {
        const uint8_t next = static_cast<uint8_t>(text[i + 1]);
        return next >= 0x80 && next <= 0x9F ? 2 : 0;
    }
    return 0;
}

// Appends `piece` to `out`, where something was dropped between them: a stray C2 at the end of
// `out` and a byte 80..9F at the start of `piece` would now spell a C1 control, so both go.
inline void appendAfterDrop(std::string& out, std::string_view piece) {
    while (!piece.empty() && !out.empty() && static_cast<uint8_t>(out.back()) == 0xC2 &&
           static_cast<uint8_t>(piece.front()) >= 0x80 &&
           static_cast<uint8_t>(piece.front()) <= 0x9F) {
        out.pop_back();
        piece.remove_prefix(1);
    }
    out.append(piece);
}

} // namespace vesk
