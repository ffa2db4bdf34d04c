#include "interactive/key_dispatch.h"

#include <array>
#include <span>

#include "agent/agent.h"
#include "base/text.h"
#include "interactive/busy_animation.h"
#include "interactive/commands/compaction_commands.h"
#include "interactive/commands/full_overlays.h"
#include "interactive/commands/key_commands.h"
#include "interactive/commands/model_commands.h"
#include "interactive/commands/session_list.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/commands/tree_commands.h"
#include "interactive/editor_pictures.h"
#include "interactive/external_edit.h"
#include "interactive/message_queues.h"
#include "interactive/mouse_actions.h"
#include "interactive/prompt_run.h"
#include "interactive/selection_copy.h"
#include "interactive/wheel.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stdio.h"
#include "views/mouse_drag.h"
#include "views/screen.h"
#include "views/transcript_scroll.h"
#include "views/transcript_search.h"
#include "widgets/editor/editor_keys.h"
#include "widgets/editor/editor_layout.h"
#include "widgets/overlays/command_table.h"

namespace vesk {

bool isEditorKeyDuringRun(const KeyEvent& key) {
    // Escape interrupts the run instead.
    return key.code != KeyCode::Escape && editorTakesKey(key);
}

namespace {

// The wheel and the mouse's presses, drags, moves and releases: they act where they point, at
// idle and during a run, before any key rule.
bool isPointerCode(KeyCode code) {
    switch (code) {
    case KeyCode::Wheel:
    case KeyCode::MouseClick:
    case KeyCode::MouseDrag:
    case KeyCode::MouseMove:
    case KeyCode::MouseRelease:
        return true;
    default:
        return false;
    }
}

constexpr int64_t kDoubleEscapeMs = 500;
constexpr int64_t kMouseRenderThrottleMs = 50;

// ---- The pointer ----------------------------------------------------------------------------
//
// The wheel and the mouse act where they point, at idle and during a run. At idle the wheel over
// the editor moves its cursor, wheel and drag frames are held back to one per 50 ms (the
// housekeeping draws the last), a press counts double and triple clicks, and a drag whose release
// never came ends before anything else the pointer does. During a run the animation paces the
// frames, the wheel scrolls the transcript wherever the pointer is, and a press is a single
// click.

// True when it moved the editor's cursor.
bool wheelOverEditor(PromptEditor& editor, const EditorGeometry& g, bool overlayOpen, uint64_t row,
                     int64_t amount) {
    if (row < g.editorTopRow || row >= g.editorTopRow + g.visibleRowCount)
        return false;
    const EditorArea area{g.editorTopRow, g.firstVisibleRow, g.visibleRowCount, g.textWidth};
    return moveEditorCursorRows(editor, area, overlayOpen, amount);
}

void handleWheel(InteractiveApp& ia, const KeyEvent& key, bool running)
    REQUIRES(ia.app.loopThread) {
    const int direction = key.wheelDown ? 1 : -1;
    const int64_t now = ia.app.nowMs();
    const int64_t amount = direction * wheelRows(ia.app.pointer.wheel, static_cast<double>(now),
                                                 direction, ia.settings.wheelScrollLines);
    if (!running &&
        wheelOverEditor(ia.app.editor, ia.app.render.editorGeometry,
                        ia.app.overlay.overlayKind != OverlayKind::None, key.row, amount)) {
        ia.app.pointer.editorAutoscroll = 0;
        wantFrame(ia.app);
        return;
    }
    scrollTranscriptLines(ia.app.navigation, ia.app.io, amount);
    if (!running) {
        if (now - ia.app.pointer.lastWheelRenderMs < kMouseRenderThrottleMs) {
            ia.app.pointer.wheelPending = true;
            return;
        }
        ia.app.pointer.lastWheelRenderMs = now;
        ia.app.pointer.wheelPending = false;
    }
    wantFrame(ia.app);
}

void handleDrag(InteractiveApp& ia, const KeyEvent& key, bool running) REQUIRES(ia.app.loopThread) {
    PointerState& pointer = ia.app.pointer;
    const bool changed = continueMouseDrag(ia.app, key.column, key.row);
    if (running) {
        if (changed)
            wantFrame(ia.app);
        return;
    }
    const int64_t now = ia.app.nowMs();
    const bool due = now - pointer.lastDragRenderMs >= kMouseRenderThrottleMs;
    if (changed && !due) {
        pointer.dragPending = true;
        return;
    }
    if (changed || (pointer.dragPending && due)) {
        pointer.lastDragRenderMs = now;
        pointer.dragPending = false;
        wantFrame(ia.app);
    }
}

// How many clicks a press makes: a repeat of the last press's cell within 500 ms counts on, up
// to three.
int clickCount(PointerState& pointer, const KeyEvent& key, int64_t now) {
    const bool repeat = key.column == pointer.lastPressColumn && key.row == pointer.lastPressRow &&
                        pointer.clickCount > 0 && now - pointer.lastPressMs <= 500;
    pointer.clickCount = repeat ? (pointer.clickCount >= 3 ? 1 : pointer.clickCount + 1) : 1;
    pointer.lastPressMs = now;
    pointer.lastPressColumn = key.column;
    pointer.lastPressRow = key.row;
    return std::max(pointer.clickCount, key.clicks);
}

void handlePointer(InteractiveApp& ia, const KeyEvent& key) REQUIRES(ia.app.loopThread) {
    const bool running = ia.run.active;
    if (!running && (key.code == KeyCode::Wheel || key.code == KeyCode::MouseClick ||
                     key.code == KeyCode::MouseMove))
        endSelectionDrag(ia);
    switch (key.code) {
    case KeyCode::Wheel:
        handleWheel(ia, key, running);
        return;
    case KeyCode::MouseClick:
        handleMousePress(ia, key.column, key.row,
                         running ? 1 : clickCount(ia.app.pointer, key, pressTimeMs(ia)));
        wantFrame(ia.app);
        return;
    case KeyCode::MouseDrag:
        handleDrag(ia, key, running);
        return;
    case KeyCode::MouseMove:
        if (updateHoverTarget(ia.app.navigation, ia.app.terminal, ia.app.render, ia.app.nowMs(),
                              key.column, key.row))
            wantFrame(ia.app);
        return;
    case KeyCode::MouseRelease:
        if (handleMouseRelease(ia, key.column, key.row) || !running)
            wantFrame(ia.app);
        return;
    default:
        return;
    }
}

// ---- Completion and overlays ------------------------------------------------------------------

void resetCompletionCache(OverlayState& overlay) {
    overlay.completion.completionText.reset();
}

void closeCompletion(OverlayState& overlay) {
    overlay.overlayKind = OverlayKind::None;
    overlay.selectorRows.clear();
    resetCompletionCache(overlay);
}

// Enter on a command row: the line it runs, the row's name, or for a command that takes an
// argument the editor's text once the row completed it. None without a selected row.
std::optional<std::string> takeCommandRow(OverlayState& lists, CompletionContext& context) {
    if (lists.selectedIndex >= lists.selectorRows.size())
        return std::nullopt;
    const std::string name = lists.selectorRows[lists.selectedIndex].label;
    if (!commandTakesArgument(name)) {
        editorClear(context.editor);
        closeCompletion(lists);
        return name;
    }
    completeCommandRow(context);
    return editorGetText(context.editor);
}

// A slash command typed, chosen or run by a key during a run; one asking to quit ends the run,
// then the loop.
BusyCommandEnd runCommandLineDuringRun(InteractiveApp& ia, std::string_view line)
    REQUIRES(ia.app.loopThread) {
    const BusyCommandEnd end = runBusySlashCommand(ia, line);
    if (end == BusyCommandEnd::Quit) {
        ia.quitRequested = true;
        if (ia.app.agent)
            requestAbort(*ia.app.agent);
    }
    return end;
}

// A line submitted during a run, once out of the editor: a command runs, and one the run refuses
// goes back into the editor whole, the cursor at its end, so that stopping the run and pressing
// Enter runs it as the note says. Any other text steers the run, a "/" one that names no command
// included (a "!" command waits for the run's end). True when the line went back.
bool submitLineDuringRun(InteractiveApp& ia, std::string line) REQUIRES(ia.app.loopThread) {
    if (line.starts_with("/")) {
        switch (runCommandLineDuringRun(ia, line)) {
        case BusyCommandEnd::Refused:
            editorSetText(ia.app.editor, line);
            editorMoveCursorToEnd(ia.app.editor);
            return true;
        case BusyCommandEnd::NoCommand:
            break;
        case BusyCommandEnd::Ran:
        case BusyCommandEnd::Quit:
            return false;
        }
    }
    queueDuringRun(ia, std::move(line), false);
    return false;
}

// Enter on a command row: the row runs as completed ("/cmd " for a command that takes an
// argument); during a run only a command that needs no idle agent runs, and one refused stays in
// the editor as the row made it. Once it ran the "/cmd " it was completed to is spent: left in
// the editor, it would become the start of whatever is typed next. What the command itself put
// there stays. True when the command asks to quit the loop at once.
bool confirmCommandRow(InteractiveApp& ia, bool running) REQUIRES(ia.app.loopThread) {
    CompletionContext context = ia.completionContext();
    const std::optional<std::string> line = takeCommandRow(ia.app.overlay, context);
    if (!line)
        return false;
    bool quit = false;
    bool kept = false;
    if (running) {
        closeCompletion(ia.app.overlay);
        kept = submitLineDuringRun(ia, *line);
    } else {
        updateCompletions(ia);
        quit = runSlashCommand(ia, *line);
    }
    if (!kept && editorGetText(ia.app.editor) == *line) {
        editorClear(ia.app.editor);
        wantFrame(ia.app);
    }
    if (!running)
        updateCompletions(ia);
    return quit;
}

// What a layer did with an event: not its key (the next layer is asked), taken, or the loop must
// end.
enum class Taken : uint8_t { No, Yes, Quit };

// The "/" commands and "@" paths drop-downs.
Taken completionKeys(InteractiveApp& ia, const KeyEvent& key, bool running)
    REQUIRES(ia.app.loopThread) {
    const KeyBindings& b = ia.keyBindings;
    OverlayState& lists = ia.app.overlay;
    const bool paths = lists.overlayKind == OverlayKind::Paths;
    CompletionContext context = ia.completionContext();
    if (matchKeyAction(b, key, KeyAction::MenuUp) || matchKeyAction(b, key, KeyAction::MenuDown)) {
        moveSelectionWrapping(lists, matchKeyAction(b, key, KeyAction::MenuUp) ? -1 : 1);
        return Taken::Yes;
    }
    if (matchKeyAction(b, key, KeyAction::MenuClose)) {
        if (running)
            closeCompletion(ia.app.overlay);
        else
            dismissCompletion(context);
        return Taken::Yes;
    }
    // During a run Ctrl+C cancels the drop-down as the pickers' Ctrl+C does, rather than stop
    // the run under it; at idle it has already cleared the editor, and the drop-down with it.
    if (running && matchKeyAction(b, key, KeyAction::ClearEditorExit)) {
        closeCompletion(ia.app.overlay);
        return Taken::Yes;
    }
    if (matchKeyAction(b, key, KeyAction::MenuConfirm)) {
        if (paths) {
            acceptPathCompletion(context);
            return Taken::Yes;
        }
        return confirmCommandRow(ia, running) ? Taken::Quit : Taken::Yes;
    }
    if (matchKeyAction(b, key, KeyAction::MenuTab)) {
        if (paths)
            acceptPathCompletion(context);
        else
            completeCommandRow(context);
        if (running)
            resetCompletionCache(ia.app.overlay);
        updateCompletions(ia);
        return Taken::Yes;
    }
    if (key.code == KeyCode::PageUp || key.code == KeyCode::PageDown) {
        moveSelectionByPage(lists, key.code == KeyCode::PageUp ? -1 : 1);
        return Taken::Yes;
    }
    return Taken::No;
}

// The overlays a run serves: the model, thinking and theme selectors (their filter text is
// theirs, never a steering message, and a choice applies from the run's next request) and the
// command and path completions. These are all a run lets open (the commands that open any other
// are refused while it works), so no overlay shows while its keys go elsewhere.
bool servedDuringRun(OverlayKind kind) {
    return kind == OverlayKind::Models || kind == OverlayKind::ThinkingLevel ||
           kind == OverlayKind::Themes || isDropDownOverlay(kind);
}

Taken overlayKeys(InteractiveApp& ia, const LoopEvent& event, bool running)
    REQUIRES(ia.app.loopThread) {
    const OverlayKind kind = ia.app.overlay.overlayKind;
    if (kind == OverlayKind::None || (running && !servedDuringRun(kind)))
        return Taken::No;
    if (kind == OverlayKind::SlashCommands || kind == OverlayKind::Paths)
        return completionKeys(ia, event.key, running);
    if (kind == OverlayKind::Sessions) {
        sessionListKey(ia, event.key);
        return Taken::Yes;
    }
    return fullOverlayKeys(ia, event) || running ? Taken::Yes : Taken::Quit;
}

// ---- The editor -----------------------------------------------------------------------------

// True when there was a selection (the caller then asks for a frame).
bool clearSelection(PointerState& pointer, PromptEditor& editor) {
    const bool editorSelection = getEditorSelectionRange(editor).has_value();
    const bool dragSelection = pointer.selectionDragActive && pointer.transcriptSelection.active;
    if (!editorSelection && !dragSelection && !pointer.transcriptSelection.active)
        return false;
    pointer.transcriptSelection = {};
    pointer.selectionDragActive = false;
    editor.selAnchor.reset();
    editor.selHead.reset();
    return true;
}

bool isAltEnter(const KeyEvent& key) {
    return key.code == KeyCode::Key && key.alt && key.ch == '\r';
}

// Which key the editor sees: a line break for the newline keys, Enter for the submit keys (and at
// idle for Alt+Enter, which during a run queues a follow-up instead), a line break for an Enter
// that is no submit key, or the key itself.
KeyEvent editorKeyOf(const KeyBindings& b, const KeyEvent& key, bool altEnterSubmits) {
    if (matchKeyAction(b, key, KeyAction::Newline))
        return KeyEvent::of(KeyCode::ShiftEnter);
    if (matchKeyAction(b, key, KeyAction::Submit) || (altEnterSubmits && isAltEnter(key)))
        return KeyEvent::of(KeyCode::Enter);
    if (key.code == KeyCode::Enter &&
        !matchKeyAction(b, KeyEvent::of(KeyCode::Enter), KeyAction::Submit))
        return KeyEvent::of(KeyCode::ShiftEnter);
    return key;
}

// Enter during a run queues the editor's text as steering, runs or refuses the slash command it
// holds, or queues the "!" command it holds for after the run: a shell command is never text for
// the model. A trailing backslash is no line break here, and the text does not go into the prompt
// history.
void submitDuringRun(InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
    std::string text = editorGetText(ia.app.editor);
    if (text.empty())
        return;
    editorClear(ia.app.editor);
    closeCompletion(ia.app.overlay);
    (void)submitLineDuringRun(ia, std::move(text));
}

// Only prompts wait for a compaction, a follow-up when sent with Alt+Enter: a text, a "/" line
// that is text for the model, and the prompt of a skill or a template. A command is run, or
// refused with a note, now, as the user sees it go, and a "!" command is refused. False when the
// command asks to quit.
bool submitDuringCompaction(InteractiveApp& ia, bool followUp) REQUIRES(ia.app.loopThread) {
    const std::string text = editorGetText(ia.app.editor);
    if (text.empty())
        return true;
    addToPromptHistory(ia.app.editor, text);
    if (!text.starts_with("/") && !text.starts_with("!")) {
        queueMessageAfterCompaction(ia, text, followUp);
        return true;
    }
    editorClear(ia.app.editor);
    closeCompletion(ia.app.overlay);
    wantFrame(ia.app);
    if (text.starts_with("!")) {
        noteWaitForCompaction(ia, "!");
        return true;
    }
    const bool quit = runSlashCommand(ia, text, followUp);
    updateCompletions(ia);
    return !quit;
}

// During a run the editor takes its editing keys (isEditorKeyDuringRun), the newline and submit
// keys as at idle, and Enter steers. At idle it takes every key that reaches it: Escape clears a selection, interrupts a
// compaction or opens what a double Escape opens; while a compaction runs the submit keys queue
// the text for after it; otherwise the submit keys submit the prompt.
Taken editorKeys(InteractiveApp& ia, KeyEvent key, bool running) REQUIRES(ia.app.loopThread) {
    const KeyBindings& b = ia.keyBindings;
    if (running) {
        key = editorKeyOf(b, key, false);
        if (!isEditorKeyDuringRun(key))
            return Taken::No;
        if (key.code == KeyCode::Enter) {
            submitDuringRun(ia);
        } else {
            editorHandleKey(ia.app.editor, key);
            resetCompletionCache(ia.app.overlay);
            updateCompletions(ia);
        }
        wantFrame(ia.app);
        return Taken::Yes;
    }

    const bool noListOverlay = !isListOverlay(ia.app.overlay.overlayKind);
    const bool escape = key.code == KeyCode::Escape;
    if (escape && noListOverlay && clearSelection(ia.app.pointer, ia.app.editor)) {
        wantFrame(ia.app);
        return Taken::Yes;
    }
    if (!escape) {
        // Queued texts come back whenever there are any, not only while busy.
        if (key.code == KeyCode::AltUp && !ia.app.compactionRunning && restoreQueuedToEditor(ia))
            return Taken::Yes;
        if (ia.app.compactionRunning) {
            const bool followUp = isAltEnter(key);
            if (matchKeyAction(b, key, KeyAction::Submit) || followUp)
                return submitDuringCompaction(ia, followUp) ? Taken::Yes : Taken::Quit;
        } else {
            ia.lastEscapeAtMs = 0;
        }
    } else {
        if (ia.app.busy) {
            if (!ia.app.compactionRunning)
                restoreQueuedToEditor(ia);
            requestAbort(*ia.app.agent);
            return Taken::Yes;
        }
        if (ia.app.compactionRunning) {
            requestAbort(*ia.app.agent);
            return Taken::Yes;
        }
        if (ia.app.overlay.overlayKind == OverlayKind::None && !editorHasText(ia.app.editor) &&
            ia.settings.doubleEscape != DoubleEscapeTarget::None) {
            const int64_t now = pressTimeMs(ia);
            if (ia.lastEscapeAtMs != 0 && now - ia.lastEscapeAtMs < kDoubleEscapeMs) {
                ia.lastEscapeAtMs = 0;
                if (ia.settings.doubleEscape == DoubleEscapeTarget::Tree)
                    (void)openTreeView(ia);
                else
                    openForkSelector(ia.session, ia.app.overlay, ia.app.editor);
                requestRender(ia.app);
                return Taken::Yes;
            }
            ia.lastEscapeAtMs = now;
        }
    }

    if (editorHandleKey(ia.app.editor, editorKeyOf(b, key, true)) && !submitPrompt(ia))
        return Taken::Quit;
    updateCompletions(ia);
    if (ia.app.compactionRunning)
        wantFrame(ia.app);
    else
        requestRender(ia.app);
    return Taken::Yes;
}

// ---- The find bar ---------------------------------------------------------------------------

// Every key reaches the find bar's field or its keys; the caller asks for a frame.
void findBarKeys(Navigation& navigation, const RenderCache& render, const KeyBindings& b,
                 const KeyEvent& key) {
    if (matchKeyAction(b, key, KeyAction::SearchNext)) {
        navigation.search.pendingNavigation = kSearchNext;
    } else if (matchKeyAction(b, key, KeyAction::SearchPrevious)) {
        navigation.search.pendingNavigation = kSearchPrevious;
    } else if (matchKeyAction(b, key, KeyAction::SearchClose)) {
        closeTranscriptSearch(navigation.search);
    } else {
        transcriptSearchEditKey(navigation, render, key);
    }
}

// ---- The layers -----------------------------------------------------------------------------

// The places a key may go. Which of them take a key, and in which order, is the one table below,
// at idle and during a run; the first layer that takes the key ends its way.
enum class KeyLayer : uint8_t {
    RunKeys,              // the commands of the run's fixed keys: scrolling, pastes
    Pointer,              // the wheel and the mouse
    FindBar,              // the find bar's field and keys
    KeyCommands,          // the commands the idle prompt's key bindings run
    PathCompletionTab,    // Tab on the bare editor opens the path completion
    Overlay,              // the open overlay (during a run, those a run serves)
    Editor,               // the prompt editor
    RunKeysAfterOverlays, // the run's keys that give way to the overlays: interrupting, a
                          // follow-up, the queued texts back
    RunIdleKeyCommands,   // the idle prompt's key commands, at once: a key that quits is dropped
};

constexpr std::array kIdleLayers{KeyLayer::Pointer,     KeyLayer::FindBar,
                                 KeyLayer::KeyCommands, KeyLayer::PathCompletionTab,
                                 KeyLayer::Overlay,     KeyLayer::Editor};
// During a run an event no layer takes is dropped: it does nothing at idle either. No key is kept
// to act once the run is over, maybe long after it was pressed and with nothing on the screen
// saying so (but those typed after Escape interrupted the run, which are meant for the prompt at
// rest).
constexpr std::array kRunLayers{KeyLayer::RunKeys,
                                KeyLayer::Pointer,
                                KeyLayer::FindBar,
                                KeyLayer::RunIdleKeyCommands,
                                KeyLayer::PathCompletionTab,
                                KeyLayer::Overlay,
                                KeyLayer::Editor,
                                KeyLayer::RunKeysAfterOverlays};

// A command with a word runs as if the word were typed: during a run on the run's road, which
// refuses what needs an idle agent.
Taken runKeyCommand(InteractiveApp& ia, const CommandEntry& command, const LoopEvent& event)
    REQUIRES(ia.app.loopThread) {
    if (ia.run.active && !command.word.empty()) {
        (void)runCommandLineDuringRun(ia, command.word);
        return Taken::Yes;
    }
    const bool quit = command.word.empty() ? runCommandAndRender(ia, command.id, event.paste)
                                           : runSlashCommand(ia, command.word);
    return quit ? Taken::Quit : Taken::Yes;
}

// An idle key's command during a run acts at once, as at idle (a handler whose work must wait for
// the run's end says so instead), but a key that quits is dropped, so that it cannot end the
// program when the run ends, maybe long after it was pressed. The run's own keys go to the run
// first, unless the run had no use for one (`afterRunKey`): Ctrl+C interrupts rather than clear
// the editor, and Alt+V takes the queued texts back, or with nothing queued pastes the clipboard.
// The overlays the run does not serve count as closed.
Taken idleKeyCommandDuringRun(InteractiveApp& ia, const LoopEvent& event, bool afterRunKey)
    REQUIRES(ia.app.loopThread) {
    if (!afterRunKey && findRunKeyCommand(event.key, true))
        return Taken::No;
    const OverlayKind open = ia.app.overlay.overlayKind;
    const CommandEntry* command =
        findKeyCommand(ia.keyBindings, event.key, servedDuringRun(open) ? open : OverlayKind::None);
    if (!command)
        return Taken::No;
    if (command->runsWhile(kKeyDroppedDuringRun))
        return Taken::Yes;
    return runKeyCommand(ia, *command, event);
}

// A run's fixed key. One whose command had no use for it (Alt+Up with nothing queued) does what
// it does at idle, now; otherwise it is dropped. A command asking to quit during a run is not
// heard.
Taken runKeys(InteractiveApp& ia, const LoopEvent& event, bool afterOverlays)
    REQUIRES(ia.app.loopThread) {
    const CommandEntry* command = findRunKeyCommand(event.key, afterOverlays);
    if (!command)
        return Taken::No;
    if (runCommand(ia, command->id, event.paste) == CommandEnd::Unused)
        return idleKeyCommandDuringRun(ia, event, true);
    requestRender(ia.app);
    return Taken::Yes;
}

Taken pathCompletionTab(InteractiveApp& ia, const KeyEvent& key) REQUIRES(ia.app.loopThread) {
    if (ia.app.overlay.overlayKind != OverlayKind::None || key.code != KeyCode::Tab)
        return Taken::No;
    ia.app.overlay.completion.lastAcceptedPath.reset();
    updateCompletions(ia);
    if (ia.app.overlay.overlayKind != OverlayKind::Paths)
        return Taken::No;
    requestRender(ia.app);
    return Taken::Yes;
}

Taken offerToLayer(InteractiveApp& ia, KeyLayer layer, const LoopEvent& event, bool running)
    REQUIRES(ia.app.loopThread) {
    const KeyEvent& key = event.key;
    switch (layer) {
    case KeyLayer::RunKeys:
        return runKeys(ia, event, false);
    case KeyLayer::RunKeysAfterOverlays:
        return runKeys(ia, event, true);
    case KeyLayer::RunIdleKeyCommands:
        return idleKeyCommandDuringRun(ia, event, false);
    case KeyLayer::Pointer:
        if (!isPointerCode(key.code))
            return Taken::No;
        handlePointer(ia, key);
        return Taken::Yes;
    case KeyLayer::FindBar:
        // Only keys go to the find bar's field: the pointer acts where it points, the find
        // panel's hints included.
        if (!ia.app.navigation.search.isOpen)
            return Taken::No;
        findBarKeys(ia.app.navigation, ia.app.render, ia.keyBindings, event.key);
        requestRender(ia.app);
        return Taken::Yes;
    case KeyLayer::KeyCommands:
        if (const CommandEntry* command =
                findKeyCommand(ia.keyBindings, key, ia.app.overlay.overlayKind))
            return runKeyCommand(ia, *command, event);
        return Taken::No;
    case KeyLayer::PathCompletionTab:
        return pathCompletionTab(ia, key);
    case KeyLayer::Overlay: {
        const Taken taken = overlayKeys(ia, event, running);
        if (taken == Taken::Yes)
            requestRender(ia.app);
        return taken;
    }
    case KeyLayer::Editor:
        return editorKeys(ia, key, running);
    }
    return Taken::No;
}

} // namespace

void restoreTerminal(InteractiveApp& ia) {
    // A reply the decoder has taken is owed no more, though the loop has not acted on it yet.
    if (std::exchange(ia.input.deviceAttributesPending, false))
        ia.console.deviceAttributesArrived();
    flushTerminal(ia.app);
    ia.console.restore(&ia.app.render.frameWriter.state());
}

void setUpTerminalAgain(InteractiveApp& ia) {
    flushTerminal(ia.app);
    ia.console.setUp();
    ia.app.render.frameWriter.state().forgetForRefresh();
    updateCompletions(ia);
    requestRender(ia.app);
}

namespace {

bool redrawAfterStop(InteractiveApp& ia, Console::Resume resume) REQUIRES(ia.app.loopThread) {
    if (resume == Console::Resume::Nothing)
        return false;
    ia.app.render.frameWriter.state().forgetForRefresh();
    if (resume == Console::Resume::StopDiscarded)
        addGreyNote(ia, kSuspendUnavailableNote);
    return true;
}

} // namespace

bool resumeAfterStop(InteractiveApp& ia) {
    flushTerminal(ia.app);
    return redrawAfterStop(ia, ia.console.resumeAfterStop(&ia.app.render.frameWriter.state()));
}

bool suspendForShell(InteractiveApp& ia) {
    flushTerminal(ia.app);
    return redrawAfterStop(ia, ia.console.suspend(&ia.app.render.frameWriter.state()));
}

void jumpToUserMessage(InteractiveApp& ia, bool forwards) {
    std::vector<bool> hidden(ia.app.transcript.texts.size(), false);
    if (ia.app.view.hideThinking)
        for (uint64_t i : ia.app.transcript.thinkingEntries)
            if (i < hidden.size())
                hidden[i] = true;
    std::vector<bool> user(ia.app.transcript.texts.size(), false);
    for (uint64_t i : ia.app.transcript.userEntries)
        if (i < user.size())
            user[i] = true;
    const uint64_t offset = ia.app.navigation.scroll.offset;
    std::optional<uint64_t> target;
    uint64_t rows = 0;
    for (size_t i = 0; i < ia.app.transcript.texts.size(); ++i) {
        if (user[i]) {
            const uint64_t row = rows + 1;
            if (forwards && row > offset && !target)
                target = row;
            if (!forwards && row < offset)
                target = row;
        }
        if (!hidden[i])
            rows += std::count(ia.app.transcript.texts[i].begin(), ia.app.transcript.texts[i].end(),
                               '\n') +
                    1;
    }
    if (target)
        setScrollOffset(ia.app.navigation.scroll, *target, false, true, ia.app.nowMs());
    requestRender(ia.app);
}

namespace {

// The editor's program and its own arguments: $EDITOR, else $VISUAL, read as a shell reads a
// command ("code --wait", a quoted path with spaces), else vi. None when the value chosen cannot
// be read (a quote left open).
std::optional<std::vector<std::string>> externalEditorCommand(const Io& io) {
    for (const char* name : {"EDITOR", "VISUAL"}) {
        const std::optional<std::string> value = io.getEnv(name);
        if (!value || value->size() > 2048)
            continue;
        std::optional<std::vector<std::string>> words = splitShellWords(*value);
        if (!words || !words->empty())
            return words;
    }
    return std::vector<std::string>{"vi"};
}

void noteEditorNotLaunched(InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
    addNote(ia, "\x1b[91mfailed to launch editor\x1b[0m");
}

} // namespace

void openExternalEditor(InteractiveApp& ia) {
    std::optional<std::vector<std::string>> command = externalEditorCommand(ia.app.io);
    if (!command) {
        noteEditorNotLaunched(ia);
        requestRender(ia.app);
        return;
    }
    // A private file (0600, unpredictable name) rather than a fixed name in a shared folder.
    auto file = createPrivateFile(privateTempFolder(), "vesk-prompt-", ".md");
    if (!file) {
        requestRender(ia.app);
        return;
    }
    // Ended while the editor is open (the terminal closed, SIGTERM), the program never gets back
    // here to remove the file.
    const RemovedAtTermination removedIfEnded(file->path);
    const std::string text = editorGetText(ia.app.editor);
    const bool written = static_cast<bool>(writeAllFd(file->fd, text));
    closeFile(file->fd);
    if (!written) {
        (void)removeFile(file->path);
        requestRender(ia.app);
        return;
    }
    restoreTerminal(ia);
    command->push_back(file->path);
    const Result<int> ran = runForegroundProgram(*command);
    EditedText edited;
    if (ran)
        edited = takeEditedText(file->path);
    else
        noteEditorNotLaunched(ia);
    if (edited.text) {
        editorSetText(ia.app.editor, *edited.text);
        // Typing goes on after what was written there.
        editorMoveCursorToEnd(ia.app.editor);
    }
    if (!edited.note.empty())
        addNote(ia, std::move(edited.note));
    if (!edited.keepFile)
        (void)removeFile(file->path);
    setUpTerminalAgain(ia);
}

namespace {

// After Escape interrupted a run, what is typed is meant for the prompt at rest: everything is
// held but a further Escape or Ctrl+C, which interrupts again.
bool heldWhileStopping(InteractiveApp& ia, const LoopEvent& event) REQUIRES(ia.app.loopThread) {
    if (!ia.run.stopping)
        return false;
    const CommandEntry* command = findRunKeyCommand(event.key, true);
    if (command && (command->id == CommandId::StopRun || command->id == CommandId::InterruptRun))
        return false;
    ia.run.held.push_back(event);
    return true;
}

bool dispatchToLayers(InteractiveApp& ia, LoopEvent& event) REQUIRES(ia.app.loopThread) {
    const bool running = ia.run.active;
    if (running ? heldWhileStopping(ia, event) : pressOfAnInterrupt(ia, event.key))
        return true;
    const std::span<const KeyLayer> layers =
        running ? std::span<const KeyLayer>(kRunLayers) : std::span<const KeyLayer>(kIdleLayers);
    for (KeyLayer layer : layers) {
        switch (offerToLayer(ia, layer, event, running)) {
        case Taken::No:
            continue;
        case Taken::Yes:
            return true;
        case Taken::Quit:
            return false;
        }
    }
    return true;
}

} // namespace

void typeKeysIntoEditor(InteractiveApp& ia, std::deque<LoopEvent> events) {
    const KeyBindings& b = ia.keyBindings;
    auto breaksLine = [&b](const KeyEvent& key) {
        return key.code == KeyCode::Enter || key.code == KeyCode::ShiftEnter || isAltEnter(key) ||
               matchKeyAction(b, key, KeyAction::Submit) ||
               matchKeyAction(b, key, KeyAction::Newline);
    };
    while (!events.empty() && breaksLine(events.back().key))
        events.pop_back();
    for (const LoopEvent& event : events) {
        const KeyEvent& key = event.key;
        if (key.code == KeyCode::Paste) {
            (void)editorPasteText(ia.app.editor, event.paste);
        } else if (breaksLine(key)) {
            (void)editorHandleKey(ia.app.editor, KeyEvent::of(KeyCode::ShiftEnter));
        } else if (key.code != KeyCode::Unknown && key.code != KeyCode::Resize &&
                   !isPointerCode(key.code) && !findKeyCommand(b, key, OverlayKind::None)) {
            // Only the editor's own keys: a key command (a quit among them) was not meant for
            // a prompt nobody could see yet.
            (void)editorHandleKey(ia.app.editor, key);
        }
    }
    updateCompletions(ia);
    requestRender(ia.app);
}

bool dispatchEvent(InteractiveApp& ia, LoopEvent& event) {
    ia.dispatchedAtMs = event.arrivedAtMs;
    bool goOn = true;
    // The session list's question takes the next key before any key command does: that key
    // only answers it ("y" deletes, every other keeps the file).
    const KeyCode code = event.key.code;
    if (!ia.app.overlay.sessionDeleteAsked.empty() &&
        ia.app.overlay.overlayKind == OverlayKind::Sessions && code != KeyCode::Unknown &&
        code != KeyCode::Resize && !isPointerCode(code)) {
        sessionListKey(ia, event.key);
        requestRender(ia.app);
    } else {
        goOn = dispatchToLayers(ia, event);
    }
    dropPicturesOfEmptyEditor(ia);
    ia.dispatchedAtMs = 0;
    return goOn;
}

} // namespace vesk
