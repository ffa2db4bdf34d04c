/*
 * Measures how many terminal columns code points, UTF-8 texts and grapheme clusters take, and cuts
 * texts to a column budget. measureCodepointWidth is the core. It settles fixed zero-width and
 * narrow ranges first, then checks the sorted wide and emoji tables, then gives the six ambiguous
 * classes the width held in the caller's AmbiguousWidths. The text measurers step through bytes
 * with decodeLenient and pass each code point on. measureGraphemeWidth finds a cluster with
 * nextGraphemeBoundary and decodes only its first code point strictly. No state is kept between
 * calls.
 */
#include "base/display_width.h"

#include <algorithm>
#include <cstring>

#include "base/grapheme.h"

namespace vesk {
namespace {

// An inclusive span of code points: both ends belong to it.
struct Range {
    uint32_t first;
    uint32_t last;
};

// East Asian wide and fullwidth.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3041, 0x4DBF},
    {0x4E00, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19},
    {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
};

// Emoji drawn in emoji presentation, in the basic plane and above it, in ascending order.
constexpr Range kEmoji[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},
    {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},
    {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},
    {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},
    {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},
    {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F19A},
    {0x1F1E6, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4},
    {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
    {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DD, 0x1F6DF}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
    {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FA7C}, {0x1FA80, 0x1FA88}, {0x1FA90, 0x1FABD},
    {0x1FABF, 0x1FAC5}, {0x1FACE, 0x1FADB}, {0x1FAE0, 0x1FAE8}, {0x1FAF0, 0x1FAF8},
};

// Binary search that needs the table sorted by first, with disjoint ranges. upper_bound finds the
// first range starting above cp, so only the range before it can hold cp. For 0x2615 in kEmoji
// that range is {0x2614, 0x2615}, a hit. 0x2616 lands on the same range and misses. A cp below the
// first range leaves r at the start and misses.
template <size_t N> bool inRanges(const Range (&ranges)[N], uint32_t cp) {
    const Range* r = std::upper_bound(
        ranges, ranges + N, cp, [](uint32_t v, const Range& range) { return v < range.first; });
    return r != ranges && cp <= (r - 1)->last;
}

bool in(uint32_t cp, uint32_t first, uint32_t last) {
    return cp >= first && cp <= last;
}

// The calibrated class of a code point that no earlier rule decided, tested in the order arrows,
// bullet, math and punctuation, box drawing, block elements, geometric shapes.
int ambiguousClass(uint32_t cp) {
    using C = AmbiguousWidthClass;
    if (in(cp, 0x2190, 0x21FF) || in(cp, 0x2900, 0x297F) || in(cp, 0x2B00, 0x2BFF))
        return static_cast<int>(C::arrows);
    // Tested before the punctuation spans below, which also cover 0x2022 and would otherwise claim
    // it.
    if (cp == 0x2022)
        return static_cast<int>(C::bullet);
    if (cp == 0x00B7 || in(cp, 0x2000, 0x206F) || in(cp, 0x2100, 0x214F) ||
        in(cp, 0x2200, 0x23FF) || in(cp, 0x2460, 0x24FF) || cp == 0x25E6 || in(cp, 0x2980, 0x2AFF))
        return static_cast<int>(C::mathPunctuation);
    if (in(cp, 0x2500, 0x257F))
        return static_cast<int>(C::boxDrawing);
    if (in(cp, 0x2580, 0x259F))
        return static_cast<int>(C::blockElements);
    if (in(cp, 0x25A0, 0x25CF))
        return static_cast<int>(C::geometricShapes);
    // No class: the caller then counts one column.
    return -1;
}

// Reads the byte as unsigned so comparisons with 0x80 and the like hold whether char is signed or
// not.
uint8_t byteAt(std::string_view text, size_t i) {
    return static_cast<uint8_t>(text[i]);
}

// Columns of the code point at i as the string measurers count it.
uint32_t charWidth(const LenientChar& ch, AmbiguousWidths widths) {
    // ASCII control bytes count 0 and every other ASCII byte counts 1, DEL included. This matches
    // measureDisplayWidth rather than measureCodepointWidth, which gives DEL 0.
    if (ch.length == 1 && ch.codepoint < 0x80)
        return ch.codepoint < 0x20 ? 0 : 1;
    // An incomplete sequence at the end of the text counts one column, as in measureDisplayWidth.
    if (ch.cutShort)
        return 1;
    return measureCodepointWidth(ch.codepoint, widths);
}

} // namespace

std::string_view ambiguousWidthProbe(AmbiguousWidthClass c) {
    // Indexed by the enum value, so the order here must follow AmbiguousWidthClass. Each glyph
    // falls in its own class; 0xB7 gets there through the special case in measureCodepointWidth.
    static constexpr std::string_view kProbes[] = {"\u2191", "\u00b7", "\u2022",
                                                   "\u2500", "\u2588", "\u25a0"};
    return kProbes[static_cast<size_t>(c)];
}

uint32_t measureCodepointWidth(uint32_t cp, AmbiguousWidths widths) {
    cp &= 0x1FFFFF;
    // Below 0x300 only C0 controls and DEL are zero width, so C1 controls (0x80..0x9F) count 1.
    // 0xB7 is handled here because this branch returns before ambiguousClass is reached.
    if (cp < 0x300) {
        if (cp < 0x20 || cp == 0x7F)
            return 0;
        return cp == 0xB7 ? widths[AmbiguousWidthClass::mathPunctuation] : 1;
    }
    // 0x300..0x36F are combining marks that draw over the previous character.
    if (cp < 0x1100)
        return cp <= 0x36F ? 0 : 1;
    if (in(cp, 0x200B, 0x200F) || cp == 0xFE0E)
        return 0;
    if (cp == 0xFE0F)
        return 1;
    // The tables come before the ambiguous classes. So 0x231A, which also lies in the
    // 0x2200..0x23FF punctuation span, counts 2 whatever the calibration.
    if (inRanges(kWide, cp) || inRanges(kEmoji, cp))
        return 2;
    const int cls = ambiguousClass(cp);
    // For example 0x2192 falls in arrows and takes columns[0], 1 or 2 as calibrated.
    return cls < 0 ? 1 : widths.columns[static_cast<size_t>(cls)];
}

size_t measureDisplayWidth(std::string_view text, AmbiguousWidths widths) {
    size_t total = 0;
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t b = byteAt(text, i);
        if (b < 0x80) {
            // Adds the bool: 1 for any byte from 0x20 up, DEL included, and 0 for controls.
            total += b >= 0x20;
            ++i;
            continue;
        }
        const LenientChar ch = decodeLenient(text, i);
        // A cut-short sequence only happens at the end of the text, so nothing is left to measure.
        // "a" followed by the first two bytes of a three-byte sequence gives 1 + 1 = 2.
        if (ch.cutShort)
            return total + 1;
        total += measureCodepointWidth(ch.codepoint, widths);
        i += ch.length;
    }
    return total;
}

