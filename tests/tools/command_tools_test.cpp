/*
 * Tests command tools, which run a configured shell command in a given working directory and give
 * it the call's raw arguments on standard input. tool() builds a minimal config and call() runs it
 * through runCommandTool. The checks cover the definition's shape, the stdout kept on success, and
 * the failure texts for exit codes, signals, spawn failures and the time limit. The last test
 * shows that each definition's execute runs the command it was built from.
 */
#include "tools/command_tools.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

CommandToolConfig tool(std::string name, std::string command) {
    CommandToolConfig c;
    c.name = std::move(name);
    c.command = std::move(command);
    return c;
}

ToolResult call(const CommandToolConfig& config, std::string_view args = "{}",
                std::string_view cwd = ".") {
    return runCommandTool(config, args, cwd);
}

TEST(CommandTools, DefinitionShape) {
    CommandToolConfig c = tool("deploy", "true");
    c.description = "Deploys.";
    auto d = commandToolDefinition(c);
    EXPECT_EQ(d.name, "deploy");
    EXPECT_EQ(d.description, "Deploys.");
    EXPECT_EQ(d.parameters, R"({"type":"object","properties":{},"additionalProperties":false})");
    EXPECT_EQ(d.exposure, "direct");
    EXPECT_TRUE(d.active);
}

TEST(CommandTools, ArgumentsArriveOnStandardInputUnchanged) {
    auto r = call(tool("echo", "cat"), R"({"a": [1, "x\n"]})");
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.text, R"({"a": [1, "x\n"]})");
    auto empty = call(tool("echo", "cat; echo end"), "");
    EXPECT_EQ(empty.text, "end\n");
}

// Success keeps only the first 4096 bytes of stdout and drops stderr. exit 256 wraps to status 0,
// so it also counts as success.
TEST(CommandTools, SuccessKeepsFirst4096BytesOfStdoutOnly) {
    auto r = call(tool("big", "head -c 10000 /dev/zero | tr '\\0' o; echo err >&2"));
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.text, std::string(4096, 'o'));
    auto quiet = call(tool("q", "echo only-err >&2"));
    EXPECT_FALSE(quiet.isError);
    EXPECT_EQ(quiet.text, "");
    EXPECT_FALSE(call(tool("q", "exit 256")).isError);
}

// A failure reports the exit code, then stdout, then stderr. The 3000 bytes of stderr are cut to
// 1024, and a spawn failure in a missing folder gets a short text with no output parts.
TEST(CommandTools, FailureTexts) {
    auto r = call(tool("t", "echo out; echo err >&2; exit 3"));
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.text, "command tool 't' exited 3\nstdout: out\n\nstderr: err\n");

    auto err = call(tool("t", "head -c 3000 /dev/zero | tr '\\0' e >&2; exit 1"));
    EXPECT_EQ(err.text, "command tool 't' exited 1\nstdout: \nstderr: " + std::string(1024, 'e'));

    auto sig = call(tool("t", "kill -KILL $$"));
    EXPECT_TRUE(sig.isError);
    EXPECT_EQ(sig.text, "command tool 't' exited -3 (signal 9)\nstdout: \nstderr: ");

    auto dir = call(tool("t", "true"), "{}", "/no/such/dir");
    EXPECT_TRUE(dir.isError);
    EXPECT_EQ(dir.text, "command tool 't': spawn failed");
}

// A limit of 1,000,000,000 is reported as 1 second, so the unit here is nanoseconds. The 1 MiB of
// input is never read, and the background sleep keeps running, yet the call still ends at the
// limit.
TEST(CommandTools, TimeLimitIsReportedAsATimeout) {
    // Even with its input unread and its descendants alive, the limit ends the whole exchange.
    auto r = runCommandTool(tool("slow", "sleep 200 & sleep 200"), std::string(1 << 20, 'x'),
                                  ".", 1'000'000'000);
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.text, "command tool 'slow': timed out after 1 seconds");
}

TEST(CommandTools, RunsInTheContextsWorkingDirectory) {
    EXPECT_EQ(call(tool("p", "pwd"), "", "/tmp").text, "/tmp\n");
}

// Each execute is passed the other definition as its tool argument yet still runs its own command,
// so the command is bound into the definition itself.
TEST(CommandTools, EachDefinitionRunsItsOwnCommand) {
    ToolDefinition one = commandToolDefinition(tool("one", "printf 1"));
    ToolDefinition two = commandToolDefinition(tool("two", "printf 2"));
    ToolResult r;
    two.execute(r, one, "{}", ToolContext{});
    EXPECT_EQ(r.text, "2");
    one.execute(r, two, "{}", ToolContext{});
    EXPECT_EQ(r.text, "1");
}

} // namespace
} // namespace vesk
