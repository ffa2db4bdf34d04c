#include "app/project_reload.h"

#include "agent/agent.h"
#include "app/startup_context.h"
#include "app/tool_assembly.h"
#include "interactive/interactive_app.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_startup.h"
#include "views/screen.h"

namespace vesk {

void ProjectReload::onDecision(InteractiveApp& ia, bool trusted) {
    // Nothing of the project was loaded: declining changes nothing.
    if (!trusted && !projectLoaded_) {
        addNote(ia, "Project resources are not loaded (untrusted)");
        return;
    }
    // A project distrusted after an earlier trust of this run loses its hooks and servers now,
    // instead of running them until the next start.
    if (ctx_.agent) {
        ThreadRoleScope owner(ctx_.agent->owner); // a decision is taken between runs
        ctx_.agent->hookListeners = loadHookListeners(ctx_.settings.agentDir, ctx_.cwd, trusted);
    }
    projectLoaded_ = trusted;
    McpStartup* mcp = ctx_.toolRuntime ? ctx_.toolRuntime->mcp.get() : nullptr;
    if (mcp) {
        if (mcp->done()) {
            reloadMcp(ia, trusted);
        } else {
            // The start-up thread is still connecting: a reload now would race it.
            mcpPending_ = true;
            mcpPendingTrusted_ = trusted;
        }
    }
    if (!trusted)
        addNote(ia, "Project resources are not loaded (untrusted)");
}

void ProjectReload::tick(InteractiveApp& ia) {
    McpStartup* mcp = ctx_.toolRuntime ? ctx_.toolRuntime->mcp.get() : nullptr;
    if (!mcpPending_ || !mcp || !mcp->done())
        return;
    mcpPending_ = false;
    reloadMcp(ia, mcpPendingTrusted_);
    requestRender(ia.app);
}

void ProjectReload::reloadMcp(InteractiveApp& ia, bool trusted) {
    McpStartup& mcp = *ctx_.toolRuntime->mcp;
    const std::string project =
        trusted ? projectMcpJsonPath(ctx_.cwd) : std::string(kNoProjectMcpJson);
    if (!mcp.reload(loadMcpConfigs(globalMcpJsonPath(ctx_.settings.agentDir), project)))
        return;
    if (trusted)
        addNote(ia, "MCP: " + std::to_string(mcp.manager()->servers().size()) +
                        " server(s) after trust reload");
}

} // namespace vesk
