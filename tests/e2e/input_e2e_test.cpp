// What the user types and pastes, end to end: the real vesk in a tmux pane against the fake
// provider. Nothing the terminal delivers is lost, a pasted line break never submits, and text
// meant for a dialog or a selector never reaches the model.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e/interactive_run.h"
#include "e2e/user_messages.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/sanitizer.h"
#include "support/tmux.h"

namespace vesk {
namespace {

using test::lastUserText;
using test::userTexts;

// Lines of printable text of about `bytes` in all, each line different, the last one a marker
// the screen shows once the paste has arrived whole.
std::string pasteText(size_t bytes) {
    std::string text;
    for (size_t line = 0; text.size() < bytes; ++line) {
        text += "line " + std::to_string(line) + ":";
        for (size_t i = 0; i < line % 97; ++i)
            text += static_cast<char>('a' + (line + i) % 26);
        text += '\n';
    }
    return text + "END-OF-PASTE";
}

// A paste at idle far larger than the 16 KiB input buffer arrives byte for byte in the request.
// Under ThreadSanitizer, many times slower, the paste is an eighth of its size, still eight times
// the buffer.
TEST(LargePaste, ArrivesWholeInTheRequest) {
    test::FakeProvider server;
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"Got it"}))});
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    const std::string text = pasteText(test::kThreadSanitizerBuild ? 128 << 10 : 1 << 20);
    const std::string file = run.home() + "/paste.txt";
    ASSERT_TRUE(writeFileAtomic(file, text));
    // The terminal sends a pasted line break as CR, framed by the bracketed-paste markers.
    run.terminal().tmux({"load-buffer", file});
    run.terminal().tmux({"paste-buffer", "-p"});
    ASSERT_TRUE(run.terminal().waitForScreen("END-OF-PASTE", 60000)) << run.terminal().screen();
    EXPECT_EQ(server.requestCount(), 0u);
    run.terminal().sendKeys({"Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("Got it", 60000)) << run.terminal().screen();
    ASSERT_EQ(server.requestCount(), 1u);
    const std::string sent = lastUserText(server.requests()[0].body);
    EXPECT_EQ(sent.size(), text.size());
    EXPECT_TRUE(sent == text)
        << "the first difference is at byte "
        << std::mismatch(sent.begin(), sent.end(), text.begin(), text.end()).first - sent.begin();
    run.quitAndCheck();
}

class TypedInput : public testing::TestWithParam<Layout> {
protected:
    test::FakeProvider server;
};

// A terminal (or a multiplexer) that pauses in the middle of a paste: the line break before the
// pause is part of the paste, not Enter.
TEST_P(TypedInput, APauseInsideAPasteDoesNotSubmit) {
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"Pasted answer"}))});
    InteractiveRun run(server, "openai-completions", GetParam());
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    run.terminal().sendKeys({"\x1b[200~first line\r"}, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // A device-attributes reply inside the paste is pasted text, not a reply.
    run.terminal().sendKeys({"second line\x1b[?62;22c\rthird line\x1b[201~"}, true);
    ASSERT_TRUE(run.terminal().waitForScreen("third line")) << run.terminal().screen();
    EXPECT_EQ(server.requestCount(), 0u) << run.terminal().screen();
    run.terminal().sendKeys({"Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("Pasted answer")) << run.terminal().screen();
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(lastUserText(server.requests()[0].body),
              "first line\nsecond line\x1b[?62;22c\nthird line");
    run.quitAndCheck();
}

// A chat-completions answer that streams `first`, then waits `pauseMs` before `rest`, and until
// `restWhen` holds when it is given: a run long enough to type into.
test::FakeResponse slowAnswer(const std::string& first, const std::string& rest, int pauseMs,
                              std::function<bool()> restWhen = {}) {
    std::vector<test::FakeChunk> chunks = test::chatCompletionsTextStream({first, rest});
    chunks[3].pauseBeforeMs = pauseMs; // the chunk of `rest`
    chunks[3].sendWhen = std::move(restWhen);
    return test::sseResponse(std::move(chunks));
}

// Frames drawn while a paste is open (an answer streaming, a resize) ask the terminal nothing
// whose reply would land among the pasted bytes: the paste reaches the model byte for byte.
TEST_P(TypedInput, APasteOpenWhileFramesAreDrawnArrivesByteForByte) {
    for (const bool streaming : {true, false}) {
        SCOPED_TRACE(streaming ? "during a streamed answer" : "across a resize");
        test::FakeProvider provider;
        if (streaming)
            provider.setScript({slowAnswer("Streaming", " goes on", 1000), textAnswer("Got it")});
        else
            provider.setScript({textAnswer("Got it")});
        InteractiveRun run(provider, "openai-completions", GetParam(), {}, {},
                           test::freshTestHome("e2e-input") + (streaming ? "/stream" : "/resize"));
        test::TmuxTerminal& t = run.terminal();
        ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
        if (streaming) {
            t.typeLine("go");
            ASSERT_TRUE(t.waitForScreen("Streaming")) << t.screen();
        }
        t.sendKeys({"\x1b[200~first line\r"}, true);
        if (streaming) {
            ASSERT_TRUE(t.waitForScreen("Streaming goes on")) << t.screen();
            ASSERT_TRUE(test::waitUntil([&] {
                return t.screen().find(" Working ") == std::string::npos;
            })) << t.screen();
        } else {
            t.tmux({"resize-window", "-x", "120", "-y", "30"});
            std::string rule;
            for (int i = 0; i < 120; ++i)
                rule += "\xe2\x94\x80";
            ASSERT_TRUE(t.waitForScreen(rule)) << t.screen();
        }
        t.sendKeys({"second line\x1b[201~"}, true);
        ASSERT_TRUE(t.waitForScreen("second line")) << t.screen();
        t.sendKeys({"Enter"});
        ASSERT_TRUE(t.waitForScreen("Got it")) << t.screen();
        const size_t requests = streaming ? 2 : 1;
        ASSERT_EQ(provider.requestCount(), requests);
        EXPECT_EQ(lastUserText(provider.requests()[requests - 1].body), "first line\nsecond line");
        run.quitAndCheck();
    }
}

// A screen row that is the given user message as the transcript shows it (not a queue line).
bool showsUserMessage(const std::string& screen, const std::string& text) {
    std::istringstream rows(screen);
    for (std::string row; std::getline(rows, row);)
        if (row == " " + text || row.starts_with(" " + text + " "))
            return true;
    return false;
}

// Texts queued while the last answer of a prompt streams, Enter "s1" then Alt+Enter "f1": each
// reaches the model as a message of its own in the order typed, steering first, and shows in the
// transcript; a steering text left as a run's last answer ends is sent too, never given back to
// the editor or kept for an unrelated prompt.
TEST_P(TypedInput, TextsQueuedDuringTheLastAnswerAreShownAndSentInTheOrderTyped) {
    // Each slow answer goes on once the texts typed into it are shown queued.
    const auto queued = std::make_shared<std::atomic<int>>(0);
    server.setScript({slowAnswer("Part one", " and two", 0, [queued] { return *queued >= 1; }),
                      textAnswer("Steering answer"), textAnswer("Follow-up answer"),
                      slowAnswer("Third", " reply", 0, [queued] { return *queued >= 2; }),
                      textAnswer("Last answer")});
    InteractiveRun run(server, "openai-completions", GetParam());
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("go");
    ASSERT_TRUE(t.waitForScreen("Part one")) << t.screen();
    t.typeLine("s1");
    t.sendKeys({"f1"}, true);
    t.sendKeys({"M-Enter"});
    ASSERT_TRUE(t.waitForScreen("Steering: s1")) << t.screen();
    ASSERT_TRUE(t.waitForScreen("Follow-up: f1")) << t.screen();
    *queued = 1;
    ASSERT_TRUE(t.waitForScreen("Follow-up answer", 20000)) << t.screen();
    ASSERT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(userTexts(server.requests()[1].body), (std::vector<std::string>{"go", "s1"}));
    EXPECT_EQ(userTexts(server.requests()[2].body), (std::vector<std::string>{"go", "s1", "f1"}));
    ASSERT_TRUE(test::waitUntil([&] {
        const std::string screen = t.screen();
        return screen.find("Steering: s1") == std::string::npos &&
               screen.find("Follow-up: f1") == std::string::npos &&
               showsUserMessage(screen, "s1") && showsUserMessage(screen, "f1");
    })) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();

    t.typeLine("next");
    ASSERT_TRUE(t.waitForScreen("Third")) << t.screen();
    t.typeLine("s2");
    ASSERT_TRUE(t.waitForScreen("Steering: s2")) << t.screen();
    *queued = 2;
    ASSERT_TRUE(t.waitForScreen("Last answer", 20000)) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    ASSERT_EQ(server.requestCount(), 5u);
    EXPECT_EQ(lastUserText(server.requests()[4].body), "s2");
    EXPECT_EQ(t.screen().find("Steering: s2"), std::string::npos) << t.screen();
    run.quitAndCheck();
}

INSTANTIATE_TEST_SUITE_P(Layouts, TypedInput,
                         testing::Values(Layout{100, 30, false}, Layout{100, 30, true}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return info.param.regular ? "Regular" : "Fullscreen";
                         });

// The model selector opened during a run: its filter is its own, and the model chosen applies to
// the next request.
TEST(RunSelectors, AModelChosenDuringARunIsUsedAndItsFilterNeverSent) {
    test::FakeProvider server;
    server.setScript({heldAnswer("openai-completions"), textAnswer("Second answer")});
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                       test::freshTestHome("e2e-input"), {}, {R"({"id":"m2","name":"m2"})"});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("go");
    ASSERT_TRUE(t.waitForScreen("Thinking about it")) << t.screen();
    t.typeLine("/model m2");
    ASSERT_TRUE(t.waitForScreen("Enter to select")) << t.screen();
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("Switched to m2")) << t.screen();
    EXPECT_EQ(t.screen().find("Steering:"), std::string::npos) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    t.typeLine("next");
    ASSERT_TRUE(t.waitForScreen("Second answer")) << t.screen();
    ASSERT_EQ(server.requestCount(), 2u);
    const auto second = nlohmann::json::parse(server.requests()[1].body, nullptr, false);
    EXPECT_EQ(second.value("model", ""), "m2");
    EXPECT_EQ(userTexts(server.requests()[1].body), (std::vector<std::string>{"go", "next"}));
    run.quitAndCheck();
}

