// The application record of the interactive mode: the records the views read and change, each
// with one owner, the role and the lock that guard them, and what the views are given instead of
// reaching the process themselves (a clock, the terminal's output, the console size and the
// editor's completion update). The interactive loop owns the one App and completes it with its
// own members (interactive/interactive_app.h).
//
//   record      type             holds                                 written by         guard
//   transcript  TranscriptModel  entries, items, tool items, messages  events, commands   loop
//   streamed    StreamedState    arriving texts, tool call, caches     inbox, frames      loop
//   overlay     OverlayState     open overlay, selectors, settings     keys, commands     loop
//   pointer     PointerState     selection, drags, clicks, wheel       mouse handlers     loop
//   render      RenderCache      layout, window, geometry, images,     the frame          loop
//                                frame writer
//   status      StatusState      spinner, footer figures, notice,      the loop, start-up loop
//                                directory, branch, session
//   terminal    TerminalFacts    glyph widths, links, graphics, size,  set-up, resizes    loop
//                                layout
//   view        ViewOptions      settings, theme, tools expanded,      keys, settings     loop
//                                thinking hidden
//   project     ProjectFacts     home, working directory, trust,       start-up, trust    loop
//                                scoped models, scratch folder         decision
//   navigation  Navigation       transcript scroll, search             keys, wheel, frames loop
//   editor      PromptEditor     the prompt's text, cursor, history    keys, commands     loop
// InteractiveApp (interactive/interactive_app.h) adds its own, on the loop's thread unless named:
//   run         RunState         a run: its job, held keys, its end    the loop           job
//   pace        AnimationPace    when the busy animation last drew     the loop           none
//   compaction  LoopJob          its thread; the outcome goes to onDone the loop          job
//   inbox       LoopInbox        what other threads report, in order   any thread         its lock
//
// Who touches the records. The loop's thread alone reads and writes every record, at idle and
// during a run alike. Clang checks that rule: the records are GUARDED_BY the role `loopThread`
// (base/thread_role.h); a function that takes the whole App REQUIRES it, one that touches only a
// few records takes those records, and its caller needs the role to pass them
// (-Wthread-safety-reference); only the thread that builds the record and then runs its loop
// plays that role (interactive start-up; in tests of the views, the test's thread, through its
// fixture). Other threads only post to the loop's inbox (interactive/loop_inbox.h), under its
// lock, which clang checks too (GUARDED_BY): the agent's streamed deltas, events, notices and
// diagnostics, failed session writes, and as a job's last act its end (a run's work, a background
// compaction, a clipboard read: startJob, whose onDone the loop calls on its thread when it takes
// that end, after what the job posted before). A callback
// stored in a std::function or a function pointer (a command's handler, a run's finish, the tick
// hook) is checked where it is written, not where it is called: assertLoopThread at its entry, or
// at the one place that calls it, checks at run time that the loop's thread calls it. The agent's
// conversation is not the loop's: it plays the agent's own owner role (agent/agent.h) only around
// what it touches between runs, and hands it to a run's worker or a compaction's thread for their
// time.
//
// The terminal's bytes. What the loop's thread writes for the terminal in a pass (a frame, a
// clear-screen sequence, OSC 52) is kept in `pendingOutput` and written once, at the end of the
// pass (flushTerminal); the console's own writes (set-up, restore, a stop, the title) flush it
// first. No lock is held across a terminal write, so a terminal that does not read stalls only
// the loop's write.
//
// The lock order of the interactive mode, written here once: a thread holding one of these takes
// only locks further down the list, never one above it.
//   1. Agent::progressMutex (a tool's progress report pushes its event, and so posts it, under
//      it) and a session store's lock (a failed write is posted under it).
//   2. Innermost, nothing taken under them: InteractiveApp::inbox's lock (what any thread reports
//      is only posted, interactive/prompt_run.h; the loop's thread applies it), Agent::queueMutex
//      (the composer reads the queued texts), Agent::statusMutex and Agent::selectionMutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/image_attachment.h"
#include "base/display_width.h"
#include "base/mutex.h"
#include "base/thread_role.h"
#include "models/model.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/tty.h"
#include "render/markdown_inline.h"
#include "terminal/frame_writer.h"
#include "terminal/kitty_graphics.h"
#include "terminal/theme.h"
#include "views/layout_caches.h"
#include "views/navigation.h"
#include "views/overlay_state.h"
#include "views/pointer_state.h"
#include "views/project_facts.h"
#include "views/render_cache.h"
#include "views/status_state.h"
#include "views/streamed_state.h"
#include "views/terminal_facts.h"
#include "views/transcript_model.h"
#include "views/transcript_records.h"
#include "views/view_options.h"
#include "widgets/editor/editor_layout.h"
#include "widgets/editor/prompt_editor.h"
#include "widgets/overlays/overlay_list.h"
#include "widgets/settings/settings_menu.h"

