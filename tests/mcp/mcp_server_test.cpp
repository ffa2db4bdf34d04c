// The client against the fixture server of tests/support, which does what real servers rarely
// do: lines before replies, replies split or doubled, requests of its own, exits and silences.
#include "mcp/mcp_server.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "mcp/mcp_tool_call.h"
#include "mcp/resource_tools.h"
#include "mcp_fixture.h"
#include "platform/files.h"
#include "support/mcp_servers.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/output_limits.h"

namespace vesk {
namespace {

using test::connectedManager;
using test::fixtureServerCommand;
using test::stdioConfig;

ToolResult call(McpManager& manager, std::string_view server, std::string_view tool,
                std::string_view arguments) {
    ToolDefinition def;
    def.name = tool;
    return callMcpTool(&manager, server, def, arguments, ToolContext{});
}

TEST(McpStdioServer, ReadsPastWhatIsNotTheReply) {
    for (const char* mode : {"banner", "split", "doubled", "crlf", "flood"}) {
        SCOPED_TRACE(mode);
        auto manager = connectedManager({stdioConfig("fx", fixtureServerCommand({mode}))});
        auto server = manager->findServer("fx");
        auto status = server->status();
        ASSERT_TRUE(status.connected) << status.statusText;
        EXPECT_EQ(status.serverInfo, "fixture (1.2)");
        for (int i = 0; i < 2; ++i) {
            auto r = call(*manager, "fx", "mcp__fx__echo", R"({"message":"hi"})");
            EXPECT_EQ(r.text, "hi");
            EXPECT_FALSE(r.isError);
        }
    }
}

// A result of megabytes comes to the model cut to the tools' output limit, the whole of it in a
// file of the folder start-up gives.
TEST(McpStdioServer, ALongResultIsCutAndSavedWhole) {
    test::TempDir dir;
    McpResultOptions results;
    results.outputFolder = std::make_shared<ScratchFolder>(dir.path());
    auto config = stdioConfig("fx", fixtureServerCommand({"big"}));
    auto manager = std::make_shared<McpManager>(systemIo(), std::string(), test::normalLimits(),
                                                results);
    manager->addMcpServer({config});
    auto r = call(*manager, "fx", "mcp__fx__big", R"({"bytes":3000000})");
    ASSERT_TRUE(r.text.starts_with("line 1\nline 2\n")) << r.text.substr(0, 100);
    const size_t notice = r.text.find("\n\n[Showing lines 1-2000 of ");
    ASSERT_NE(notice, std::string::npos);
    EXPECT_LE(notice, 51'200u);
    const size_t label = r.text.find("Full output: " + dir.path() + "/", notice);
    const size_t end = r.text.find(".txt. Use offset=2001 to continue.]", notice);
    ASSERT_TRUE(label != std::string::npos && end != std::string::npos) << r.text.substr(notice);
    const size_t path = label + std::string_view("Full output: ").size();
    auto saved = readFile(r.text.substr(path, end + 4 - path));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 3'000'000u);
    EXPECT_TRUE(saved->starts_with("line 1\n"));
}

// The fixture asks a ping under a string id, roots/list, sampling/createMessage under the id of
// the call it is answering (which makes it no reply) and elicitation/create, with a notification
// among them, and returns the answers it got, one line each.
TEST(McpServerRequests, AreAnsweredOverBothTransports) {
    const std::string methodNotFound = R"("error":{"code":-32601,"message":"Method not found"}})";
    const std::string answers[] = {
        R"({"jsonrpc":"2.0","id":"s-1","result":{}})",
        R"({"jsonrpc":"2.0","id":7,)" + methodNotFound,
        R"({"jsonrpc":"2.0","id":3,)" + methodNotFound,
        R"({"jsonrpc":"2.0","id":"e\"1",)" + methodNotFound,
    };
    auto stdio = connectedManager({stdioConfig("fx", fixtureServerCommand({"asks"}))});
    EXPECT_EQ(call(*stdio, "fx", "mcp__fx__echo", "{}").text,
              answers[0] + "\n" + answers[1] + "\n" + answers[2] + "\n" + answers[3]);

