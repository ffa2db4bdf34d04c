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

// The loop's side of the MCP start-up, called when it reports and at every pass at idle: while
// connects go on, the status line tells how many servers have connected. Between runs each
// server's tools are registered as soon as its connect has ended, so the next request offers
// them; one that connects during a run is registered when the run has ended, because the run's
// thread reads the registry without a lock (a request's tool list, a call's definition,
// tool_search switching tools on). Once every connect has ended the closing notes come.
void followMcpStartup(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

} // namespace vesk
