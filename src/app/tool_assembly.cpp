/*
 * Builds the run's tool registry and the runtime kept beside it. assembleTools selects the active
 * tools, fills the registry with the built-in tools, starts the MCP servers in the background
 * unless disabled, adds the tool search and command tools, loads the hooks and hands the runtime
 * to the context. waitForMcpStartup later joins that background start-up.
 */
#include "app/tool_assembly.h"

#include "app/startup_context.h"

#include <charconv>

#include "mcp/mcp_config.h"
#include "platform/io.h"
#include "platform/stdio.h"
#include "tools/builtin_tools.h"
#include "tools/command_tools.h"
#include "tools/tool_search_tool.h"

namespace vesk {

HookListenerList loadHookListeners(std::string_view agentDir, std::string_view cwd,
                                   bool projectTrusted) {
    HookListenerList list;
    list.listeners.push_back(
        makeHookListener(loadHooksConfig(agentDir, cwd, projectTrusted), std::string(cwd)));
    return list;
}

namespace {

// VESK_MCP_WATCHDOG_TICK_MS: the length of each of the start-up watchdog's 31 waits (1000 ms);
// end-to-end tests shorten it.
int64_t mcpWatchdogTickMs(const Io& io) {
    // An unset variable, text that is not wholly a decimal number, zero, a negative value or one
    // above 3,600,000 all give 1000 ms; for example "250" gives 250, but "250ms" gives 1000
    // because parsing stops before the end.
    auto text = getEnvOwned(io, "VESK_MCP_WATCHDOG_TICK_MS");
    int64_t value = 0;
    if (!text)
        return 1000;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size() || value <= 0 || value > 3'600'000)
        return 1000;
    return value;
}

std::unique_ptr<McpStartup> launchMcpStartup(StartupContext& ctx, const ToolSelection& sel,
                                             std::shared_ptr<std::atomic<bool>> imageAutoResize) {
    const std::string& agentDir = ctx.settings.agentDir;
    // Only a trusted project's mcp.json path is passed; otherwise kNoProjectMcpJson is.
    std::string project =
        ctx.trust.projectTrusted ? projectMcpJsonPath(ctx.cwd) : std::string(kNoProjectMcpJson);
    McpLaunch launch;
    launch.configs = loadMcpConfigs(globalMcpJsonPath(agentDir), project, &ctx.configProblems);
    launch.authPath = mcpAuthPath(agentDir);
    launch.excludePatterns = sel.exclude;
    launch.includePatterns = sel.mcpInclude;
    launch.limits.watchdogTickMs = mcpWatchdogTickMs(ctx.io);
    // The same shared flag the read tool holds, so a change of the image setting is seen by both.
    launch.results.imageAutoResize = imageAutoResize;
    launch.results.outputFolder = ctx.scratchFolder;
    return std::make_unique<McpStartup>(ctx.io, std::move(launch));
}

// tool_search ranks MCP tools also by their server's configured description, asking the manager
// of the moment (a trust reload replaces it).
ServerDescriptionLookup mcpServerDescriptions(const std::shared_ptr<ToolRuntime>& runtime) {
    // Without an MCP start-up the lookup is empty.
    if (!runtime->mcp)
        return {};
    // Held weakly, so the lookup does not keep the runtime alive; once the runtime or its MCP
    // start-up is gone, every lookup gives nothing.
    std::weak_ptr<ToolRuntime> weak = runtime;
    return [weak](std::string_view name) -> std::optional<std::string> {
        auto held = weak.lock();
        if (!held || !held->mcp)
            return std::nullopt;
        auto server = held->mcp->manager()->findServer(name);
        if (!server)
            return std::nullopt;
        return server->status().description;
    };
}

} // namespace

Result<void> assembleTools(StartupContext& ctx) {
    const auto& o = ctx.options;
    ToolOptionInputs inputs;
    if (o.tools)
        inputs.tools = *o.tools;
    if (o.excludeTools)
        inputs.excludeTools = *o.excludeTools;
    inputs.noTools = o.noTools;
    inputs.noBuiltinTools = o.noBuiltinTools;
    inputs.defaultTools = &ctx.settings.defaultTools;

    std::string message;
    // selectActiveTools explains a contradiction in message, which is printed before the failure
    // is returned.
    auto selection = selectActiveTools(inputs, message);
    if (!selection) {
        writeStderr(message);
        return fail(selection.error());
    }

    auto runtime = std::make_shared<ToolRuntime>();
    runtime->selection = std::move(*selection);
    // The reference stays valid after the runtime is moved into ctx, since only the shared pointer
    // moves, not the object.
    const ToolSelection& sel = runtime->selection;

    runtime->imageAutoResize = std::make_shared<std::atomic<bool>>(ctx.autoResizeImages);
    BuiltinToolOptions builtins;
    builtins.read.autoResize = runtime->imageAutoResize;
    builtins.bash.outputFolder = ctx.scratchFolder;
    ctx.tools.tools = builtinToolDefinitions(builtins);
    // At this point the registry holds only the built-in tools, so only they are switched by the
    // selection.
    applyActiveTools(ctx.tools, sel.selected);

    // The MCP servers start connecting here, in the background; their tools are registered at
    // the agent's tool gate with sel.mcpInclude and sel.exclude.
    if (!o.noMcp)
        runtime->mcp = launchMcpStartup(ctx, sel, runtime->imageAutoResize);

    if (sel.addToolSearch) {
        ToolDefinition search = makeToolSearchTool(mcpServerDescriptions(runtime));
        search.active = toolSearchShouldBeActive(ctx.tools, sel);
        ctx.tools.tools.push_back(std::move(search));
    }

    runtime->hookListeners =
        loadHookListeners(ctx.settings.agentDir, ctx.cwd, ctx.trust.projectTrusted);

    // Command tools come after the built-in ones, so a command tool named like a built-in tool
    // never shadows it; the tool options leave them active.
    for (const auto& config : ctx.settings.commandTools)
        ctx.tools.tools.push_back(commandToolDefinition(config));

    ctx.toolRuntime = std::move(runtime);
    return {};
}

std::vector<std::pair<std::string, std::string>> waitForMcpStartup(StartupContext& ctx) {
    // Nothing to wait for without an assembled runtime or with --no-mcp, so no failures are
    // reported.
    if (!ctx.toolRuntime || !ctx.toolRuntime->mcp)
        return {};
    ctx.toolRuntime->mcp->join();
    return ctx.toolRuntime->mcp->failedServers();
}

} // namespace vesk
