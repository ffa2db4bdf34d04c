// Stand-in until the tool registry and the MCP client land: the run has no tools.
#include "app/tool_assembly.h"

#include "app/startup_context.h"

namespace vesk {

Result<void> assembleTools(StartupContext&) {
    return {};
}

void joinMcpStartup(StartupContext&) {}

} // namespace vesk