    // Over HTTP the requests are events of the call's answer, which the server holds open until
    // they are answered; each answer is POSTed with the session id and the configured headers.
    test::HttpMcpServer server(fixtureServerCommand({"http", "asks"}));
    auto config = test::httpConfig("fx", server.url());
    config.headers = {{"X-Team", "blue"}};
    auto http = connectedManager({config});
    ASSERT_TRUE(http->findServer("fx")->connected()) << http->findServer("fx")->status().statusText;
    std::string expected;
    for (const auto& answer : answers)
        expected += (expected.empty() ? "" : "\n") + ("fx-1|blue|" + answer);
    auto r = call(*http, "fx", "mcp__fx__echo", "{}");
    EXPECT_EQ(r.text, expected);
    EXPECT_FALSE(r.isError);
}

TEST(McpStdioServer, ListsToolsWithModelVisibleNames) {
    auto manager = connectedManager({stdioConfig("my-db.1", fixtureServerCommand())});
    auto status = manager->findServer("my-db.1")->status();
    ASSERT_EQ(status.tools.size(), 3u); // the items without a string name are left out
    EXPECT_EQ(status.tools[0].fullName, "mcp__my_db_1__echo");
    EXPECT_EQ(status.tools[0].description, "Echoes the message");
    EXPECT_EQ(status.tools[2].name, "args");
    EXPECT_EQ(status.tools[2].inputSchema, "{}");
    EXPECT_EQ(call(*manager, "my-db.1", "mcp__my_db_1__add", R"({"a":2,"b":3})").text, "5");
}

TEST(McpToolCall, SendsOnlyOneJsonObjectAsArguments) {
    auto manager = connectedManager({stdioConfig("fx", fixtureServerCommand())});
    struct Case {
        const char* arguments;
        const char* text;
        bool isError;
    } cases[] = {
        {"", "{}", false},
        {"  ", "{}", false},
        {R"({"k":"v\"q"})", R"({"k":"v\"q"})", false},
        {R"({"k":1},"arguments":{})", "error: bad arguments", true},
        {"[1]", "error: bad arguments", true},
        {"not json", "error: bad arguments", true},
    };
    for (const auto& c : cases) {
        auto r = call(*manager, "fx", "mcp__fx__args", c.arguments);
        EXPECT_EQ(r.text, c.text) << c.arguments;
        EXPECT_EQ(r.isError, c.isError) << c.arguments;
    }
}

// The resource tools read their arguments with the project's rules: text after a NUL byte makes
// them no JSON object, not the object before it.
TEST(McpResourceTools, ArgumentsAreOneJsonObject) {
    using namespace std::string_literals;
    auto manager = std::make_shared<McpManager>(systemIo(), std::string(), test::normalLimits());
    for (const ToolDefinition& tool : mcpResourceToolDefinitions(manager)) {
        ToolResult r;
        tool.execute(r, tool, R"({"server":"none","uri":"u"})"s + '\0' + "{}", ToolContext{});
        EXPECT_EQ(r.text, "error: bad arguments") << tool.name;
        tool.execute(r, tool, R"({"server":"none","uri":"u"})", ToolContext{});
        EXPECT_NE(r.text, "error: bad arguments") << tool.name;
    }
}

TEST(McpToolCall, ErrorsNameWhatFailed) {
    auto manager = connectedManager({stdioConfig("fx", fixtureServerCommand()),
                                     stdioConfig("bad", fixtureServerCommand({"error-call"})),
                                     stdioConfig("dies", fixtureServerCommand({"exit-call"}))});
    EXPECT_EQ(call(*manager, "nope", "mcp__nope__echo", "{}").text, "error: unknown MCP server");
    EXPECT_EQ(call(*manager, "fx", "mcp__fx__missing", "{}").text, "error: unknown MCP tool");
    EXPECT_EQ(call(*manager, "bad", "mcp__bad__echo", "{}").text,
              "error: MCP call failed: bad input");
    EXPECT_EQ(call(*manager, "dies", "mcp__dies__echo", "{}").text, "error: MCP call failed: Eof");
    manager->findServer("fx")->close();
    EXPECT_EQ(call(*manager, "fx", "mcp__fx__echo", "{}").text, "error: MCP server not connected");
    EXPECT_EQ(callMcpTool(nullptr, "fx", ToolDefinition{}, "{}", ToolContext{}).text,
              "error: MCP not available");
}

