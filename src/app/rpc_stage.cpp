#include "app/rpc_stage.h"

#include "app/session_stage.h"
#include "app/startup_context.h"
#include "modes/rpc_mode.h"

namespace vesk {

void runRpcStage(StartupContext& ctx) {
    RpcState state(*ctx.agent, ctx.session);
    state.models = ctx.settings.models;
    state.sessionsRoot = sessionsRootOf(ctx);
    state.cwd = ctx.cwd;
    state.scratchFolder = ctx.scratchFolder;
    runRpcMode(state);
}

} // namespace vesk
