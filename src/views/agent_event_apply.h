// Turning what the agent reports into transcript entries: the adders for a thinking text, a user
// message (which may begin with a skill block), a compaction notice and an answer rendered as
// markdown, and the application of the agent's pending UI events as they stream (thinking and
// answer texts replacing the streamed buffers, tool calls starting, streaming their arguments
// and output and finishing, notes, compaction notices and user messages added during a run).
//
// None of these is called with an App lock held; each takes streamingLock itself where it must,
// and never while holding the agent's event or progress lock: while the interactive loop runs,
// its thread alone applies the events.
#pragma once

#include <cstddef>
#include <limits>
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

// Drops the streamed tool call and its rendering. Caller holds streamingLock.
void dropToolCallPreview(ToolCallPreview& preview);

// How much of the streamed thinking and answer texts had arrived when a batch was taken out of the
// agent: its thinking and answer events replace that much. kAll: whatever has arrived when they
// are applied (the batch is applied as it is taken).
struct StreamedLengths {
    static constexpr size_t kAll = std::numeric_limits<size_t>::max();
    size_t text = kAll;
    size_t thinking = kAll;
};

// Applies a batch in order and takes the footer's figures from the agent; draws nothing. False
// for an empty batch.
bool applyAgentEvents(App& app, std::vector<AgentUiEvent>& batch, StreamedLengths taken)
    REQUIRES(app.loopThread);

// Takes the agent's pending events and applies them in order, then asks for a frame; none when
// nothing was pending.
void applyAgentEventsToChat(App& app) REQUIRES(app.loopThread);
// Applies a batch taken out of the agent (the second half of the above).
void applyAgentEventBatch(App& app, std::vector<AgentUiEvent> batch) REQUIRES(app.loopThread);

} // namespace vesk
