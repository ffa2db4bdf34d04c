// The skills section of the system prompt: how the model should use skills, then one element per
// skill it may load (name, description, file location), XML-escaped.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "resources/skills.h"

namespace vesk {

// None when no skill is offered (every one has disableModelInvocation set, or there are none):
// the prompt then has no skills section at all. Skills keep their order.
std::optional<std::string> formatSkillsPrompt(std::span<const Skill> skills);

// Appends the text with &, <, >, " and ' replaced by their entities; every other byte unchanged.
void appendXmlEscaped(std::string& out, std::string_view text);

} // namespace vesk
