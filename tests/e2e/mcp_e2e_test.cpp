// vesk with MCP servers end to end: -p and the JSON and RPC modes against the fake provider with
// real npm servers and the fixture server declared in mcp.json.
#include <chrono>
#include <csignal>
#include <map>

#include <gtest/gtest.h>

#include "support/mcp_servers.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/output_limits.h"
#include "tool_e2e_fixture.h"
#include "user_messages.h"

namespace vesk::test {
namespace {

class McpE2E : public ToolE2EFixture {
protected:
    void declare(const std::string& servers) {
        write(agentDir + "/mcp.json", R"({"mcpServers":{)" + servers + "}}");
    }
    std::vector<std::string> offeredTools(size_t request) {
        auto requests = server.requests();
        if (request >= requests.size())
            return {"<no request>"};
        return test::offeredTools(requests[request].body);
    }
    // The fake provider answers request n with entry n of its script: the calls of a later run
    // come after one stale entry per request already made.
    void scriptCallsFromNow(const std::vector<std::pair<std::string, std::string>>& calls) {
        std::vector<FakeResponse> script(server.requestCount(), errorResponse(500, "stale"));
        int n = 0;
        for (const auto& [name, arguments] : calls)
            script.push_back(sseResponse(
                chatCompletionsToolCallStream("call_" + std::to_string(++n), name, {arguments})));
        script.push_back(sseResponse(chatCompletionsTextStream({"done"})));
        server.setScript(std::move(script));
    }
    std::string systemMessage(size_t request) {
        auto requests = server.requests();
        if (request >= requests.size())
            return "<no request>";
        auto doc = nlohmann::json::parse(requests[request].body, nullptr, false);
        return doc.is_discarded() ? "<body is not JSON>"
                                  : doc["messages"][0]["content"].get<std::string>();
    }
    static bool offers(const std::vector<std::string>& tools, std::string_view name) {
        return std::find(tools.begin(), tools.end(), name) != tools.end();
    }
};

TEST_F(McpE2E, DirectToolsAreOfferedAndAnswerOverBothTransports) {
    EverythingHttpServer http;
    ASSERT_FALSE(http.url().empty());
    struct Case {
        const char* name;
        std::string entry;
    } cases[] = {
        {"everything", stdioServerEntry(everythingStdioCommand(), R"(,"exposure":"direct")")},
        {"web", R"({"url":)" + jsonQuote(http.url()) + R"(,"exposure":"direct"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        declare(jsonQuote(c.name) + ":" + c.entry);
        std::string prefix = std::string("mcp__") + c.name + "__";
        scriptCallsFromNow({{prefix + "echo", R"({"message":"hi there"})"},
                            {prefix + "get_sum", R"({"a":2,"b":3})"}});
        size_t before = server.requestCount();
        VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "go"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "done\n");
        auto tools = offeredTools(before);
        EXPECT_TRUE(offers(tools, prefix + "echo"));
        EXPECT_TRUE(offers(tools, "read_mcp_resource"));
        EXPECT_FALSE(offers(tools, "tool_search"));
        // The system prompt was built before the servers' tools were registered: it lists the
        // built-in tools and says more may come, and the MCP tools appear only in the request's
        // tool list until the prompt is built again.
        std::string system = systemMessage(before);
        EXPECT_NE(system.find("\n- read: "), std::string::npos) << system;
        EXPECT_NE(system.find("Additional tools may be available."), std::string::npos);
        EXPECT_EQ(system.find("mcp__"), std::string::npos) << system;
        EXPECT_EQ(lastToolResult(before + 1), "Echo: hi there");
        EXPECT_EQ(lastToolResult(before + 2), "The sum of 2 and 3 is 5.");
    }
}

TEST_F(McpE2E, ExposureAndToolOptionsDecideWhatIsOffered) {
    // One server over HTTP for all the runs below: over stdio each run would start its own.
    EverythingHttpServer http;
    ASSERT_FALSE(http.url().empty());
    declare(R"("everything":{"url":)" + jsonQuote(http.url()) + "}");
    struct Case {
        std::vector<std::string> options;
        bool echo, toolSearch, resources;
    } cases[] = {
        {{}, false, true, true},
        {{"--no-mcp"}, false, false, false},
        {{"--exclude-tools", "mcp__everything__*"}, false, false, true},
        {{"--exclude-tools", "*_mcp_*"}, false, true, false},
        {{"--tools", "read,mcp__everything__echo"}, false, false, false},
        {{"--tools", "read,tool_search,mcp__everything__e*"}, false, true, false},
        {{"--no-tools"}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        scriptCallsFromNow({});
        size_t before = server.requestCount();
        std::vector<std::string> args{"-p", "--no-session", "--no-context-files"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("hi");
        VeskRun run = vesk(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        auto tools = offeredTools(before);
        EXPECT_EQ(offers(tools, "mcp__everything__echo"), c.echo);
        EXPECT_EQ(offers(tools, "tool_search"), c.toolSearch);
        EXPECT_EQ(offers(tools, "list_mcp_resources"), c.resources);
    }
}

// tool_search finds a deferred tool and the next request offers it.
TEST_F(McpE2E, ToolSearchFindsADeferredToolForTheNextRequest) {
    EverythingHttpServer http;
    ASSERT_FALSE(http.url().empty());
    declare(R"("everything":{"url":)" + jsonQuote(http.url()) + "}");
    scriptCallsFromNow({{"tool_search", R"({"query":"echo back the input"})"},
                        {"mcp__everything__echo", R"({"message":"found"})"}});
    size_t before = server.requestCount();
    VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "hi"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(lastToolResult(before + 1).find("mcp__everything__echo"), std::string::npos);
    EXPECT_TRUE(offers(offeredTools(before + 1), "mcp__everything__echo"));
    EXPECT_EQ(lastToolResult(before + 2), "Echo: found");
}

TEST_F(McpE2E, FilesystemServerWorksThroughTheModel) {
    write(home + "/data/a.txt", "alpha\n");
    declare(R"("fs":)" +
            stdioServerEntry(filesystemStdioCommand(home + "/data"), R"(,"exposure":"direct")"));
    scriptCalls({{"mcp__fs__read_text_file", R"({"path":")" + home + R"(/data/a.txt"})"},
                 {"mcp__fs__list_directory", R"({"path":")" + home + R"(/data"})"}});
    VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "go"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(lastToolResult(1), "alpha\n");
    EXPECT_EQ(lastToolResult(2), "[FILE] a.txt");
}

TEST_F(McpE2E, AServerThatDiesOrNeverAnswersDoesNotStopTheRun) {
    // The servers connect together: the watchdog (31 waits of 100 ms) ends the slow one and gives
    // the other room to start on a loaded machine.
    declare(R"("slow":)" +
            stdioServerEntry(fixtureServerCommand({"slow-init"}), R"(,"exposure":"direct")") +
            R"(,"dies":)" +
            stdioServerEntry(fixtureServerCommand({"exit-call"}), R"(,"exposure":"direct")"));
    env.push_back("VESK_MCP_WATCHDOG_TICK_MS=100");
    scriptCalls({{"mcp__dies__echo", R"({"message":"x"})"}, {"mcp__dies__echo", "{}"}});
    auto started = std::chrono::steady_clock::now();
    VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "go"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "done\n");
    EXPECT_FALSE(offers(offeredTools(0), "mcp__slow__echo"));
    EXPECT_EQ(lastToolResult(1), "error: MCP call failed: Eof");
    // The pipe to the exited server may already be gone: a failed write or read.
    EXPECT_TRUE(lastToolResult(2).starts_with("error: MCP call failed: ")) << lastToolResult(2);
}

// `vesk --mode rpc` as a client runs it: standard input stays open until the client closes it.
class LiveRpc {
public:
    LiveRpc(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& cwd) {
        PipedChildSpec spec;
        spec.argv = {VESK_BINARY, "--mode", "rpc"};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.env = env;
        spec.cwd = cwd;
        spec.keepStderr = true;
        auto started = PipedChild::start(spec);
        EXPECT_TRUE(started.has_value());
        if (started)
            child_ = std::move(*started);
    }
    bool running() const { return child_ != nullptr; }
    const std::string& err() { return child_->stderrTail(); }
    // Ends standard input and reads what comes until vesk has ended: its exit status.
    std::optional<int> finish() {
        child_->closeInput();
        while (child_->readSome(out, 1000) != PipedChild::ReadStatus::End) {
        }
        std::optional<ChildExit> exit = child_->waitExit(30000);
        (void)err();
        return exit ? exit->code : std::nullopt;
    }
    std::string out;

private:
    std::unique_ptr<PipedChild> child_;
};

// Outside the interactive mode a server that failed to start is told once on standard error with
// why, as the /mcp panel would show it, in configuration order; standard output keeps only its
// answer or events.
TEST_F(McpE2E, ServersThatFailToStartAreToldOnStandardError) {
    declare(R"("missing":{"command":"/nonexistent/mcp-server"},"quits":)" +
            stdioServerEntry(fixtureServerCommand({"exit-init"})) + R"(,"works":)" +
            stdioServerEntry(fixtureServerCommand()) + R"(,"off":{"command":"x","enabled":false})");
    const std::string told =
        "MCP server \"missing\" failed: cannot start \"/nonexistent/mcp-server\": No such file or "
        "directory\nMCP server \"quits\" failed: exited with status 4: fixture: reading the "
        "configuration | fixture: exiting at initialize\n";
    const std::vector<std::string> modes[] = {{"-p", "go"}, {"--mode", "json", "-p", "go"}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode[1]);
        scriptCallsFromNow({});
        std::vector<std::string> args = {"--no-session", "--no-context-files"};
        args.insert(args.end(), mode.begin(), mode.end());
        VeskRun run = vesk(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, told);
        if (mode[0] == "-p")
            EXPECT_EQ(run.out, "done\n");
        else
            for (const auto& line : splitLines(run.out))
                EXPECT_TRUE(line.starts_with("{\"")) << line;
    }
    // The RPC mode waits for no server: it tells them once the connects have ended, while it
    // reads commands.
    LiveRpc rpc({"--no-session", "--no-context-files"}, env, home);
    ASSERT_TRUE(rpc.running());
    EXPECT_TRUE(waitUntil([&] { return rpc.err() == told; })) << rpc.err();
    EXPECT_EQ(rpc.finish(), 0);
    EXPECT_EQ(rpc.err(), told);
    EXPECT_EQ(rpc.out, "");
}

// The index of the first line that holds `piece`; the number of lines when none does.
size_t lineWith(const std::vector<std::string_view>& lines, std::string_view piece) {
    size_t i = 0;
    while (i < lines.size() && lines[i].find(piece) == std::string::npos)
        ++i;
    return i;
}

// A prompt sent on the first line, before the server has had time to start, is offered its
// tools and a call to one runs; a get_state sent right after it is answered while the prompt
// waits for the server, before its run has begun.
TEST_F(McpE2E, ARpcPromptOnTheFirstLineIsOfferedTheServersTools) {
    declare(R"("everything":)" +
            stdioServerEntry(everythingStdioCommand(), R"(,"exposure":"direct")"));
    scriptCallsFromNow({{"mcp__everything__echo", R"({"message":"first line"})"}});
    VeskRun run =
        runVesk({"--mode", "rpc", "--no-session", "--no-context-files"}, env, home, 90'000'000'000,
                R"({"type":"prompt","id":"p","message":"echo it"})"
                "\n"
                R"({"type":"get_state","id":"g"})"
                "\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string_view> lines = splitLines(run.out);
    const size_t state = lineWith(lines, R"({"type":"response","id":"g","command":"get_state")");
    ASSERT_LT(state, lines.size()) << run.out;
    EXPECT_NE(lines[state].find(R"("isStreaming":true)"), std::string::npos) << lines[state];
    EXPECT_LT(state, lineWith(lines, R"({"type":"agent_start")")) << run.out;
    EXPECT_NE(run.out.find(R"({"type":"response","id":"p","command":"prompt","success":true})"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(offers(offeredTools(0), "mcp__everything__echo"));
    EXPECT_EQ(lastToolResult(1), "Echo: first line");
}

// A server that never answers delays a prompt only until the start-up watchdog gives it up (31
// waits of 100 ms here); the prompt then goes with the tools of the server that connected, and
// a get_state sent behind it is answered at once.
TEST_F(McpE2E, ARpcPromptWaitsForASilentServerOnlyUntilTheWatchdog) {
    env.push_back("VESK_MCP_WATCHDOG_TICK_MS=100");
    declare(R"("silent":)" + stdioServerEntry(fixtureServerCommand({"silent"})) + R"(,"fast":)" +
            stdioServerEntry(fixtureServerCommand({"only-echo"}), R"(,"exposure":"direct")"));
    scriptCallsFromNow({});
    VeskRun run =
        runVesk({"--mode", "rpc", "--no-session", "--no-context-files"}, env, home, 90'000'000'000,
                R"({"type":"prompt","id":"p","message":"hi"})"
                "\n"
                R"({"type":"get_state","id":"g"})"
                "\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "MCP server \"silent\" failed: timed out after 3100 ms\n");
    const std::vector<std::string_view> lines = splitLines(run.out);
    EXPECT_LT(lineWith(lines, R"("id":"g","command":"get_state","success":true)"),
              lineWith(lines, R"({"type":"agent_start")"))
        << run.out;
    EXPECT_NE(run.out.find(R"({"type":"response","id":"p","command":"prompt","success":true})"),
              std::string::npos)
        << run.out;
    const std::vector<std::string> tools = offeredTools(0);
    EXPECT_TRUE(offers(tools, "mcp__fast__echo"));
    EXPECT_FALSE(offers(tools, "mcp__silent__echo"));
}

// An HTTP server that never answers, or answers with an event stream that stays silent, is given
// up by the start-up watchdog as a stdio server is; the run goes on without it.
TEST_F(McpE2E, TheWatchdogGivesUpASilentHttpServer) {
    env.push_back("VESK_MCP_WATCHDOG_TICK_MS=100");
    for (const char* mode : {"silent", "held-stream"}) {
        SCOPED_TRACE(mode);
        HttpMcpServer http(fixtureServerCommand({"http", mode}));
        ASSERT_FALSE(http.url().empty());
        declare(R"("web":{"url":)" + jsonQuote(http.url()) + "}");
        scriptCallsFromNow({});
        VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "go"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "done\n");
        EXPECT_EQ(run.err, "MCP server \"web\" failed: timed out after 3100 ms\n");
    }
}

// Python's json.dumps writes a file name read from a Latin-1 file system with a lone surrogate
// escape, or as the raw byte without ensure_ascii: both reach the model with U+FFFD in its place.
// A reply that is no JSON fails its call at once instead of holding the run for the call's limit.
TEST_F(McpE2E, BrokenTextInRepliesIsReadAndUnreadableRepliesFailAtOnce) {
    declare(
        R"("esc":)" +
        stdioServerEntry(fixtureServerCommand({"latin1"}), R"(,"exposure":"direct")") +
        R"(,"raw":)" +
        stdioServerEntry(fixtureServerCommand({"latin1", "raw-bytes"}), R"(,"exposure":"direct")") +
        R"(,"cut":)" +
        stdioServerEntry(fixtureServerCommand({"garbled-call"}), R"(,"exposure":"direct")"));
    scriptCalls({{"mcp__esc__latin1", "{}"},
                 {"mcp__raw__latin1", "{}"},
                 {"mcp__cut__echo", R"({"message":"x"})"}});
    VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "go"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "done\n");
    EXPECT_EQ(lastToolResult(1), "caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(lastToolResult(2), "caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(lastToolResult(3),
              R"(error: MCP call failed: server "cut" sent a reply that is not valid JSON)");
}

TEST_F(McpE2E, ServersEndWithAFailedRun) {
    std::string pidFile = home + "/server.pid";
    env.push_back("FIXTURE_PID_FILE=" + pidFile);
    declare(R"("fx":)" + stdioServerEntry(fixtureServerCommand()));
    server.setScript({errorResponse(400, R"({"error":{"message":"bad request"}})")});
    VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "go"});
    EXPECT_EQ(run.exitCode, 1);
    std::string pid = readOr(pidFile, "");
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(waitUntil([&] { return processEnded(std::stoi(pid)); }))
        << "server " << pid << " outlived vesk";
}

// The generative dialect against a fake that refuses, as the service does, a declaration whose
// "parameters" is not its Schema subset: the schemas of MCP servers, of vesk's resource tools and
// of a command tool without one travel as "parametersJsonSchema", and the tools work.
class McpGeminiE2E : public McpE2E {
protected:
    void SetUp() override {
        McpE2E::SetUp();
        server.setStrict(true);
        write(agentDir + "/models.json",
              R"({"providers":{"gem":{"baseUrl":")" + server.baseUrl() +
                  R"(/v1beta","apiKey":"k","api":"google-generative-ai",)"
                  R"("models":[{"id":"gemini-fake","maxTokens":4096}]}}})");
    }
    // A print run whose model makes the two calls, one an answer, then says "done": every
    // request accepted. The number of the run's first request.
    size_t runTwoCalls(const std::vector<std::pair<std::string, std::string>>& calls) {
        std::vector<FakeResponse> script(server.requestCount(), errorResponse(500, "stale"));
        for (const auto& [name, arguments] : calls)
            script.push_back(sseResponse(googleToolCallStream(name, {arguments})));
        script.push_back(sseResponse(googleTextStream({"done"})));
        server.setScript(std::move(script));
        const size_t first = server.requestCount();
        VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "go"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "done\n");
        EXPECT_EQ(server.requestCount(), first + 3) << run.err;
        return first;
    }
    nlohmann::json body(size_t request) {
        auto requests = server.requests();
        return request < requests.size()
                   ? nlohmann::json::parse(requests[request].body, nullptr, false)
                   : nlohmann::json();
    }
    // The member that carries the schema of each declared function, by the function's name.
    std::map<std::string, std::string> schemaMembers(size_t request) {
        std::map<std::string, std::string> members;
        nlohmann::json doc = body(request);
        if (!doc.is_object() || !doc.contains("tools"))
            return members;
        for (const auto& declaration : doc["tools"][0]["functionDeclarations"])
            members[declaration["name"]] = declaration.contains("parametersJsonSchema")
                                               ? "parametersJsonSchema"
                                           : declaration.contains("parameters") ? "parameters"
                                                                                : "<none>";
        return members;
    }
    // The result of the last function response of the request.
    std::string lastFunctionResult(size_t request) {
        std::string result = "<no function response>";
        nlohmann::json doc = body(request);
        if (!doc.is_object())
            return result;
        for (const auto& content : doc["contents"])
            for (const auto& part : content["parts"])
                if (part.contains("functionResponse")) {
                    const auto& value = part["functionResponse"]["response"]["result"];
                    result = value.is_string() ? value.get<std::string>() : value.dump();
                }
        return result;
    }
};

