#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "render/escapes.h"
#include "support/temp_dir.h"
#include "views/app_fixture.h"
#include "views/startup_header.h"
#include "views/view_text.h"

namespace vesk {
namespace {

using test::plainRows;

void write(const std::string& path, std::string_view text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void skill(const std::string& dir, std::string_view name, std::string_view description = "d") {
    write(dir + "/" + std::string(name) + "/SKILL.md",
          "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) +
              "\n---\nbody\n");
}

struct HeaderFixture : test::AppFixture {
    test::TempDir dir;
    HeaderFixture() {
        app.settings.emplace();
        app.settings->agentDir = dir / "agent";
        app.cwd = dir / "project";
        std::filesystem::create_directories(app.cwd);
    }
    std::vector<std::string> header(bool expanded) {
        const std::optional<std::string> text = renderStartupHeader(app, expanded);
        EXPECT_TRUE(text);
        return plainRows(text.value_or(""));
    }
};

const std::string kSelfHelp =
    "vesk can explain its own features and look up its docs. Ask it how to use or extend vesk.";

TEST(StartupHeader, FormsByQuietness) {
    HeaderFixture f;
    // Quiet: the title alone, two emblem rows with the version after the first.
    f.app.settings->quietStartup = HeaderQuietness::Quiet;
    std::vector<std::string> rows = f.header(false);
    ASSERT_EQ(rows.size(), 3u); // two rows and the empty string after the last line feed
    EXPECT_TRUE(rows[0].ends_with("█  v0.1.0")) << rows[0]; // two spaces before the "v"
    // Apple's Terminal: the name instead of the emblem.
    f.io.env["TERM_PROGRAM"] = "Apple_Terminal";
    EXPECT_EQ(f.header(false), (std::vector<std::string>{"vesk  v0.1.0", ""}));
    f.io.env.erase("TERM_PROGRAM");

    // "header": the hints and the self-help line, no resources even when some exist.
    skill(f.app.settings->agentDir + "/skills", "alpha");
    f.app.settings->quietStartup = HeaderQuietness::Header;
    rows = f.header(false);
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 2, rows.end()),
              (std::vector<std::string>{
                  "esc interrupt · ctrl+c/ctrl+d clear/exit · / commands · ! bash · ctrl+o more",
                  "Press ctrl+o to show full startup help and loaded resources.", "", kSelfHelp,
                  ""}));
    // Expanded: everything, whatever the setting says.
    rows = f.header(true);
    EXPECT_EQ(rows[3], "escape to interrupt");
    EXPECT_EQ(rows[20], "alt+up to edit all queued messages");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "  alpha [user]"), rows.end());
}

TEST(StartupHeader, ResourceSections) {
    HeaderFixture f;
    const std::string skills = f.app.settings->agentDir + "/skills";
    for (const char* name : {"cc", "aaa", "bbbb", "dddddd"})
        skill(skills, name);
    skill(skills, "long", std::string(1100, 'x'));
    write(f.app.settings->agentDir + "/prompts/review.md", "Review it\n");
    write(f.app.settings->agentDir + "/prompts/fix.md", "Fix it\n");
    Model m;
    m.id = "m1";
    f.app.settings->models = {m};
    f.app.terminalWidth = 20; // limit 14
    std::vector<std::string> rows = f.header(false);
    const auto at = std::find(rows.begin(), rows.end(), kSelfHelp);
    ASSERT_NE(at, rows.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, rows.end()),
              (std::vector<std::string>{
                  "Model scope: m1 (ctrl+p to cycle)", "[Prompts]", "  /fix, /review", "",
                  "[Skills]", "  aaa, bbbb, cc", "  dddddd, long", "[Skill warnings]",
                  "  " + skills + "/long/SKILL.md", "    description exceeds 1024 characters (1100)",
                  "", ""}));
    // Scoped models in use name the keys instead.
    f.app.scopedModelKeys = {"a/x", "b/y"};
    f.app.scopedModelsInUse = true;
    rows = f.header(true);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Model scope: a/x, b/y (ctrl+p to cycle)"),
              rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "  /fix [u]"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "  cc [user]"), rows.end());
}

TEST(StartupHeader, ProjectScopeAndMissingSettings) {
    HeaderFixture f;
    f.app.projectResourcesAllowed = true;
    skill(f.app.cwd + "/.mivo/skills", "local");
    const std::vector<std::string> rows = f.header(true);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "  local [project]"), rows.end());
    // Without settings: the full collapsed form, looked up under no agent directory.
    f.app.settings.reset();
    const std::vector<std::string> bare = f.header(false);
    EXPECT_NE(std::find(bare.begin(), bare.end(), kSelfHelp), bare.end());
    EXPECT_NE(std::find(bare.begin(), bare.end(), "  local"), bare.end());
}

TEST(StartupHeader, ExpansionKeySwapsTheHeaderInPlace) {
    HeaderFixture f;
    App& app = f.app;
    app.toolItems.push_back({});
    app.toolItems[0].name = "bash";
    app.toolItems[0].expandedOverride = false;
    const uint64_t slot = appendTranscriptLine(app, *renderStartupHeader(app, false), {});
    app.startupHeaderSlot = slot;
    app.startupHeaderShown = true;
    const uint64_t generation = app.transcriptGeneration;
    setToolsExpanded(app, true);
    EXPECT_TRUE(app.toolsExpanded);
    EXPECT_FALSE(app.toolItems[0].expandedOverride);
    EXPECT_EQ(app.transcriptTexts[slot], *renderStartupHeader(app, true));
    EXPECT_GT(app.transcriptGeneration, generation);
    // After the view was cleared the header is gone: toggling leaves the entries alone.
    app.startupHeaderShown = false;
    const std::string before = app.transcriptTexts[slot];
    setToolsExpanded(app, false);
    EXPECT_EQ(app.transcriptTexts[slot], before);
}

} // namespace
} // namespace vesk