// The API key prompt of /login: a key keeps its inner spaces and any character, and neither the
// input log nor the editor log records what is typed into it.
TEST(KeyPrompt, KeepsEveryCharacterAndNoLogRecordsIt) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-input");
    InteractiveRun run(
        server, "openai-completions", {100, 30, false}, {},
        {"VESK_INPUT_LOG=" + home + "/input.log", "VESK_EDITOR_LOG=" + home + "/editor.log"}, home);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("/login anthropic");
    ASSERT_TRUE(t.waitForScreen("Enter ANTHROPIC_API_KEY")) << t.screen();
    t.typeLine(" sk a b\xc3\xa9Q ");
    ASSERT_TRUE(t.waitForScreen("Saved API key for Anthropic")) << t.screen();
    EXPECT_NE(run.file("agent/auth.json").find("\"key\":\"sk a b\xc3\xa9Q\""), std::string::npos)
        << run.file("agent/auth.json");
    run.quitAndCheck();

    // The logs exist, are private, and hold what was typed before the prompt but nothing of the
    // key ("sk" is 736B, "Q" 51 and U+00E9 C3A9 in their hexadecimal).
    const std::string input = run.file("input.log");
    const std::string editor = run.file("editor.log");
    EXPECT_NE(input.find("2F6C6F67696E"), std::string::npos) << input; // "/login"
    EXPECT_NE(editor.find("insertChar2F\n"), std::string::npos) << editor;
    for (const std::string& log : {input, editor}) {
        EXPECT_EQ(log.find("736B"), std::string::npos) << log;
        EXPECT_EQ(log.find("C3A9"), std::string::npos) << log;
        EXPECT_EQ(log.find("51\n"), std::string::npos) << log;
    }
    for (const char* name : {"/input.log", "/editor.log"})
        EXPECT_EQ(std::filesystem::status(home + name).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << name;
}

