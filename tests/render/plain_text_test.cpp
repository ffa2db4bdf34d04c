#include "render/plain_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using Lines = std::vector<std::string>;

// The greedy plain-text wrapper keeps the space it breaks after and the leading spaces of a
// continuation line; the styled wrappers do neither, on purpose.
TEST(WrapTextLines, BreaksGreedilyAtSpaces) {
    struct Case {
        std::string text;
        uint64_t width;
        Lines lines;
    };
    const Case cases[] = {
        {"hello world", 5, {"hello", " worl", "d"}},
        {"hello world", 6, {"hello ", "world"}},
        {"a b c d e f", 3, {"a ", "b ", "c ", "d ", "e f"}},
        {"", 10, {""}},
        {"abc\n", 10, {"abc"}},
        {"\n\n", 10, {"", ""}},
        {"ab\n\ncd", 10, {"ab", "", "cd"}},
        {"abc", 0, {"a", "b", "c"}},
        {"\u65e5\u672c\u8a9e", 3, {"\u65e5", "\u672c", "\u8a9e"}},
        {"\u65e5x", 1, {"\u65e5", "x"}},   // wider than the width: alone on its line
        {"a\r\x01b", 2, {"a\r\x01b"}},     // controls stay and count nothing
        {" abc def", 4, {" abc", " def"}}, // a space at a line's first byte is no break point
        {"ab  cd", 3, {"ab ", " cd"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrapTextLines(c.text, c.width, AmbiguousWidths{}), c.lines)
            << c.text << " @" << c.width;
}

// Emoji and pictographs are kept (a table cell of U+2705 used to show empty); joiners, variation
// selectors, private-use glyphs and the other planes' code points still go.
TEST(StripUnsupportedGlyphs, KeepsEmojiAndDropsWhatTerminalsDrawApart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain \t\x01 text", "plain \t\x01 text"},
        {"\u2605\u2606", "\u2605\u2606"},
        {"\u274c 1 failed, \u2705 1 passed", "\u274c 1 failed, \u2705 1 passed"},
        {"a\u2600b\u2b50c\U0001F600d\U0001FAF8e\U0001F1E9\U0001F1EA",
         "a\u2600b\u2b50c\U0001F600d\U0001FAF8e\U0001F1E9\U0001F1EA"},
        {"\U0001F468\u200d\U0001F469 \u2764\ufe0f", "\U0001F468\U0001F469 \u2764"},
        {"x\U0001FB00\U0001D400\U000E0067\U00020000y", "xy"},
        {"\u27bf\u27c0\ue000\uf8ff\uf900", "\u27bf\u27c0\uf900"},
        {"\u00e9\u65e5", "\u00e9\u65e5"},
        {"a\xf0\x9f\x98", "a\xf0\x9f\x98"}, // cut short at the end: copied unchanged
        {"a\xc3(b", "a(b"},                 // bad follower: only the lead goes
        {"a\xe0\x80\x80z", "az"},           // overlong: lead dropped, followers one by one
        {"a\xed\xa0\x80z", "az"},           // surrogate
        {"a\x80\xbf\xf8\xffz", "az"},       // bytes that lead nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(stripUnsupportedGlyphs(c.in), c.out) << c.in;
    // A tool call's arguments keep the icon fonts' private-use glyphs, and only those.
    EXPECT_EQ(stripUnsupportedGlyphs("\ue000a\uf8ff\u200d\ufe0f\U00010000\xff",
                                     GlyphFilter::ToolArguments),
              "\ue000a\uf8ff");
}

} // namespace
} // namespace vesk
