// "/reload": the skills and the system prompt are built again from disk, the completion list
// follows, and the note counts only the skills the model is offered.
#include "interactive/commands/reload_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "interactive/commands/slash_commands.h"
#include "interactive/interactive_fixture.h"
#include "support/temp_dir.h"
#include "tools/tool_registry.h"

namespace vesk {
namespace {

// Creates any missing parent directories first, so a skill folder or the project's AGENTS.md can
// be written on a fresh temp tree; the stream is a temporary, so it is flushed and closed when the
// statement ends.
void writeText(const std::string& path, std::string_view text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Writes agentDir/skills/<name>/SKILL.md with a front-matter block of name and description; with
// hidden set, "disable-model-invocation: true" is added, which keeps the description out of the
// prompt while its /skill: command stays completable.
void writeSkill(const std::string& agentDir, std::string_view name, std::string_view description,
                bool hidden = false) {
    std::string text =
        "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n";
    if (hidden)
        text += "disable-model-invocation: true\n";
    text += "---\nDo it.\n";
    writeText(agentDir + "/skills/" + std::string(name) + "/SKILL.md", text);
}

// The constructor claims the loop thread for the thread-safety analysis and the destructor gives
// it back, so the tests can call loop-only code directly.
struct SCOPED_CAPABILITY ReloadFixture : test::InteractiveFixture {
    test::TempDir dir;
    // These paths read dir, so dir must stay declared above them: members are initialised in
    // declaration order.
    std::string agentDir = dir.path() + "/agent";
    std::string cwd = dir.path() + "/project";
    ToolRegistry tools;

    ReloadFixture() ACQUIRE(ia.app.loopThread) {
        std::filesystem::create_directories(cwd);
        ia.agentDir = agentDir;
        ia.app.project.cwd = cwd;
        // This marker lets a test show that a refused reload left the prompt untouched.
        agent.systemPrompt = "old prompt";
        ToolDefinition read;
        read.name = "read";
        read.description = "Reads a file";
        read.active = true;
        tools.tools.push_back(read);
        // An inactive tool, so the tests can show that only active tools reach the rebuilt prompt.
        ToolDefinition off;
        off.name = "dormant";
        off.description = "never listed";
        off.active = false;
        tools.tools.push_back(off);
        // The agent holds only a pointer, so the registry must live as long as the fixture.
        agent.tools = &tools;
    }
    // Searches resourceCommands, the completion list that a reload rebuilds.
    bool hasCommand(std::string_view command) {
        for (const auto& c : ia.resourceCommands)
            if (c.command == command)
                return true;
        return false;
    }
    ~ReloadFixture() RELEASE() {}
};

TEST(ReloadCommand, RebuildsThePromptAndTheCompletionAndCountsAdvertisedSkills) {
    ReloadFixture t;
    writeSkill(t.agentDir, "review", "Reviews the diff");
    writeSkill(t.agentDir, "deploy", "Ships it");
    writeSkill(t.agentDir, "secret", "Only by name", true);
    writeText(t.cwd + "/AGENTS.md", "Use tabs.");

    EXPECT_FALSE(runSlashCommand(t.ia, "/reload"));
    // Three skills exist, but "secret" is hidden, so the count is 2.
    EXPECT_EQ(t.transcript().back(),
              "Reloaded resources: 2 skill(s) advertised in the system prompt.");
    // The prompt belongs to the agent's owner role, which must be held to read it.
    ThreadRoleScope tAgentOwner(t.agent.owner);
    const std::string prompt = t.agent.systemPrompt;
    EXPECT_NE(prompt.find("Reviews the diff"), std::string::npos);
    EXPECT_EQ(prompt.find("Only by name"), std::string::npos);
    EXPECT_NE(prompt.find("Use tabs."), std::string::npos);
    EXPECT_NE(prompt.find("Reads a file"), std::string::npos);
    EXPECT_EQ(prompt.find("never listed"), std::string::npos);
    EXPECT_TRUE(t.hasCommand("/skill:secret"));

    // A skill rewritten since the last scan is read again; one removed is gone.
    writeSkill(t.agentDir, "review", "Reviews the staged changes");
    std::filesystem::remove_all(t.agentDir + "/skills/deploy");
    // Calls the reload directly; it succeeds when the optional-like result holds a value.
    ASSERT_TRUE(reloadResources(t.ia).has_value());
    EXPECT_NE(t.agent.systemPrompt.find("Reviews the staged changes"), std::string::npos);
    EXPECT_EQ(t.agent.systemPrompt.find("Ships it"), std::string::npos);
    EXPECT_FALSE(t.hasCommand("/skill:deploy"));
    EXPECT_EQ(t.transcript().back(),
              "Reloaded resources: 1 skill(s) advertised in the system prompt.");
}

TEST(ReloadCommand, KeepsTheCommandLinePartsOfThePrompt) {
    ReloadFixture t;
    writeText(t.cwd + "/AGENTS.md", "Use tabs.");
    // The appended text is kept, and with context files off AGENTS.md is left out even though it
    // exists.
    t.ia.systemPromptOptions.appendText = "Always answer in French.";
    t.ia.systemPromptOptions.contextFiles = false;
    ASSERT_TRUE(reloadResources(t.ia).has_value());
    ThreadRoleScope tAgentOwner(t.agent.owner);
    EXPECT_NE(t.agent.systemPrompt.find("Always answer in French."), std::string::npos);
    EXPECT_EQ(t.agent.systemPrompt.find("Use tabs."), std::string::npos);

    // Replace text goes to the front of the rebuilt prompt.
    t.ia.systemPromptOptions.replaceText = "You are a parrot.";
    ASSERT_TRUE(reloadResources(t.ia).has_value());
    EXPECT_TRUE(t.agent.systemPrompt.starts_with("You are a parrot.")) << t.agent.systemPrompt;
}

TEST(ReloadCommand, WithoutSettingsNothingIsReloaded) {
    ReloadFixture t;
    writeSkill(t.agentDir, "review", "Reviews the diff");
    // Without settings, /reload changes nothing and adds no note.
    t.ia.settings.present = false;
    EXPECT_FALSE(runSlashCommand(t.ia, "/reload"));
    ThreadRoleScope tAgentOwner(t.agent.owner);
    EXPECT_EQ(t.agent.systemPrompt, "old prompt");
    EXPECT_TRUE(t.transcript().empty());
}

} // namespace
} // namespace vesk
