// The built-in tools, in the order the model is offered them.
#pragma once

#include "agent/tool.h"
#include "tools/bash_tool.h"
#include "tools/read_tool.h"

#include <vector>

namespace vesk {

// What the built-in tools are configured with; each tool keeps its own copy.
struct BuiltinToolOptions {
    BashToolOptions bash;
    ReadToolOptions read;
};

// Fresh copies of the built-in definitions (bash, read, write, edit, grep, find, ls), each
// "direct" and active. tool_search is not among them: start-up adds it after the MCP launch.
std::vector<ToolDefinition> builtinToolDefinitions(const BuiltinToolOptions& options = {});

} // namespace vesk
