// The start-up stages of the resources: the prompt templates for the initial prompt, and the
// system prompt with the skills and the project instruction files.
#include "app/agent_assembly.h"
#include "app/startup_context.h"
#include "resources/prompt_templates.h"
#include "resources/skills.h"
#include "resources/skills_prompt.h"
#include "resources/template_expansion.h"

namespace vesk {

PromptTemplateExpander loadPromptTemplateExpander(const StartupContext& ctx) {
    return [&ctx](std::string_view text) -> Result<std::optional<std::string>> {
        // Loaded for this one expansion and released with it; nothing is kept between uses.
        auto templates =
            loadPromptTemplates(ctx.settings.agentDir, ctx.cwd, ctx.trust.projectTrusted);
        auto expanded = expandPromptTemplate(text, templates);
        if (!expanded)
            return fail(expanded.error());
        return std::optional<std::string>(std::move(*expanded));
    };
}

Result<std::string> prepareSystemPrompt(const SystemPromptRequest& request) {
    auto skills = loadSkills(
        {request.agentDir, request.cwd, request.homeDir, request.projectTrusted});
    if (!skills)
        return fail(skills.error());
    std::optional<std::string> skillsText = formatSkillsPrompt(skills->skills);

    SystemPromptInputs inputs;
    inputs.cwd = request.cwd;
    inputs.tools = request.activeTools;
    inputs.appendSystemPrompt = request.appendText;
    inputs.systemPrompt = request.replaceText;
    if (skillsText)
        inputs.skillsPrompt = *skillsText;
    if (!request.contextFiles)
        return assembleSystemPrompt(inputs);
    return buildSystemPrompt(std::move(inputs), request.agentDir);
}

} // namespace vesk
