#include "mcp/mcp_startup.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "mcp_fixture.h"
#include "platform/files.h"
#include "support/mcp_servers.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/tool_search_tool.h"

namespace vesk {
namespace {

using test::fixtureServerCommand;
using test::stdioConfig;

std::vector<std::string> names(const ToolRegistry& registry) {
    std::vector<std::string> out;
    for (const auto& t : registry.tools)
        out.push_back(t.name);
    return out;
}

ToolDefinition entry(std::string name, bool active = true, std::string exposure = "direct") {
    ToolDefinition def;
    def.name = std::move(name);
    def.active = active;
    def.exposure = std::move(exposure);
    return def;
}

TEST(McpToolPatterns, TouchOnlyMcpEntries) {
    using Patterns = std::vector<std::string>;
    struct Case {
        Patterns exclude;
        std::optional<Patterns> include;
        std::vector<std::string> kept;
    } cases[] = {
        {{"mcp__fs__*"}, std::nullopt, {"read", "mcp__web__get", "read_mcp_resource"}},
        {{"read_mcp_resource"},
         std::nullopt,
         {"read", "mcp__fs__read_file", "mcp__fs__write", "mcp__web__get"}},
        {{}, Patterns{"read", "mcp__fs__read_file"}, {"read", "mcp__fs__read_file"}},
        {{}, Patterns{}, {"read"}},
        {{"mcp__fs__re?d_file"},
         std::nullopt,
         {"read", "mcp__fs__read_file", "mcp__fs__write", "mcp__web__get", "read_mcp_resource"}},
        {{"*"}, Patterns{"*"}, {"read"}},
    };
    for (const auto& c : cases) {
        ToolRegistry registry;
        for (const char* n :
             {"read", "mcp__fs__read_file", "mcp__fs__write", "mcp__web__get", "read_mcp_resource"})
            registry.tools.push_back(entry(n));
        applyMcpToolPatterns(registry, c.exclude, c.include);
        EXPECT_EQ(names(registry), c.kept);
    }
    EXPECT_FALSE(isMcpEntry("mcp_"));
    EXPECT_TRUE(isMcpEntry("mcp__"));
    EXPECT_TRUE(isMcpEntry("mcp__x"));
}

TEST(McpToolPatterns, ToolSearchIsActiveExactlyWhenSomethingWaitsForIt) {
    ToolRegistry registry;
    registry.tools.push_back(makeToolSearchTool());
    registry.tools.front().active = true;
    registry.tools.push_back(entry("mcp__a__x", false, "weird"));
    refreshToolSearchActive(registry);
    EXPECT_FALSE(registry.tools.front().active);
    registry.tools.push_back(entry("mcp__a__y", false, "deferred"));
    refreshToolSearchActive(registry);
    EXPECT_TRUE(registry.tools.front().active);
}

TEST(McpToolBridge, ExposureDecidesHowToolsAreRegistered) {
    std::vector<McpServerConfig> configs;
    for (const char* word : {"", "direct", "deferred", "hidden", "Direct", "none"}) {
        auto c =
            stdioConfig(std::string("s") + std::to_string(configs.size()), fixtureServerCommand());
        if (std::string_view(word) != "none")
            c.exposure = word;
        configs.push_back(c);
    }
    auto manager = test::connectedManager(configs);
    ToolRegistry registry;
    for (const auto& server : manager->servers())
        registerServerTools(manager, *server, registry);
    struct Expect {
        const char* name;
        const char* exposure;
        bool active;
    } expected[] = {
        {"mcp__s0__echo", "", false},         {"mcp__s1__echo", "direct", true},
        {"mcp__s2__echo", "deferred", false}, {"mcp__s4__echo", "Direct", false},
        {"mcp__s5__echo", "codemode", false},
    };
    EXPECT_FALSE(registry.find("mcp__s3__echo"));
    for (const auto& e : expected) {
        const ToolDefinition* def = registry.find(e.name);
        ASSERT_TRUE(def) << e.name;
        EXPECT_EQ(def->exposure, e.exposure) << e.name;
        EXPECT_EQ(def->active, e.active) << e.name;
    }
}

TEST(McpToolBridge, ServersWhoseNamesSanitiseAlikeKeepTheirOwnTools) {
    auto manager = test::connectedManager(
        {stdioConfig("a-b", fixtureServerCommand()), stdioConfig("a.b", fixtureServerCommand())});
    ToolRegistry registry;
    for (const auto& server : manager->servers())
        registerServerTools(manager, *server, registry);
    EXPECT_EQ(names(registry),
              (std::vector<std::string>{"mcp__a_b__echo", "mcp__a_b__add", "mcp__a_b__args"}));
    // The one name reaches the server declared first; closing it does not send the call to
    // the other.
    manager->findServer("a-b")->close();
    ToolResult out;
    const ToolDefinition* echo = registry.find("mcp__a_b__echo");
    echo->execute(out, *echo, "{}", ToolContext{});
    EXPECT_EQ(out.text, "error: MCP server not connected");
}

McpLaunch launchFor(std::vector<McpServerConfig> configs) {
    McpLaunch launch;
    launch.configs = std::move(configs);
    launch.limits = test::normalLimits();
    return launch;
}

// What the owner of the registry does at its tool gate, then what the interactive loop asks.
std::optional<std::vector<std::string>> report(McpStartup& job, ToolRegistry& registry) {
    job.syncRegistry(registry);
    return job.takeClosingNotes();
}

// Waits for the start-up, then the tool gate.
void joinAndSync(McpStartup& job, ToolRegistry& registry) {
    job.join();
    job.syncRegistry(registry);
}

TEST(McpStartupJob, RegistersOnceWithTheResourceToolsAndTheCount) {
    ToolRegistry registry;
    registry.tools.push_back(makeToolSearchTool());
    auto disabled = stdioConfig("off", fixtureServerCommand());
    disabled.enabled = false;
    McpStartup job(systemIo(), launchFor({stdioConfig("fx", fixtureServerCommand()), disabled,
                                          stdioConfig("bad", {"/nonexistent"})}));
    std::optional<std::vector<std::string>> notes;
    test::waitUntil([&] { return (notes = report(job, registry)).has_value(); });
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "MCP: 1 server(s) connected",
                         R"(MCP server "bad" failed: cannot start "/nonexistent": No such file )"
                         "or directory"}));
    EXPECT_FALSE(report(job, registry));
    joinAndSync(job, registry);
    EXPECT_EQ(names(registry),
              (std::vector<std::string>{"tool_search", "mcp__fx__echo", "mcp__fx__add",
                                        "mcp__fx__args", "list_mcp_resources",
                                        "list_mcp_resource_templates", "read_mcp_resource"}));
    EXPECT_TRUE(registry.find("tool_search")->active);
}

