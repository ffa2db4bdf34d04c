// The one Agent of the process, built from the options, the settings, the start-up model and the
// tool registry, with the system prompt.
#pragma once

#include "base/error.h"

namespace vesk {

struct StartupContext;

// Fills ctx.agent. Errors of the system-prompt assembly.
Result<void> assembleAgent(StartupContext& ctx);

} // namespace vesk
