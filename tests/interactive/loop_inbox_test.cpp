// The loop's inbox: what other threads report arrives in the order it was posted, a streamed
// answer grows one item, only what the loop must see at once wakes it, and a job's end comes
// after everything the job posted. The test's thread plays the loop's.
#include "interactive/loop_inbox.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "interactive/interactive_fixture.h"
#include "interactive/prompt_run.h"
#include "support/wait.h"

namespace vesk {
namespace {

using Kind = InboxItem::Kind;

InboxItem textItem(Kind kind, std::string text) {
    InboxItem item;
    item.kind = kind;
    item.text = std::move(text);
    return item;
}

TEST(LoopInbox, DeltasGrowTheItemBeforeThemWhenItIsOfTheirKind) {
    WakeChannel wake;
    LoopInbox inbox(wake);
    for (const char* piece : {"Hel", "lo", " world"})
        inbox.postDelta(Kind::TextDelta, piece);
    inbox.postDelta(Kind::ThinkingDelta, "hmm");
    inbox.postDelta(Kind::TextDelta, "!");
    inbox.post(textItem(Kind::Notice, "[retrying]"));
    inbox.postDelta(Kind::TextDelta, "again");
    std::vector<std::pair<Kind, std::string>> taken;
    for (InboxItem& item : inbox.take())
        taken.emplace_back(item.kind, item.text);
    EXPECT_EQ(taken, (std::vector<std::pair<Kind, std::string>>{{Kind::TextDelta, "Hello world"},
                                                                {Kind::ThinkingDelta, "hmm"},
                                                                {Kind::TextDelta, "!"},
                                                                {Kind::Notice, "[retrying]"},
                                                                {Kind::TextDelta, "again"}}));
    EXPECT_TRUE(inbox.take().empty());
}

// A delta never wakes the loop; another post does, unless an animation frame is due, when only
// a job's end does.
TEST(LoopInbox, OnlyWhatTheLoopMustSeeAtOnceWakesIt) {
    WakeChannel wake;
    ASSERT_GE(wake.fd(), 0);
    LoopInbox inbox(wake);
    inbox.postDelta(Kind::TextDelta, "x");
    EXPECT_FALSE(wake.drain());
    inbox.post(textItem(Kind::Diagnostic, "HTTP 500"));
    EXPECT_TRUE(wake.drain());
    inbox.setAwaitAnimation(true);
    inbox.post(textItem(Kind::WriteFailure, "disk full"));
    EXPECT_FALSE(wake.drain());
    InboxItem end;
    end.kind = Kind::JobEnded;
    inbox.post(std::move(end));
    EXPECT_TRUE(wake.drain());
    inbox.setAwaitAnimation(false);
    inbox.post(textItem(Kind::Notice, "n"));
    EXPECT_TRUE(wake.drain());
}

// Two threads report at once, one streaming an answer between its events: each thread's reports
// reach the transcript in the order it made them, and every answer event replaces exactly the
// text that streamed before it.
TEST(LoopInbox, ReportsOfSeveralThreadsKeepEachThreadsOrder) {
    test::InteractiveFixture t;
    constexpr int kEach = 200;
    auto answers = [&t] {
        for (int i = 0; i < kEach; ++i) {
            appUiCallback(t.ia, UiCallbackKind::TextDelta, "answer ");
            appUiCallback(t.ia, UiCallbackKind::TextDelta, std::to_string(i));
            AgentUiEvent answer;
            answer.kind = AgentUiEventKind::AssistantText;
            answer.text = "answer " + std::to_string(i);
            appUiCallback(t.ia, UiCallbackKind::Event, {}, &answer);
        }
        appUiCallback(t.ia, UiCallbackKind::TextDelta, "still streaming");
    };
    auto notices = [&t] {
        for (int i = 0; i < kEach; ++i)
            appUiCallback(t.ia, UiCallbackKind::Notice, "[notice " + std::to_string(i) + "]");
    };
    std::thread first(answers);
    std::thread second(notices);
    // The loop applies what has come while the threads post.
    const bool all = test::waitUntil(
        [&] {
            t.ia.app.assertLoopThread();
            applyInbox(t.ia);
            return t.transcript().size() >= 2 * kEach &&
                   t.ia.app.streamed.pendingText == "still streaming";
        },
        30000, 1);
    first.join();
    second.join();
    ASSERT_TRUE(all) << t.ia.app.streamed.pendingText;
    int nextAnswer = 0;
    int nextNotice = 0;
    for (const std::string& text : t.transcript()) {
        if (text.find("[notice ") != std::string::npos)
            EXPECT_NE(text.find("[notice " + std::to_string(nextNotice++) + "]"), std::string::npos)
                << text;
        else
            EXPECT_NE(text.find("answer " + std::to_string(nextAnswer++)), std::string::npos)
                << text;
    }
    EXPECT_EQ(nextAnswer, kEach);
    EXPECT_EQ(nextNotice, kEach);
}

// A job's onDone runs on the loop's thread once the loop has applied everything the job posted.
TEST(LoopInbox, AJobsEndComesAfterWhatItPosted) {
    test::InteractiveFixture t;
    std::vector<std::string> seenAtEnd;
    bool ended = false;
    ASSERT_TRUE(startJob(
        t.ia, t.ia.clipboard,
        [&t] {
            for (int i = 0; i < 50; ++i)
                appUiCallback(t.ia, UiCallbackKind::Notice, "[step " + std::to_string(i) + "]");
            appUiCallback(t.ia, UiCallbackKind::TextDelta, "tail");
        },
        [&]() REQUIRES(t.ia.app.loopThread) {
            t.ia.app.assertLoopThread();
            seenAtEnd = t.transcript();
            seenAtEnd.push_back(t.ia.app.streamed.pendingText);
            ended = true;
        }));
    ASSERT_TRUE(test::waitUntil([&] {
        t.ia.app.assertLoopThread();
        applyInbox(t.ia);
        return ended;
    }));
    ASSERT_EQ(seenAtEnd.size(), 51u);
    EXPECT_NE(seenAtEnd[49].find("[step 49]"), std::string::npos);
    EXPECT_EQ(seenAtEnd.back(), "tail");
    EXPECT_FALSE(t.ia.clipboard.thread.joinable()); // joined before onDone
}

} // namespace
} // namespace vesk
