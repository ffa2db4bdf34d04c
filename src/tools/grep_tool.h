// The grep tool: searches file contents for a pattern (a small regular-expression dialect or a
// literal) in one file or a folder tree and answers with "path:line: text" lines, cut to the
// match limit and the output cap, with bracketed notices saying what was left out.
#pragma once

#include "agent/tool.h"

#include <string_view>

namespace vesk {

inline constexpr uint64_t kGrepDefaultLimit = 100;

// The tool's record: name "grep", its description and parameter schema, executeGrep, "direct",
// active.
ToolDefinition makeGrepTool();

// The execute operation. Every failure is reported in the result; it never throws.
void executeGrep(ToolResult& out, const ToolDefinition& definition, std::string_view argumentsJson,
                 const ToolContext& context);

} // namespace vesk
