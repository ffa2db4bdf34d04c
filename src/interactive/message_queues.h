// What the user writes while the agent is busy is queued, never lost: during a run in the
// agent's steering and follow-up queues (the loop fills them), during a background
// compaction in the record's after-compaction queue (drained when it ends). Escape and Alt+Up
// take the agent's queued texts back into the editor.
#pragma once

#include <string_view>

#include "interactive/interactive_app.h"

namespace vesk {

// Queues a text typed while a background compaction runs, clears the editor and says so.
void queueMessageAfterCompaction(InteractiveApp& ia, std::string_view text, bool isFollowUp)
    REQUIRES(ia.app.loopThread);
// Moves every queued steering text, then every follow-up text, into the editor ahead of what it
// holds, a blank line between texts; false when nothing was queued.
bool restoreQueuedToEditor(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// The editor holds a byte other than space, tab, LF and CR.
bool editorHasText(const PromptEditor& editor);

} // namespace vesk
