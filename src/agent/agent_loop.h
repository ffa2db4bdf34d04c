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

// What one run is asked to do: its prompt, and the pictures attached to that prompt. They go with
// the prompt's own message only, never with a follow-up or steering text the run takes later.
struct RunRequest {
    std::string prompt;
    std::vector<ImageAttachment> images = {};
};

// What one run ended with. It is the caller's to read: nothing of it stays on the agent for a
// later run, a compaction or a mode to mistake for its own.
struct RunOutcome {
    // Errors: NoModelSelected (nothing else happens), Aborted (interrupted during a
    // connection-retry wait), EmptyResponse, ModelDeclined (the model refused to answer; its
    // answer is recorded), PromptBlocked (the service refused the prompt, which stays in the
    // conversation), LockFailed, OutOfMemory, an error of appendMessageEntry or of a threshold
    // compaction, or the error of a model request that was not retried. An interruption while an
    // answer streams is not an error.
    Result<void> result;
    // What the user is shown instead of the bare error name: the final failure's detail (the
    // service's words, or what the model said of its refusal), at most kErrorDetailLimit bytes.
    // None when the run did not fail or its failure has none; a failure the run got past (a
    // repeated request, a compaction for an overflow) never leaves one.
    std::optional<std::string> errorDetail = {};
    // The abort flag as the run's agent_settled line gave it, read once as the run ended: a
    // caller goes by this, never by the flag, which another thread may set at any time.
    bool aborted = false;
    // The run recorded an answer that holds text.
    bool answeredText = false;
};

// The run never clears the abort flag: whoever starts a run for a new request clears a stale one
// first, and a run that finds the flag set at its start ends at once, aborted, with nothing
// recorded or sent.
RunOutcome runAgentLoop(Agent& agent, RunRequest request) REQUIRES(agent.owner);

// The follow-up texts to run next: the whole queue (mode "all") or its first text; empty when
// nothing is queued.
std::vector<std::string> dequeueQueuedMessage(Agent& agent);

// The prompt of a run started for what an earlier run left queued: the first steering text,
// else the follow-ups dequeueQueuedMessage takes, joined by a blank line; none when both queues
// are empty. The rest stays queued for that run.
std::optional<std::string> takeQueuedPrompt(Agent& agent);

} // namespace vesk
