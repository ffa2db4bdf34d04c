// Notes, errors and the model switch of the interactive runs.
#include "interactive/prompt_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>

#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"
#include "models/provider.h"
#include "platform/files.h"
#include "session/session_store.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vesk {
namespace {

TEST(RunNotes, NoModelSelectedIsTheFixedMessageWithoutPrefixOrColour) {
    test::InteractiveFixture t;
    showAgentError(t.ia, Error::NoModelSelected, {});
    ASSERT_EQ(t.transcript().size(), 1u);
    EXPECT_TRUE(t.transcript()[0].starts_with("No model selected.\n\nTo connect a provider"))
        << t.transcript()[0];
    EXPECT_TRUE(t.transcript()[0].ends_with("\nThen use /model to select a model."));
    EXPECT_EQ(t.transcript()[0].find('\x1b'), std::string::npos);
}

TEST(RunNotes, ProviderErrorIsWrappedToTheWidthAndSanitised) {
    test::InteractiveFixture t;
    t.ia.app.terminal.width = 12;
    showAgentError(t.ia, Error::HttpError, "  quota \x1b[31mexceeded\n");
    const std::string error(t.ia.app.palette().fg(ThemeColor::Error));
    EXPECT_EQ(t.transcript()[0], " " + error + "Error: \x1b[0m \n " + error + "quota \x1b[0m \n " +
                                     error + "exceeded\x1b[0m ");

    // An empty detail, or one over 4096 bytes, shows the error's name.
    test::InteractiveFixture big;
    big.ia.app.terminal.width = 3;
    showAgentError(big.ia, Error::HttpError, std::string(5000, 'x'));
    EXPECT_NE(big.transcript()[0].find("E"), std::string::npos);
    EXPECT_EQ(big.transcript()[0].find("xxx"), std::string::npos);
}

TEST(RunNotes, SessionErrorTextKeepsShortDetailsAndNamesLongOnes) {
    EXPECT_EQ(sessionErrorText("  rate limited \n", Error::HttpError), "Error: rate limited");
    EXPECT_EQ(sessionErrorText(std::string(3000, 'b'), Error::HttpError), "Error: HttpError");
    EXPECT_EQ(sessionErrorText("", Error::EmptyResponse), "Error: EmptyResponse");
}

TEST(RunNotes, NoticesAndDeltas) {
    test::InteractiveFixture t;
    appUiCallback(t.ia, UiCallbackKind::Notice, "\n\n\r");
    applyInbox(t.ia); // as the loop does in its pass
    EXPECT_TRUE(t.transcript().empty());
    EXPECT_TRUE(t.ia.app.status.transientStatus.text.empty());
    appUiCallback(t.ia, UiCallbackKind::Notice, "\n[retrying in 2s]\n");
    applyInbox(t.ia);
    EXPECT_EQ(t.transcript(),
              (std::vector<std::string>{std::string(t.ia.app.palette().fg(ThemeColor::Muted)) +
                                        "\xc2\xb7 [retrying in 2s]\x1b[0m"}));
    EXPECT_EQ(t.ia.app.status.transientStatus.text, "[retrying in 2s]");
    appUiCallback(t.ia, UiCallbackKind::TextDelta, "Hel");
    appUiCallback(t.ia, UiCallbackKind::TextDelta, "lo");
    appUiCallback(t.ia, UiCallbackKind::ThinkingDelta, "hmm");
    applyInbox(t.ia);
    EXPECT_EQ(t.ia.app.streamed.pendingText, "Hello");
    EXPECT_EQ(t.ia.app.streamed.pendingThinking, "hmm");
}

TEST(RunNotes, FlashStatusKeepsTheLastTextForItsOwnTime) {
    test::InteractiveFixture t;
    flashStatus(t.ia, "one");
    t.io.sleepMs(1000);
    flashStatus(t.ia, "two");
    EXPECT_EQ(t.ia.app.status.transientStatus.text, "two");
    EXPECT_EQ(t.ia.app.status.transientStatus.expiryMs, t.ia.app.nowMs() + 1500);
}

TEST(ModelSwitch, NotesTheModelAndItsThinkingLevel) {
    test::InteractiveFixture t;
    EXPECT_EQ(switchModelByIndex(t.ia, 0).error(), Error::NoConfig);
    ViewSettings settings;
    const Model plain = test::testModel("plain", "Plain");
    const Model thinker = test::testModel("thinker", "Thinker", ThinkingLevel::High);
    Model quiet = thinker;
    quiet.name = "Quiet";
    quiet.savedThinkingLevel = ThinkingLevel::Off;
    settings.models = {plain, thinker, quiet};
    t.ia.app.view.settings = settings;
    EXPECT_EQ(switchModelByIndex(t.ia, 3).error(), Error::BadIndex);
    ASSERT_TRUE(switchModelByIndex(t.ia, 0));
    ASSERT_TRUE(switchModelByIndex(t.ia, 1));
    ASSERT_TRUE(switchModelByIndex(t.ia, 2));
    EXPECT_EQ(t.transcript(),
              (std::vector<std::string>{"\x1b[90mSwitched to Plain\x1b[0m",
                                        "\x1b[90mSwitched to Thinker (thinking: high)\x1b[0m",
                                        "\x1b[90mSwitched to Quiet\x1b[0m"}));
    EXPECT_EQ(agentSelection(t.agent).model->name, t.ia.app.view.settings->models[2].name);
    EXPECT_EQ(t.ia.currentModelName, "Quiet");
}

} // namespace
} // namespace vesk

