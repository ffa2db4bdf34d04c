// Running the tool calls of one answer: pre-tool hooks may block a call, the tool is looked up by
// exact name, runs with a context whose progress reports are throttled per slot, post-tool hooks
// hear the outcome, and the results are recorded in call order. Every call but the first gets a
// worker thread of its own, started first; call 0 then runs on the loop's thread beside them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "agent/hook_listener.h"
#include "agent/message.h"
#include "agent/tool.h"
#include "base/error.h"

namespace vesk {

inline constexpr size_t kToolWorkerStackBytes = 16 * 1024 * 1024;

// Never fails: an unknown tool or a blocking hook becomes an error result. Runs on a tool worker
// too: `hooks` and `tools` (none: every tool is unknown) are the agent's, read by its owner,
// which waits for every call.
ToolResult executeToolCall(Agent& agent, const HookListenerList& hooks, ToolRegistry* tools,
                           size_t slot, std::string_view name, std::string_view id,
                           std::string_view argumentsJson);

// The onUpdate of every call: collects the output in the slot and forwards it at most every
// 100 ms: the JSON line carries everything so far, the tool_output event only the newest lines.
// The most bytes of a running tool's output kept for progress events (the newest ones).
inline constexpr size_t kMaxProgressBytes = 1 << 20;
// The most bytes of the newest output one tool_output event carries. A running view shows the
// last rows of the output: a command that floods its output must cost the interface this much per
// update, not the megabyte kept.
inline constexpr size_t kUiProgressBytes = 32 << 10;

void onToolProgress(Agent& agent, size_t slot, std::string_view chunk);

// Queues a tool_start event (UI events on).
void emitToolStartEvent(Agent& agent, const ToolCall& call);

// Answers every toolCall block with "aborted by user" (no JSON line), recording each result.
void recordAbortedToolCalls(Agent& agent, const std::vector<ContentBlock>& blocks)
    REQUIRES(agent.owner);

// The tool-call phase of a turn for the toolCall blocks of `assistant`: start events, execution,
// then the toolResult messages recorded in call order between their JSON lines. An error from
// recording a result ends the phase with that error.
Result<void> runToolCalls(Agent& agent, const Message& assistant) REQUIRES(agent.owner);

// The toolResult message recorded for a finished call.
Message makeToolResultMessage(Agent& agent, const ToolCall& call, ToolResult result);

} // namespace vesk
