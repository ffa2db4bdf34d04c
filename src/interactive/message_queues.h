// What the user writes while the agent is busy is queued, never lost: during a run in the
// agent's steering and follow-up queues (the loop fills them), during a background
// compaction in the record's after-compaction queue (drained when it ends). A "!" command typed
// during a run waits for the run's end, and so does everything typed after it: the run delivers
// only what was typed before it, and the rest goes on in the order typed. Escape and Alt+Up take
// what a run queued back into the editor, in the order typed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "interactive/interactive_app.h"

namespace vesk {

// Queues a text typed while a background compaction runs, clears the editor and says so.
void queueMessageAfterCompaction(InteractiveApp& ia, std::string_view text, bool isFollowUp)
    REQUIRES(ia.app.loopThread);
// A text typed during a run that is no "/" command (Enter: steering; Alt+Enter: a follow-up).
// A "!" command waits for the run's end ("!" alone runs nothing, now or later), and so does what
// is typed after it: a text for the model behind a command that still waits is held with it;
// otherwise it goes to the agent's queue of its kind. True when it queued a text for the model.
bool queueDuringRun(InteractiveApp& ia, std::string text, bool followUp)
    REQUIRES(ia.app.loopThread);
// Hands a text to the agent's queue of its kind, recording the order it came in.
void handToAgentQueue(InteractiveApp& ia, std::string_view text, bool followUp)
    REQUIRES(ia.app.loopThread);
// Moves `ahead` (texts that were never sent, such as a prompt stopped while it waited), then the
// texts of the agent's queues and what the run holds for its end, all in the order typed, into
// the editor ahead of what it holds, a blank line between texts, the cursor at the end; false
// when there was nothing.
bool restoreQueuedToEditor(InteractiveApp& ia, std::vector<std::string> ahead = {})
    REQUIRES(ia.app.loopThread);
// Ctrl+C and Alt+Up during a run: the prompt that still waits for the MCP servers (never sent:
// its run then ends without a request), then everything queued, back into the editor in the
// order typed; false when there was nothing.
bool restoreUnsentToEditor(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// After a run has settled (a prompt's or a "!" command's), what it left queued. Stopped (an
// interrupt, or a failure the user has to see first): it comes back to the editor. Otherwise it
// goes on as the run itself would have taken it a moment earlier: texts left in the agent's
// queues as the next run's prompt and steering; then what the run held, one at a time in the
// order typed: a "!" command as a shell run, a text as a prompt of its own.
void carryOnWithQueued(InteractiveApp& ia, bool stopped) REQUIRES(ia.app.loopThread);
// The editor holds a byte other than space, tab, LF and CR.
bool editorHasText(const PromptEditor& editor);

} // namespace vesk
