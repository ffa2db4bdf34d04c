#include "tools/write_tool.h"

#include "base/json/json_document.h"
#include "platform/files.h"
#include "tools/edit_tool.h"

#include <new>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kWriteDescription =
    "Write content to a file. Creates the file if it doesn't exist, overwrites if it does. "
    "Automatically creates parent directories.";

constexpr std::string_view kWriteParameters =
    R"({"type":"object","properties":{"path":{"type":"string","description":"File path to write"},)"
    R"("content":{"type":"string","description":"Content to write to the file"}},"required":["path","content"]})";

// Everything before the last "/", trailing slashes dropped; empty when there is none.
std::string_view parentPart(std::string_view path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos)
        return {};
    std::string_view parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/')
        parent.remove_suffix(1);
    return parent;
}

void writeFile(ToolResult& out, std::string_view argumentsJson) {
    out.isError = true;
    Json args = parseJsonDocument(argumentsJson);
    if (args.is_discarded()) {
        out.text = "error: invalid JSON";
        return;
    }
    const Json* path = nullptr;
    if (args.is_object())
        if (auto it = args.find("path"); it != args.end() && it->is_string())
            path = &*it;
    if (!path) {
        out.text = "error: missing path";
        return;
    }
    auto contentIt = args.find("content");
    if (contentIt == args.end() || !contentIt->is_string()) {
        out.text = "error: missing content";
        return;
    }
    const auto& target = path->get_ref<const std::string&>();
    const auto& content = contentIt->get_ref<const std::string&>();
    // A path cut short at a NUL byte would name another file than the one asked for.
    if (target.find('\0') != std::string::npos) {
        out.text = fmtWriteError(target, errorName(Error::FileNotFound));
        return;
    }

    // A failure here is not reported: the write below names whatever is wrong.
    if (std::string_view parent = parentPart(target); !parent.empty())
        (void)makePath(std::string(parent));

    // A temporary file renamed over the target: a failed write leaves the old content whole
    // rather than a truncated file. The mode is kept and a symlink's target is written.
    auto written = writeFileAtomic(target, content);
    if (!written) {
        out.text = fmtWriteError(target, errorName(written.error()));
        return;
    }
    out.isError = false;
    out.text = "Successfully wrote " + std::to_string(content.size()) + " bytes to " + target;
}

} // namespace

void executeWrite(ToolResult& out, const ToolDefinition&, std::string_view argumentsJson,
                  const ToolContext&) {
    out = ToolResult{};
    try {
        writeFile(out, argumentsJson);
    } catch (const std::bad_alloc&) {
        // The flag already tells whether the file was written.
        out.text.clear();
    }
}

ToolDefinition makeWriteTool() {
    ToolDefinition d;
    d.name = "write";
    d.description = std::string(kWriteDescription);
    d.parameters = std::string(kWriteParameters);
    d.execute = executeWrite;
    d.exposure = "direct";
    d.active = true;
    return d;
}

} // namespace vesk
