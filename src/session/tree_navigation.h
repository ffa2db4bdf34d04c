// Moving the conversation to another point of the session tree (the /tree view). The messages
// that followed the chosen entry on the current branch are abandoned; so that the model keeps
// what was done there, it is asked for a summary of them, recorded as a branch_summary entry that
// becomes a child of the chosen entry and the new leaf.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "agent/message.h"
#include "session/session_store.h"

namespace vesk {

// What a tree move does to the interactive transcript. The application implements it; tests use
// a fake.
class TreeMoveView {
public:
    virtual ~TreeMoveView() = default;
    // Empties the transcript.
    virtual void clearChat() = 0;
    // Refills the transcript from the agent's session branch.
    virtual void rebuildChatFromBranch() = 0;
    // Adds one note line (it may carry raw SGR sequences).
    virtual void addNote(std::string_view text) = 0;
};

inline constexpr std::string_view kBranchSummaryOpening =
    "The user explored a different conversation branch before returning here.\n"
    "Summary of that exploration:\n";
inline constexpr std::string_view kNoBranchSummary = "(no summary)";

// Moves the agent's session to the chosen entry: summarises the abandoned messages when there are
// any (the request blocks; the abort flag cancels it), appends the branch_summary entry ("(no
// summary)" when no answer was had), rebuilds the agent's messages and the transcript and adds
// the notes. Nothing happens without a session or a leaf; no failure is shown as an error. The
// caller handles choosing the current leaf itself ("Already at this point").
void navigateTree(Agent& agent, TreeMoveView& view, std::string_view chosenId)
    REQUIRES(agent.owner);

// Appends the branch_summary entry as a child of the chosen entry, which makes it the leaf.
void appendBranchSummaryEntry(SessionStore& store, std::string_view chosenId,
                              std::string_view fromId, std::string_view summary);

// The newest abandoned messages that the summary request covers: those within the budget and
// the one that crosses it. A budget of 0 takes them all.
std::span<const Message> branchSummaryMessages(std::span<const Message> abandoned,
                                               uint64_t budget);
// The token budget of a branch summary for a model's context window.
uint64_t branchSummaryBudget(uint64_t contextWindow);

} // namespace vesk
