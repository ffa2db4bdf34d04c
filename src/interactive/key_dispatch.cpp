#include "interactive/key_dispatch.h"

#include "agent/agent.h"
#include "base/text.h"
#include "interactive/busy_animation.h"
#include "interactive/commands/full_overlays.h"
#include "interactive/commands/model_commands.h"
#include "interactive/commands/session_list.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/commands/tree_commands.h"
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
    switch (key.code) {
    case KeyCode::Enter:
    case KeyCode::ShiftEnter:
    case KeyCode::Space:
    case KeyCode::Backspace:
    case KeyCode::Delete:
    case KeyCode::Home:
    case KeyCode::End:
    case KeyCode::Up:
    case KeyCode::Down:
    case KeyCode::Left:
    case KeyCode::Right:
    case KeyCode::Text:
        return true;
    case KeyCode::Key:
        return !key.ctrl && !key.alt;
    default:
        return false;
    }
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

std::string_view trimTrailing(std::string_view text, std::string_view chars) {
    while (!text.empty() && chars.find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return text;
}

constexpr int64_t kDoubleEscapeMs = 500;
constexpr int64_t kMouseRenderThrottleMs = 50;
constexpr size_t kEditorTextLimit = 65536;

// ---- Mouse ----------------------------------------------------------------------------------

void handleWheel(InteractiveApp& ia, const KeyEvent& key) {
    App& app = ia.app;
    const int direction = key.wheelDown ? 1 : -1;
    const int64_t now = app.nowMs();
    const int64_t amount = direction * wheelRows(app.pointer.wheel, static_cast<double>(now),
                                                 direction, ia.settings.wheelScrollLines);
    {
        std::lock_guard lock(app.uiLock);
        const EditorGeometry& g = app.render.editorGeometry;
        const bool overEditor =
            key.row >= g.editorTopRow && key.row < g.editorTopRow + g.visibleRowCount;
        if (overEditor) {
            const EditorArea area{g.editorTopRow, g.firstVisibleRow, g.visibleRowCount,
                                  g.textWidth};
            if (moveEditorCursorRows(app.editor, area, app.overlay.overlayKind != OverlayKind::None,
                                     amount)) {
                app.pointer.editorAutoscroll = 0;
                wantFrame(app);
                return;
            }
        }
    }
    scrollTranscriptLines(app, amount);
    if (now - app.pointer.lastWheelRenderMs < kMouseRenderThrottleMs) {
        app.pointer.wheelPending = true;
        return;
    }
    app.pointer.lastWheelRenderMs = now;
    app.pointer.wheelPending = false;
    wantFrame(app);
}

void handleMouse(InteractiveApp& ia, const KeyEvent& key) {
    App& app = ia.app;
    PointerState& pointer = app.pointer;
    const int64_t now = app.nowMs();
    // A drag whose release never arrived ends before anything else the pointer does.
    if (key.code == KeyCode::Wheel || key.code == KeyCode::MouseClick ||
        key.code == KeyCode::MouseMove)
        endSelectionDrag(ia);
    switch (key.code) {
    case KeyCode::Wheel:
        handleWheel(ia, key);
        return;
    case KeyCode::MouseClick: {
        const bool repeat = key.column == pointer.lastPressColumn &&
                            key.row == pointer.lastPressRow && pointer.clickCount > 0 &&
                            now - pointer.lastPressMs <= 500;
        pointer.clickCount = repeat ? (pointer.clickCount >= 3 ? 1 : pointer.clickCount + 1) : 1;
        pointer.lastPressMs = now;
        pointer.lastPressColumn = key.column;
        pointer.lastPressRow = key.row;
        handleMousePress(ia, key.column, key.row, std::max(pointer.clickCount, key.clicks));
        wantFrame(app);
        return;
    }
    case KeyCode::MouseDrag: {
        const bool changed = continueMouseDrag(app, key.column, key.row);
        const bool due = now - pointer.lastDragRenderMs >= kMouseRenderThrottleMs;
        if (changed && !due) {
            pointer.dragPending = true;
            return;
        }
        if (changed || (pointer.dragPending && due)) {
            pointer.lastDragRenderMs = now;
            pointer.dragPending = false;
            wantFrame(app);
        }
        return;
    }
    case KeyCode::MouseMove:
        if (updateHoverTarget(ia, key.column, key.row))
            wantFrame(app);
        return;
    case KeyCode::MouseRelease:
        handleMouseRelease(ia, key.column, key.row);
        wantFrame(app);
        return;
    default:
        return;
    }
}

// ---- Overlays -------------------------------------------------------------------------------

void closeCompletion(InteractiveApp& ia);

// Enter on a command row: the line it runs, the row's name, or for a command that takes an
// argument the editor's text once the row completed it (the list then stays for the argument).
// None without a selected row.
std::optional<std::string> takeCommandRow(InteractiveApp& ia) {
    OverlayLists& lists = ia.app.overlay;
    if (lists.selectedIndex >= lists.selectorRows.size())
        return std::nullopt;
    const std::string name = lists.selectorRows[lists.selectedIndex].label;
    if (!commandTakesArgument(name)) {
        editorClear(ia.app.editor);
        closeCompletion(ia);
        return name;
    }
    CompletionContext context = ia.completionContext();
    completeCommandRow(context);
    return editorGetText(ia.app.editor);
}

// Enter on a command row. True when the command asks to quit.
bool confirmCommandRow(InteractiveApp& ia) {
    const std::optional<std::string> line = takeCommandRow(ia);
    if (!line)
        return false;
    updateCompletions(ia);
    return runSlashCommand(ia, *line);
}

enum class OverlayOutcome { Done, ToEditor, Quit };

OverlayOutcome completionKeys(InteractiveApp& ia, const KeyEvent& key) {
    const KeyBindings& b = ia.keyBindings;
    OverlayLists& lists = ia.app.overlay;
    const bool paths = lists.overlayKind == OverlayKind::Paths;
    CompletionContext context = ia.completionContext();
    if (matchKeyAction(b, key, KeyAction::MenuUp) || matchKeyAction(b, key, KeyAction::MenuDown)) {
        std::lock_guard lock(ia.app.uiLock);
        moveSelectionWrapping(lists, matchKeyAction(b, key, KeyAction::MenuUp) ? -1 : 1);
        return OverlayOutcome::Done;
    }
    if (matchKeyAction(b, key, KeyAction::MenuClose)) {
        std::lock_guard lock(ia.app.uiLock);
        dismissCompletion(context);
        return OverlayOutcome::Done;
    }
    if (matchKeyAction(b, key, KeyAction::MenuConfirm)) {
        if (paths) {
            std::lock_guard lock(ia.app.uiLock);
            acceptPathCompletion(context);
            return OverlayOutcome::Done;
        }
        const bool quit = confirmCommandRow(ia);
        updateCompletions(ia);
        return quit ? OverlayOutcome::Quit : OverlayOutcome::Done;
    }
    if (matchKeyAction(b, key, KeyAction::MenuTab)) {
        std::lock_guard lock(ia.app.uiLock);
        if (paths)
            acceptPathCompletion(context);
        else
            completeCommandRow(context);
        updateCompletions(ia);
        return OverlayOutcome::Done;
    }
    if (key.code == KeyCode::PageUp || key.code == KeyCode::PageDown) {
        std::lock_guard lock(ia.app.uiLock);
        moveSelectionByPage(lists, key.code == KeyCode::PageUp ? -1 : 1);
        return OverlayOutcome::Done;
    }
    return OverlayOutcome::ToEditor;
}

OverlayOutcome overlayKeys(InteractiveApp& ia, const LoopEvent& event) {
    const OverlayKind kind = ia.app.overlay.overlayKind;
    if (kind == OverlayKind::SlashCommands || kind == OverlayKind::Paths)
        return completionKeys(ia, event.key);
    if (kind == OverlayKind::Sessions) {
        sessionListKey(ia, event.key);
        return OverlayOutcome::Done;
    }
    return fullOverlayKeys(ia, event) ? OverlayOutcome::Done : OverlayOutcome::Quit;
}

// ---- The editor -----------------------------------------------------------------------------

bool clearSelection(App& app) {
    std::lock_guard lock(app.uiLock);
    const bool editorSelection = getEditorSelectionRange(app.editor).has_value();
    const bool dragSelection =
        app.pointer.selectionDragActive && app.pointer.transcriptSelection.active;
    if (!editorSelection && !dragSelection && !app.pointer.transcriptSelection.active)
        return false;
    app.pointer.transcriptSelection = {};
    app.pointer.selectionDragActive = false;
    {
        auto editorLock = lockEditor(app.editor);
        app.editor.selAnchor.reset();
        app.editor.selHead.reset();
    }
    wantFrame(app);
    return true;
}

bool isAltEnter(const KeyEvent& key) {
    return key.code == KeyCode::Key && key.alt && key.ch == '\r';
}

// False when the loop must end.
bool editorKeys(InteractiveApp& ia, KeyEvent key) {
    App& app = ia.app;
    const KeyBindings& b = ia.keyBindings;
    const bool noListOverlay = !isListOverlay(app.overlay.overlayKind);
    const bool escape = key.code == KeyCode::Escape;
    if (escape && noListOverlay && clearSelection(app))
        return true;
    if (!escape) {
        // Queued texts come back whenever there are any, not only while busy.
        if (key.code == KeyCode::AltUp && !app.compactionRunning && restoreQueuedToEditor(ia))
            return true;
        if (app.compactionRunning) {
            const bool followUp = isAltEnter(key);
            if (matchKeyAction(b, key, KeyAction::Submit) || followUp) {
                const std::string text = editorGetText(app.editor);
                if (!text.empty()) {
                    addToPromptHistory(app.editor, text);
                    queueMessageAfterCompaction(ia, text, followUp);
                }
                return true;
            }
        } else {
            ia.lastEscapeAtMs = 0;
        }
    } else {
        if (app.busy) {
            if (!app.compactionRunning)
                restoreQueuedToEditor(ia);
            requestAbort(*ia.app.agent);
            return true;
        }
        if (app.compactionRunning) {
            requestAbort(*ia.app.agent);
            return true;
        }
        if (app.overlay.overlayKind == OverlayKind::None && !editorHasText(app) &&
            ia.settings.doubleEscape != DoubleEscapeTarget::None) {
            const int64_t now = app.nowMs();
            if (ia.lastEscapeAtMs != 0 && now - ia.lastEscapeAtMs < kDoubleEscapeMs) {
                ia.lastEscapeAtMs = 0;
                if (ia.settings.doubleEscape == DoubleEscapeTarget::Tree)
                    (void)openTreeView(ia);
                else
                    openForkSelector(ia);
                requestRender(app);
                return true;
            }
            ia.lastEscapeAtMs = now;
        }
    }

    // Which key the editor sees: a line break, a submit, or the key itself.
    if (matchKeyAction(b, key, KeyAction::Newline)) {
        key = KeyEvent::of(KeyCode::ShiftEnter);
    } else if (matchKeyAction(b, key, KeyAction::Submit) || isAltEnter(key)) {
        key = KeyEvent::of(KeyCode::Enter);
    } else if (key.code == KeyCode::Enter &&
               !matchKeyAction(b, KeyEvent::of(KeyCode::Enter), KeyAction::Submit)) {
        key = KeyEvent::of(KeyCode::ShiftEnter);
    }
    if (editorHandleKey(app.editor, key) && !submitPrompt(ia))
        return false;
    updateCompletions(ia);
    if (app.compactionRunning)
        wantFrame(app);
    else
        requestRender(app);
    return true;
}

// ---- The find bar ---------------------------------------------------------------------------

void findBarKeys(InteractiveApp& ia, const LoopEvent& event) {
    App& app = ia.app;
    const KeyBindings& b = ia.keyBindings;
    if (matchKeyAction(b, event.key, KeyAction::SearchNext)) {
        app.navigation.search.pendingNavigation = kSearchNext;
    } else if (matchKeyAction(b, event.key, KeyAction::SearchPrevious)) {
        app.navigation.search.pendingNavigation = kSearchPrevious;
    } else if (matchKeyAction(b, event.key, KeyAction::SearchClose)) {
        std::lock_guard lock(app.uiLock);
        closeTranscriptSearch(app.navigation.search);
    } else {
        std::lock_guard lock(app.uiLock);
        transcriptSearchEditKey(app, event.key);
    }
    requestRender(app);
}

// ---- During a run ---------------------------------------------------------------------------
//
// The run's rules, in this order: the commands of the run's fixed keys (interrupting, scrolling,
// pasting), the pointer, the overlays a run serves, the editor, the commands whose keys give way
// to those overlays (a follow-up, the queued texts back); every other event is held for the loop
// after the run. A rule that changed the screen asks for a frame, which the loop draws at the end
// of the pass, without copying the footer's figures from the working agent.

void holdForAfterRun(InteractiveApp& ia, const LoopEvent& event) {
    ia.run.held.push_back(event);
}

void resetCompletionCache(InteractiveApp& ia) {
    ia.app.overlay.completion.completionText.reset();
}

void closeCompletion(InteractiveApp& ia) {
    ia.app.overlay.overlayKind = OverlayKind::None;
    ia.app.overlay.selectorRows.clear();
    resetCompletionCache(ia);
}

// A slash command typed or chosen during a run; one asking to quit ends the run, then the loop.
void runCommandLineDuringRun(InteractiveApp& ia, std::string_view line) {
    if (runBusySlashCommand(ia, line)) {
        ia.quitRequested = true;
        if (ia.app.agent)
            requestAbort(*ia.app.agent);
    }
}

// False when the command did not use the key.
bool runKeyCommandDuringRun(InteractiveApp& ia, CommandId id, const LoopEvent& event) {
    if (runCommand(ia, id, event.paste) == CommandEnd::Unused)
        return false;
    requestRender(ia.app);
    return true;
}

// The wheel scrolls the transcript wherever the pointer is, and a press is a single click.
void pointerDuringRun(InteractiveApp& ia, const KeyEvent& key) {
    App& app = ia.app;
    bool frame = false;
    switch (key.code) {
    case KeyCode::Wheel: {
        const int direction = key.wheelDown ? 1 : -1;
        const int64_t rows = wheelRows(app.pointer.wheel, static_cast<double>(app.nowMs()),
                                       direction, ia.settings.wheelScrollLines);
        scrollTranscriptLines(app, direction * rows);
        frame = true;
        break;
    }
    case KeyCode::MouseRelease:
        frame = handleMouseRelease(ia, key.column, key.row);
        break;
    case KeyCode::MouseDrag:
        frame = continueMouseDrag(app, key.column, key.row);
        break;
    case KeyCode::MouseMove:
        frame = updateHoverTarget(ia, key.column, key.row);
        break;
    case KeyCode::MouseClick:
        handleMousePress(ia, key.column, key.row, 1);
        frame = true;
        break;
    default:
        break;
    }
    if (frame)
        wantFrame(app);
}

// The command completion during a run: false when the key goes on to the editor.
bool completionKeysDuringRun(InteractiveApp& ia, const KeyEvent& key) {
    OverlayLists& lists = ia.app.overlay;
    const KeyBindings& b = ia.keyBindings;
    if (matchKeyAction(b, key, KeyAction::MenuUp) || matchKeyAction(b, key, KeyAction::MenuDown)) {
        std::lock_guard lock(ia.app.uiLock);
        moveSelectionWrapping(lists, matchKeyAction(b, key, KeyAction::MenuUp) ? -1 : 1);
        return true;
    }
    if (matchKeyAction(b, key, KeyAction::MenuClose)) {
        std::lock_guard lock(ia.app.uiLock);
        closeCompletion(ia);
        return true;
    }
    if (matchKeyAction(b, key, KeyAction::MenuTab)) {
        std::lock_guard lock(ia.app.uiLock);
        CompletionContext context = ia.completionContext();
        completeCommandRow(context);
        resetCompletionCache(ia);
        updateCompletions(ia);
        return true;
    }
    if (!matchKeyAction(b, key, KeyAction::MenuConfirm))
        return false;
    std::optional<std::string> command;
    {
        std::lock_guard lock(ia.app.uiLock);
        command = takeCommandRow(ia);
        if (!command)
            return true;
        closeCompletion(ia);
    }
    if (command && !command->empty())
        runCommandLineDuringRun(ia, *command);
    return true;
}

// The overlays a run serves take their keys first; false when the key goes on. The model and
// thinking selectors are served as at idle (their filter text is theirs, never a steering
// message, and a choice applies from the run's next request); the other overlays wait for the
// loop and keys act as if they were closed.
bool overlayKeysDuringRun(InteractiveApp& ia, const LoopEvent& event) {
    const OverlayKind kind = ia.app.overlay.overlayKind;
    if (kind == OverlayKind::Models || kind == OverlayKind::ThinkingLevel) {
        (void)modelOverlayKeys(ia, event);
        return true;
    }
    return kind == OverlayKind::SlashCommands && completionKeysDuringRun(ia, event.key);
}

// Enter queues the editor's text as steering, or runs the slash command it holds. A trailing
// backslash is no line break here, and the text does not go into the prompt history.
void submitDuringRun(InteractiveApp& ia) {
    std::string text;
    {
        std::lock_guard lock(ia.app.uiLock);
        text = editorGetText(ia.app.editor);
        if (text.empty())
            return;
        editorClear(ia.app.editor);
        closeCompletion(ia);
    }
    if (text.starts_with("/"))
        runCommandLineDuringRun(ia, text);
    else if (ia.app.agent)
        enqueueSteering(*ia.app.agent, text);
}

void dispatchDuringRun(InteractiveApp& ia, const LoopEvent& event) {
    const KeyEvent& key = event.key;
    if (const CommandEntry* command = findRunKeyCommand(key, false)) {
        if (!runKeyCommandDuringRun(ia, command->id, event))
            holdForAfterRun(ia, event);
        return;
    }
    if (isPointerCode(key.code)) {
        pointerDuringRun(ia, key);
        return;
    }
    if (overlayKeysDuringRun(ia, event)) {
        wantFrame(ia.app);
        return;
    }
    if (isEditorKeyDuringRun(key)) {
        if (key.code == KeyCode::Enter) {
            submitDuringRun(ia);
        } else {
            std::lock_guard lock(ia.app.uiLock);
            editorHandleKey(ia.app.editor, key);
            resetCompletionCache(ia);
            updateCompletions(ia);
        }
        wantFrame(ia.app);
        return;
    }
    const CommandEntry* command = findRunKeyCommand(key, true);
    if (!command || !runKeyCommandDuringRun(ia, command->id, event))
        holdForAfterRun(ia, event);
}

} // namespace

