// The whole interactive screen, one frame at a time: from the top, the transcript window with its
// decorations, the queued messages, the status line, the editor, a full overlay, the rule below
// the editor, a list overlay, the location line with the transient notice and the footer; the
// transcript takes the rows the others leave, at least one. The frame goes to the frame writer,
// which writes only the rows that changed.
//
// `requestRender` is the entry for code that does not hold uiLock (any thread): it first copies
// the footer figures from the agent, then renders under the lock. Code holding uiLock calls
// `renderScreen` itself. A frame that cannot be built is abandoned and the terminal keeps the
// previous one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/frame_writer.h"

namespace vesk {

struct App;

// One composed frame before it is written: the rows (at least the terminal's height), the cursor
// and what the frame writer reads of the App.
struct ComposedFrame {
    std::vector<std::string> rows;
    uint64_t transcriptHeight = 0;
    uint64_t cursorRow = 0;    // 0-based
    uint64_t cursorColumn = 1; // 1-based
    bool hideCursor = false;
    FrameFacts facts;
    // The regular layout: the view stopped short of where it follows to, so that no row reaches
    // the scrollback unseen; another frame goes on from here.
    bool behind = false;
};

// Builds the frame (with every per-frame effect on the App: the scroll position, the search step,
// the expired timers, the published geometry) without writing it. Caller holds uiLock.
ComposedFrame composeScreen(App& app);

// True on another thread than the loop's, while one runs.
bool loopDrawsElsewhere(const App& app);
// On another thread than the loop's, while one runs: marks that a frame is wanted, wakes the loop
// unless an animation frame is due within a tick, and returns true. False on the loop's thread
// or without a loop. Takes no lock.
bool askLoopToDraw(App& app);
// Caller holds uiLock. On another thread than the loop's (while one runs) it only asks the loop
// for the frame.
void renderScreen(App& app);
// Takes uiLock; refreshes the footer figures first unless snapshotSuppressed is set.
void requestRender(App& app);
// Takes uiLock; renders without refreshing the footer figures.
void redrawScreen(App& app);

} // namespace vesk
