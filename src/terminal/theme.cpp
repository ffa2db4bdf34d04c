/*
 * Reads theme files and turns themes into ready SGR escapes. parseThemeFile checks the JSON,
 * resolves each known colour key through parseColorValue with the file's variables, requires Text
 * and fills some missing slots from others. ThemePalette formats every slot's two escapes once.
 * findTheme resolves a name to a built-in theme or a file, and loadTheme and themeLoadProblem
 * share it, so they agree on what loads.
 */
#include "terminal/theme.h"

#include "base/json/config_file.h"
#include "base/json/json_document.h"
#include "platform/files.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vesk {

namespace {

constexpr size_t kThemePathLimit = 512;
// An integer colour is printed as decimal text and refused when that text, minus sign included, is
// longer than 8 characters.
constexpr size_t kIntegerColourDigits = 8;

using Json = nlohmann::ordered_json;

// A slot the file leaves out takes another slot's colour, in this order; the rest stay
// without colour.
void fillDefaults(std::array<std::optional<ThemeColorValue>, kThemeColorCount>& slots) {
    auto slot = [&](ThemeColor c) -> std::optional<ThemeColorValue>& {
        return slots[static_cast<size_t>(c)];
    };
    auto inherit = [&](ThemeColor target, ThemeColor source) {
        if (!slot(target) && slot(source))
            slot(target) = slot(source);
    };
    // A target keeps any colour the file gave it. Text is required before this runs, so
    // ScrollbarThumb and SearchMatchText always end up coloured. No target is also a source, so
    // the call order does not change the result.
    inherit(ThemeColor::ScrollbarTrack, ThemeColor::Muted);
    inherit(ThemeColor::ScrollbarThumb, ThemeColor::Text);
    inherit(ThemeColor::SearchMatchBg, ThemeColor::SelectedBg);
    inherit(ThemeColor::SearchMatchText, ThemeColor::Text);
    inherit(ThemeColor::ThinkingMax, ThemeColor::ThinkingXhigh);
}

} // namespace

// Example: rgb(255, 0, 0) with base 38 gives "\x1b[38;2;255;0;0m". The longest form,
// "\x1b[48;2;255;255;255m", is 19 bytes. Kind None gives 49 for base 48 and 39 for any other base.
std::string sgrColorEscape(int base, const ThemeColorValue& v) {
    std::string b = std::to_string(base);
    switch (v.kind) {
    case ThemeColorValue::Rgb:
        return "\x1b[" + b + ";2;" + std::to_string(v.r) + ";" + std::to_string(v.g) + ";" +
               std::to_string(v.b) + "m";
    case ThemeColorValue::Index:
        return "\x1b[" + b + ";5;" + std::to_string(v.r) + "m";
    default:
        return base == 48 ? "\x1b[49m" : "\x1b[39m";
    }
}

ThemePalette::ThemePalette() : ThemePalette(builtinDarkTheme()) {}

ThemePalette::ThemePalette(const Theme& theme) {
    // Cuts at the 48-byte buffer, which sgrColorEscape's output never reaches.
    auto store = [](Escape& e, const std::string& bytes) {
        e.length = static_cast<uint8_t>(std::min(bytes.size(), e.bytes.size()));
        std::copy_n(bytes.data(), e.length, e.bytes.data());
    };
    // Every slot gets both escapes, so a slot without colour writes the default-colour reset.
    for (size_t i = 0; i < kThemeColorCount; ++i) {
        store(fg_[i], sgrColorEscape(38, theme.colors[i]));
        store(bg_[i], sgrColorEscape(48, theme.colors[i]));
    }
}

