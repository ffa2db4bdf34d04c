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

TEST(StripUnsupportedGlyphs, DropsWhatTheConsoleCannotDraw) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain \t\x01 text", "plain \t\x01 text"},
        {"\u2605\u2606", "\u2605\u2606"},
        {"a\u2600b\u2b50c\u200dd\ufe0fe\U0001F600f", "abcdef"},
        {"\u27bf\u27c0\ue000\uf8ff\uf900", "\u27c0\uf900"},
        {"\u00e9\u65e5", "\u00e9\u65e5"},
        {"a\xf0\x9f\x98", "a\xf0\x9f\x98"}, // cut short at the end: copied unchanged
        {"a\xc3(b", "a(b"},                 // bad follower: only the lead goes
        {"a\xe0\x80\x80z", "az"},           // overlong: lead dropped, followers one by one
        {"a\xed\xa0\x80z", "az"},           // surrogate
        {"a\x80\xbf\xf8\xffz", "az"},       // bytes that lead nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(stripUnsupportedGlyphs(c.in), c.out) << c.in;
}

} // namespace
} // namespace vesk
