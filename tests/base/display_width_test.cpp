#include "base/display_width.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

const AmbiguousWidths kNarrow{};

AmbiguousWidths allWide() {
    AmbiguousWidths w;
    for (size_t c = 0; c < kAmbiguousWidthClassCount; ++c)
        w.set(static_cast<AmbiguousWidthClass>(c), 2);
    return w;
}

// Every rule of the code-point measure with a code point at or next to its edges, measured
// before calibration and with every ambiguous class calibrated to two columns. A code point that
// an earlier rule decides keeps its width whatever the calibration says.
TEST(DisplayWidth, CodepointRulesAndCalibration) {
    struct Case {
        uint32_t cp;
        uint32_t narrow;
        uint32_t wide;
    };
    const Case cases[] = {
        {0x00, 0, 0},
        {0x1F, 0, 0},
        {0x20, 1, 1},
        {0x7F, 0, 0},
        {0x80, 1, 1},
        {0x9F, 1, 1},
        {0x00B7, 1, 2},
        {0x0300, 0, 0},
        {0x036F, 0, 0},
        {0x0370, 1, 1},
        {0x200B, 0, 0},
        {0x200F, 0, 0},
        {0x2010, 1, 2},
        {0xFE0E, 0, 0},
        {0xFE0F, 1, 1},
        {0x1100, 2, 2},
        {0x115F, 2, 2},
        {0x2329, 2, 2},
        {0x231A, 2, 2},
        {0x2300, 1, 2},
        {0x303E, 2, 2},
        {0x303F, 1, 1},
        {0x3040, 1, 1},
        {0x3041, 2, 2},
        {0x4DBF, 2, 2},
        {0x4DC0, 1, 1},
        {0x4E00, 2, 2},
        {0x65E5, 2, 2},
        {0xAC00, 2, 2},
        {0xFF60, 2, 2},
        {0xFF61, 1, 1},
        {0x20000, 2, 2},
        {0x3FFFD, 2, 2},
        {0x3FFFE, 1, 1},
        {0x2190, 1, 2},
        {0x21FF, 1, 2},
        {0x2900, 1, 2},
        {0x2B00, 1, 2},
        {0x2B1B, 2, 2},
        {0x2B50, 2, 2},
        {0x2B55, 2, 2},
        {0x2022, 1, 2},
        {0x2100, 1, 2},
        {0x2460, 1, 2},
        {0x25E6, 1, 2},
        {0x2980, 1, 2},
        {0x2500, 1, 2},
        {0x257F, 1, 2},
        {0x2580, 1, 2},
        {0x259F, 1, 2},
        {0x25A0, 1, 2},
        {0x25CF, 1, 2},
        {0x25D0, 1, 1},
        {0x25FD, 2, 2},
        {0x2602, 1, 1},
        {0x2614, 2, 2},
        {0x2764, 1, 1},
        {0x1F321, 1, 1},
        {0x1F320, 2, 2},
        {0x1F600, 2, 2},
        {0x1F6DC, 1, 1},
        {0x1F7F0, 1, 1},
        {0x1FAF8, 2, 2},
        {0x1FAF9, 1, 1},
        {0xE000, 1, 1},
        {0x10FFFF, 1, 1},
        // Only the low 21 bits count: this is U+65E5.
        {0x65E5 | 0x200000, 2, 2},
    };
    const AmbiguousWidths wide = allWide();
    for (const Case& c : cases) {
        EXPECT_EQ(measureCodepointWidth(c.cp, kNarrow), c.narrow) << std::hex << c.cp;
        EXPECT_EQ(measureCodepointWidth(c.cp, wide), c.wide) << std::hex << c.cp;
    }
}

