// A stdio MCP server's whole output, end to end: the input is what the server writes (a child
// that prints it and exits), and the client connects to it through its reply loop (initialize,
// the notification, tools/list). Whatever the output:
// - the connect ends, connected or with an error, once the output has ended;
// - a connected server shows so, or as ended once its process has ended;
// - a connected server's tools have full names of "mcp__", the server's name and the tool's name
//   with nothing but ASCII letters, digits and "_", and input schemas that are valid JSON;
// - the tools it keeps are those of the tools/list reply that reader finds in the same lines.
#include "base/json/json_scan.h"
#include "mcp/json_rpc.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_server.h"
#include "platform/files.h"
#include "platform/io.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "MCP stdio fault: %s\n", what);
    __builtin_trap();
}

const std::string& outputPath() {
    static const std::string path =
        tempDirectory() + "/vesk-fuzz-mcp-stdio-" + std::to_string(::getpid()) + ".out";
    return path;
}

// The reply to request `id` among the server's lines from `output` on, as a stdio reader finds
// it (the first line that is a reply to it; lines before it are passed over), and where the
// lines after it start.
std::optional<JsonRpcReply> replyIn(std::string_view& output, uint64_t id) {
    while (!output.empty()) {
        const size_t lf = output.find('\n');
        const std::string_view line = output.substr(0, lf);
        output = lf == std::string_view::npos ? std::string_view() : output.substr(lf + 1);
        JsonRpcReply reply = parseJsonRpcResponse(line, id);
        if (reply.kind != JsonRpcReply::Kind::NotReply)
            return reply;
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    if (!writeFileAtomic(outputPath(), output))
        fault("cannot write the server's output");

    McpServerConfig config;
    config.name = "srv";
    config.command = "/bin/cat";
    config.args = {outputPath()};
    McpLimits limits;
    limits.handshakeMs = 5'000;
    McpServer server(systemIo(), config, "", limits);
    const bool connected = server.connect(config);
    const McpServerStatus status = server.status();
    if (!connected) {
        if (!status.tools.empty())
            fault("tools without a connection");
        return 0;
    }
    // The child (cat) exits once it has written the output, and a server whose process has ended
    // shows as ended, without tools, from then on: what it kept can be looked at only before.
    if (!status.connected) {
        if (!status.ended || !status.tools.empty())
            fault("a connected server shown neither connected nor ended");
        return 0;
    }
    for (const McpTool& tool : status.tools) {
        if (!tool.fullName.starts_with("mcp__srv__"))
            fault("a tool's full name");
        for (char c : tool.fullName)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_'))
                fault("a tool's full name has a byte other than letters, digits and _");
        if (!isValidJson(tool.inputSchema))
            fault("a tool's input schema is not valid JSON");
    }
    // initialize was request 1, tools/list request 2, read from where the first reply ended.
    std::string_view rest = output;
    const auto init = replyIn(rest, 1);
    const auto list = replyIn(rest, 2);
    if (!init || init->kind != JsonRpcReply::Kind::Result || !list ||
        list->kind != JsonRpcReply::Kind::Result)
        fault("connected without the replies in the output");
    const std::vector<McpTool> expected = parseToolsList("srv", *list->value);
    if (expected.size() != status.tools.size())
        fault("the tools kept are not those listed");
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i].fullName != status.tools[i].fullName ||
            expected[i].inputSchema != status.tools[i].inputSchema ||
            expected[i].description != status.tools[i].description)
            fault("a tool kept is not the one listed");
    return 0;
}
