// The execute operation shared by every MCP tool: the model's call goes to the server that listed
// the tool as a "tools/call" request, and the answer becomes the tool's result.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agent/tool.h"
#include "mcp/mcp_server.h"

namespace vesk {

class McpManager;

// The ToolDefinition of one listed tool of a server: named by its fullName, executing
// callMcpTool on that server.
ToolDefinition mcpToolDefinition(std::shared_ptr<McpManager> manager, std::string serverName,
                                 const McpTool& tool, std::string exposure, bool active);

// Resolves the tool by the definition's exact name among the tools of the server `serverName`:
// "error: unknown MCP server" (no server of that name any more), "error: MCP server not
// connected", "error: unknown MCP tool". Arguments that are not one JSON object (empty means {})
// are answered with "error: bad arguments" and never sent.
ToolResult callMcpTool(McpManager* manager, std::string_view serverName,
                       const ToolDefinition& definition, std::string_view arguments,
                       const ToolContext& context);

// A tools/call result as the tool's text: the "text" of its text content items joined by line
// feeds, "(no output)" when none; is-error from "isError".
ToolResult formatMcpToolResult(std::string_view resultText);

// A result reporting failure: the text (beginning "error: ") with is-error set.
ToolResult mcpErrorResult(std::string text);

// "error: MCP call failed: " + reason, is-error set.
ToolResult mcpCallFailedResult(std::string_view reason);

// The arguments as the params value of a request: "{}" for an empty or blank text, the text
// itself when it is one JSON object (nested within the program's limit), else none.
std::optional<std::string_view> mcpArgumentsObject(std::string_view arguments);

} // namespace vesk
