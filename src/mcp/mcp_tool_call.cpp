/*
 * Turns a model's call of an MCP tool into a tools/call request, and the server's reply into a
 * ToolResult. mcpToolDefinition binds a manager and a server name into the definition's execute,
 * which calls callMcpTool. That finds the server, restarts it if its process ended, checks the
 * tool and the arguments, and sends the request within the server's call limit.
 * formatMcpToolResult then joins the content items into text, one per line, takes the first
 * fitting image as the result's image, and cuts text past the output limit, saving the whole of it
 * when a scratch folder is given.
 */
#include "mcp/mcp_tool_call.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json/json_document.h"
#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "base/text.h"
#include "mcp/mcp_manager.h"
#include "platform/files.h"
#include "tools/bash_tool.h"
#include "tools/output_limits.h"
#include "tools/read_tool.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// The longest server-given piece (a name, a URI, a type) of a one-line notice.
constexpr size_t kNoticePieceLimit = 1024;

// Null when the key is missing or not a string, so callers treat both cases alike.
const std::string* stringMember(const Json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A server-given text as a piece of a one-line notice: line breaks and control bytes gone.
std::string noticePiece(const std::string* text, std::string_view fallback) {
    // A null text yields the fallback as given, without cleaning.
    return text ? cleanErrorDetail(*text, kNoticePieceLimit) : std::string(fallback);
}

// The number of bytes base64 text stands for, without decoding it.
uint64_t base64Bytes(std::string_view data) {
    // Padding is dropped first: "aGk=" leaves 3 characters, no full group, remainder 3, so 2
    // bytes.
    while (!data.empty() && data.back() == '=')
        data.remove_suffix(1);
    const uint64_t rest = data.size() % 4;
    // A remainder of 1 cannot encode a byte and counts as none.
    return data.size() / 4 * 3 + (rest > 1 ? rest - 1 : 0);
}

// An image or audio item. The first image the read tool would take becomes the result's image,
// fitted the same way; any other is told by its type and size.
std::string mediaLine(ToolResult& r, const Json& item, const std::string& kind, bool autoResize) {
    const std::string* mime = stringMember(item, "mimeType");
    const std::string* data = stringMember(item, "data");
    const std::string type = noticePiece(mime, "unknown type");
    // Only the first image becomes the attachment: once r.imageData is set, later images fall
    // through to the descriptive line.
    if (kind == "image" && !r.imageData && mime && data && isReadToolImageType(*mime)) {
        // Base64 that does not decode also falls through to the size line.
        if (auto bytes = base64Decode(*data)) {
            FittedImage image = fitImageAttachment(*bytes, *mime, autoResize);
            std::string line = "[image: " + image.mimeType + "]";
            if (image.resizeNote)
                line += "\n" + *image.resizeNote;
            r.imageData = std::move(image.data);
            r.imageMimeType = std::move(image.mimeType);
            return line;
        }
    }
    // The size is worked out from the text, so a missing data member shows 0 bytes.
    return "[" + kind + ": " + type + ", " + fmtByteSize(data ? base64Bytes(*data) : 0) + "]";
}

// " (<type>)" when the item names its type.
std::string typeSuffix(const Json& item) {
    const std::string* mime = stringMember(item, "mimeType");
    return mime ? " (" + noticePiece(mime, "") + ")" : std::string();
}

// An embedded resource: a text one is its text, a binary one a line naming it.
std::optional<std::string> embeddedResourceText(Json& item) {
    // Without a resource object the item yields nothing and is skipped.
    auto resource = item.find("resource");
    if (resource == item.end() || !resource->is_object())
        return std::nullopt;
    if (auto text = resource->find("text"); text != resource->end() && text->is_string())
        return std::move(text->get_ref<std::string&>());
    // A resource with neither a text nor a blob contributes nothing.
    if (!resource->contains("blob"))
        return std::nullopt;
    return "[binary resource: " + noticePiece(stringMember(*resource, "uri"), "no URI") +
           typeSuffix(*resource) + "]";
}

std::string resourceLinkLine(const Json& item) {
    return "[resource link: " + noticePiece(stringMember(item, "name"), "unnamed") + ", " +
           noticePiece(stringMember(item, "uri"), "no URI") + typeSuffix(item) + "]";
}

// A text past the tools' output limit keeps its first lines, as the read tool shows a file, and
// the whole text goes to a file of the folder, named in the notice.
void cutToOutputLimit(std::string& text, ScratchFolder* folder) {
    // A last line without a line feed counts too: "a\nb" is 2 lines.
    uint64_t totalLines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n')
        ++totalLines;
    if (totalLines <= kReadLineCap && text.size() <= kMaxOutputBytes)
        return;
    // The head cut needs no line past the one after the last it may keep.
    size_t windowEnd = 0;
    // At most kReadLineCap + 1 lines are scanned, so a huge text is not handed whole to
    // truncateHead.
    for (uint64_t i = 0; i <= kReadLineCap && windowEnd < text.size(); ++i) {
        size_t lf = text.find('\n', windowEnd);
        windowEnd = lf == std::string::npos ? text.size() : lf + 1;
    }
    TruncationResult cut = truncateHead(std::string_view(text).substr(0, windowEnd), kReadLineCap);
    std::optional<SavedOutput> saved;
    // Without a folder the full text is not kept, and the notice says "(not saved)".
    if (folder)
        saved = saveFullBashOutput(text, *folder, kFullOutputFileCap, "vesk-mcp-");
    const std::string whole = saved ? fullOutputLabel(*saved) + saved->path
                                    : std::string(". Full output: (not saved)");
    std::string notice;
    // Zero output lines means even the first line is over the byte limit; utf8Prefix cuts it
    // without splitting a character.
    if (cut.outputLines == 0) {
        // One first line longer than the limit: its start.
        cut.content = std::string(utf8Prefix(text, kMaxOutputBytes));
        const size_t lf = text.find('\n');
        notice = "[Showing first " + fmtByteSize(cut.content.size()) + " of line 1 (" +
                 fmtByteSize(lf == std::string::npos ? text.size() : lf) + ")" + whole + "]";
    } else {
        notice = "[Showing lines 1-" + std::to_string(cut.outputLines) + " of " +
                 std::to_string(totalLines);
        // Only the byte limit is named; a cut by line count adds nothing here.
        if (cut.truncatedBy == TruncationCause::Bytes)
            notice += " (50KB limit)";
        notice += whole;
        // The offset hint follows only a saved file, and points at the first line not shown.
        if (saved)
            notice += ". Use offset=" + std::to_string(cut.outputLines + 1) + " to continue.";
        notice += "]";
    }
    text = std::move(cut.content) + "\n\n" + notice;
}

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
        // The lambda holds the manager, keeping it alive as long as the definition exists.
        out = callMcpTool(manager.get(), serverName, definition, arguments, context);
    };
    return def;
}

