// The runs without the terminal interface: print mode (one prompt, the last answer on standard
// output), the JSON event stream and the RPC loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/message.h"
#include "base/error.h"

namespace vesk {

struct StartupContext;

// "[error: <name>]" on standard error.
void printRunError(std::string_view name);
// The text and a line feed on standard error.
void printStderrLine(std::string_view text);

// Runs the non-interactive mode. Returns into the release (exit code 0), or ends the process at
// once with exit code 1 after a failed run.
Result<void> runNonInteractive(StartupContext& ctx);

} // namespace vesk
