// Stand-in until skills, prompt templates, instruction files and the system-prompt assembly land:
// no templates; the replacement text when given, else nothing, followed by the addendum.
#include "app/agent_assembly.h"

namespace vesk {

PromptTemplateExpander loadPromptTemplateExpander(const StartupContext&) {
    return nullptr;
}

Result<std::string> prepareSystemPrompt(const SystemPromptInputs& inputs) {
    std::string prompt(inputs.replaceText.value_or(""));
    if (!inputs.appendText.empty()) {
        if (!prompt.empty())
            prompt += "\n\n";
        prompt += inputs.appendText;
    }
    return prompt;
}

} // namespace vesk
