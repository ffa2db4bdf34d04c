// The interactive mode: key bindings, terminal, application, trust prompt, replay and the loop.
#pragma once

#include "base/error.h"

namespace vesk {

struct StartupContext;

Result<void> runInteractiveMode(StartupContext& ctx);

} // namespace vesk
