/*
 * Checks colour parsing and themes. parseColorValue reads hex, palette index, oklch and okhsl
 * forms and resolves named variables, and the colour conversions must return for any double.
 * ThemePalette turns a theme into SGR escapes, and parseThemeFile validates a JSON theme and fills
 * unset colours through fallbacks. loadTheme switches the current theme only when loading
 * succeeds, reading files only from the themes folder.
 */
#include "terminal/theme.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesk {
namespace {

// Reduces a parse to one comparable string: the RGB bytes, the index kept in r, "none" for other
// kinds such as a blank value, or "invalid" when parsing fails.
std::string colour(std::string_view text, const ThemeVariables& vars = {}) {
    auto value = parseColorValue(text, vars);
    if (!value)
        return "invalid";
    switch (value->kind) {
    case ThemeColorValue::Rgb:
        return std::to_string(value->r) + "," + std::to_string(value->g) + "," +
               std::to_string(value->b);
    case ThemeColorValue::Index:
        return "index " + std::to_string(value->r);
    default:
        return "none";
    }
}

TEST(ThemeColors, ParsesEveryColourForm) {
    struct Case {
        std::string text;
        std::string value;
    };
    // Three-digit hex doubles each digit, so A becomes AA, which is 170. Surrounding whitespace is
    // trimmed, and only 3 or 6 hex digits parse. Indexes run 0 to 255 and allow an underscore, so
    // 2_5 is 25. Blank text means no colour. Oklch hue wraps by 360, so 389.23 matches 29.23.
    // Components are split by spaces or tabs, with commas refused. Text after the closing
    // parenthesis is ignored, and a percent sign on chroma is refused.
    const Case cases[] = {
        {"#ABC", "170,187,204"},
        {"#aabbcc", "170,187,204"},
        {"  #102030\r\n", "16,32,48"},
        {"#abcd", "invalid"},
        {"#12345", "invalid"},
        {"#12345g", "invalid"},
        {"42", "index 42"},
        {"255", "index 255"},
        {"2_5", "index 25"},
        {"256", "invalid"},
        {"4x", "invalid"},
        {"", "none"},
        {"   ", "none"},
        {"oklch(50% 0 0)", "99,99,99"},
        {"oklch(0.628 0.2577 29.23)", "255,0,0"},
        {"oklch(0.628 0.2577 389.23)", "255,0,0"},
        {"okhsl(0 0% 50%)", "119,119,119"},
        {"okhsl(250 80% 70%)", "111,177,243"},
        {"okhsl(30 100% 100%)", "255,255,255"},
        {"okhsl(30 100% 0%)", "0,0,0"},
        {"okhsl(120, 50%, 60%)", "invalid"},
        {"oklch(50% 0)", "invalid"},
        {"oklch(50% 0 0) extra", "99,99,99"},
        {"oklch(50%\t0  0)", "99,99,99"},
        {"oklch(50% 0 0", "invalid"},
        {"oklch(50% x 0)", "invalid"},
        {"oklch(50% 0% 0)", "invalid"},
        {"oklch(nan 0 0)", "invalid"},
        {"okhsl", "invalid"},
        {"undefinedVariable", "invalid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colour(c.text), c.value) << c.text;
}

// Finite numbers beyond a component's range overflowed the conversion to NaN; they are refused
// like any other malformed colour, each component at either end, while the ends themselves and
// any hue are colours.
TEST(ThemeColors, ComponentsOutOfRangeAreRefused) {
    for (std::string_view text : {
             "oklch(1e200 0 0)",   // lightness above 1
             "oklch(100.1% 0 0)",  // lightness above 100%
             "oklch(-0.01 0 0)",   // lightness below 0
             "oklch(0.5 1e200 0)", // chroma far beyond
             "oklch(0.5 0.51 0)",  // chroma beyond the largest
             "oklch(0.5 -0.01 0)", // chroma below 0
             "okhsl(0 0 1e200)",   // lightness above 1
             "okhsl(0 50% -1%)",   // lightness below 0
             "okhsl(0 1e200 50%)", // saturation above 1
             "okhsl(0 101% 50%)",  // saturation above 100%
             "okhsl(0 -0.5 50%)",  // saturation below 0
         })
        EXPECT_EQ(colour(text), "invalid") << text;
    // The ends of each range are accepted, and hue is unbounded either way, down to -1e300 and
    // -720.
    for (std::string_view text : {"oklch(100% 0.5 0)", "oklch(0 0 0)", "oklch(1 0.5 -1e300)",
                                  "okhsl(1e300 100% 50%)", "okhsl(0 0 0)", "okhsl(-720 1 1)"})
        EXPECT_NE(colour(text), "invalid") << text;
}

// The conversions give bytes for any arguments: a NaN never reaches a cast (which traps in the
// sanitizer build), whether from arguments beyond every range or from the ends of the ranges.
TEST(ThemeColors, ConversionsAreTotal) {
    // Every mix of NaN, infinities and huge values must return without trapping; the results
    // themselves are not checked.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double a : {nan, inf, -inf, 1e200, -1e200, 0.0, 1.0})
        for (double b : {nan, inf, 1e200, -1e200, 0.0, 0.5})
            for (double c : {nan, -inf, 1e200, 0.0, 1.0}) {
                (void)okhslToRgb(a, b, c);
                (void)oklchToRgb(a, b, c);
            }
    // A second sweep steps hue by ten and puts saturation and lightness near 0, 0.8 and 1. Note
    // the argument orders: okhsl takes hue first and oklch takes lightness first, with chroma
    // scaled by kMaxOklchChroma.
    for (int h = 0; h <= 360; h += 10)
        for (double s : {0.0, 0.1, 0.5, 0.79, 0.8, 0.81, 0.99, 1.0})
            for (double l : {0.0, 1e-12, 0.01, 0.5, 0.99, 1 - 1e-9, 1 - 1e-15, 1.0}) {
                (void)okhslToRgb(h, s, l);
                (void)oklchToRgb(l, s * kMaxOklchChroma, h);
            }
}

TEST(ThemeColors, VariablesResolveAndCyclesFail) {
    // sel resolves through bg to bg's hex, while the two-variable cycle and the self-reference
    // both fail.
    ThemeVariables vars = {
        {"bg", "#102030"}, {"sel", "bg"}, {"a", "b"}, {"b", "a"}, {"self", "self"}};
    EXPECT_EQ(colour("sel", vars), "16,32,48");
    EXPECT_EQ(colour("a", vars), "invalid");
    EXPECT_EQ(colour("self", vars), "invalid");
    // A chain of sixteen variables resolves; a seventeenth level is refused.
    ThemeVariables chain = {{"v0", "#010203"}};
    // v16 names v15, and so on down to v0. Resolving v15 looks up sixteen names, v15 to v0, while
    // v16 needs a seventeenth.
    for (int i = 1; i <= 16; ++i)
        chain["v" + std::to_string(i)] = "v" + std::to_string(i - 1);
    EXPECT_EQ(colour("v15", chain), "1,2,3");
    EXPECT_EQ(colour("v16", chain), "invalid");
}

TEST(ThemePalette, BuiltInThemesGiveTruecolourEscapes) {
    ThemePalette dark;
    // fg gives the 38;2 truecolour escape and bg the 48;2 one for the same colour.
    EXPECT_EQ(dark.fg(ThemeColor::Muted), "\x1b[38;2;157;165;169m");
    EXPECT_EQ(dark.fg(ThemeColor::Accent), "\x1b[38;2;167;152;215m");
    EXPECT_EQ(dark.bg(ThemeColor::Accent), "\x1b[48;2;167;152;215m");
    EXPECT_EQ(dark.bg(ThemeColor::UserMessageBg), "\x1b[48;2;33;59;73m");
    EXPECT_EQ(dark.fg(ThemeColor::BashMode), "\x1b[38;2;94;178;134m");
    ThemePalette light(builtinLightTheme());
    EXPECT_EQ(light.fg(ThemeColor::Text), "\x1b[38;2;59;63;65m");
    EXPECT_EQ(light.fg(ThemeColor::ThinkingMax), "\x1b[38;2;254;116;121m");
    // An index colour writes 38;5 or 48;5, and an empty value writes the default resets 39 and 49.
    EXPECT_EQ(sgrColorEscape(38, ThemeColorValue::index(42)), "\x1b[38;5;42m");
    EXPECT_EQ(sgrColorEscape(48, ThemeColorValue::index(42)), "\x1b[48;5;42m");
    EXPECT_EQ(sgrColorEscape(38, {}), "\x1b[39m");
    EXPECT_EQ(sgrColorEscape(48, {}), "\x1b[49m");
    // Names match case-sensitively, so the capitalised "Accent" names no colour.
    EXPECT_EQ(themeColorFromName("Accent"), std::nullopt);
}

TEST(ThemeFile, ParsesColoursVariablesAndFallbacks) {
    // Keys are camel-case colour names. Unknown or capitalised keys are ignored, a number gives a
    // palette index, and a blank string leaves the colour unset.
    auto theme = parseThemeFile(R"json({
        "name": "ocean",
        "vars": {"bg": "#102030", "sel": "bg"},
        "colors": {"text": "oklch(0.628 0.2577 29.23)", "selectedBg": "sel", "muted": 42,
                   "accent": "okhsl(250 80% 70%)", "border": "  ", "Accent": "#ffffff",
                   "foo": "#000000", "thinkingXhigh": "#abc"}
    })json");
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->name, "ocean");
    ThemePalette palette(*theme);
    EXPECT_EQ(palette.fg(ThemeColor::Text), "\x1b[38;2;255;0;0m");
    EXPECT_EQ(palette.fg(ThemeColor::Accent), "\x1b[38;2;111;177;243m");
    // SearchMatchBg falls back to selectedBg, ScrollbarTrack to muted, ScrollbarThumb and
    // SearchMatchText to text, and ThinkingMax to thinkingXhigh. A colour with no such chain, like
    // success, keeps the terminal default.
    EXPECT_EQ(palette.bg(ThemeColor::SelectedBg), "\x1b[48;2;16;32;48m");
    EXPECT_EQ(palette.bg(ThemeColor::SearchMatchBg), "\x1b[48;2;16;32;48m");
    EXPECT_EQ(palette.fg(ThemeColor::Muted), "\x1b[38;5;42m");
    EXPECT_EQ(palette.fg(ThemeColor::ScrollbarTrack), "\x1b[38;5;42m");
    EXPECT_EQ(palette.fg(ThemeColor::ScrollbarThumb), "\x1b[38;2;255;0;0m");
    EXPECT_EQ(palette.fg(ThemeColor::SearchMatchText), "\x1b[38;2;255;0;0m");
    EXPECT_EQ(palette.fg(ThemeColor::ThinkingMax), "\x1b[38;2;170;187;204m");
    EXPECT_EQ(palette.fg(ThemeColor::Border), "\x1b[39m");
    EXPECT_EQ(palette.bg(ThemeColor::Border), "\x1b[49m");
    EXPECT_EQ(palette.fg(ThemeColor::Success), "\x1b[39m");

    // An empty name is accepted in a file. The thumb still follows text, but the track's source,
    // muted, is unset, so the track stays default.
    auto onlyText = parseThemeFile(R"({"name": "", "colors": {"text": "#010203"}})");
    ASSERT_TRUE(onlyText);
    ThemePalette minimal(*onlyText);
    EXPECT_EQ(minimal.fg(ThemeColor::ScrollbarThumb), "\x1b[38;2;1;2;3m");
    EXPECT_EQ(minimal.fg(ThemeColor::ScrollbarTrack), "\x1b[39m");
}

TEST(ThemeFile, RejectsBrokenFiles) {
    // A file is refused when it is not an object, has text after a NUL, or lacks a string name
    // free of slashes. It is also refused when vars is not an object of strings, or when colors is
    // not a non-empty object holding text. So is any colour that is malformed, out of the index
    // range, fractional, boolean, or a variable cycle; 4.0 fails despite its whole value.
    const std::string broken[] = {
        "not json",
        "[]",
        // Whole up to a NUL, where the JSON library alone would stop reading.
        R"({"name": "t", "colors": {"text": "#fff"}})" + std::string(1, '\0') + "x",
        R"({"colors": {"text": "#fff"}})",
        R"({"name": 3, "colors": {"text": "#fff"}})",
        R"({"name": "my/theme", "colors": {"text": "#fff"}})",
        R"({"name": "t", "vars": [], "colors": {"text": "#fff"}})",
        R"({"name": "t", "vars": {"x": 5}, "colors": {"text": "#fff"}})",
        R"({"name": "t"})",
        R"({"name": "t", "colors": {}})",
        R"({"name": "t", "colors": []})",
        R"({"name": "t", "colors": {"muted": "#fff"}})",
        R"({"name": "t", "colors": {"text": "#abcd"}})",
        R"({"name": "t", "colors": {"text": "#fff", "muted": 256}})",
        R"({"name": "t", "colors": {"text": "#fff", "muted": -1}})",
        R"({"name": "t", "colors": {"text": "#fff", "muted": 123456789}})",
        R"({"name": "t", "colors": {"text": "#fff", "muted": 4.0}})",
        R"({"name": "t", "colors": {"text": "#fff", "muted": true}})",
        R"({"name": "t", "vars": {"a": "b", "b": "a"}, "colors": {"text": "#fff", "muted": "a"}})",
    };
    for (const auto& text : broken)
        EXPECT_FALSE(parseThemeFile(text)) << text;
}

TEST(LoadTheme, FileThemesComeFromTheThemesFolderOnly) {
    // File themes are read from themes/<name>.json under the agent directory.
    test::TempDir agent;
    agent.write("themes/ocean.json", R"({"name": "ocean", "colors": {"text": "#ABC"}})");
    agent.write("themes/broken.json", R"({"name": "broken", "colors": {"text": "#abcd"}})");
    agent.write("outside.json", R"({"name": "outside", "colors": {"text": "#123456"}})");
    ThemeState state;

    EXPECT_TRUE(loadTheme(state, agent.path(), "ocean"));
    EXPECT_EQ(state.currentName, "ocean");
    EXPECT_EQ(state.palette.fg(ThemeColor::Text), "\x1b[38;2;170;187;204m");

    // A broken, missing or escaping theme leaves everything as it was, without a word.
    const std::string_view names[] = {
        "broken", "missing",         "Dark", "../outside",
        "..",     "a/../../outside", "",     std::string_view("ocean\0x", 7)};
    // "Dark" fails since built-in names match only in lower case, and a name with a NUL is refused
    // rather than cut short at it.
    for (std::string_view name : names) {
        EXPECT_FALSE(loadTheme(state, agent.path(), name)) << name;
        EXPECT_EQ(state.currentName, "ocean");
        EXPECT_EQ(state.palette.fg(ThemeColor::Text), "\x1b[38;2;170;187;204m");
    }
    EXPECT_FALSE(loadTheme(state, agent.path(), std::string(600, 'x')));

    // The built-in themes never touch the file system, with or without an agent directory.
    EXPECT_TRUE(loadTheme(state, std::nullopt, "light"));
    EXPECT_EQ(state.palette.fg(ThemeColor::Text), "\x1b[38;2;59;63;65m");
    EXPECT_TRUE(loadTheme(state, std::nullopt, "dark"));
    EXPECT_EQ(state.currentName, "dark");
    // Without an agent directory, only the built-in names can load.
    EXPECT_FALSE(loadTheme(state, std::nullopt, "ocean"));
    EXPECT_EQ(themesDirPath("/home/u/.mivo/agent"), "/home/u/.mivo/agent/themes");
}

} // namespace
} // namespace vesk