std::optional<std::string_view> mcpArgumentsObject(std::string_view arguments) {
    // Empty or whitespace-only arguments become an empty object.
    size_t start = arguments.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return std::string_view("{}");
    // Only a JSON object is accepted; an array, a scalar or invalid JSON is refused.
    if (arguments[start] != '{' || !isValidJson(arguments, kMaxJsonNesting))
        return std::nullopt;
    // Returned as given, leading whitespace included, and spliced unchanged into the request.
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
        // Disconnected gets a short message; any other failure carries its reason.
        if (started.error().error == Error::Disconnected)
            return mcpErrorResult("error: MCP server not connected");
        return mcpCallFailedResult(mcpFailureReason(started.error(), "tool error"));
    }
    // The model-visible name finds the tool; the request then uses the tool's own name.
    auto tool = server->connectedTool(definition.name);
    if (!tool)
        return mcpErrorResult("error: unknown MCP tool");
    auto args = mcpArgumentsObject(arguments);
    if (!args)
        return mcpErrorResult("error: bad arguments");

    std::string params = R"({"name":")";
    // The name is escaped for the protocol's JSON, while the arguments, already checked as JSON,
    // are spliced in raw.
    params += jsonEscaped(tool->name, kMcpProtocolJson);
    params += R"(","arguments":)";
    params += *args;
    params += '}';

    McpRequestOptions options;
    // Both the server's own call limit and the run's abort bound the wait.
    options.timeoutMs = server->limits().callMs;
    options.isAborted = context.isAborted;
    auto result = server->callJsonRpcValue("tools/call", params, options);
    if (!result)
        return mcpCallFailedResult(mcpFailureReason(result.error(), "tool error"));
    return formatMcpToolResult(**result, manager->resultOptions());
}

ToolResult formatMcpToolResult(std::string_view resultText, const McpResultOptions& options) {
    auto doc = parseJsonDocument(resultText);
    return formatMcpToolResult(doc, options);
}

ToolResult formatMcpToolResult(Json& result, const McpResultOptions& options) {
    if (!result.is_object())
        return mcpErrorResult("error: invalid MCP result");
    bool isError = false;
    if (auto e = result.find("isError"); e != result.end() && e->is_boolean())
        isError = e->get<bool>();
    auto content = result.find("content");
    if (content == result.end() || !content->is_array())
        return mcpErrorResult("error: no MCP content");
    // Without the option, resizing is on.
    const bool autoResize = !options.imageAutoResize || options.imageAutoResize->load();
    ToolResult r;
    bool first = true;
    // Pieces are joined by line feeds; the first is moved in whole when nothing precedes it.
    auto add = [&](std::string&& piece) {
        if (first && r.text.empty())
            r.text = std::move(piece); // the usual lone text item, not copied
        else
            (r.text += first ? "" : "\n") += piece;
        first = false;
    };
    for (auto& item : *content) {
        // Items that are not objects or have no string type are skipped, as are unknown types.
        if (!item.is_object())
            continue;
        const std::string* type = stringMember(item, "type");
        if (!type)
            continue;
        if (*type == "text") {
            if (auto text = item.find("text"); text != item.end() && text->is_string())
                add(std::move(text->get_ref<std::string&>()));
        } else if (*type == "image" || *type == "audio") {
            add(mediaLine(r, item, *type, autoResize));
        } else if (*type == "resource") {
            if (auto line = embeddedResourceText(item))
                add(std::move(*line));
        } else if (*type == "resource_link") {
            add(resourceLinkLine(item));
        }
    }
    // No items, or items that yielded nothing, read "(no output)", so the cut never sees an empty
    // text.
    if (r.text.empty())
        r.text = "(no output)";
    // The cut runs after joining, so the limit applies to all items together; isError is set last
    // and kept even when the text is cut.
    cutToOutputLimit(r.text, options.outputFolder.get());
    r.isError = isError;
    return r;
}

ToolResult mcpCallFailedResult(std::string_view reason) {
    return mcpErrorResult("error: MCP call failed: " + std::string(reason));
}

} // namespace vesk
