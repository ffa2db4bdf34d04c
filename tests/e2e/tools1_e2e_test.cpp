// The search and listing tools, hooks and command tools as a model meets them: `vesk -p` against
// the fake provider, which asks for tool calls; each next request must carry the exact result.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"
#include "tool_e2e_fixture.h"

namespace vesk {
namespace {

using test::FakeProvider;
using test::FakeResponse;
using test::VeskRun;

// Adds no members; each test uses the fixture's server, home and agentDir, plus its helpers for
// running vesk and scripting tool calls.
class ToolsE2E : public test::ToolE2EFixture {};

// Each option string contradicts itself: plain names mixed with a +name entry, or a pattern where
// +name needs an exact name. Either one must end the run with exit code 1, the specific message
// and then the BadTools line, and nothing on standard output.
TEST_F(ToolsE2E, ContradictoryToolOptionsEndWithBadTools) {
    struct Case {
        std::string tools;
        std::string message;
    } cases[] = {
        {"grep,+find", "error: --tools: tool names cannot be mixed with +name or -name entries\n"},
        {"+gr*", "error: --tools: +name and -name entries take exact tool names, not patterns: "
                 "+gr*\n"},
    };
    for (const auto& c : cases) {
        VeskRun run = vesk({"-p", "--no-session", "--tools", c.tools, "hi"});
        EXPECT_EQ(run.exitCode, 1) << c.tools;
        EXPECT_EQ(run.err, c.message + "error: BadTools\n") << c.tools;
        EXPECT_EQ(run.out, "");
    }
    // Checked after both runs: neither one sent a single request, so the option check ends the run
    // before any model contact.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ToolsE2E, FindLsAndToolSearchResultsReachTheNextRequest) {
    write(home + "/proj/a.txt", "a");
    write(home + "/proj/src/b.txt", "b");
    write(home + "/proj/node_modules/c.txt", "c");
    write(home + "/proj/Readme.md", "r");
    // Four calls in order; their results are checked below by call number, 1 to 4.
    scriptCalls({{"find", R"({"pattern":"*.txt","path":"proj"})"},
                 {"ls", R"({"path":"proj","limit":2})"},
                 {"tool_search", R"({"query":"deploy"})"},
                 {"find", R"({"pattern":"*.txt"})"}});

    // Without MCP, tool_search stays as --tools chose it: the MCP registration switches it off
    // when no tool waits for it.
    VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "--no-mcp", "--tools",
                        "find,ls,tool_search", "hi"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "done\n");
    // One request for the prompt and one after each of the four calls makes five, and the run then
    // prints the final reply "done".
    ASSERT_EQ(server.requestCount(), 5u);

    auto found = lastToolResult(1);
    // find walks into subfolders but skips node_modules, and Readme.md does not match *.txt, so
    // two paths remain; their order is not fixed, so both orders pass.
    EXPECT_TRUE(found == "a.txt\nsrc/b.txt" || found == "src/b.txt\na.txt") << found;
    // ls sorts case-insensitively and does not skip node_modules. proj holds a.txt, node_modules/,
    // Readme.md and src/; a limit of 2 keeps the first two, and the notice suggests 4, the full
    // count.
    EXPECT_EQ(lastToolResult(2), "a.txt\nnode_modules/\n\n[2 entries limit reached. Use limit=4 "
                                 "for more]");
    // With --no-mcp there is no deferred tool to search, so any query finds nothing.
    EXPECT_EQ(lastToolResult(3), "No matching tools found.");
    // Relative to the working directory; the agent directory's files are not text files here.
    auto all = lastToolResult(4);
    EXPECT_NE(all.find("proj/a.txt"), std::string::npos) << all;
    EXPECT_EQ(all.find("node_modules"), std::string::npos) << all;
}

TEST_F(ToolsE2E, RequestsOfferTheDefinitionsExactly) {
    // With no calls scripted, the run makes just one request, and its body is the one checked.
    scriptCalls({});
    VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "--no-mcp", "--tools",
                        "ls,find,tool_search", "hi"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(server.requestCount(), 1u);
    const std::string body = server.requests()[0].body;
    // Registry order, whatever the order of the option.
    const std::string find =
        R"json({"type":"function","function":{"name":"find","description":"Find files by glob pattern (*, **, ?, [...]). Returns matching file paths relative to the search directory (skips node_modules/.git/etc). Truncated to 1000 results or 50KB (whichever first).","parameters":{"type":"object","properties":{"pattern":{"type":"string","description":"Glob pattern to match files, e.g. '*.ts', '**/*.json', or 'src/**/*.spec.ts'"},"path":{"type":"string","description":"Directory to search in (default: current directory)"},"limit":{"type":"number","description":"Maximum number of results (default: 1000)"}},"required":["pattern"]}}})json";
    const std::string ls =
        R"json({"type":"function","function":{"name":"ls","description":"List directory contents, sorted alphabetically (case-insensitive), with '/' suffix for directories. Includes dotfiles. Truncated to 500 entries or 50KB (whichever first).","parameters":{"type":"object","properties":{"path":{"type":"string","description":"Directory to list (default: current directory)"},"limit":{"type":"number","description":"Maximum number of entries to return (default: 500)"}},"required":[]}}})json";
    const std::string toolSearch =
        R"json({"type":"function","function":{"name":"tool_search","description":"# Tool discovery\n\nSearches over deferred tool metadata with BM25 and exposes matching tools for the next model call.\n\nSome of the tools, such as tools of MCP servers, may not have been provided to you upfront, and you should use this tool (`tool_search`) to search for the required tools. For MCP tool discovery, always use `tool_search`.","parameters":{"type":"object","properties":{"query":{"type":"string","description":"Search query for deferred tools."},"limit":{"type":"number","description":"Maximum number of tools to return. Defaults to 8."}},"required":["query"]}}})json";
    // The three definitions must form the whole tools array, byte for byte, so any change to a
    // description, a key order or a separator breaks the match.
    EXPECT_NE(body.find(R"("tools":[)" + find + "," + ls + "," + toolSearch + "]"),
              std::string::npos)
        << body;
}

TEST_F(ToolsE2E, HooksSeeTheCallsAndABlockReachesTheModel) {
    const std::string seen = home + "/seen";
    // Hooks for four events. The pre_tool_call hook applies to ls only; it appends its standard
    // input and a newline to seen, writes a reason to standard error and exits 2. The
    // post_tool_call hook applies to every tool and appends its input too. The session_start and
    // compaction hooks only create marker files.
    write(agentDir + "/hooks.json",
          R"({"pre_tool_call":[{"command":"(cat; echo) >> ')" + seen +
              R"('; printf 'no listing here' >&2; exit 2","tools":["ls"]}],)"
              R"("post_tool_call":[{"command":"(cat; echo) >> ')" +
              seen +
              R"('"}],)"
              R"("session_start":[{"command":"touch ')" +
              home +
              R"(/started'"}],)"
              R"("compaction":[{"command":"touch ')" +
              home + R"(/compacted'"}]})");
    write(home + "/proj/a.txt", "a");
    // The find arguments have spaces around the object, and the hook input below keeps them as
    // sent.
    scriptCalls({{"ls", R"({"path":"proj"})"}, {"find", R"( {"pattern":"a.*","path":"proj"} )"}});

    VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "hi"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Exit code 2 from a pre_tool_call hook turns its standard error into the tool result the
    // model sees, after the "blocked by hook: " prefix.
    EXPECT_EQ(lastToolResult(1), "blocked by hook: no listing here");
    EXPECT_EQ(lastToolResult(2), "a.txt");
    // A blocked call never ran, so no post_tool_call hook saw it.

    auto lines = readFile(seen);
    ASSERT_TRUE(lines);
    // Exactly two lines. The pre hook saw ls but not find, because its tools list names only ls;
    // the post hook saw find and its result. args is the raw argument text, spaces included, and
    // cwd is the run's home.
    EXPECT_EQ(
        *lines,
        R"({"hook":"pre_tool_call","tool":"ls","args":{"path":"proj"},"cwd":")" + home + "\"}\n" +
            R"({"hook":"post_tool_call","tool":"find","args": {"pattern":"a.*","path":"proj"} ,"result":"a.txt","cwd":")" +
            home + "\"}\n");
    // Neither the session_start hook nor the compaction hook runs in this -p run without a
    // session.
    EXPECT_FALSE(std::filesystem::exists(home + "/started"));
    EXPECT_FALSE(std::filesystem::exists(home + "/compacted"));
}

