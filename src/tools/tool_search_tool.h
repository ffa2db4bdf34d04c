// The tool_search tool: ranks the tools that are registered but not offered yet against the
// model's query and switches the best on for the next request.
#pragma once

#include "agent/tool.h"
#include "tools/tool_search_ranking.h"

#include <cstdint>
#include <string>

namespace vesk {

// "model-only", inactive: start-up decides whether it is offered. `servers` is where the search
// finds MCP server descriptions (the MCP client's; none: no descriptions). A call searches the
// registry of its context (ToolContext::registry) and answers "error: tool_search not available"
// without one.
ToolDefinition makeToolSearchTool(ServerDescriptionLookup servers = {});

// "Loaded " + count + " tool" + suffix + ". They are available from your next call:".
std::string formatLoadedMessage(uint64_t count, std::string_view suffix);

// The first non-blank line of a description, trimmed.
std::string formatToolSummary(std::string_view description);

} // namespace vesk
