// Runs one user prompt to completion on the calling thread: every model request it needs, with
// compaction, steering, tool calls, retries and follow-up prompts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "base/error.h"

namespace vesk {

// Errors: NoModelSelected (nothing else happens), Aborted (interrupted during a connection-retry
// wait), EmptyResponse, ModelDeclined (the model refused to answer; its answer is recorded),
// PromptBlocked (the service refused the prompt, which stays in the conversation), LockFailed,
// OutOfMemory, an error of appendMessageEntry or of a threshold compaction, or the error of a
// model request that was not retried. An interruption while an answer streams is not an error.
// The failed request's detail (or what the model said of its refusal) is left in
// agent.lastErrorDetail.
// The run never clears the abort flag: whoever starts a run for a new request clears a stale one
// first, and a run that finds the flag set at its start ends at once, aborted, with nothing
// recorded or sent.
Result<void> runAgentLoop(Agent& agent, std::string_view prompt) REQUIRES(agent.owner);

// The follow-up texts to run next: the whole queue (mode "all") or its first text; empty when
// nothing is queued.
std::vector<std::string> dequeueQueuedMessage(Agent& agent);

// The prompt of a run started for what an earlier run left queued: the first steering text,
// else the follow-ups dequeueQueuedMessage takes, joined by a blank line; none when both queues
// are empty. The rest stays queued for that run.
std::optional<std::string> takeQueuedPrompt(Agent& agent);

} // namespace vesk