TEST(McpStartupJob, WithoutAConnectedServerNoResourceTools) {
    ToolRegistry registry;
    McpStartup job(systemIo(), launchFor({stdioConfig("bad", {"/nonexistent"})}));
    joinAndSync(job, registry);
    EXPECT_TRUE(registry.tools.empty());
}

// Nothing was started, so nothing is told: no server configured, or only disabled ones.
TEST(McpStartupJob, NoNoteWhenNoServerWasStarted) {
    auto disabled = stdioConfig("off", fixtureServerCommand());
    disabled.enabled = false;
    for (const auto& configs : {std::vector<McpServerConfig>{}, std::vector{disabled}}) {
        ToolRegistry registry;
        McpStartup job(systemIo(), launchFor(configs));
        std::optional<std::vector<std::string>> notes;
        ASSERT_TRUE(test::waitUntil([&] { return (notes = report(job, registry)).has_value(); }));
        EXPECT_EQ(notes, std::vector<std::string>{});
        EXPECT_EQ(job.progress().started, 0u);
    }
}

// A server is registered as soon as its connect ends, while one declared before it still
// connects; when that one connects too, its tools go before the other's, as configured. The
// resource tools come with the first server that connected and stay last.
TEST(McpStartupJob, EachServerIsRegisteredWhenItConnectsInTheConfiguredOrder) {
    test::TempDir gate;
    const std::string open = gate.path() + "/open";
    ToolRegistry registry;
    registry.tools.push_back(entry("read"));
    McpStartup job(
        systemIo(),
        launchFor({stdioConfig("late", fixtureServerCommand({"wait-file=" + open, "only-echo"})),
                   stdioConfig("fast", fixtureServerCommand({"only-echo"}))}));
    ASSERT_TRUE(test::waitUntil([&] {
        EXPECT_FALSE(report(job, registry));
        return registry.find("mcp__fast__echo") != nullptr;
    }));
    EXPECT_EQ(names(registry),
              (std::vector<std::string>{"read", "mcp__fast__echo", "list_mcp_resources",
                                        "list_mcp_resource_templates", "read_mcp_resource"}));
    const McpStartupProgress progress = job.progress();
    EXPECT_EQ(progress.started, 2u);
    EXPECT_EQ(progress.connected, 1u);
    EXPECT_FALSE(progress.done);

    ASSERT_TRUE(writeFileAtomic(open, ""));
    std::optional<std::vector<std::string>> notes;
    ASSERT_TRUE(test::waitUntil([&] { return (notes = report(job, registry)).has_value(); }));
    EXPECT_EQ(notes, std::vector<std::string>{"MCP: 2 server(s) connected"});
    EXPECT_EQ(names(registry),
              (std::vector<std::string>{"read", "mcp__late__echo", "mcp__fast__echo",
                                        "list_mcp_resources", "list_mcp_resource_templates",
                                        "read_mcp_resource"}));
}

