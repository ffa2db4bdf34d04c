// The interactive mode's main loop, one pass per event (a key, a paste, a mouse event, a resize
// or an idle tick), at idle and during a run alike: the terminal's replies are acted on, the
// event goes to the key dispatch (whose table says which layers take a key at idle and during a
// run) or to the housekeeping, then what other threads posted to the inbox is applied in the
// order it came (a job's end among it: a run, a background compaction or a clipboard read that
// has ended is ended there), the busy animation stepped and one frame drawn if any was asked
// for. A run is a state of this loop: submitting a prompt starts its work on a thread of its own
// and returns. Every way out restores the terminal.
//
// Between events the loop sleeps in one poll on the terminal and the record's wake channel, with
// a time-out only for a deadline that exists (housekeepingDeadline with the animation frames, an
// incomplete sequence, a paste's silence). A post to the inbox (see LoopInbox for when it wakes
// the loop) and the resize and continue signals post to the channel.
#pragma once

#include <functional>

#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"

namespace vesk {

// Sets the terminal up, runs until the user quits, stops the jobs still running (a background
// compaction, a clipboard helper, a connect) and restores the terminal.
void runInteractive(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// Starts a run (the loop's thread): clears the abort request, starts `work` on a thread of its
// own and returns. From then on the loop's passes serve the run: keys go through the same
// decoder and dispatch as at idle, under the run's rules, and what the run reports is drawn with
// the animation frames; keys read before the run but not yet decoded are served as the run's.
// Once `work` has ended, a pass calls `finish` on the loop's thread; the keys held meanwhile are
// then the loop's next events.
// Without a thread `work` runs here, without keyboard handling, then what it posted is applied
// and `finish` runs, as a pass would.
void startRun(InteractiveApp& ia, const std::function<void()>& work, std::function<void()> finish)
    REQUIRES(ia.app.loopThread);

// Starts `work` on the job's thread (after joining an earlier one, whose end the loop has taken)
// and returns true; once it has ended, however it left, its end posted to the inbox, the pass
// that applies it calls `onDone` on the loop's thread (endJob). `cancel` is the job's own stop
// (see LoopJob). False when no thread could start: nothing ran.
bool startJob(InteractiveApp& ia, LoopJob& job, std::function<void()> work,
              std::function<void()> onDone, std::function<void()> cancel = nullptr)
    REQUIRES(ia.app.loopThread);
// A job's end taken from the inbox: joins its thread, shows an error note when its work threw
// (its onDone then finds its product unmade), and calls its onDone.
void endJob(InteractiveApp& ia, LoopJob& job) REQUIRES(ia.app.loopThread);
// The loop ends: every job still running is stopped with its own cancel and joined; their
// onDone are not called.
void stopJobs(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// Between runs and compactions the loop plays the agent's owner and passes its tool gate, once
// per pass: what changed in the tools meanwhile (an MCP server that connected, a /mcp action)
// is made then, where nothing reads the registry. A run passes the gate itself before each
// model request; a compaction's changes wait for its end.
void passToolGate(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// One pass of the loop (see above); false when the loop must end. runInteractive makes them
// after setting the terminal up; tests make them to serve a run.
bool servePass(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// One polling pass over the terminal for the loop: a resize or a continue first, then one wait
// of at most `timeoutMs` (negative: no bound) for input or a post on the wake channel, the reads
// of what came (128 bytes at a time), a resize again.
PollOutcome pollConsole(InteractiveApp& ia, InputState& state, int timeoutMs)
    REQUIRES(ia.app.loopThread);

// The idle housekeeping: hides an expired scrollbar, drops an expired notice, refreshes running
// shell tools once a second and renders a pending wheel or drag; renders only when something
// changed.
void idleHousekeeping(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// Acts on the terminal's keyboard replies: modifyOtherKeys on when no kitty keyboard flags are
// active, off again when they are.
void reactToTerminalReplies(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

// When the idle housekeeping is due next (monotonic ms), kNoDeadline when nothing waits for
// time: the scrollbar's hide time, the notice's expiry, the next elapsed-time refresh of a
// running shell tool, the next share of the tool blocks still to redraw after ctrl+o and of a
// search still under way, and at once for a held-back wheel or drag frame. Other threads post
// to the inbox instead.
int64_t housekeepingDeadline(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

} // namespace vesk