TEST(DisplayWidth, EachClassReadsItsOwnWidth) {
    const uint32_t member[] = {0x2191, 0x00B7, 0x2022, 0x2500, 0x2588, 0x25A0};
    for (size_t c = 0; c < kAmbiguousWidthClassCount; ++c) {
        AmbiguousWidths w;
        w.set(static_cast<AmbiguousWidthClass>(c), 2);
        for (size_t k = 0; k < kAmbiguousWidthClassCount; ++k)
            EXPECT_EQ(measureCodepointWidth(member[k], w), k == c ? 2u : 1u) << c << " " << k;
    }
    EXPECT_EQ(ambiguousWidthProbe(AmbiguousWidthClass::arrows), "\u2191");
}

TEST(DisplayWidth, TextsAndClusters) {
    struct Case {
        std::string text;
        size_t display;    // measureDisplayWidth of the whole text
        uint32_t grapheme; // measureGraphemeWidth at offset 0
    };
    const Case cases[] = {
        {"", 0, 0},
        {"\u65e5\u672c\u8a9e", 6, 2},
        {"e\u0301", 1, 1},
        {"\t", 0, 1}, // a tab counts nothing in a text but one column as a cluster
        {"\x7f", 1, 1},
        {"\u2764", 1, 1},
        {"\u2764\ufe0f", 2, 2},
        {"\u2602", 1, 1},
        {"\U0001F321", 1, 2},
        {"\U0001F468\u200d\U0001F469", 4, 2}, // man, joiner, woman: one cluster
        {"\U0001F1E9\U0001F1EA", 4, 2},       // a flag of two regional indicators
        {"a\xe2\x98", 2, 1},                  // a letter, then a sequence cut short
        {"\xe2\x98", 1, 1},
        {"\xff\x80\x80\x80", 1, 1}, // 0xFF leads four bytes; its cluster cannot be decoded
        {"\xbf\xbf", 1, 1},         // a stray continuation byte leads a two-byte sequence
    };
    for (const Case& c : cases) {
        EXPECT_EQ(measureDisplayWidth(c.text, kNarrow), c.display) << c.text;
        EXPECT_EQ(measureGraphemeWidth(c.text, 0, kNarrow), c.grapheme) << c.text;
    }
    EXPECT_EQ(measureGraphemeWidth("ab", 5, kNarrow), 0u);
    EXPECT_EQ(measureDisplayWidth("\u2190\u2b50", kNarrow), 3u);
    EXPECT_EQ(measureDisplayWidth("\u2190\u2b50", allWide()), 4u);
}

TEST(DisplayWidth, PrefixAndTruncation) {
    EXPECT_EQ(prefixWithinWidth("abc", 2, kNarrow), "ab");
    EXPECT_EQ(prefixWithinWidth("abc", 0, kNarrow), "");
    EXPECT_EQ(prefixWithinWidth("e\u0301", 1, kNarrow), "e\u0301");
    EXPECT_EQ(prefixWithinWidth("\u65e5\u672c", 3, kNarrow), "\u65e5");
    EXPECT_EQ(prefixWithinWidth("ab\xe2\x98", 3, kNarrow), "ab\xe2\x98"); // cut short: 1 column
    EXPECT_EQ(prefixWithinWidth("ab\xe2\x98", 2, kNarrow), "ab");

    char small[4];
    EXPECT_EQ(truncateToWidth(small, "abcdef", 10, kNarrow), "abcd"); // the buffer ends first
    EXPECT_EQ(truncateToWidth(small, "a\u65e5", 10, kNarrow), "a\u65e5");
    EXPECT_EQ(truncateToWidth(small, "ab\u65e5", 10, kNarrow), "ab"); // the ideograph would not fit
    char buf[192];
    EXPECT_EQ(truncateToWidth(buf, "\u65e5\u672c", 3, kNarrow), "\u65e5");
    EXPECT_EQ(truncateToWidth(buf, "ab\xe2\x98", 10, kNarrow), "ab"); // cut short: not copied
    EXPECT_EQ(truncateToWidth(buf, "a\tb", 2, kNarrow), "a\tb");
}

} // namespace
} // namespace vesk
