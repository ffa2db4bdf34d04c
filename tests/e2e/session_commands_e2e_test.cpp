// The session commands end to end: the real vesk in tmux against the fake provider. /tree moves
// back to an earlier answer with the model's summary of the abandoned messages, /resume lists and
// resumes a saved session (and resumes one by a piece of its id), /fork continues in a copy of
// the branch, and /import names its copy after the files already there.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "e2e/interactive_run.h"
#include "platform/files.h"
#include "session/session_store.h"

namespace vesk {
namespace {

const std::string kSavedId = "5e55a0a0-1234-4567-89ab-cdef01234567";

// The session files under the home's sessions folder, all folders.
std::vector<std::string> sessionFiles(const std::string& home) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(home + "/agent/sessions", ec))
        if (e.path().extension() == ".jsonl")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string savedSession(const std::string& id, std::string_view question) {
    return R"({"type":"session","version":3,"id":")" + id +
           R"(","timestamp":"2026-03-02T10:00:00.000Z","cwd":"/elsewhere"})"
           "\n"
           R"({"type":"message","id":"s0","parentId":null,"timestamp":"2026-03-02T10:00:01.000Z",)"
           R"("message":{"role":"user","content":[{"type":"text","text":")" +
           std::string(question) +
           R"("}],"timestamp":1772445601000}})"
           "\n";
}

void typeCommand(InteractiveRun& run, const std::string& line) {
    run.terminal().sendKeys({line}, true);
    run.terminal().sendKeys({"Enter"});
}

// Two prompts and their answers, each run ended.
void converse(InteractiveRun& run) {
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    typeCommand(run, "first question");
    ASSERT_TRUE(run.terminal().waitForScreen("First answer")) << run.terminal().screen();
    ASSERT_TRUE(run.settled()) << run.terminal().screen();
    typeCommand(run, "second question");
    ASSERT_TRUE(run.terminal().waitForScreen("Second answer")) << run.terminal().screen();
    ASSERT_TRUE(run.settled()) << run.terminal().screen();
}

