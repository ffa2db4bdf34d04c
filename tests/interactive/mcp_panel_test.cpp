// The /mcp panel against the fixture MCP server: the list's order and texts, the server actions
// with what they change in mcp.json, the registry and the running server, and the refusals.
#include "interactive/commands/full_overlays.h"
#include "interactive/commands/mcp_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "interactive/commands/slash_commands.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_fixture.h"
#include "interactive/interactive_loop.h"
#include "interactive/key_dispatch.h"
#include "interactive/prompt_run.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_startup.h"
#include "support/mcp_servers.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/tool_registry.h"

namespace vesk {
namespace {

McpServerConfig fixture(std::string name, std::vector<std::string> modes = {}) {
    const std::vector<std::string> argv = test::fixtureServerCommand(modes);
    McpServerConfig c;
    c.name = std::move(name);
    c.command = argv.front();
    c.args.assign(argv.begin() + 1, argv.end());
    return c;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct SCOPED_CAPABILITY PanelFixture : test::InteractiveFixture {
    test::TempDir dir;
    ToolRegistry tools;
    std::unique_ptr<McpStartup> startup;

    PanelFixture() ACQUIRE(ia.app.loopThread) {
        ia.agentDir = dir.path();
        ia.app.project.cwd = dir.path() + "/project";
        agent.tools = &tools;
    }
    // Starts the servers as start-up does and waits for their connects when asked to.
    void start(std::vector<McpServerConfig> configs, bool wait = true, int64_t tickMs = 1000)
        REQUIRES(ia.app.loopThread) {
        McpLaunch launch;
        launch.configs = std::move(configs);
        launch.limits.watchdogTickMs = tickMs;
        startup = std::make_unique<McpStartup>(systemIo(), std::move(launch));
        ia.services.mcp = startup.get();
        {
            ThreadRoleScope owner(agent.owner);
            agent.toolSync = [mcp = startup.get()](ToolRegistry& registry) {
                mcp->syncRegistry(registry);
            };
        }
        if (wait) {
            startup->join();
            passToolGate(ia);
        }
    }
    // A key, and the tool gate the loop's pass then passes.
    void key(KeyEvent event) REQUIRES(ia.app.loopThread) {
        LoopEvent e;
        e.key = event;
        ASSERT_TRUE(fullOverlayKeys(ia, e));
        passToolGate(ia);
    }
    void enter() REQUIRES(ia.app.loopThread) { key(KeyEvent::of(KeyCode::Enter)); }
    void escape() REQUIRES(ia.app.loopThread) { key(KeyEvent::of(KeyCode::Escape)); }
    // Moves the selection to the row with that key and confirms it.
    void choose(std::string_view rowKey) REQUIRES(ia.app.loopThread) {
        const auto& rows = ia.app.overlay.overlayRows;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].key == rowKey) {
                ia.app.overlay.selectedIndex = i;
                enter();
                return;
            }
        ADD_FAILURE() << "no row " << rowKey;
    }
    std::vector<std::string> rowTexts() REQUIRES(ia.app.loopThread) {
        std::vector<std::string> out;
        for (const auto& r : ia.app.overlay.overlayRows)
            out.push_back(r.label + " | " + r.detail);
        return out;
    }
    bool registered(std::string_view name) { return tools.find(name) != nullptr; }
    // What the loop's passes do until every connect asked for has ended: they apply its end.
    void settleConnects() REQUIRES(ia.app.loopThread) {
        ASSERT_TRUE(test::waitUntil(
            [&] {
                ia.app.assertLoopThread();
                applyInbox(ia);
                passToolGate(ia);
                return !ia.mcpConnects.reload.running() &&
                       std::none_of(ia.mcpConnects.servers.begin(), ia.mcpConnects.servers.end(),
                                    [](const auto& job) { return job.second.running(); });
            },
            30000));
    }
    ~PanelFixture() RELEASE() {}
};

TEST(McpPanel, ListsFailingThenDisabledThenConnectedServersWithTheirState) {
    PanelFixture t;
    auto beta = fixture("beta");
    beta.enabled = false;
    auto gamma = fixture("gamma");
    gamma.command = "/nx";
    auto ab = fixture("ab");
    ab.exposure = "direct";
    ab.scope = "project";
    t.start({fixture("alpha"), beta, gamma, ab});
    EXPECT_FALSE(runSlashCommand(t.ia, "/mcp"));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::McpServers);
    const std::string dot = " \xc2\xb7 ";
    EXPECT_EQ(t.rowTexts(),
              (std::vector<std::string>{
                  R"(gamma | failed: cannot start "/nx": No such file or directory)" + dot +
                      "codemode" + dot + "global",
                  "beta | disabled" + dot + "codemode" + dot + "global",
                  "alpha | connected" + dot + "3 tools" + dot + "codemode" + dot + "global",
                  "ab | connected" + dot + "3 tools" + dot + "direct" + dot + "project"}));

