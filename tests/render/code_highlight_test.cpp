/*
 * Checks the one-line syntax highlighter against a table of language, source line and expected
 * output. Each case goes through highlighted, which returns the result with ESC bytes written as
 * \e, so expectations can be raw strings. The cases fix comment, string, number and keyword
 * tokens, case-sensitive language names and languages that leave a line unchanged.
 */
#include "render/code_highlight.h"

#include <gtest/gtest.h>

#include <string>

#include "render/escapes.h"

namespace vesk {
namespace {

using test::shown;

std::string highlighted(std::string_view language, std::string_view line) {
    // The two-space prefix shows that highlightCodeLine appends after existing content, so every
    // expected text starts with those two spaces, even for an empty line.
    std::string buffer = "  ";
    highlightCodeLine(language, line, buffer);
    return shown(buffer);
}

// Colours: grey comments, orange strings, green numbers, blue keywords; \e[0m after each token.
TEST(CodeHighlight, Tokens) {
    // Raw strings keep the backslash and the e as two characters, matching what shown produces
    // instead of a real ESC byte.
    const std::string grey = R"(\e[38;2;157;165;169m)";
    const std::string orange = R"(\e[38;2;222;141;90m)";
    const std::string green = R"(\e[38;2;104;183;141m)";
    const std::string blue = R"(\e[38;2;105;173;208m)";
    const std::string end = R"(\e[0m)";
    struct Case {
        std::string_view language;
        std::string_view line;
        std::string expected;
    };
    const Case cases[] = {
        {"python", "  # note", "    " + grey + "# note" + end},
        {"js", "# if x", "  # " + blue + "if" + end + " x"},
        {"Python", "#", "  #"}, // language names are compared with their case
        {"python", "x // y", "  x " + grey + "// y" + end},
        {"bash", "echo // x", "  echo " + grey + "// x" + end},
        {"go", "get http://x", "  get http:" + grey + "//x" + end},
        {"c", "a \"bc", "  a " + orange + "\"bc" + end},
        {"c", R"("a\"b" x)", "  " + orange + R"("a\"b")" + end + " x"},
        {"c", "'a' `b`", "  " + orange + "'a'" + end + " " + orange + "`b`" + end},
        {"c", "0x1F 1.2.3 1_000 v2",
         "  " + green + "0x1F" + end + " " + green + "1.2.3" + end + " " + green + "1_000" + end +
             " v2"},
        {"rust", "Return return", "  Return " + blue + "return" + end},
        {"x", "a/b", "  a/b"},
        {"", "let x = 1", "  " + green + "let x = 1" + end},
        {"text", "let x = 1", "  let x = 1"},
        {"plain", "// x", "  // x"},
        {"", "", "  "},
        {"python", "", "  "},
        {"c", "\u00e9t\u00e9", "  \u00e9t\u00e9"},
    };
    // The language and line are streamed into the failure message so a failing row can be found in
    // the table.
    for (const Case& c : cases)
        EXPECT_EQ(highlighted(c.language, c.line), c.expected) << c.language << ": " << c.line;
}

} // namespace
} // namespace vesk
