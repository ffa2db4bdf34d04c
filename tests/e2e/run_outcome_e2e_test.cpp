// What an interactive run ends with is that run's own, through the real vesk in tmux against the
// fake provider: a failed run shows and stores its own error, never the one an earlier run ended
// with, and an interrupted template run leaves no stop behind for the compaction that follows.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/interactive_run.h"
#include "e2e/session_files.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/tmux.h"

namespace vesk {
namespace {

// Types the line and Enter, then waits for `shown` and for the run it started to settle.
void typeAndSettle(InteractiveRun& run, const std::string& line, const std::string& shown) {
    test::TmuxTerminal& t = run.terminal();
    t.typeLine(line);
    ASSERT_TRUE(t.waitForScreen(shown)) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
}

// The texts of the error entries of the home's only session, in order.
std::vector<std::string> storedErrors(const std::string& home) {
    const std::vector<std::string> files = test::sessionFiles(home);
    if (files.size() != 1)
        return {"<" + std::to_string(files.size()) + " session files>"};
    std::vector<std::string> errors;
    const std::string text = readFile(files[0]).value_or("");
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const auto entry = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
        if (!entry.is_discarded() && entry.value("customType", "") == "vesk-error")
            errors.push_back(entry.value("text", ""));
        start = end + 1;
    }
    return errors;
}

// The second run fails otherwise than the first (its answers stay empty): the transcript and
// the session get its own error, and the first one's error is shown once, for the first run.
TEST(RunOutcomeE2E, ASecondFailedRunShowsAndStoresItsOwnError) {
    test::FakeProvider server;
    server.setScript({test::errorResponse(400, R"({"error":{"message":"FIRST-FAILURE-DETAIL"}})"),
                      test::sseResponse(test::chatCompletionsTextStream({}))});
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    ASSERT_NO_FATAL_FAILURE(typeAndSettle(run, "first", "Error: HTTP 400: FIRST-FAILURE-DETAIL"));
    ASSERT_NO_FATAL_FAILURE(typeAndSettle(run, "second", "Error: EmptyResponse"));
    EXPECT_EQ(t.shownTimes("Error: HTTP 400: FIRST-FAILURE-DETAIL"), 1u) << t.screen();
    EXPECT_EQ(storedErrors(run.home()),
              (std::vector<std::string>{"Error: HTTP 400: FIRST-FAILURE-DETAIL",
                                        "Error: EmptyResponse"}));
    run.quitAndCheck();
}

// Escape stops a template's run as it stops a typed prompt's, and the stop ends with that run:
// the /compact typed next sends its summary request and compacts.
TEST(RunOutcomeE2E, EscapeInATemplateRunLeavesTheNextCompactionAlone) {
    test::FakeProvider server;
    server.setScript(
        {textAnswer("Noted"), heldAnswer("openai-completions"), textAnswer("## Goal\nreview")});
    const std::string home = test::freshTestHome("e2e-run-outcome");
    std::filesystem::create_directories(home + "/agent/prompts");
    ASSERT_TRUE(writeFileAtomic(home + "/agent/prompts/review.md", "Review the code"));
    // Everything but the last message is old enough to be summarised.
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home,
                       R"("compaction":{"keepRecentTokens":1})");
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    ASSERT_NO_FATAL_FAILURE(typeAndSettle(run, "hello", "Noted"));
    t.typeLine("/review");
    ASSERT_TRUE(t.waitForScreen("Thinking about it")) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();

    ASSERT_NO_FATAL_FAILURE(typeAndSettle(run, "/compact", "Context compacted"));
    EXPECT_EQ(t.screen().find("compaction cancelled"), std::string::npos) << t.screen();
    ASSERT_EQ(server.requestCount(), 3u);
    EXPECT_NE(server.requests()[2].body.find("Review the code"), std::string::npos)
        << server.requests()[2].body;
    run.quitAndCheck();
}

} // namespace
} // namespace vesk
