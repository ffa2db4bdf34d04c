/*
 * Tests how start-up picks a session store from its options: nothing, the newest for the working
 * directory, a picker, a store named by id piece, exact id or path, or a fork. It also checks the
 * lines written to standard error and that adoption restores messages, usage, name, model and
 * thinking level. The listing text, the header event and switching the current store are covered
 * too. The Sessions fixture writes two real sessions through a fake I/O object, and every test
 * works on those files.
 */
#include "session/session_selection.h"

#include <thread>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "agent/message_json.h"
#include "models/model.h"
#include "platform/stdio.h"
#include "session/session_header_event.h"
#include "session/session_messages.h"
#include "session/session_switch.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::readOr;
using test::TempDir;

// A sessions root with one conversation of the working directory /w (named, with a model and a
// thinking level) and one of another directory.
struct Sessions {
    // Declared before root, whose initialiser reads dir; moving it below root would build the path
    // from an unconstructed folder.
    TempDir dir;
    FakeIo io;
    std::string root = dir / "sessions";
    std::string wPath, wId, otherPath, otherId;

    Sessions() {
        // The fake clock is set before either session is created, so both files are made under the
        // same time.
        io.wallMs = 1767323045678;
        wPath = make("/w", "named", true);
        wId = id(wPath);
        // The fake random source changes before the second creation, so its id differs from the
        // first one's.
        io.nextRandom = 100;
        otherPath = make("/other", std::nullopt, false);
        otherId = id(otherPath);
    }
    std::string make(std::string_view cwd, std::optional<std::string> name, bool extras) {
        auto store = createSession(io, root, cwd, SessionOptions{std::nullopt, name, std::nullopt});
        EXPECT_TRUE(store);
        Agent agent(io);
        // Entries are appended through an agent whose conversation log is this store; the store
        // itself is freed when make returns, but the files stay on disk.
        installSessionServices(agent);
        agent.conversationLog = store->get();
        // Only the /w session gets a name; the other stays unnamed and so lists as "(unnamed)".
        if (name)
            appendSessionInfoEntry(**store, *name);
        // These entries are what adoption later reads back as provider "prov", model "mod" and
        // level "high".
        if (extras) {
            appendModelChangeEntry(**store, "prov", "mod");
            appendThinkingLevelChangeEntry(**store, "high");
        }
        Message user = makeUserTextMessage("hello");
        // The message appends run in the agent's owner role, held for the rest of make.
        ThreadRoleScope agentOwner(agent.owner);
        EXPECT_TRUE(appendMessageEntry(agent, user));
        Message answer;
        answer.role = MessageRole::Assistant;
        answer.content.push_back(TextBlock{"hi there"});
        // The sixth figure is the total, 7 tokens, and the cost's last figure is its total, 0.5;
        // the adoption test expects exactly these sums.
        answer.usage = Usage{3, 4, 0, 0, 0, 7, Cost{0, 0, 0, 0, 0.5}};
        EXPECT_TRUE(appendMessageEntry(agent, answer));
        // The path is copied out before the store is destroyed at the end of make.
        return (*store)->path();
    }
    // Takes the 36 characters after the last '_', so ".jsonl" is left off the id.
    static std::string id(const std::string& path) { return path.substr(path.rfind('_') + 1, 36); }
    SessionStartOptions options() {
        SessionStartOptions o;
        o.sessionsRoot = root;
        o.cwd = "/w";
        return o;
    }
    // Runs the selection and returns what it wrote to standard error; a selection that fails
    // leaves `result` empty and its error in `error`.
    std::string select(const SessionStartOptions& o, SessionStartResult& result,
                       std::optional<Error>* error = nullptr) {
        // Only the selection call is captured, so the returned text is exactly the lines it wrote.
        testing::internal::CaptureStderr();
        auto selected = selectStartupSession(io, o);
        std::string text = testing::internal::GetCapturedStderr();
        // A failed selection resets result, so a store from an earlier call in the same test
        // cannot linger.
        result = selected ? std::move(*selected) : SessionStartResult{};
        // With an error slot the caller expects failure and checks it; without one, any failure
        // fails the test with the error's name.
        if (error)
            *error = selected ? std::nullopt : std::optional<Error>(selected.error());
        else
            EXPECT_TRUE(selected) << errorName(selected.error());
        return text;
    }
};

