// The conversation the model sees: the path from the root of the session tree to the current
// leaf, with the latest compaction's summary standing in for what it replaced and branch
// summaries as user messages.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/message.h"
#include "base/error.h"
#include "session/session_store.h"

namespace vesk {

// Two parallel lists: the context messages in order and, for each, the id of the entry it came
// from (none for the compaction summary, which is always first, and for the answers given to
// unanswered tool calls).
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

// The context of the store's current branch, as the file holds it. Fails with InvalidEntry when
// the latest compaction entry cannot be read: a context that silently dropped everything before
// it would look like a conversation that never happened.
Result<SessionContext> buildSessionContext(const SessionStore& store);

// The context as the model is given it, wherever a conversation is taken from a session (start-up,
// resume, fork, tree moves, session switches, summaries): buildSessionContext with every tool
// call the session holds no result for (vesk was killed while the tool ran) answered by
// kInterruptedToolResult, without an entry id, right after the results its message does have.
// The services refuse a request that carries a call without its answer, which would make every
// later prompt of the session fail. The file is not changed.
Result<SessionContext> buildModelContext(const SessionStore& store);

inline constexpr std::string_view kInterruptedToolResult =
    "error: interrupted (vesk ended while this tool call ran; what it did is unknown)";

// Gives every tool call of an assistant message that is not answered by the tool results right
// after it the interrupted result, inserted after those results (entry id none).
void answerUnansweredToolCalls(SessionContext& context);

// The entry ids of the model context of the store's current branch (none for the compaction
// summary and the answers of interrupted calls), when that context is the given conversation
// position by position: the same length, and at
// each position the same role and the same text blocks (images never reach a session line, so
// they are not compared). None when the two differ. It is worked out without building the
// context, which for a long session would be a second copy of the whole conversation. Fails as
// buildSessionContext does.
using ContextEntryIds = std::vector<std::optional<std::string>>;
Result<std::optional<ContextEntryIds>> matchSessionContext(const SessionStore& store,
                                                           std::span<const Message> conversation);

// Makes the store the agent's session (it may be null: no session) and replaces the agent's
// messages by the store's model context. A failed build leaves the conversation empty and is
// returned.
Result<void> rebuildAgentMessages(Agent& agent, SessionStore* store) REQUIRES(agent.owner);

inline constexpr std::string_view kBranchSummaryPrefix =
    "The following is a summary of a branch that this conversation came back from:\n\n<summary>\n";
inline constexpr std::string_view kBranchSummarySuffix = "</summary>";
inline constexpr std::string_view kCompactionSummaryPrefix =
    "The conversation history before this point was compacted into the following summary:\n\n"
    "<summary>\n";
inline constexpr std::string_view kCompactionSummarySuffix = "\n</summary>";

} // namespace vesk
