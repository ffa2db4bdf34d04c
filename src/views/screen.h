// The whole interactive screen, one frame at a time: from the top, the transcript window with its
// decorations, the queued messages (a few rows, however much is queued: views/queue_area.h), the
// status line, the editor, a full overlay, the rule below the editor, a list overlay, the
// location line with the transient notice and the footer; the transcript takes the rows the
// others leave, at least one. The frame goes to the frame writer,
// which writes only the rows that changed.
//
// A frame is asked for, never drawn on the spot: code that changed what the screen shows marks a
// frame wanted (wantFrame, or requestRender to copy the footer's figures from the agent too),
// and the interactive loop draws one frame at the end of each pass (drawFrame), however many
// were asked for, and writes it with the pass's other bytes (flushTerminal). Tests of the views
// call both themselves. A frame that cannot be built is abandoned and the terminal keeps the
// previous one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/frame_writer.h"
#include "views/app.h"

namespace vesk {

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
// the expired timers, the published geometry) without writing it.
ComposedFrame composeScreen(App& app) REQUIRES(app.loopThread);

// Marks a frame wanted.
void wantFrame(App& app) REQUIRES(app.loopThread);
// Marks a frame wanted whose footer figures are copied from the agent first (unless
// snapshotSuppressed is set when it is drawn). Takes no lock.
void requestRender(App& app) REQUIRES(app.loopThread);
// Copies the footer figures from the agent when a render request asked for them, unless
// snapshotSuppressed is set. drawFrame does it first; code that is about to set
// snapshotSuppressed does it before, so that the figures asked for are not lost.
void takeFooterSnapshot(App& app) REQUIRES(app.loopThread);
// The one frame function: when a frame is wanted, copies the footer figures if that was asked
// for, then composes the frame and keeps its bytes for the end of the pass (flushTerminal). True
// when it drew.
bool drawFrame(App& app) REQUIRES(app.loopThread);

} // namespace vesk