void restoreTerminal(InteractiveApp& ia) {
    // A reply the decoder has taken is owed no more, though the loop has not acted on it yet.
    if (std::exchange(ia.input.deviceAttributesPending, false))
        ia.console.deviceAttributesArrived();
    ia.console.restore(&ia.app.render.frameWriter.state());
}

void setUpTerminalAgain(InteractiveApp& ia) {
    ia.console.setUp();
    {
        std::lock_guard lock(ia.app.uiLock);
        ia.app.render.frameWriter.state().forgetForRefresh();
    }
    updateCompletions(ia);
    requestRender(ia.app);
}

namespace {

bool redrawAfterStop(InteractiveApp& ia, Console::Resume resume) {
    if (resume == Console::Resume::Nothing)
        return false;
    {
        std::lock_guard lock(ia.app.uiLock);
        ia.app.render.frameWriter.state().forgetForRefresh();
    }
    if (resume == Console::Resume::StopDiscarded)
        addGreyNote(ia, kSuspendUnavailableNote);
    return true;
}

} // namespace

bool resumeAfterStop(InteractiveApp& ia) {
    return redrawAfterStop(ia, ia.console.resumeAfterStop(&ia.app.render.frameWriter.state()));
}

bool suspendForShell(InteractiveApp& ia) {
    return redrawAfterStop(ia, ia.console.suspend(&ia.app.render.frameWriter.state()));
}

