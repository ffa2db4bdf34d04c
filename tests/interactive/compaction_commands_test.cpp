// "/compact" in the background against a real local provider: the thread's outcome reported at
// pickup, prompts queued meanwhile run afterwards, cancelling, and commands that must wait.
#include "interactive/commands/compaction_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <utility>

#include "interactive/commands/slash_commands.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"
#include "interactive/prompt_run.h"
#include "providers/assistant_stream.h"
#include "interactive/message_queues.h"
#include "session/session_context.h"
#include "session/summary_rig.h"
#include "support/tmux.h"
#include "support/wait.h"

namespace vesk {
namespace {

struct SCOPED_CAPABILITY CompactFixture : test::InteractiveFixture {
    test::SummaryRig rig;

    CompactFixture() ACQUIRE(ia.app.loopThread) {
        rig.agent.keepRecentTokens = 20;
        rig.agent.services.streamer = streamAssistantResponse;
        ia.app.agent = &rig.agent;
        ia.session = rig.store.get();
        rig.agent.conversationLog = rig.store.get();
        rig.agent.uiEvents = true;
        rig.agentOwner.reset();
    }
    void history() {
        for (int i = 0; i < 3; ++i) {
            ThreadRoleScope rigAgentOwner(rig.agent.owner);
            rig.say(MessageRole::User, "question " + std::to_string(i) + std::string(60, '.'));
            rig.say(MessageRole::Assistant, "answer " + std::to_string(i) + std::string(60, '.'));
        }
    }
    // What the loop does on its passes until the thread is done: the pickup, and the run of a
    // prompt queued behind the compaction.
    void pickUp() REQUIRES(ia.app.loopThread) {
        ASSERT_TRUE(test::waitUntil([&] {
            ia.app.assertLoopThread(); // the test's thread plays the loop's
            applyInbox(ia);
            return !ia.app.compactionRunning;
        }));
        serveRun();
    }
    std::string last() REQUIRES(ia.app.loopThread) { return transcript().back(); }
    // The summary request is answered with nothing but keep-alives until it is given up.
    void holdSummary() {
        test::FakeResponse held;
        held.holdOpen = true;
        held.keepAliveEveryMs = 20;
        held.chunks.push_back({": waiting\n\n", 0});
        rig.server.setScript({held});
    }
    ~CompactFixture() RELEASE() {}
};

TEST(BackgroundCompaction, QueuedPromptsRunAfterTheSummaryAndCommandsWait) {
    CompactFixture t;
    t.history();
    test::FakeResponse slowSummary =
        test::sseResponse(test::chatCompletionsTextStream({"## Goal\n", "summary"}));
    slowSummary.chunks.front().pauseBeforeMs = 300;
    t.rig.server.setScript({slowSummary,
                            test::sseResponse(test::chatCompletionsTextStream({"first answer"})),
                            test::sseResponse(test::chatCompletionsTextStream({"later answer"}))});

    EXPECT_FALSE(runSlashCommand(t.ia, "/compact  keep the plan "));
    EXPECT_TRUE(t.ia.app.compactionRunning);
    EXPECT_TRUE(t.ia.app.busy);
    EXPECT_FALSE(t.rig.agent.uiEvents.load());

    // A second /compact and the commands that would read or replace the conversation wait.
    EXPECT_FALSE(runSlashCommand(t.ia, "/compact"));
    EXPECT_EQ(t.last(), "compaction already in progress");
    for (std::string_view line : {"/clear", "/copy", "/new", "/model", "/login"}) {
        EXPECT_FALSE(runSlashCommand(t.ia, line));
        EXPECT_EQ(t.last(), std::string(splitCommandWord(line).first) +
                                ": wait for the compaction to end (Esc cancels it)");
    }
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    // Submitted from the editor: a command takes its road at once, a "!" command is refused,
    // and a "/" word that names no command is a prompt, queued as one.
    for (std::string_view typed : {"/help", "!echo hi", "/name hello", "/no-such-word x"}) {
        editorSetText(t.ia.app.editor, typed);
        LoopEvent enter{KeyEvent::of(KeyCode::Enter), {}};
        EXPECT_TRUE(dispatchEvent(t.ia, enter));
        EXPECT_EQ(t.editorText(), "");
    }
    const std::vector<std::string> notes = t.transcript();
    ASSERT_GE(notes.size(), 3u);
    EXPECT_TRUE(notes[notes.size() - 3].starts_with("Commands:"));
    EXPECT_EQ(notes[notes.size() - 2], "!: wait for the compaction to end (Esc cancels it)");
    EXPECT_EQ(notes.back(), "/name: wait for the compaction to end (Esc cancels it)");
    queueMessageAfterCompaction(t.ia, "first prompt", false);
    queueMessageAfterCompaction(t.ia, "second prompt", true);

    t.pickUp();
    EXPECT_FALSE(t.ia.app.compactionRunning);
    EXPECT_FALSE(t.ia.app.busy);
    EXPECT_TRUE(t.rig.agent.uiEvents.load());
    EXPECT_TRUE(t.ia.app.afterCompactionQueue.empty());
    // The summary request carried the focus, then the first queued prompt ran as typed, the
    // next came as its steering and the last followed as a follow-up of that run.
    ASSERT_EQ(t.rig.server.requestCount(), 3u);
    const auto summarySent = t.rig.sentStrings(0);
    EXPECT_TRUE(std::any_of(summarySent.begin(), summarySent.end(), [](const std::string& s) {
        return s.ends_with("Additional focus: keep the plan");
    }));
    bool compactionItem = false;
    for (const TranscriptItem& item : t.ia.app.transcript.items)
        compactionItem |= item.kind == TranscriptItemKind::compaction;
    EXPECT_TRUE(compactionItem);
    ThreadRoleScope tRigAgentOwner(t.rig.agent.owner);
    ASSERT_GE(t.rig.agent.messages.size(), 5u);
    EXPECT_TRUE(std::get<TextBlock>(t.rig.agent.messages[0].content[0])
                    .text.starts_with(kCompactionSummaryPrefix));
    std::vector<std::string> users;
    for (const Message& m : t.rig.agent.messages)
        if (m.role == MessageRole::User)
            users.push_back(std::get<TextBlock>(m.content[0]).text);
    EXPECT_EQ(std::vector<std::string>(users.end() - 3, users.end()),
              (std::vector<std::string>{"/no-such-word x", "first prompt", "second prompt"}));
}

TEST(BackgroundCompaction, EscapeCancelsAndTheAbortIsCleared) {
    CompactFixture t;
    t.history();
    t.holdSummary();
    const size_t entries = t.rig.store->collectBranch().size();
    EXPECT_FALSE(runSlashCommand(t.ia, "/compact"));
    ASSERT_TRUE(test::waitUntil([&] { return t.rig.server.requestCount() == 1; }));
    LoopEvent escape{KeyEvent::of(KeyCode::Escape), {}};
    EXPECT_TRUE(dispatchEvent(t.ia, escape));
    t.pickUp();
    EXPECT_EQ(t.last(), "compaction cancelled");
    EXPECT_FALSE(isAbortRequested(t.rig.agent));
    EXPECT_EQ(t.rig.store->collectBranch().size(), entries); // no compaction entry
}

// A compaction whose work throws still ends: an error note says why, and the prompt queued
// behind it runs.
TEST(BackgroundCompaction, AThrowingCompactionEndsAndThePromptBehindItRuns) {
    CompactFixture t;
    t.history();
    {
        ThreadRoleScope rigAgentOwner(t.rig.agent.owner);
        t.rig.agent.hookListeners.listeners.push_back(
            [](const HookInvocation& hook) -> std::optional<std::string> {
                if (hook.event == HookEvent::Compaction)
                    throw std::runtime_error("compaction hook broke");
                return std::nullopt;
            });
    }
    t.rig.server.setScript({test::sseResponse(test::chatCompletionsTextStream({"answer"}))});
    EXPECT_FALSE(runSlashCommand(t.ia, "/compact"));
    queueMessageAfterCompaction(t.ia, "waiting prompt", false);
    t.pickUp();
    EXPECT_FALSE(t.ia.app.compactionRunning);
    EXPECT_FALSE(t.ia.app.busy);
    EXPECT_TRUE(t.rig.agent.uiEvents.load());
    const std::vector<std::string> notes = t.transcript();
    const auto has = [&notes](std::string_view text) {
        return std::any_of(notes.begin(), notes.end(), [text](const std::string& n) {
            return n.find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(has("Error: compaction hook broke"));
    EXPECT_FALSE(has("Context compacted"));
    // No summary was asked for; the one request is the waiting prompt's.
    ASSERT_EQ(t.rig.server.requestCount(), 1u);
    const auto sent = t.rig.sentStrings(0);
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                            [](const std::string& s) { return s == "waiting prompt"; }));
}

// Quitting while a compaction works stops it with its own cancel (the agent's abort) and joins
// its thread before the loop takes the agent's callback away, which the thread may still call as
// it ends. The compaction's hook stands for the work: it waits for the stop (a bounded wait, so
// a loop that never stops it fails instead of hanging) and looks at the callback then.
TEST(BackgroundCompaction, QuittingStopsAndJoinsTheCompactionBeforeTheCallbackGoes) {
    CompactFixture t;
    t.history();
    std::atomic<bool> working{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> callbackAtEnd{false};
    {
        ThreadRoleScope rigAgentOwner(t.rig.agent.owner);
        t.rig.agent.hookListeners.listeners.push_back(
            [&](const HookInvocation& hook) -> std::optional<std::string> {
                if (hook.event != HookEvent::Compaction)
                    return std::nullopt;
                working = true;
                stopped = test::waitUntil([&] { return isAbortRequested(t.rig.agent); });
                callbackAtEnd = static_cast<bool>(t.rig.agent.uiCallback);
                return std::nullopt;
            });
    }
    // Started from the loop, as the user's /compact is: the callback the loop installs exists
    // before the compaction's thread does.
    bool started = false;
    bool workingSeen = false;
    t.ia.services.tickHook = [&](InteractiveApp& ia) {
        ia.app.assertLoopThread();
        if (std::exchange(started, true))
            return;
        EXPECT_FALSE(runSlashCommand(ia, "/compact"));
        workingSeen = test::waitUntil([&] { return working.load(); });
        ia.quitRequested = true; // as Ctrl+D on an empty editor asks
    };
    runInteractive(t.ia);
    ASSERT_TRUE(workingSeen);
    const bool joined = !t.ia.compaction.running();
    if (!joined)
        requestAbort(t.rig.agent); // lets the fixture end
    EXPECT_TRUE(joined);
    EXPECT_TRUE(stopped.load());
    EXPECT_TRUE(callbackAtEnd.load());
    EXPECT_FALSE(t.rig.agent.uiCallback);
}

TEST(BackgroundCompaction, OutcomesWithoutASummary) {
    struct Case {
        std::string_view name;
        int messages;
        std::optional<test::FakeResponse> response;
        std::string note;
    };
    const Case cases[] = {
        {"empty", 0, std::nullopt, "nothing to compact yet"},
        {"one message", 1, std::nullopt, "nothing to compact yet"},
        {"all recent", 2, std::nullopt, "nothing to compact"},
        {"request fails", 6, test::errorResponse(400, R"({"error":{"message":"bad"}})"),
         "compaction failed: "},
    };
    for (const Case& c : cases) {
        CompactFixture t;
        if (c.name == "all recent")
            t.rig.agent.keepRecentTokens = 20000;
        {
            ThreadRoleScope tRigAgentOwner(t.rig.agent.owner);
            for (int i = 0; i < c.messages; ++i)
                t.rig.say(i % 2 ? MessageRole::Assistant : MessageRole::User,
                          "message " + std::to_string(i) + std::string(60, '.'));
        }
        if (c.response)
            t.rig.server.setScript({*c.response});
        EXPECT_FALSE(runSlashCommand(t.ia, "/compact")) << c.name;
        if (t.ia.app.compactionRunning)
            t.pickUp();
        EXPECT_TRUE(t.last().starts_with(c.note)) << c.name << ": " << t.last();
        EXPECT_FALSE(t.ia.app.compactionRunning) << c.name;
        EXPECT_TRUE(t.rig.agent.uiEvents.load()) << c.name;
    }
}

} // namespace
} // namespace vesk
