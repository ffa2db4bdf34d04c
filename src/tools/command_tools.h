// Command tools: entries of the "commandTools" setting offered to the model as tools. A call runs
// the entry's command through "/bin/sh" "-c" in the working directory, with the call's arguments
// JSON on standard input, and answers with what the command printed.
#pragma once

#include "agent/tool.h"
#include "app/settings.h"

#include <memory>
#include <string_view>
#include <vector>

namespace vesk {

// The list runCommandTool looks commands up in (replaced whole when project resources reload).
void setCommandToolConfigs(std::vector<CommandToolConfig> configs);
std::shared_ptr<const std::vector<CommandToolConfig>> commandToolConfigs();

// {name, description, schema, runCommandTool, "direct", active}.
ToolDefinition commandToolDefinition(const CommandToolConfig& config);

// The execute operation of every command tool: finds its command by the definition's name.
void runCommandTool(ToolResult& out, const ToolDefinition& definition,
                    std::string_view argumentsJson, const ToolContext& context);

inline constexpr int64_t kCommandToolTimeLimitNs = 120'000'000'000;

// The whole run for one entry; what runCommandTool does after the lookup.
ToolResult runCommandToolConfig(const CommandToolConfig& config, std::string_view argumentsJson,
                                std::string_view cwd,
                                int64_t timeLimitNs = kCommandToolTimeLimitNs);

} // namespace vesk
