// What a mouse press, release or pointer move does on the interactive screen: the find bar's
// buttons, the jump-to-latest hint, grabbing or jumping the scrollbar, starting a selection in the
// transcript or the editor, selecting a word or a line with a double or triple click, placing the
// editor cursor, opening links and expanding or collapsing tool, custom and thinking blocks.
// Drags themselves are views/mouse_drag.h; copying is selection_copy.h.
//
// Each runs on the loop's thread, at idle or during a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interactive/interactive_app.h"
#include "views/app.h"

namespace vesk {

// `clicks`: 1 for a press, 2 and 3 for double and triple clicks.
void handleMousePress(InteractiveApp& ia, uint64_t column, uint64_t row, uint8_t clicks)
    REQUIRES(ia.app.loopThread);
// True once a drag was ended.
bool handleMouseRelease(InteractiveApp& ia, uint64_t column, uint64_t row)
    REQUIRES(ia.app.loopThread);
// The pointer moved over the find bar's buttons or onto or off the scrollbar; true when the
// screen must be redrawn.
bool updateHoverTarget(Navigation& navigation, const TerminalFacts& terminal,
                       const RenderCache& render, int64_t nowMs, uint64_t column, uint64_t row);

// The URL of the OSC 8 link covering display column `column` of a styled row, if any.
std::optional<std::string> hyperlinkAtColumn(std::string_view row, uint64_t column);

// What a link hands the desktop, when it may: http, https and mailto addresses as they are, and
// for file:// the path of an existing regular file without execute permission (percent-decoded,
// relative paths taken from `cwd`). A transcript link comes from model and tool output, so
// nothing that would run is ever opened.
std::optional<std::string> openableTarget(std::string_view url, const std::string& cwd);

// Opens an allowed link with xdg-open (argument list, time limit); silent on failure.
void openUrl(const ProjectFacts& project, std::string_view url);

} // namespace vesk
