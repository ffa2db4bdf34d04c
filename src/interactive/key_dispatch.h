// What a key or mouse event does: one table of layers (key_dispatch.cpp) says which take a key,
// in order, at idle and during a run, and the first that takes it ends its way. At idle: the
// mouse, the find bar, the commands of the command table that keys run (exit, the external
// editor, scrolling, toggles, model and thinking keys, paste, suspend), Tab's path completion,
// the open overlay's keys and finally the prompt editor, whose Enter submits the prompt (a run
// it starts goes on after the dispatch has returned). During a run the run's rules: the commands
// of its fixed keys (the page keys scroll, pastes), the pointer, the find bar, the idle prompt's
// key commands, at once (a model or thinking key for the run's next request, the suspend key
// stops; one whose work must wait for the run's end says so, and a quitting key is dropped),
// Tab's path completion, the model, thinking and theme selectors and the command and path
// completions, the editor (Enter queues steering or runs a command that needs no idle agent),
// then the fixed keys that give way to an open selector: Escape and Ctrl+C interrupt, a
// follow-up (Alt+Enter), the queued texts back (Alt+Up). A key nothing takes is dropped: no key
// is kept to act once the run is over, but those typed after Escape interrupted it (not a
// further interruption), which are meant for the prompt at rest.
// At idle an Escape or Ctrl+C right after it interrupted a run does nothing. An event that leaves
// the editor empty drops the pictures that went with its text (interactive/editor_pictures.h).
// Presses that count together are timed by when they arrived (LoopEvent::arrivedAtMs).
#pragma once

#include <deque>

#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"

namespace vesk {

// False when the loop must end (the terminal is then restored by the loop).
bool dispatchEvent(InteractiveApp& ia, LoopEvent& event) REQUIRES(ia.app.loopThread);

// Keys typed before a question showed, into the editor at rest: text and editing keys as typed,
// pastes as pasted, Enter (and every other submit or line-break key) as a line break, so that the
// text waits to be sent; line breaks at the end are left out, and so are key commands and the
// pointer. The completions and the frame follow.
void typeKeysIntoEditor(InteractiveApp& ia, std::deque<LoopEvent> events)
    REQUIRES(ia.app.loopThread);

// The keys the editor takes during a run.
bool isEditorKeyDuringRun(const KeyEvent& key);

// The transcript rows of the user messages before and after the current scroll offset: moves
// there and asks for a frame (Alt+Up / Alt+Down style jumps between prompts).
void jumpToUserMessage(InteractiveApp& ia, bool forwards) REQUIRES(ia.app.loopThread);

// Restores the terminal, lets the user edit the prompt in $EDITOR (else $VISUAL, else vi; a
// command with its own arguments) on a private temporary file, sets the terminal up again and
// takes the text back, the cursor at its end (takeEditedText: a file whose text is not taken
// whole is kept, and a note names it).
void openExternalEditor(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// Sets the terminal up again after something else used it; the next frame draws everything.
void setUpTerminalAgain(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// Shown when the suspend key (or a stop from outside) could not stop the program: it was not
// started by a job-control shell (a terminal multiplexer's own command, ssh -t host vesk).
inline constexpr std::string_view kSuspendUnavailableNote =
    "Suspending is not available here (no job-control shell)";

// After a stop from outside (SIGTSTP): once continued, or at once when the kernel discarded the
// stop for want of a job-control shell (then with a note saying so), the terminal is set up
// again and the next frame drawn whole. False when there was nothing to do; the caller asks for
// a frame otherwise.
bool resumeAfterStop(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// The suspend key: the terminal is given back (the replies it still owes read first, so none
// reaches the shell), the whole job stops, and the terminal comes back as after a stop from
// outside. False when the stop signal is ignored.
bool suspendForShell(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// Removes the terminal set-up (raw mode, alternate screen, mouse) for good or before a pause.
void restoreTerminal(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

} // namespace vesk
