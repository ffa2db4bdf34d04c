// The interactive mode's main loop: one event per iteration (a key, a paste, a mouse event, a
// resize or an idle tick), after the tick hook, a finished background compaction and the
// terminal's replies have been looked at; the event then goes to the key dispatch, which may run
// a prompt on this thread. Every way out restores the terminal.
#pragma once

#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"

namespace vesk {

// Sets the terminal up, runs until the user quits and restores it. The input and animation
// threads and a background compaction are stopped by the caller afterwards.
void runInteractive(InteractiveApp& ia);

// One polling pass over the terminal for the loop: resize first, then up to three reads (33 ms
// for the first, none after), resize again.
PollOutcome pollConsole(InteractiveApp& ia, InputState& state);

// The idle housekeeping: hides an expired scrollbar, drops an expired notice, refreshes running
// shell tools once a second and renders a pending wheel or drag; renders only when something
// changed.
void idleHousekeeping(InteractiveApp& ia);

// Acts on the terminal's keyboard replies: modifyOtherKeys on when no kitty keyboard flags are
// active, off again when they are.
void reactToTerminalReplies(InteractiveApp& ia);

// Whether the loop wants idle ticks: a scrollbar or notice waiting to go, a pending wheel or
// drag frame, a background compaction, or a running shell tool.
bool housekeepingWanted(InteractiveApp& ia);

} // namespace vesk
