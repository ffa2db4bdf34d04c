#include "app/rpc_stage.h"

#include "app/non_interactive.h"
#include "app/process_exit.h"
#include "app/session_stage.h"
#include "app/startup_context.h"
#include "app/tool_assembly.h"
#include "mcp/mcp_startup.h"
#include "modes/rpc_mode.h"

namespace vesk {

void runRpcStage(StartupContext& ctx) {
    RpcState state(*ctx.agent, ctx.session);
    state.models = ctx.settings.models;
    state.sessionsRoot = sessionsRootOf(ctx);
    state.cwd = ctx.cwd;
    state.scratchFolder = ctx.scratchFolder;
    McpStartup* mcp = ctx.toolRuntime ? ctx.toolRuntime->mcp.get() : nullptr;
    if (mcp) {
        // A prompt waits for the servers still connecting, bounded by the start-up watchdog;
        // every other command is answered meanwhile.
        state.waitForTools = [mcp](const std::function<bool()>& stop) {
            (void)mcp->waitForConnects(stop);
        };
        // No /mcp panel shows which server failed to start: standard error says so once every
        // connect has ended, in configuration order, whatever the commands do meanwhile.
        mcp->setProgressListener([mcp, told = false]() mutable {
            if (told || !mcp->done())
                return;
            told = true;
            for (const auto& [name, error] : mcp->failedServers())
                printStderrLine(mcpFailureLine(name, error));
        });
    }
    // The reader may still wait on an input the client left open: the program ends without it.
    if (const int lost = runRpcMode(state))
        endForUnwritableOutput(lost);
    if (mcp)
        mcp->setProgressListener(nullptr);
}

} // namespace vesk
