// The ls tool: one folder's entries sorted by name without regard to ASCII case, "/" after
// folders, dot files included.
#pragma once

#include "agent/tool.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

inline constexpr uint64_t kLsDefaultLimit = 500;

ToolDefinition makeLsTool();

void executeLs(ToolResult& out, const ToolDefinition& definition, std::string_view argumentsJson,
               const ToolContext& context);

struct LsEntry {
    std::string name;
    bool isDir = false; // a link is never a folder here, whatever it points to
};

// Stable sort by name, "A".."Z" compared as lower case, every other byte as it is (unsigned);
// a name that is a prefix of another comes first.
void sortLsEntries(std::vector<LsEntry>& entries);

// shown + " entries limit reached. Use limit=" + next + " for more".
std::string fmtEntriesLimit(uint64_t shown, uint64_t next);

inline constexpr std::string_view kMsgEmptyDirectory = "(empty directory)";

} // namespace vesk
