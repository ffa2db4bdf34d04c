// The "mcp" subcommand: manages MCP server entries and tokens, then the program ends.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"

namespace vesk {

class Io;

// "usage: vesk mcp <list|add|remove|login|logout>"
void printMcpUsage();

// args is the whole argument list: args[0] the program path, args[1] "mcp", args[2] the verb.
Result<void> runMcpSubcommand(Io& io, std::span<const std::string_view> args);

} // namespace vesk
