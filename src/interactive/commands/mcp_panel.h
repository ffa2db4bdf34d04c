// The /mcp panel: the configured MCP servers with their state, and for one server the actions
// enable, disable (both saved to the mcp.json it came from), reconnect, its tool list and its
// exposure. Escape goes back to the server list, and closes the panel from there. Actions that
// connect or change a server wait until the start-up connects are done. A connect (enable,
// reconnect) is a job of the loop, bounded by the start-up's own limit: the server shows as
// "connecting…", the panel's keys work meanwhile and Escape leaves it; the note comes when the
// connect ends, and a further action on the server is refused until then.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "interactive/commands/command_handler.h"
#include "interactive/interactive_app.h"
#include "mcp/mcp_config.h"

namespace vesk {

struct LoopEvent;

// "/mcp": the server list, or a note when no server is configured.
CommandEnd runMcpCommand(InteractiveApp& ia, std::string_view argument);

// The panel's keys: the list moves, Enter acts, Escape goes back; typing changes nothing.
bool mcpOverlayKeys(InteractiveApp& ia, const LoopEvent& event);
// A trusted reload: the MCP servers of these declarations take the place of the current ones
// (beginReload), and their connects are a job of the loop; each server's tools are registered at
// the agent's tool gate as its connect ends, and once they have all ended `onConnected` runs
// with the number of servers. False, and nothing changes, while a run (but one whose prompt
// still waits for the servers), a compaction, the start-up or another connect goes on: the
// caller asks again later.
bool startMcpReload(InteractiveApp& ia, std::vector<McpServerConfig> configs,
                    std::function<void(size_t servers)> onConnected) REQUIRES(ia.app.loopThread);

// The panel's header lines (under the frame's lock).
void renderMcpOverlayHeader(InteractiveApp& ia, std::vector<std::string>& rows)
    REQUIRES(ia.app.loopThread);

// Tells the loop that the MCP connects have come further (any thread): it follows them with
// followMcpStartup.
void postMcpProgress(InteractiveApp& ia);
// The loop's side of the MCP connects (the start-up's and a reload's), called when they report
// and at every pass: while they go on, the status line tells how many servers have connected
// ("MCP: 1/2 connected…"), or, while a prompt waits for them, that it waits and that Escape
// sends it at once. Once the start-up's connects have all ended the closing notes come. The
// tools themselves are registered at the agent's tool gate.
void followMcpStartup(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

} // namespace vesk
