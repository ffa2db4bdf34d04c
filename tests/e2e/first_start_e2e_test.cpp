// The first start as a new user meets it, through the real binary: the prompt given on the
// command line of the interactive mode is sent, with its @file attachments, once the interface
// can take it as typed, and waits as a typed prompt does for the MCP servers still connecting;
// prompts typed while vesk starts are sent as typed; with no provider at all, the interface says
// how to connect one before the first prompt.
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "e2e/interactive_run.h"
#include "e2e/user_messages.h"
#include "e2e/vesk_run.h"
#include "mcp/mcp_config.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/mcp_servers.h"
#include "support/tmux.h"

namespace vesk {
namespace {

// The smallest bytes vesk takes for a PNG picture.
constexpr std::string_view kPngBytes = "\x89PNG\r\n\x1a\n";

// `vesk "hello"`: the word goes out as the first prompt, as if typed.
TEST(InitialPromptE2E, ThePromptArgumentIsSent) {
    test::FakeProvider server;
    server.setScript({textAnswer("Hello to you")});
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {"hello"});
    ASSERT_TRUE(run.terminal().waitForScreen("Hello to you")) << run.terminal().screen();
    ASSERT_EQ(server.requestCount(), 1u);
    const std::string body = server.requests()[0].body;
    EXPECT_NE(body.find(R"({"role":"user","content":"hello"})"), std::string::npos) << body;
    run.quitAndCheck();
}

using test::offeredTools;

// As in print mode, the prompt goes out once the MCP servers' connects have ended: their tools
// are offered with it.
TEST(InitialPromptE2E, WaitsForTheMcpServersTools) {
    test::FakeProvider server;
    server.setScript({textAnswer("With tools")});
    const std::string home = test::freshTestHome("e2e-first-start");
    ASSERT_TRUE(saveMcpServerEntry(home + "/agent/mcp.json", "fast",
                                   test::stdioServerEntry(test::fixtureServerCommand({"only-echo"}),
                                                          R"(,"exposure":"direct")")));
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {"hello"}, {}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("With tools", 30000)) << run.terminal().screen();
    ASSERT_EQ(server.requestCount(), 1u);
    const std::vector<std::string> offered = offeredTools(server.requests()[0].body);
    EXPECT_NE(std::find(offered.begin(), offered.end(), "mcp__fast__echo"), offered.end())
        << server.requests()[0].body;
    run.quitAndCheck();
}

// The prompt shows in the transcript at once, waiting for a server that never answers (the
// watchdog would give it up after 31 s), and says so, the footer as at idle; Escape sends it with
// the tools of the server that has connected.
TEST(InitialPromptE2E, ShowsAtOnceWhileAServerConnectsAndEscapeSendsIt) {
    test::FakeProvider server;
    server.setScript({textAnswer("Sent without waiting")});
    const std::string home = test::freshTestHome("e2e-first-start");
    const std::string mcpJson = home + "/agent/mcp.json";
    ASSERT_TRUE(saveMcpServerEntry(mcpJson, "silent",
                                   test::stdioServerEntry(test::fixtureServerCommand({"silent"}))));
    ASSERT_TRUE(saveMcpServerEntry(mcpJson, "fast",
                                   test::stdioServerEntry(test::fixtureServerCommand({"only-echo"}),
                                                          R"(,"exposure":"direct")")));
    InteractiveRun run(server, "openai-completions", {120, 30, false}, {"hello there"}, {}, home);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen(
        "waiting for MCP servers: 1/2 connected\xe2\x80\xa6 (Esc runs without them)"))
        << t.screen();
    EXPECT_TRUE(t.waitForScreen("hello there")) << t.screen();
    // The footer shows the model's context window meanwhile, as at idle.
    EXPECT_TRUE(t.waitForScreen("0.0%/128k (auto)")) << t.screen();
    EXPECT_EQ(server.requestCount(), 0u);
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Sent without waiting")) << t.screen();
    ASSERT_EQ(server.requestCount(), 1u);
    const std::vector<std::string> offered = offeredTools(server.requests()[0].body);
    EXPECT_NE(std::find(offered.begin(), offered.end(), "mcp__fast__echo"), offered.end());
    EXPECT_EQ(std::find(offered.begin(), offered.end(), "mcp__silent__echo"), offered.end());
    run.quitAndCheck();
}

