/*
 * Checks the SGR state folding. applySgr feeds escape sequences into an SgrState one at a time,
 * and appendSgrState writes the folded state back as one sequence, or as nothing when no attribute
 * is left set. Further tests cover the bounded colour formatters, how overlayStyledRow lays an
 * overlay over a styled row, and the sequence and unit boundaries found by escapeSequenceLength
 * and nextStyledUnit.
 */
#include "terminal/sgr_state.h"

#include "cell_width.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(SgrState, FoldsSequencesAndWritesThemBack) {
    struct Case {
        std::vector<std::string_view> sequences;
        std::string state;
    };
    // Each case applies its sequences in order and expects one sequence back. An incomplete 38;5
    // or bare 38 drops only itself and keeps the earlier 31. 4:3 folds to plain 4, and 4:0 clears
    // it. 21 reads as underline and 6 as 5. The 58 underline colour is never written back, though
    // what follows it is. An empty parameter resets like 0. Oversized numbers, unparsable
    // parameters and non-SGR sequences leave no state.
    const Case cases[] = {
        {{"\x1b[1;38;2;255;0;0;48;5;17m"}, "\x1b[1;38;2;255;0;0;48;5;17m"},
        {{"\x1b[31m", "\x1b[38;5m"}, "\x1b[31m"},
        {{"\x1b[31m", "\x1b[38m"}, "\x1b[31m"},
        {{"\x1b[4:3m"}, "\x1b[4m"},
        {{"\x1b[4:3m", "\x1b[4:0m"}, ""},
        {{"\x1b[4:m"}, "\x1b[4m"},
        {{"\x1b[21m"}, "\x1b[4m"},
        {{"\x1b[6m"}, "\x1b[5m"},
        {{"\x1b[58;2;1;2;3m"}, ""},
        {{"\x1b[58;2;1;2;3;1m"}, "\x1b[1m"},
        {{"\x1b[1;2;3;4;5;7;8;9m"}, "\x1b[1;2;3;4;5;7;8;9m"},
        {{"\x1b[1;2m", "\x1b[22m"}, ""},
        {{"\x1b[3;4;5;7;8;9m", "\x1b[23;24;25;27;28;29m"}, ""},
        {{"\x1b[1m", "\x1b[m"}, ""},
        {{"\x1b[1m", "\x1b[;3m"}, "\x1b[3m"},
        {{"\x1b[1;0;2m"}, "\x1b[2m"},
        {{"\x1b[91;104m"}, "\x1b[91;104m"},
        {{"\x1b[31;41m", "\x1b[39;49m"}, ""},
        {{"\x1b[38:2::255:0:0m"}, "\x1b[38:2::255:0:0m"},
        {{"\x1b[48:5:17m"}, "\x1b[48:5:17m"},
        {{"\x1b[38;7;1m"}, "\x1b[1m"},
        {{"\x1b[38;2;1234567890;1234567890;1234567890m"}, ""},
        {{"\x1b[99999m", "\x1b[xm", "\x1b[1xm"}, ""},
        {{"\x1b[1K", "\x1b]8;;x\x1b\\",
          "\x1b"
          "7"},
         ""},
    };
    for (const auto& c : cases) {
        SgrState s;
        for (auto seq : c.sequences)
            applySgr(s, seq);
        std::string out;
        appendSgrState(out, s);
        // The failure label shows only the first sequence, printed with its escapes visible.
        EXPECT_EQ(out, c.state) << testing::PrintToString(std::string(c.sequences[0]));
    }
}

TEST(SgrState, ColourFormatsAreBounded) {
    EXPECT_EQ(formatSgrTruecolor("38", "1", "2", "3"), "38;2;1;2;3");
    EXPECT_EQ(formatSgrPalette("48", "208"), "48;5;208");
    // "38;2;" is five bytes, and ten, ten and five digits with two separators add 27, giving 32.
    // That length still fits, while one more digit fails with NoSpaceLeft.
    EXPECT_EQ(formatSgrTruecolor("38", "1234567890", "1234567890", "12345").value().size(), 32u);
    EXPECT_EQ(formatSgrTruecolor("38", "1234567890", "1234567890", "123456"),
              fail(Error::NoSpaceLeft));
    std::string out;
    // first starts true so no separator goes before "1"; the ";" before "31" shows the call
    // cleared it.
    bool first = true;
    appendSgrParam(out, first, "1");
    appendSgrParam(out, first, "31");
    EXPECT_EQ(out, "1;31");
}

TEST(OverlayStyledRow, CoversColumnsAndKeepsTheStylingToTheRight) {
    struct Case {
        std::string base;
        std::string overlay;
        size_t width;
        size_t column;
        std::string row;
    };
    // The overlay covers width columns from column and is wrapped in resets. The styling in force
    // at its right edge is written again after it: in the first case the 31 set before "cde"
    // returns before "f". A base shorter than column is padded with spaces.
    const Case cases[] = {
        {"ab\x1b[31m"
         "cdef",
         "[x]", 3, 2,
         "ab\x1b[0m[x]\x1b[0m\x1b[31m"
         "f"},
        {"a", "OV", 2, 4, "a   \x1b[0mOV\x1b[0m"},
        // A wide character over the left edge is replaced by one space.
        {"a\xe4\xb8\xad"
         "bc",
         "X", 1, 2,
         "a \x1b[0mX\x1b[0m"
         "bc"},
        // One over the right edge is dropped: the row closes up.
        {"a\xe4\xb8\xad"
         "cd",
         "XY", 2, 0,
         "\x1b[0mXY\x1b[0m"
         "cd"},
        // Styling set left of the overlay reaches the characters before it, and comes back after.
        {"\x1b[1mabcdef\x1b[0m", "--", 2, 2,
         "\x1b[1m"
         "ab\x1b[0m--\x1b[0m\x1b[1m"
         "ef\x1b[0m"},
        {"abc", "XYZ", 3, 0, "\x1b[0mXYZ\x1b[0m"},
        {"", "X", 1, 0, "\x1b[0mX\x1b[0m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlayStyledRow(c.base, c.overlay, c.width, c.column, test::testCellWidth()),
                  c.row)
            << testing::PrintToString(c.base);
}

TEST(StyledText, EscapeSequenceBoundaries) {
    struct Case {
        std::string text;
        size_t length;
    };
    // A lone ESC is one byte. A CSI runs through its final letter, so "\x1b[31m" is 5 bytes, and
    // an unterminated one runs to the end. An OSC ends after BEL (14) or after ESC backslash (7).
    // An APC with no terminator runs to the end (11), and ESC 7 is two bytes.
    const Case cases[] = {
        {"\x1b", 1},
        {"\x1b[31mx", 5},
        {"\x1b[31", 4},
        {"\x1b]8;;http://x\x07rest", 14},
        {"\x1b]0;t\x1b\\rest", 7},
        {"\x1b_Ga=T;data", 11},
        {"\x1b"
         "7x",
         2},
        {"\x1b\xc3\xa9", 1}, // the character after it stays whole
        {"\x1b\x1b[0m", 1},  // a second ESC starts its own sequence
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeSequenceLength(c.text, 0), c.length) << testing::PrintToString(c.text);
    // A truncated UTF-8 sequence is taken as one unit of its two bytes, one column wide, while a
    // tab measures zero columns.
    StyledUnit cut = nextStyledUnit("\xe4\xb8", 0, test::testCellWidth());
    EXPECT_EQ(cut.length, 2u);
    EXPECT_EQ(cut.width, 1);
    EXPECT_EQ(nextStyledUnit("\t", 0, test::testCellWidth()).width, 0);
}

} // namespace
} // namespace vesk
