/*
 * Builds the model-facing skills listing: a preamble of instructions, then an available_skills
 * block with one escaped element per skill the model may load, in input order.
 */
#include "resources/skills_prompt.h"

namespace vesk {

// Escaping these five lets names, descriptions and paths hold markup characters without ending an
// element early.
void appendXmlEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
}

std::optional<std::string> formatSkillsPrompt(std::span<const Skill> skills) {
    // A size guess to spare regrowth: 96 per skill for the element's tags, 512 for the preamble
    // and closing tag; disabled skills are counted too.
    size_t capacity = 512;
    for (const Skill& skill : skills)
        capacity += 96 + skill.name.size() + skill.description.size() + skill.filePath.size();
    std::string out;
    out.reserve(capacity);
    for (const Skill& skill : skills) {
        if (skill.disableModelInvocation)
            continue;
        // The preamble is written on the first offered skill, so out stays empty when every skill
        // is disabled and the check below returns none.
        if (out.empty())
            out = "The following skills provide specialized instructions for specific tasks."
                  "\nUse the read tool to load a skill's file when the task matches its "
                  "description."
                  "\nResolve relative paths against the skill's directory (parent of SKILL.md). "
                  "Use absolute paths in tool calls."
                  "\n\n<available_skills>";
        out += "\n  <skill>\n    <name>";
        appendXmlEscaped(out, skill.name);
        out += "</name>\n    <description>";
        appendXmlEscaped(out, skill.description);
        out += "</description>\n    <location>";
        appendXmlEscaped(out, skill.filePath);
        out += "</location>\n  </skill>";
    }
    if (out.empty())
        return std::nullopt;
    out += "\n</available_skills>";
    return out;
}

} // namespace vesk