TEST(SessionStart, SelectionRulesAndTheirTexts) {
    Sessions s;
    SessionStartResult r;
    auto o = s.options();

    // noSession wins over continueSession: nothing is written and no store is made.
    o.noSession = true;
    o.continueSession = true;
    EXPECT_EQ(s.select(o, r), "");
    EXPECT_FALSE(r.store);

    o = s.options();
    o.continueSession = true;
    EXPECT_EQ(s.select(o, r), "[session: named (" + s.wId + ")]\n");
    ASSERT_TRUE(r.store);
    EXPECT_EQ(r.store->path(), s.wPath);

    // With no session for the directory, continue falls back to a new store whose file does not
    // exist until an entry is appended.
    o.cwd = "/empty";
    EXPECT_EQ(s.select(o, r), "[session: no previous session for /empty]\n");
    ASSERT_TRUE(r.store);
    EXPECT_NE(r.store->path(), s.wPath);
    EXPECT_FALSE(std::filesystem::exists(r.store->path())); // nothing said yet

    // Interactive resume without continue opens nothing and leaves the choice to the picker.
    o.interactive = true;
    o.continueSession = false;
    o.resume = true;
    EXPECT_EQ(s.select(o, r), "");
    EXPECT_FALSE(r.store);
    EXPECT_TRUE(r.offerPicker);

    // With --continue as well, the newest session opens and the picker is offered over it.
    o.cwd = s.options().cwd;
    o.continueSession = true;
    EXPECT_EQ(s.select(o, r), "[session: named (" + s.wId + ")]\n");
    ASSERT_TRUE(r.store);
    EXPECT_EQ(r.store->path(), s.wPath);
    EXPECT_TRUE(r.offerPicker);

    o = s.options();
    // Ten characters from the middle of the other session's id find it in another directory's
    // folder, and nothing is written.
    o.session = s.otherId.substr(3, 10);
    EXPECT_EQ(s.select(o, r), "");
    ASSERT_TRUE(r.store);
    EXPECT_EQ(r.store->path(), s.otherPath);
}

// A session the command line names must be had: going on without it would answer without the
// conversation asked for. Each failure ends the selection after its line.
TEST(SessionStart, ANamedSessionThatCannotBeHadEndsTheRun) {
    Sessions s;
    // Files that are not sessions, checked at the end to be left byte for byte as they were.
    s.dir.write("README.md", "# notes\n");
    s.dir.write("passwd", "root:x:0:0:root:/root:/bin/bash\n");
    struct Case {
        std::optional<std::string> session, fork;
        std::string line;
        Error error;
    } cases[] = {
        {"no-such-thing", {}, "[session: cannot find 'no-such-thing']", Error::NotFound},
        {{}, "relative/path", "[session: no session matching 'relative/path']", Error::NotFound},
        {{},
         s.dir / "missing.jsonl",
         "[session: cannot open " + s.dir / "missing.jsonl" + "]",
         Error::CannotRead},
        // A file that is not a session is never adopted (and so never appended to), nor copied.
        {s.dir / "README.md",
         {},
         "[session: not a session file: " + s.dir / "README.md" + "]",
         Error::UnsupportedFormat},
        {{},
         s.dir / "passwd",
         "[session: not a session file: " + s.dir / "passwd" + "]",
         Error::UnsupportedFormat},
    };
    for (const auto& c : cases) {
        auto o = s.options();
        o.session = c.session;
        o.fork = c.fork;
        // Continue is set so a fallback exists; each case must still end with no store.
        o.continueSession = true; // never the fallback
        SessionStartResult r;
        std::optional<Error> error;
        EXPECT_EQ(s.select(o, r, &error), c.line + "\n");
        EXPECT_EQ(error, c.error) << c.line;
        EXPECT_FALSE(r.store);
    }
    EXPECT_EQ(readOr(s.dir / "README.md"), "# notes\n");
    EXPECT_EQ(readOr(s.dir / "passwd"), "root:x:0:0:root:/root:/bin/bash\n");
}

