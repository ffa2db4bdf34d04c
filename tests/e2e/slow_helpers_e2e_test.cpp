// Nothing slow holds up a key, end to end: the real vesk in a tmux pane against the fake
// provider, with helpers that do not answer. A clipboard program that hangs (a stand-in named
// like it, first on PATH) leaves the prompt typing on, and what it pastes when it ends lands
// where the cursor is then. A reconnect of an MCP server that has gone silent leaves the /mcp
// panel answering its keys, and quitting ends the connect rather than wait for it.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e/interactive_run.h"
#include "mcp/mcp_config.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/mcp_servers.h"
#include "support/processes.h"
#include "support/tmux.h"
#include "support/wait.h"

namespace vesk {
namespace {

// Lines of a file, none when it is missing.
size_t linesIn(const std::string& path, std::string_view line) {
    const std::string text = readFile(path).value_or("");
    size_t count = 0;
    for (size_t at = text.find(std::string(line) + "\n"); at != std::string::npos;
         at = text.find(std::string(line) + "\n", at + 1))
        count += at == 0 || text[at - 1] == '\n';
    return count;
}

// An xclip stand-in: it has no picture; a read or a copy is recorded in "calls" (a copy's text
// in "copied") and then hangs until the file "release" appears; a read then gives "PASTED".
void installHangingXclip(const std::string& home) {
    std::filesystem::create_directories(home + "/bin");
    const std::string script = home + "/bin/xclip";
    ASSERT_TRUE(writeFileAtomic(script, "#!/bin/sh\n"
                                        "case \"$*\" in\n"
                                        "  *image/png*) exit 1 ;;\n"
                                        "  *-o*) kind=read ;;\n"
                                        "  *) kind=copy; cat > '" +
                                            home + "/copied' ;;\n"
                                                   "esac\n"
                                                   "echo $kind >> '" +
                                            home + "/calls'\n"
                                                   "while [ ! -e '" +
                                            home + "/release' ]; do sleep 0.05; done\n"
                                                   "[ $kind = read ] && printf PASTED\n"
                                                   "exit 0\n"));
    ASSERT_TRUE(setMode(script, 0755));
}

TEST(SlowHelpersE2E, AHungClipboardProgramHoldsUpNoKey) {
    test::FakeProvider server;
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"the answer"}))});
    const std::string home = test::freshTestHome("e2e-slow-helpers");
    installHangingXclip(home);
    const std::string calls = home + "/calls";
    const std::string release = home + "/release";
    std::filesystem::remove(release);
    // No X server is needed: DISPLAY only makes vesk ask xclip, which is the stand-in.
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {},
                       {"DISPLAY=:97", "WAYLAND_DISPLAY="}, home, {}, {},
                       PaneLaunch{"env PATH='" + home + "/bin':\"$PATH\"", ""});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();

    // A paste at idle: the program hangs, the keys go on, and a second paste meanwhile does
    // nothing.
    t.sendKeys({"ab"}, true);
    t.sendKeys({"M-v"});
    ASSERT_TRUE(test::waitUntil([&] { return linesIn(calls, "read") == 1; })) << t.screen();
    t.sendKeys({"cd"}, true);
    t.sendKeys({"M-v"});
    t.sendKeys({"Left", "Left"});
    t.sendKeys({"|"}, true);
    ASSERT_TRUE(t.waitForScreen("ab|cd")) << t.screen();
    EXPECT_FALSE(pathExists(release)); // the program still hangs
    // The text goes where the cursor is as the program ends.
    ASSERT_TRUE(writeFileAtomic(release, ""));
    ASSERT_TRUE(t.waitForScreen("ab|PASTEDcd")) << t.screen();
    EXPECT_EQ(linesIn(calls, "read"), 1u);
    std::filesystem::remove(release);
    t.sendKeys({"C-c"}); // clears the editor

    // A copy: the note comes at once, the keys go on while the program hangs, and it gets the
    // text.
    t.typeLine("hi");
    ASSERT_TRUE(t.waitForScreen("the answer")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    t.typeLine("/copy");
    ASSERT_TRUE(test::waitUntil([&] { return linesIn(calls, "copy") == 1; })) << t.screen();
    EXPECT_TRUE(t.waitForScreen("copied 10 chars to clipboard")) << t.screen();
    t.sendKeys({"typed on"}, true);
    ASSERT_TRUE(t.waitForScreen("typed on")) << t.screen();
    EXPECT_FALSE(pathExists(release));
    ASSERT_TRUE(writeFileAtomic(release, ""));
    EXPECT_TRUE(test::waitUntil([&] { return readFile(home + "/copied") == "the answer"; }));
    t.sendKeys({"C-c"});
    run.quitAndCheck();
}

TEST(SlowHelpersE2E, ThePanelAnswersWhileASilentServerReconnects) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-slow-mcp");
    std::filesystem::create_directories(home + "/agent");
    const std::string pidFile = home + "/server.pid";
    std::filesystem::remove(pidFile);
    // The first start answers; every later one reads and never answers.
    const std::vector<std::string> argv = test::fixtureServerCommand();
    std::string entry = R"({"command":)" + jsonQuote(argv[0]) + R"(,"args":[)";
    for (size_t i = 1; i < argv.size(); ++i)
        entry += (i > 1 ? "," : "") + jsonQuote(argv[i]);
    entry += R"(],"env":{"FIXTURE_PID_FILE":)" + jsonQuote(pidFile) +
             R"(,"FIXTURE_RESTART_MODES":"silent"}})";
    ASSERT_TRUE(saveMcpServerEntry(home + "/agent/mcp.json", "fx", entry));

    InteractiveRun run(server, "openai-completions", {120, 40, false}, {}, {}, home);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            t.sendKeys({"x"}, true);
            t.sendKeys({"BSpace"});
            return t.waitForScreen("MCP: 1 server(s) connected", 500);
        },
        30000, 0))
        << t.screen();
    const std::string firstPid = readFile(pidFile).value_or("");
    ASSERT_FALSE(firstPid.empty());

    t.typeLine("/mcp");
    ASSERT_TRUE(t.waitForScreen("MCP servers")) << t.screen();
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("MCP server fx")) << t.screen();
    t.sendKeys({"Down", "Enter"}); // Tools, Reconnect
    ASSERT_TRUE(t.waitForScreen("State: connecting\xe2\x80\xa6")) << t.screen();
    ASSERT_TRUE(test::waitUntil([&] {
        const std::string pid = readFile(pidFile).value_or("");
        return !pid.empty() && pid != firstPid;
    })) << t.screen();
    const std::string silentPid = readFile(pidFile).value_or("");

    // The keys act while the silent server is still being connected.
    t.sendKeys({"Down"});
    ASSERT_TRUE(t.waitForScreen("\xe2\x86\x92 Exposure")) << t.screen();
    EXPECT_NE(t.screen().find("State: connecting"), std::string::npos) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Enter manage")) << t.screen();
    EXPECT_NE(t.screen().find("connecting"), std::string::npos) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(test::waitUntil(
        [&] { return t.screen().find("Enter manage") == std::string::npos; }, 10000))
        << t.screen();
    t.sendKeys({"still typing"}, true);
    ASSERT_TRUE(t.waitForScreen("still typing")) << t.screen();
    EXPECT_FALSE(test::processEnded(std::stoi(silentPid))); // the connect goes on
    t.sendKeys({"C-c"}); // clears the editor

    // Quitting ends the connect (its child killed) well before its 31 s limit.
    run.quitAndCheck();
    EXPECT_TRUE(test::waitUntil([&] { return test::processEnded(std::stoi(silentPid)); }));
}

} // namespace
} // namespace vesk
