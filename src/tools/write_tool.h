// The write tool: creates a file or replaces one whole with the given content, making missing
// parent folders first, and answers with the number of bytes written.
#pragma once

#include "agent/tool.h"

#include <string_view>

namespace vesk {

// The tool record: "write", its description and schema, executeWrite, direct, active.
ToolDefinition makeWriteTool();

void executeWrite(ToolResult& out, const ToolDefinition& definition, std::string_view argumentsJson,
                  const ToolContext& context);

} // namespace vesk
