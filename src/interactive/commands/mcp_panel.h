// The /mcp panel: the configured MCP servers with their state, and for one server the actions
// enable, disable (both saved to the mcp.json it came from), reconnect, its tool list and its
// exposure. Escape goes back to the server list, and closes the panel from there. Actions that
// connect or change a server wait until the start-up connects are done, and each connect is
// bounded by the start-up's own limit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "interactive/commands/command_handler.h"
#include "interactive/interactive_app.h"

namespace vesk {

struct LoopEvent;

// "/mcp": the server list, or a note when no server is configured.
CommandEnd runMcpCommand(InteractiveApp& ia, std::string_view argument);

// The panel's keys: the list moves, Enter acts, Escape goes back; typing changes nothing.
bool mcpOverlayKeys(InteractiveApp& ia, const LoopEvent& event);
// The panel's header lines (under the frame's lock).
void renderMcpOverlayHeader(InteractiveApp& ia, std::vector<std::string>& rows)
    REQUIRES(ia.app.loopThread);

} // namespace vesk