TEST_F(McpGeminiE2E, DirectMcpToolsAndASchemalessCommandToolAreAcceptedAndRun) {
    declare(R"("everything":)" +
            stdioServerEntry(everythingStdioCommand(), R"(,"exposure":"direct")"));
    write(agentDir + "/settings.json",
          R"({"commandTools":[{"name":"echo_args","command":"cat","description":"Echoes"}]})");
    const size_t before = runTwoCalls(
        {{"mcp__everything__echo", R"({"message":"hi there"})"}, {"echo_args", R"({"x":1})"}});
    auto members = schemaMembers(before);
    EXPECT_EQ(members["read"], "parameters");
    EXPECT_EQ(members["bash"], "parameters");
    EXPECT_EQ(members["mcp__everything__echo"], "parametersJsonSchema");
    EXPECT_EQ(members["read_mcp_resource"], "parametersJsonSchema");
    EXPECT_EQ(members["echo_args"], "parametersJsonSchema");
    EXPECT_EQ(lastFunctionResult(before + 1), "Echo: hi there");
    EXPECT_EQ(lastFunctionResult(before + 2), R"({"x":1})");
}

TEST_F(McpGeminiE2E, ADeferredToolLoadedByToolSearchIsAccepted) {
    declare(R"("everything":)" + stdioServerEntry(everythingStdioCommand()));
    const size_t before = runTwoCalls({{"tool_search", R"({"query":"echo back the input"})"},
                                       {"mcp__everything__echo", R"({"message":"found"})"}});
    auto first = schemaMembers(before);
    EXPECT_EQ(first["tool_search"], "parameters");
    EXPECT_EQ(first["list_mcp_resources"], "parametersJsonSchema");
    EXPECT_FALSE(first.contains("mcp__everything__echo"));
    EXPECT_EQ(schemaMembers(before + 1)["mcp__everything__echo"], "parametersJsonSchema");
    EXPECT_EQ(lastFunctionResult(before + 2), "Echo: found");
}

} // namespace
} // namespace vesk::test
