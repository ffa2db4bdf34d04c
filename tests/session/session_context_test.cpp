#include "session/session_context.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "agent/message_json.h"
#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "session/session_entries.h"
#include "session/session_fork.h"
#include "session/session_messages.h"
#include "session/session_selection.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::readOr;
using test::TempDir;

Message textMessage(MessageRole role, std::string_view text) {
    Message m;
    m.role = role;
    m.timestamp = 5;
    m.content.push_back(TextBlock{std::string(text)});
    if (role == MessageRole::Assistant)
        m.api = "openai-completions"; // an answer always names its dialect in the file
    return m;
}

// Writes entries with chosen ids so tests can name them.
class Tree {
public:
    explicit Tree(SessionStore& store) : store_(store) {}
    void message(std::string id, MessageRole role, std::string_view text,
                 std::optional<std::string> parent = kLeaf) {
        stored(std::move(id), textMessage(role, text), std::move(parent));
    }
    void stored(std::string id, const Message& message, std::optional<std::string> parent = kLeaf) {
        std::string json;
        writeMessageJson(json, message);
        add(id, SessionEntryKind::Message, ",\"message\":" + json, std::move(parent));
    }
    void compaction(std::string id, std::string_view payload) {
        add(id, SessionEntryKind::Compaction, std::string(payload), kLeaf);
    }
    void branchSummary(std::string id, std::string_view summary,
                       std::optional<std::string> parent) {
        std::string payload = ",\"fromId\":\"x\",\"summary\":";
        writeJsonString(payload, summary, kSessionJson);
        add(id, SessionEntryKind::BranchSummary, payload, std::move(parent));
    }
    void modelChange(std::string id) {
        add(id, SessionEntryKind::ModelChange, ",\"provider\":\"p\",\"modelId\":\"m\"", kLeaf);
    }
    static inline const std::optional<std::string> kLeaf = std::string("<leaf>");

private:
    void add(const std::string& id, SessionEntryKind kind, const std::string& payload,
             std::optional<std::string> parent) {
        if (parent == kLeaf)
            parent = store_.leafId();
        std::string line =
            formatEntryHead(kind, id, parent, "2026-01-01T00:00:00.000Z") + payload + "}\n";
        store_.append(id, parent, kind, line);
    }
    SessionStore& store_;
};

std::vector<std::string> texts(const SessionContext& c) {
    std::vector<std::string> out;
    for (const auto& m : c.messages)
        out.push_back(std::get<TextBlock>(m.content.at(0)).text);
    return out;
}

TEST(SessionContext, LatestCompactionReplacesWhatItSummarised) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    Tree t(**store);
    t.message("u1", MessageRole::User, "U1");
    t.message("a1", MessageRole::Assistant, "A1");
    t.compaction("c0", ",\"summary\":\"OLD\",\"firstKeptEntryId\":\"u1\"");
    t.message("u2", MessageRole::User, "U2");
    t.modelChange("mc");
    t.message("a2", MessageRole::Assistant, "A2");
    t.compaction("c1",
                 ",\"summary\":\"S \\\"q\\\"\",\"firstKeptEntryId\":\"u2\",\"tokensBefore\":9");
    t.message("u3", MessageRole::User, "U3");
    t.message("a3", MessageRole::Assistant, "A3");

    auto context = buildSessionContext(**store);
    ASSERT_TRUE(context);
    EXPECT_EQ(texts(*context),
              (std::vector<std::string>{std::string(kCompactionSummaryPrefix) + "S \"q\"" +
                                            std::string(kCompactionSummarySuffix),
                                        "U2", "A2", "U3", "A3"}));
    EXPECT_EQ(context->entryIds,
              (std::vector<std::optional<std::string>>{std::nullopt, "u2", "a2", "u3", "a3"}));
    EXPECT_EQ(context->messages[0].role, MessageRole::User);
    EXPECT_EQ(context->messages[2].role, MessageRole::Assistant);
}

