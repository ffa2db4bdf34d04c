/*
 * Serves the terminal while a run's work goes on: runServingTerminal starts the work on a worker
 * thread, and this thread loops in serveDuringRun, waiting on the console and the wake channel,
 * drawing animation and key frames. RunInputHandler cuts the read bytes into sequences with
 * loopSequenceLength. It keeps pastes whole and interrupts on Ctrl+C, a lone Escape or a kitty
 * Escape report. It edits the prompt, scrolls, handles the mouse, the model and thinking selectors
 * and command completion. Other keys go to ia.handOver (under inputLock), which releaseHeldKeys
 * appends to the loop's input buffer after the run. UI state changes under app.uiLock.
 */
#include "interactive/input_thread.h"

#include <algorithm>

#include "agent/agent.h"
#include "interactive/busy_animation.h"
#include "interactive/input_decoder.h"
#include "interactive/message_queues.h"
#include "interactive/prompt_run.h"
#include "interactive/wheel.h"
#include "terminal/key_decoder.h"
#include "terminal/terminal_replies.h"
#include "views/mouse_drag.h"
#include "views/screen.h"
#include "views/transcript_items.h"
#include "views/transcript_scroll.h"
#include "widgets/editor/editor_keys.h"

namespace vesk {

namespace {

// Cap on buffered unfinished bytes outside a paste (feed clears them when appending would pass
// it); also the size of each read.
constexpr size_t kPendingLimit = 4096;
// Input silence after which an unfinished sequence is settled by quiet().
constexpr int64_t kQuietMs = 100;

// Takes uiLock because the clipboard thread calls this beside the serving thread.
void render(App& app) {
    std::lock_guard lock(app.uiLock);
    renderScreen(app);
}

void resetCompletionCache(InteractiveApp& ia) {
    ia.app.overlay.completion.completionText.reset();
}

void closeCompletion(InteractiveApp& ia) {
    ia.app.overlay.overlayKind = OverlayKind::None;
    ia.app.overlay.selectorRows.clear();
    resetCompletionCache(ia);
}

} // namespace

// Keys that edit the prompt during a run; a plain Key counts only without Ctrl or Alt, so chords
// fall through to the checks after the editor in handleToken.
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

// Returns whether a frame should be drawn. Complete sequences are taken from the front; an
// unfinished one stays in pending_ for the next read or quiet(). Example: pending "\x1b[" plus a
// read of "A" gives the three-byte CSI "\x1b[A". Outside a paste an overflow drops the old bytes;
// inside one nothing is dropped.
bool RunInputHandler::feed(std::string_view bytes) {
    if (!pasting_ && pending_.size() + bytes.size() > kPendingLimit)
        pending_.clear();
    pending_.append(bytes);
    bool renderWanted = false;
    size_t at = 0;
    while (at < pending_.size()) {
        const std::string_view rest = std::string_view(pending_).substr(at);
        if (pasting_) {
            // A paste arrives as one piece however the reads cut it: only its end marker counts,
            // and its line breaks never submit.
            pasteInputAtMs_ = ia_.app.nowMs();
            const PasteScan scan = scanPaste(rest);
            paste_.append(rest.substr(0, scan.textBytes));
            at += scan.consumed;
            // A tail that may begin the end marker stays in pending_ until the next read completes
            // or refutes it.
            if (!scan.ended)
                break;
            finishPaste();
            renderWanted = true;
            continue;
        }
        const size_t n = loopSequenceLength(rest);
        if (n == 0)
            break;
        renderWanted |= handleToken(rest.substr(0, n));
        at += n;
    }
    // Consumed bytes are erased once, after the loop, so `rest` views stay valid inside it.
    pending_.erase(0, at);
    return renderWanted;
}

// Returns true only when a lone Escape interrupted; serveDuringRun then stops reading the
// terminal.
bool RunInputHandler::quiet() {
    if (pasting_) {
        // A pause inside a paste does not end it; a paste whose end marker never comes does,
        // after a long silence, into the editor.
        if (ia_.app.nowMs() - pasteInputAtMs_ < kPasteSilenceMs)
            return false;
        // Bytes still pending when the silence ends belong to the paste.
        paste_.append(pending_);
        pending_.clear();
        finishPaste();
        return false;
    }
    if (pending_ == "\x1b") {
        pending_.clear();
        interrupt();
        return true;
    }
    // Any other unfinished sequence is dropped.
    pending_.clear();
    return false;
}

// Puts queued messages back into the editor and asks the agent to abort.
void RunInputHandler::interrupt() {
    restoreQueuedToEditor(ia_);
    requestAbort(*ia_.app.agent);
}

// An empty paste leaves the editor untouched.
void RunInputHandler::finishPaste() {
    pasting_ = false;
    std::string text = pastedText(paste_);
    paste_.clear();
    if (text.empty())
        return;
    std::lock_guard lock(ia_.app.uiLock);
    editorPasteText(ia_.app.editor, text);
}

// Keys the run does not serve are kept, in order, for the loop to decode after the run.
void RunInputHandler::handOver(std::string_view token) {
    std::lock_guard lock(ia_.inputLock);
    ia_.handOver.append(token);
}

// Returns whether a frame is wanted. Terminal replies are dropped before key decoding, so a cursor
// report is never taken for a key.
bool RunInputHandler::handleToken(std::string_view token) {
    if (token == kPasteStart) {
        pasting_ = true;
        paste_.clear();
        pasteInputAtMs_ = ia_.app.nowMs();
        return false;
    }
    if (parseCursorPositionReport(token).valid)
        return false;
    if (parseKittyFlagsReport(token) || isDeviceAttributesReply(token))
        return false;
    // Ctrl+C, or an ESC that loopSequenceLength cut alone because another ESC followed.
    if (token == "\x03" || token == "\x1b") {
        interrupt();
        return false;
    }
    if (isKittyEscapeReport(token)) {
        // A report with no ':' between its first three bytes and its last interrupts; one carrying
        // ':' is dropped without interrupting.
        if (token.substr(3, token.size() - 4).find(':') == std::string_view::npos)
            interrupt();
        return false;
    }

    const std::optional<KeyEvent> decoded = parseKeySequence(token, ia_.console.decoderSwitches());
    if (decoded && decoded->code == KeyCode::Key && decoded->ch == 'v' && decoded->ctrl &&
        !decoded->alt) {
        // Only one clipboard paste runs at a time: Ctrl+V while the thread is still joinable is
        // ignored. runServingTerminal joins it after the work ends.
        if (!ia_.clipboardThread.joinable() && ia_.services.pasteFromClipboard) {
            InteractiveApp& ia = ia_;
            (void)ia.app.io.startThread(
                ia.clipboardThread,
                [&ia] {
                    ia.app.snapshotSuppressed = true;
                    ia.services.pasteFromClipboard(ia);
                    ia.app.snapshotSuppressed = false;
                    render(ia.app);
                },
                kWorkerStackBytes);
        }
        return false;
    }
    if (token.starts_with("\x1b[<"))
        return handleMouse(token);
    // Page keys and Ctrl+Home/End scroll the transcript only when they came as CSI sequences.
    if (decoded && token.starts_with("\x1b[")) {
        switch (decoded->code) {
        case KeyCode::PageUp:
            scrollTranscriptLines(ia_.app, -transcriptPageRows(ia_.app));
            return true;
        case KeyCode::PageDown:
            scrollTranscriptLines(ia_.app, transcriptPageRows(ia_.app));
            return true;
        case KeyCode::CtrlEnd: {
            std::lock_guard lock(ia_.app.uiLock);
            scrollToBottom(ia_.app.transcriptScroll, ia_.app.nowMs());
            return true;
        }
        case KeyCode::CtrlHome: {
            std::lock_guard lock(ia_.app.uiLock);
            scrollToTop(ia_.app.transcriptScroll, ia_.app.nowMs());
            return true;
        }
        default:
            break;
        }
    }
    if (!decoded) {
        handOver(token);
        return false;
    }
    const KeyEvent& key = *decoded;
    bool handled = false;
    // Overlays come first; `handled` tells whether they took the key.
    const bool overlayRender = handleOverlayKey(key, handled);
    if (handled)
        return overlayRender;

    if (isEditorKeyDuringRun(key)) {
        // Enter submits; other edits refresh the completion list under uiLock.
        if (key.code == KeyCode::Enter) {
            submit();
            return true;
        }
        std::lock_guard lock(ia_.app.uiLock);
        editorHandleKey(ia_.app.editor, key);
        resetCompletionCache(ia_);
        updateCompletions(ia_);
        return true;
    }
    // Alt+Enter queues the editor text as a follow-up.
    if (key.code == KeyCode::Key && key.alt && key.ch == '\r') {
        followUp();
        return true;
    }
    const bool altUp = key.code == KeyCode::AltUp ||
                       (key.code == KeyCode::Key && key.alt && !key.ctrl && key.ch == 'v');
    // With nothing to restore, Alt+Up and Alt+V are handed over like any other key.
    if (altUp && restoreQueuedToEditor(ia_))
        return true;
    handOver(token);
    return false;
}

// SGR button code: the low two bits name the button, 64 marks the wheel, 32 motion. Example: 65 is
// the wheel with button 1, scrolling down by wheelRows.
bool RunInputHandler::handleMouse(std::string_view token) {
    const MouseReport m = parseSgrMouse(token);
    if (!m.valid)
        return false;
    const uint64_t button = m.buttonCode & 3;
    if (m.buttonCode & 64) {
        if (button > 1)
            return false;
        const int direction = button == 0 ? -1 : 1;
        const int64_t rows = wheelRows(ia_.app.pointer.wheel, static_cast<double>(ia_.app.nowMs()),
                                       direction, ia_.settings.wheelScrollLines);
        scrollTranscriptLines(ia_.app, direction * rows);
        return true;
    }
    // Only a left-button release is served.
    if (m.release)
        return button == 0 && ia_.services.mouseRelease && ia_.services.mouseRelease(ia_, m.column, m.row);
    // Motion: with the left button it continues a drag; button 3 (no button held) is hover.
    if (m.buttonCode & 32) {
        if (button == 0)
            return continueMouseDrag(ia_.app, m.column, m.row);
        if (button == 3)
            return ia_.services.mouseHover && ia_.services.mouseHover(ia_, m.column, m.row);
        return false;
    }
    // A left press, with a click count of 1.
    if (button == 0 && ia_.services.mousePress)
        return ia_.services.mousePress(ia_, m.column, m.row, 1);
    return false;
}

// Sets `handled` when the overlay owns the key; the return says whether to draw.
bool RunInputHandler::handleOverlayKey(const KeyEvent& key, bool& handled) {
    const OverlayKind kind = ia_.app.overlay.overlayKind;
    if (kind == OverlayKind::Models || kind == OverlayKind::ThinkingLevel) {
        // The model and thinking selectors are served as at idle: their filter text is theirs,
        // never a steering message, and a choice applies from the run's next request.
        handled = true;
        if (ia_.services.overlayKeys) {
            ia_.app.snapshotSuppressed = true;
            (void)ia_.services.overlayKeys(ia_, LoopEvent{key, {}});
            ia_.app.snapshotSuppressed = false;
        }
        return true;
    }
    // The command completion is served too; the other overlays wait for the loop.
    if (kind != OverlayKind::SlashCommands)
        return false;
    OverlayLists& lists = ia_.app.overlay;
    const KeyBindings& b = ia_.keyBindings;
    handled = true;
    if (matchKeyAction(b, key, KeyAction::MenuUp)) {
        std::lock_guard lock(ia_.app.uiLock);
        moveSelectionWrapping(lists, -1);
        return true;
    }
    if (matchKeyAction(b, key, KeyAction::MenuDown)) {
        std::lock_guard lock(ia_.app.uiLock);
        moveSelectionWrapping(lists, 1);
        return true;
    }
    if (matchKeyAction(b, key, KeyAction::MenuClose)) {
        std::lock_guard lock(ia_.app.uiLock);
        closeCompletion(ia_);
        return true;
    }
    if (matchKeyAction(b, key, KeyAction::MenuTab)) {
        std::lock_guard lock(ia_.app.uiLock);
        CompletionContext context = ia_.completionContext();
        completeCommandRow(context);
        resetCompletionCache(ia_);
        updateCompletions(ia_);
        return true;
    }
    // An out-of-range selection swallows the key. A command taking an argument is completed into
    // the editor and that text runs; otherwise the bare name runs. The command runs outside
    // uiLock; a true result ends the session by aborting the run.
    if (matchKeyAction(b, key, KeyAction::MenuConfirm)) {
        std::string command;
        {
            std::lock_guard lock(ia_.app.uiLock);
            if (lists.selectedIndex >= lists.selectorRows.size())
                return true;
            const std::string name = lists.selectorRows[lists.selectedIndex].label;
            if (commandTakesArgument(name)) {
                CompletionContext context = ia_.completionContext();
                completeCommandRow(context);
                closeCompletion(ia_);
                command = editorGetText(ia_.app.editor);
            } else {
                editorClear(ia_.app.editor);
                closeCompletion(ia_);
                command = name;
            }
        }
        if (!command.empty() && runBusySlashCommand(ia_, command)) {
            ia_.quitRequested = true;
            requestAbort(*ia_.app.agent);
        }
        return true;
    }
    handled = false;
    return false;
}

// An empty editor does nothing. A slash command runs at once and may quit; other text is queued as
// steering for the agent.
void RunInputHandler::submit() {
    std::string text;
    {
        std::lock_guard lock(ia_.app.uiLock);
        text = editorGetText(ia_.app.editor);
        if (text.empty())
            return;
        editorClear(ia_.app.editor);
        closeCompletion(ia_);
    }
    if (text.starts_with("/")) {
        if (runBusySlashCommand(ia_, text)) {
            ia_.quitRequested = true;
            requestAbort(*ia_.app.agent);
        }
    } else if (ia_.app.agent) {
        enqueueSteering(*ia_.app.agent, text);
    }
}

// The note is added after uiLock is released.
void RunInputHandler::followUp() {
    std::string text;
    {
        std::lock_guard lock(ia_.app.uiLock);
        text = editorGetText(ia_.app.editor);
        if (text.empty())
            return;
        if (ia_.app.agent)
            enqueueFollowUp(*ia_.app.agent, text);
        editorClear(ia_.app.editor);
    }
    addNote(ia_, "\x1b[90m[follow-up queued \xe2\x80\x94 alt+up to restore]\x1b[0m");
}

// Held bytes beyond the room left in the loop's buffer are dropped; the hand-over is cleared
// either way.
void releaseHeldKeys(InteractiveApp& ia) {
    std::lock_guard lock(ia.inputLock);
    const size_t room = InputState::kCapacity - ia.input.length;
    ia.input.append(std::string_view(ia.handOver).substr(0, room));
    ia.handOver.clear();
}

namespace {

// The loop's thread while `done` is unset: one wait on the terminal and the wake channel at a
// time, until the next animation frame or, while the rest of a sequence or a paste's silence
// waits, the quiet time after the last input. Keys draw their frame at once; what other threads
// change waits for the next animation frame.
void serveDuringRun(InteractiveApp& ia, const std::atomic<bool>& done) {
    App& app = ia.app;
    RunInputHandler handler(ia);
    bool reading = true;
    int64_t lastInputMs = app.nowMs();
    char chunk[kPendingLimit];
    while (!done.load(std::memory_order_acquire)) {
        // While bytes or a paste wait, the wake-up comes no later than the quiet time, so quiet()
        // gets its turn.
        int64_t dueMs = animationDeadline(ia);
        const bool waitsForQuiet = !handler.pending().empty() || handler.pasting();
        if (reading && waitsForQuiet)
            dueMs = std::min(dueMs, lastInputMs + kQuietMs);
        const int timeoutMs = waitMsUntil(dueMs, app.nowMs());
        size_t n = 0;
        if (reading) {
            if (ia.console.waitForInputOrWake(timeoutMs, ia.wake) == InputWait::Ready)
                n = ia.console.readReady(chunk, sizeof chunk, 'w');
            // After input ends only the wake channel is waited on, until the work finishes.
            if (ia.console.inputClosed())
                reading = false; // the run goes on; the loop sees the end after it
        } else {
            (void)ia.wake.wait(timeoutMs);
        }
        const int64_t now = app.nowMs();
        bool frame = false;
        if (ia.console.takeResize()) {
            std::lock_guard lock(app.uiLock);
            frame = handleConsoleResize(app);
        }
        if (n > 0) {
            lastInputMs = now;
            frame |= handler.feed(std::string_view(chunk, n));
        }
        // After a lone Escape the keys wait in the terminal for the loop, as they would after
        // the run.
        if (reading && n == 0 && now - lastInputMs >= kQuietMs && handler.quiet())
            reading = false;
        applyPostedAgentOutput(ia);
        // When animateIfDue reports true, the round ends without the render below.
        if (animateIfDue(ia))
            continue;
        if (frame || app.frameWanted.exchange(false)) {
            std::lock_guard lock(app.uiLock);
            renderScreen(app);
        }
    }
}

} // namespace

// The worker sets `done` and posts the wake channel so serveDuringRun's wait ends at once. If the
// thread cannot start, the work runs here and the terminal is not served.
void runServingTerminal(InteractiveApp& ia, const std::function<void()>& work) {
    App& app = ia.app;
    if (app.agent)
        clearAbortRequest(*app.agent);
    {
        std::lock_guard lock(ia.inputLock);
        ia.handOver.clear();
    }
    std::atomic<bool> done{false};
    StackThread worker;
    const auto started = app.io.startThread(
        worker,
        [&] {
            work();
            done.store(true, std::memory_order_release);
            ia.wake.post();
        },
        kWorkerStackBytes);
    if (!started) {
        work();
        return;
    }
    // Frames asked for meanwhile come with the animation frames; this thread draws them.
    const WakeChannel* previousWake = app.drawingWake.exchange(&ia.wake);
    const std::thread::id previousDrawer = app.drawingThread.exchange(std::this_thread::get_id());
    app.drawingTicks = app.busy;
    serveDuringRun(ia, done);
    worker.join();
    ia.clipboardThread.join();
    app.drawingTicks = false;
    app.drawingThread = previousDrawer;
    app.drawingWake = previousWake;
    // A frame asked for at the very end is drawn before the held keys go back to the loop.
    if (app.frameWanted.exchange(false)) {
        std::lock_guard lock(app.uiLock);
        renderScreen(app);
    }
    releaseHeldKeys(ia);
}

} // namespace vesk
