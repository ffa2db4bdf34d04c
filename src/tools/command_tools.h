// Command tools: entries of the "commandTools" setting offered to the model as tools. A call runs
// the entry's command through "/bin/sh" "-c" in the working directory, with the call's arguments
// JSON on standard input, and answers with what the command printed.
#pragma once

#include "agent/tool.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// The schema of a command tool that declares none.
inline constexpr std::string_view kDefaultCommandToolSchema =
    R"({"type":"object","properties":{},"additionalProperties":false})";

// One command tool of the "commandTools" setting.
struct CommandToolConfig {
    std::string name;
    std::string command;
    std::string description;
    std::string schema{kDefaultCommandToolSchema}; // JSON-schema text
    bool operator==(const CommandToolConfig&) const = default;
};

// {name, description, schema, execute, "direct", active}. The execute operation holds its own
// copy of the entry, so a reload of the settings replaces definitions, never the command under a
// running call.
ToolDefinition commandToolDefinition(const CommandToolConfig& config);

inline constexpr int64_t kCommandToolTimeLimitNs = 120'000'000'000;

// One call of the entry's command.
ToolResult runCommandTool(const CommandToolConfig& config, std::string_view argumentsJson,
                          std::string_view cwd, int64_t timeLimitNs = kCommandToolTimeLimitNs);

} // namespace vesk