TEST(SessionContext, CompactionKeepRulesTable) {
    struct Case {
        const char* payload;
        std::vector<std::string> expected;
    };
    const std::string wrap =
        std::string(kCompactionSummaryPrefix) + "S" + std::string(kCompactionSummarySuffix);
    std::vector<Case> cases = {
        {",\"summary\":\"S\",\"firstKeptEntryId\":\"u1\"", {wrap, "U1", "A1", "U2"}},
        {",\"summary\":\"S\",\"firstKeptEntryId\":\"nope\"", {wrap, "U2"}},
        {",\"summary\":\"S\"", {wrap, "U2"}},
        {",\"summary\":\"\",\"firstKeptEntryId\":\"a1\"", {"A1", "U2"}},
        {",\"firstKeptEntryId\":7", {"U2"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FakeIo io;
        auto store = createSession(io, dir.path(), "/w");
        ASSERT_TRUE(store);
        Tree t(**store);
        t.message("u1", MessageRole::User, "U1");
        t.message("a1", MessageRole::Assistant, "A1");
        t.compaction("c", c.payload);
        t.message("u2", MessageRole::User, "U2");
        auto context = buildSessionContext(**store);
        ASSERT_TRUE(context);
        EXPECT_EQ(texts(*context), c.expected) << c.payload;
    }
}

// A long summary full of escapes reaches the model whole and decoded; entries of the abandoned
// branch do not.
TEST(SessionContext, BranchSummariesOfAnyLengthFollowTheCurrentBranch) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    Tree t(**store);
    t.message("u1", MessageRole::User, "U1");
    t.message("a1", MessageRole::Assistant, "A1");
    t.message("u2", MessageRole::User, "abandoned");
    std::string summary;
    for (int i = 0; i < 600; ++i)
        summary += "line \"" + std::to_string(i) + "\"\t\\\n";
    ASSERT_GT(summary.size(), 5000u);
    t.branchSummary("bs", summary, std::string("a1"));
    t.message("u3", MessageRole::User, "U3");
    t.branchSummary("bs2", "", Tree::kLeaf);

    auto context = buildSessionContext(**store);
    ASSERT_TRUE(context);
    EXPECT_EQ(texts(*context),
              (std::vector<std::string>{
                  "U1", "A1",
                  std::string(kBranchSummaryPrefix) + summary + std::string(kBranchSummarySuffix),
                  "U3", std::string(kBranchSummaryPrefix) + std::string(kBranchSummarySuffix)}));
    EXPECT_EQ(context->entryIds[2], "bs");
}

// A context that cannot be built is an error, never an empty conversation that looks fine.
TEST(SessionContext, UnreadableCompactionIsAnError) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    Tree t(**store);
    t.message("u1", MessageRole::User, "U1");
    (*store)->append("c", std::string("u1"), SessionEntryKind::Compaction,
                     "{\"type\":\"compaction\",\"id\"");
    EXPECT_EQ(buildSessionContext(**store).error(), Error::InvalidEntry);
    Agent agent(io);
    ThreadRoleScope agentOwner(agent.owner);
    agent.messages.push_back(makeUserTextMessage("stale"));
    EXPECT_EQ(rebuildAgentMessages(agent, store->get()).error(), Error::InvalidEntry);
    EXPECT_TRUE(agent.messages.empty());
    EXPECT_EQ(agentSessionStore(agent), store->get());

    testing::internal::CaptureStderr();
    (void)adoptStartupSession(agent, **store, SessionStartOptions{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[session: cannot rebuild the conversation of " + (*store)->path() +
                  ": InvalidEntry]\n");
}

TEST(SessionContext, BrokenLinksCyclesAndEmptyStores) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    auto empty = buildSessionContext(**store);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->messages.empty());

    Tree t(**store);
    t.message("a", MessageRole::User, "A", std::string("b")); // a -> b -> a
    t.message("b", MessageRole::User, "B", std::string("a"));
    EXPECT_EQ((*store)->collectBranch().size(), 2u);
    t.message("c", MessageRole::User, "C", std::string("missing"));
    t.message("d", MessageRole::User, "D");
    auto context = buildSessionContext(**store);
    ASSERT_TRUE(context);
    EXPECT_EQ(texts(*context), (std::vector<std::string>{"C", "D"}));
}