// Alt+Up while the prompt waits for a server gives it back to the editor, ahead of what was
// queued behind it: it is never sent, leaves the transcript, and no interruption is reported.
TEST(InitialPromptE2E, AltUpWhileAServerConnectsGivesThePromptBack) {
    test::FakeProvider server;
    server.setScript({textAnswer("Sent after all")});
    const std::string home = test::freshTestHome("e2e-first-start");
    ASSERT_TRUE(saveMcpServerEntry(home + "/agent/mcp.json", "silent",
                                   test::stdioServerEntry(test::fixtureServerCommand({"silent"}))));
    InteractiveRun run(server, "openai-completions", {120, 30, false}, {"hello there"}, {}, home);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("waiting for MCP servers")) << t.screen();
    t.typeLine("and more");
    ASSERT_TRUE(t.waitForScreen("Steering: and more")) << t.screen();
    t.sendKeys({"M-Up"});
    ASSERT_TRUE(run.settled()) << t.screen();
    EXPECT_TRUE(test::waitUntil([&] { return t.screen().find("Steering:") == std::string::npos; }))
        << t.screen();
    // Once, in the editor, followed by what was queued.
    const std::string screen = t.screen();
    EXPECT_EQ(t.shownTimes("hello there"), 1u) << screen;
    EXPECT_LT(screen.find("hello there"), screen.find("and more")) << screen;
    EXPECT_EQ(screen.find("Operation aborted"), std::string::npos) << screen;
    EXPECT_EQ(server.requestCount(), 0u);
    run.quitAndCheck();
}

// `vesk 'look at this' @pic.png` with a server that never answers: Ctrl+C while the prompt waits
// gives it back to the editor with its picture, which the row above the editor names.
struct GivenBackPicture {
    test::FakeProvider server;
    std::string home = test::freshTestHome("e2e-first-start");
    std::unique_ptr<InteractiveRun> run;

    explicit GivenBackPicture(std::string answer) {
        server.setScript({textAnswer(answer)});
        EXPECT_TRUE(writeFileAtomic(home + "/pic.png", kPngBytes));
        EXPECT_TRUE(
            saveMcpServerEntry(home + "/agent/mcp.json", "silent",
                               test::stdioServerEntry(test::fixtureServerCommand({"silent"}))));
        run = std::make_unique<InteractiveRun>(server, "openai-completions", Layout{100, 30, false},
                                               std::vector<std::string>{"look at this", "@pic.png"},
                                               std::vector<std::string>{}, home);
        test::TmuxTerminal& t = run->terminal();
        EXPECT_TRUE(t.waitForScreen("waiting for MCP servers")) << t.screen();
        t.sendKeys({"C-c"});
        EXPECT_TRUE(t.waitForScreen("[1 picture: pic.png]")) << t.screen();
        EXPECT_TRUE(run->settled()) << t.screen();
        EXPECT_TRUE(t.waitForScreen("look at this")) << t.screen();
    }
    size_t picturesSent(size_t request) const {
        const std::string body = server.requests().at(request).body;
        const std::string data = "data:image/png;base64," + base64Encode(kPngBytes);
        size_t count = 0;
        for (size_t at = body.find(data); at != std::string::npos; at = body.find(data, at + 1))
            ++count;
        return count;
    }
};

// Sent again (Enter, then Escape as it waits once more), the prompt carries its picture once.
TEST(InitialPromptE2E, APictureGivenBackWithItsWaitingPromptIsSentWithIt) {
    GivenBackPicture g("Seen the picture");
    test::TmuxTerminal& t = g.run->terminal();
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("waiting for MCP servers")) << t.screen();
    EXPECT_EQ(t.shownTimes("[1 picture: pic.png]"), 0u) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Seen the picture")) << t.screen();
    ASSERT_EQ(g.server.requestCount(), 1u);
    const std::string body = g.server.requests()[0].body;
    EXPECT_EQ(test::userTexts(body), std::vector<std::string>{"<file name=\"" + g.home +
                                                              "/pic.png\"></file>\nlook at this"});
    EXPECT_EQ(g.picturesSent(0), 1u) << body;
    g.run->quitAndCheck();
}

