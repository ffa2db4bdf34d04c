// The edit tool: targeted replacements in one existing text file, answered with the number of
// edits applied and a numbered diff. The file keeps its byte-order mark and line-ending style and
// is replaced atomically, so a failed write never leaves it cut short.
#pragma once

#include "agent/tool.h"
#include "base/error.h"

#include <string>
#include <string_view>

namespace vesk {

class BufferPool;

// The tool record: "edit", its description and schema, executeEdit with a buffer pool of its
// own, direct, active.
ToolDefinition makeEditTool();

// A call whose whole-file texts come from and go back to `pool`; without one, every text is
// allocated afresh.
void executeEdit(ToolResult& out, const ToolDefinition& definition, std::string_view argumentsJson,
                 const ToolContext& context, BufferPool& pool);
void executeEdit(ToolResult& out, const ToolDefinition& definition, std::string_view argumentsJson,
                 const ToolContext& context);

// "error: " + the message of an applyEdits error + " in " + path.
std::string fmtEditError(std::string_view path, Error error);
// "error: read " + path + ": " + errorName.
std::string fmtReadError(std::string_view path, std::string_view errorName);
// "error: write " + path + ": " + errorName; the write tool's failures read the same.
std::string fmtWriteError(std::string_view path, std::string_view errorName);
// "Successfully applied N edit(s) to " + path + "\n\n" + diff.
std::string formatEditSuccess(uint64_t editCount, std::string_view path, std::string_view diff);

} // namespace vesk
