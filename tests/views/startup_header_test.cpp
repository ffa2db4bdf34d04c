#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "render/escapes.h"
#include "support/cpu_clock.h"
#include "support/temp_dir.h"
#include "views/app_fixture.h"
#include "views/startup_header.h"
#include "views/tool_item.h"
#include "views/transcript_layout.h"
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

struct SCOPED_CAPABILITY HeaderFixture : test::AppFixture {
    test::TempDir dir;
    HeaderFixture() ACQUIRE(app.loopThread) {
        app.view.settings.emplace();
        app.view.settings->agentDir = dir / "agent";
        app.project.cwd = dir / "project";
        std::filesystem::create_directories(app.project.cwd);
    }
    std::vector<std::string> header(bool expanded) REQUIRES(app.loopThread) {
        const std::optional<std::string> text = renderStartupHeader(app, expanded);
        EXPECT_TRUE(text);
        return plainRows(text.value_or(""));
    }
    ~HeaderFixture() RELEASE() {}
};

const std::string kSelfHelp =
    "vesk can explain its own features and look up its docs. Ask it how to use or extend vesk.";

TEST(StartupHeader, FormsByQuietness) {
    HeaderFixture f;
    // Quiet: the title alone, two emblem rows with the version after the first.
    f.app.view.settings->quietStartup = HeaderQuietness::Quiet;
    std::vector<std::string> rows = f.header(false);
    ASSERT_EQ(rows.size(), 3u); // two rows and the empty string after the last line feed
    EXPECT_TRUE(rows[0].ends_with("█  v0.1.0")) << rows[0]; // two spaces before the "v"
    // Apple's Terminal: the name instead of the emblem.
    f.io.env["TERM_PROGRAM"] = "Apple_Terminal";
    EXPECT_EQ(f.header(false), (std::vector<std::string>{"vesk  v0.1.0", ""}));
    f.io.env.erase("TERM_PROGRAM");

    // "header": the hints and the self-help line, no resources even when some exist.
    skill(f.app.view.settings->agentDir + "/skills", "alpha");
    f.app.view.settings->quietStartup = HeaderQuietness::Header;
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
    const std::string skills = f.app.view.settings->agentDir + "/skills";
    for (const char* name : {"cc", "aaa", "bbbb", "dddddd"})
        skill(skills, name);
    skill(skills, "long", std::string(1100, 'x'));
    write(f.app.view.settings->agentDir + "/prompts/review.md", "Review it\n");
    write(f.app.view.settings->agentDir + "/prompts/fix.md", "Fix it\n");
    Model m;
    m.id = "m1";
    f.app.view.settings->models = {m};
    f.app.terminal.width = 20; // limit 14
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
    f.app.project.scopedModelKeys = {"a/x", "b/y"};
    f.app.project.scopedModelsInUse = true;
    rows = f.header(true);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Model scope: a/x, b/y (ctrl+p to cycle)"),
              rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "  /fix [u]"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "  cc [user]"), rows.end());
}

TEST(StartupHeader, ProjectScopeAndMissingSettings) {
    HeaderFixture f;
    f.app.project.projectResourcesAllowed = true;
    skill(f.app.project.cwd + "/.mivo/skills", "local");
    const std::vector<std::string> rows = f.header(true);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "  local [project]"), rows.end());
    // Without settings: the full collapsed form, looked up under no agent directory.
    f.app.view.settings.reset();
    const std::vector<std::string> bare = f.header(false);
    EXPECT_NE(std::find(bare.begin(), bare.end(), kSelfHelp), bare.end());
    EXPECT_NE(std::find(bare.begin(), bare.end(), "  local"), bare.end());
}

TEST(StartupHeader, ExpansionKeySwapsTheHeaderInPlace) {
    HeaderFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    app.transcript.toolItems.push_back({});
    app.transcript.toolItems[0].name = "bash";
    app.transcript.toolItems[0].expandedOverride = false;
    const uint64_t slot =
        appendTranscriptLine(app.transcript, *renderStartupHeader(app, false), {});
    app.transcript.startupHeaderSlot = slot;
    app.transcript.startupHeaderShown = true;
    const uint64_t generation = app.transcript.generation;
    setToolsExpanded(app, true);
    EXPECT_TRUE(app.view.toolsExpanded);
    EXPECT_FALSE(app.transcript.toolItems[0].expandedOverride);
    EXPECT_EQ(app.transcript.texts[slot], *renderStartupHeader(app, true));
    EXPECT_GT(app.transcript.generation, generation);
    // After the view was cleared the header is gone: toggling leaves the entries alone.
    app.transcript.startupHeaderShown = false;
    const std::string before = app.transcript.texts[slot];
    setToolsExpanded(app, false);
    EXPECT_EQ(app.transcript.texts[slot], before);
}

// An Io whose monotonic clock moves a millisecond at each reading: a frame's budget for drawing
// tool blocks runs out after a dozen of them.
struct TickingIo : FakeIo {
    int64_t monotonicNs() override { return monoNs += 1'000'000; }
};