// ---- How each kind of run settles ---------------------------------------------------------------

namespace vesk {
namespace {

// A run whose answer streams "partial" and then fails with a provider error, asking for an
// interrupt on the way when `interrupt` is set.
struct SCOPED_CAPABILITY SettleFixture : test::InteractiveFixture {
    Model model;
    std::string sessionFile;
    std::unique_ptr<SessionStore> store;
    test::TempDir dir;

    explicit SettleFixture(bool interrupt) ACQUIRE(ia.app.loopThread) {
        model.provider = "p";
        model.id = "m";
        setAgentModel(agent, &model, std::make_shared<Provider>());
        agent.echoSuppressed = true;
        agent.uiCallback = [this](UiCallbackKind kind, std::string_view text, AgentUiEvent* event) {
            appUiCallback(ia, kind, text, event);
        };
        agent.services.streamer = [this, interrupt](Provider*, const ModelRequest&,
                                                    StreamListener& listener) -> DetailedResult<> {
            listener.onStreamEvent(StreamEvent::thinkingPiece("pondering"));
            listener.onStreamEvent(StreamEvent::textPiece("partial"));
            if (interrupt)
                requestAbort(agent);
            return failWith(Error::HttpError, "boom");
        };
        auto created = createSession(io, dir.path(), "/w");
        EXPECT_TRUE(created.has_value());
        store = std::move(*created);
        ia.session = store.get();
        agent.conversationLog = store.get();
    }