// The position of the current match and the number of matches the find panel shows ("2/7 │"),
// or none.
std::optional<std::pair<int, int>> findStatus(const std::string& screen) {
    std::istringstream rows(screen);
    for (std::string row; std::getline(rows, row);) {
        const size_t end = row.find(" \xe2\x94\x82"); // " │" after the status
        const size_t bar = row.rfind('/', end);
        if (end == std::string::npos || bar == std::string::npos || bar == 0)
            continue;
        size_t start = bar;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(row[start - 1])))
            --start;
        int current = 0;
        int count = 0;
        if (std::sscanf(row.c_str() + start, "%d/%d", &current, &count) == 2)
            return std::pair{current, count};
    }
    return std::nullopt;
}

// The screen cell (1-based column and row) where `text` starts, counting one column per
// character; {0, 0} when it is not on screen.
std::pair<int, int> screenCell(const std::string& screen, const std::string& text) {
    std::istringstream rows(screen);
    int rowNumber = 0;
    for (std::string line; std::getline(rows, line);) {
        ++rowNumber;
        const size_t at = line.find(text);
        if (at == std::string::npos)
            continue;
        int column = 1;
        for (size_t i = 0; i < at; ++i)
            if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80)
                ++column;
        return {column, rowNumber};
    }
    return {0, 0};
}