    // Enter opens the server; Escape from anywhere below goes back to the list, then closes.
    t.choose("alpha");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::McpServer);
    EXPECT_EQ(t.rowTexts(),
              (std::vector<std::string>{"Tools | 3 offered", "Reconnect | ", "Exposure | codemode",
                                        "Disable | saved to mcp.json"}));
    t.choose("tools");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::McpTools);
    EXPECT_EQ(t.rowTexts().front(), "echo | Echoes the message");
    t.enter();
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::McpServer);
    t.choose("tools");
    t.escape();
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::McpServers);
    t.escape();
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
}

// The line of the server page's header that tells its state.
std::string stateLine(PanelFixture& t) REQUIRES(t.ia.app.loopThread) {
    std::vector<std::string> header;
    renderMcpOverlayHeader(t.ia, header);
    for (const std::string& line : header)
        if (line.find("State: ") != std::string::npos)
            return line.substr(line.find("State: "), line.rfind("\x1b[0m") - line.find("State: "));
    return "(no state line)";
}

// A server whose process ended since it connected is disconnected, with how it ended, and a
// server that could not start says why: the same in the list and on the server's page.
TEST(McpPanel, AnEndedOrFailedServerShowsWhyAlikeInTheListAndOnItsPage) {
    PanelFixture t;
    auto gone = fixture("gone");
    gone.command = "/nonexistent/server";
    t.start({fixture("quits", {"exit-listed"}), gone});
    auto quits = t.startup->manager()->findServer("quits");
    ASSERT_TRUE(test::waitUntil([&] { return quits->status().ended; }));
    runSlashCommand(t.ia, "/mcp");
    const std::string dot = " \xc2\xb7 ";
    const std::string tail = dot + "codemode" + dot + "global";
    const std::string ended = "disconnected: exited with status 3: fixture: done listing";
    const std::string failed =
        R"(failed: cannot start "/nonexistent/server": No such file or directory)";
    // A state too long for the row keeps its start, and the exposure and scope stay in sight.
    EXPECT_EQ(t.rowTexts(),
              (std::vector<std::string>{"quits | " + ended + tail,
                                        "gone | " + failed.substr(0, 80 - tail.size() - 3) +
                                            "\xe2\x80\xa6" + tail}));

    t.choose("quits");
    EXPECT_EQ(stateLine(t), "State: " + ended);
    EXPECT_EQ(t.rowTexts(), (std::vector<std::string>{"Reconnect | ", "Exposure | codemode",
                                                      "Disable | saved to mcp.json"}));
    t.escape();
    t.choose("gone");
    EXPECT_EQ(stateLine(t), "State: " + failed);
}

TEST(McpPanel, DisableAndEnableChangeTheServerTheRegistryAndMcpJson) {
    PanelFixture t;
    ASSERT_TRUE(writeFileAtomic(globalMcpJsonPath(t.dir.path()),
                                R"({"mcpServers":{"fx":{"command":"x","keep":1}}})"));
    t.start({fixture("fx")});
    ASSERT_TRUE(t.registered("mcp__fx__echo"));
    runSlashCommand(t.ia, "/mcp");
    t.choose("fx");
    t.choose("disable");
    auto server = t.startup->manager()->findServer("fx");
    EXPECT_FALSE(server->connected());
    EXPECT_FALSE(t.registered("mcp__fx__echo"));
    EXPECT_EQ(t.transcript().back(), "fx disabled");
    EXPECT_EQ(readText(globalMcpJsonPath(t.dir.path())),
              R"({"mcpServers":{"fx":{"command":"x","keep":1,"enabled":false}}})");
    EXPECT_EQ(t.rowTexts(), (std::vector<std::string>{"Enable | saved to mcp.json"}));

    t.choose("enable");
    t.settleConnects();
    EXPECT_TRUE(server->connected());
    EXPECT_TRUE(t.registered("mcp__fx__echo"));
    EXPECT_EQ(t.transcript().back(), "fx connected");
    EXPECT_EQ(readText(globalMcpJsonPath(t.dir.path())),
              R"({"mcpServers":{"fx":{"command":"x","keep":1,"enabled":true}}})");

    t.choose("reconnect");
    EXPECT_FALSE(t.registered("mcp__fx__echo")); // the server is closed while it connects
    t.settleConnects();
    EXPECT_EQ(t.transcript().back(), "fx connected (3 tools)");
    EXPECT_TRUE(t.registered("mcp__fx__add"));
}

