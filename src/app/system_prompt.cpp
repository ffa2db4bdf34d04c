/*
 * Builds the run's system prompt from one request: the skills are always loaded and rendered
 * first, then the inputs are assembled alone or together with the project instruction files.
 */
#include "app/system_prompt.h"

#include "resources/skills.h"
#include "resources/skills_prompt.h"

namespace vesk {

Result<std::string> prepareSystemPrompt(const SystemPromptRequest& request) {
    auto skills =
        loadSkills({request.agentDir, request.cwd, request.homeDir, request.projectTrusted,
                    request.files});
    // A failure to load the skills ends the build with that error, and no prompt is made.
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