// Servers whose names sanitise alike share their tools' names: the one declared first keeps
// them even when the other connects first.
TEST(McpStartupJob, TheServerDeclaredFirstKeepsSharedNamesWhicheverConnectsFirst) {
    test::TempDir gate;
    const std::string open = gate.path() + "/open";
    ToolRegistry registry;
    McpStartup job(
        systemIo(),
        launchFor({stdioConfig("a-b", fixtureServerCommand({"wait-file=" + open, "only-echo"})),
                   stdioConfig("a.b", fixtureServerCommand({"only-echo"}))}));
    ASSERT_TRUE(test::waitUntil([&] { return job.progress().connected == 1; }));
    EXPECT_FALSE(report(job, registry));
    EXPECT_FALSE(registry.find("mcp__a_b__echo"));
    ASSERT_TRUE(writeFileAtomic(open, ""));
    joinAndSync(job, registry);
    // Closing the first server leaves the name without a server: the call never reaches the
    // second.
    job.manager()->findServer("a-b")->close();
    ToolResult out;
    const ToolDefinition* echo = registry.find("mcp__a_b__echo");
    ASSERT_TRUE(echo);
    echo->execute(out, *echo, "{}", ToolContext{});
    EXPECT_EQ(out.text, "error: MCP server not connected");
}

