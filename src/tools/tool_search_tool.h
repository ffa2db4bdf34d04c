// The tool_search tool: ranks the tools that are registered but not offered yet against the
// model's query and switches the best on for the next request.
#pragma once

#include "agent/tool.h"
#include "tools/tool_search_ranking.h"

#include <cstdint>
#include <string>

namespace vesk {

// "model-only", inactive: start-up decides whether it is offered.
ToolDefinition makeToolSearchTool();

void executeToolSearch(ToolResult& out, const ToolDefinition& definition,
                       std::string_view argumentsJson, const ToolContext& context);

// The registry tool_search searches and activates; null until start-up points it at the
// registry, and null again before the registry goes away.
ToolRegistry* currentToolRegistry();
void setCurrentToolRegistry(ToolRegistry* registry);

// Where tool_search finds MCP server descriptions (set by the MCP client; none: no descriptions).
void setServerDescriptionLookup(ServerDescriptionLookup lookup);

// "Loaded " + count + " tool" + suffix + ". They are available from your next call:".
std::string formatLoadedMessage(uint64_t count, std::string_view suffix);

// The first non-blank line of a description, trimmed.
std::string formatToolSummary(std::string_view description);

} // namespace vesk
