// Facts about the terminal that set-up learns and others read: what set-up found on the
// standard output, and how wide the terminal draws the six groups of "ambiguous" glyphs whose
// width differs between terminals (the renderer's display width takes these as its input).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/display_width.h" // AmbiguousWidthClass, AmbiguousWidths, ambiguousWidthProbe

namespace vesk {

enum class ConsoleStatus : uint8_t { Unknown, NoConsole, AlreadyOn, Calibrated };
// "unknown", "no_console", "already_on", "calibrated".
std::string_view consoleStatusName(ConsoleStatus status);

} // namespace vesk
