// The 24-bit colours that parts of the screen draw whatever theme is loaded: the markdown, the
// tool views, the start-up header, the status line and a few lists and notes. Most are the dark
// theme's own colours; the rest belong to one element each. Every escape is made here at compile
// time from its colour, so a colour is written once and the bytes on screen stay as they were.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace vesk {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

// A short text (an escape sequence) made at compile time and held in the object itself.
class FixedText {
public:
    constexpr FixedText() = default;
    constexpr FixedText(std::initializer_list<std::string_view> parts) {
        for (std::string_view part : parts)
            append(part);
    }

    constexpr std::string_view view() const { return {bytes_.data(), length_}; }
    constexpr operator std::string_view() const { return view(); }

    // Too long a text does not compile: the index leaves the array.
    constexpr FixedText& append(std::string_view text) {
        for (char c : text)
            bytes_.at(length_++) = c;
        return *this;
    }
    constexpr FixedText& appendNumber(unsigned n) {
        if (n >= 10)
            appendNumber(n / 10);
        bytes_.at(length_++) = static_cast<char>('0' + n % 10);
        return *this;
    }

private:
    std::array<char, 64> bytes_{};
    size_t length_ = 0;
};

// "38;2;r;g;b" for base 38 (foreground), "48;2;r;g;b" for base 48 (background).
constexpr FixedText sgrColourParams(unsigned base, Rgb c) {
    FixedText t;
    t.appendNumber(base).append(";2;").appendNumber(c.r).append(";");
    t.appendNumber(c.g).append(";").appendNumber(c.b);
    return t;
}
// "\e[38;2;r;g;bm" and "\e[48;2;r;g;bm".
constexpr FixedText fgEscape(Rgb c) {
    return {"\x1b[", sgrColourParams(38, c), "m"};
}
constexpr FixedText bgEscape(Rgb c) {
    return {"\x1b[", sgrColourParams(48, c), "m"};
}

namespace fixed {

// The dark theme's colours, by the slot that holds them there.
inline constexpr Rgb kAccent{167, 152, 215};
inline constexpr Rgb kMuted{157, 165, 169};
inline constexpr Rgb kDim{126, 136, 142};
inline constexpr Rgb kText{222, 224, 225};
inline constexpr Rgb kError{234, 127, 129};
inline constexpr Rgb kSuccess{104, 183, 141};
inline constexpr Rgb kWarning{205, 154, 34};
inline constexpr Rgb kMdLink{105, 173, 208};
inline constexpr Rgb kSyntaxString{222, 141, 90};
inline constexpr Rgb kToolPendingBg{52, 56, 58};
inline constexpr Rgb kToolErrorBg{91, 40, 42};
inline constexpr Rgb kToolSuccessBg{37, 65, 49};
inline constexpr Rgb kSearchMatchBg{78, 47, 27};
// Colours of one element each.
inline constexpr Rgb kNotice{222, 147, 95};      // saved-key notes, warnings, tree labels
inline constexpr Rgb kTreeActive{126, 188, 135}; // the tree's active path
inline constexpr Rgb kChosen{114, 178, 134};     // a selector's chosen row
inline constexpr Rgb kSelectionBg{62, 72, 94};   // a list's selected row
inline constexpr Rgb kLogoSalmon{228, 138, 122}; // the start-up header's logo
inline constexpr Rgb kLogoBlue{79, 142, 179};
inline constexpr Rgb kLogoGold{234, 182, 93};

inline constexpr FixedText kAccentFg = fgEscape(kAccent);
inline constexpr FixedText kMutedFg = fgEscape(kMuted);
inline constexpr FixedText kDimFg = fgEscape(kDim);
inline constexpr FixedText kTextFg = fgEscape(kText);
inline constexpr FixedText kErrorFg = fgEscape(kError);
inline constexpr FixedText kSuccessFg = fgEscape(kSuccess);
inline constexpr FixedText kWarningFg = fgEscape(kWarning);
inline constexpr FixedText kMdLinkFg = fgEscape(kMdLink);
inline constexpr FixedText kSyntaxStringFg = fgEscape(kSyntaxString);
inline constexpr FixedText kToolPendingBgEscape = bgEscape(kToolPendingBg);
inline constexpr FixedText kToolErrorBgEscape = bgEscape(kToolErrorBg);
inline constexpr FixedText kToolSuccessBgEscape = bgEscape(kToolSuccessBg);
inline constexpr FixedText kNoticeFg = fgEscape(kNotice);
inline constexpr FixedText kTreeActiveFg = fgEscape(kTreeActive);
inline constexpr FixedText kChosenFg = fgEscape(kChosen);
inline constexpr FixedText kSelectionBgEscape = bgEscape(kSelectionBg);
inline constexpr FixedText kLogoSalmonFg = fgEscape(kLogoSalmon);
inline constexpr FixedText kLogoBlueFg = fgEscape(kLogoBlue);
inline constexpr FixedText kLogoBlueBgEscape = bgEscape(kLogoBlue);
inline constexpr FixedText kLogoGoldFg = fgEscape(kLogoGold);

} // namespace fixed

} // namespace vesk
