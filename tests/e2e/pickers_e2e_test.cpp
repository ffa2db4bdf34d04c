// The pickers end to end: the real vesk in a tmux pane against the fake provider. During a run an
// open picker or drop-down takes the keys meant for it (cancelling one never stops the run, the
// theme list is served like the model selector), and a paste, bracketed or from the clipboard,
// goes into the open picker's filter and filters at once.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/interactive_run.h"
#include "support/fake_provider.h"
#include "support/tmux.h"
#include "support/wait.h"
#include "support/xvfb.h"

namespace vesk {
namespace {

bool gone(const test::TmuxTerminal& t, const std::string& text) {
    return test::waitUntil([&] { return t.screen().find(text) == std::string::npos; });
}

// What the terminal sends for a paste of `text` while bracketed paste is on.
std::string bracketed(std::string_view text) {
    return "\x1b[200~" + std::string(text) + "\x1b[201~";
}

// A run held open by the fake provider, started with the prompt "go".
struct HeldRun {
    test::FakeProvider server;
    std::unique_ptr<InteractiveRun> run;

    explicit HeldRun(const std::vector<std::string>& extraModels = {}) {
        server.setScript({heldAnswer("openai-completions"), textAnswer("Second answer")});
        run = std::make_unique<InteractiveRun>(
            server, "openai-completions", Layout{100, 30, false}, std::vector<std::string>{},
            std::vector<std::string>{}, test::freshTestHome("e2e-pickers"), "", extraModels);
        test::TmuxTerminal& t = run->terminal();
        EXPECT_TRUE(t.waitForScreen("fake-model")) << t.screen();
        t.typeLine("go");
        EXPECT_TRUE(t.waitForScreen("Thinking about it")) << t.screen();
    }
    test::TmuxTerminal& terminal() { return run->terminal(); }
};

// Escape or Ctrl+C in a picker or the "/" drop-down closes it and nothing else: the run goes on
// until a press finds nothing open.
TEST(PickersDuringARun, CancellingAPickerLeavesTheRunGoing) {
    HeldRun held;
    test::TmuxTerminal& t = held.terminal();
    struct Case {
        std::string typed;
        bool enter;        // the typed text is a command to run
        std::string shown; // on screen while the picker is open
        std::string key;
    };
    const Case cases[] = {
        {"/model", true, "Model Name:", "Escape"},
        {"/think", true, "Thinking Level", "C-c"},
        {"/themes", true, "Enter applies the selected theme", "Escape"},
        {"/mo", false, "Select model (opens selector UI)", "Escape"},
        {"/mo", false, "Select model (opens selector UI)", "C-c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + " " + c.key);
        t.sendKeys({c.typed}, true);
        if (c.enter)
            t.sendKeys({"Enter"});
        ASSERT_TRUE(t.waitForScreen(c.shown)) << t.screen();
        t.sendKeys({c.key});
        ASSERT_TRUE(gone(t, c.shown)) << t.screen();
        EXPECT_NE(t.screen().find(" Working "), std::string::npos) << t.screen();
        EXPECT_EQ(t.screen().find("Operation aborted"), std::string::npos) << t.screen();
        // What the drop-down's editor still holds goes, key by key.
        if (!c.enter)
            for (size_t i = 0; i < c.typed.size(); ++i)
                t.sendKeys({"BSpace"});
    }
    ASSERT_TRUE(gone(t, "Select model")) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
    EXPECT_EQ(held.server.requestCount(), 1u);
    held.run->quitAndCheck();
}

// /themes during a run is served as the model selector is: its keys filter it and Enter applies
// the theme, with nothing sent to the model; a list a run cannot serve is refused.
TEST(PickersDuringARun, TheThemeListTakesItsKeysAndOtherListsAreRefused) {
    HeldRun held;
    test::TmuxTerminal& t = held.terminal();
    t.typeLine("/themes");
    ASSERT_TRUE(t.waitForScreen("Enter applies the selected theme")) << t.screen();
    t.typeLine("lig");
    ASSERT_TRUE(t.waitForScreen("Theme set to light")) << t.screen();
    EXPECT_EQ(t.screen().find("Steering:"), std::string::npos) << t.screen();
    const auto settings =
        nlohmann::json::parse(held.run->file("agent/settings.json"), nullptr, false);
    EXPECT_EQ(settings.value("theme", ""), "light") << held.run->file("agent/settings.json");

    t.typeLine("/settings");
    ASSERT_TRUE(t.waitForScreen("/settings: press Esc to stop the current turn first"))
        << t.screen();
    EXPECT_NE(t.screen().find(" Working "), std::string::npos) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
    ASSERT_TRUE(held.run->settled()) << t.screen();
    // Nothing typed into the list was queued, so nothing comes back into the editor.
    EXPECT_EQ(t.screen().find("> lig"), std::string::npos) << t.screen();
    EXPECT_EQ(held.server.requestCount(), 1u);
    held.run->quitAndCheck();
}

// A bracketed paste into a picker's filter filters the list at once, during a run and at idle,
// its line breaks made spaces and its ends trimmed; the key prompt of /login takes a paste as the
// key.
TEST(PastedFilters, APasteFiltersThePickerAndTheKeyPromptTakesItAsTheKey) {
    HeldRun held({R"({"id":"m2","name":"m2"})"});
    test::TmuxTerminal& t = held.terminal();
    t.typeLine("/model");
    ASSERT_TRUE(t.waitForScreen("Model Name:")) << t.screen();
    t.sendKeys({bracketed("m2")}, true);
    ASSERT_TRUE(t.waitForScreen("Model Name: m2")) << t.screen();
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("Switched to m2")) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
    ASSERT_TRUE(held.run->settled()) << t.screen();

    t.typeLine("/themes");
    ASSERT_TRUE(t.waitForScreen("Enter applies the selected theme")) << t.screen();
    t.sendKeys({bracketed("\r\n li\r")}, true);
    ASSERT_TRUE(gone(t, "dark")) << t.screen();
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("Theme set to light")) << t.screen();

