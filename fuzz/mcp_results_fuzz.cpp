// The readers of what an MCP server's tools and resources answer: a tools/call result made the
// tool's result (formatMcpToolResult, from the parsed reply and from its text), a page of a
// resource listing (appendListedResources, formatResourceListing) and a resources/read result
// (formatMcpResourceContents). The input is the server's reply line to request 1; its result is
// what the readers get, as the JSON-RPC reader hands it on.
// - the parsed result and its text give the same tool result (the two forms of one reader);
// - every text the readers make is well-formed UTF-8, and a listing is valid JSON that holds one
//   entry per object the page lists.
#include "base/json/json_scan.h"
#include "base/utf8.h"
#include "mcp/json_rpc.h"
#include "mcp/mcp_manager.h"
#include "mcp/mcp_tool_call.h"
#include "mcp/resource_tools.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "MCP results fault: %s\n", what);
    __builtin_trap();
}

bool sameResult(const ToolResult& a, const ToolResult& b) {
    return a.text == b.text && a.isError == b.isError && a.imageData == b.imageData &&
           a.imageMimeType == b.imageMimeType;
}

// The objects of the result's array under the key, as the listing counts them.
size_t listedObjects(const nlohmann::ordered_json& result, std::string_view key) {
    size_t count = 0;
    if (!result.is_object())
        return 0;
    if (auto items = result.find(key); items != result.end() && items->is_array())
        for (const auto& item : *items)
            count += item.is_object();
    return count;
}

void checkListing(const nlohmann::ordered_json& result, std::string_view resultText,
                  std::string_view key) {
    std::string entries;
    std::optional<std::string> cursor;
    appendListedResources(entries, cursor, "srv-\xc3\xa9", resultText, key);
    // A second server's page after the first, as a listing of every server has it.
    appendListedResources(entries, cursor, "other", resultText, key);
    const std::string text = formatResourceListing(key, entries, cursor, "");
    const nlohmann::ordered_json listing = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!isValidJson(text) || listing.is_discarded())
        fault("a listing is not valid JSON");
    if (listing[std::string(key)].size() != 2 * listedObjects(result, key))
        fault("a listing lost or gained entries");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const JsonRpcReply reply = parseJsonRpcResponse(line, 1);
    if (reply.kind != JsonRpcReply::Kind::Result)
        return 0;
    const std::string resultText = reply.resultText();

    McpResultOptions options; // no folder: a long text's notice says it was not saved
    nlohmann::ordered_json copy = *reply.value;
    const ToolResult fromValue = formatMcpToolResult(copy, options);
    const ToolResult fromText = formatMcpToolResult(resultText, options);
    if (!sameResult(fromValue, fromText))
        fault("a parsed result and its text give different tool results");
    if (!isValidUtf8(fromValue.text))
        fault("a tool result's text is not UTF-8");

    checkListing(*reply.value, resultText, "resources");
    checkListing(*reply.value, resultText, "resourceTemplates");
    if (!isValidUtf8(formatMcpResourceContents(resultText).text))
        fault("a resource's text is not UTF-8");
    return 0;
}
