#include "render/markdown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/escapes.h"
#include "render/fixture_render.h"
#include "render/output_check.h"

namespace vesk {
namespace {

using test::esc;
using test::shown;
using Lines = std::vector<std::string>;

Lines rendered(std::string_view text, uint64_t width = 40, bool trim = true,
               std::string_view base = "") {
    MarkdownBlockState state;
    Lines out;
    for (const StyledLine& line :
         renderMarkdownBlocks(text, width, base, state, trim, RenderOptions{}))
        out.push_back(shown(line));
    return out;
}

std::string repeated(std::string_view piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        out.append(piece);
    return out;
}

const std::string kHeading1 = R"(\e[1m\e[4m\e[38;2;205;154;34m)";
const std::string kHeading = R"(\e[1m\e[38;2;205;154;34m)";
const std::string kMarker = R"(\e[38;2;167;152;215m)";
const std::string kGrey = R"(\e[38;2;157;165;169m)";
const std::string kEnd = R"(\e[0m)";

TEST(Markdown, Blocks) {
    struct Case {
        std::string text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n  \n\n", {}},
        {"a\n\n\n\nb", {"a", "", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\n# h", {"a", "", kHeading1 + "h" + kEnd}},
        {"# Title", {kHeading1 + "Title" + kEnd}},
        {"### Title", {kHeading + "### Title" + kEnd}},
        {"# h\npara", {kHeading1 + "h" + kEnd, "", "para"}},
        {"- - -", {kGrey + repeated("─", 40) + kEnd}},
        {"- a\n* b\n+ c",
         {kMarker + "- " + kEnd + "a", kMarker + "- " + kEnd + "b", kMarker + "- " + kEnd + "c"}},
        {"7) x", {kMarker + "7. " + kEnd + "x"}},
        {"- [X] done", {kMarker + "- [x] " + kEnd + "done"}},
        {"- [x]done", {kMarker + "- " + kEnd + "[x]done"}},
        {"- a\n  - b\n    - c\n - d",
         {kMarker + "- " + kEnd + "a", "    " + kMarker + "- " + kEnd + "b",
          "        " + kMarker + "- " + kEnd + "c", kMarker + "- " + kEnd + "d"}},
        {"- a\n - b", {kMarker + "- " + kEnd + "a", kMarker + "- " + kEnd + "b"}},
        {"~~~~\n```\n~~~\n~~~~~\nx",
         {kGrey + "```" + kEnd, "  " + std::string(R"(\e[38;2;104;183;141m```\e[0m)"),
          "  " + std::string(R"(\e[38;2;104;183;141m~~~\e[0m)"), kGrey + "```" + kEnd, "", "x"}},
        {"```\nx", {kGrey + "```" + kEnd, R"(  \e[38;2;104;183;141mx\e[0m)"}},
        {"```sh -e\n```", {kGrey + "```sh" + kEnd, kGrey + "```" + kEnd}},
        {"$$\nx^2\n$$", {"x² "}}, // the empty closing line leaves a space behind
        {"$$\nx^2", {"$$", "x^2"}},
        {"\\x", {"\\x"}},
        {"\\[ a \\]\nb", {"a", "", "b"}},
        {"> a\nb", {kGrey + "│ " + kEnd + kGrey + R"(\e[3ma)" + kEnd, "", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rendered(c.text), c.lines) << c.text;
}

TEST(Markdown, RulesTakeAtMostEightyColumns) {
    EXPECT_EQ(rendered("***", 100), Lines{kGrey + repeated("─", 80) + kEnd});
    EXPECT_EQ(rendered("***", 10), Lines{kGrey + repeated("─", 10) + kEnd});
}

TEST(Markdown, TrailingBlankLinesAndState) {
    EXPECT_EQ(rendered("# h\n", 40, false), (Lines{kHeading1 + "h" + kEnd, ""}));
    EXPECT_EQ(rendered("# h\n", 40, true), (Lines{kHeading1 + "h" + kEnd}));
    MarkdownBlockState state;
    renderMarkdownBlocks("a\n$$x$$", 40, "", state, true, RenderOptions{});
    EXPECT_TRUE(state.valid);
    EXPECT_EQ(state.lastKind, BlockKind::displayMath);
    renderMarkdownBlocks("a\n\n", 40, "", state, true, RenderOptions{});
    EXPECT_EQ(state.lastKind, BlockKind::blank);
}

TEST(Markdown, BaseStyleAndTerminalWidth) {
    EXPECT_EQ(rendered("plain *it*", 40, true, esc(R"(\e[2m)")),
              Lines{R"(\e[2mplain \e[3mit\e[23m\e[2m\e[0m)"});
    MarkdownBlockState state;
    const std::vector<StyledLine> lines =
        renderMarkdownToLines("one two three", 9, state, true, RenderOptions{});
    EXPECT_EQ(lines, (std::vector<StyledLine>{" one two", " three"})); // 7 columns, indented
    std::string buffer = "kept";
    renderMarkdownMessage("a\n\nb", 80, buffer, RenderOptions{});
    EXPECT_EQ(buffer, "kept a\n \n b");
    renderMarkdownMessage("\n\n", 80, buffer, RenderOptions{});
    EXPECT_EQ(buffer, "kept a\n \n b");
}

// Nothing from outside reaches the terminal as a control: only the renderer's own SGR and OSC 8
// sequences carry an ESC.
TEST(Markdown, ControlsFromOutsideAreDropped) {
    const std::string hostile =
        esc(R"(# \e]0;title\e\x)") + "\n" + esc(R"(- \e[2Jitem)") +
        "\n```\x1b[31m\ncode\x9b\x07\n```\n" + esc(R"([link](http://a\e]8;;http://evil\e\))") +
        "\n| a\x1b | b |\n|--|--|\n$$\\text{\x1b[5m}$$\n" + "tab\there\r\n\u0085nel\u009b31m";
    MarkdownBlockState state;
    for (const bool tmux : {false, true}) {
        RenderOptions options;
        options.hyperlinksDisabled = tmux;
        for (const StyledLine& line : renderMarkdownBlocks(hostile, 80, "", state, true, options)) {
            size_t at = 0;
            const char* why = test::firstForeignControl(line, at);
            EXPECT_EQ(why, nullptr) << why << " at " << at << ": " << shown(line);
        }
    }
}

// Inputs built to make the renderer quadratic (every opener searching to the end for a closer
// it never finds, deep nesting) run through in linear time; a quadratic renderer would not
// finish these before the test's timeout.
TEST(Markdown, HostileInputsRenderWhole) {
    const size_t big = 200000;
    const std::string inputs[] = {
        std::string(big, '*'),
        "x" + std::string(big, '*'),
        "x" + std::string(big, '_'),
        "x" + std::string(big, '~'),
        std::string(big, '['),
        repeated("[a](", big / 4),
        repeated("*a ", big / 3),
        repeated("**a ", big / 4),
        repeated("_a ", big / 3),
        repeated("`", 1) + repeated("a``", big / 3),
        "$$" + std::string(big, '{') + "$$",
        "$$" + repeated("{", big / 2) + repeated("}", big / 2) + "$$",
        repeated("\\[\n", big / 4),
        repeated("$$\n| a |\n", big / 8),
    };
    for (const std::string& input : inputs) {
        const Lines lines = rendered(input, 100);
        size_t bytes = 0;
        for (const std::string& line : lines)
            bytes += line.size();
        EXPECT_GT(bytes, 0u);
        EXPECT_LT(bytes, 40 * input.size()) << input.substr(0, 20);
    }
    // Backtick runs of every length up to about 630, none of them closed.
    std::string runs;
    for (size_t n = 1; runs.size() < big; ++n)
        runs += std::string(n, '`') + "x";
    EXPECT_FALSE(rendered(runs, 100).empty());
}

// An answer with a very long address: every wrapped row used to reopen the link with the whole
// target (rows × target bytes, gigabytes for a megabyte of address); the output now stays
// proportional to the text.
TEST(Markdown, LongLinkTargetsRenderLinearly) {
    const std::string address = "https://example.com/" + std::string(50000, 'q');
    for (const std::string& input : {"see [the page](" + address + ") now", "see " + address}) {
        size_t bytes = 0;
        for (const std::string& line : rendered(input, 80))
            bytes += line.size();
        EXPECT_LT(bytes, 3 * input.size()) << input.substr(0, 20);
    }
}

// A long paragraph full of short spans: each continuation line carries only the styling in
// force, so the output stays proportional to the input.
TEST(Markdown, ManySpansWrapLinearly) {
    const std::string input = repeated("*a* `b` ", 20000);
    size_t bytes = 0;
    for (const std::string& line : rendered(input, 40))
        bytes += line.size();
    EXPECT_LT(bytes, 10 * input.size());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every fixture renders byte for byte as its golden files at 80 and 40 columns; a fixture with
// "tmux" golden files is also checked with hyperlinks off. render_tool writes the golden files.
TEST(Markdown, FixturesMatchTheirGoldenFiles) {
    const std::filesystem::path dir =
        std::filesystem::path(VESK_SOURCE_DIR) / "tests/render/fixtures";
    size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".md")
            continue;
        const std::string markdown = readFile(entry.path());
        const std::string stem = entry.path().stem().string();
        for (const int width : {80, 40}) {
            for (const bool tmux : {false, true}) {
                const std::filesystem::path golden =
                    dir / (stem + (tmux ? ".tmux." : ".") + std::to_string(width) + ".golden");
                if (tmux && !std::filesystem::exists(golden))
                    continue;
                ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
                EXPECT_EQ(test::renderFixture(markdown, width, tmux), readFile(golden)) << golden;
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 20u);
}

} // namespace
} // namespace vesk