// Messages the loop adds reach the file through the store and come back as the same records.
TEST(SessionContext, MessagesRoundTripThroughTheFile) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    Agent agent(io);
    installSessionServices(agent);
    agent.conversationLog = store->get();

    std::vector<Message> sent;
    Message user = textMessage(MessageRole::User, "hi");
    user.timestamp = 0;
    sent.push_back(user);
    Message assistant;
    assistant.role = MessageRole::Assistant;
    assistant.timestamp = 7;
    assistant.content = {ThinkingBlock{"hmm"}, TextBlock{"ok"},
                         ToolCall{"call1", "read", "{\"path\":\"a\"}"}};
    assistant.usage = Usage{10, 5, 1, 2, 0, 18, Cost{0.5, 0.25, 0, 0, 0.75}};
    assistant.stopReason = "toolUse";
    assistant.provider = "prov";
    assistant.model = "mod";
    assistant.api = "anthropic-messages";
    sent.push_back(assistant);
    Message result;
    result.role = MessageRole::ToolResult;
    result.timestamp = 8;
    result.content = {
        ToolResultBlock{"call1", "file text", std::string("read"), std::nullopt, false}};
    sent.push_back(result);
    ThreadRoleScope agentOwner(agent.owner);
    for (auto& m : sent)
        ASSERT_TRUE(appendMessageEntry(agent, m));
    recordBashExecution(agent, "ls", "a b", 0, true);
    EXPECT_NE(sent[0].timestamp, 0); // stamped on the caller's message
    ASSERT_EQ(agent.messages.size(), 4u);

    auto loaded = loadSessionStore(io, (*store)->path());
    ASSERT_TRUE(loaded);
    auto context = buildSessionContext(**loaded);
    ASSERT_TRUE(context);
    ASSERT_EQ(context->messages.size(), agent.messages.size());
    for (size_t i = 0; i < agent.messages.size(); ++i)
        EXPECT_EQ(context->messages[i], agent.messages[i]) << i;

    Agent other(io);
    ThreadRoleScope otherOwner(other.owner);
    ASSERT_TRUE(rebuildAgentMessages(other, loaded->get()));
    EXPECT_EQ(other.messages, agent.messages);
    EXPECT_EQ(agentSessionStore(other), loaded->get());

    // Without a session nothing is written, but the conversation still grows.
    Agent bare(io);
    installSessionServices(bare);
    Message m = textMessage(MessageRole::User, "x");
    m.timestamp = 0;
    ThreadRoleScope bareOwner(bare.owner);
    ASSERT_TRUE(appendMessageEntry(bare, m));
    EXPECT_EQ(bare.messages.size(), 1u);
    EXPECT_EQ(bare.messages[0].timestamp, io.wallMs);
}

TEST(SessionEntries, ReadersFollowTheCurrentBranch) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    SessionStore& s = **store;
    EXPECT_EQ(findSessionModel(s), std::nullopt);
    appendModelChangeEntry(s, "p1", "m1");
    appendThinkingLevelChangeEntry(s, "low");
    auto branchPoint = s.leafId();
    appendThinkingLevelChangeEntry(s, "high");
    appendModelChangeEntry(s, "p\"2", "m2");
    EXPECT_EQ(findSessionThinkingLevel(s), "high");
    auto model = findSessionModel(s);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->provider, "p\"2");
    EXPECT_EQ(model->modelId, "m2");
    // A new branch from the earlier point no longer sees the later changes.
    std::string line = formatEntryHead(SessionEntryKind::Custom, "zz", branchPoint, "t") + "}\n";
    s.append("zz", *branchPoint, SessionEntryKind::Custom, line);
    EXPECT_EQ(findSessionThinkingLevel(s), "low");
    EXPECT_EQ(findSessionModel(s)->modelId, "m1");
    EXPECT_TRUE(s.entryAt(0)->line.starts_with("{\"type\":\"model_change\",\"id\":\"" +
                                               s.entryAt(0)->id + "\",\"parentId\":null,"));
    EXPECT_EQ(s.entryAt(1)->parentId, s.entryAt(0)->id);
    appendSessionInfoEntry(s, "named");
    EXPECT_EQ(s.name(), "named");
}

