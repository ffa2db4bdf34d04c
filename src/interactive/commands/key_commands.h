// The commands that keys run at the idle prompt (the command table names their keys and where
// they act): the prompt cleared or the program left, the find bar, transcript scrolling, the
// thinking level and the model cycled, a paste, a stop for the shell.
#pragma once

#include <string_view>

#include "interactive/interactive_app.h"

namespace vesk {

// How soon a second Ctrl+C on an empty editor must follow the first to end the program, and
// what the first one says meanwhile.
inline constexpr int64_t kExitPressWindowMs = 1000;
inline constexpr std::string_view kPressAgainToExitNote = "Press Ctrl+C again to exit";
// How long after an Escape, and a Ctrl+C, interrupted a run the same key counts as part of that
// interruption (see pressOfAnInterrupt).
inline constexpr int64_t kEscapeAfterInterruptMs = 500;
inline constexpr int64_t kCtrlCAfterInterruptMs = kExitPressWindowMs;

// Empties the editor. On an empty editor the first press asks for a second (kPressAgainToExitNote)
// and a second within kExitPressWindowMs returns false (leave the loop) after a line break; during
// a run a press on an empty editor does nothing.
bool clearEditorOrExit(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// The external editor's key during a run: the editor would take the terminal, and the loop,
// which serves the run, would wait for it. A note says so, and the press is not kept for later.
void noteExternalEditorWaits(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
void openFindBar(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Page: the view's height less 4; HalfPage: half of that, at least one row.
enum class ScrollStep : uint8_t { Page, HalfPage, Line };
// Scrolls the transcript by one step up (-1) or down (+1).
void scrollTranscriptBy(InteractiveApp& ia, ScrollStep step, int direction)
    REQUIRES(ia.app.loopThread);
void toggleHiddenThinking(ViewOptions& view);
// The agent's next thinking level (off after the last), shown in the transient status and
// recorded in the session; nothing for a model that does not reason.
void cycleThinkingLevel(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Saves the agent's thinking level as the default and says so.
void saveThinkingDefault(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Switches to the next (+1) or previous (-1) configured model.
void cycleModel(InteractiveApp& ia, int direction) REQUIRES(ia.app.loopThread);
// A bracketed paste goes where typing goes: into the open overlay's filter (pasteIntoOverlay),
// else into the editor, which refuses one too large with a note.
void pasteText(InteractiveApp& ia, std::string_view text) REQUIRES(ia.app.loopThread);
// During a run: the queued texts go back to the editor and the run is asked to stop; `byEscape`
// tells which key asked. After Escape the keys typed during the rest of the run are held for the
// loop after it.
void interruptRun(InteractiveApp& ia, bool byEscape) REQUIRES(ia.app.loopThread);
// At idle: true for an Escape or a Ctrl+C that follows the same key's interruption of a run
// closely (the user pressing it again to make sure, while the run was already stopping), which
// must do nothing: neither open what a double Escape opens nor clear the editor or end the
// program. A run of such presses counts as one, the window starting again at each.
bool pressOfAnInterrupt(InteractiveApp& ia, const KeyEvent& key) REQUIRES(ia.app.loopThread);
// During a run: the editor's text is queued as a follow-up, with a note saying so.
void queueFollowUp(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Stops for the shell and, once continued (or at once without job control), sets the terminal
// up again; false when there was nothing to set up.
bool stopForTheShell(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

} // namespace vesk
