// Turning what the agent reports into transcript entries: the adders for a thinking text, a user
// message (which may begin with a skill block), a compaction notice and an answer rendered as
// markdown, and the application of the agent's pending UI events as they stream (thinking and
// answer texts replacing the streamed buffers, tool calls starting, streaming their arguments
// and output and finishing, notes, compaction notices and user messages added during a run).
//
// While the interactive loop runs, its thread alone applies the events, as it takes them from its
// inbox, in the order they came with the streamed deltas.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "agent/agent_events.h"
#include "views/app.h"

namespace vesk {

struct CompactionNotice;
struct ToolCallPreview;

// Trims spaces and line feeds at both ends; nothing is added for an empty text or rendering.
void postMarkdownNotice(App& app, std::string_view text) REQUIRES(app.loopThread);
void addThinkingItem(App& app, std::string_view text) REQUIRES(app.loopThread);
void addUserMessageItem(App& app, std::string_view text) REQUIRES(app.loopThread);
// A leading "<skill name=... location=...>" block becomes a skill entry, the rest a user entry.
void addUserMessageOrSkill(App& app, std::string_view text) REQUIRES(app.loopThread);
void addCompactionNoticeItem(App& app, const CompactionNotice& notice) REQUIRES(app.loopThread);

// Drops the streamed tool call and its rendering.
void dropToolCallPreview(ToolCallPreview& preview);

// Applies a batch in order (a thinking or answer event replaces the streamed text that came
// before it), empties it and takes the footer's figures from the agent; draws nothing. False for
// an empty batch.
bool applyAgentEvents(App& app, std::vector<AgentUiEvent>& batch) REQUIRES(app.loopThread);
// The same, then asks for a frame.
void applyAgentEventBatch(App& app, std::vector<AgentUiEvent> batch) REQUIRES(app.loopThread);

} // namespace vesk