namespace vesk {

struct Agent;

// A prompt typed while a compaction runs, sent when it ends.
struct QueuedPrompt {
    std::string text;
    bool isFollowUp = false;
};

// What a run holds for its end: a "!" command typed during it, and every text and command typed
// after one that still waits. None of it reaches the run; once the run is over each goes in the
// order typed, a command as a shell run, a text as a prompt of its own.
struct HeldEntry {
    std::string text; // as typed, a command with its "!"
    bool command = false;
    bool operator==(const HeldEntry&) const = default;
};

// The texts of the agent's queues in the order they were typed, each as its kind (steering or
// follow-up) and its place in that queue. `typed` records the kinds handed to the queues, in
// order, since both were last empty; the queues give their texts up from the front, so what is
// left of each kind is the last of its share. Texts the record does not account for (queued by
// other means) come after, steering first.
std::vector<std::pair<QueuedKind, size_t>>
agentQueuesInTypedOrder(const std::vector<QueuedKind>& typed, size_t steering, size_t followUps);

// The spinner of the working line: braille frames under Windows Terminal (WT_SESSION set), block
// frames elsewhere.
std::vector<std::string> spinnerFramesFor(const Io& io);

class FullOverlayPainter;

struct App {
    using Output = std::function<void(std::string_view)>;

    // `output` receives the bytes written to the terminal: frames and direct writes alike.
    // `dump`, when given, records every frame (VESK_DEBUG_DUMP).
    App(Io& io, Output output, FrameDump* dump = nullptr);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Io& io;
    // The terminal itself: flushTerminal writes the loop's bytes of a pass to it.
    Output output;
    // The console's size now (standard output's TIOCGWINSZ, or standard input's when standard
    // output is piped, unless replaced); none when it cannot be read.
    std::function<std::optional<TerminalSize>()> consoleSize;
    // Lays an open completion list out again after a size change.
    std::function<void()> updateSlashCompletions;

    ThreadRole loopThread; // the records below
    // The first statement of code the analysis cannot follow to the loop (a callback called
    // through std::function, a lambda handed to a thread): checked at run time in the sanitizer
    // and debug builds.
    void assertLoopThread() const ASSERT_CAPABILITY(loopThread) { loopThread.assertHeld(); }

    // The bytes for the terminal the loop's thread wrote in this pass (a frame, a clear-screen
    // sequence, OSC 52), written out at once by flushTerminal at the end of the pass.
    std::string pendingOutput GUARDED_BY(loopThread);

    TerminalFacts terminal GUARDED_BY(loopThread);
    ViewOptions view GUARDED_BY(loopThread);
    ProjectFacts project GUARDED_BY(loopThread);

    Agent* agent = nullptr; // none in tests of the views alone

    // A frame asked for (wantFrame, requestRender) and whether it copies the footer's figures
    // first; drawFrame takes both.
    bool frameWanted GUARDED_BY(loopThread) = false;
    bool footerWanted GUARDED_BY(loopThread) = false;

