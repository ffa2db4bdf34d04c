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
// (beginReload), and their connects are a job of the loop; once they have ended `onConnected`
// runs with the number of servers, and their tools are registered when no run or compaction
// reads the registry. False, and nothing changes, while a run, a compaction, the start-up or
// another connect goes on: the caller asks again later.
bool startMcpReload(InteractiveApp& ia, std::vector<McpServerConfig> configs,
                    std::function<void(size_t servers)> onConnected) REQUIRES(ia.app.loopThread);
// Runs a change of the tool registry (an MCP server's tools registered anew) now when no run or
// compaction reads it, else once they have ended (registerWaitingMcpTools).
void whenRegistryFree(InteractiveApp& ia, std::function<void()> change)
    REQUIRES(ia.app.loopThread);
// The loop, in each pass: the changes that waited for a run or a compaction, once neither is
// active.
void registerWaitingMcpTools(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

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
