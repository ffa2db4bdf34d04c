// Facts about the terminal that set-up learns and others read: what set-up found on the
// standard output, and how wide the terminal draws the six groups of "ambiguous" glyphs whose
// width differs between terminals (the renderer's display width takes these as its input).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vesk {

enum class ConsoleStatus : uint8_t { Unknown, NoConsole, AlreadyOn, Calibrated };
// "unknown", "no_console", "already_on", "calibrated".
std::string_view consoleStatusName(ConsoleStatus status);

enum class AmbiguousWidthClass : uint8_t {
    Arrows,
    MathPunctuation,
    Bullet,
    BoxDrawing,
    BlockElements,
    GeometricShapes,
};
inline constexpr size_t kAmbiguousWidthClassCount = 6;

// Terminal columns (1 or 2) of each class; 1 until calibration says otherwise.
struct AmbiguousWidths {
    std::array<uint8_t, kAmbiguousWidthClassCount> columns{1, 1, 1, 1, 1, 1};
    uint8_t of(AmbiguousWidthClass c) const { return columns[static_cast<size_t>(c)]; }
    bool operator==(const AmbiguousWidths&) const = default;
};

// The glyph that measures each class: "↑", "·", "•", "─", "█", "■".
std::string_view ambiguousWidthProbe(AmbiguousWidthClass c);

} // namespace vesk
