#include "render/styled_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "render/escapes.h"

namespace vesk {
namespace {

using test::esc;
using test::shown;

const AmbiguousWidths kNarrow{};

TEST(StyledText, VisibleWidthSkipsEscapes) {
    struct Case {
        std::string text;
        size_t width;
    };
    const Case cases[] = {
        {esc(R"(\e[1mab\e[0m)"), 2},
        {esc(R"(\e]8;;http://x\e\ab\e]8;;\e\)"), 2},
        {esc(R"(\e]8;;http://x)") + "\x07" + "ab", 2},
        {esc(R"(ab\e[)"), 2},        // an unterminated CSI hides the rest
        {esc(R"(ab\e[12;3xyz)"), 4}, // "x" ends the CSI
        {esc(R"(ab\e]0;title)"), 2}, // an unterminated OSC hides the rest
        {esc(R"(a\ePbc)"), 3},       // only ESC "P" is skipped; the text after it counts
        {esc(R"(a\e)"), 1},
        {esc(R"(ab\e\e[0m)"), 2}, // a lone ESC does not swallow the next sequence's ESC
        {"\u65e5\t", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(measureVisibleWidth(c.text, kNarrow), c.width) << shown(c.text);
}

TEST(StyledText, TrackedState) {
    AnsiState s;
    const std::string boldRgb = esc(R"(\e[1;38;2;1;2;3m)");
    trackAnsiState(s, boldRgb);
    EXPECT_TRUE(s.bold);
    EXPECT_EQ(s.foreground, boldRgb);

    AnsiState colourOnly;
    const std::string rgbEndingInOne = esc(R"(\e[38;2;1;2;1m)");
    trackAnsiState(colourOnly, rgbEndingInOne);
    EXPECT_FALSE(colourOnly.bold); // the trailing 1 is a colour component
    EXPECT_EQ(colourOnly.foreground, rgbEndingInOne);

    const std::string dimThenOff = esc(R"(\e[2m\e[m\e[22m)");
    trackAnsiState(s, dimThenOff);
    EXPECT_FALSE(s.bold);
    EXPECT_FALSE(s.dim);
    EXPECT_EQ(s.foreground, boldRgb); // "\e[m" changed nothing

    const std::string text = esc(R"(\e[3;4;9;7;41m\e]8;;http://a\e\)");
    trackAnsiState(s, text);
    EXPECT_TRUE(s.italic && s.underline && s.strikethrough && s.reverse);
    EXPECT_EQ(s.background, esc(R"(\e[3;4;9;7;41m)"));
    EXPECT_EQ(s.linkTarget, "http://a");
    const std::string reset = esc(R"(\e[0m)");
    trackAnsiState(s, reset);
    EXPECT_EQ(s.linkTarget, ""); // 0 closes a tracked link too
    EXPECT_FALSE(s.italic);
    EXPECT_EQ(s.foreground, "");

    AnsiState partial;
    const std::string shortColour = esc(R"(\e[38;2;1m\e[?;99999999999;4m)");
    trackAnsiState(partial, shortColour);
    EXPECT_EQ(partial.foreground, esc(R"(\e[38;2;1m)")); // missing components: rest ignored
    EXPECT_TRUE(partial.underline); // "?" and a number beyond 32 bits are passed over
}

std::vector<std::string> wrapRows(uint64_t width, const std::vector<StyledSegment>& segments) {
    std::vector<StyledRow> rows;
    wrapAnsiText(width, rows, segments, kNarrow);
    std::vector<std::string> out;
    for (const StyledRow& row : rows)
        out.push_back(shown(joinStyledRow(row)));
    return out;
}

// Breaks fall between code points, not at spaces (unlike the two word wrappers): each row takes
// what fits, a styled segment carries its own style onto every piece, and the styling an unstyled
// text sets for itself is re-established at the start of each continuation row.
TEST(StyledText, WrapAnsiTextBreaksBetweenCodePoints) {
    using Rows = std::vector<std::string>;
    const std::string red = esc(R"(\e[31m)");
    const std::string boldRgb = esc(R"(\e[1;38;2;1;2;3m)");
    const std::string open = esc(R"(\e]8;;http://x\e\)");
    const std::string close = esc(R"(\e]8;;\e\)");
    const std::string reset = esc(R"(\e[0m)");
    const std::string ideographs = "\u65e5\u672c\u8a9e";
    // The segments borrow their texts: every text lives here, for the whole table.
    const std::string boldText = boldRgb + "abcd";
    const std::string linked = open + "abcd" + close;
    const std::string linkEnd = "cd" + close;
    const std::string openAb = open + "ab";
    const std::string abReset = "ab" + reset;
    const std::string bold = esc(R"(\e[1m)");
    const Rows each = {"\u65e5", "\u672c", "\u8a9e"};
    struct Case {
        const char* what;
        uint64_t width;
        std::vector<StyledSegment> segments;
        Rows rows;
    };
    const Case cases[] = {
        {"ten letters", 4, {{"", "abcdefghij"}}, {"abcd", "efgh", "ij"}},
        {"styled segment",
         4,
         {{red, "abcdefghij"}},
         {R"(\e[31mabcd)", R"(\e[31mefgh)", R"(\e[31mij)"}},
        {"flags first, then the colour",
         2,
         {{"", boldText}},
         {R"(\e[1;38;2;1;2;3mab)", R"(\e[1m\e[1;38;2;1;2;3mcd)"}},
        {"link closed and reopened",
         2,
         {{"", linked}},
         {R"(\e]8;;http://x\e\ab\e]8;;\e\)", R"(\e]8;;http://x\e\cd\e]8;;\e\)"}},
        {"link broken between segments",
         2,
         {{"", openAb}, {"", linkEnd}},
         {R"(\e]8;;http://x\e\ab\e]8;;\e\)", R"(\e]8;;http://x\e\cd\e]8;;\e\)"}},
        {"escapes at the end stay", 2, {{"", abReset}}, {R"(ab\e[0m)"}},
        {"no row of escapes alone", 2, {{"", "abcd"}, {red, reset}}, {"ab", R"(cd\e[31m\e[0m)"}},
        {"nothing visible", 5, {{red, ""}, {"", bold}}, {}},
        {"ideographs at 3", 3, {{"", ideographs}}, each},
        {"ideographs at 1", 1, {{"", ideographs}}, each},
        {"a character after a lone ESC is not cut",
         2,
         {{"", "ab\x1b\xc3\xa9"}},
         {R"(ab\e)", "\xc3\xa9"}},
        {"zero-width marks never break",
         1,
         {{"", "e\u0301\x01"
               "f"}},
         {"e\u0301\x01", "f"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrapRows(c.width, c.segments), c.rows) << c.what;
}

TEST(StyledText, WrapAnsiTextRowsOutliveTheirMoves) {
    std::vector<StyledRow> rows;
    const std::string text = esc(R"(\e[1;3mabcdefghijklmnop)");
    for (int i = 0; i < 50; ++i) // enough rows to move the vector's storage several times
        wrapAnsiText(2, rows, {{"", text}}, kNarrow);
    EXPECT_EQ(shown(joinStyledRow(rows.back())), R"(\e[1;3mop)");
    EXPECT_EQ(shown(joinStyledRow(rows[1])), R"(\e[1;3mcd)");
}

// Counting the rows of a line gives what wrapping it makes, for any text and width: a long
// output's rows are counted, not made, when only its last ones are shown.
TEST(StyledText, CountWrappedRowsAgreesWithWrapping) {
    std::mt19937 rng(36);
    const std::vector<std::string> alphabet = {"a",        " ",      "\u65e5",  "\u0301",
                                               "\x01",     "\t",     "\x1b[1m", "\x1b]8;;u\x1b\\",
                                               "\xe2\x98", "\u2190", "\x1b["};
    for (int round = 0; round < 1000; ++round) {
        std::string text;
        const size_t length = rng() % 24;
        for (size_t i = 0; i < length; ++i)
            text += alphabet[rng() % alphabet.size()];
        const uint64_t width = rng() % 6;
        std::vector<StyledRow> rows;
        wrapAnsiText(width, rows, {{"\x1b[2m", text}}, kNarrow);
        EXPECT_EQ(countWrappedRows(text, width, kNarrow), rows.size())
            << shown(text) << " @" << width;
    }
}

TEST(StyledText, TruncateAnsiToWidth) {
    struct Case {
        std::string in;
        uint64_t width;
        std::string out;
    };
    const Case cases[] = {
        {"abcdef", 3, R"(abc\e[0m)"},
        {"abc", 3, "abc"},
        {"\u65e5\u672c", 3, "\u65e5" + std::string(R"(\e[0m)")},
        {esc(R"(\ePq#0\e\abcd)"), 2, R"(\ePq#0\e\ab\e[0m)"}, // a DCS string copied whole
        {esc(R"(a\e[1mb\e[0mcd)"), 2, R"(a\e[1mb\e[0m\e[0m)"},
        {esc(R"(ab\e[31m)"), 2, R"(ab\e[31m)"}, // fits: nothing appended
        {"", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(truncateAnsiToWidth(c.in, c.width, kNarrow)), c.out) << shown(c.in);
}

// Only a mark that ends the row, right before its reset, is a fill; the rest of the row stays.
TEST(StyledText, RowFillBecomesSpaces) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {R"(\e[41m x\e[3X\e[0m)", R"(\e[41m x   \e[0m)"},
        {R"(\e[41m\e[12X\e[0m)", R"(\e[41m            \e[0m)"},
        {R"(\e[41m x\e[0m)", R"(\e[41m x\e[0m)"},       // no mark
        {R"(x\e[X\e[0m)", R"(x\e[X\e[0m)"},             // no count
        {R"(\e[3Xx\e[0m)", R"(\e[3Xx\e[0m)"},           // not at the end
        {R"(x3X\e[0m)", R"(x3X\e[0m)"},                 // not a sequence
        {R"(\e[1234567X\e[0m)", R"(\e[1234567X\e[0m)"}, // no row is that wide
        {"", ""},
    };
    std::string buffer;
    for (const Case& c : cases)
        EXPECT_EQ(shown(expandRowFill(esc(c.in), buffer)), c.out) << c.in;

    std::string text;
    appendRowFill(text, 2);
    text = "a" + text + esc(R"(\e[0m)") + "\n\nb\n" + text + esc(R"(\e[0m)");
    EXPECT_EQ(shown(expandRowFills(text)), R"(a  \e[0m)"
                                           "\n\nb\n"
                                           R"(  \e[0m)");
}

TEST(StyledText, SanitizeTerminalText) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a\tb", "a   b"},
        {"a\r\nb", "a\nb"},
        {esc(R"(x\e[31my)"), "xy"},
        {esc(R"(x\e]0;title)") + "\x07" + "y", "xy"},
        {esc(R"(x\e]0;title\e\y)"), "xy"},
        {esc(R"(x\eMy)"), "xy"},
        {esc(R"(xy\e)"), "xy"},
        {std::string("a\0b\x7f", 4), "ab"},
        // A sequence that never ends loses its ESC and introducer alone, not the rest of the
        // text; an ESC in its payload goes alone too.
        {esc(R"(a\e]8;;http://x)") + "\nrest", "a8;;http://x\nrest"},
        {esc(R"(a\e[12;)") + "\n 3", "a12;\n 3"},
        {esc(R"(a\e]0;x\e[31m\e)"), "a0;x[31m"},
        {esc(R"(a\e[)"), "a"},
        {"caf\u00e9 \u65e5", "caf\u00e9 \u65e5"},
        {"a\u0085b\u009bc\u00a0", "abc\u00a0"}, // C1 controls go, U+00A0 stays
        {"\xff\xc2", "\xff\xc2"},               // unchecked bytes pass
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(sanitizeTerminalText(c.in)), shown(c.out)) << shown(c.in);
}

// A command shows every byte that runs: "ls ESC]0;x; touch HIDDEN BEL" used to be drawn as "$ ls".
TEST(StyledText, RevealControls) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {esc(R"(ls \e]0;x; touch HIDDEN)") + "\x07", "ls \u241b]0;x; touch HIDDEN\u2407"},
        {esc(R"(a\e[2Jb)"), "a\u241b[2Jb"},
        {"a\r\nb\tc", "a\u240d\nb   c"},
        {std::string("\0\x01\x1f\x7f", 4), "\u2400\u2401\u241f\u2421"},
        {"a\u009b31mb\u0085", "a\u241b[31mb\u241bE"}, // C1 controls in their 7-bit spelling
        {"caf\u00e9 \u00a0\xff\xc2", "caf\u00e9 \u00a0\xff\xc2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(revealControls(c.in)), shown(c.out)) << shown(c.in);
}

} // namespace
} // namespace vesk
