// The tool registry of the run: the built-in tools with the tool options, the MCP start-up, the
// hooks and the command tools of the settings.
#pragma once

#include "base/error.h"

namespace vesk {

struct StartupContext;

// Fills ctx.tools (errors: BadTools and the like).
Result<void> assembleTools(StartupContext& ctx);

// Waits for the background MCP start-up (when it was launched) and registers the servers' tools,
// so the first prompt of a non-interactive run sees them.
void joinMcpStartup(StartupContext& ctx);

} // namespace vesk
