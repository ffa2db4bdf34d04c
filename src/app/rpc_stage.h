// The RPC mode as start-up enters it: the loop of the modes module, given the agent, the model
// registry, the session slot and the folders new sessions go to.
#pragma once

namespace vesk {

struct StartupContext;

// Runs the RPC command loop on standard input until it ends (it writes the session header line
// itself), from the start, while the MCP servers still connect: a prompt waits for them (bounded
// by the start-up watchdog), every other command is answered meanwhile. Command errors are
// answered inside the loop, so this has no result.
void runRpcStage(StartupContext& ctx);

} // namespace vesk
