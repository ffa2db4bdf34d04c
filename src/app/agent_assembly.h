// The one Agent of the process, built from the options, the settings, the start-up model and the
// tool registry, with the system prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/prompt_input.h"
#include "base/error.h"

namespace vesk {

struct StartupContext;

// One active tool as the system prompt lists it.
struct ActiveToolEntry {
    std::string_view name;
    std::string_view description;
};

// What the system prompt is built from.
struct SystemPromptInputs {
    std::string_view cwd;
    std::string_view agentDir;
    std::vector<ActiveToolEntry> activeTools;
    std::string_view appendText;                 // empty: no addendum section
    std::optional<std::string_view> replaceText; // --system-prompt
    bool contextFiles = true;                    // false with --no-context-files
    bool projectTrusted = false;                 // project skills and templates
    std::optional<std::string_view> homeDir;
};

// The system prompt (skills, instruction files and sections).
Result<std::string> prepareSystemPrompt(const SystemPromptInputs& inputs);

// Loads the prompt templates (the project's only for a trusted project) for the expansion of the
// initial prompt.
PromptTemplateExpander loadPromptTemplateExpander(const StartupContext& ctx);

// Fills ctx.agent. Errors of the system-prompt assembly.
Result<void> assembleAgent(StartupContext& ctx);

} // namespace vesk