uint32_t measureGraphemeWidth(std::string_view text, size_t start, AmbiguousWidths widths) {
    const size_t end = nextGraphemeBoundary(text, start);
    // nextGraphemeBoundary returns the text's size for a start at or past the end, which makes
    // this test true.
    if (start >= end)
        return 0;
    const std::string_view cluster = text.substr(start, end - start);
    // A lone ASCII byte counts 1 here, control bytes too.
    if (cluster.size() == 1 && byteAt(cluster, 0) < 0x80)
        return 1;
    // Both sequences searched for are three bytes long, so a shorter cluster cannot hold either. A
    // cluster holding one counts 2 whatever its first code point.
    if (cluster.size() >= 3) {
        if (cluster.find("\xEF\xB8\x8F") != std::string_view::npos)
            return 2;
        if (cluster.find("\xE2\x80\x8D") != std::string_view::npos)
            return 2;
    }
    // The first code point decoded strictly, from no more bytes than the cluster holds.
    const uint8_t lead = byteAt(cluster, 0);
    size_t len;
    uint32_t cp;
    // Lead bytes that start no sequence, such as stray continuation bytes or 0xF8 and up, count 1.
    // Example: bytes E2 86 91 give len 3 and cp 0x2, then (0x2 << 6) | 0x06 = 0x86, then (0x86 <<
    // 6) | 0x11 = 0x2191, an arrow.
    if ((lead & 0xE0) == 0xC0)
        len = 2, cp = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        len = 3, cp = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        len = 4, cp = lead & 0x07;
    else
        return 1;
    // The cluster can end before the sequence does, because nextGraphemeBoundary clips a character
    // to the end of the text. Reading on would leave the slice.
    if (len > cluster.size())
        return 1;
    for (size_t k = 1; k < len; ++k) {
        const uint8_t b = byteAt(cluster, k);
        if ((b & 0xC0) != 0x80)
            return 1;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The whole block counts 2, which is wider than kEmoji. 0x1F321, lying between two kEmoji
    // ranges, counts 2 here but 1 from measureCodepointWidth.
    if (in(cp, 0x1F000, 0x1FAFF))
        return 2;
    return measureCodepointWidth(cp, widths);
}

std::string_view prefixWithinWidth(std::string_view text, uint64_t maxWidth,
                                   AmbiguousWidths widths) {
    uint64_t total = 0;
    size_t i = 0;
    while (i < text.size()) {
        const LenientChar ch = decodeLenient(text, i);
        // Zero-width code points leave total unchanged, so those after the last fitting one still
        // pass the test below. A cut-short sequence counts 1 and, when it fits, takes the rest of
        // the text with it.
        total += charWidth(ch, widths);
        // Breaking before i moves leaves the overflowing code point out: "ab" with maxWidth 1
        // gives "a".
        if (total > maxWidth)
            break;
        i += ch.length;
    }
    return text.substr(0, i);
}

std::string_view truncateToWidth(std::span<char> buffer, std::string_view text, uint64_t maxWidth,
                                 AmbiguousWidths widths) {
    uint64_t total = 0;
    size_t used = 0;
    size_t i = 0;
    while (i < text.size()) {
        const LenientChar ch = decodeLenient(text, i);
        // Stops before a partial sequence, so the copy never ends in an incomplete one.
        if (ch.cutShort)
            break;
        total += charWidth(ch, widths);
        // Checked per whole code point, so a full buffer ends the copy at a sequence boundary
        // rather than mid-sequence.
        if (total > maxWidth || used + ch.length > buffer.size())
            break;
        std::memcpy(buffer.data() + used, text.data() + i, ch.length);
        used += ch.length;
        i += ch.length;
    }
    // The view points into the caller's buffer and lasts only as long as that buffer does.
    return {buffer.data(), used};
}

} // namespace vesk