// The find panel takes a query of several words, and the pointer reaches its hints while it is
// open.
TEST(FindPanel, TakesSpacesAndItsHintsAnswerThePointer) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-input");
    ASSERT_TRUE(writeFileAtomic(home + "/agent/keybindings.json", R"({"search":"ctrl+f"})"));
    InteractiveRun run(server, "openai-completions", {100, 40, false}, {}, {}, home);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("/help");
    ASSERT_TRUE(t.waitForScreen("/resume <id>")) << t.screen();

    t.sendKeys({"C-f"});
    ASSERT_TRUE(t.waitForScreen("Find in transcript")) << t.screen();
    t.sendKeys({"session"}, true);
    ASSERT_TRUE(test::waitUntil([&] { return findStatus(t.screen()).has_value(); })) << t.screen();
    const auto [first, count] = *findStatus(t.screen());
    ASSERT_GE(count, 2) << t.screen();
    const auto [column, row] = screenCell(t.screen(), "\xe2\x86\x93 enter");
    ASSERT_GT(column, 0) << t.screen();
    const std::string at = std::to_string(column) + ";" + std::to_string(row);
    t.sendKeys({"\x1b[<0;" + at + "M\x1b[<0;" + at + "m"}, true);
    const int expected = first % count + 1;
    EXPECT_TRUE(test::waitUntil([&] {
        auto status = findStatus(t.screen());
        return status && status->first == expected;
    })) << t.screen();

    t.sendKeys({"Escape"});
    ASSERT_TRUE(test::waitUntil([&] { return !findStatus(t.screen()); })) << t.screen();
    t.sendKeys({"C-f"});
    ASSERT_TRUE(t.waitForScreen("Find in transcript")) << t.screen();
    t.sendKeys({"resume a session"}, true);
    EXPECT_TRUE(t.waitForScreen("resume a session ")) << t.screen();
    EXPECT_TRUE(test::waitUntil([&] {
        auto status = findStatus(t.screen());
        return status && *status == std::pair{1, 1};
    })) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(test::waitUntil([&] { return !findStatus(t.screen()); })) << t.screen();
    run.quitAndCheck();
}

} // namespace
} // namespace vesk