TEST(SessionStart, SessionIdIsExactAndBecomesTheNewId) {
    Sessions s;
    SessionStartResult r;
    auto o = s.options();

    // An exact id opens the existing session without writing a line.
    o.sessionId = s.otherId;
    EXPECT_EQ(s.select(o, r), "");
    ASSERT_TRUE(r.store);
    EXPECT_EQ(r.store->path(), s.otherPath);

    // Same form, differs in one digit: no match, and the new session takes the id.
    std::string near = s.otherId;
    // Flips the last character, '0' to '1' and anything else to '0', so the copy keeps the
    // 36-character form but never matches.
    near[35] = near[35] == '0' ? '1' : '0';
    o.sessionId = near;
    EXPECT_EQ(s.select(o, r), "[session: no session matching id '" + near + "']\n");
    ASSERT_TRUE(r.store);
    // The new session takes the asked-for id, both as its id and at the end of its file name.
    EXPECT_EQ(r.store->id(), near);
    EXPECT_TRUE(r.store->path().ends_with("_" + near + ".jsonl"));

    // A piece of an id is not a session id.
    o.sessionId = s.otherId.substr(0, 8);
    EXPECT_EQ(s.select(o, r), "[session: invalid session id '" + s.otherId.substr(0, 8) + "']\n");
    ASSERT_TRUE(r.store);
    EXPECT_NE(r.store->path(), s.otherPath);
    EXPECT_TRUE(isSessionIdForm(r.store->id()));
}

TEST(SessionStart, ForkByPathOrIdPiece) {
    Sessions s;
    SessionStartResult r;
    auto o = s.options();
    const std::string sourceBytes = readOr(s.otherPath);

    // Forking by path makes a new file whose parent is the source and whose cwd is the current /w,
    // not the source's /other. It copies the source's two message entries and leaves the source
    // bytes unchanged.
    o.fork = s.otherPath;
    EXPECT_EQ(s.select(o, r), "");
    ASSERT_TRUE(r.store);
    EXPECT_EQ(r.store->parentSession(), s.otherPath);
    EXPECT_EQ(r.store->cwd(), "/w");
    EXPECT_EQ(r.store->entryCount(), 2u);
    EXPECT_TRUE(std::filesystem::exists(r.store->path()));
    EXPECT_EQ(readOr(s.otherPath), sourceBytes);

    // An id piece from the /w session's id also names a fork source.
    o.fork = s.wId.substr(4, 8);
    EXPECT_EQ(s.select(o, r), "");
    ASSERT_TRUE(r.store);
    EXPECT_EQ(r.store->parentSession(), s.wPath);
}