TEST(McpPanel, AFailedMcpJsonUpdateIsReportedAndTheServerStillChanges) {
    PanelFixture t;
    t.start({fixture("fx")});
    runSlashCommand(t.ia, "/mcp");
    t.choose("fx");
    t.choose("disable"); // the user file does not exist: no entry to update
    const auto notes = t.transcript();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[notes.size() - 2], "fx disabled");
    EXPECT_EQ(notes.back(),
              "Could not save to " + globalMcpJsonPath(t.dir.path()) + ": it has no entry for fx");
    EXPECT_FALSE(t.startup->manager()->findServer("fx")->connected());

    ASSERT_TRUE(writeFileAtomic(globalMcpJsonPath(t.dir.path()), R"({"mcpServers":{"fx":)"));
    t.choose("enable"); // saved, or not, at once; the connect goes on
    EXPECT_EQ(t.transcript().back(),
              "Could not save to " + globalMcpJsonPath(t.dir.path()) + ": InvalidJson");
    EXPECT_EQ(readText(globalMcpJsonPath(t.dir.path())), R"({"mcpServers":{"fx":)");
    t.settleConnects();
    EXPECT_TRUE(t.startup->manager()->findServer("fx")->connected());
}

TEST(McpPanel, ExposureChoiceRegistersTheToolsAnewAndIsSaved) {
    PanelFixture t;
    ASSERT_TRUE(writeFileAtomic(globalMcpJsonPath(t.dir.path()),
                                R"({"mcpServers":{"fx":{"command":"x"}}})"));
    t.start({fixture("fx")});
    runSlashCommand(t.ia, "/mcp");
    t.choose("fx");
    t.choose("exposure");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::McpExposure);
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 0u);
    EXPECT_EQ(t.rowTexts().front(), "\xe2\x9c\x93 codemode | not declared; tool_search loads them");

    t.choose("direct");
    EXPECT_TRUE(t.tools.find("mcp__fx__echo")->active);
    EXPECT_EQ(t.transcript().back(), "fx exposure set to direct");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::McpServer);

    t.choose("exposure");
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 1u);
    t.choose("hidden");
    EXPECT_FALSE(t.registered("mcp__fx__echo"));
    EXPECT_EQ(readText(globalMcpJsonPath(t.dir.path())),
              R"({"mcpServers":{"fx":{"command":"x","exposure":"hidden"}}})");
}

TEST(McpPanel, ConnectsAreRefusedWhileStartUpRunsAndBoundedAfterwards) {
    PanelFixture t;
    // 31 waits of 100 ms: start-up gives up on the slow server after about 3 s.
    t.start({fixture("slow", {"slow-init"})}, false, 100);
    while (t.startup->manager()->servers().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runSlashCommand(t.ia, "/mcp");
    EXPECT_EQ(t.rowTexts().front().substr(0, 15), "slow | starting");
    t.choose("slow");
    t.choose("reconnect");
    EXPECT_EQ(t.transcript().back(),
              "MCP servers are still starting: try again once they are connected");

    t.startup->join();
    const auto started = std::chrono::steady_clock::now();
    t.choose("reconnect");
    t.settleConnects();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(t.transcript().back(), "slow reconnect failed: Timeout");
}

// A connect is a job of the loop: the panel says so and serves its keys meanwhile, a second
// action on the server is refused, Escape leaves the panel, and the note comes when the connect
// ends. The tools it brings wait for a compaction (or a run) to end before they are registered.
TEST(McpPanel, AConnectGoesOnWhileThePanelServesItsKeys) {
    PanelFixture t;
    const std::string go = t.dir.path() + "/go";
    auto fx = fixture("fx", {"wait-file=" + go});
    fx.enabled = false;
    t.start({fixture("other"), fx});
    runSlashCommand(t.ia, "/mcp");
    t.choose("fx");
    t.choose("enable");
    EXPECT_EQ(stateLine(t), "State: connecting\xe2\x80\xa6");
    EXPECT_EQ(t.rowTexts(), (std::vector<std::string>{"Reconnect | ", "Exposure | codemode",
                                                      "Disable | saved to mcp.json"}));
    t.key(KeyEvent::of(KeyCode::Down));
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 1u);
    t.choose("reconnect");
    EXPECT_EQ(t.transcript().back(), "fx is still connecting: try again once it is done");
    t.escape();
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::McpServers);
    EXPECT_TRUE(t.rowTexts().front().starts_with("fx | connecting\xe2\x80\xa6"))
        << t.rowTexts().front();
    t.escape();
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);

    t.ia.app.compactionRunning = true; // the registry is the compaction's meanwhile
    ASSERT_TRUE(writeFileAtomic(go, ""));
    t.settleConnects();
    EXPECT_EQ(t.transcript().back(), "fx connected");
    EXPECT_FALSE(t.registered("mcp__fx__echo"));
    t.ia.app.compactionRunning = false;
    passToolGate(t.ia);
    EXPECT_TRUE(t.registered("mcp__fx__echo"));
    EXPECT_TRUE(t.registered("mcp__other__echo"));
}

