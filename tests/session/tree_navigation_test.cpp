/*
 * Tests navigateTree, which moves the session to a chosen entry. The messages on the abandoned
 * path are summarised by a branch summary request, and a branch_summary entry with the chosen
 * entry as parent and the old leaf as fromId becomes the new leaf. The agent's messages are
 * rebuilt from it and the view is told to clear, rebuild and add notes. TreeRun builds a
 * four-message branch on SummaryRig, and FakeView records the view calls in order. The budget
 * helpers that bound how much of an abandoned path is summarised are tested at the end.
 */
#include "session/tree_navigation.h"

#include <gtest/gtest.h>

#include "base/json/json_scan.h"
#include "session/session_entries.h"
#include "session/summary_request.h"
#include "summary_rig.h"

namespace vesk {
namespace {

using test::SummaryRig;
using test::textMessage;

// The transcript side of a move, as a list of what happened in order.
class FakeView : public TreeMoveView {
public:
    // One string per view call, in call order, so tests compare the whole sequence at once.
    std::vector<std::string> calls;
    void clearChat() override { calls.push_back("clear"); }
    void rebuildChatFromBranch() override { calls.push_back("rebuild"); }
    void addNote(std::string_view text) override { calls.push_back("note:" + std::string(text)); }
};

struct TreeRun : SummaryRig {
    FakeView view;
    // u1 -> a1 -> u2 -> a2 on the current branch.
    TreeRun() {
        // say requires the agent's owner role, which the rig's constructor already holds.
        agent.owner.assertHeld(); // the rig plays it
        say(MessageRole::User, "U1");
        say(MessageRole::Assistant, "A1");
        say(MessageRole::User, "U2");
        say(MessageRole::Assistant, "A2");
    }
    // Entries are indexed in append order, so 0 to 3 are U1, A1, U2 and A2.
    std::string id(size_t index) const { return store->entryAt(index)->id; }
    std::string leafLine() const { return std::string(store->findEntry(*store->leafId())->line); }
    std::string leafField(std::string_view key) const {
        return jsonStringValue(findJsonMember(leafLine(), key)).value_or("<none>");
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        ThreadRoleScope agentOwner(agent.owner);
        // Each message's first block must be a TextBlock; std::get throws otherwise.
        for (const auto& m : agent.messages)
            out.push_back(std::get<TextBlock>(m.content.at(0)).text);
        return out;
    }
};

// SGR 90 (bright black) followed by a reset.
std::string grey(std::string_view text) {
    return "\x1b[90m" + std::string(text) + "\x1b[0m";
}

TEST(TreeNavigation, MoveSummarisesTheAbandonedMessages) {
    TreeRun run;
    const std::string u1 = run.id(0);
    const std::string oldLeaf = run.id(3);
    run.answer({"## Goal\nexplore"});
    ThreadRoleScope runAgentOwner(run.agent.owner);

    // Moving to U1 abandons A1, U2 and A2; the request text below holds exactly those three and
    // not U1.
    navigateTree(run.agent, run.view, u1);

    ASSERT_EQ(run.server.requestCount(), 1u);
    const auto sent = run.sentStrings(0);
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::string(summarySystemPrompt)), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(),
                        "<conversation>\n[Assistant]: A1\n\n[User]: U2\n\n[Assistant]: A2\n"
                        "</conversation>\n\n" +
                            std::string(branchSummaryPrompt)),
              sent.end());

    const std::string summary = std::string(kBranchSummaryOpening) + "## Goal\nexplore";
    const std::string line = run.leafLine();
    EXPECT_TRUE(line.starts_with("{\"type\":\"branch_summary\",\"id\":\"" + *run.store->leafId() +
                                 "\",\"parentId\":\"" + u1 + "\",\"timestamp\":\""))
        << line;
    // The summary is stored JSON-escaped, its line feeds written as \n.
    EXPECT_TRUE(line.ends_with("\",\"fromId\":\"" + oldLeaf + "\",\"summary\":\"" +
                               "The user explored a different conversation branch before "
                               "returning here.\\nSummary of that exploration:\\n## Goal\\n"
                               "explore\"}\n"))
        << line;

    EXPECT_EQ(run.view.calls,
              (std::vector<std::string>{"clear", "rebuild", "note:" + summary,
                                        "note:" + grey("branched from " + u1 +
                                                       " · summary of the abandoned path above")}));
    const std::string wrapped =
        std::string(kBranchSummaryPrefix) + summary + std::string(kBranchSummarySuffix);
    // The abandoned messages are gone from the agent, and the summary takes their place as one
    // wrapped message after U1.
    EXPECT_EQ(run.texts(), (std::vector<std::string>{"U1", wrapped}));

    // The conversation goes on after the summary.
    run.say(MessageRole::User, "next");
    EXPECT_EQ(run.texts(), (std::vector<std::string>{"U1", wrapped, "next"}));
    // A context built from the store alone gives the same three messages, so the move is on disk
    // as well as in memory.
    auto context = buildSessionContext(*run.store);
    ASSERT_TRUE(context);
    ASSERT_EQ(context->messages.size(), 3u);
    EXPECT_EQ(std::get<TextBlock>(context->messages[1].content[0]).text, wrapped);
}

