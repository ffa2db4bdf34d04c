#include "tools/hooks.h"

#include "platform/files.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace vesk {
namespace {

namespace fs = std::filesystem;

class HooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(test::runFolder()) /
              ("hooks-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "agent");
        fs::create_directories(dir / "project/.mivo");
    }
    void write(const fs::path& path, std::string_view text) {
        ASSERT_TRUE(writeFileAtomic(path.string(), text));
    }
    std::string read(const fs::path& path) { return readFile(path.string()).value_or("<none>"); }
    // One pre_tool_call entry with this command, run for a call of `tool`.
    std::optional<std::string> pre(std::string command, std::string_view tool = "bash",
                                   std::string_view args = "{}") {
        config.preToolCall = {HookEntry{std::move(command), {}, 10'000}};
        HookRunnerContext ctx{&config, dir.string()};
        return runToolHooks(ctx, {tool, args, "", 0, false, HookEvent::PreToolCall});
    }

    fs::path dir;
    HooksConfig config;
};

TEST_F(HooksTest, LoadsUserThenTrustedProjectEntries) {
    write(dir / "agent/hooks.json", R"({
        "pre_tool_call": [
            {"command": "u1", "tools": ["bash", 3, "read"], "timeout_ms": 50},
            {"command": ""}, {"command": 5}, "text", {"tools": ["x"]},
            {"command": "u2", "timeout_ms": 120000}
        ],
        "post_tool_call": [{"command": "p", "timeout_ms": 120001}],
        "input": [{"command": "i", "timeout_ms": 500.0}],
        "session_start": [{"command": "s"}],
        "compaction": [{"command": "c", "timeout_ms": 100}],
        "other": [{"command": "o"}]
    })");
    write(dir / "project/.mivo/hooks.json", R"({"pre_tool_call": [{"command": "proj"}]})");

    auto untrusted = loadHooksConfig((dir / "agent").string(), (dir / "project").string(), false);
    ASSERT_EQ(untrusted.preToolCall.size(), 2u);
    EXPECT_EQ(untrusted.preToolCall[0].command, "u1");
    EXPECT_EQ(untrusted.preToolCall[0].tools, (std::vector<std::string>{"bash", "read"}));
    EXPECT_EQ(untrusted.preToolCall[0].timeoutMs, 10'000u);
    EXPECT_EQ(untrusted.preToolCall[1].timeoutMs, 120'000u);
    EXPECT_EQ(untrusted.postToolCall.at(0).timeoutMs, 10'000u);
    EXPECT_EQ(untrusted.input.at(0).timeoutMs, 10'000u);
    EXPECT_EQ(untrusted.sessionStart.size(), 1u);
    EXPECT_EQ(untrusted.compaction.at(0).timeoutMs, 100u);

    auto trusted = loadHooksConfig((dir / "agent").string(), (dir / "project").string(), true);
    ASSERT_EQ(trusted.preToolCall.size(), 3u);
    EXPECT_EQ(trusted.preToolCall[2].command, "proj");

    freeHooksConfig(trusted);
    EXPECT_TRUE(trusted.preToolCall.empty() && trusted.compaction.empty());
}

TEST_F(HooksTest, BadFilesAddNothing) {
    write(dir / "agent/hooks.json", "{not json");
    EXPECT_EQ(parseHooksConfig((dir / "agent/hooks.json").string(), config).error(),
              Error::InvalidJson);
    write(dir / "agent/hooks.json", R"([{"pre_tool_call": []}])");
    EXPECT_TRUE(parseHooksConfig((dir / "agent/hooks.json").string(), config));
    write(dir / "agent/hooks.json",
          R"({"pre_tool_call":[{"command":"x"}]})" + std::string(kHooksFileLimit, ' '));
    EXPECT_FALSE(parseHooksConfig((dir / "agent/hooks.json").string(), config));
    EXPECT_FALSE(parseHooksConfig((dir / "missing.json").string(), config));
    EXPECT_TRUE(config.preToolCall.empty());
}

TEST_F(HooksTest, StandardInputTexts) {
    HookInvocation pre{"to\"ol", "", "", 0, false, HookEvent::PreToolCall};
    EXPECT_EQ(buildHookInput(pre, "/w"),
              R"({"hook":"pre_tool_call","tool":"to\"ol","args":{},"cwd":"/w"})");
    HookInvocation post{"read", R"({"path":"a"})", "r\x1b\n", 5, true, HookEvent::PostToolCall};
    EXPECT_EQ(
        buildHookInput(post, "/w"),
        R"({"hook":"post_tool_call","tool":"read","args":{"path":"a"},"result":"r\u001b\n","cwd":"/w"})");
    // A result that is not UTF-8 (a Latin-1 file read whole) still reaches the hook as JSON its
    // reader takes: each stray byte is U+FFFD.
    HookInvocation latin{"read", "", "caf\xe9", 5, false, HookEvent::PostToolCall};
    EXPECT_EQ(
        buildHookInput(latin, "/w"),
        "{\"hook\":\"post_tool_call\",\"tool\":\"read\",\"args\":{},\"result\":\"caf\xEF\xBF\xBD\","
        "\"cwd\":\"/w\"}");
    HookInvocation input{"hi\tthere", "", "", 0, false, HookEvent::Input};
    EXPECT_EQ(buildHookInput(input, "/w"), R"({"hook":"input","text":"hi\tthere"})");
    EXPECT_FALSE(buildHookInput({"", "", "", 0, false, HookEvent::Compaction}, "/w"));
}

TEST_F(HooksTest, ArgumentsCannotInjectMembers) {
    // Not one JSON value: sent as a string, so the object keeps a single "tool".
    HookInvocation inv{
        "bash", R"({"command":"ls"},"tool":"read")", "", 0, false, HookEvent::PreToolCall};
    EXPECT_EQ(
        buildHookInput(inv, "/w"),
        R"({"hook":"pre_tool_call","tool":"bash","args":"{\"command\":\"ls\"},\"tool\":\"read\"","cwd":"/w"})");
    // A NUL byte ends no value: what follows it is not passed on as JSON text the hook cannot
    // read (a policy hook that fails to read its input lets the call go on).
    const std::string withNul = std::string(R"({"command":"ls"})") + '\0' + R"(,"tool":"read")";
    inv.argumentsJson = withNul;
    EXPECT_EQ(
        buildHookInput(inv, "/w"),
        R"({"hook":"pre_tool_call","tool":"bash","args":"{\"command\":\"ls\"}\u0000,\"tool\":\"read\"","cwd":"/w"})");
}

TEST_F(HooksTest, HookReceivesItsInputAndRunsInTheWorkingDirectory) {
    auto out = dir / "seen";
    EXPECT_FALSE(pre("cat > '" + out.string() + "'; pwd >> '" + out.string() + "'", "bash",
                     R"({"command":"ls"})"));
    EXPECT_EQ(read(out),
              R"({"hook":"pre_tool_call","tool":"bash","args":{"command":"ls"},"cwd":")" +
                  dir.string() + "\"}" + dir.string() + "\n");
}

TEST_F(HooksTest, ExitTwoBlocksWithStandardErrorAsReason) {
    EXPECT_EQ(pre("printf no >&2; exit 2"), "no");
    EXPECT_EQ(pre("exit 2"), "blocked by hook");
    EXPECT_EQ(pre("echo only-stdout; exit 2"), "blocked by hook");
    EXPECT_EQ(pre("head -c 3000 /dev/zero | tr '\\0' e >&2; exit 2"), std::string(2000, 'e'));
    // Cut at 2,000 bytes without splitting the character that straddles the limit.
    std::string accents;
    for (int i = 0; i < 1500; ++i)
        accents += "\xc3\xa9";
    EXPECT_EQ(pre("printf '" + accents + "' >&2; exit 2"), accents.substr(0, 2000));
    EXPECT_EQ(pre("printf 'x" + accents + "' >&2; exit 2"), "x" + accents.substr(0, 1998));
    EXPECT_FALSE(pre("printf no >&2; exit 1"));
    EXPECT_FALSE(pre("exit 0"));
    EXPECT_FALSE(pre("kill -9 $$"));
}

TEST_F(HooksTest, ToolFilterAndEntryOrder) {
    auto marker = dir / "second-ran";
    config.preToolCall = {HookEntry{"exit 2", {"bash"}, 10'000},
                          HookEntry{"touch '" + marker.string() + "'", {}, 10'000}};
    HookRunnerContext ctx{&config, dir.string()};
    EXPECT_EQ(runToolHooks(ctx, {"bash", "{}", "", 0, false, HookEvent::PreToolCall}),
              "blocked by hook");
    EXPECT_FALSE(fs::exists(marker)); // the first blocked: the second never started
    EXPECT_FALSE(runToolHooks(ctx, {"read", "{}", "", 0, false, HookEvent::PreToolCall}));
    EXPECT_TRUE(fs::exists(marker)); // the bash-only entry did not run for read

    // Input runs every entry whatever its tool list, and can block.
    config.input = {HookEntry{"printf stop >&2; exit 2", {"bash"}, 10'000}};
    EXPECT_EQ(runToolHooks(ctx, {"some text", "", "", 0, false, HookEvent::Input}), "stop");
}

TEST_F(HooksTest, PostToolCallAndCompactionNeverBlock) {
    auto marker = dir / "post-ran";
    config.postToolCall = {HookEntry{"touch '" + marker.string() + "'; exit 2", {}, 10'000}};
    config.compaction = {HookEntry{"exit 2", {}, 10'000}};
    HookRunnerContext ctx{&config, dir.string()};
    EXPECT_FALSE(runToolHooks(ctx, {"bash", "{}", "out", 3, false, HookEvent::PostToolCall}));
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_FALSE(runToolHooks(ctx, {"", "", "", 0, false, HookEvent::Compaction}));
}

TEST_F(HooksTest, TimeoutCoversTheWholeExchangeAndLetsTheCallGoOn) {
    // Never reads its large input and never ends: the timeout must still end it.
    config.preToolCall = {HookEntry{"sleep 30; exit 2", {}, 200}};
    HookRunnerContext ctx{&config, dir.string()};
    std::string bigArgs = "\"" + std::string(1 << 20, 'a') + "\"";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(runToolHooks(ctx, {"bash", bigArgs, "", 0, false, HookEvent::PreToolCall}));
    // Far below the hook's 30 seconds; the margin is for a loaded machine, where starting the
    // shell and writing the first megabyte alone has taken several seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
}

TEST_F(HooksTest, ListenerOwnsItsConfiguration) {
    config.preToolCall = {HookEntry{"printf nope >&2; exit 2", {}, 10'000}};
    HookListenerList list;
    list.listeners.push_back(makeHookListener(config, dir.string()));
    config = {}; // the listener keeps its own copy
    EXPECT_EQ(list.run({"bash", "{}", "", 0, false, HookEvent::PreToolCall}), "nope");
}

} // namespace
} // namespace vesk