// The loop's end stops a connect under way (its child killed) instead of waiting out its limit.
TEST(McpPanel, TheLoopsEndStopsAConnectUnderWay) {
    PanelFixture t;
    const std::string pidFile = t.dir.path() + "/server.pid";
    auto fx = fixture("fx", {"wait-file=" + t.dir.path() + "/never"});
    fx.env.push_back({"FIXTURE_PID_FILE", pidFile});
    fx.enabled = false;
    t.start({fx});
    runSlashCommand(t.ia, "/mcp");
    t.choose("fx");
    t.choose("enable");
    ASSERT_TRUE(test::waitUntil([&] { return !readText(pidFile).empty(); }));
    auto server = t.startup->manager()->findServer("fx");
    stopJobs(t.ia);
    EXPECT_FALSE(t.ia.mcpConnects.servers["fx"].running());
    EXPECT_FALSE(server->connected());
    // Stopped, not given up by its limit (which would say "timed out").
    EXPECT_EQ(server->status().statusText, "stopped");
    EXPECT_TRUE(test::waitUntil([&] { return test::processEnded(std::stoi(readText(pidFile))); }));
}

// A trusted reload connects as a job of the loop: it returns at once, the panel's actions wait
// for it, its note comes when its connects have ended and its tools are registered then. A second
// reload waits for the first; the loop's end stops its connects.
TEST(McpPanel, AReloadConnectsAsAJob) {
    PanelFixture t;
    const std::string go = t.dir.path() + "/go";
    t.start({fixture("old")});
    ASSERT_TRUE(t.registered("mcp__old__echo"));
    std::vector<size_t> told;
    const auto note = [&told](size_t servers) { told.push_back(servers); };
    ASSERT_TRUE(startMcpReload(t.ia, {fixture("fresh", {"wait-file=" + go})}, note));
    passToolGate(t.ia); // the rest of the loop's pass: the old servers' tools go
    EXPECT_FALSE(t.registered("mcp__old__echo"));
    EXPECT_FALSE(startMcpReload(t.ia, {fixture("again")}, note));
    ASSERT_TRUE(
        test::waitUntil([&] { return t.startup->manager()->findServer("fresh") != nullptr; }));
    runSlashCommand(t.ia, "/mcp");
    t.choose("fresh");
    t.choose("reconnect");
    EXPECT_EQ(t.transcript().back(),
              "MCP servers are still starting: try again once they are connected");
    EXPECT_TRUE(told.empty());

    ASSERT_TRUE(writeFileAtomic(go, ""));
    t.settleConnects();
    EXPECT_EQ(told, std::vector<size_t>{1});
    EXPECT_TRUE(t.registered("mcp__fresh__echo"));

    ASSERT_TRUE(startMcpReload(t.ia, {fixture("last", {"wait-file=" + t.dir.path() + "/never"})},
                               note));
    stopJobs(t.ia);
    EXPECT_FALSE(t.ia.mcpConnects.reload.running());
    EXPECT_EQ(told.size(), 1u);
}

TEST(McpPanel, WithoutServersTheCommandSaysHowToAddOne) {
    PanelFixture t;
    EXPECT_FALSE(runSlashCommand(t.ia, "/mcp"));
    EXPECT_EQ(t.transcript().back(), "No MCP servers configured.\nAdd entries to mcp.json under "
                                     "your agent dir or in .mivo/mcp.json.");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
}

} // namespace
} // namespace vesk