    bool transcriptHas(std::string_view text) REQUIRES(ia.app.loopThread) {
        for (const std::string& t : transcript())
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The session's entries as written (a session file appears only with the first answer).
    std::string sessionText() {
        std::string all;
        for (const auto* entry : store->collectBranch())
            all.append(entry->line).append("\n");
        return all;
    }
    ~SettleFixture() RELEASE() {}
};

TEST(RunSettling, ThePromptFromTheEditorSettlesEverything) {
    SettleFixture t(true);
    runPromptInteractive(t.ia, "question");
    t.serveRun();
    EXPECT_TRUE(t.transcriptHas("Error: boom"));
    EXPECT_TRUE(t.transcriptHas("Operation aborted"));
    EXPECT_FALSE(isAbortRequested(t.agent));
    EXPECT_NE(t.sessionText().find("\"customType\":\"vesk-error\""), std::string::npos);
    EXPECT_FALSE(t.ia.app.busy);
    EXPECT_EQ(t.ia.app.streamed.pendingText, "");
    EXPECT_EQ(t.ia.app.streamed.pendingThinking, "");
}

// An interrupt ends with its run whoever started it: a flag left set would cancel the next
// compaction.
TEST(RunSettling, APromptACommandStartedStoresNoErrorAndEndsTheInterrupt) {
    SettleFixture t(true);
    runPromptFromCommand(t.ia, "/template text");
    t.serveRun();
    EXPECT_TRUE(t.transcriptHas("Error: boom"));
    EXPECT_TRUE(t.transcriptHas("Operation aborted"));
    EXPECT_FALSE(isAbortRequested(t.agent));
    EXPECT_EQ(t.sessionText().find("vesk-error"), std::string::npos);
    EXPECT_EQ(t.ia.app.streamed.pendingText, "");
}

TEST(RunSettling, APromptQueuedBehindACompactionLeavesTheStreamedText) {
    SettleFixture t(true);
    runQueuedAfterCompaction(t.ia, "queued");
    t.serveRun();
    EXPECT_TRUE(t.transcriptHas("Error: boom"));
    EXPECT_TRUE(t.transcriptHas("Operation aborted"));
    EXPECT_FALSE(isAbortRequested(t.agent));
    EXPECT_EQ(t.sessionText().find("vesk-error"), std::string::npos);
    EXPECT_EQ(t.ia.app.streamed.pendingText, "partial");
    EXPECT_FALSE(t.ia.app.busy);
}

// Submitting starts the run and returns: no loop runs inside the dispatch. The loop's passes
// serve the run meanwhile, under its rules (Enter steers), and settle it once its work is over.
TEST(RunSettling, SubmittingReturnsAtOnceAndTheLoopsPassesServeTheRun) {
    SettleFixture t(false);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> requesting{false};
    t.agent.services.streamer = [released, &requesting](Provider*, const ModelRequest&,
                                                        StreamListener&) -> DetailedResult<> {
        requesting = true;
        released.wait();
        return failWith(Error::HttpError, "boom");
    };
    editorSetText(t.ia.app.editor, "question");
    LoopEvent enter{KeyEvent::of(KeyCode::Enter), {}};
    EXPECT_TRUE(dispatchEvent(t.ia, enter));
    EXPECT_TRUE(t.ia.run.active);
    EXPECT_TRUE(t.ia.app.busy);
    // The steering text is typed while the request is out: typed before it, the run would take it
    // into that request and leave the queue empty.
    ASSERT_TRUE(test::waitUntil([&] { return requesting.load(); }));
    LoopEvent typed{KeyEvent::key('s', false), {}};
    EXPECT_TRUE(dispatchEvent(t.ia, typed));
    EXPECT_TRUE(dispatchEvent(t.ia, enter));
    EXPECT_EQ(t.editorText(), "");
    {
        MutexLock lock(t.agent.queueMutex);
        EXPECT_EQ(t.agent.steeringQueue, std::deque<std::string>{"s"});
    }
    EXPECT_TRUE(servePass(t.ia)); // the work is not over: the run goes on
    EXPECT_TRUE(t.ia.run.active);

    release.set_value();
    t.serveRun();
    EXPECT_FALSE(t.ia.app.busy);
    EXPECT_TRUE(t.transcriptHas("Error: boom"));
}

// A work that throws still ends its run: the loop shows the failure as an error note and the run
// settles as one that stopped, so "Working" goes and the keys are the prompt's again.
TEST(RunSettling, ARunWhoseWorkThrowsEndsWithAnErrorNote) {
    SettleFixture t(false);
    t.agent.services.streamer = [](Provider*, const ModelRequest&,
                                   StreamListener& listener) -> DetailedResult<> {
        listener.onStreamEvent(StreamEvent::textPiece("partial"));
        throw std::runtime_error("stream reader broke");
    };
    runPromptInteractive(t.ia, "question");
    // Bounded: a run that never ends fails here instead of hanging.
    EXPECT_TRUE(test::waitUntil([&] {
        t.ia.app.assertLoopThread();
        return !(t.ia.run.active && servePass(t.ia));
    }));
    EXPECT_FALSE(t.ia.run.active);
    EXPECT_FALSE(t.ia.app.busy);
    EXPECT_TRUE(t.transcriptHas("Error: stream reader broke"));
    EXPECT_TRUE(t.transcriptHas("partial"));
    EXPECT_FALSE(t.ia.run.job.running());
}

// Without a thread the run works on the loop's thread; what it posted is applied before its
// ending, as a pass applies a job's posts before its end: the answer comes before the error
// note and no streamed text is left behind.
TEST(RunSettling, WithoutAThreadTheAnswerComesBeforeTheErrorAndNothingIsLeft) {
    SettleFixture t(false);
    t.io.refuseThreads = true;
    runPromptInteractive(t.ia, "question");
    EXPECT_FALSE(t.ia.run.active);
    EXPECT_FALSE(t.ia.app.busy);
    const std::vector<std::string> texts = t.transcript();
    // The place of the first note with the text; the retry notices, which name the error too,
    // do not count.
    const auto at = [&texts](std::string_view text) {
        return std::find_if(texts.begin(), texts.end(), [text](const std::string& t) {
                   return t.find(text) != std::string::npos &&
                          t.find("retrying") == std::string::npos;
               }) -
               texts.begin();
    };
    const auto size = static_cast<ptrdiff_t>(texts.size());
    ASSERT_LT(at("pondering"), size);
    ASSERT_LT(at("partial"), size);
    ASSERT_LT(at("Error: boom"), size);
    EXPECT_LT(at("pondering"), at("partial"));
    EXPECT_LT(at("partial"), at("Error: boom"));
    EXPECT_EQ(t.ia.app.streamed.pendingText, "");
    EXPECT_EQ(t.ia.app.streamed.pendingThinking, "");
    EXPECT_NE(t.sessionText().find("\"customType\":\"vesk-error\""), std::string::npos);
}

// The user texts a request carries, in order.
std::vector<std::string> userTextsOf(const ModelRequest& request) {
    std::vector<std::string> texts;
    for (const RequestMessage& m : request.messages)
        if (m.role == MessageRole::User)
            for (const ContentBlock& block : m.content)
                if (const auto* text = std::get_if<TextBlock>(&block))
                    texts.push_back(text->text);
    return texts;
}

// What a run leaves queued goes on after it, in the order typed: the texts left in the agent's
// queues (typed as it ended, after its last look at them) as the next run, then what the run
// held behind a "!" command: the command, whose output the next prompt carries, then each text
// typed after it as a prompt of its own. After an interrupt all of it comes back to the editor
// instead.
TEST(RunSettling, WhatARunLeavesQueuedRunsAfterItInTheOrderTypedUnlessInterrupted) {
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "interrupted" : "ended");
        SettleFixture t(false);
        std::vector<std::vector<std::string>> requests;
        t.agent.services.streamer = [&](Provider*, const ModelRequest& request,
                                        StreamListener& listener) -> DetailedResult<> {
            requests.push_back(userTextsOf(request));
            if (requests.size() == 1) {
                enqueueSteering(t.agent, "typed late");
                if (interrupt)
                    requestAbort(t.agent);
            }
            listener.onStreamEvent(StreamEvent::textPiece("answer"));
            return {};
        };
        t.ia.app.heldForRunEnd = {
            {"!echo carried", true}, {"what did it print?", false}, {"and then?", false}};
        runPromptInteractive(t.ia, "question");
        t.serveRun();
        EXPECT_TRUE(t.ia.app.heldForRunEnd.empty());
        if (interrupt) {
            EXPECT_EQ(requests.size(), 1u);
            EXPECT_EQ(t.editorText(),
                      "typed late\n\n!echo carried\n\nwhat did it print?\n\nand then?");
            EXPECT_FALSE(t.transcriptHas("[bash] $ echo carried"));
            continue;
        }
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(requests[1].back(), "typed late");
        const std::vector<std::string> lastTwo(requests[2].end() - 2, requests[2].end());
        EXPECT_EQ(lastTwo, (std::vector<std::string>{"Ran `echo carried`\n```\ncarried\n\n```",
                                                     "what did it print?"}));
        EXPECT_EQ(requests[3].back(), "and then?");
        EXPECT_EQ(t.editorText(), "");
        EXPECT_TRUE(t.transcriptHas("[bash] $ echo carried"));
    }
}

// A stream that breaks off and is asked again starts the answer afresh on the screen, as it does
// in the agent: nothing of the broken attempt stays, and when every attempt fails only the last
// one's partial text is shown.
TEST(RetriedAnswer, ABrokenAttemptsTextLeavesTheScreen) {
    test::InteractiveFixture t;
    appUiCallback(t.ia, UiCallbackKind::ThinkingDelta, "let me see");
    appUiCallback(t.ia, UiCallbackKind::TextDelta, "word17 w");
    applyInbox(t.ia);
    t.ia.app.streamed.toolCallPreview.present = true; // a call the broken attempt began
    appUiCallback(t.ia, UiCallbackKind::AttemptStart, {});
    appUiCallback(t.ia, UiCallbackKind::TextDelta, "word0 word1");
    applyInbox(t.ia);
    EXPECT_EQ(t.ia.app.streamed.pendingText, "word0 word1");
    EXPECT_EQ(t.ia.app.streamed.pendingThinking, "");
    EXPECT_FALSE(t.ia.app.streamed.toolCallPreview.present);

    SettleFixture f(false);
    int calls = 0;
    f.agent.services.streamer = [&](Provider*, const ModelRequest&,
                                    StreamListener& listener) -> DetailedResult<> {
        ++calls;
        if (calls == 1) {
            listener.onStreamEvent(StreamEvent::thinkingPiece("first thought"));
            listener.onStreamEvent(StreamEvent::textPiece("fragment one"));
            listener.onStreamReset(); // the adapter asks again inside the call
            listener.onStreamEvent(StreamEvent::textPiece("fragment two"));
        } else if (calls == 4) {
            listener.onStreamEvent(StreamEvent::textPiece("last words"));
        }
        return failWith(Error::ConnectionResetByPeer, "reset");
    };
    runPromptInteractive(f.ia, "question");
    f.serveRun();
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(f.transcriptHas("last words"));
    for (std::string_view gone : {"first thought", "fragment one", "fragment two"})
        EXPECT_FALSE(f.transcriptHas(gone)) << gone;
    EXPECT_EQ(f.sessionText().find("last words"), std::string::npos); // shown, not recorded
}

} // namespace
} // namespace vesk
