// The tool registry of the run: the built-in tools with the tool options, the MCP start-up, the
// hooks and the command tools of the settings.
#pragma once

#include "agent/hook_listener.h"
#include "base/error.h"
#include "tools/hooks.h"
#include "tools/tool_registry.h"

#include <string_view>

namespace vesk {

struct StartupContext;

// What the registry needs beside it for the whole run: the tool selection (its exclusion and
// include patterns also filter MCP tools), the hook configuration and the listener list installed
// process-wide. Destroying it uninstalls the process-wide pointers it set, so it must go before the
// registry does.
struct ToolRuntime {
    ToolRuntime() = default;
    ToolRuntime(const ToolRuntime&) = delete;
    ToolRuntime& operator=(const ToolRuntime&) = delete;
    ~ToolRuntime();

    ToolSelection selection;
    ToolRegistry* registry = nullptr; // the registry tool_search was pointed at, if any
    HooksConfig hooks;
    HookRunnerContext hookContext;
    HookListenerList listenerList;
};

// Fills ctx.tools and ctx.toolRuntime. BadTools (after printing why) for contradictory tool
// options.
Result<void> assembleTools(StartupContext& ctx);

// Loads the hooks (the project's only when trusted) and installs the hook runner; again after a
// later trust decision, before the first run.
void installHookRunner(ToolRuntime& runtime, std::string_view agentDir, std::string_view cwd,
                       bool projectTrusted);

// Waits for the background MCP start-up (when it was launched) and registers the servers' tools,
// so the first prompt of a non-interactive run sees them.
void joinMcpStartup(StartupContext& ctx);

} // namespace vesk