TEST(SessionFork, CopiesTheBranchWithoutSummariesUnderFreshIds) {
    TempDir dir;
    FakeIo io;
    auto source =
        createSession(io, dir / "s", "/src", SessionOptions{std::nullopt, "nm", std::nullopt});
    ASSERT_TRUE(source);
    Tree t(**source);
    t.message("u1", MessageRole::User, "U1");
    t.message("a1", MessageRole::Assistant, "A1");
    t.message("x", MessageRole::User, "abandoned");
    t.compaction("c", ",\"summary\":\"S\",\"firstKeptEntryId\":\"u1\"");
    t.branchSummary("bs", "gone", std::string("a1"));
    t.message("u2", MessageRole::User, "U2");
    t.message("a2", MessageRole::Assistant, "A2");
    const std::string sourceBytes = readOr((*source)->path());

    auto copy = forkSession(**source, dir / "s", "/dst");
    ASSERT_TRUE(copy);
    SessionStore& c = **copy;
    EXPECT_EQ(c.parentSession(), (*source)->path());
    EXPECT_EQ(c.name(), "nm");
    EXPECT_TRUE(c.path().starts_with(dir / "s/--dst--/"));
    ASSERT_EQ(c.entryCount(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c.entryAt(i)->id.size(), 8u);
        EXPECT_EQ(c.entryAt(i)->parentId,
                  i == 0 ? std::nullopt : std::optional(c.entryAt(i - 1)->id));
    }
    auto ctx = buildSessionContext(c);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(texts(*ctx), (std::vector<std::string>{"U1", "A1", "U2", "A2"}));
    EXPECT_EQ(readOr((*source)->path()), sourceBytes);
    EXPECT_NE(readOr(c.path()).find("\"parentSession\":"), std::string::npos);

    auto reloaded = loadSessionStore(io, c.path());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ((*reloaded)->leafId(), c.leafId());
    EXPECT_EQ((*reloaded)->collectBranch().size(), 4u);

    // Forking at a picked entry stops there.
    auto partial = forkSessionAt(**source, std::string_view("a1"), dir / "s", "/dst");
    ASSERT_TRUE(partial);
    EXPECT_EQ((*partial)->entryCount(), 2u);
}

// A clear is told from a compaction by both members being there and empty: a summarised
// compaction always names its first kept entry, and a line without the members is not one this
// program wrote for a clear.
TEST(SessionEntries, AClearIsACompactionWithEmptySummaryAndFirstKeptEntry) {
    struct Case {
        SessionEntryKind kind;
        std::string_view line;
        bool clear;
    };
    using K = SessionEntryKind;
    const Case cases[] = {
        {K::Compaction, R"({"type":"compaction","summary":"","firstKeptEntryId":"","tokensBefore":3})", true},
        {K::Compaction, R"({"type":"compaction", "firstKeptEntryId" : "", "summary" : ""})", true},
        {K::Compaction, R"({"type":"compaction","summary":"","firstKeptEntryId":"u1"})", false},
        {K::Compaction, R"({"type":"compaction","summary":"S","firstKeptEntryId":""})", false},
        {K::Compaction, R"({"type":"compaction","summary":"\u0000","firstKeptEntryId":""})", false},
        {K::Compaction, R"({"type":"compaction","tokensBefore":77})", false},
        {K::Compaction, R"({"type":"compaction","summary":"","firstKeptEntryId":null})", false},
        {K::Compaction, R"({"type":"compaction","summary":"","firstKeptEntryId":""})" "x", false},
        {K::BranchSummary, R"({"type":"branch_summary","summary":"","firstKeptEntryId":""})", false},
    };
    for (const Case& c : cases)
        for (bool checked : {false, true}) {
            if (checked && !isValidJson(c.line))
                continue; // the loader never marks such a line
            SessionEntryRef entry{"e", std::nullopt, c.line, c.kind, checked};
            EXPECT_EQ(isClearEntry(entry), c.clear) << c.line << " checked " << checked;
        }
}

// What a fork leaves out the copy's model sees again: a clear is kept, or the copy would bring
// back what the user cleared away.
TEST(SessionFork, KeepsAClearSoTheCopyDoesNotBringBackWhatWasCleared) {
    TempDir dir;
    FakeIo io;
    auto source = createSession(io, dir / "s", "/src");
    ASSERT_TRUE(source);
    Tree t(**source);
    t.message("u1", MessageRole::User, "my password is hunter2");
    t.message("a1", MessageRole::Assistant, "noted");
    t.compaction("c", ",\"summary\":\"S\",\"firstKeptEntryId\":\"a1\"");
    t.compaction("clr", ",\"summary\":\"\",\"firstKeptEntryId\":\"\",\"tokensBefore\":9");
    t.message("u2", MessageRole::User, "U2");
    auto copy = forkSession(**source, dir / "s", "/dst");
    ASSERT_TRUE(copy);
    ASSERT_EQ((*copy)->entryCount(), 4u); // u1, a1, the clear, u2
    EXPECT_TRUE(isClearEntry(*(*copy)->entryAt(2)));
    auto ctx = buildSessionContext(**copy);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(texts(*ctx), std::vector<std::string>{"U2"});
}

