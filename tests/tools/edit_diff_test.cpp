#include "tools/edit_diff.h"
#include "tools/line_endings.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(LineEndings, FirstLineBreakDecides) {
    EXPECT_EQ(detectLineEnding(""), "\n");
    EXPECT_EQ(detectLineEnding("a\r\nb\nc"), "\r\n");
    EXPECT_EQ(detectLineEnding("a\nb\r\n"), "\n");
    EXPECT_EQ(detectLineEnding("a\rb\r"), "\n");
    EXPECT_EQ(detectLineEnding("a\rb\r\n"), "\r\n");
    EXPECT_EQ(detectLineEnding("\n"), "\n");
}

TEST(LineEndings, NormaliseAndRestore) {
    EXPECT_EQ(normalizeToLf("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
    EXPECT_EQ(normalizeToLf("plain\n"), "plain\n");
    EXPECT_EQ(restoreLineEndings("a\nb\n", "\r\n"), "a\r\nb\r\n");
    EXPECT_EQ(restoreLineEndings("a\nb", "\n"), "a\nb");
}

std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

std::string diffOf(std::string_view base, std::vector<TextEdit> edits) {
    auto outcome = applyEdits(base, edits);
    EXPECT_TRUE(outcome) << errorName(outcome.error());
    return outcome ? writeDiff(*outcome) : "";
}

TEST(WriteDiff, NumbersShownLinesWithContextAndEllipsis) {
    // Line 6 of 11 replaced by two lines.
    EXPECT_EQ(diffOf(lines(1, 11), {{"line 6", "new a\nnew b"}}), "  1 line 2\n"
                                                                  "  2 line 3\n"
                                                                  "  3 line 4\n"
                                                                  "  4 line 5\n"
                                                                  "- 5 line 6\n"
                                                                  "+ 5 new a\n"
                                                                  "+ 6 new b\n"
                                                                  "  6 line 7\n"
                                                                  "  7 line 8\n"
                                                                  "  8 line 9\n"
                                                                  "  9 line 10\n"
                                                                  "  0 ...\n");
}

TEST(WriteDiff, EdgesOfTheFile) {
    // First line: no context before; exactly four lines after: no ellipsis.
    EXPECT_EQ(diffOf(lines(1, 5), {{"line 1\n", "first\n"}}),
              "-1 line 1\n+1 first\n 2 line 2\n 3 line 3\n 4 line 4\n 5 line 5\n");
    // Five lines after: four shown, then the ellipsis.
    EXPECT_EQ(diffOf(lines(1, 6), {{"line 1\n", ""}}),
              "-1 line 1\n 2 line 2\n 3 line 3\n 4 line 4\n 5 line 5\n 0 ...\n");
    // The last line: nothing after it.
    EXPECT_EQ(diffOf("a\nb\nc", {{"c", "C"}}), " 1 a\n 2 b\n-3 c\n+3 C\n");
}

// The "+" lines are the whole lines the file now holds, so a model reading the diff sees the
// indentation it kept; the old line is shown without its trailing blanks, the new one as written.
TEST(WriteDiff, PartialLinesShowTheWholeNewLines) {
    const struct {
        std::string_view base;
        TextEdit edit;
        std::string_view diff;
    } cases[] = {
        {"def f(r):\n    return 2 * 3.14 * r\n",
         {"2 * 3.14 * r", "2 * math.pi * r"},
         " 1 def f(r):\n-2     return 2 * 3.14 * r\n+2     return 2 * math.pi * r\n"},
        {"keep this  \nx\n", {"this", "that  "}, "-1 keep this\n+1 keep that    \n 2 x\n"},
        // New text of several lines inside one line; one match over the end of two lines.
        {"a(b)c\n", {"b", "x\ny"}, "-1 a(b)c\n+1 a(x\n+2 y)c\n"},
        {"one two\nthree four\n",
         {"two\nthree", "2-3"},
         "-1 one two\n-2 three four\n+1 one 2-3 four\n"},
        // Deleting part of a line leaves the rest of it; deleting all of its text, an empty line.
        {"abc\n", {"b", ""}, "-1 abc\n+1 ac\n"},
        {"abc\nd\n", {"abc", ""}, "-1 abc\n+1 \n 2 d\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diffOf(c.base, {c.edit}), c.diff) << c.base;
}

TEST(WriteDiff, LaterEditsRepeatTheirContext) {
    EXPECT_EQ(diffOf(lines(1, 5), {{"line 1", "A"}, {"line 4", "D"}}), "-1 line 1\n"
                                                                       "+1 A\n"
                                                                       " 2 line 1\n"
                                                                       " 3 line 2\n"
                                                                       " 4 line 3\n"
                                                                       "-5 line 4\n"
                                                                       "+5 D\n"
                                                                       " 6 line 5\n");
}

TEST(WriteDiff, CounterOutgrowsTheWidth) {
    // Nine lines stay nine (width 1), but the shown old lines number ten and more.
    std::string diff = diffOf(lines(1, 9), {{"line 5", "E"}, {"line 9", "I"}});
    EXPECT_NE(diff.find("-10 line 9\n"), std::string::npos) << diff;
    EXPECT_NE(diff.find(" 9 line 8\n"), std::string::npos) << diff;
}

TEST(WriteDiff, FuzzyMatchesShowBaseLines) {
    std::string base = "\xE2\x80\x9Cq\xE2\x80\x9D\nvalue = 1   \nend\n";
    EXPECT_EQ(diffOf(base, {{"value = 1 \n", "value = 2\n"}}),
              " 1 \xE2\x80\x9Cq\xE2\x80\x9D\n-2 value = 1\n+2 value = 2\n 3 end\n");
    // A tolerant match inside a line: the rest of the line as the file now holds it.
    EXPECT_EQ(diffOf("say \xE2\x80\x9Chi\xE2\x80\x9D now\n", {{"\"hi\"", "\"yo\""}}),
              "-1 say \xE2\x80\x9Chi\xE2\x80\x9D now\n+1 say \"yo\" now\n");
}

} // namespace
} // namespace vesk
