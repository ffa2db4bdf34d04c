/*
 * Maps each ConsoleStatus to a fixed lower-case name; Unknown and any value outside the
 * enumerators give "unknown".
 */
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

} // namespace vesk