TEST_F(ToolsE2E, CommandToolsRunWithTheArgumentsOnStandardInput) {
    // Two command tools: echo_args runs cat, so its result is whatever reaches its standard input,
    // and failing writes to both streams and exits 3.
    write(agentDir + "/settings.json",
          R"({"commandTools":[{"name":"echo_args","command":"cat","description":"Echoes"},)"
          R"({"name":"failing","command":"echo out; echo err >&2; exit 3"}]})");
    scriptCalls({{"echo_args", R"({"x":1})"}, {"failing", "{}"}});

    // --no-builtin-tools leaves only the command tools to call.
    VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "--no-builtin-tools", "hi"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The definition takes its description from settings and declares no parameters.
    EXPECT_NE(
        server.requests()[0].body.find(
            R"({"type":"function","function":{"name":"echo_args","description":"Echoes","parameters":{"type":"object","properties":{},"additionalProperties":false}}})"),
        std::string::npos);
    // cat returns the arguments byte for byte, which shows they were written to the command's
    // standard input.
    EXPECT_EQ(lastToolResult(1), R"({"x":1})");
    // A non-zero exit becomes a result that names the tool and its exit code and quotes both
    // streams; the newline from echo plus the separator gives the blank line.
    EXPECT_EQ(lastToolResult(2), "command tool 'failing' exited 3\nstdout: out\n\nstderr: err\n");
}

// Arguments a hostile or broken model nests a hundred thousand deep: the run must answer the call
// with an error and go on, not overflow the stack on the way to the tool, the session or the next
// request.
TEST_F(ToolsE2E, DeeplyNestedArgumentsAreRefusedNotACrash) {
    // 200000 characters: an array nested 100000 levels deep, used as the value of path.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    scriptCalls({{"ls", R"({"path":)" + deep + "}"}});
    VeskRun run = vesk({"-p", "list"});
    // Only the first 2000 characters of standard error go into a failure message, in case it
    // repeats the huge argument.
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    EXPECT_EQ(run.out, "done\n");
    // The refusal reaches the model as the tool result, and its text mentions nesting.
    EXPECT_NE(lastToolResult(1).find("nested"), std::string::npos) << lastToolResult(1);

    // The stored session loads back and the conversation goes on.
    std::vector<FakeResponse> script(server.requestCount(), test::errorResponse(500, "stale"));
    script.push_back(test::sseResponse(test::chatCompletionsTextStream({"again"})));
    server.setScript(std::move(script));
    run = vesk({"-p", "--continue", "more"});
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    // A clean exit with the new reply shows that the stored session loaded back and the
    // conversation carried on.
    EXPECT_EQ(run.out, "again\n");
}

} // namespace
} // namespace vesk