    t.typeLine("/login");
    ASSERT_TRUE(t.waitForScreen("Select provider to configure:")) << t.screen();
    t.sendKeys({bracketed("anthropic\r")}, true);
    ASSERT_TRUE(gone(t, "Baseten")) << t.screen();
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("Enter ANTHROPIC_API_KEY")) << t.screen();
    t.sendKeys({bracketed("sk-pasted")}, true);
    ASSERT_TRUE(t.waitForScreen("\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2")) << t.screen();
    EXPECT_EQ(t.screen().find("sk-pasted"), std::string::npos) << t.screen();
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("Saved API key for Anthropic")) << t.screen();
    EXPECT_EQ(held.run->file("agent/auth.json"),
              R"({"anthropic":{"type":"api_key","key":"sk-pasted"}})");
    held.run->quitAndCheck();
}

// The clipboard's text pasted into an open picker (Alt+V at idle) filters it as a bracketed
// paste does.
TEST(PastedFilters, TheClipboardsTextFiltersThePicker) {
    auto x = test::XvfbServer::start();
    ASSERT_NE(x, nullptr) << "Xvfb could not be started";
    ASSERT_TRUE(test::putXClipboardText(x->display(), "m2\n"));

    test::FakeProvider server;
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {},
                       {"DISPLAY=" + x->display()}, test::freshTestHome("e2e-pickers"), {},
                       {R"({"id":"m2","name":"m2"})"});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("/model");
    ASSERT_TRUE(t.waitForScreen("Model Name:")) << t.screen();
    t.sendKeys({"M-v"});
    ASSERT_TRUE(t.waitForScreen("Model Name: m2")) << t.screen();
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("Switched to m2")) << t.screen();
    run.quitAndCheck();
}

} // namespace
} // namespace vesk
