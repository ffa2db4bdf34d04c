// The colour palette and themes. Every coloured element of the interactive screen that is not
// markdown takes its colour from one ThemePalette: for each of the 56 ThemeColor slots a
// ready-made foreground and background SGR escape, formatted once per theme load so a render
// only copies bytes. The built-in themes are "dark" (the initial palette) and "light"; any
// other name is a JSON file in the agent directory's themes folder, whose colours may be
// hexadecimal, 256-colour indices, okhsl(...) or oklch(...), or names of variables.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

enum class ThemeColor : uint8_t {
    Accent,
    Border,
    BorderAccent,
    BorderMuted,
    Success,
    Error,
    Warning,
    Muted,
    Dim,
    Text,
    ThinkingText,
    ScrollbarTrack,
    ScrollbarThumb,
    SelectedBg,
    SearchMatchBg,
    SearchMatchText,
    UserMessageBg,
    UserMessageText,
    CustomMessageBg,
    CustomMessageText,
    CustomMessageLabel,
    ToolPendingBg,
    ToolSuccessBg,
    ToolErrorBg,
    ToolTitle,
    ToolOutput,
    MdHeading,
    MdLink,
    MdLinkUrl,
    MdCode,
    MdCodeBlock,
    MdCodeBlockBorder,
    MdQuote,
    MdQuoteBorder,
    MdHr,
    MdListBullet,
    ToolDiffAdded,
    ToolDiffRemoved,
    ToolDiffContext,
    SyntaxComment,
    SyntaxKeyword,
    SyntaxFunction,
    SyntaxVariable,
    SyntaxString,
    SyntaxNumber,
    SyntaxType,
    SyntaxOperator,
    SyntaxPunctuation,
    ThinkingOff,
    ThinkingMinimal,
    ThinkingLow,
    ThinkingMedium,
    ThinkingHigh,
    ThinkingXhigh,
    ThinkingMax,
    BashMode,
};
inline constexpr size_t kThemeColorCount = static_cast<size_t>(ThemeColor::BashMode) + 1;

// The slot a theme file's key names ("accent", "scrollbarTrack", "bashMode"...), if any.
std::optional<ThemeColor> themeColorFromName(std::string_view name);

struct ThemeColorValue {
    enum Kind : uint8_t { None = 0, Rgb = 1, Index = 2 };
    Kind kind = None;
    uint8_t r = 0, g = 0, b = 0; // Index: the palette index in r
    bool operator==(const ThemeColorValue&) const = default;

    static constexpr ThemeColorValue rgb(uint8_t r, uint8_t g, uint8_t b) { return {Rgb, r, g, b}; }
    static constexpr ThemeColorValue index(uint8_t n) { return {Index, n, 0, 0}; }
};

struct Theme {
    std::string name;
    std::array<ThemeColorValue, kThemeColorCount> colors{};
};

const Theme& builtinDarkTheme();
const Theme& builtinLightTheme();

// The SGR escape of a colour for base 38 (foreground) or 48 (background): "\e[38;2;r;g;bm",
// "\e[48;5;nm", or the default colour ("\e[39m", "\e[49m") for no colour.
std::string sgrColorEscape(int base, const ThemeColorValue& value);

class ThemePalette {
public:
    // The dark theme's escapes.
    ThemePalette();
    explicit ThemePalette(const Theme& theme);

    std::string_view fg(ThemeColor c) const { return fg_[static_cast<size_t>(c)].view(); }
    std::string_view bg(ThemeColor c) const { return bg_[static_cast<size_t>(c)].view(); }

private:
    struct Escape {
        std::array<char, 48> bytes{};
        uint8_t length = 0;
        std::string_view view() const { return {bytes.data(), length}; }
    };
    std::array<Escape, kThemeColorCount> fg_{};
    std::array<Escape, kThemeColorCount> bg_{};
};

// The palette in use and the name of the theme that filled it ("dark" at start).
struct ThemeState {
    ThemePalette palette;
    std::string currentName = "dark";
};

// Variables of a theme file: name to colour text.
using ThemeVariables = std::map<std::string, std::string, std::less<>>;

// The largest chroma an oklch(...) colour may give: no colour a display shows comes near it (sRGB
// reaches about 0.32), and far larger ones overflow the conversion.
inline constexpr double kMaxOklchChroma = 0.5;

// One colour text of a theme file; none when invalid (a bad hexadecimal form, an integer over
// 255, a malformed function form, an undefined variable, a cycle of variables, or variables
// nested deeper than 16). A function's components must lie in their ranges: the lightness of
// both and the saturation of okhsl from 0 to 1 (0% to 100%), the chroma of oklch from 0 to
// kMaxOklchChroma; a hue is any number of degrees.
std::optional<ThemeColorValue> parseColorValue(std::string_view text, const ThemeVariables& vars);

// Colour conversions to sRGB bytes (hue in degrees); out-of-gamut channels are clipped. Total:
// any arguments give bytes, a channel the maths cannot give a value being 0.
struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb8&) const = default;
};
Rgb8 okhslToRgb(double h, double s, double l);
Rgb8 oklchToRgb(double L, double C, double h);

// A number, or a percentage ("50%") divided by 100; none when not a finite number.
std::optional<double> parsePercentOrNumber(std::string_view text);
std::optional<double> parseNumberOrNull(std::string_view text);

// A theme file's text into a Theme; none when the file is invalid in any way (see
// parseColorValue, and: not an object, "name" missing, not a string or holding "/", "vars" not
// an object of strings, "colors" missing, empty or not an object, a colour that is neither a
// string nor an integer of at most 8 digits, "text" missing).
std::optional<Theme> parseThemeFile(std::string_view json);

// agentDir + "/themes".
std::string themesDirPath(std::string_view agentDir);

// Whether a requested name may name a theme file: never a path out of the themes folder ("/"
// and ".." refused), never empty.
bool isSafeThemeName(std::string_view name);

// Applies the theme called `name` to the state: "dark" and "light" are built in; another name
// is read from themesDirPath(agentDir) + "/" + name + ".json" (without an agent directory only
// the built-in themes load). False, with the state unchanged, when the theme cannot be loaded.
// The caller records the name in the settings on success.
bool loadTheme(ThemeState& state, std::optional<std::string_view> agentDir, std::string_view name);
// Why loadTheme would refuse the name ("no theme "drak"", a theme file that cannot be read or is
// not valid), or none when it would load it.
std::optional<std::string> themeLoadProblem(std::optional<std::string_view> agentDir,
                                            std::string_view name);

} // namespace vesk
