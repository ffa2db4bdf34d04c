// The one Agent of the process, built from the options, the settings, the start-up model and the
// tool registry, with the system prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/prompt_input.h"
#include "base/error.h"
#include "resources/system_prompt.h"

namespace vesk {

struct StartupContext;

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
};

// Loads the skills (always), renders their section and assembles the prompt with the project
// instruction files. Errors: OutOfMemory.
Result<std::string> prepareSystemPrompt(const SystemPromptRequest& request);

// Loads the prompt templates (the project's only for a trusted project) for the expansion of the
// initial prompt.
PromptTemplateExpander loadPromptTemplateExpander(const StartupContext& ctx);

// Fills ctx.agent. Errors of the system-prompt assembly.
Result<void> assembleAgent(StartupContext& ctx);

} // namespace vesk
