// What the user writes while the agent is busy is queued, never lost: during a run in the
// agent's steering and follow-up queues (the loop fills them), during a background
// compaction in the record's after-compaction queue (drained when it ends). A "!" command typed
// during a run waits for the run's end in a queue of its own. Escape and Alt+Up take what a run
// queued back into the editor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "interactive/interactive_app.h"

namespace vesk {

// Queues a text typed while a background compaction runs, clears the editor and says so.
void queueMessageAfterCompaction(InteractiveApp& ia, std::string_view text, bool isFollowUp)
    REQUIRES(ia.app.loopThread);
// Moves `ahead` (texts that were never sent, such as a prompt stopped while it waited), then every
// queued steering text, then every follow-up text, then every "!" command queued for after the
// run, into the editor ahead of what it holds, a blank line between texts, the cursor at the
// end; false when there was nothing.
bool restoreQueuedToEditor(InteractiveApp& ia, std::vector<std::string> ahead = {})
    REQUIRES(ia.app.loopThread);
// After a run has settled (a prompt's or a "!" command's), what it left queued. Stopped (an
// interrupt, or a failure the user has to see first): it comes back to the editor. Otherwise it
// goes on as the run itself would have taken it a moment earlier: texts for the model as the
// next run's prompt and steering, then the "!" commands, one run each.
void carryOnWithQueued(InteractiveApp& ia, bool stopped) REQUIRES(ia.app.loopThread);
// The editor holds a byte other than space, tab, LF and CR.
bool editorHasText(const PromptEditor& editor);

} // namespace vesk
