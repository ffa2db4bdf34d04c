/*
 * These tests check how applySessionState puts a loaded store in place of the one the adoption
 * owns: the agent's conversation log, its messages, the transcript and the status path all move to
 * the new store, and the session's recorded model and thinking level are applied. AdoptionRig
 * wires the adoption's callbacks to counters so each test can see which callbacks ran and with
 * what arguments. Further tests cover clearChatView, which empties every transcript list and
 * raises the version counters, and offerSessionResume, which either opens the session list or
 * notes that there is none and clears the picker flag.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "interactive/commands/session_adoption.h"
#include "models/model.h"
#include "session/session_entries.h"
#include "session/session_store.h"
#include "support/temp_dir.h"
#include "views/app_fixture.h"

namespace vesk {
namespace {

// Fixture files are found under VESK_SOURCE_DIR rather than the working directory, so the path is
// the same however the test binary is started.
std::string fixturePath(std::string_view name) {
    return std::string(VESK_SOURCE_DIR) + "/tests/interactive/fixtures/" + std::string(name);
}

// The name is copied from the id. The rig configures two such models, so the index passed to
// switchModel is 0 for m1 and 1 for m2.
Model model(std::string provider, std::string id) {
    Model m;
    m.provider = std::move(provider);
    m.id = std::move(id);
    m.name = m.id;
    return m;
}

// Uses a substring search, so an entry still matches by its words when codes surround the text.
bool anyEntryContains(const App& app, std::string_view text) REQUIRES(app.loopThread) {
    for (const std::string& entry : app.transcript.texts)
        if (entry.find(text) != std::string::npos)
            return true;
    return false;
}

// Members are initialized in declaration order. The fixture therefore exists before the agent is
// built on its io, and before app is bound to its App. switches, told and titles record the
// adoption's callbacks in the order they are called.
struct AdoptionRig {
    test::AppFixture fixture;
    Agent agent{fixture.io};
    std::unique_ptr<SessionStore> current;
    SessionAdoption adoption;
    std::vector<size_t> switches;
    std::vector<SessionStore*> told;
    int titles = 0;
    App& app = fixture.app;

    AdoptionRig() {
        app.agent = &agent;
        app.view.settings.emplace();
        app.view.settings->models = {model("local", "m1"), model("local", "m2")};
        adoption.owner = &current;
        // Resetting the level to Off here means that a later High or Low can only come from the
        // session's own thinking-level entry, applied after the switch.
        adoption.switchModel = [this](size_t index) {
            switches.push_back(index);
            // As the loop's switch does: the model's own default level.
            setAgentThinkingLevel(agent, ThinkingLevel::Off);
        };
        adoption.adopted = [this](SessionStore* store) {
            told.push_back(store);
        };
        adoption.setTitle = [this] {
            ++titles;
        };
    }
};

TEST(SessionAdoption, AnotherStoreReplacesConversationViewAndModel) {
    test::TempDir dir;
    AdoptionRig rig;
    ThreadRoleScope loop(rig.app.loopThread);
    auto first = createSession(rig.fixture.io, dir.path(), "/w");
    ASSERT_TRUE(first);
    // The rig owns the first session, and the agent logs to it, so the test can see both the owner
    // and the log move to the new store.
    rig.current = std::move(*first);
    rig.agent.conversationLog = rig.current.get();
    // Stale view state that adoption must discard: one transcript line and one tool item.
    appendTranscriptLine(rig.app.transcript, "old entry", TranscriptItem{});
    rig.app.transcript.toolItems.emplace_back();

    // A copy: the adopted session is appended to.
    const std::string copy = dir / "branch.jsonl";
    std::filesystem::copy_file(fixturePath("branch.jsonl"), copy);
    auto loaded = loadSessionStore(rig.fixture.io, copy);
    ASSERT_TRUE(loaded);
    SessionStore* next = loaded->get();
    // The level entry comes after the branch's model change. The expected High shows that adoption
    // applies it after switchModel has reset the level to Off.
    appendThinkingLevelChangeEntry(*next, "high");
    // Ownership moves into the adoption. next stays valid because current takes the store.
    applySessionState(rig.app, rig.adoption, std::move(*loaded));

    EXPECT_EQ(rig.current.get(), next);
    EXPECT_EQ(rig.agent.conversationLog, next);
    EXPECT_EQ(rig.told, std::vector<SessionStore*>{next});
    EXPECT_EQ(rig.app.status.currentSessionPath, copy);
    // The branch's model change names a configured model: switched to it, and the branch's own
    // thinking level wins over the model's default.
    EXPECT_EQ(rig.switches, std::vector<size_t>{1});
    EXPECT_EQ(agentSelection(rig.agent).thinkingLevel, ThinkingLevel::High);
    EXPECT_EQ(rig.titles, 1);

    // The conversation and the transcript are those of the new branch only.
    ThreadRoleScope rigAgentOwner(rig.agent.owner);
    ASSERT_FALSE(rig.agent.messages.empty());
    EXPECT_EQ(rig.agent.messages.back().role, MessageRole::User);
    EXPECT_FALSE(anyEntryContains(rig.app, "old entry"));
    EXPECT_TRUE(rig.app.transcript.startupHeaderShown);
    EXPECT_EQ(rig.app.transcript.startupHeaderSlot, 0u);
    // Three is the count rebuilt from the branch file. The tool item added before adoption is
    // gone.
    EXPECT_EQ(rig.app.transcript.toolItems.size(), 3u);
    EXPECT_EQ(rig.app.transcript.items.back().kind, TranscriptItemKind::note);
    // The transcript ends with a note giving the session's compaction count.
    EXPECT_EQ(rig.app.transcript.texts.back(), "\x1b[2mSession compacted 2 times\x1b[0m\n");
}

// First the store that current already owns is handed in again. Then nullptr is handed in. In both
// cases the store stays owned once, and the conversation is rebuilt from it. The model change
// names a provider that is not configured, so switchModel never runs, while the recorded level Low
// is still applied.
TEST(SessionAdoption, CurrentStoreIsRebuiltNotReleasedAndUnknownModelsStay) {
    test::TempDir dir;
    AdoptionRig rig;
    ThreadRoleScope loop(rig.app.loopThread);
    auto created = createSession(rig.fixture.io, dir.path(), "/w");
    ASSERT_TRUE(created);
    SessionStore* store = created->get();
    appendModelChangeEntry(*store, "elsewhere", "m9");
    appendThinkingLevelChangeEntry(*store, "low");
    rig.current = std::move(*created);

    // Handed the store it already owns: nothing is released (ASan would see it).
    applySessionState(rig.app, rig.adoption, std::unique_ptr<SessionStore>(store));
    EXPECT_EQ(rig.current.get(), store);
    applySessionState(rig.app, rig.adoption, nullptr);
    EXPECT_EQ(rig.current.get(), store);
    EXPECT_EQ(rig.agent.conversationLog, store);
    EXPECT_TRUE(rig.switches.empty());
    EXPECT_EQ(agentSelection(rig.agent).thinkingLevel, ThinkingLevel::Low);
    // After the rebuild, the only transcript entry is the startup header, because the store holds
    // no messages.
    EXPECT_EQ(rig.app.transcript.texts.size(), 1u); // the header alone
}

TEST(SessionAdoption, ClearChatViewEmptiesEveryViewList) {
    test::AppFixture fixture;
    App& app = fixture.app;
    ThreadRoleScope loop(app.loopThread);
    for (int i = 0; i < 3; ++i)
        appendTranscriptLine(app.transcript, "entry", TranscriptItem{});
    app.transcript.toolItems.emplace_back();
    app.transcript.customMessages.emplace_back();
    app.transcript.thinkingEntries = {1};
    app.transcript.userEntries = {2};
    app.transcript.collapsedThinking = {1};
    app.transcript.startupHeaderShown = true;
    // Only the version before the clear is kept. The test needs no more than that clearChatView
    // raises it.
    uint64_t version = 0;
    {
        app.streamed.toolCallPreview.present = true;
        app.streamed.toolCallPreview.id = "t1";
        version = app.streamed.toolCallPreview.version;
    }
    // Like the preview version, the transcript generation only has to grow across the clear.
    const uint64_t generation = app.transcript.generation;

    clearChatView(app);
    EXPECT_TRUE(app.transcript.texts.empty());
    EXPECT_TRUE(app.transcript.items.empty());
    EXPECT_TRUE(app.transcript.stamps.empty());
    EXPECT_TRUE(app.transcript.toolItems.empty());
    EXPECT_TRUE(app.transcript.customMessages.empty());
    EXPECT_TRUE(app.transcript.thinkingEntries.empty());
    EXPECT_TRUE(app.transcript.userEntries.empty());
    EXPECT_TRUE(app.transcript.collapsedThinking.empty());
    EXPECT_FALSE(app.transcript.startupHeaderShown);
    {
        EXPECT_FALSE(app.streamed.toolCallPreview.present);
        EXPECT_GT(app.streamed.toolCallPreview.version, version);
    }
    EXPECT_GT(app.transcript.generation, generation);
    // The next entry starts the new transcript at index 0.
    EXPECT_EQ(appendTranscriptLine(app.transcript, "new", TranscriptItem{}), 0u);
}

// With no session folder for the cwd, open is not called, picker is set false and a single note is
// added. Once a session file is in the folder that sessionDirForCwd gives for that cwd, open is
// called once, picker stays true and no note is added.
TEST(SessionAdoption, ResumeOfferOpensTheListOrStartsFresh) {
    test::TempDir dir;
    test::AppFixture fixture;
    fixture.app.project.cwd = "/home/u/proj";
    int opened = 0;
    bool picker = true;
    const auto open = [&opened] {
        ++opened;
    };

    offerSessionResume(fixture.app, dir.path(), picker, open);
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(picker);
    ASSERT_EQ(fixture.app.transcript.texts.size(), 1u);
    EXPECT_EQ(fixture.app.transcript.texts[0],
              "\x1b[90mno previous sessions for this directory — starting fresh\x1b[0m");

    const std::string folder = sessionDirForCwd(dir.path(), sessionDirName("/home/u/proj"));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(fixturePath("branch.jsonl"),
                               folder + "/2026-03-01T10-00-00-000Z_6f1c2a3b-4d5e-4f60-8172-"
                                        "8394a5b6c7d8.jsonl");
    // Reset because the first call set picker to false.
    picker = true;
    offerSessionResume(fixture.app, dir.path(), picker, open);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(picker);
    EXPECT_EQ(fixture.app.transcript.texts.size(), 1u);
}

} // namespace
} // namespace vesk