void jumpToUserMessage(InteractiveApp& ia, bool forwards) {
    App& app = ia.app;
    {
        std::lock_guard lock(app.uiLock);
        std::vector<bool> hidden(app.transcript.texts.size(), false);
        if (app.view.hideThinking)
            for (uint64_t i : app.transcript.thinkingEntries)
                if (i < hidden.size())
                    hidden[i] = true;
        std::vector<bool> user(app.transcript.texts.size(), false);
        for (uint64_t i : app.transcript.userEntries)
            if (i < user.size())
                user[i] = true;
        const uint64_t offset = app.navigation.scroll.offset;
        std::optional<uint64_t> target;
        uint64_t rows = 0;
        for (size_t i = 0; i < app.transcript.texts.size(); ++i) {
            if (user[i]) {
                const uint64_t row = rows + 1;
                if (forwards && row > offset && !target)
                    target = row;
                if (!forwards && row < offset)
                    target = row;
            }
            if (!hidden[i])
                rows += std::count(app.transcript.texts[i].begin(), app.transcript.texts[i].end(),
                                   '\n') +
                        1;
        }
        if (target)
            setScrollOffset(app.navigation.scroll, *target, false, true, app.nowMs());
    }
    requestRender(app);
}

void openExternalEditor(InteractiveApp& ia) {
    const Io& io = ia.app.io;
    std::string program = "vi";
    for (const char* name : {"EDITOR", "VISUAL"}) {
        const std::optional<std::string> value = io.getEnv(name);
        if (value && !value->empty() && value->size() <= 2048) {
            program = *value;
            break;
        }
    }
    // A private file (0600, unpredictable name) rather than a fixed name in a shared folder.
    auto file = createPrivateFile(privateTempFolder(), "vesk-prompt-", ".md");
    if (!file) {
        requestRender(ia.app);
        return;
    }
    const std::string text = editorGetText(ia.app.editor);
    const bool written = writeAllFd(file->fd, text);
    closeFile(file->fd);
    if (!written) {
        (void)removeFile(file->path);
        requestRender(ia.app);
        return;
    }
    restoreTerminal(ia);
    const Result<int> ran = runForegroundProgram({program, file->path});
    if (!ran) {
        addNote(ia, "\x1b[91mfailed to launch editor\x1b[0m");
    } else if (auto back = readRegularFile(file->path, kEditorTextLimit)) {
        const std::string_view edited = trimTrailing(*back, "\n\r ");
        std::lock_guard lock(ia.app.uiLock);
        editorSetText(ia.app.editor, edited);
    }
    (void)removeFile(file->path);
    setUpTerminalAgain(ia);
}