TEST(TreeNavigation, MovesWithoutASummary) {
    struct Case {
        const char* name;
        // Prepares the tree and returns the chosen id.
        std::function<std::string(TreeRun&)> prepare;
        bool requestMade;
    };
    const std::vector<Case> cases = {
        {"an entry on another branch",
         [](TreeRun& r) {
             // "side" hangs off A1, and "back" continues from A2, so the leaf is the main branch's
             // end again when "side" is chosen.
             const std::string a1 = r.id(1);
             r.store->append("side", a1, SessionEntryKind::Message,
                             formatEntryHead(SessionEntryKind::Message, "side", a1, "t") +
                                 R"(,"message":{"role":"user","content":[]}})");
             // Back to the main branch's end.
             r.store->append("back", r.id(3), SessionEntryKind::ModelChange,
                             formatEntryHead(SessionEntryKind::ModelChange, "back", r.id(3), "t") +
                                 R"(,"provider":"p","modelId":"m"})");
             return std::string("side");
         },
         false},
        {"the last message while the leaf is a model change",
         [](TreeRun& r) {
             // The leaf is a model change after A2, so moving to A2 abandons only that change and
             // no messages.
             appendModelChangeEntry(*r.store, "p", "m");
             return r.id(3);
         },
         false},
        {"the request fails",
         [](TreeRun& r) {
             // The request fails, so the summary falls back to the placeholder and the note omits
             // the summary part.
             r.server.setScript({test::errorResponse(400, R"({"error":{"message":"no"}})")});
             return r.id(1);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeRun run;
        const std::string chosen = c.prepare(run);
        // Read after prepare, since prepare can move the leaf.
        const std::string oldLeaf = *run.store->leafId();
        ThreadRoleScope runAgentOwner(run.agent.owner);
        navigateTree(run.agent, run.view, chosen);
        EXPECT_EQ(run.server.requestCount(), c.requestMade ? 1u : 0u);
        const SessionEntryRef* leaf = run.store->findEntry(*run.store->leafId());
        EXPECT_EQ(leaf->kind, SessionEntryKind::BranchSummary);
        EXPECT_EQ(leaf->parentId, chosen);
        EXPECT_EQ(run.leafField("fromId"), oldLeaf);
        EXPECT_EQ(run.leafField("summary"), "(no summary)");
        EXPECT_EQ(run.view.calls,
                  (std::vector<std::string>{"clear", "rebuild",
                                            "note:" + grey("branched from " + chosen)}));
    }
}

TEST(TreeNavigation, NothingHappensWithoutASession) {
    TreeRun run;
    // Without a conversation log the move does nothing: no view calls and no request.
    run.agent.conversationLog = nullptr;
    ThreadRoleScope runAgentOwner(run.agent.owner);
    navigateTree(run.agent, run.view, "x");
    EXPECT_TRUE(run.view.calls.empty());
    EXPECT_EQ(run.server.requestCount(), 0u);
}

// A summary far longer than any fixed buffer reaches the model's context whole.
TEST(TreeNavigation, LongSummaryReachesTheContext) {
    TreeRun run;
    // 9000 bytes plus quotes that need escaping, to show the summary is neither cut nor broken on
    // its way into the message.
    const std::string longAnswer = std::string(9000, 's') + "\"end\"";
    run.answer({longAnswer});
    ThreadRoleScope runAgentOwner(run.agent.owner);
    // Moving to A1 leaves U1 and A1, so the summary is the third message.
    navigateTree(run.agent, run.view, run.id(1));
    ASSERT_EQ(run.agent.messages.size(), 3u);
    EXPECT_EQ(std::get<TextBlock>(run.agent.messages[2].content[0]).text,
              std::string(kBranchSummaryPrefix) + std::string(kBranchSummaryOpening) + longAnswer +
                  std::string(kBranchSummarySuffix));
}

TEST(TreeNavigation, BudgetRules) {
    // The budget is the window less 16384, floored at 0: 200000 gives 183616, and both 10000 and
    // 16384 give 0.
    EXPECT_EQ(branchSummaryBudget(10000), 0u);
    EXPECT_EQ(branchSummaryBudget(16384), 0u);
    // A zero window is treated as 128000, since 128000 - 16384 = 111616.
    EXPECT_EQ(branchSummaryBudget(0), 111616u);
    EXPECT_EQ(branchSummaryBudget(200000), 183616u);

    // The newest three estimate at 50 each. The walk stops at the message after which the sum
    // exceeds the budget, and that message is included.
    const std::vector<Message> abandoned = {
        textMessage(MessageRole::User, std::string(200, 'a')),
        textMessage(MessageRole::User, std::string(200, 'b')),
        textMessage(MessageRole::User, std::string(200, 'c')),
    };
    // Newest first, 50 then 100: 100 exceeds 99, so "c" and "b" are taken.
    EXPECT_EQ(branchSummaryMessages(abandoned, 99).size(), 2u);
    // 100 does not exceed 100, so the walk reaches 150 and takes all three.
    EXPECT_EQ(branchSummaryMessages(abandoned, 100).size(), 3u);
    EXPECT_EQ(branchSummaryMessages(abandoned, 150).size(), 3u);
    // A zero budget takes everything, unlike 49, where the first message at 50 already exceeds it
    // and only "c" is taken.
    EXPECT_EQ(branchSummaryMessages(abandoned, 0).size(), 3u);
    EXPECT_EQ(branchSummaryMessages(abandoned, 49).size(), 1u);
}

} // namespace
} // namespace vesk
