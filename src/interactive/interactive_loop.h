// The interactive mode's main loop: one event per iteration (a key, a paste, a mouse event, a
// resize or an idle tick), after the tick hook, a finished background compaction and the
// terminal's replies have been looked at; the event then goes to the key dispatch, which may run
// a prompt on this thread. Every way out restores the terminal.
//
// Between events the loop sleeps in one poll on the terminal and the record's wake channel, with
// a time-out only for a deadline that exists (housekeepingDeadline, an incomplete sequence, a
// paste's silence). What other threads finish (a background compaction, the MCP start-up) and
// the resize and continue signals post to the channel.
#pragma once

#include <functional>

#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"

namespace vesk {

// Sets the terminal up, runs until the user quits and restores it. A background compaction is
// stopped by the caller afterwards.
void runInteractive(InteractiveApp& ia);

// Clears the abort request and runs `work` on a thread of its own while this thread (the loop's)
// serves the terminal: it reads and dispatches keys as at idle, under the run's rules (the
// dispatcher's), draws an animation frame every 22 ms and the frames other threads ask for, and
// draws the frame a key changed at once. It sleeps in one wait on the terminal and the record's
// wake channel until the next frame is due, and returns once `work` has ended; the keys held
// meanwhile, and those that came before the run, are the loop's next events. Without a thread
// `work` runs here, without keyboard handling.
void runServingTerminal(InteractiveApp& ia, const std::function<void()>& work);

// One polling pass over the terminal for the loop: a resize or a continue first, then one wait
// of at most `timeoutMs` (negative: no bound) for input or a post on the wake channel, the reads
// of what came (128 bytes at a time), a resize again.
PollOutcome pollConsole(InteractiveApp& ia, InputState& state, int timeoutMs);

// The idle housekeeping: hides an expired scrollbar, drops an expired notice, refreshes running
// shell tools once a second and renders a pending wheel or drag; renders only when something
// changed.
void idleHousekeeping(InteractiveApp& ia);

// Acts on the terminal's keyboard replies: modifyOtherKeys on when no kitty keyboard flags are
// active, off again when they are.
void reactToTerminalReplies(InteractiveApp& ia);

// When the idle housekeeping is due next (monotonic ms), kNoDeadline when nothing waits for
// time: the scrollbar's hide time, the notice's expiry, the next elapsed-time refresh of a
// running shell tool, the next share of the tool blocks still to redraw after ctrl+o and of a
// search still under way, and at once for a held-back wheel or drag frame. Other threads post
// to the wake channel instead.
int64_t housekeepingDeadline(InteractiveApp& ia);

} // namespace vesk