TEST(SessionFork, IdRewritingKeepsEveryOtherByte) {
    EXPECT_EQ(rewriteEntryIds(R"({"type":"x","id":"old","parentId":"p","z":{"id":"in"}})", "new",
                              std::string("q")),
              R"({"type":"x","id":"new","parentId":"q","z":{"id":"in"}})");
    EXPECT_EQ(rewriteEntryIds(R"({"parentId":null, "id" : "old","a":1})", "n", std::nullopt),
              R"({"parentId":null, "id" : "n","a":1})");
    EXPECT_EQ(rewriteEntryIds(R"({"type":"x","id":"old","a":1})", "n", std::string("p")),
              R"({"type":"x","id":"n","parentId":"p","a":1})");

    // A branch of model and thinking-level changes only makes a copy without a file.
    TempDir dir;
    FakeIo io;
    auto source = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(source);
    appendModelChangeEntry(**source, "p", "m");
    appendThinkingLevelChangeEntry(**source, "low");
    auto copy = forkSession(**source, dir.path(), "/w");
    ASSERT_TRUE(copy);
    EXPECT_EQ((*copy)->entryCount(), 2u);
    EXPECT_FALSE(std::filesystem::exists((*copy)->path()));
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// A long branch (megabytes of tool output) is parsed on several threads; the context is the same
// ordered list as for a short one.
TEST(SessionContext, LongBranchesKeepTheirOrder) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    Tree t(**store);
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        std::string text = std::to_string(i) + std::string(40'000, 'x');
        t.message("m" + std::to_string(i), i % 2 ? MessageRole::Assistant : MessageRole::User,
                  text);
        expected.push_back(text);
        if (i == 150) {
            t.branchSummary("bs", "S", Tree::kLeaf);
            expected.push_back(std::string(kBranchSummaryPrefix) + "S" +
                               std::string(kBranchSummarySuffix));
        }
    }
    auto context = buildSessionContext(**store);
    ASSERT_TRUE(context);
    EXPECT_EQ(texts(*context), expected);
    EXPECT_EQ(context->entryIds[151], "bs");
    EXPECT_EQ(context->entryIds[299], "m298");
}

// Appending message by message (how a session below the parallel threshold is read, and how
// the agent adds user text) moves both lists a logarithmic number of times: growing by one each
// time copied the whole list at every message, and a 32k-message resume took seconds.
TEST(SessionContext, AppendingOneByOneGrowsGeometrically) {
    std::string json;
    writeMessageJson(json, textMessage(MessageRole::User, "hi"));
    const std::string line =
        formatEntryHead(SessionEntryKind::Message, "e", std::nullopt, "2026-01-01T00:00:00.000Z") +
        ",\"message\":" + json + "}\n";
    const SessionEntryRef entry{"e", std::nullopt, line, SessionEntryKind::Message, true};
    SessionContext context;
    std::vector<Message> agentMessages;
    std::vector<std::optional<std::string>> agentIds;
    size_t moves = 0;
    for (int i = 0; i < 4096; ++i) {
        const Message* before = context.messages.data();
        const Message* agentBefore = agentMessages.data();
        entryToContextMessage(context, entry);
        appendUserTextMessage(agentMessages, agentIds, std::nullopt, "hi");
        moves += (context.messages.data() != before) + (agentMessages.data() != agentBefore);
    }
    ASSERT_EQ(context.messages.size(), 4096u);
    EXPECT_EQ(context.entryIds.size(), 4096u);
    EXPECT_EQ(agentIds.size(), 4096u);
    EXPECT_LE(moves, 2u * 16u);
}

