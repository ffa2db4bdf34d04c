// The run's system prompt: the skills, the project instruction files and the tool list, built at
// start-up (and again by a reload) from one request record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "resources/resource_file_cache.h"
#include "resources/system_prompt.h"

namespace vesk {

// What the system prompt of the run is built from (a later reload builds it again from the same).
struct SystemPromptRequest {
    std::string_view cwd;
    std::string_view agentDir;
    std::vector<ToolSummary> activeTools;        // registry order
    std::string_view appendText;                 // empty: no addendum section
    std::optional<std::string_view> replaceText; // --system-prompt
    bool contextFiles = true;                    // false with --no-context-files: none is opened
    bool projectTrusted = false;                 // project skills
    std::optional<std::string_view> homeDir;     // the home's shared skills
    ResourceFileCache* files = nullptr;          // skill files read by an earlier build
};

// Loads the skills (always), renders their section and assembles the prompt with the project
// instruction files. Errors: OutOfMemory.
Result<std::string> prepareSystemPrompt(const SystemPromptRequest& request);

} // namespace vesk
