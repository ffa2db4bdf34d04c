// "/compact": the conversation is summarised on a thread of its own while the loop keeps drawing
// and reading keys; prompts typed meanwhile wait in the after-compaction queue and run once the
// loop has picked the outcome up. While the thread runs it alone uses the agent's conversation,
// so commands that would read or replace it are refused with a note until the outcome, and so
// are "!" commands; the others run at once.
#pragma once

#include <string_view>

#include "interactive/interactive_app.h"

namespace vesk {

// Starts the compaction thread with the focus instructions (may be empty), or says why not.
void startBackgroundCompaction(InteractiveApp& ia, std::string_view instructions)
    REQUIRES(ia.app.loopThread);
// The loop's pickup of a finished compaction: reports the outcome (or the error), then runs the
// queued prompts.
void pickUpCompactionResult(InteractiveApp& ia, const CompactionOutcome& outcome,
                            std::optional<Error> error) REQUIRES(ia.app.loopThread);
// The end of a compaction, whatever its outcome (pickUpCompactionResult calls it after its
// note): the agent's events on again, then the queued prompts run.
void endCompaction(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// True when the command word must wait for a running compaction; the note saying so is added.
bool holdCommandDuringCompaction(InteractiveApp& ia, std::string_view word)
    REQUIRES(ia.app.loopThread);
// The note "WORD: wait for the compaction to end (Esc cancels it)".
void noteWaitForCompaction(InteractiveApp& ia, std::string_view word) REQUIRES(ia.app.loopThread);

} // namespace vesk
