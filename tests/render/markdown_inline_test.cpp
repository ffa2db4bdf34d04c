#include "render/markdown_inline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "render/escapes.h"
#include "support/cpu_clock.h"

namespace vesk {
namespace {

using test::esc;
using test::shown;

std::string inlineShown(std::string_view text, bool hyperlinksDisabled = false,
                        std::string_view restore = "") {
    std::string out;
    RenderOptions options;
    options.hyperlinksDisabled = hyperlinksDisabled;
    renderInline(out, text, restore, false, options);
    return shown(out);
}

struct InlineCase {
    std::string text;
    std::string expected; // with \e for ESC
};

TEST(MarkdownInline, Spans) {
    const InlineCase cases[] = {
        {"a **b** c", R"(a \e[1mb\e[22m c)"},
        {"a __b__ c", R"(a \e[1mb\e[22m c)"},
        {"a__b__", "a__b__"},
        {"snake_case_name", "snake_case_name"},
        {"2*3*4", R"(2\e[3m3\e[23m4)"},
        {"***word***", R"(\e[1m\e[3mword\e[23m\e[22m)"},
        {"****", R"(\e[1m\e[22m)"},
        {"~~gone~~ ~x~", R"(\e[9mgone\e[29m ~x~)"},
        {"** a**", "** a**"},             // a space after the opener
        {"*a *", "*a *"},                 // a space before the closer
        {"*a**b*", R"(\e[3ma**b\e[23m)"}, // a run of two does not close a single
        {"_a_b", "_a_b"},                 // "_" closing before a letter does not close
        {R"(\*a\* \\ \q)", R"(*a* \ \q)"},
        {R"(*a\*b*)", R"(\e[3ma*b\e[23m)"}, // the closer search skips escaped bytes
        {"`` ` ``", R"(\e[38;2;167;152;215m`\e[39m)"},
        {"a ` b", "a ` b"},
        {"` `", R"(\e[38;2;167;152;215m \e[39m)"},
        {"`  `", R"(\e[38;2;167;152;215m  \e[39m)"}, // only spaces: kept as they are
        {"`*a*` *b `c` d*",
         R"(\e[38;2;167;152;215m*a*\e[39m \e[3mb \e[38;2;167;152;215mc\e[39m d\e[23m)"},
        {"``a`b``", R"(\e[38;2;167;152;215ma`b\e[39m)"},
        {"```a``", "```a``"},
    };
    for (const InlineCase& c : cases)
        EXPECT_EQ(inlineShown(c.text), c.expected) << c.text;
}

TEST(MarkdownInline, RestoreStyleFollowsEverySpan) {
    EXPECT_EQ(inlineShown("a **b** `c`", false, esc(R"(\e[33m)")),
              R"(a \e[1mb\e[22m\e[33m \e[38;2;167;152;215mc\e[39m\e[33m)");
    RenderOptions options;
    EXPECT_EQ(shown(renderInlineToString("*x*", esc(R"(\e[2m)"), options)),
              R"(\e[2m\e[3mx\e[23m\e[2m\e[0m)");
    EXPECT_EQ(shown(renderInlineToString("x", "", options)), "x");
}

TEST(MarkdownInline, LinksAndAddresses) {
    const std::string blue = R"(\e[38;2;105;173;208m\e[4m)";
    const std::string end = R"(\e[24m\e[39m)";
    const InlineCase cases[] = {
        {"[a](http://b)", R"(\e]8;;http://b\e\)" + blue + "a" + end + R"(\e]8;;\e\)"},
        {"[a]()", "[a]()"},
        {"[a] (b)", "[a] (b)"},
        {"[a[b](c)", R"(\e]8;;c\e\)" + blue + "a[b" + end + R"(\e]8;;\e\)"},
        {"[*e* `c` [x https://d](g)", R"(\e]8;;g\e\)" + blue + R"(\e[3me\e[23m)" + blue +
                                          R"( \e[38;2;167;152;215mc\e[39m)" + blue +
                                          " [x https://d" + end + R"(\e]8;;\e\)"},
        {"see https://x.y/z.",
         R"(see \e]8;;https://x.y/z\e\)" + blue + "https://x.y/z" + end + R"(\e]8;;\e\.)"},
        {"(https://x.y)",
         R"((\e]8;;https://x.y\e\)" + blue + "https://x.y" + end + R"(\e]8;;\e\))"},
        {"ahttps://x.y", "ahttps://x.y"},
        {"HTTPS://x.y", "HTTPS://x.y"},
        {"https://x.y\u00e9",
         R"(\e]8;;https://x.y\e\)" + blue + "https://x.y" + end + R"(\e]8;;\e\)" + "\u00e9"},
        {"http://...", "http://..."},
        {"<http://a>", R"(<\e]8;;http://a\e\)" + blue + "http://a" + end + R"(\e]8;;\e\>)"},
    };
    for (const InlineCase& c : cases)
        EXPECT_EQ(inlineShown(c.text), c.expected) << c.text;
}

TEST(MarkdownInline, LinksWithoutHyperlinks) {
    const std::string blue = R"(\e[38;2;105;173;208m\e[4m)";
    const std::string end = R"(\e[24m\e[39m)";
    const InlineCase cases[] = {
        {"[t](u)", blue + "t" + end + R"(\e[38;2;157;165;169m (u)\e[39m)"},
        {"[u](u)", blue + "u" + end},
        {"[a@b.c](mailto:a@b.c)", blue + "a@b.c" + end},
        {"go https://x.y now", "go " + blue + "https://x.y" + end + " now"},
    };
    for (const InlineCase& c : cases)
        EXPECT_EQ(inlineShown(c.text, true), c.expected) << c.text;
}

// A link reopens on every row it wraps onto: past 2,048 bytes of target it is drawn as plain
// text, as without hyperlinks, so a long address costs its length and not rows × length.
TEST(MarkdownInline, LongTargetsAreNotHyperlinked) {
    const std::string blue = R"(\e[38;2;105;173;208m\e[4m)";
    const std::string end = R"(\e[24m\e[39m)";
    const std::string at = "https://x.y/" + std::string(kMaxLinkTargetBytes - 12, 'a');
    const std::string over = at + "b";
    EXPECT_EQ(inlineShown("[t](" + at + ")"),
              R"(\e]8;;)" + at + R"(\e\)" + blue + "t" + end + R"(\e]8;;\e\)");
    EXPECT_EQ(inlineShown("[t](" + over + ")"),
              blue + "t" + end + R"(\e[38;2;157;165;169m ()" + over + R"()\e[39m)");
    EXPECT_EQ(inlineShown(over + " x"), blue + over + end + " x");
}

// Outside text never carries a control to the terminal: C0 other than TAB and LF, DEL and C1 go
// wherever text is copied, and a link whose target holds one is drawn as text.
TEST(MarkdownInline, ControlsNeverPassThrough) {
    const InlineCase cases[] = {
        {esc(R"(a\e[31mb)"), "a[31mb"},
        {"x\x07y\x7fz\u009b1m", "xyz1m"},
        {esc(R"(`a\e]0;t`)"), R"(\e[38;2;167;152;215ma]0;t\e[39m)"},
        {esc(R"([t](a\e]0;x))"), "[t](a]0;x)"},
        {"[t](a\x07)", "[t](a)"},
        {"a\tb", "a\tb"},
    };
    for (const InlineCase& c : cases)
        EXPECT_EQ(inlineShown(c.text), c.expected) << shown(c.text);
}

TEST(MarkdownInline, NestingStopsAtDepth64) {
    // 100 nested strong spans: 64 open, the rest of the text is copied as it stands.
    const std::string text = "x" + std::string(400, '*');
    const std::string out = inlineShown(text);
    size_t opened = 0;
    for (size_t p = out.find(R"(\e[1m)"); p != std::string::npos; p = out.find(R"(\e[1m)", p + 1))
        ++opened;
    EXPECT_EQ(opened, 64u);
    EXPECT_NE(out.find(std::string(400 - 4 * 64, '*')), std::string::npos);
}

TEST(MarkdownInline, FindEmphasisClose) {
    EXPECT_EQ(findEmphasisClose("*a*", 0, 1), 2u);
    EXPECT_EQ(findEmphasisClose("**a***", 0, 2), 4u); // the last two of the run
    EXPECT_EQ(findEmphasisClose("**a**b**", 0, 2), 3u);
    EXPECT_EQ(findEmphasisClose("_a_b", 0, 1), std::nullopt);
    EXPECT_EQ(findEmphasisClose("*a", 0, 1), std::nullopt);
    EXPECT_EQ(findEmphasisClose("**", 0, 2), std::nullopt);
}

std::vector<std::string> wrapped(std::string_view text, uint64_t width) {
    std::vector<StyledLine> lines;
    wrapStyledText(lines, text, width, AmbiguousWidths{});
    std::vector<std::string> out;
    for (const StyledLine& line : lines)
        out.push_back(shown(line));
    return out;
}

TEST(MarkdownInline, WrapStyledText) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string text;
        uint64_t width;
        Lines lines;
    };
    const Case cases[] = {
        {"ab verylongword", 5, {"ab ve", "rylon", "gword"}},
        {"ab  cd  ef", 4, {"ab", "cd", "ef"}},
        {"  ab cd", 4, {"  ab", "cd"}},
        {"fits  ", 6, {"fits  "}},
        {"abc", 0, {"a", "b", "c"}},
        {"\u65e5\u672c\u8a9e ab", 4, {"\u65e5\u672c", "\u8a9e", "ab"}},
        {esc(R"(\e[1mab cd\e[22m)"), 2, {R"(\e[1mab\e[0m)", R"(\e[1mcd\e[22m)"}},
        {esc(R"(\e[1mab\e[0m cd)"), 2, {R"(\e[1mab\e[0m)", "cd"}},
        {esc(R"(\e]8;;u\e\ab cd\e]8;;\e\ ef)"),
         2,
         {R"(\e]8;;u\e\ab\e]8;;\e\)", R"(\e]8;;u\e\cd\e]8;;\e\)", "ef"}},
        {esc(R"(\e[38;2;1;2;3m\e[3mab cd)"),
         2,
         {R"(\e[38;2;1;2;3m\e[3mab\e[0m)", R"(\e[38;2;1;2;3m\e[3mcd)"}},
        // ESC and a space form a sequence: trimming the line's end must not split it.
        {esc(R"(\e[1mab\e cd)"), 2, {R"(\e[1mab\e \e[0m)", R"(\e[1mcd)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrapped(c.text, c.width), c.lines) << shown(c.text) << " @" << c.width;
}

// A line of wide characters without a space is one run of many one-character words: wrapping
// it must not look for the run's end again at each of them (a 60,000-character line took
// seconds).
TEST(MarkdownInline, WideTextWithoutSpacesWrapsInLinearTime) {
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += i % 2 ? "\u65e5" : "\ud55c";
    const auto start = test::ProcessCpuClock::now();
    std::vector<StyledLine> lines;
    wrapStyledText(lines, text, 80, AmbiguousWidths{});
    const auto elapsed = test::ProcessCpuClock::now() - start;
    ASSERT_EQ(lines.size(), 60000u / 40);
    EXPECT_EQ(lines[7], text.substr(7 * 120, 120));
    // Generous for a loaded machine under the sanitizers.
    EXPECT_LT(elapsed, std::chrono::seconds(1));
}

// Every continuation line re-emits the styling in force, not every sequence met since the last
// reset: closed spans cost nothing on the following lines.
TEST(MarkdownInline, WrapStyledTextCarriesOnlyTheNetStyling) {
    std::string text = esc(R"(\e[38;2;9;9;9m)");
    for (int i = 0; i < 200; ++i)
        text += esc(R"(\e[3ma\e[23m\e[38;2;9;9;9m \e[1mb\e[22m )");
    text += esc(R"(\e[4mend)");
    const std::vector<std::string> lines = wrapped(text, 10);
    ASSERT_GT(lines.size(), 20u);
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with(R"(\e[38;2;9;9;9m)")) << lines[i];
        EXPECT_LT(lines[i].size(), 200u) << lines[i];
    }
    // A sequence that sets two attributes stays while one of them is still its own, and an
    // attribute it set that was switched off since is switched off again after it.
    EXPECT_EQ(wrapped(esc(R"(\e[1;3ma\e[23m b)"), 1),
              (std::vector<std::string>{R"(\e[1;3ma\e[23m\e[0m)", R"(\e[1;3m\e[23mb)"}));
}

} // namespace
} // namespace vesk
