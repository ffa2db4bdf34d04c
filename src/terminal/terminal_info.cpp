#include "terminal/terminal_info.h"

namespace vesk {

std::string_view consoleStatusName(ConsoleStatus status) {
    switch (status) {
    case ConsoleStatus::NoConsole:
        return "no_console";
    case ConsoleStatus::AlreadyOn:
        return "already_on";
    case ConsoleStatus::Calibrated:
        return "calibrated";
    default:
        return "unknown";
    }
}

std::string_view ambiguousWidthProbe(AmbiguousWidthClass c) {
    static constexpr std::array<std::string_view, kAmbiguousWidthClassCount> kProbes{
        "\xE2\x86\x91", "\xC2\xB7", "\xE2\x80\xA2", "\xE2\x94\x80", "\xE2\x96\x88", "\xE2\x96\xA0"};
    return kProbes[static_cast<size_t>(c)];
}

} // namespace vesk
