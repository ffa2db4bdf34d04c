// The find tool: files by glob pattern below a folder, as paths relative to it, one per line.
#pragma once

#include "agent/tool.h"

#include <cstdint>
#include <string>

namespace vesk {

inline constexpr uint64_t kFindDefaultLimit = 1000;

ToolDefinition makeFindTool();

void executeFind(ToolResult& out, const ToolDefinition& definition, std::string_view argumentsJson,
                 const ToolContext& context);

// shown + " results limit reached. Use limit=" + next + " for more, or refine pattern".
std::string fmtResultsLimit(uint64_t shown, uint64_t next);

inline constexpr std::string_view kMsgNoFilesFound = "No files found matching pattern";

} // namespace vesk
