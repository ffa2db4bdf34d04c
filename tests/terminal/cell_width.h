// A stand-in for the renderer's display width in tests: CJK ideographs, Hangul and emoji take
// two columns, everything else one.
#pragma once

#include "terminal/styled_text.h"

namespace vesk::test {

inline int wideEastAsianWidth(char32_t c) {
    bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x1F300 && c <= 0x1FAFF);
    return wide ? 2 : 1;
}

inline const CellWidthFn& testCellWidth() {
    static const CellWidthFn fn = wideEastAsianWidth;
    return fn;
}

} // namespace vesk::test
