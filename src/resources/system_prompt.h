// The system prompt the agent sends with every request: a fixed introduction (or the user's
// replacement for it), then named sections for the tools, working rules, skills, an addendum,
// the project instruction files and the working directory. Built at start-up (and again on a
// reload) from what exists at that moment: tools registered later, such as an MCP server's, are
// listed from the next build on.
//
// Project instruction files: in each folder the first readable of AGENTS.override.md, AGENTS.md
// and CLAUDE.md; the agent directory's first, then those of the working directory and every
// parent up to "/", outermost first. Read afresh on every build, nothing cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesk {

// One project instruction file.
struct ContextFile {
    std::string path;    // the folder and the name joined with "/", shown in the prompt as is
    std::string content; // at most kContextFileLimit bytes, a leading UTF-8 byte-order mark dropped
};

// One active tool as the tools section lists it.
struct ToolSummary {
    std::string_view name;
    std::string_view description;
};

struct SystemPromptInputs {
    std::string_view cwd;
    std::vector<ToolSummary> tools;                // registry order, active tools only
    std::string_view appendSystemPrompt;           // empty: no addendum section
    std::optional<std::string_view> systemPrompt;  // replaces introduction, tools and rules
    std::vector<ContextFile> contextFiles;         // prompt order
    std::optional<std::string_view> skillsPrompt;  // none: no skills section
};

// A longer instruction file is cut at this many bytes, without notice.
inline constexpr size_t kContextFileLimit = 262144;

// The first instruction file of one folder that can be read, or none. `buffer` is the caller's,
// reused from read to read. A folder's empty file counts as found and hides the later names.
std::optional<ContextFile> readContextFile(std::string_view folder, std::string& buffer);

// The agent directory's file, then the files from "/" down to the working directory; a file
// whose path (compared as text) was already taken is not taken again.
std::vector<ContextFile> collectContextFiles(std::string_view agentDir, std::string_view cwd);

// The prompt text; opens no file. Errors: OutOfMemory.
Result<std::string> assembleSystemPrompt(const SystemPromptInputs& inputs);

// Collects the instruction files into the inputs, then assembles. Errors: OutOfMemory.
Result<std::string> buildSystemPrompt(SystemPromptInputs inputs, std::string_view agentDir);

} // namespace vesk
