// The slash commands that skills and prompt templates add to the built-in ones: "/" + a
// template's name and "/skill:" + a skill's name, each with a hint saying where it comes from
// ("[p] " for the project, "[u] " for the user) and what it does. The editor's completion lists
// them after the built-in commands.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resources/prompt_templates.h"
#include "resources/skills.h"

namespace vesk {

struct ResourceCommand {
    std::string command;
    std::string hint;
};

// "[" + letter + "] " + description.
std::string formatSourceHint(std::string_view letter, std::string_view description);

// The templates in list order, then every skill (those not offered to the model too). A skill
// counts as the project's when its folder text begins with the working directory text.
std::vector<ResourceCommand> resourceCommandsFrom(std::span<const PromptTemplate> templates,
                                                  std::span<const Skill> skills,
                                                  std::string_view cwd);

struct ResourceCommandSources {
    std::optional<std::string_view> agentDir; // none without a configuration: project only
    std::string_view cwd;
    std::optional<std::string_view> homeDir;
    bool projectResourcesAllowed = false;
    ResourceFileCache* files = nullptr; // files read by an earlier listing; none: all are read
};

// Loads the templates and skills from disk and lists their commands. Nothing is reported: what
// cannot be read adds no entry, and a failed skill load leaves the template entries.
std::vector<ResourceCommand> buildResourceCommandList(const ResourceCommandSources& sources);

} // namespace vesk
