#include "app/tool_assembly.h"

#include "app/startup_context.h"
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
    auto selection = selectActiveTools(inputs, message);
    if (!selection) {
        writeStderr(message);
        return fail(selection.error());
    }

    auto runtime = std::make_shared<ToolRuntime>();
    runtime->selection = std::move(*selection);
    const ToolSelection& sel = runtime->selection;

    runtime->imageAutoResize = std::make_shared<std::atomic<bool>>(ctx.autoResizeImages);
    BuiltinToolOptions builtins;
    builtins.read.autoResize = runtime->imageAutoResize;
    ctx.tools.tools = builtinToolDefinitions(builtins);
    applyActiveTools(ctx.tools, sel.selected);

    // The MCP servers start connecting here, in the background, once the client exists; their
    // tools are registered by joinMcpStartup with sel.mcpInclude and sel.exclude.

    if (sel.addToolSearch) {
        ToolDefinition search = makeToolSearchTool();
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

void joinMcpStartup(StartupContext&) {}

} // namespace vesk
