// The built-in tools, in the order the model is offered them.
#pragma once

#include "agent/tool.h"

#include <vector>

namespace vesk {

// Fresh copies of the built-in definitions (bash, read, write, edit, grep, find, ls), each
// "direct" and active. tool_search is not among them: start-up adds it after the MCP launch.
std::vector<ToolDefinition> builtinToolDefinitions();

} // namespace vesk
