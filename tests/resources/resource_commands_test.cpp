// The skill and template commands offered beside the built-in slash commands.
#include <filesystem>

#include <gtest/gtest.h>

#include "resources/resource_commands.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

// Flattens each command to "command | hint" so that a whole list, in its order, can be compared in
// one expectation.
std::vector<std::string> rows(const std::vector<ResourceCommand>& commands) {
    std::vector<std::string> out;
    for (const ResourceCommand& c : commands)
        out.push_back(c.command + " | " + c.hint);
    return out;
}

TEST(ResourceCommands, EntriesFromTemplatesAndSkills) {
    // Templates with the same name are both kept, and the hint is the template's source tag in
    // brackets, then its description; an empty description leaves "[u] " with a trailing space.
    std::vector<PromptTemplate> templates{{"review", "", "Checks code", "p"},
                                          {"review", "", "Checks code", "u"},
                                          {"blank", "", "", "u"}};
    std::vector<Skill> skills{
        {"pdf", "Fill PDF forms", "/home/u/.mivo/agent/skills/pdf/SKILL.md",
         "/home/u/.mivo/agent/skills/pdf", false},
        {"lint", "Lint", "/w/proj/.mivo/skills/lint/SKILL.md", "/w/proj/.mivo/skills/lint", true},
        // Below the working directory, or merely starting with its text: the project's.
        {"inner", "I", "/w/proj/agent/skills/inner/SKILL.md", "/w/proj/agent/skills/inner", false},
        {"sibling", "S", "/w/project2/skills/s/SKILL.md", "/w/project2/skills/s", false},
    };
    // Templates come first, then skills, each in the order given. Skills are named "/skill:" plus
    // their name, and only the skill under the home folder gets [u]; the other three are tagged
    // [p].
    EXPECT_EQ(rows(resourceCommandsFrom(templates, skills, "/w/proj")),
              (std::vector<std::string>{"/review | [p] Checks code", "/review | [u] Checks code",
                                        "/blank | [u] ", "/skill:pdf | [u] Fill PDF forms",
                                        "/skill:lint | [p] Lint", "/skill:inner | [p] I",
                                        "/skill:sibling | [p] S"}));
}

TEST(ResourceCommands, LoadedFromDisk) {
    TempDir dir;
    std::string agent = dir / "agent";
    std::string cwd = dir / "proj";
    // A template's hint comes from its content's first line, "Checks code", while a skill's hint
    // comes from its frontmatter description.
    dir.write("agent/prompts/review.md", "Checks code\n$1");
    dir.write("proj/.mivo/prompts/review.md", "Project checks");
    dir.write("agent/skills/pdf/SKILL.md", "---\nname: pdf\ndescription: Fill forms\n---\n");
    dir.write("proj/.mivo/skills/lint/SKILL.md", "---\nname: lint\ndescription: Lint\n---\n");

    // With trust, the project's template comes before the user's one of the same name, while the
    // user's skill comes before the project's.
    EXPECT_EQ(rows(buildResourceCommandList({agent, cwd, {}, true})),
              (std::vector<std::string>{"/review | [p] Project checks",
                                        "/review | [u] Checks code", "/skill:pdf | [u] Fill forms",
                                        "/skill:lint | [p] Lint"}));
    // Without trust, every [p] entry disappears and the user's entries keep their order.
    EXPECT_EQ(rows(buildResourceCommandList({agent, cwd, {}, false})),
              (std::vector<std::string>{"/review | [u] Checks code",
                                        "/skill:pdf | [u] Fill forms"}));
    // Without a configuration only the project's resources can appear.
    EXPECT_EQ(rows(buildResourceCommandList({std::nullopt, cwd, {}, true})),
              (std::vector<std::string>{"/review | [p] Project checks", "/skill:lint | [p] Lint"}));
}

} // namespace
} // namespace vesk
