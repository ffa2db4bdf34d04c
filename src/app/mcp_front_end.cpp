#include "app/mcp_front_end.h"

#include "platform/stdio.h"

namespace vesk {

void printMcpUsage() {
    writeStderr("usage: vesk mcp <list|add|remove|login|logout>\n");
}

// Stand-in until the MCP client lands: every verb shows the usage line.
Result<void> runMcpSubcommand(Io&, std::span<const std::string_view>) {
    printMcpUsage();
    return {};
}

} // namespace vesk
