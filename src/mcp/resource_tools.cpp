/*
 * Builds the three resource tools and runs them. Each tool's execute closure holds the shared
 * manager and forwards to collectResourceListing or readMcpResource. A listing checks the
 * arguments and builds one params object, then walks the manager's servers. Each server's page is
 * folded into a comma-joined entries string by appendListedResources, or its failure into an
 * errors string, and formatResourceListing wraps both into one JSON text. A read starts one named
 * server, sends "resources/read" with the uri, and turns the contents into text lines with
 * formatMcpResourceContents. Failures are returned as results made by mcpErrorResult.
 */
#include "mcp/resource_tools.h"

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"
#include "base/json/json_writer.h"
#include "mcp/mcp_manager.h"
#include "mcp/mcp_tool_call.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// Empty or whitespace-only arguments count as an empty object, so a tool whose parameters are all
// optional can be called with no text. Anything else must parse to one JSON object: "  \n" gives
// {}, "[]" gives none, {"server":"a"} gives that object.
std::optional<Json> argumentObject(std::string_view arguments) {
    if (arguments.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return Json::object();
    auto doc = parseJsonDocument(arguments);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    return doc;
}

// The checks both kinds of resource tools begin with: a client, and arguments that are one
// object. The failure's result, or the arguments.
std::expected<Json, ToolResult> checkedArguments(McpManager* manager, std::string_view arguments) {
    // A null manager is reported before the arguments are looked at, so a missing client wins over
    // bad arguments.
    if (!manager)
        return std::unexpected(mcpErrorResult("error: MCP not available"));
    auto args = argumentObject(arguments);
    if (!args)
        return std::unexpected(mcpErrorResult("error: bad arguments"));
    return std::move(*args);
}

// An absent member and a member of another type (for example "server":3) both read as none. A
// listing then treats a wrongly typed filter as omitted and lists every server, while a read
// answers it with its "missing" error.
std::optional<std::string> stringArg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Listings and reads both use the server's listMs timeout, and they pass on the context's abort
// check so a slow request can be cancelled.
McpRequestOptions listOptions(const McpServer& server, const ToolContext& context) {
    McpRequestOptions options;
    options.timeoutMs = server.limits().listMs;
    options.isAborted = context.isAborted;
    return options;
}

// Schemas shown to the model for each tool's arguments. Only the read tool names required members,
// and readMcpResource checks those members again itself.
constexpr std::string_view kListResourcesParameters =
    R"({"type":"object","properties":{"server":{"type":"string","description":"MCP server name. Omit to list every server with resources."},"cursor":{"type":"string","description":"Opaque cursor from a previous call with the same server; omit for the first page."}},"additionalProperties":false})";
constexpr std::string_view kListTemplatesParameters =
    R"({"type":"object","properties":{"server":{"type":"string","description":"MCP server name. Omit to list every server."},"cursor":{"type":"string","description":"Opaque cursor from a previous call."}},"additionalProperties":false})";
constexpr std::string_view kReadResourceParameters =
    R"({"type":"object","properties":{"server":{"type":"string","description":"MCP server name exactly as configured."},"uri":{"type":"string","description":"Resource URI to read, as returned by list_mcp_resources."}},"required":["server","uri"],"additionalProperties":false})";

// Every resource tool is "direct" and active, whereas an MCP tool's exposure and active state are
// chosen by the caller of mcpToolDefinition.
ToolDefinition resourceTool(std::string_view name, std::string_view description,
                            std::string_view parameters, ToolExecuteFn execute) {
    ToolDefinition def;
    def.name = std::string(name);
    def.description = std::string(description);
    def.parameters = std::string(parameters);
    def.execute = std::move(execute);
    def.exposure = "direct";
    def.active = true;
    return def;
}

} // namespace