// A session as the agent loop writes it, long enough to be read on several threads: its context
// is the same whether it is built from the store the entries were appended to or from the file
// loaded back (whose lines the loader has already checked), and both are the messages that were
// appended, in order and field for field.
TEST(SessionContext, LoadedLongSessionGivesTheContextOfTheAppendedOne) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    SessionStore& s = **store;
    Tree t(s);
    std::vector<Message> expected = {makeUserTextMessage(
        std::string(kCompactionSummaryPrefix) + "S" + std::string(kCompactionSummarySuffix))};
    std::vector<std::optional<std::string>> expectedIds = {std::nullopt};
    auto add = [&](const std::string& id, const Message& m, bool inContext,
                   std::optional<std::string> parent = Tree::kLeaf) {
        if (parent == Tree::kLeaf)
            parent = s.leafId();
        std::string line =
            formatEntryHead(SessionEntryKind::Message, id, parent, "2026-01-01T00:00:00.000Z") +
            ",\"message\":";
        writeMessageJson(line, m);
        line += "}\n";
        s.append(id, parent, SessionEntryKind::Message, line);
        if (inContext) {
            expected.push_back(m);
            expectedIds.push_back(id);
        }
    };
    // Tool output with everything the escaper handles: quotes, backslashes, tabs, line feeds,
    // control bytes and multi-byte characters, then a long stretch without any escape.
    auto output = [](int i) {
        std::string text = "run " + std::to_string(i) + "\n";
        for (int k = 0; k < 600; ++k)
            text += "src/a_" + std::to_string(k) + ".cpp:3: \"x\"\t\\y \x01 \xc3\xa9\xe2\x82\xac\n";
        return text + std::string(48 << 10, 'z');
    };

    // Entries e0..e599; the compaction after them keeps e100 on.
    for (int i = 0; i < 600; ++i) {
        std::string n = std::to_string(i);
        Message m;
        switch (i % 4) {
        case 0:
            m = textMessage(MessageRole::User, "ask \"" + n + "\" \xf0\x9f\x99\x82");
            break;
        case 1:
            m.role = MessageRole::Assistant;
            m.content = {ThinkingBlock{"think\n" + n, "sig+/" + n}, RedactedThinkingBlock{"r" + n},
                         TextBlock{"say"},
                         ToolCall{"c" + n, "grep", "{\"pattern\":\"a\\\"b\"}", "ts" + n}};
            m.usage = Usage{100, 20, 3, 4, 5, 132, Cost{0.125, 0.5, 0, 0, 0.625}};
            m.stopReason = "toolUse";
            m.provider = "prov";
            m.model = "mod";
            m.api = "google-generative-ai";
            break;
        case 2:
            m.role = MessageRole::ToolResult;
            m.content = {ToolResultBlock{"c" + std::to_string(i - 1), output(i),
                                         std::string("grep"), std::nullopt, i % 8 == 2}};
            break;
        default:
            m.role = MessageRole::BashExecution;
            m.command = "ls \"" + n + "\"";
            m.content = {TextBlock{"out \"" + n + "\"\n\t\xc3\xa9"}};
            m.exitCode = i % 3;
            m.excludeFromContext = i % 8 == 3;
            break;
        }
        m.timestamp = 1000 + i;
        add("e" + n, m, i >= 100);
        if (i == 300) {
            t.modelChange("mc");
            t.branchSummary("bs", "back \"here\"", Tree::kLeaf);
            expected.push_back(makeUserTextMessage(std::string(kBranchSummaryPrefix) +
                                                   "back \"here\"" +
                                                   std::string(kBranchSummarySuffix)));
            expectedIds.push_back("bs");
        }
    }
    t.compaction("c1", ",\"summary\":\"S\",\"firstKeptEntryId\":\"e100\"");
    add("z0", textMessage(MessageRole::User, "after"), true);
    add("z1", textMessage(MessageRole::Assistant, "done"), true);
    // A branch left behind: only the current one counts.
    add("side", textMessage(MessageRole::User, "SIDE"), false, std::string("z0"));
    add("z2", textMessage(MessageRole::User, "last"), true, std::string("z1"));

    auto appended = buildSessionContext(s);
    ASSERT_TRUE(appended);
    auto loaded = loadSessionStore(io, s.path());
    ASSERT_TRUE(loaded);
    auto fromFile = buildSessionContext(**loaded);
    ASSERT_TRUE(fromFile);
    for (const SessionContext* c : {&*appended, &*fromFile}) {
        EXPECT_EQ(c->entryIds, expectedIds);
        ASSERT_EQ(c->messages.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(c->messages[i], expected[i]) << i;
    }
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// A session left by a kill -9 during a tool call holds the call without its result; the context
// answers it as interrupted, after the results it does have, so no request carries a call
// without its answer. Read one by one and, with a long output in the branch, on several threads.
TEST(SessionContext, UnansweredToolCallsAreAnsweredAsInterrupted) {
    for (const size_t bigOutput : {size_t{1}, size_t{9} << 20}) {
        SCOPED_TRACE(bigOutput);
        TempDir dir;
        FakeIo io;
        auto store = createSession(io, dir.path(), "/w");
        ASSERT_TRUE(store);
        SessionStore& s = **store;
        Tree t(s);
        auto calls = [](std::vector<std::string> ids) {
            Message m;
            m.role = MessageRole::Assistant;
            m.stopReason = "toolUse";
            for (const auto& id : ids)
                m.content.push_back(ToolCall{id, "bash", R"({"command":"sleep 30"})"});
            return m;
        };
        auto result = [](std::string id, std::string text) {
            Message m;
            m.role = MessageRole::ToolResult;
            m.content.push_back(ToolResultBlock{std::move(id), std::move(text), "bash", {}});
            return m;
        };
        t.stored("u1", textMessage(MessageRole::User, "run both"));
        t.stored("a1", calls({"c1", "c2"}));
        t.stored("r1", result("c1", std::string(bigOutput, 'o')));
        t.stored("u2", textMessage(MessageRole::User, "again"));
        t.stored("a2", calls({"c3"}));
        const std::string fileBefore = readOr(s.path());
        auto raw = buildSessionContext(s);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->messages.size(), 5u); // the session's own context is what the file holds

        auto built = buildModelContext(s);
        ASSERT_TRUE(built);
        ASSERT_EQ(built->messages.size(), 7u);
        std::vector<std::optional<std::string>> ids = {"u1", "a1", "r1",        std::nullopt,
                                                       "u2", "a2", std::nullopt};
        EXPECT_EQ(built->entryIds, ids);
        for (auto [at, call] : {std::pair<size_t, std::string>{3, "c2"}, {6, "c3"}}) {
            const Message& answer = built->messages[at];
            EXPECT_EQ(answer.role, MessageRole::ToolResult);
            ASSERT_EQ(answer.content.size(), 1u);
            const auto& block = std::get<ToolResultBlock>(answer.content[0]);
            EXPECT_EQ(block.toolCallId, call);
            EXPECT_EQ(block.toolName, "bash");
            EXPECT_EQ(block.text, kInterruptedToolResult);
            EXPECT_TRUE(block.isError);
        }
        EXPECT_EQ(readOr(s.path()), fileBefore);

        // The conversation rebuilt from it still matches the session (compaction relies on it).
        auto matched = matchSessionContext(s, built->messages);
        ASSERT_TRUE(matched);
        ASSERT_TRUE(*matched);
        EXPECT_EQ(**matched, ids);
    }
}

