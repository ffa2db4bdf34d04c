#include "app/project_reload.h"

#include "agent/agent.h"
#include "app/startup_context.h"
#include "app/tool_assembly.h"
#include "interactive/commands/mcp_panel.h"
#include "interactive/interactive_app.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_startup.h"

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
    // While the start-up thread or another connect is under way a reload would race it: it
    // starts once they are done (tick). A prompt sent meanwhile waits for it.
    if (mcp && !reloadMcp(ia, trusted)) {
        mcpPending_ = true;
        mcpPendingTrusted_ = trusted;
        mcp->awaitReload();
    }
    if (!trusted)
        addNote(ia, "Project resources are not loaded (untrusted)");
}

void ProjectReload::tick(InteractiveApp& ia) {
    McpStartup* mcp = ctx_.toolRuntime ? ctx_.toolRuntime->mcp.get() : nullptr;
    if (!mcpPending_ || !mcp || !mcp->done())
        return;
    if (reloadMcp(ia, mcpPendingTrusted_))
        mcpPending_ = false;
}

bool ProjectReload::reloadMcp(InteractiveApp& ia, bool trusted) {
    const std::string project =
        trusted ? projectMcpJsonPath(ctx_.cwd) : std::string(kNoProjectMcpJson);
    // The connects go on while the loop serves the keys; the note comes when they have ended.
    return startMcpReload(
        ia, loadMcpConfigs(globalMcpJsonPath(ctx_.settings.agentDir), project),
        [&ia, trusted](size_t servers) {
            ia.app.assertLoopThread();
            if (trusted)
                addNote(ia, "MCP: " + std::to_string(servers) + " server(s) after trust reload");
        });
}

} // namespace vesk
