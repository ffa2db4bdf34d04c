#include "mcp/mcp_tool_call.h"

#include <nlohmann/json.hpp>

#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "mcp/mcp_manager.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

} // namespace

ToolResult mcpErrorResult(std::string text) {
    ToolResult r;
    r.text = std::move(text);
    r.isError = true;
    return r;
}

ToolDefinition mcpToolDefinition(std::shared_ptr<McpManager> manager, std::string serverName,
                                 const McpTool& tool, std::string exposure, bool active) {
    ToolDefinition def;
    def.name = tool.fullName;
    def.description = tool.description;
    def.parameters = tool.inputSchema;
    def.exposure = std::move(exposure);
    def.active = active;
    def.execute = [manager = std::move(manager), serverName = std::move(serverName)](
                      ToolResult& out, const ToolDefinition& definition, std::string_view arguments,
                      const ToolContext& context) {
        out = callMcpTool(manager.get(), serverName, definition, arguments, context);
    };
    return def;
}

std::optional<std::string_view> mcpArgumentsObject(std::string_view arguments) {
    size_t start = arguments.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return std::string_view("{}");
    if (arguments[start] != '{' || !isValidJson(arguments, kMaxJsonNesting))
        return std::nullopt;
    return arguments;
}

ToolResult callMcpTool(McpManager* manager, std::string_view serverName,
                       const ToolDefinition& definition, std::string_view arguments,
                       const ToolContext& context) {
    if (!manager)
        return mcpErrorResult("error: MCP not available");
    auto server = manager->findServer(serverName);
    if (!server)
        return mcpErrorResult("error: unknown MCP server");
    // A server whose process ended is started again first: the tool must be one it lists now.
    if (auto started = server->ensureStarted(context.isAborted); !started) {
        if (started.error().error == Error::Disconnected)
            return mcpErrorResult("error: MCP server not connected");
        return mcpCallFailedResult(mcpFailureReason(started.error(), "tool error"));
    }
    auto tool = server->connectedTool(definition.name);
    if (!tool)
        return mcpErrorResult("error: unknown MCP tool");
    auto args = mcpArgumentsObject(arguments);
    if (!args)
        return mcpErrorResult("error: bad arguments");

    std::string params = R"({"name":")";
    params += jsonEscaped(tool->name, kMcpProtocolJson);
    params += R"(","arguments":)";
    params += *args;
    params += '}';

    McpRequestOptions options;
    options.timeoutMs = server->limits().callMs;
    options.isAborted = context.isAborted;
    auto result = server->callJsonRpc("tools/call", params, options);
    if (!result)
        return mcpCallFailedResult(mcpFailureReason(result.error(), "tool error"));
    return formatMcpToolResult(*result);
}

ToolResult formatMcpToolResult(std::string_view resultText) {
    auto doc = Json::parse(resultText, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return mcpErrorResult("error: invalid MCP result");
    bool isError = false;
    if (auto e = doc.find("isError"); e != doc.end() && e->is_boolean())
        isError = e->get<bool>();
    auto content = doc.find("content");
    if (content == doc.end() || !content->is_array())
        return mcpErrorResult("error: no MCP content");
    ToolResult r;
    bool first = true;
    for (const auto& item : *content) {
        if (!item.is_object())
            continue;
        auto type = item.find("type");
        auto text = item.find("text");
        if (type == item.end() || !type->is_string() ||
            type->get_ref<const std::string&>() != "text" || text == item.end() ||
            !text->is_string())
            continue;
        if (!first)
            r.text += '\n';
        first = false;
        r.text += text->get_ref<const std::string&>();
    }
    if (r.text.empty())
        r.text = "(no output)";
    r.isError = isError;
    return r;
}

ToolResult mcpCallFailedResult(std::string_view reason) {
    return mcpErrorResult("error: MCP call failed: " + std::string(reason));
}

} // namespace vesk
