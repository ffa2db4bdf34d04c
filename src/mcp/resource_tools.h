// The three resource tools: list_mcp_resources and list_mcp_resource_templates list what one
// server, or every connected server, offers, page by page; read_mcp_resource reads one resource
// as text. They report failure inside their result ("error: ..." with is-error set).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "agent/tool.h"

namespace vesk {

class McpManager;

inline constexpr std::string_view kMcpResourceToolNames[] = {
    "list_mcp_resources", "list_mcp_resource_templates", "read_mcp_resource"};

// The three definitions in that order, "direct" and active.
std::vector<ToolDefinition> mcpResourceToolDefinitions(std::shared_ptr<McpManager> manager);

// The listing of one method ("resources/list" or "resources/templates/list") under its result key
// ("resources" or "resourceTemplates").
ToolResult collectResourceListing(McpManager* manager, std::string_view arguments,
                                  std::string_view method, std::string_view resultKey,
                                  const ToolContext& context);

ToolResult readMcpResource(McpManager* manager, std::string_view arguments,
                           const ToolContext& context);

} // namespace vesk
