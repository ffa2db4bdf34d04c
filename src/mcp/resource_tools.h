// The three resource tools: list_mcp_resources and list_mcp_resource_templates list what one
// server, or every connected server, offers, page by page; read_mcp_resource reads one resource
// as text. They report failure inside their result ("error: ..." with is-error set).
#pragma once

#include <memory>
#include <optional>
#include <string>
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

// The readers of what the servers answer. One server's page of a listing (a "resources/list" or
// "resources/templates/list" result's text): each object of its `resultKey` array, as an object
// of "server" (the server's name) then the item's other members, is appended to `entries`
// (comma-separated from what it holds), and the page's "nextCursor" string, when it has one,
// replaces `nextCursor`. A result that is no object adds nothing.
void appendListedResources(std::string& entries, std::optional<std::string>& nextCursor,
                           std::string_view serverName, std::string_view resultText,
                           std::string_view resultKey);
// The listing's text: {"<resultKey>":[entries], "nextCursor" when there is one, "errors":[errors]
// when there are any}.
std::string formatResourceListing(std::string_view resultKey, std::string_view entries,
                                  const std::optional<std::string>& nextCursor,
                                  std::string_view errors);
// A "resources/read" result's text as the tool's result: each content's text, or
// "[binary resource: <type>]" for a binary one, one per line; "(empty resource)" when none.
ToolResult formatMcpResourceContents(std::string_view resultText);

} // namespace vesk