// Emptied, the editor drops the picture and says so: the next text goes without it.
TEST(InitialPromptE2E, AnEmptiedEditorDropsTheGivenBackPicture) {
    GivenBackPicture g("Only words");
    test::TmuxTerminal& t = g.run->terminal();
    t.sendKeys({"C-u", "BSpace", "C-u"});
    ASSERT_TRUE(t.waitForScreen("picture dropped: pic.png")) << t.screen();
    EXPECT_EQ(t.shownTimes("[1 picture: pic.png]"), 0u) << t.screen();
    t.typeLine("another text");
    ASSERT_TRUE(t.waitForScreen("waiting for MCP servers")) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Only words")) << t.screen();
    ASSERT_EQ(g.server.requestCount(), 1u);
    EXPECT_EQ(test::userTexts(g.server.requests()[0].body),
              std::vector<std::string>{"another text"});
    EXPECT_EQ(g.picturesSent(0), 0u) << g.server.requests()[0].body;
    g.run->quitAndCheck();
}

// A project with its own MCP server asks for trust first; trusted, its servers are reloaded (a
// job of the loop) and the prompt waits for those connects too: the project's tools go with it.
TEST(InitialPromptE2E, WaitsForTheTrustedProjectsMcpServers) {
    test::FakeProvider server;
    server.setScript({textAnswer("With the project's tools")});
    const std::string home = test::freshTestHome("e2e-first-start");
    std::filesystem::remove(home + "/agent/trust.json");
    ASSERT_TRUE(saveMcpServerEntry(projectMcpJsonPath(home), "proj",
                                   test::stdioServerEntry(test::fixtureServerCommand({"only-echo"}),
                                                          R"(,"exposure":"direct")")));
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {"hello"}, {}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("Project trust")) << run.terminal().screen();
    run.terminal().sendKeys({"Enter"}); // Trust
    ASSERT_TRUE(run.terminal().waitForScreen("With the project's tools", 30000))
        << run.terminal().screen();
    ASSERT_EQ(server.requestCount(), 1u);
    const std::vector<std::string> offered = offeredTools(server.requests()[0].body);
    EXPECT_NE(std::find(offered.begin(), offered.end(), "mcp__proj__echo"), offered.end())
        << server.requests()[0].body;
    run.quitAndCheck();
}

TEST(InitialPromptE2E, ThePromptArgumentIsSentWithItsAttachments) {
    test::FakeProvider server;
    server.setScript({textAnswer("Read them both"), textAnswer("Once more")});
    const std::string home = test::freshTestHome("e2e-first-start");
    ASSERT_TRUE(writeFileAtomic(home + "/notes.txt", "a\nb"));
    ASSERT_TRUE(writeFileAtomic(home + "/pixel.png", kPngBytes));
    InteractiveRun run(server, "openai-completions", {100, 30, false},
                       {"@notes.txt", "@pixel.png", "hello"}, {}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("Read them both")) << run.terminal().screen();
    ASSERT_EQ(server.requestCount(), 1u);
    const std::string body = server.requests()[0].body;
    const std::string prompt = "<file name=\\\"" + home + "/notes.txt\\\">\\na\\nb\\n</file>\\n" +
                               "<file name=\\\"" + home + "/pixel.png\\\"></file>\\nhello";
    EXPECT_NE(body.find(prompt), std::string::npos) << body;
    EXPECT_NE(body.find("data:image/png;base64," + base64Encode(kPngBytes)), std::string::npos)
        << body;
    // Only the first prompt carries the pictures.
    ASSERT_TRUE(run.settled()) << run.terminal().screen();
    run.terminal().typeLine("again");
    ASSERT_TRUE(run.terminal().waitForScreen("Once more")) << run.terminal().screen();
    ASSERT_EQ(server.requestCount(), 2u);
    const std::string second = server.requests()[1].body;
    // The first message, in the history, holds it once; "again" adds none.
    const size_t image = second.find("data:image/png");
    EXPECT_NE(image, std::string::npos) << second;
    EXPECT_EQ(image, second.rfind("data:image/png")) << second;
    run.quitAndCheck();
}