std::optional<Theme> parseThemeFile(std::string_view text) {
    Json doc = parseJsonDocument(text);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    auto name = doc.find("name");
    if (name == doc.end() || !name->is_string() ||
        name->get_ref<const std::string&>().find('/') != std::string::npos)
        return std::nullopt;

    ThemeVariables vars;
    if (auto v = doc.find("vars"); v != doc.end()) {
        if (!v->is_object())
            return std::nullopt;
        // Every variable must be a string, even one no colour uses; a single non-string value
        // refuses the whole file.
        for (const auto& [key, value] : v->items()) {
            if (!value.is_string())
                return std::nullopt;
            vars[key] = value.get<std::string>();
        }
    }

    auto colors = doc.find("colors");
    if (colors == doc.end() || !colors->is_object() || colors->empty())
        return std::nullopt;
    std::array<std::optional<ThemeColorValue>, kThemeColorCount> slots;
    // Keys that name no slot are skipped, but a recognised key with a bad value refuses the whole
    // file.
    for (const auto& [key, value] : colors->items()) {
        auto slot = themeColorFromName(key);
        if (!slot)
            continue;
        std::string colourText;
        if (value.is_string()) {
            colourText = value.get<std::string>();
        } else if (value.is_number_integer()) {
            // Unsigned and signed values are printed through their own types so large numbers
            // print exactly. The text then goes through parseColorValue like a string colour.
            colourText = value.is_number_unsigned() ? std::to_string(value.get<uint64_t>())
                                                    : std::to_string(value.get<int64_t>());
            if (colourText.size() > kIntegerColourDigits)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        auto colour = parseColorValue(colourText, vars);
        if (!colour)
            return std::nullopt;
        slots[static_cast<size_t>(*slot)] = *colour;
    }
    if (!slots[static_cast<size_t>(ThemeColor::Text)])
        return std::nullopt;
    fillDefaults(slots);

    Theme theme;
    theme.name = name->get<std::string>();
    for (size_t i = 0; i < kThemeColorCount; ++i)
        theme.colors[i] = slots[i].value_or(ThemeColorValue{});
    return theme;
}

std::string themesDirPath(std::string_view agentDir) {
    return std::string(agentDir) + "/themes";
}

bool isSafeThemeName(std::string_view name) {
    // ".." anywhere is refused, so "my..theme" fails as well as "../x".
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

namespace {

// The theme called `name` as loadTheme finds it; none, with the reason in `why`, when it cannot.
std::optional<Theme> findTheme(std::optional<std::string_view> agentDir, std::string_view name,
                               std::string& why) {
    // The built-in names match first, so a dark.json or light.json in the themes folder is never
    // read.
    if (name == "dark")
        return builtinDarkTheme();
    if (name == "light")
        return builtinLightTheme();
    const std::string none = "no theme " + quotedForMessage(name);
    // A missing agent directory or a refused name gives the same message as a missing file.
    if (!agentDir || !isSafeThemeName(name)) {
        why = none;
        return std::nullopt;
    }
    std::string path = themesDirPath(*agentDir) + "/" + std::string(name) + ".json";
    // A path of 512 bytes or more is refused with that message too.
    if (path.size() >= kThemePathLimit) {
        why = none;
        return std::nullopt;
    }
    auto text = readRegularFile(path);
    if (!text) {
        // A missing file reads as an unknown theme; any other read error names the path and the
        // error.
        why = text.error() == Error::FileNotFound
                  ? none
                  : quotedForMessage(path) + " cannot be read (" +
                        std::string(errorName(text.error())) + ")";
        return std::nullopt;
    }
    std::optional<Theme> theme = parseThemeFile(*text);
    if (!theme)
        why = quotedForMessage(path) + " is not a valid theme file";
    return theme;
}

} // namespace

std::optional<std::string> themeLoadProblem(std::optional<std::string_view> agentDir,
                                            std::string_view name) {
    // Runs the full lookup, reading and parsing a file theme, and keeps only the reason.
    std::string why;
    if (findTheme(agentDir, name, why))
        return std::nullopt;
    return why;
}

bool loadTheme(ThemeState& state, std::optional<std::string_view> agentDir, std::string_view name) {
    std::string why;
    std::optional<Theme> loaded = findTheme(agentDir, name, why);
    if (!loaded)
        return false;
    // The state changes only after a successful load; currentName keeps the requested name, not
    // the file's "name" field.
    state.palette = ThemePalette(*loaded);
    state.currentName = std::string(name);
    return true;
}

} // namespace vesk
