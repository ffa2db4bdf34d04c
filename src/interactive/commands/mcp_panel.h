// The /mcp panel: the configured MCP servers with their state, and for one server the actions
// enable, disable (both saved to the mcp.json it came from), reconnect, its tool list and its
// exposure. Escape goes back to the server list, and closes the panel from there. Actions that
// connect or change a server wait until the start-up connects are done, and each connect is
// bounded by the start-up's own limit.
#pragma once

#include <string_view>

namespace vesk {

struct InteractiveApp;

// "/mcp": the server list, or a note when no server is configured.
void runMcpCommand(InteractiveApp& ia);

void openMcpServerList(InteractiveApp& ia);
void openMcpServerView(InteractiveApp& ia, std::string_view name);

// Gives the record the panel's keys and header lines (chained before the earlier ones).
void installMcpHooks(InteractiveApp& ia);

} // namespace vesk