// `count` finished shell calls, each a block of its own, with entries between them.
template <typename Clock> struct SCOPED_CAPABILITY ToolsFixture {
    Clock io;
    App app{io, [](std::string_view) {
            }};
    ThreadRoleScope loopRole{app.loopThread}; // the test's thread plays the role at run time
    explicit ToolsFixture(size_t count, bool drawn = true) ACQUIRE(app.loopThread) {
        app.terminal.width = 60;
        app.terminal.height = 24;
        for (size_t i = 0; i < count; ++i) {
            appendTranscriptLine(app.transcript, "note " + std::to_string(i), {});
            ToolItem item;
            item.id = "t" + std::to_string(i);
            item.name = "bash";
            item.arguments = R"({"command":"make"})";
            item.result = "1\n2\n3\n4\n5\n6\n7\n8";
            item.running = false;
            app.transcript.toolItems.push_back(std::move(item));
            if (drawn) {
                renderToolItem(app, i);
            } else {
                app.transcript.toolItems[i].transcriptSlot =
                    appendTranscriptLine(app.transcript, "not drawn yet", {});
            }
        }
    }
    ~ToolsFixture() RELEASE() {}
    std::vector<std::string> frame() REQUIRES(app.loopThread) {
        std::vector<std::string> rows;
        renderTranscriptEntries(app, rows, 20);
        return rows;
    }
};

// ctrl+o draws the blocks on screen at once and the others a share per frame, nearest first; the
// window keeps showing the same rows while the blocks above it change their height.
TEST(ToolExpansion, BlocksAreDrawnFromTheWindowOutwards) {
    ToolsFixture<TickingIo> f(120);
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    f.frame();
    // The window well inside, not following, its first row a note.
    setScrollOffset(app.navigation.scroll, app.render.layout.itemFirstRows[2 * 60], false, false,
                    0);
    const std::vector<std::string> shown = f.frame();
    ASSERT_EQ(test::plain(shown[0]), "note 60");
    setToolsExpanded(app, true);
    EXPECT_FALSE(app.render.staleToolItems.empty());
    const std::vector<std::string> after = f.frame();
    EXPECT_EQ(after[0], shown[0]);
    // The blocks on screen are drawn expanded already: all eight output lines.
    std::string text;
    for (const std::string& row : after)
        text += test::plain(row) + "\n";
    EXPECT_NE(text.find("\n 1\n 2\n 3\n"), std::string::npos) << text;
    while (!app.render.staleToolItems.empty()) {
        redrawQueuedToolItems(app, kFrameRedrawBudgetNs);
        EXPECT_EQ(f.frame(), after);
    }
    for (uint64_t i = 0; i < app.transcript.toolItems.size(); ++i)
        ASSERT_EQ(app.transcript.texts[*app.transcript.toolItems[i].transcriptSlot],
                  buildToolItemText(app, i));
}

// A session keeps every tool block, so a block's text holds no spaces to the width: at 200
// columns they were most of its bytes, and each ctrl+o left the old copies as holes the new ones
// did not fit (tens of megabytes over 50,000 entries). The frame draws every row as before.
TEST(ToolExpansion, BlocksKeepNoPaddingYetDrawFullWidth) {
    std::vector<size_t> kept;
    for (const uint64_t width : {60, 1000}) {
        ToolsFixture<FakeIo> f(1);
        App& app = f.app;
        ThreadRoleScope loop(app.loopThread);
        app.terminal.width = width;
        renderToolItem(app, 0);
        const std::string& text = app.transcript.texts.at(*app.transcript.toolItems[0].transcriptSlot);
        kept.push_back(text.size());

        ToolViewInput input;
        input.name = "bash";
        input.arguments = app.transcript.toolItems[0].arguments;
        input.result = app.transcript.toolItems[0].result;
        ToolRenderContext context;
        context.width = width;
        std::vector<std::string> padded{"note 0"};
        for (const std::string& row : test::splitRows(renderToolView(input, context)))
            padded.push_back(row);
        std::vector<std::string> rows;
        renderTranscriptEntries(app, rows, padded.size());
        EXPECT_EQ(rows, padded);
        std::optional<std::string> copied = transcriptRowText(app, 3);
        ASSERT_TRUE(copied);
        EXPECT_EQ(*copied, padded[3]);
    }
    // Wider rows cost the digits of their fill, not their columns.
    EXPECT_LT(kept[1], kept[0] + kept[0] / 2);
}

// A long session: the key costs the blocks on screen, not the tens of thousands above them (which
// took most of a second to draw again).
TEST(ToolExpansion, ToggleInALongSessionIsQuick) {
    ToolsFixture<FakeIo> f(20000, false);
    App app(systemIo(), [](std::string_view) {});
    ThreadRoleScope appLoop(app.loopThread);
    std::swap(app.transcript.toolItems, f.app.transcript.toolItems);
    for (const std::string& t : f.app.transcript.texts)
        appendTranscriptLine(app.transcript, t, {});
    app.terminal.width = 60;
    app.terminal.height = 24;
    std::vector<std::string> rows;
    renderTranscriptEntries(app, rows, 20);
    const auto start = test::ProcessCpuClock::now();
    setToolsExpanded(app, true);
    rows.clear();
    renderTranscriptEntries(app, rows, 20);
    const auto elapsed = test::ProcessCpuClock::now() - start;
    EXPECT_FALSE(app.render.staleToolItems.empty());
    // Processor time, generous for the sanitizers.
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
}

} // namespace
} // namespace vesk
