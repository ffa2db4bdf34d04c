#include "app/agent_assembly.h"

#include "app/startup_context.h"
#include "app/system_prompt.h"
#include "app/tool_assembly.h"
#include "providers/assistant_stream.h"
#include "providers/request_errors.h"
#include "session/compaction.h"

namespace vesk {

Result<void> assembleAgent(StartupContext& ctx) {
    SystemPromptRequest inputs;
    inputs.cwd = ctx.cwd;
    inputs.agentDir = ctx.settings.agentDir;
    for (const auto& tool : ctx.tools.tools)
        if (tool.active)
            inputs.activeTools.push_back({tool.name, tool.description});
    if (ctx.options.appendSystemPrompt)
        inputs.appendText = *ctx.options.appendSystemPrompt;
    if (ctx.options.systemPrompt)
        inputs.replaceText = *ctx.options.systemPrompt;
    inputs.contextFiles = !ctx.options.noContextFiles;
    inputs.projectTrusted = ctx.trust.projectTrusted;
    if (ctx.homeDir)
        inputs.homeDir = *ctx.homeDir;
    auto systemPrompt = prepareSystemPrompt(inputs);
    if (!systemPrompt)
        return fail(systemPrompt.error());

    auto agent = std::make_unique<Agent>(ctx.io);
    agent->tools = &ctx.tools;
    {
        ThreadRoleScope owner(agent->owner); // no run has started yet
        if (ctx.toolRuntime)
            agent->hookListeners = std::move(ctx.toolRuntime->hookListeners);
        agent->systemPrompt = std::move(*systemPrompt);
        // The MCP servers' tools join the registry at the agent's tool gate as each connects.
        if (ctx.toolRuntime && ctx.toolRuntime->mcp) {
            McpStartup* mcp = ctx.toolRuntime->mcp.get();
            agent->toolSync = [mcp](ToolRegistry& registry) {
                mcp->syncRegistry(registry);
            };
        }
    }
    agent->verbose = ctx.options.verbose;
    agent->bodyLog.setPath(ctx.debugBodyPath);
    agent->blockImages = ctx.blockImages;
    // Copied unchanged: a reserve of 0 in settings.json reaches the agent as 0.
    agent->reserveTokens = ctx.settings.compaction.reserveTokens;
    agent->keepRecentTokens = ctx.settings.compaction.keepRecentTokens;
    agent->autoCompaction = ctx.settings.compaction.enabled;
    agent->steeringMode = QueueMode::All;
    agent->followUpMode = QueueMode::All;
    // Model requests go to the provider adapters; their watchdog limits are the ones start-up
    // settled from the settings and the environment.
    agent->services.streamer = streamAssistantResponse;
    agent->services.isQuotaError = [](std::string_view detail) {
        return isQuotaError(detail);
    };
    // The loop's threshold, overflow and length triggers run the session module's compaction.
    installCompaction(*agent);
    agent->httpTimeouts.idleMs = ctx.httpIdleTimeoutMs;
    agent->httpTimeouts.dataMs = ctx.httpDataTimeoutMs;
    if (ctx.provider) {
        setAgentModel(*agent, &ctx.model, ctx.provider);
        setAgentThinkingLevel(*agent, ctx.model.thinkingLevel);
    }
    ctx.agent = std::move(agent);
    return {};
}

} // namespace vesk
