/*
 * Reloads skills and rebuilds the agent's system prompt from the active tools, the configured
 * append or replace text and the skills text, then rebuilds the resource command list. Any load or
 * build failure returns early, before the agent's prompt or the commands change; the command
 * reports the error by name and always ends as Done.
 */
#include "interactive/commands/reload_command.h"

#include <mutex>

#include "agent/agent.h"
#include "interactive/interactive_app.h"
#include "resources/resource_commands.h"
#include "resources/skills.h"
#include "resources/skills_prompt.h"
#include "resources/system_prompt.h"
#include "tools/tool_registry.h"
#include "views/screen.h"

namespace vesk {

namespace {

// Falls back to kNoAgentDir when settings are absent or the directory is empty.
std::string_view agentDirOf(const InteractiveApp& ia) {
    return ia.settings.present && !ia.agentDir.empty() ? std::string_view(ia.agentDir)
                                                       : kNoAgentDir;
}

// An empty userBaseDir means no home directory is searched.
std::optional<std::string_view> homeDirOf(const ProjectFacts& project) {
    if (project.userBaseDir.empty())
        return std::nullopt;
    return std::string_view(project.userBaseDir);
}

} // namespace

void rebuildResourceCommands(InteractiveApp& ia) {
    ResourceCommandSources sources;
    if (ia.settings.present && !ia.agentDir.empty())
        sources.agentDir = ia.agentDir;
    sources.cwd = ia.app.project.cwd;
    sources.homeDir = homeDirOf(ia.app.project);
    sources.projectResourcesAllowed = ia.app.project.projectResourcesAllowed;
    sources.files = &ia.resourceFiles;
    std::vector<ResourceCommand> commands = buildResourceCommandList(sources);
    // The previous command list is replaced whole, not merged.
    ia.resourceCommands = std::move(commands);
}

Result<void> reloadResources(InteractiveApp& ia) {
    // Without settings a reload is a success that changes nothing.
    if (!ia.settings.present)
        return {};
    const std::string_view agentDir = agentDirOf(ia);
    auto skills = loadSkills({agentDir, ia.app.project.cwd, homeDirOf(ia.app.project),
                              ia.app.project.projectResourcesAllowed, &ia.resourceFiles});
    if (!skills)
        return fail(skills.error());
    const std::optional<std::string> skillsText = formatSkillsPrompt(skills->skills);

    const SystemPromptOptions& options = ia.systemPromptOptions;
    SystemPromptInputs inputs;
    inputs.cwd = ia.app.project.cwd;
    if (ia.app.agent && ia.app.agent->tools) {
        ThreadRoleScope owner(ia.app.agent->owner); // a run refuses /reload: the agent is idle
        for (const ToolDefinition& tool : ia.app.agent->tools->tools)
            if (tool.active)
                inputs.tools.push_back({tool.name, tool.description});
    }
    inputs.appendSystemPrompt = options.appendText;
    if (options.replaceText)
        inputs.systemPrompt = *options.replaceText;
    if (skillsText)
        inputs.skillsPrompt = *skillsText;
    // With contextFiles set, buildSystemPrompt also reads from the agent directory; otherwise the
    // prompt is assembled from the inputs alone.
    Result<std::string> prompt = options.contextFiles
                                     ? buildSystemPrompt(std::move(inputs), agentDir)
                                     : assembleSystemPrompt(inputs);
    if (!prompt)
        return fail(prompt.error());
    if (ia.app.agent) {
        ThreadRoleScope owner(ia.app.agent->owner); // a run refuses /reload: the agent is idle
        ia.app.agent->systemPrompt = std::move(*prompt);
    }

    // Skills with disableModelInvocation are loaded but left out of the count in the note.
    size_t advertised = 0;
    for (const Skill& skill : skills->skills)
        if (!skill.disableModelInvocation)
            ++advertised;
    addNote(ia, "Reloaded resources: " + std::to_string(advertised) +
                    " skill(s) advertised in the system prompt.");
    rebuildResourceCommands(ia);
    return {};
}

CommandEnd runReloadCommand(InteractiveApp& ia, std::string_view) {
    ia.app.assertLoopThread();
    if (auto r = reloadResources(ia); !r)
        addNote(ia, "reload failed: " + std::string(errorName(r.error())));
    requestRender(ia.app);
    return CommandEnd::Done;
}

} // namespace vesk