// A call given up, at its limit or because the user interrupted it, is cancelled at the server
// under its id; the handshake's requests, answered, never are.
TEST(McpToolCall, NoCallWaitsForeverAndAGivenUpCallIsCancelledAtTheServer) {
    test::TempDir dir;
    const std::string received = dir / "received";
    McpLimits limits = test::normalLimits();
    limits.callMs = 200;
    auto manager = connectedManager(
        {stdioConfig("s", fixtureServerCommand({"hang-call", "record=" + received}))}, {}, limits);
    ToolDefinition def;
    def.name = "mcp__s__echo";
    EXPECT_EQ(callMcpTool(manager.get(), "s", def, "{}", ToolContext{}).text,
              "error: MCP call failed: Timeout");
    ToolContext context;
    context.isAborted = [] {
        return true;
    };
    EXPECT_EQ(callMcpTool(manager.get(), "s", def, "{}", context).text,
              "error: MCP call failed: Aborted");

    auto cancelled = [](int id) {
        return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
               std::to_string(id) + R"(,"reason":"interrupted"}})";
    };
    std::vector<std::string> seen;
    EXPECT_TRUE(test::waitUntil([&] {
        const std::string text = readFile(received).value_or("");
        seen.clear();
        for (std::string_view line : splitLines(text))
            seen.emplace_back(line);
        return seen.size() >= 7;
    })) << seen.size();
    ASSERT_EQ(seen.size(), 7u);
    const char* methods[] = {"initialize", "notifications/initialized", "tools/list", "tools/call"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(seen[i].find(std::string(R"("method":")") + methods[i] + "\""), std::string::npos)
            << seen[i];
    EXPECT_EQ(seen[4], cancelled(3));
    EXPECT_NE(seen[5].find(R"("id":4,"method":"tools/call")"), std::string::npos) << seen[5];
    EXPECT_EQ(seen[6], cancelled(4));
}

// What Python's json.dumps writes for a file name read from a Latin-1 file system, as a lone
// surrogate escape or as the raw byte, is read with U+FFFD in its place; a reply that is no JSON
// fails its request at once instead of waiting for the limit (Timeout).
TEST(McpToolCall, RepliesWithBrokenTextAreReadAndUnreadableOnesFailAtOnce) {
    McpLimits limits = test::normalLimits();
    limits.handshakeMs = limits.callMs = 5000;
    const std::string latin1Name = "caf\xEF\xBF\xBD.txt";
    for (const auto& modes :
         {std::vector<std::string>{"latin1"}, std::vector<std::string>{"latin1", "raw-bytes"}}) {
        SCOPED_TRACE(modes.back());
        auto manager =
            connectedManager({stdioConfig("fx", fixtureServerCommand(modes))}, {}, limits);
        auto status = manager->findServer("fx")->status();
        ASSERT_TRUE(status.connected) << status.statusText;
        ASSERT_EQ(status.tools.back().name, "latin1");
        EXPECT_EQ(status.tools.back().description, "Names " + latin1Name);
        auto r = call(*manager, "fx", "mcp__fx__latin1", "{}");
        EXPECT_EQ(r.text, latin1Name);
        EXPECT_FALSE(r.isError);
    }

    auto manager = connectedManager({stdioConfig("cut", fixtureServerCommand({"garbled-call"})),
                                     stdioConfig("list", fixtureServerCommand({"garbled-list"}))},
                                    {}, limits);
    auto r = call(*manager, "cut", "mcp__cut__echo", R"({"message":"hi"})");
    EXPECT_EQ(r.text,
              R"(error: MCP call failed: server "cut" sent a reply that is not valid JSON)");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(manager->findServer("list")->status().statusText,
              R"(server "list" sent a reply that is not valid JSON)");
}

// A fixture that writes its process id to a file at each start, with the modes it takes when it is
// started again.
struct RestartingFixture {
    test::TempDir dir;
    std::string pidFile = dir / "pid";

    McpServerConfig config(std::vector<std::string> modes, std::string restartModes) const {
        auto c = stdioConfig("fx", fixtureServerCommand(modes));
        c.env = {{"FIXTURE_PID_FILE", pidFile}, {"FIXTURE_RESTART_MODES", restartModes}};
        return c;
    }
    std::string pid() const { return readFile(pidFile).value_or(""); }
};

// A server whose process ended during a call is started again by the next call, once, as a
// reconnect would; the tools offered stay, and the one it no longer lists is unknown. One that
// dies again at start is left failed.
TEST(McpRestart, AServerThatExitedIsStartedAgainByTheNextCall) {
    struct Case {
        const char* restartModes;
        const char* tool;
        const char* text;
        bool connected;
        uint64_t nextId; // 3 after the first connect; the failed call, a restart's two requests
    } cases[] = {
        {"", "mcp__fx__echo", "hi", true, 7},
        {"only-echo", "mcp__fx__add", "error: unknown MCP tool", true, 6},
        {"exit-init", "mcp__fx__echo",
         "error: MCP call failed: the server exited and could not be started again: Eof", false, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restartModes);
        RestartingFixture fixture;
        auto manager = connectedManager({fixture.config({"exit-call"}, c.restartModes)});
        auto server = manager->findServer("fx");
        const std::string firstPid = fixture.pid();
        EXPECT_EQ(call(*manager, "fx", "mcp__fx__echo", "{}").text, "error: MCP call failed: Eof");
        EXPECT_EQ(call(*manager, "fx", c.tool, R"({"message":"hi"})").text, c.text);
        EXPECT_NE(fixture.pid(), firstPid);
        EXPECT_EQ(server->connected(), c.connected);
        EXPECT_EQ(server->nextRequestId(), c.nextId);
        if (!c.connected) {
            EXPECT_EQ(server->status().statusText,
                      "exited with status 4: fixture: reading the configuration | fixture: "
                      "exiting at initialize");
            EXPECT_EQ(call(*manager, "fx", "mcp__fx__echo", "{}").text,
                      "error: MCP server not connected");
        }
    }
}

// A reply line that never ends fails its call once it passes the cap, and the process goes with
// it, so the next call reads a new server's output and not the rest of that line.
TEST(McpStdioServer, AReplyLineBeyondTheCapEndsTheCallAndTheProcess) {
    McpLimits limits = test::normalLimits();
    limits.replyBytes = 1 << 20;
    RestartingFixture fixture;
    auto manager = connectedManager({fixture.config({"endless-call"}, "")}, {}, limits);
    const std::string firstPid = fixture.pid();
    auto r = call(*manager, "fx", "mcp__fx__echo", R"({"message":"hi"})");
    EXPECT_EQ(r.text, R"(error: MCP call failed: server "fx" sent a reply of more than 1 MiB)");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(call(*manager, "fx", "mcp__fx__echo", R"({"message":"hi"})").text, "hi");
    EXPECT_NE(fixture.pid(), firstPid);
}

TEST(McpConnect, FailuresNameTheirCauseInTheStatusText) {
    McpServerConfig noCommand;
    noCommand.name = "none";
    McpServerConfig disabled = stdioConfig("off", fixtureServerCommand());
    disabled.enabled = false;
    McpServerConfig noFolder = stdioConfig("nofolder", fixtureServerCommand());
    noFolder.cwd = "/nonexistent/folder";
    McpServerConfig badEnv = stdioConfig("badenv", fixtureServerCommand());
    badEnv.env = {{"A=B", "c"}};
    auto manager = connectedManager(
        {noCommand, disabled, stdioConfig("gone", {"/nonexistent/program"}), noFolder, badEnv,
         stdioConfig("quits", fixtureServerCommand({"exit-init"})),
         stdioConfig("late", fixtureServerCommand())});
    const std::pair<const char*, std::string> cases[] = {
        {"none", "NoCommand"},
        {"off", "disabled"},
        {"gone", R"(cannot start "/nonexistent/program": No such file or directory)"},
        {"nofolder", "cannot start \"" + test::pythonInterpreter() +
                         R"(": working folder "/nonexistent/folder": No such file or directory)"},
        {"badenv", "cannot start \"" + test::pythonInterpreter() +
                       R"(": the environment variable "A=B" cannot be set)"},
        {"quits", "exited with status 4: fixture: reading the configuration | fixture: exiting "
                  "at initialize"},
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(manager->findServer(name)->status().statusText, text) << name;
    EXPECT_TRUE(manager->findServer("late")->connected());
    EXPECT_FALSE(manager->reconnectMcpServer("off"));
    EXPECT_EQ(manager->servers().size(), 7u);

    auto silent = connectedManager({stdioConfig("silent", fixtureServerCommand({"silent"}))}, {},
                                   test::shortLimits(300));
    EXPECT_EQ(silent->findServer("silent")->status().statusText, "Timeout");
}

TEST(McpConnect, TheChildStartsInTheConfiguredFolder) {
    auto config = stdioConfig("fx", {test::pythonInterpreter(), "fixture_server.py"});
    config.cwd = std::string(VESK_SOURCE_DIR) + "/tests/support/mcp_servers";
    auto manager = connectedManager({config});
    EXPECT_TRUE(manager->findServer("fx")->connected())
        << manager->findServer("fx")->status().statusText;
}

TEST(McpConnect, ReconnectStartsAFreshProcessAndContinuesTheIds) {
    auto manager = connectedManager({stdioConfig("fx", fixtureServerCommand({"exit-call"}))});
    auto server = manager->findServer("fx");
    EXPECT_EQ(server->nextRequestId(), 3u); // initialize and tools/list
    EXPECT_EQ(call(*manager, "fx", "mcp__fx__echo", "{}").text, "error: MCP call failed: Eof");
    ASSERT_TRUE(manager->reconnectMcpServer("fx"));
    EXPECT_EQ(server->nextRequestId(), 6u);
    EXPECT_TRUE(manager->disableMcpServer("fx"));
    EXPECT_FALSE(server->connected());
    EXPECT_FALSE(manager->reconnectMcpServer("fx"));
    EXPECT_TRUE(manager->enableMcpServer("fx"));
    EXPECT_TRUE(server->connected());
}

} // namespace
} // namespace vesk
