// What other threads report to the interactive loop: one list, in the order it was posted,
// whichever thread posted it. A run's thread, its tool workers, a background compaction, a
// clipboard read, the MCP start-up and a session store that failed a write all post here and
// nowhere else, so the loop applies a streamed answer's text, the event that replaces it and the
// job's end in the order they happened, and never has to reconcile two roads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_events.h"
#include "base/mutex.h"
#include "platform/wake.h"

namespace vesk {

struct LoopJob;

// One report for the loop.
struct InboxItem {
    enum class Kind : uint8_t {
        AgentEvent,    // `event`: a transcript change
        TextDelta,     // `text`: answer text as it streams
        ThinkingDelta, // `text`: thinking text as it streams
        Notice,        // `text`: the agent's notice ("[retrying in 2s]")
        Diagnostic,    // `text`: a failing request's lines (outside text)
        WriteFailure,  // `text`: a session write that failed
        JobEnded,      // `job`: posted by the job's thread as its last act
        AttemptStart,  // an attempt at an answer begins: the streamed text so far is void
        McpProgress,   // an MCP server's connect at start-up has ended, or all of them have
    };
    Kind kind = Kind::Notice;
    std::string text;
    AgentUiEvent event;
    LoopJob* job = nullptr;
};

// The loop's inbox: the lock, the items and whether posts wait for the animation frame, with the
// loop's wake channel. Nothing is taken under the lock, and no post waits for the loop.
struct LoopInbox {
    explicit LoopInbox(const WakeChannel& wake) : wake(wake) {}

    // Any thread. Wakes the loop unless an animation frame, which takes the inbox anyway, is due
    // (a job's end wakes it always: the frames may stop with it).
    void post(InboxItem item);
    // Any thread. A delta that follows one of its kind grows it, so that a long answer stays one
    // string, not thousands of items; it never wakes the loop: the frames that show it are the
    // animation's.
    void postDelta(InboxItem::Kind kind, std::string_view text);
    // The loop's thread: everything posted so far, in order.
    std::vector<InboxItem> take();
    // The loop's thread: while a run animates, what it reports waits for the next animation
    // frame (22 ms at most) instead of waking the loop for every piece of a streamed answer.
    void setAwaitAnimation(bool await);

    const WakeChannel& wake;
    Mutex lock; // guards items and awaitAnimation; innermost of the interactive mode's locks
    std::vector<InboxItem> items GUARDED_BY(lock);
    bool awaitAnimation GUARDED_BY(lock) = false;
};

} // namespace vesk
