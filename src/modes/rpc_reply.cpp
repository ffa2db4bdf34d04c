/*
 * Builds the RPC response lines as whole strings, each ending in a line feed. The three format
 * functions reserve an estimated size, let writeHead lay down the shared type, optional id and
 * command members, then append their own tail. Every text member goes through writeRpcJsonString,
 * while the data of formatRpcData is copied as given. limitedMessage keeps an error text under a
 * byte limit by dropping the detail whole.
 */
#include "modes/rpc_reply.h"

#include "base/json/json_writer.h"

namespace vesk {

void writeRpcJsonString(std::string& out, std::string_view text) {
    writeJsonString(out, text, kRpcResponseJson);
}

namespace {

void writeHead(std::string& out, const std::optional<std::string>& id, std::string_view command) {
    out.append(R"({"type":"response")");
    if (id) {
        out.append(R"(,"id":)");
        writeRpcJsonString(out, *id);
    }
    out.append(R"(,"command":)");
    writeRpcJsonString(out, command);
}

} // namespace

std::string formatRpcOk(const std::optional<std::string>& id, std::string_view command) {
    std::string out;
    // The reserve is only a size hint: escapes can make the line longer, which costs a
    // reallocation and nothing else.
    out.reserve(64 + command.size() + (id ? id->size() : 0));
    writeHead(out, id, command);
    out.append(",\"success\":true}\n");
    return out;
}

std::string formatRpcData(const std::optional<std::string>& id, std::string_view command,
                          std::string_view data) {
    std::string out;
    out.reserve(80 + command.size() + (id ? id->size() : 0) + data.size());
    writeHead(out, id, command);
    out.append(",\"success\":true,\"data\":");
    out.append(data);
    out.append("}\n");
    return out;
}

std::string formatRpcError(const std::optional<std::string>& id, std::string_view command,
                           std::string_view message) {
    std::string out;
    out.reserve(80 + command.size() + (id ? id->size() : 0) + message.size());
    writeHead(out, id, command);
    out.append(",\"success\":false,\"error\":");
    writeRpcJsonString(out, message);
    out.append("}\n");
    return out;
}

// Example: prefix "export refused: " (16 bytes), a 10-byte detail and limit 20 give 26 > 20, so
// the result is "export refused".
std::string limitedMessage(std::string_view prefix, std::string_view detail, size_t limit) {
    if (prefix.size() + detail.size() <= limit)
        return std::string(prefix) + std::string(detail);
    std::string_view bare = prefix;
    if (bare.ends_with(": "))
        bare.remove_suffix(2);
    return std::string(bare);
}

} // namespace vesk