namespace {

// A command with a word runs as if the word were typed; false when the loop must end.
bool runKeyCommand(InteractiveApp& ia, const CommandEntry& command, const LoopEvent& event) {
    if (!command.word.empty())
        return !runSlashCommand(ia, command.word);
    return !runCommandAndRender(ia, command.id, event.paste);
}

} // namespace

bool dispatchEvent(InteractiveApp& ia, LoopEvent& event) {
    if (ia.run.active) {
        dispatchDuringRun(ia, event);
        return true;
    }
    App& app = ia.app;
    const KeyEvent& key = event.key;

    // The pointer acts where it points, the find panel's hints and the wheel included; only
    // keys go to the find bar's field.
    if (isPointerCode(key.code)) {
        handleMouse(ia, key);
        return true;
    }
    if (app.navigation.search.isOpen) {
        findBarKeys(ia, event);
        return true;
    }
    if (const CommandEntry* command = findKeyCommand(ia.keyBindings, key, app.overlay.overlayKind))
        return runKeyCommand(ia, *command, event);
    if (app.overlay.overlayKind == OverlayKind::None && key.code == KeyCode::Tab) {
        ia.app.overlay.completion.lastAcceptedPath.reset();
        updateCompletions(ia);
        if (app.overlay.overlayKind == OverlayKind::Paths) {
            requestRender(app);
            return true;
        }
    }
    if (app.overlay.overlayKind != OverlayKind::None) {
        switch (overlayKeys(ia, event)) {
        case OverlayOutcome::Quit:
            return false;
        case OverlayOutcome::Done:
            requestRender(app);
            return true;
        case OverlayOutcome::ToEditor:
            break;
        }
    }
    return editorKeys(ia, key);
}

} // namespace vesk
