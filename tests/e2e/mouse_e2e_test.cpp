// The mouse end to end: the real vesk in a tmux pane, fed SGR mouse reports as a terminal sends
// them, with a private X server as the desktop. A double click on a word of the answer puts the
// word on the X clipboard; a click on a link hands it to xdg-open (a recording script on PATH).
// The clipboard's text pasted with Ctrl+V during a run reaches the editor. A click in the prompt
// places its cursor.
#include <filesystem>
#include <gtest/gtest.h>

#include "e2e/interactive_run.h"
#include "e2e/mouse_clicks.h"
#include "e2e/vesk_run.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/tmux.h"
#include "support/xvfb.h"

namespace vesk {
namespace {

using test::click;

// The row and column of the first cell showing `text`.
std::optional<std::pair<int, int>> cellOf(const std::string& screen, const std::string& text) {
    int row = 0;
    size_t start = 0;
    while (start <= screen.size()) {
        const size_t end = screen.find('\n', start);
        const std::string line = screen.substr(start, end == std::string::npos ? end : end - start);
        if (const size_t at = line.find(text); at != std::string::npos)
            return std::pair<int, int>{row, static_cast<int>(at)}; // ASCII before it
        if (end == std::string::npos)
            break;
        start = end + 1;
        ++row;
    }
    return std::nullopt;
}

TEST(MouseE2E, DoubleClickCopiesAWordAndAClickOpensALink) {
    auto x = test::XvfbServer::start();
    ASSERT_NE(x, nullptr) << "Xvfb could not be started";
    test::FakeProvider server;
    server.setScript({test::sseResponse(test::chatCompletionsTextStream(
        {"Read the [manual](https://example.com/manual) ", "then alphaword here."}))});
    const std::string home = test::freshTestHome();
    const std::string agentDir = home + "/agent";
    ASSERT_TRUE(writeFileAtomic(
        agentDir + "/models.json",
        R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
            R"(/v1","apiKey":"sk-test","api":"openai-completions","models":[{"id":"fake-model"}]}}})"));
    ASSERT_TRUE(writeFileAtomic(agentDir + "/settings.json", R"({"tuiMode":"fullscreen"})"));
    const std::string opened = home + "/opened";
    std::filesystem::create_directories(home + "/bin");
    ASSERT_TRUE(writeFileAtomic(home + "/bin/xdg-open",
                                "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n"));
    ASSERT_TRUE(setMode(home + "/bin/xdg-open", 0755));

    test::TmuxOptions options;
    options.columns = 100;
    options.rows = 30;
    // Outside tmux's own name the transcript writes real links, as in a desktop terminal.
    options.command = "cd '" + home + "' && env -u TMUX TERM=xterm-256color PATH='" + home +
                      "/bin':\"$PATH\" '" + VESK_BINARY + "' 2> stderr.txt; : > done; read -r _";
    options.env = {"HOME=" + home, "MIVO_CODING_AGENT_DIR=" + agentDir, "DISPLAY=" + x->display()};
    test::TmuxTerminal terminal(options);
    ASSERT_TRUE(terminal.waitForScreen("fake-model")) << terminal.screen();
    terminal.typeLine("hi");
    ASSERT_TRUE(terminal.waitForScreen("alphaword here.")) << terminal.screen();

    const auto word = cellOf(terminal.screen(), "alphaword");
    ASSERT_TRUE(word) << terminal.screen();
    click(terminal, word->second + 3, word->first, 2);
    EXPECT_EQ(test::xClipboardTextOnceItIs(x->display(), "alphaword"), "alphaword");
    EXPECT_TRUE(terminal.waitForScreen("Copied!")) << terminal.screen();

    const auto link = cellOf(terminal.screen(), "manual");
    ASSERT_TRUE(link) << terminal.screen();
    click(terminal, link->second + 2, link->first);
    // The opener's shell makes the file before it writes the line: wait for the line itself.
    const std::string expectedOpen = "https://example.com/manual\n";
    EXPECT_TRUE(
        test::waitUntil([&] { return readFile(opened).value_or("") == expectedOpen; }, 5000))
        << terminal.screen() << readFile(home + "/stderr.txt").value_or("");
    EXPECT_EQ(readFile(opened).value_or(""), expectedOpen);

    terminal.sendKeys({"C-c", "C-c"});
    EXPECT_TRUE(test::waitUntil([&] { return pathExists(home + "/done"); }, 15000));
}

// A click in the prompt puts the cursor before the character under the pointer, on the prompt's
// first column too.
TEST(MouseE2E, AClickInThePromptPutsTheCursorUnderThePointer) {
    test::FakeProvider server;
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.sendKeys({"alpha bravo"}, true);
    ASSERT_TRUE(t.waitForScreen("alpha bravo")) << t.screen();
    const auto prompt = cellOf(t.screen(), "alpha bravo");
    ASSERT_TRUE(prompt) << t.screen();
    click(t, prompt->second + 6, prompt->first); // on the "b"
    t.sendKeys({"X"}, true);
    ASSERT_TRUE(t.waitForScreen("alpha Xbravo")) << t.screen();
    click(t, prompt->second, prompt->first);
    t.sendKeys({"Y"}, true);
    EXPECT_TRUE(t.waitForScreen("Yalpha Xbravo")) << t.screen();
    t.sendKeys({"C-c"}); // clears the editor
    run.quitAndCheck();
}

// The clipboard is read on a thread of its own while the run goes on; the text lands in the
// editor as the run's next frame shows it, and stays for the loop after the run.
TEST(MouseE2E, ClipboardPastedDuringARunReachesTheEditor) {
    auto x = test::XvfbServer::start();
    ASSERT_NE(x, nullptr) << "Xvfb could not be started";
    ASSERT_TRUE(test::putXClipboardText(x->display(), "pasted from the desktop"));

    test::FakeProvider server;
    server.setScript({heldAnswer("openai-completions")});
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {},
                       {"DISPLAY=" + x->display()});
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    run.terminal().typeLine("go");
    ASSERT_TRUE(run.terminal().waitForScreen("Thinking about it")) << run.terminal().screen();
    run.terminal().sendKeys({"C-v"});
    ASSERT_TRUE(run.terminal().waitForScreen("pasted from the desktop")) << run.terminal().screen();
    EXPECT_NE(run.terminal().screen().find(" Working "), std::string::npos)
        << run.terminal().screen();
    run.terminal().sendKeys({"Escape"});
    ASSERT_TRUE(run.terminal().waitForScreen("Operation aborted")) << run.terminal().screen();
    ASSERT_TRUE(run.settled()) << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("pasted from the desktop"));
    run.terminal().sendKeys({"C-c"}); // clears the editor
    run.quitAndCheck();
}

} // namespace
} // namespace vesk
