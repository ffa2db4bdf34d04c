// Compaction: the older part of the conversation is replaced by a summary the model writes, the
// most recent messages (about keepRecentTokens worth) stay word for word, and a compaction entry
// in the session records both, so every later rebuild of the branch yields the shortened context.
// The agent loop compacts through the service installCompaction gives it; the RPC compact command
// and the interactive /compact call runCompaction themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent/agent.h"
#include "agent/message.h"
#include "base/error.h"
#include "session/session_store.h"

namespace vesk {

struct CompactionOutcome {
    uint64_t tokensBefore = 0;  // the context estimate of the whole conversation before
    std::optional<Usage> usage; // of the summary request, when the provider reported one
    bool compacted = false;     // false: nothing changed, and the other fields are zero
};

// Compacts the agent's conversation for the reason word ("threshold", "overflow", "length",
// "manual"), which reaches only the compaction_start and compaction_end event lines. Runs on the
// caller's thread and blocks for the summary request; the abort flag cancels that request, which
// gives an outcome that is not compacted and no error (a caller that must tell the two apart reads
// isAbortRequested). Not compacted, without a request, when the agent has no session, fewer than
// two messages or nothing old enough to summarise, or when its messages do not line up with the
// session's context (then a notice says so). While the agent's UI events are on, a compaction
// queues a compaction notice. Errors: the summary request's (with the provider's detail),
// InvalidEntry when the branch's latest compaction cannot be read, OutOfMemory when the entry
// could not be added to the session.
DetailedResult<CompactionOutcome> runCompaction(Agent& agent,
                                                std::optional<std::string_view> customInstructions,
                                                std::string_view reason) REQUIRES(agent.owner);

// Gives the agent loop its compaction: threshold, overflow and length compactions run
// runCompaction. A failure comes back with its detail, for the run it ends.
void installCompaction(Agent& agent);

// ---- The steps, for the tests and the benchmark ------------------------------------------------

// The position of the first message to keep: the first user or assistant message at or after the
// point where the newest messages reach keepRecentTokens (ceil(bytes / 4) per message), the first
// such message when they never do, none without user or assistant messages.
std::optional<size_t> findCutIndex(std::span<const Message> messages, uint64_t keepRecentTokens);

// The paths the read, write and edit tool calls of assistant messages name: the raw text of the
// first "path" string in each call's arguments, escapes left as written. Each set remembers the
// order of first insertion; the views point into the messages.
struct CompactionState {
    struct PathSet {
        std::vector<std::string_view> order;
        std::unordered_set<std::string_view> seen;
        void insert(std::string_view path);
    };
    PathSet read;
    PathSet written;
    PathSet edited;
};
void gatherFileOperations(CompactionState& state, std::span<const Message> messages);
// The raw "path" of one call's arguments, or none.
std::optional<std::string_view> findRawPathArgument(std::string_view arguments);

struct FileLists {
    std::vector<std::string_view> readFiles;     // read and never modified; sorted bytewise
    std::vector<std::string_view> modifiedFiles; // edited or written; sorted bytewise
};
FileLists computeFileLists(const CompactionState& state);
// Appends "\n\n<read-files>\n...</read-files>" and "<modified-files>\n...</modified-files>"
// blocks (blank line between), nothing when both lists are empty.
void formatFileLists(std::string& out, const FileLists& lists);

// Everything the compaction entry records.
struct CompactionRecord {
    std::string_view summary;
    std::string_view firstKeptEntryId;
    uint64_t tokensBefore = 0;
    const FileLists* files = nullptr;
    std::optional<Usage> usage; // only input and output are written
};
// The whole entry line, line feed included.
std::string formatCompactionLine(std::string_view id, const std::optional<std::string>& parentId,
                                 std::string_view timestamp, const CompactionRecord& record);
// Appends the entry as the child of the current leaf and returns its id. OutOfMemory when the
// entry is not in the store afterwards.
Result<std::string> writeCompactionEntry(SessionStore& store, const CompactionRecord& record);

// Empties the agent's conversation and records that in its session as a compaction entry that
// keeps nothing and summarises nothing (isClearEntry), with the conversation's estimate as
// tokensBefore: a resume, a rebuild or a later compaction then starts after it. An empty
// conversation records nothing. OutOfMemory when the entry could not be added; the conversation
// is emptied all the same.
Result<void> clearAgentConversation(Agent& agent) REQUIRES(agent.owner);

// The summary of the newest compaction entry on the store's current branch, when that entry is
// readable and its summary is not empty; older compactions are never consulted.
std::optional<std::string> findPreviousSummary(const SessionStore& store);

// Replaces the agent's messages by the context of its session's current branch. Without a session
// nothing changes. A failed build leaves the conversation empty and is returned.
Result<void> reloadAgentMessages(Agent& agent) REQUIRES(agent.owner);

} // namespace vesk
