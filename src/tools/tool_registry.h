// Which tools a run offers the model: the tool options of the command line and the defaultTools
// setting turned into the names of the active tools, the exclusion patterns and the MCP filter.
#pragma once

#include "agent/tool.h"
#include "base/error.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The built-in names active when neither the options nor the settings say otherwise.
inline constexpr std::string_view kDefaultActiveTools[] = {"read", "bash", "edit", "write"};

// Pieces between commas, trimmed of spaces and tabs; empty pieces dropped. Views into `text`.
std::vector<std::string_view> parseCommaList(std::string_view text);

// A copy of `base`, then for every entry beginning with "+" or "-" (others are ignored): "-name"
// removes the first equal name, moving the last name into its place; "+name" appends the name
// unless present.
std::vector<std::string> applyToolsOption(std::span<const std::string> base,
                                          std::span<const std::string_view> entries);

// An exclusion or filter entry against a tool name: entries containing "*" are glob patterns,
// others must equal the name.
bool toolNameMatches(std::string_view entry, std::string_view name);

struct ToolOptionInputs {
    std::optional<std::string_view> tools;        // --tools, when given (may be empty)
    std::optional<std::string_view> excludeTools; // --exclude-tools, when given
    bool noTools = false;
    bool noBuiltinTools = false;
    // The defaultTools setting; absent: the built-in defaults.
    const std::optional<std::vector<std::string>>* defaultTools = nullptr;
};

struct ToolSelection {
    std::vector<std::string> selected; // names of the tools to activate
    std::vector<std::string> exclude;  // the --exclude-tools entries, for MCP tools too
    // Include patterns for MCP tools; absent: no include filter (an empty list lets none pass).
    std::optional<std::vector<std::string>> mcpInclude;
    bool addToolSearch = true;
    bool toolSearchSelected = false;
};

// BadTools when --tools mixes plain names with signed entries, or a signed entry holds a pattern;
// `message` is then the line to print on standard error (with its "\n").
Result<ToolSelection> selectActiveTools(const ToolOptionInputs& inputs, std::string& message);

// Every definition becomes active exactly when its name is selected.
void applyActiveTools(ToolRegistry& registry, std::span<const std::string> selected);

// tool_search is activated when selected by name, or when an inactive tool waits to be found.
bool toolSearchShouldBeActive(const ToolRegistry& registry, const ToolSelection& selection);

} // namespace vesk