// A text that is not UTF-8 (a command printed a Latin-1 file) is stored with U+FFFD for each
// stray byte; the conversation that holds the raw bytes still matches its session, where it used
// to refuse every compaction of that session.
TEST(SessionContext, TextThatIsNotUtf8MatchesItsStoredForm) {
    TempDir dir;
    FakeIo io;
    auto store = createSession(io, dir.path(), "/w");
    ASSERT_TRUE(store);
    SessionStore& s = **store;
    Tree t(s);
    Message bash = textMessage(MessageRole::BashExecution, "caf\xe9 au lait\n");
    bash.command = "cat latin1.txt";
    t.stored("b", bash);
    t.message("u", MessageRole::User, "plain");
    const std::vector<Message> conversation = {bash, textMessage(MessageRole::User, "plain")};
    auto ids = matchSessionContext(s, conversation);
    ASSERT_TRUE(ids);
    ASSERT_TRUE(*ids);
    EXPECT_EQ(**ids, (ContextEntryIds{"b", "u"}));
    Message other = bash;
    std::get<TextBlock>(other.content[0]).text = "cafe au lait\n";
    auto differs = matchSessionContext(s, std::vector<Message>{other, conversation[1]});
    ASSERT_TRUE(differs);
    EXPECT_FALSE(*differs);
}

