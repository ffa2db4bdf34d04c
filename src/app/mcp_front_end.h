// The "mcp" subcommand: manages MCP server entries and tokens, then the program ends. Its words
// are its own: they are never read as vesk's options, prompt or attachments.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"

namespace vesk {

class Io;

// "usage: vesk mcp <list|add|remove|login|logout>", then an example of each form.
std::string_view mcpUsageText();

// args is the whole argument list: args[0] the program path, args[1] "mcp", args[2] the verb.
// Returns the exit code: 0 when the verb was done or the usage was asked for (printed on standard
// output); 1 after a wrong use, told in words and followed by the usage on standard error. A
// verb that fails otherwise has printed "error: " and its error's name, and fails with McpCli.
Result<int> runMcpSubcommand(Io& io, std::span<const std::string_view> args);

} // namespace vesk
