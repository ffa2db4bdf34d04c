// The conversation the model sees: the path from the root of the session tree to the current
// leaf, with the latest compaction's summary standing in for what it replaced and branch
// summaries as user messages.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/message.h"
#include "base/error.h"
#include "session/session_store.h"

namespace vesk {

struct Agent;

// Two parallel lists: the context messages in order and, for each, the id of the entry it came
// from (none for the compaction summary, which is always first).
struct SessionContext {
    std::vector<Message> messages;
    std::vector<std::optional<std::string>> entryIds;
};

// The context message of one entry: a stored message, or a branch summary as user text; none for
// other kinds and for a line that holds no message.
std::optional<Message> contextMessageOf(const SessionEntryRef& entry);

// What the context of the store's current branch is made of, before any message is read: the
// text of the latest compaction's summary, which opens the context as a user message (none
// without a compaction or with an empty summary), and the entries whose context messages follow,
// in order. Fails as buildSessionContext does.
struct ContextSources {
    std::optional<std::string> summaryText;
    std::vector<const SessionEntryRef*> entries;
};
Result<ContextSources> collectContextSources(const SessionStore& store);

// Appends the context message of one entry (a stored message, or a branch summary as user text);
// other kinds add nothing.
void entryToContextMessage(SessionContext& context, const SessionEntryRef& entry);

// The context of the store's current branch. Fails with InvalidEntry when the latest compaction
// entry cannot be read: a context that silently dropped everything before it would look like a
// conversation that never happened.
Result<SessionContext> buildSessionContext(const SessionStore& store);

// The entry ids of the context of the store's current branch (none for the compaction summary),
// when that context is the given conversation position by position: the same length, and at
// each position the same role and the same text blocks (images never reach a session line, so
// they are not compared). None when the two differ. It is worked out without building the
// context, which for a long session would be a second copy of the whole conversation. Fails as
// buildSessionContext does.
using ContextEntryIds = std::vector<std::optional<std::string>>;
Result<std::optional<ContextEntryIds>> matchSessionContext(const SessionStore& store,
                                                           std::span<const Message> conversation);

// Makes the store the agent's session (it may be null: no session) and replaces the agent's
// messages by the store's context. A failed build leaves the conversation empty and is returned.
Result<void> rebuildAgentMessages(Agent& agent, SessionStore* store);

inline constexpr std::string_view kBranchSummaryPrefix =
    "The following is a summary of a branch that this conversation came back from:\n\n<summary>\n";
inline constexpr std::string_view kBranchSummarySuffix = "</summary>";
inline constexpr std::string_view kCompactionSummaryPrefix =
    "The conversation history before this point was compacted into the following summary:\n\n"
    "<summary>\n";
inline constexpr std::string_view kCompactionSummarySuffix = "\n</summary>";

} // namespace vesk
