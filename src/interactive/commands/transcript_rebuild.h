// Showing a stored conversation: the transcript is a view, the session's entry tree is the
// record. Whenever the view must show a session from its entries (at start-up, after a session or
// a fork point was chosen, after another session was adopted, after a move in the tree), the
// current branch is walked from the root to the leaf and drawn as it looked when it happened.
#pragma once

#include <optional>
#include <string_view>

#include "views/app.h"
#include "views/transcript_records.h"

namespace vesk {

// Where the conversation was cleared (/clear), in place of a compaction notice.
inline constexpr std::string_view kConversationClearedNote = "\x1b[90mconversation cleared\x1b[0m";

// The notice of a compaction entry's line: its "tokensBefore" and, when it holds a "usage"
// object, that usage. None when the line is no JSON object (the project's document rules).
std::optional<CompactionNotice> readCompaction(std::string_view line);

// Appends to the transcript: the start-up header (collapsed; its slot is remembered for the
// expansion key), then per entry of the agent's current session branch the user message (or
// skill block), the assistant's answers as markdown, thinking blocks and tool views (a call whose
// result is not on the branch stays running, without elapsed time), "!" executions drawn as
// when they ran, stored errors in the error colour, compaction notices (a /clear recorded as a
// compaction that keeps nothing is the grey kConversationClearedNote instead), and finally a dim
// "Session compacted N time(s)" when the branch holds compactions, clears not counted. Entries
// of other kinds and lines that do not parse show nothing. Without an agent or a session only the header is added.
//
// It only appends: callers empty the transcript first, except at start-up. Runs on the main
// thread while no run is in progress. Reads the console size first, so that markdown and tool
// views are cut at the current width.
void rebuildChatFromBranch(App& app) REQUIRES(app.loopThread);

} // namespace vesk
