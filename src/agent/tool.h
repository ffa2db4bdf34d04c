// The contract between the program and every tool it offers the model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Io;
struct ToolDefinition;
struct ToolRegistry;

// What a running tool may use. The agent keeps a template; every call gets a copy with its own
// onUpdate.
struct ToolContext {
    Io* io = nullptr;
    std::string cwd = ".";
    // The registry the call was dispatched from (tool_search reads it and switches tools on);
    // null when the call runs outside an agent.
    ToolRegistry* registry = nullptr;
    // Long-running tools poll it (the agent's abort flag).
    std::function<bool()> isAborted;
    // Reports partial output so far; may be empty.
    std::function<void(std::string_view chunk)> onUpdate;

    bool aborted() const { return isAborted && isAborted(); }
};

// The outcome of one call. A tool reports failure in `text`, beginning "error: ", with isError.
struct ToolResult {
    std::string text;
    uint64_t durationMs = 0; // tools leave it 0; the caller measures
    std::optional<std::string> imageData;     // base64
    std::optional<std::string> imageMimeType;
    bool isError = false;
};

// May be called from several threads at once.
using ToolExecuteFn = std::function<void(ToolResult& out, const ToolDefinition& definition,
                                         std::string_view argumentsJson, const ToolContext& context)>;

struct ToolDefinition {
    std::string name;        // compared byte for byte
    std::string description; // offered to the model
    std::string parameters;  // JSON-schema text, offered unchanged
    ToolExecuteFn execute;
    std::string exposure = "direct"; // "direct", "deferred", "codemode", "model-only"
    bool active = false;
};

// The one list of tools in the process, in registration order.
struct ToolRegistry {
    std::vector<ToolDefinition> tools;

    // The first definition with this exact name, whatever its active flag.
    const ToolDefinition* find(std::string_view name) const {
        for (const auto& t : tools)
            if (t.name == name)
                return &t;
        return nullptr;
    }
    ToolDefinition* find(std::string_view name) {
        for (auto& t : tools)
            if (t.name == name)
                return &t;
        return nullptr;
    }
};

} // namespace vesk
