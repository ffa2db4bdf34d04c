// The RPC command loop as start-up calls it.
#pragma once

#include "base/error.h"

namespace vesk {

struct StartupContext;

// The RPC command loop on standard input until it ends (it writes the session header line
// itself).
Result<void> runRpcMode(StartupContext& ctx);

} // namespace vesk
