// What an MCP server answers: a line of a stdio server's output, an HTTP body (one JSON value, or
// server-sent events), and the tools/list and initialize results in them. The first byte chooses
// the request id the reply is looked for under (0 to 3); the rest is the server's text.
// - a reply found over stdio and the same reply sent as an HTTP body, plain or as an event's
//   data, are read alike (the two readers of one format);
// - a result is handed on as valid JSON text;
// - every listed tool gets a full name of "mcp__", the server's name and the tool's name with
//   nothing but ASCII letters, digits and "_", and its input schema is valid JSON;
// - the server line "<name> (<version>)" is built only from strings.
#include "base/json/json_scan.h"
#include "base/utf8.h"
#include "mcp/json_rpc.h"
#include "mcp/mcp_server.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "MCP reply fault: %s\n", what);
    __builtin_trap();
}

bool usable(const JsonRpcReply& r) {
    return r.kind == JsonRpcReply::Kind::Result || r.kind == JsonRpcReply::Kind::Error;
}

bool same(const JsonRpcReply& a, const JsonRpcReply& b) {
    return a.kind == b.kind && a.text == b.text && a.resultText() == b.resultText();
}

bool nameChars(std::string_view name) {
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

void checkResult(std::string_view result) {
    if (!isValidJson(result) || !isValidUtf8(result))
        fault("a result handed on is not valid JSON");
    for (const McpTool& tool : parseToolsList("srv-1", result)) {
        if (!tool.fullName.starts_with("mcp__srv_1__") || !nameChars(tool.fullName) ||
            tool.fullName.size() != 12 + tool.name.size())
            fault("a tool's full name");
        if (!isValidJson(tool.inputSchema))
            fault("a tool's input schema is not valid JSON");
    }
    if (auto info = parseServerInfo(result); info && !info->ends_with(")"))
        fault("the server line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint64_t id = data[0] % 4;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const JsonRpcReply line = parseJsonRpcResponse(text, id);
    if (line.kind == JsonRpcReply::Kind::Result)
        checkResult(line.resultText());
    if (line.kind == JsonRpcReply::Kind::Error && !isValidUtf8(line.text))
        fault("an error message is not UTF-8");

    const JsonRpcReply body = parseSseForResponse(text, id);
    if (body.kind == JsonRpcReply::Kind::Result)
        checkResult(body.resultText());
    if (body.kind == JsonRpcReply::Kind::Neither)
        fault("a body's reply without result or error");

    // One line, read over stdio and as an HTTP body, plain and as an event's data.
    if (text.find_first_of("\r\n") == std::string_view::npos && !text.empty() &&
        text.front() == '{') {
        // A reply that cannot be read is that reply in either form; what is no reply (a
        // notification, a request of the server's) the body reader passes over.
        const JsonRpcReply expected =
            usable(line) || line.kind == JsonRpcReply::Kind::Unreadable ? line : JsonRpcReply{};
        if (!same(body, expected))
            fault("a stdio line and the same HTTP body are read differently");
        const std::string event = "event: message\ndata: " + std::string(text) + "\n\n";
        if (!same(parseSseForResponse(event, id), expected))
            fault("a stdio line and the same event's data are read differently");
    }
    return 0;
}