TEST(SessionStart, AdoptionRestoresConversationUsageNameModelAndLevel) {
    Sessions s;
    auto loaded = loadSessionStore(s.io, s.wPath);
    ASSERT_TRUE(loaded);
    Agent agent(s.io);
    installSessionServices(agent);
    auto o = s.options();
    o.name = "renamed";
    ThreadRoleScope agentOwner(agent.owner);
    // The name on the options replaces the stored name, and the rename is written to the session
    // file.
    SessionRestore restore = adoptStartupSession(agent, **loaded, o);
    EXPECT_EQ(agentSessionStore(agent), loaded->get());
    ASSERT_EQ(agent.messages.size(), 2u);
    EXPECT_EQ(agentStatus(agent).cumulativeUsage.totalTokens, 7u);
    EXPECT_EQ(agentStatus(agent).cumulativeUsage.cost.total, 0.5);
    EXPECT_EQ((*loaded)->name(), "renamed");
    EXPECT_NE(readOr(s.wPath).find("\"name\":\"renamed\""), std::string::npos);
    ASSERT_TRUE(restore.model);
    EXPECT_EQ(restore.model->provider, "prov");
    EXPECT_EQ(restore.model->modelId, "mod");
    EXPECT_EQ(restore.thinkingLevel, "high");
    Model slot;
    // A valid level sets both the agent and the slot; the match is case-sensitive, so "HIGH" is
    // refused.
    EXPECT_TRUE(restoreSessionThinkingLevel(agent, "high", slot));
    EXPECT_EQ(agentSelection(agent).thinkingLevel, ThinkingLevel::High);
    EXPECT_EQ(slot.thinkingLevel, ThinkingLevel::High);
    EXPECT_FALSE(restoreSessionThinkingLevel(agent, "HIGH", slot));

    std::vector<Model> models(1);
    models[0].provider = "other";
    models[0].id = "mod2";
    // A model missing from the registry is not an error: the call succeeds with a null pointer.
    auto none = restoreSessionModel(agent, models, *restore.model, slot);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, nullptr);
    models.resize(2);
    models[1].provider = "prov";
    models[1].id = "mod";
    models[1].thinkingLevel = ThinkingLevel::Low;
    // A registry match is copied into the slot with the registry's own level and becomes the
    // agent's model; the pointer returned is the slot.
    auto switched = restoreSessionModel(agent, models, *restore.model, slot);
    ASSERT_TRUE(switched);
    EXPECT_EQ(*switched, &slot);
    EXPECT_EQ(slot.id, "mod");
    EXPECT_EQ(slot.thinkingLevel, ThinkingLevel::Low); // as the registry holds it
    EXPECT_EQ(agentSelection(agent).model, &slot);
    EXPECT_TRUE(agentSelection(agent).provider);
    // Asking again for the model already selected succeeds with a null pointer, since nothing
    // changed.
    auto again = restoreSessionModel(agent, models, *restore.model, slot); // already current
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, nullptr);

    Agent second(s.io);
    // With a model on the command line, adoption restores neither the model nor the level; the
    // name is cleared, so nothing is renamed.
    o.modelGiven = true;
    o.name.reset();
    ThreadRoleScope secondOwner(second.owner);
    SessionRestore nothing = adoptStartupSession(second, **loaded, o);
    EXPECT_FALSE(nothing.model);
    EXPECT_FALSE(nothing.thinkingLevel);
}

// The whole phase on a resumed session: its model is copied into the run's model slot and its
// thinking level becomes the agent's level and the slot's default, over the start-up level; with a
// model on the command line neither is restored.
TEST(SessionStart, PhaseRestoresModelAndLevelIntoTheModelSlot) {
    Sessions s;
    std::vector<Model> models(1);
    models[0].provider = "prov";
    models[0].id = "mod";
    for (bool modelGiven : {false, true}) {
        SCOPED_TRACE(modelGiven);
        Agent agent(s.io);
        Model slot;
        slot.provider = "start";
        slot.id = "up";
        slot.thinkingLevel = ThinkingLevel::Low;
        // The start-up model and level are both Low, so only a restore can move them to the
        // session's "mod" and High.
        setAgentModel(agent, &slot, nullptr);
        setAgentThinkingLevel(agent, ThinkingLevel::Low);
        auto o = s.options();
        o.continueSession = true;
        o.modelGiven = modelGiven;
        testing::internal::CaptureStderr();
        auto started = runStartupSessionPhase(agent, o, models, slot);
        // The selection's text is captured and dropped; this test checks only the slot and the
        // agent.
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(started);
        ASSERT_TRUE(started->store);
        ThinkingLevel expected = modelGiven ? ThinkingLevel::Low : ThinkingLevel::High;
        EXPECT_EQ(slot.id, modelGiven ? "up" : "mod");
        EXPECT_EQ(slot.thinkingLevel, expected);
        EXPECT_EQ(agentSelection(agent).model, &slot);
        EXPECT_EQ(agentSelection(agent).thinkingLevel, expected);
    }
}