TEST(SessionCommandsE2E, TreeMovesToAnEarlierAnswerWithABranchSummary) {
    test::FakeProvider server;
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"First answer"})),
                      test::sseResponse(test::chatCompletionsTextStream({"Second answer"})),
                      test::sseResponse(test::chatCompletionsTextStream({"Explored the second"}))});
    InteractiveRun run(server, "openai-completions", {100, 40, false});
    converse(run);
    typeCommand(run, "/tree");
    ASSERT_TRUE(run.terminal().waitForScreen("assistant: Second answer"))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("user: first question"));
    // From the leaf (the second answer) up to the first answer.
    run.terminal().sendKeys({"Up"});
    run.terminal().sendKeys({"Up"});
    run.terminal().sendKeys({"Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("summary of the abandoned path above"))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("Explored the second"));
    EXPECT_EQ(run.terminal().screen().find("Second answer"), std::string::npos)
        << run.terminal().screen();
    ASSERT_EQ(server.requestCount(), 3u);
    EXPECT_NE(server.requests()[2].body.find("second question"), std::string::npos);

    const auto files = sessionFiles(run.home());
    ASSERT_EQ(files.size(), 1u);
    const std::string text = readFile(files[0]).value_or("");
    EXPECT_NE(text.find(R"("type":"branch_summary")"), std::string::npos) << text;
    EXPECT_NE(text.find("Explored the second"), std::string::npos);
    run.quitAndCheck();
}

TEST(SessionCommandsE2E, ResumeListsAndResumesAndFindsAnIdPiece) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-session-commands");
    const std::string folder = sessionDirForCwd(home + "/agent/sessions", sessionDirName(home));
    ASSERT_TRUE(makePath(folder));
    ASSERT_TRUE(writeFileAtomic(folder + "/2026-03-02T10-00-00-000Z_" + kSavedId + ".jsonl",
                                savedSession(kSavedId, "saved question")));
    const std::string otherId = "0ddba11e-0000-4000-8000-000000000000";
    ASSERT_TRUE(makePath(home + "/agent/sessions/--elsewhere--"));
    ASSERT_TRUE(writeFileAtomic(home + "/agent/sessions/--elsewhere--/2026-03-01T10-00-00-000Z_" +
                                    otherId + ".jsonl",
                                savedSession(otherId, "from another folder")));

    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    typeCommand(run, "/resume");
    ASSERT_TRUE(run.terminal().waitForScreen("saved question")) << run.terminal().screen();
    run.terminal().sendKeys({"Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("resumed session " + kSavedId))
        << run.terminal().screen();

    typeCommand(run, "/resume 0ddba11e");
    ASSERT_TRUE(run.terminal().waitForScreen("resumed session " + otherId))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("from another folder"));
    EXPECT_EQ(run.terminal().screen().find("saved question"), std::string::npos)
        << run.terminal().screen();
    run.quitAndCheck();
}

// On a terminal too, a session the command line names that cannot be found ends the program
// with its line before the interface is set up, instead of starting a fresh conversation.
TEST(SessionCommandsE2E, NamedSessionNotFoundEndsBeforeTheInterface) {
    test::FakeProvider server;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Case& c :
         {Case{{"--session", "deadbeef"}, "[session: cannot find 'deadbeef']\nerror: NotFound\n"},
          Case{{"--fork", "deadbeef"},
               "[session: no session matching 'deadbeef']\nerror: NotFound\n"}}) {
        InteractiveRun run(server, "openai-completions", {80, 24, false}, c.args);
        ASSERT_TRUE(run.finished()) << run.terminal().screen();
        EXPECT_EQ(run.file("status"), "1\n");
        EXPECT_EQ(run.file("stderr.txt"), c.err);
        EXPECT_EQ(run.file("after.stty"), run.file("before.stty"));
        EXPECT_EQ(run.terminal().screen().find("fake-model"), std::string::npos)
            << run.terminal().screen();
        EXPECT_FALSE(std::filesystem::exists(run.home() + "/agent/sessions"));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(SessionCommandsE2E, ForkContinuesInACopyOfTheBranch) {
    test::FakeProvider server;
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"First answer"})),
                      test::sseResponse(test::chatCompletionsTextStream({"Second answer"}))});
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    converse(run);
    typeCommand(run, "/fork");
    ASSERT_TRUE(run.terminal().waitForScreen("first question")) << run.terminal().screen();
    run.terminal().sendKeys({"Down"});
    run.terminal().sendKeys({"Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("forked \xe2\x86\x92 session "))
        << run.terminal().screen();
    EXPECT_EQ(run.terminal().screen().find("Second answer"), std::string::npos)
        << run.terminal().screen();

    const auto files = sessionFiles(run.home());
    ASSERT_EQ(files.size(), 2u);
    size_t forks = 0;
    for (const std::string& file : files) {
        const std::string text = readFile(file).value_or("");
        if (text.find("\"parentSession\"") == std::string::npos)
            continue;
        ++forks;
        EXPECT_NE(text.find("second question"), std::string::npos) << text;
        EXPECT_EQ(text.find("Second answer"), std::string::npos) << text;
    }
    EXPECT_EQ(forks, 1u);
    run.quitAndCheck();
}

TEST(SessionCommandsE2E, ImportNamesItsCopyAfterTheFilesThere) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-session-commands");
    const std::string root = home + "/agent/sessions";
    ASSERT_TRUE(makePath(root));
    ASSERT_TRUE(writeFileAtomic(root + "/shared.jsonl", "first"));
    ASSERT_TRUE(writeFileAtomic(root + "/shared-1.jsonl", "second"));
    const std::string source = home + "/shared.jsonl";
    ASSERT_TRUE(writeFileAtomic(source, savedSession(kSavedId, "imported question")));

    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    typeCommand(run, "/import shared.jsonl");
    // The note goes on with the source's full path.
    ASSERT_TRUE(run.terminal().waitForScreen("imported session " + kSavedId + " from "))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("imported question"));
    EXPECT_EQ(readFile(root + "/shared-2.jsonl").value_or(""),
              savedSession(kSavedId, "imported question"));
    EXPECT_EQ(readFile(root + "/shared.jsonl").value_or(""), "first");
    run.quitAndCheck();
}

} // namespace
} // namespace vesk
