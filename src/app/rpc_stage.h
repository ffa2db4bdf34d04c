// The JSON output modes' pieces that start-up calls: the RPC command loop and the session header
// line.
#pragma once

#include "base/error.h"

namespace vesk {

struct StartupContext;

// The RPC command loop on standard input until it ends (it writes the session header line
// itself).
Result<void> runRpcMode(StartupContext& ctx);

// The session header line of the JSON mode, on standard output; only called with a session.
void emitSessionHeaderEvent(StartupContext& ctx);

} // namespace vesk
