// The session commands end to end: the real vesk in tmux against the fake provider. /tree moves
// back to an earlier answer with the model's summary of the abandoned messages, /resume lists and
// resumes a saved session (and resumes one by a piece of its id), /fork continues in a copy of
// the branch, and /import names its copy after the files already there.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "e2e/interactive_run.h"
#include "e2e/session_files.h"
#include "platform/files.h"
#include "session/session_store.h"
#include "support/wait.h"

namespace vesk {
namespace {

// The fixed id of the pre-written session. The resume, delete and import tests look for it in the
// file name and in the "resumed session", "deleted" and "imported session" notes.
const std::string kSavedId = "5e55a0a0-1234-4567-89ab-cdef01234567";

using test::sessionFiles;

// Builds the text of a session file. It has a header line with the given id and a cwd of
// /elsewhere, then one user message holding the question, and each line ends in a newline. The id
// and question are joined in without escaping, so they must hold no quote or backslash.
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

// Prompts and slash commands go through the same typed line. The waits after each call rely on the
// line being submitted, not just left in the editor.
void typeCommand(InteractiveRun& run, const std::string& line) {
    run.terminal().typeLine(line);
}

// Two prompts and their answers, each run ended.
void converse(InteractiveRun& run) {
    // Waiting for the model name makes sure the interface is drawn before anything is typed, so no
    // keystroke arrives before the editor exists.
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    typeCommand(run, "first question");
    ASSERT_TRUE(run.terminal().waitForScreen("First answer")) << run.terminal().screen();
    // Each run must settle before the next prompt, so the second question starts a new run instead
    // of arriving while the first answer still streams.
    ASSERT_TRUE(run.settled()) << run.terminal().screen();
    typeCommand(run, "second question");
    ASSERT_TRUE(run.terminal().waitForScreen("Second answer")) << run.terminal().screen();
    ASSERT_TRUE(run.settled()) << run.terminal().screen();
}

TEST(SessionCommandsE2E, TreeMovesToAnEarlierAnswerWithABranchSummary) {
    test::FakeProvider server;
    // Three scripted replies: two answer the conversation, and the third is taken by the summary
    // request that moving in /tree makes.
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
    // Enter on the first answer moves the conversation there. The model is then asked to summarise
    // the abandoned path, which uses the third reply.
    run.terminal().sendKeys({"Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("summary of the abandoned path above"))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("Explored the second"));
    // After the move the second answer is no longer on screen, so the view now ends at the first
    // answer.
    EXPECT_EQ(run.terminal().screen().find("Second answer"), std::string::npos)
        << run.terminal().screen();
    // The third request is the summary request. It must carry the abandoned second question, so
    // the summary is built from the branch left behind.
    ASSERT_EQ(server.requestCount(), 3u);
    EXPECT_NE(server.requests()[2].body.find("second question"), std::string::npos);

    // The move writes into the same session file and makes no new one. That file must now hold a
    // branch_summary entry with the model's summary text.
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
    // This is the folder for the home directory's sessions, the one /resume lists first, so the
    // saved session appears there.
    const std::string folder = sessionDirForCwd(home + "/agent/sessions", sessionDirName(home));
    ASSERT_TRUE(makePath(folder));
    ASSERT_TRUE(writeFileAtomic(folder + "/2026-03-02T10-00-00-000Z_" + kSavedId + ".jsonl",
                                savedSession(kSavedId, "saved question")));
    const std::string otherId = "0ddba11e-0000-4000-8000-000000000000";
    // The second session lies in a different folder, so the test reaches it only by a piece of its
    // id, not from the list.
    ASSERT_TRUE(makePath(home + "/agent/sessions/--elsewhere--"));
    ASSERT_TRUE(writeFileAtomic(home + "/agent/sessions/--elsewhere--/2026-03-01T10-00-00-000Z_" +
                                    otherId + ".jsonl",
                                savedSession(otherId, "from another folder")));

    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    typeCommand(run, "/resume");
    ASSERT_TRUE(run.terminal().waitForScreen("saved question")) << run.terminal().screen();
    // Enter picks the selected row, which is the saved session's row, and switches the run to it.
    run.terminal().sendKeys({"Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("resumed session " + kSavedId))
        << run.terminal().screen();

    // "0ddba11e" is the first eight characters of otherId. A piece this short must be enough to
    // find the session in the other folder.
    typeCommand(run, "/resume 0ddba11e");
    ASSERT_TRUE(run.terminal().waitForScreen("resumed session " + otherId))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("from another folder"));
    // Once switched, the first session's question is gone from the screen, so the view shows only
    // the resumed conversation.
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
        // Nothing is typed in this run. It must finish on its own, which shows the program ended
        // before the interface was set up.
        InteractiveRun run(server, "openai-completions", {80, 24, false}, c.args);
        ASSERT_TRUE(run.finished()) << run.terminal().screen();
        // The status file holds the exit code, and 1 is the failure.
        EXPECT_EQ(run.file("status"), "1\n");
        EXPECT_EQ(run.file("stderr.txt"), c.err);
        // The terminal settings after the run equal those before it, so an early exit leaves no
        // terminal mode changed.
        EXPECT_EQ(run.file("after.stty"), run.file("before.stty"));
        EXPECT_EQ(run.terminal().screen().find("fake-model"), std::string::npos)
            << run.terminal().screen();
        // A failed lookup must not create the sessions folder.
        EXPECT_FALSE(std::filesystem::exists(run.home() + "/agent/sessions"));
    }
    // Neither case sends a request, so no fresh conversation reached the model.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(SessionCommandsE2E, ForkContinuesInACopyOfTheBranch) {
    test::FakeProvider server;
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"First answer"})),
                      test::sseResponse(test::chatCompletionsTextStream({"Second answer"}))});
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    converse(run);
    typeCommand(run, "/fork");
    // /fork lists the user messages to fork from, and the first question is one of them.
    ASSERT_TRUE(run.terminal().waitForScreen("first question")) << run.terminal().screen();
    // Down moves from the first question to the second, and Enter forks at that one.
    run.terminal().sendKeys({"Down"});
    run.terminal().sendKeys({"Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("forked \xe2\x86\x92 session "))
        << run.terminal().screen();
    // The forked view must not show the second answer, which came after the chosen question.
    EXPECT_EQ(run.terminal().screen().find("Second answer"), std::string::npos)
        << run.terminal().screen();

    const auto files = sessionFiles(run.home());
    // There are two files, the original and the copy. Only the copy has a parentSession field, and
    // the loop uses that to tell them apart. The copy holds the second question but not the answer
    // that followed it.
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

// Ctrl+D in /resume asks on the row first: pressed again (as a shell user leaves) or answered
// with any key but "y" it keeps the file; "y" deletes it. The open session is never deleted.
TEST(SessionCommandsE2E, DeletingFromTheSessionListAsksFirst) {
    test::FakeProvider server;
    server.setScript({textAnswer("Current answer")});
    const std::string home = test::freshTestHome("e2e-session-commands");
    const std::string folder = sessionDirForCwd(home + "/agent/sessions", sessionDirName(home));
    ASSERT_TRUE(makePath(folder));
    const std::string saved = folder + "/2026-03-02T10-00-00-000Z_" + kSavedId + ".jsonl";
    ASSERT_TRUE(writeFileAtomic(saved, savedSession(kSavedId, "saved question")));

    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    // This exchange saves the open session as a second file, so the list has two rows. One of them
    // cannot be deleted.
    typeCommand(run, "current question");
    ASSERT_TRUE(t.waitForScreen("Current answer")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    typeCommand(run, "/resume");
    ASSERT_TRUE(t.waitForScreen("current question")) << t.screen();
    t.sendKeys({"saved"}, true); // the filter leaves the saved session's row alone
    ASSERT_TRUE(t.waitForScreen("\xe2\x80\xba saved question")) << t.screen();
    // Each of the three answers must close the question, keep the row and keep the file. The loop
    // asks again for each answer, so a question one answer left open would fail the next wait.
    for (const std::string answer : {"C-d", "n", "Escape"}) {
        t.sendKeys({"C-d"});
        ASSERT_TRUE(t.waitForScreen("Delete saved question? (y/n)")) << t.screen();
        t.sendKeys({answer});
        // waitUntil polls until the question line is gone. A plain wait for "saved question" would
        // still pass on the frame that shows the question.
        ASSERT_TRUE(test::waitUntil([&] {
            return t.screen().find("Delete saved question?") == std::string::npos;
        })) << answer << "\n" << t.screen();
        EXPECT_TRUE(t.waitForScreen("saved question")) << answer << "\n" << t.screen();
        EXPECT_TRUE(pathExists(saved)) << answer;
    }
    t.sendKeys({"C-d"});
    ASSERT_TRUE(t.waitForScreen("Delete saved question? (y/n)")) << t.screen();
    t.sendKeys({"y"});
    // The deletion note names the file by its base name, without folder or extension.
    ASSERT_TRUE(t.waitForScreen("deleted 2026-03-02T10-00-00-000Z_" + kSavedId)) << t.screen();
    EXPECT_FALSE(pathExists(saved));

    // The open session: refused with a note, with no question to answer.
    t.sendKeys({"BSpace", "BSpace", "BSpace", "BSpace", "BSpace"});
    ASSERT_TRUE(t.waitForScreen("\xe2\x80\xba current question")) << t.screen();
    t.sendKeys({"C-d"});
    ASSERT_TRUE(t.waitForScreen("The open session cannot be deleted")) << t.screen();
    EXPECT_EQ(t.screen().find("Delete current question?"), std::string::npos) << t.screen();
    // After the deletion only the open session's file remains, and it holds the current question.
    const auto files = sessionFiles(home);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(readFile(files[0]).value_or("").find("current question"), std::string::npos);
    t.sendKeys({"Escape"});
    // Escape closes the list. The filter hint disappearing shows the selector has gone.
    ASSERT_TRUE(test::waitUntil(
        [&] { return t.screen().find("Type to filter") == std::string::npos; }))
        << t.screen();
    run.quitAndCheck();
    // Quitting must not add or remove any session file, so the list equals the one taken before.
    EXPECT_EQ(sessionFiles(home), files);
}

// /clear is recorded in the session: `vesk -c` shows where the clear happened (no compaction
// counted) and gives the model only what followed it, and a compaction then is accepted and
// never sends what was cleared.
TEST(SessionCommandsE2E, ContinuingAfterAClearSendsOnlyWhatFollowsIt) {
    test::FakeProvider server;
    // Four replies in order: one before /clear, one after it, one in the continued run, and the
    // summary for /compact.
    server.setScript({textAnswer("Noted"), textAnswer("Four"), textAnswer("Seven"),
                      textAnswer("## Goal\nsums")});
    const std::string home = test::freshTestHome("e2e-session-commands");
    // Everything but the last answer is old enough to be summarised.
    const std::string keepLittle = R"("compaction":{"keepRecentTokens":1})";
    {
        InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home,
                           keepLittle);
        test::TmuxTerminal& t = run.terminal();
        ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
        typeCommand(run, "my password is hunter2");
        ASSERT_TRUE(t.waitForScreen("Noted")) << t.screen();
        ASSERT_TRUE(run.settled()) << t.screen();
        // /clear must remove the earlier exchange from the screen and send no request.
        typeCommand(run, "/clear");
        ASSERT_TRUE(test::waitUntil(
            [&] { return t.screen().find("hunter2") == std::string::npos; }))
            << t.screen();
        typeCommand(run, "what is two plus two");
        ASSERT_TRUE(t.waitForScreen("Four")) << t.screen();
        ASSERT_TRUE(run.settled()) << t.screen();
        run.quitAndCheck();
    }
    // The first run makes only two requests because /clear asks nothing of the model. The second
    // request must lack the cleared text.
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[1].body.find("hunter2"), std::string::npos);

    // -c continues the newest session in home's folder, which is the one just written, and uses
    // the same small keepRecentTokens setting.
    InteractiveRun again(server, "openai-completions", {100, 30, false}, {"-c"}, {}, home,
                         keepLittle);
    test::TmuxTerminal& t = again.terminal();
    ASSERT_TRUE(t.waitForScreen("conversation cleared")) << t.screen();
    ASSERT_TRUE(t.waitForScreen("what is two plus two")) << t.screen();
    // The clear is shown as a marker and is not counted as a compaction.
    EXPECT_EQ(t.screen().find("compacted"), std::string::npos) << t.screen();
    typeCommand(again, "and three more");
    ASSERT_TRUE(t.waitForScreen("Seven")) << t.screen();
    ASSERT_TRUE(again.settled()) << t.screen();
    ASSERT_EQ(server.requestCount(), 3u);
    const std::string body = server.requests()[2].body;
    // The continued run's request drops everything before the clear and keeps everything after it.
    for (const char* cleared : {"hunter2", "Noted"})
        EXPECT_EQ(body.find(cleared), std::string::npos) << cleared << "\n" << body;
    for (const char* followed : {"what is two plus two", "Four", "and three more"})
        EXPECT_NE(body.find(followed), std::string::npos) << followed << "\n" << body;

    // The compaction request is the fourth one. What it summarises must start after the clear, so
    // the cleared password never reaches the model.
    typeCommand(again, "/compact");
    ASSERT_TRUE(t.waitForScreen("Context compacted")) << t.screen();
    ASSERT_TRUE(again.settled()) << t.screen();
    ASSERT_EQ(server.requestCount(), 4u);
    const std::string summarised = server.requests()[3].body;
    EXPECT_EQ(summarised.find("hunter2"), std::string::npos) << summarised;
    EXPECT_NE(summarised.find("what is two plus two"), std::string::npos) << summarised;
    again.quitAndCheck();
}

TEST(SessionCommandsE2E, ImportNamesItsCopyAfterTheFilesThere) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-session-commands");
    const std::string root = home + "/agent/sessions";
    ASSERT_TRUE(makePath(root));
    // shared.jsonl and shared-1.jsonl are already taken, so an import of a file named shared.jsonl
    // must be written as shared-2.jsonl.
    ASSERT_TRUE(writeFileAtomic(root + "/shared.jsonl", "first"));
    ASSERT_TRUE(writeFileAtomic(root + "/shared-1.jsonl", "second"));
    const std::string source = home + "/shared.jsonl";
    ASSERT_TRUE(writeFileAtomic(source, savedSession(kSavedId, "imported question")));

    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    // /import is given only the bare name and must find the source file written above.
    typeCommand(run, "/import shared.jsonl");
    // The note goes on with the source's full path.
    ASSERT_TRUE(run.terminal().waitForScreen("imported session " + kSavedId + " from "))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("imported question"));
    // The copy is the source's bytes unchanged.
    EXPECT_EQ(readFile(root + "/shared-2.jsonl").value_or(""),
              savedSession(kSavedId, "imported question"));
    // The existing file of the same name is left as it was, not overwritten.
    EXPECT_EQ(readFile(root + "/shared.jsonl").value_or(""), "first");
    run.quitAndCheck();
}

} // namespace
} // namespace vesk
