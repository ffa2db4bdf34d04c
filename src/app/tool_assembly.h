// The tool registry of the run: the built-in tools with the tool options, the MCP start-up, the
// hooks and the command tools of the settings.
#pragma once

#include "agent/hook_listener.h"
#include "base/error.h"
#include "mcp/mcp_startup.h"
#include "tools/hooks.h"
#include "tools/tool_registry.h"

#include <atomic>
#include <memory>
#include <string_view>

namespace vesk {

struct StartupContext;

// What the registry needs beside it for the whole run: the tool selection (its exclusion and
// include patterns also filter MCP tools), the read tool's image switch (for the settings menu),
// and the hook runner loaded with the tools, which the agent takes over when it is built.
struct ToolRuntime {
    ToolSelection selection;
    // The background MCP start-up; absent with --no-mcp.
    std::unique_ptr<McpStartup> mcp;
    std::shared_ptr<std::atomic<bool>> imageAutoResize;
    HookListenerList hookListeners;
};

// Fills ctx.tools and ctx.toolRuntime. BadTools (after printing why) for contradictory tool
// options.
Result<void> assembleTools(StartupContext& ctx);

// The hook runner with the hooks of the agent directory and, only when trusted, the project's;
// loaded again into the agent's list after a later trust decision, before the first run.
HookListenerList loadHookListeners(std::string_view agentDir, std::string_view cwd,
                                   bool projectTrusted);

// Waits for the background MCP start-up (when it was launched), so that the one prompt of a print
// or JSON run is offered every server that connected (the run's first passage of the tool gate
// registers them). Gives the servers that failed to connect: each name with why.
std::vector<std::pair<std::string, std::string>> waitForMcpStartup(StartupContext& ctx);

} // namespace vesk