std::vector<ToolDefinition> mcpResourceToolDefinitions(std::shared_ptr<McpManager> manager) {
    // Each closure copies the method, the key and the shared_ptr, so the manager stays alive as
    // long as any of these definitions does.
    auto listing = [manager](std::string method, std::string key) -> ToolExecuteFn {
        return [manager, method, key](ToolResult& out, const ToolDefinition&,
                                      std::string_view arguments, const ToolContext& context) {
            out = collectResourceListing(manager.get(), arguments, method, key, context);
        };
    };
    std::vector<ToolDefinition> defs;
    defs.push_back(resourceTool(kMcpResourceToolNames[0],
                                "List MCP resources across one or every connected server.",
                                kListResourcesParameters, listing("resources/list", "resources")));
    defs.push_back(resourceTool(kMcpResourceToolNames[1],
                                "List MCP resource templates across one or every connected server.",
                                kListTemplatesParameters,
                                listing("resources/templates/list", "resourceTemplates")));
    defs.push_back(resourceTool(kMcpResourceToolNames[2], "Read an MCP resource by server and URI.",
                                kReadResourceParameters,
                                [manager](ToolResult& out, const ToolDefinition&,
                                          std::string_view arguments, const ToolContext& context) {
                                    out = readMcpResource(manager.get(), arguments, context);
                                }));
    return defs;
}

ToolResult collectResourceListing(McpManager* manager, std::string_view arguments,
                                  std::string_view method, std::string_view resultKey,
                                  const ToolContext& context) {
    auto args = checkedArguments(manager, arguments);
    if (!args)
        return args.error();
    auto only = stringArg(*args, "server");
    auto cursor = stringArg(*args, "cursor");
    // The first page is asked for with "{}". A cursor "p2" gives {"cursor":"p2"}, with the cursor
    // escaped as a JSON string. The same params go to every server that is listed.
    std::string params = "{}";
    if (cursor) {
        params = R"({"cursor":)";
        writeJsonString(params, *cursor, kMcpProtocolJson);
        params += '}';
    }

    std::string entries;
    std::string errors;
    std::optional<std::string> nextCursor;
    // A server filter that matches no server gives an empty listing rather than an error, for
    // example {"resources":[]}.
    for (const auto& server : manager->servers()) {
        if (only && *only != server->name())
            continue;
        // A server that reports Disconnected when started is skipped without a trace. Any other
        // start failure becomes a failed result, so it lands in the errors list like a failed
        // request.
        auto started = server->ensureStarted(context.isAborted);
        if (!started && started.error().error == Error::Disconnected)
            continue;
        auto result = started ? server->callJsonRpc(method, params, listOptions(*server, context))
                              : std::unexpected(started.error());
        if (!result) {
            if (!errors.empty())
                errors += ',';
            errors += R"({"server":)";
            writeJsonString(errors, server->name(), kMcpProtocolJson);
            errors += R"(,"error":)";
            const McpFailure& f = result.error();
            // The text prefers the failure's detail, then its last error, then "McpError". Each
            // error entry is therefore {"server":"<name>","error":"<text>"}.
            writeJsonString(errors,
                            f.detail      ? *f.detail
                            : f.lastError ? *f.lastError
                                          : "McpError",
                            kMcpProtocolJson);
            errors += '}';
            continue;
        }
        // Each page that carries a nextCursor overwrites the earlier one, so when several servers
        // are listed, the cursor of the last server that had one is returned.
        appendListedResources(entries, nextCursor, server->name(), *result, resultKey);
    }

    // The listing is never flagged as an error, even when every server failed. Failures show only
    // in the text's "errors" array.
    ToolResult r;
    r.text = formatResourceListing(resultKey, entries, nextCursor, errors);
    return r;
}

ToolResult readMcpResource(McpManager* manager, std::string_view arguments,
                           const ToolContext& context) {
    auto args = checkedArguments(manager, arguments);
    if (!args)
        return args.error();
    auto serverName = stringArg(*args, "server");
    if (!serverName)
        return mcpErrorResult("error: missing 'server'");
    auto uri = stringArg(*args, "uri");
    if (!uri)
        return mcpErrorResult("error: missing 'uri'");
    // Unlike a listing, a read treats a Disconnected server as an error, because the caller named
    // it.
    auto server = manager->findServer(*serverName);
    if (!server)
        return mcpErrorResult("error: unknown MCP server");
    // Start failures other than Disconnected and request failures share one message form, with
    // "read failed" passed to mcpFailureReason.
    if (auto started = server->ensureStarted(context.isAborted); !started) {
        if (started.error().error == Error::Disconnected)
            return mcpErrorResult("error: MCP server not connected");
        return mcpErrorResult("error: MCP resource read failed: " +
                              mcpFailureReason(started.error(), "read failed"));
    }

    std::string params = R"({"uri":)";
    writeJsonString(params, *uri, kMcpProtocolJson);
    params += '}';
    auto result = server->callJsonRpc("resources/read", params, listOptions(*server, context));
    if (!result)
        return mcpErrorResult("error: MCP resource read failed: " +
                              mcpFailureReason(result.error(), "read failed"));
    return formatMcpResourceContents(*result);
}