// The servers connect at the same time: each of the three after the first answers initialize only
// once all three have received theirs, which one after another they never would. The watchdog
// ends only the server that never answers: the healthy ones configured after it are connected
// and left running, their tools registered and the notes given in configuration order.
TEST(McpStartupJob, ServersConnectTogetherAndTheWatchdogEndsOnlyTheOneThatNeverAnswers) {
    test::TempDir meeting;
    const std::string barrier = "barrier=3:" + meeting.path();
    ToolRegistry registry;
    McpLaunch launch = launchFor({stdioConfig("silent", fixtureServerCommand({"silent"})),
                                  stdioConfig("c", fixtureServerCommand({barrier, "only-echo"})),
                                  stdioConfig("a", fixtureServerCommand({barrier, "only-echo"})),
                                  stdioConfig("b", fixtureServerCommand({barrier, "only-echo"}))});
    launch.limits = test::shortLimits(60'000); // only the watchdog ends the silent one
    // 31 waits of 100 ms: room for the three to start and meet on a loaded machine.
    launch.limits.watchdogTickMs = 100;
    McpStartup job(systemIo(), std::move(launch));
    std::optional<std::vector<std::string>> notes;
    test::waitUntil([&] { return (notes = report(job, registry)).has_value(); }, 60'000);
    EXPECT_EQ(notes,
              (std::vector<std::string>{"MCP: 3 server(s) connected",
                                        R"(MCP server "silent" failed: timed out after 3100 ms)"}));
    EXPECT_EQ(names(registry),
              (std::vector<std::string>{"mcp__c__echo", "mcp__a__echo", "mcp__b__echo",
                                        "list_mcp_resources", "list_mcp_resource_templates",
                                        "read_mcp_resource"}));
    for (const char* name : {"mcp__c__echo", "mcp__a__echo", "mcp__b__echo"}) {
        const ToolDefinition* echo = registry.find(name);
        ASSERT_TRUE(echo) << name;
        ToolResult out;
        echo->execute(out, *echo, R"({"message":"still here"})", ToolContext{});
        EXPECT_EQ(out.text, "still here") << name;
    }
}

TEST(McpStartupJob, EndingTheProgramDoesNotWaitForConnects) {
    ToolRegistry registry;
    auto started = std::chrono::steady_clock::now();
    {
        McpStartup job(systemIo(),
                       launchFor({stdioConfig("slow", fixtureServerCommand({"slow-init"})),
                                  stdioConfig("never", fixtureServerCommand())}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(registry.tools.empty());
}

TEST(McpStartupJob, ConnectsInlineWhenNoThreadCanBeHad) {
    FakeIo io;
    io.refuseThreads = true;
    ToolRegistry registry;
    McpStartup job(io, launchFor({stdioConfig("fx", fixtureServerCommand())}));
    EXPECT_TRUE(job.done());
    joinAndSync(job, registry);
    EXPECT_TRUE(registry.find("mcp__fx__echo"));
}

TEST(McpStartupJob, AReloadWaitsForTheStartUpThenReplacesEveryServerWithinTheLimit) {
    ToolRegistry registry;
    registry.tools.push_back(entry("read"));
    McpLaunch launch = launchFor({stdioConfig("slow", fixtureServerCommand({"slow-init"}))});
    launch.limits = test::shortLimits(60'000);
    // Start-up and a reload each get 31 ticks: 3.9 s, room for the quick server to connect on a
    // loaded machine (it starts in a tenth of that) while the one that never finishes its
    // handshake runs out.
    launch.limits.watchdogTickMs = 125;
    launch.excludePatterns = {"mcp__fx__add"};
    McpStartup job(systemIo(), std::move(launch));
    const std::vector<McpServerConfig> next = {
        stdioConfig("fx", fixtureServerCommand()),
        stdioConfig("late", fixtureServerCommand({"slow-init"}))};
    // The start-up thread still holds the slow server: a reload now would race it.
    EXPECT_FALSE(job.reload(registry, next));
    joinAndSync(job, registry);
    const std::shared_ptr<McpManager> old = job.manager();

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(job.reload(registry, next));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_NE(job.manager(), old);
    EXPECT_EQ(job.manager()->findServer("late")->status().statusText, "Timeout");
    EXPECT_FALSE(job.manager()->findServer("slow"));
    // The start-up's patterns still apply to the new servers' tools.
    EXPECT_EQ(names(registry),
              (std::vector<std::string>{"read", "mcp__fx__echo", "mcp__fx__args",
                                        "list_mcp_resources", "list_mcp_resource_templates",
                                        "read_mcp_resource"}));
}

// A prompt waits while connects go on: the start-up's, then those of a reload decided meanwhile
// (awaited before it begins), bounded by the start-up's limit; an interruption ends the wait.
// The reload's servers are registered as each connects, the replaced ones' entries gone first.
TEST(McpStartupJob, APromptWaitsForTheStartUpAndAReloadEachRegisteredAsItConnects) {
    {
        McpLaunch launch = launchFor({});
        launch.limits.watchdogTickMs = 20; // a limit of 620 ms
        McpStartup awaiting(systemIo(), std::move(launch));
        awaiting.join();
        EXPECT_FALSE(awaiting.connecting());
        EXPECT_TRUE(awaiting.waitForConnects({}));
        awaiting.awaitReload();
        EXPECT_TRUE(awaiting.connecting());
        // Nothing begins the reload: the wait ends at the limit, or at once when stopped.
        EXPECT_FALSE(awaiting.waitForConnects({}));
        EXPECT_FALSE(awaiting.waitForConnects([] { return true; }));
    }

    test::TempDir gate;
    const std::string open = gate.path() + "/open";
    ToolRegistry registry;
    McpStartup job(systemIo(),
                   launchFor({stdioConfig("old", fixtureServerCommand({"only-echo"}))}));
    job.awaitReload();
    joinAndSync(job, registry);
    EXPECT_TRUE(registry.find("mcp__old__echo"));
    EXPECT_TRUE(job.connecting());

    const std::vector<McpServerConfig> next = {
        stdioConfig("late", fixtureServerCommand({"wait-file=" + open, "only-echo"})),
        stdioConfig("fast", fixtureServerCommand({"only-echo"}))};
    std::shared_ptr<McpManager> fresh = job.beginReload(next);
    ASSERT_TRUE(fresh);
    std::thread connects([&] { job.connectReloaded(fresh, next, {}); });
    ASSERT_TRUE(test::waitUntil([&] {
        job.syncRegistry(registry);
        return registry.find("mcp__fast__echo") != nullptr;
    }));
    EXPECT_FALSE(registry.find("mcp__old__echo"));
    EXPECT_FALSE(registry.find("mcp__late__echo"));
    EXPECT_TRUE(job.connecting());
    EXPECT_EQ(job.progress().started, 2u);
    EXPECT_EQ(job.progress().connected, 1u);
    ASSERT_TRUE(writeFileAtomic(open, ""));
    EXPECT_TRUE(job.waitForConnects({}));
    connects.join();
    job.syncRegistry(registry);
    EXPECT_EQ(names(registry),
              (std::vector<std::string>{"mcp__late__echo", "mcp__fast__echo", "list_mcp_resources",
                                        "list_mcp_resource_templates", "read_mcp_resource"}));
    // The start-up's notes are not given after a reload.
    EXPECT_FALSE(job.takeClosingNotes());
}

} // namespace
} // namespace vesk