// A follow-up queued while the picture's prompt is answered is a prompt of its own: the request
// that carries it holds the picture once, in the message it was attached to.
TEST(InitialPromptE2E, AFollowUpQueuedBehindThePicturesPromptCarriesNoPicture) {
    test::FakeProvider server;
    // The answer goes on once the follow-up is shown queued.
    const auto queued = std::make_shared<std::atomic<bool>>(false);
    std::vector<test::FakeChunk> slow = test::chatCompletionsTextStream({"Looking", " closely"});
    slow[3].sendWhen = [queued] {
        return queued->load();
    };
    server.setScript({test::sseResponse(std::move(slow)), textAnswer("Followed up")});
    const std::string home = test::freshTestHome("e2e-first-start");
    ASSERT_TRUE(writeFileAtomic(home + "/pixel.png", kPngBytes));
    InteractiveRun run(server, "openai-completions", {100, 30, false},
                       {"describe this picture", "@pixel.png"}, {}, home);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("Looking")) << t.screen();
    t.sendKeys({"and its colours"}, true);
    t.sendKeys({"M-Enter"});
    ASSERT_TRUE(t.waitForScreen("Follow-up: and its colours")) << t.screen();
    *queued = true;
    ASSERT_TRUE(t.waitForScreen("Followed up")) << t.screen();
    ASSERT_EQ(server.requestCount(), 2u);
    const std::string first = server.requests()[0].body;
    const std::string second = server.requests()[1].body;
    EXPECT_NE(first.find("data:image/png"), std::string::npos) << first;
    const size_t image = second.find("data:image/png");
    EXPECT_NE(image, std::string::npos) << second;
    EXPECT_EQ(image, second.rfind("data:image/png")) << second;
    EXPECT_NE(second.find(R"({"role":"user","content":"and its colours"})"), std::string::npos)
        << second;
    run.quitAndCheck();
}

// Typed in the editor, "/greet" runs the project's template once the project is trusted; given on
// the command line it waits for the trust question and is then taken the same way.
TEST(InitialPromptE2E, WaitsForTheTrustQuestionAndIsTakenAsTyped) {
    test::FakeProvider server;
    server.setScript({textAnswer("Greeted")});
    const std::string home = test::freshTestHome("e2e-first-start");
    std::filesystem::create_directories(home + "/.mivo/prompts");
    ASSERT_TRUE(writeFileAtomic(home + "/.mivo/prompts/greet.md", "Say hi to the project"));
    std::filesystem::remove(home + "/agent/trust.json");
    InteractiveRun run(server, "openai-completions", {120, 40, false}, {"/greet"}, {}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("Project trust")) << run.terminal().screen();
    // The first frame comes after the first chance to send it: nothing went out before the answer.
    EXPECT_EQ(server.requestCount(), 0u);
    run.terminal().sendKeys({"Enter"}); // Trust
    ASSERT_TRUE(run.terminal().waitForScreen("Greeted")) << run.terminal().screen();
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_NE(server.requests()[0].body.find("Say hi to the project"), std::string::npos)
        << server.requests()[0].body;
    run.quitAndCheck();
}

// How many bytes the terminal holds that no program has read yet (a line in the making counts
// once the terminal has raw input or the line is complete); none when the device cannot be asked.
std::optional<int> unreadBytes(const std::string& tty) {
    const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    int count = 0;
    const bool asked = ::ioctl(fd, FIONREAD, &count) == 0;
    ::close(fd);
    return asked ? std::optional<int>(count) : std::nullopt;
}