// Matching the conversation against the session without building the context must say exactly
// what comparing it with the built context says: the same ids when they line up, no match when
// any position differs in role or text, whatever the entries between (other kinds, a compaction
// summary first, a branch summary, a line that holds no message, a role the quick reader leaves
// to the full one), also for a session long enough to be read on several threads.
TEST(SessionContext, MatchingTheConversationAgreesWithTheBuiltContext) {
    for (const size_t bigOutput : {size_t{0}, size_t{5} << 20}) {
        SCOPED_TRACE(bigOutput);
        TempDir dir;
        FakeIo io;
        auto store = createSession(io, dir.path(), "/w");
        ASSERT_TRUE(store);
        SessionStore& s = **store;
        Tree t(s);
        t.message("u0", MessageRole::User, "summarised");
        t.message("u1", MessageRole::User, "kept \"one\"\n\\");
        t.compaction("c", ",\"summary\":\"S\",\"firstKeptEntryId\":\"u1\"");
        t.modelChange("mc");
        t.message("gone", MessageRole::User, "abandoned");
        t.branchSummary("bs", "left \"it\"", std::string("mc"));
        for (int i = 0; i < 150; ++i) {
            std::string id = "e" + std::to_string(i);
            if (i == 70) {
                Message bash = textMessage(MessageRole::BashExecution, "out");
                bash.command = "ls";
                t.stored(id, bash);
            } else if (i % 3 == 2) {
                Message result;
                result.role = MessageRole::ToolResult;
                result.content.push_back(ToolResultBlock{
                    "c", i == 5 || i == 140 ? std::string(bigOutput, 'o') : "r", "read", {}});
                t.stored(id, result);
            } else {
                t.message(id, i % 3 == 0 ? MessageRole::User : MessageRole::Assistant,
                          "m" + std::to_string(i));
            }
        }
        auto built = buildSessionContext(s);
        ASSERT_TRUE(built);
        const std::vector<Message> conversation = built->messages;
        ASSERT_EQ(conversation.size(), 153u);

        auto same = [&](std::span<const Message> c) {
            auto ids = matchSessionContext(s, c);
            EXPECT_TRUE(ids);
            return ids && *ids && **ids == built->entryIds;
        };
        auto differs = [&](std::span<const Message> c) {
            auto ids = matchSessionContext(s, c);
            EXPECT_TRUE(ids);
            return ids && !*ids;
        };
        EXPECT_TRUE(same(conversation));
        // An image, never stored in a line, is not compared.
        std::vector<Message> changed = conversation;
        changed[1].content.push_back(ImageBlock{"AAAA", "image/png"});
        EXPECT_TRUE(same(changed));

        EXPECT_TRUE(differs(std::span(conversation).first(152)));
        changed = conversation;
        changed.push_back(textMessage(MessageRole::User, "more"));
        EXPECT_TRUE(differs(changed));
        for (size_t at : {size_t{0}, size_t{1}, size_t{2}, size_t{73}, size_t{152}}) {
            SCOPED_TRACE(at);
            changed = conversation;
            changed[at].content.push_back(TextBlock{"extra"});
            EXPECT_TRUE(differs(changed));
            changed = conversation;
            changed[at].role =
                changed[at].role == MessageRole::User ? MessageRole::Assistant : MessageRole::User;
            EXPECT_TRUE(differs(changed));
        }
        // A text that differs: a compaction summary, a stored message, a branch summary.
        for (size_t at : {size_t{0}, size_t{1}, size_t{2}, size_t{151}}) {
            SCOPED_TRACE(at);
            changed = conversation;
            std::get<TextBlock>(changed[at].content[0]).text += "'";
            EXPECT_TRUE(differs(changed));
        }

        // A message line that holds no message moves every later message up one place.
        s.append("none", s.leafId(), SessionEntryKind::Message,
                 formatEntryHead(SessionEntryKind::Message, "none", s.leafId(),
                                 "2026-01-01T00:00:00.000Z") +
                     ",\"message\":42}\n");
        t.message("last", MessageRole::User, "last");
        built = buildSessionContext(s);
        ASSERT_TRUE(built);
        ASSERT_EQ(built->messages.size(), 154u);
        EXPECT_TRUE(same(built->messages));
        changed = built->messages;
        std::get<TextBlock>(changed.back().content[0]).text = "other";
        EXPECT_TRUE(differs(changed));
    }
}

} // namespace
} // namespace vesk