TEST(SessionStart, ListingAndHeaderLine) {
    Sessions s;
    EXPECT_EQ(sessionListText(s.io, s.root, "/w"),
              "sessions for /w (1):\n  named  2 msgs  " + s.wPath + "\n");
    // An empty listing still prints its header, with a count of 0.
    EXPECT_EQ(sessionListText(s.io, s.root, "/none"), "sessions for /none (0):\n");

    // The quote and backslash in the cwd check that the header event escapes it as JSON.
    auto store = createSession(s.io, s.root, "/a \"b\"\\c");
    ASSERT_TRUE(store);
    EXPECT_EQ(formatSessionHeaderEvent(**store), "{\"type\":\"session\",\"id\":\"" +
                                                     (*store)->id() +
                                                     "\",\"cwd\":\"/a \\\"b\\\"\\\\c\"}\n");
    // Written whole under the standard-output lock, like every other standard-output line.
    std::string written;
    bool lockedDuringWrite = false;
    Agent agent(s.io);
    // The output callback records the bytes and, from a separate thread, tries the standard-output
    // lock; failing to take it shows the emit holds it during the write.
    agent.output = [&](std::string_view b) {
        written += b;
        std::thread probe([&] {
            lockedDuringWrite = !stdoutMutex().try_lock();
            // If the probe did take the lock, it lets it go again, so later writes are not
            // blocked.
            if (!lockedDuringWrite)
                stdoutMutex().unlock();
        });
        probe.join();
        return WriteOutcome{};
    };
    emitSessionHeaderEvent(**store, agent);
    EXPECT_EQ(written, formatSessionHeaderEvent(**store));
    EXPECT_TRUE(lockedDuringWrite);
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

TEST(SessionSwitch, AdoptsTheNewStoreAndReleasesTheOld) {
    Sessions s;
    Agent agent(s.io);
    auto first = createSession(s.io, s.root, "/w");
    ASSERT_TRUE(first);
    // current owns a fresh empty session, and the agent logs to it until the switch.
    std::unique_ptr<SessionStore> current = std::move(*first);
    agent.conversationLog = current.get();
    auto loaded = loadSessionStore(s.io, s.wPath);
    ASSERT_TRUE(loaded);
    SessionStore* next = loaded->get();

    std::vector<Model> models(2);
    models[0].provider = "prov";
    models[0].id = "other";
    models[1].provider = "prov";
    models[1].id = "mod";
    ThreadRoleScope agentOwner(agent.owner);
    // The switch hands the loaded store to current, which frees the old one, and rebuilds the
    // messages from it. Model index 1 is the registry entry matching the session's "prov"/"mod",
    // and the level comes from its "high" entry.
    auto result = switchCurrentSession(agent, current, std::move(*loaded), models);
    EXPECT_TRUE(result.rebuilt);
    EXPECT_EQ(current.get(), next);
    EXPECT_EQ(agentSessionStore(agent), next);
    EXPECT_EQ(agent.messages.size(), 2u);
    EXPECT_EQ(result.modelIndex, 1u);
    EXPECT_EQ(agentSelection(agent).thinkingLevel, ThinkingLevel::High);

    // The current store again: rebuilt, nothing released.
    agent.messages.clear();
    // A null store means the current one again: the messages are rebuilt from 0 back to 2, the
    // store is kept, and an empty model list gives no model index.
    auto again = switchCurrentSession(agent, current, nullptr, {});
    EXPECT_EQ(current.get(), next);
    EXPECT_EQ(agent.messages.size(), 2u);
    EXPECT_FALSE(again.modelIndex);
}

} // namespace
} // namespace vesk