    bool busy GUARDED_BY(loopThread) = false; // a run is in progress
    // Set by the loop's thread when a background compaction starts, cleared when its outcome is
    // picked up or it could not start; only that thread reads it (the compaction's own thread
    // reports through its job's end).
    bool compactionRunning GUARDED_BY(loopThread) = false;
    std::vector<QueuedPrompt> afterCompactionQueue GUARDED_BY(loopThread);
    // The kinds of the texts the loop handed to the agent's queues, in the order typed
    // (agentQueuesInTypedOrder); emptied whenever both queues are found empty.
    std::vector<QueuedKind> agentQueueKinds GUARDED_BY(loopThread);
    // What the run holds for its end, in the order typed: the first "!" command still waiting,
    // then everything typed after it. A "!" command is never text for the model.
    std::vector<HeldEntry> heldForRunEnd GUARDED_BY(loopThread);

    TranscriptModel transcript GUARDED_BY(loopThread);
    StreamedState streamed GUARDED_BY(loopThread);

    // The prompt editor and the open overlay.
    PromptEditor editor GUARDED_BY(loopThread);
    // The pictures that go with the editor's own text (a waiting prompt given back brought
    // them): a row above that text names them, and the next prompt sent from it carries them.
    std::vector<ImageAttachment> editorPictures GUARDED_BY(loopThread);
    OverlayState overlay GUARDED_BY(loopThread); // overlay.overlayKind is the open overlay
    // Draws the open full overlay's rows. The interactive record sets it once, when it is built;
    // without it (or for an overlay it does not draw) a stand-in reserves the same rows and names
    // the overlay.
    FullOverlayPainter* fullOverlayPainter = nullptr;

    StatusState status GUARDED_BY(loopThread); // the working line, the location line and the footer
    Navigation navigation GUARDED_BY(loopThread);
    PointerState pointer GUARDED_BY(loopThread);
    RenderCache render GUARDED_BY(loopThread);

    RenderOptions renderOptions() const REQUIRES(loopThread) { return terminal.renderOptions(); }
    const ThemePalette& palette() const REQUIRES(loopThread) { return view.theme.palette; }
    int64_t nowMs() { return monotonicMsRounded(io.monotonicNs()); }
};

// The owner of the full overlays' bodies (the selectors, the settings menu, the text input and
// the MCP overlays' header lines), which sits above the views: the views call it with the App
// that holds it, inside a frame.
class FullOverlayPainter {
public:
    // Appends the open overlay's rows; false when it draws none of its own.
    virtual bool drawFullOverlay(App& app, std::vector<std::string>& rows)
        REQUIRES(app.loopThread) = 0;

protected:
    ~FullOverlayPainter() = default;
};

// The two ways an entry's text changes; both count a transcript change. Appending returns the
// entry's index; the index lists (thinking and user entries) are the caller's business.
uint64_t appendTranscriptLine(TranscriptModel& transcript, std::string text, TranscriptItem item);
void setTranscriptText(TranscriptModel& transcript, uint64_t entry, std::string text);
// Takes an entry out (a prompt that was never sent): those after it move up one, every index of
// an entry keeps pointing at the same one, and the moved entries are laid out again.
void removeTranscriptEntry(TranscriptModel& transcript, uint64_t entry);

// Bytes for the terminal: kept with the pass's others and written with them by flushTerminal, so
// a terminal that does not read stalls only the loop's one write at the end of the pass.
void writeTerminal(App& app, std::string_view bytes) REQUIRES(app.loopThread);
// Writes the bytes kept so far. Called at the end of each pass of the loop, and before the
// console writes itself (set-up, restore, a stop, the title), so the terminal gets every
// sequence in the order it was written.
void flushTerminal(App& app) REQUIRES(app.loopThread);

} // namespace vesk
