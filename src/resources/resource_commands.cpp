/*
 * Turns loaded prompt templates and skills into slash commands ("/name" and "/skill:name"), each
 * with a hint that leads with its source letter in brackets.
 */
#include "resources/resource_commands.h"

namespace vesk {

std::string formatSourceHint(std::string_view letter, std::string_view description) {
    // For letter "p" and description "Review code" the hint is "[p] Review code".
    std::string hint = "[";
    hint += letter;
    hint += "] ";
    hint += description;
    return hint;
}

std::vector<ResourceCommand> resourceCommandsFrom(std::span<const PromptTemplate> templates,
                                                  std::span<const Skill> skills,
                                                  std::string_view cwd) {
    std::vector<ResourceCommand> out;
    out.reserve(templates.size() + skills.size());
    for (const PromptTemplate& t : templates)
        out.push_back({"/" + t.name, formatSourceHint(t.source, t.description)});
    for (const Skill& s : skills) {
        // A plain prefix test on the path: any skill whose baseDir begins with the cwd bytes is
        // marked "p", every other "u".
        std::string_view letter = std::string_view(s.baseDir).starts_with(cwd) ? "p" : "u";
        out.push_back({"/skill:" + s.name, formatSourceHint(letter, s.description)});
    }
    return out;
}

std::vector<ResourceCommand> buildResourceCommandList(const ResourceCommandSources& sources) {
    // Without an agent directory the path points nowhere, so only project resources can load.
    std::string_view agentDir = sources.agentDir.value_or(kNoAgentDir);
    auto templates =
        loadPromptTemplates(agentDir, sources.cwd, sources.projectResourcesAllowed, sources.files);
    auto skills = loadSkills({agentDir, sources.cwd, sources.homeDir,
                              sources.projectResourcesAllowed, sources.files});
    // A skill loading failure still lists the templates.
    if (!skills)
        return resourceCommandsFrom(templates, {}, sources.cwd);
    return resourceCommandsFrom(templates, skills->skills, sources.cwd);
}

} // namespace vesk
