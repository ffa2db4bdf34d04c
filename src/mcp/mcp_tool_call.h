// The execute operation shared by every MCP tool: the model's call goes to the server that listed
// the tool as a "tools/call" request, and the answer becomes the tool's result.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agent/tool.h"
#include "mcp/mcp_manager.h"
#include "mcp/mcp_server.h"

namespace vesk {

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

// A tools/call result as the tool's result, is-error from "isError". Its content items in order,
// one line or more each, joined by line feeds ("(no output)" when nothing is left):
//   text: its text;
//   image: the first of a type the read tool takes becomes the result's image, fitted as the
//     read tool fits a picture, and the line "[image: <type>]" (with the read tool's resize note
//     when it was scaled down); every other image "[image: <type>, <size>]";
//   audio: "[audio: <type>, <size>]";
//   embedded resource: its text, or for a binary one "[binary resource: <uri> (<type>)]";
//   resource link: "[resource link: <name>, <uri> (<type>)]".
// A text past the tools' output limit (2000 lines, 51,200 bytes) keeps its start, with a notice
// that names the file in the options' folder where the whole text was saved. The strings of
// `result` may be moved from.
ToolResult formatMcpToolResult(nlohmann::ordered_json& result, const McpResultOptions& options);
ToolResult formatMcpToolResult(std::string_view resultText, const McpResultOptions& options);

// A result reporting failure: the text (beginning "error: ") with is-error set.
ToolResult mcpErrorResult(std::string text);

// "error: MCP call failed: " + reason, is-error set.
ToolResult mcpCallFailedResult(std::string_view reason);

// The arguments as the params value of a request: "{}" for an empty or blank text, the text
// itself when it is one JSON object (nested within the program's limit), else none.
std::optional<std::string_view> mcpArgumentsObject(std::string_view arguments);

} // namespace vesk