void appendListedResources(std::string& entries, std::optional<std::string>& nextCursor,
                           std::string_view serverName, std::string_view resultText,
                           std::string_view resultKey) {
    // A page that is not an object adds no entry and no error, so a malformed answer looks like an
    // empty page.
    auto doc = parseJsonDocument(resultText);
    if (doc.is_discarded() || !doc.is_object())
        return;
    // The cursor is read before the items are checked, so a page with a string nextCursor but no
    // array still moves the cursor.
    if (auto next = doc.find("nextCursor"); next != doc.end() && next->is_string())
        nextCursor = next->get<std::string>();
    auto items = doc.find(resultKey);
    if (items == doc.end() || !items->is_array())
        return;
    for (const auto& item : *items) {
        if (!item.is_object())
            continue;
        if (!entries.empty())
            entries += ',';
        entries += R"({"server":)";
        writeJsonString(entries, serverName, kMcpProtocolJson);
        // The item's own "server" member is dropped so the added name is the only one, and the
        // other members keep their order. From server s, {"uri":"a","server":"x"} becomes
        // {"server":"s","uri":"a"}.
        for (const auto& [name, value] : item.items()) {
            if (name == "server")
                continue;
            entries += ',';
            writeJsonString(entries, name, kMcpProtocolJson);
            entries += ':';
            writeJsonValue(entries, value, kMcpResultJson);
        }
        entries += '}';
    }
}

// Entries and errors are pasted in as ready JSON fragments. Each must therefore hold
// comma-separated objects with no outer brackets.
std::string formatResourceListing(std::string_view resultKey, std::string_view entries,
                                  const std::optional<std::string>& nextCursor,
                                  std::string_view errors) {
    std::string text = "{";
    writeJsonString(text, resultKey, kMcpProtocolJson);
    text += ":[";
    text += entries;
    text += "]";
    if (nextCursor) {
        text += R"(,"nextCursor":)";
        writeJsonString(text, *nextCursor, kMcpProtocolJson);
    }
    if (!errors.empty()) {
        text += R"(,"errors":[)";
        text += errors;
        text += "]";
    }
    text += '}';
    return text;
}

ToolResult formatMcpResourceContents(std::string_view resultText) {
    auto doc = parseJsonDocument(resultText);
    if (doc.is_discarded() || !doc.is_object())
        return mcpErrorResult("error: invalid result");
    auto contents = doc.find("contents");
    if (contents == doc.end() || !contents->is_array())
        return mcpErrorResult("error: no contents");
    ToolResult r;
    bool first = true;
    // Items with neither a string text nor a blob are skipped. A blob shows only its mimeType, or
    // application/octet-stream when it has none.
    for (const auto& item : *contents) {
        if (!item.is_object())
            continue;
        std::string part;
        if (auto text = item.find("text"); text != item.end() && text->is_string()) {
            part = text->get<std::string>();
        } else if (item.contains("blob")) {
            auto mime = item.find("mimeType");
            part = "[binary resource: " +
                   (mime != item.end() && mime->is_string()
                        ? mime->get<std::string>()
                        : std::string("application/octet-stream")) +
                   "]";
        } else {
            continue;
        }
        // Parts are joined by line feeds. Contents [text "a", blob image/png] give "a\n[binary
        // resource: image/png]".
        if (!first)
            r.text += '\n';
        first = false;
        r.text += part;
    }
    // A single item whose text is "" also ends up here, so it reads "(empty resource)" without
    // is-error.
    if (r.text.empty())
        r.text = "(empty resource)";
    return r;
}

} // namespace vesk