// Prompts typed while vesk starts are sent as typed, each with its Enter: one typed before vesk
// took the terminal (the terminal made its Enter a line feed) and one typed during a slow step of
// the start-up (an API key command that waits for the test), which must find the terminal raw.
TEST(TypedAheadE2E, PromptsTypedWhileVeskStartsAreSentAsTyped) {
    test::FakeProvider server;
    server.setScript({textAnswer("An answer"), textAnswer("An answer")});
    const std::string home = test::freshTestHome("e2e-first-start");
    for (const char* name : {"/go", "/started", "/key-go"})
        std::filesystem::remove(home + name);
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home, {}, {},
                       PaneLaunch{"while [ ! -e go ]; do sleep 0.02; done;", ""});
    // The key comes from a command that holds the start-up until the test lets it go.
    std::string models = run.file("agent/models.json");
    const size_t key = models.find(R"("apiKey":"sk-test")");
    ASSERT_NE(key, std::string::npos) << models;
    models.replace(key, 18,
                   R"("apiKey":"!touch started; while [ ! -e key-go ]; do sleep 0.02; done; )"
                   R"(echo sk-test")");
    ASSERT_TRUE(writeFileAtomic(home + "/agent/models.json", models));
    test::TmuxTerminal& t = run.terminal();
    t.typeLine("first");
    ASSERT_TRUE(t.waitForScreen("first")) << t.screen(); // echoed by the terminal
    ASSERT_TRUE(writeFileAtomic(home + "/go", ""));
    ASSERT_TRUE(test::waitUntil([&] { return pathExists(home + "/started"); })) << t.screen();
    // The slow step finds the terminal raw already: no line editing, no echo.
    const std::string tty = t.paneTty();
    const std::string modes = test::sttyOf(tty);
    EXPECT_NE(modes.find("-icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find("-echo "), std::string::npos) << modes;
    t.typeLine("second");
    ASSERT_TRUE(test::waitUntil([&] { return unreadBytes(tty).value_or(0) >= 7; }))
        << test::sttyOf(tty);
    EXPECT_EQ(t.shownTimes("second"), 0u) << t.screen();
    ASSERT_TRUE(writeFileAtomic(home + "/key-go", ""));
    // The second reaches the model as a message of its own: with the first, when it was queued
    // before the first request went out, else in the request after it.
    ASSERT_TRUE(test::waitUntil([&] {
        const std::vector<test::RecordedRequest> requests = server.requests();
        return !requests.empty() && test::userTexts(requests.back().body).size() == 2;
    })) << t.screen();
    EXPECT_EQ(test::userTexts(server.requests().back().body),
              (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(test::userTexts(server.requests()[0].body).front(), "first");
    ASSERT_TRUE(run.settled()) << t.screen();
    run.quitAndCheck();
}

// The interface says it before the first prompt; the prompt given on the command line then meets
// the same advice.
TEST(NoProviderE2E, TheInterfaceSaysItBeforeThePrompt) {
    const std::string home = test::freshTestHome("e2e-first-start");
    const std::string agentDir = home + "/agent";
    test::TmuxOptions options;
    options.columns = 100;
    options.rows = 40;
    options.command = "cd '" + home + "' && { '" + VESK_BINARY +
                      "' 2> stderr.txt; echo $? > status; }; : > done; read -r _";
    options.env = {"HOME=" + home, "MIVO_CODING_AGENT_DIR=" + agentDir};
    {
        test::TmuxTerminal t(options);
        ASSERT_TRUE(t.waitForScreen("No models available.")) << t.screen();
        // The agent directory of a test is too long for the line; a user's usually is not.
        EXPECT_TRUE(t.waitForScreen("add the provider to " + agentDir.substr(0, 20)))
            << t.screen();
        EXPECT_TRUE(t.waitForScreen("See the README, Connecting a provider.")) << t.screen();
        t.sendKeys({"C-d"}); // on an empty editor: exit
        ASSERT_TRUE(test::waitUntil([&] { return pathExists(home + "/done"); }, 15000))
            << t.screen();
    }
    EXPECT_EQ(readFile(home + "/status").value_or(""), "0\n");

    std::filesystem::remove(home + "/done");
    options.command = "cd '" + home + "' && '" + VESK_BINARY + "' hello; : > done; read -r _";
    test::TmuxTerminal t(options);
    ASSERT_TRUE(t.waitForScreen("No model selected.")) << t.screen();
    EXPECT_TRUE(t.waitForScreen("Then use /model to select a model.")) << t.screen();
    t.sendKeys({"C-d"}); // on an empty editor: exit
    EXPECT_TRUE(test::waitUntil([&] { return pathExists(home + "/done"); }, 15000)) << t.screen();
}

} // namespace
} // namespace vesk
