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

constexpr size_t kPendingLimit = 4096;
constexpr int64_t kQuietMs = 100;
constexpr int64_t kRenderThrottleMs = 50;

void render(App& app) {
    std::lock_guard lock(app.uiLock);
    renderScreen(app);
}

void resetCompletionCache(InteractiveApp& ia) {
    ia.completion.completionText.reset();
}

void closeCompletion(InteractiveApp& ia) {
    ia.app.overlay.overlayKind = OverlayKind::None;
    ia.app.overlay.selectorRows.clear();
    resetCompletionCache(ia);
}

} // namespace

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
    pending_.erase(0, at);
    return renderWanted;
}

bool RunInputHandler::quiet() {
    if (pasting_) {
        // A pause inside a paste does not end it; a paste whose end marker never comes does,
        // after a long silence, into the editor.
        if (ia_.app.nowMs() - pasteInputAtMs_ < kPasteSilenceMs)
            return false;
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
    pending_.clear();
    return false;
}

void RunInputHandler::interrupt() {
    restoreQueuedToEditor(ia_);
    requestAbort(*ia_.app.agent);
}

void RunInputHandler::finishPaste() {
    pasting_ = false;
    std::string text = pastedText(paste_);
    paste_.clear();
    if (text.empty())
        return;
    std::lock_guard lock(ia_.app.uiLock);
    editorPasteText(ia_.app.editor, text);
}

void RunInputHandler::handOver(std::string_view token) {
    std::lock_guard lock(ia_.inputLock);
    ia_.handOver.append(token);
}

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
    if (token == "\x03" || token == "\x1b") {
        interrupt();
        return false;
    }
    if (token.size() >= 4 && token.starts_with("\x1b[27") && token.back() == 'u') {
        if (token.substr(3, token.size() - 4).find(':') == std::string_view::npos)
            interrupt();
        return false;
    }

    const std::optional<KeyEvent> decoded = parseKeySequence(token, ia_.console.decoderSwitches());
    if (decoded && decoded->code == KeyCode::Key && decoded->ch == 'v' && decoded->ctrl &&
        !decoded->alt) {
        if (!ia_.clipboardThread.joinable() && ia_.pasteFromClipboard) {
            InteractiveApp& ia = ia_;
            (void)ia.app.io.startThread(
                ia.clipboardThread,
                [&ia] {
                    ia.app.snapshotSuppressed = true;
                    ia.pasteFromClipboard(ia);
                    ia.app.snapshotSuppressed = false;
                    render(ia.app);
                },
                kWorkerStackBytes);
        }
        return false;
    }
    if (token.starts_with("\x1b[<"))
        return handleMouse(token);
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
    const bool overlayRender = handleOverlayKey(key, handled);
    if (handled)
        return overlayRender;

    if (isEditorKeyDuringRun(key)) {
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
    if (key.code == KeyCode::Key && key.alt && key.ch == '\r') {
        followUp();
        return true;
    }
    const bool altUp = key.code == KeyCode::AltUp ||
                       (key.code == KeyCode::Key && key.alt && !key.ctrl && key.ch == 'v');
    if (altUp && restoreQueuedToEditor(ia_))
        return true;
    handOver(token);
    return false;
}

bool RunInputHandler::handleMouse(std::string_view token) {
    const MouseReport m = parseSgrMouse(token);
    if (!m.valid)
        return false;
    const uint64_t button = m.buttonCode & 3;
    if (m.buttonCode & 64) {
        if (button > 1)
            return false;
        const int direction = button == 0 ? -1 : 1;
        const int64_t rows = wheelRows(ia_.wheel, static_cast<double>(ia_.app.nowMs()), direction,
                                       ia_.settings.wheelScrollLines);
        scrollTranscriptLines(ia_.app, direction * rows);
        return true;
    }
    if (m.release)
        return button == 0 && ia_.mouseRelease && ia_.mouseRelease(ia_, m.column, m.row);
    if (m.buttonCode & 32) {
        if (button == 0)
            return continueMouseDrag(ia_.app, m.column, m.row);
        if (button == 3)
            return ia_.mouseHover && ia_.mouseHover(ia_, m.column, m.row);
        return false;
    }
    if (button == 0 && ia_.mousePress)
        return ia_.mousePress(ia_, m.column, m.row, 1);
    return false;
}

bool RunInputHandler::handleOverlayKey(const KeyEvent& key, bool& handled) {
    const OverlayKind kind = ia_.app.overlay.overlayKind;
    if (kind == OverlayKind::Models || kind == OverlayKind::ThinkingLevel) {
        // The model and thinking selectors are served as at idle: their filter text is theirs,
        // never a steering message, and a choice applies from the run's next request.
        handled = true;
        if (ia_.overlayKeys) {
            ia_.app.snapshotSuppressed = true;
            (void)ia_.overlayKeys(ia_, LoopEvent{key, {}});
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

namespace {

// The thread's body: one wait on the terminal and the wake channel at a time. Only what waits
// for about 100 ms without input (the rest of a sequence, a frame held back by the render
// throttle, a paste's silence) gives the wait a time-out. A resize and the stop request post to
// the channel.
void readDuringRun(InteractiveApp& ia) {
    RunInputHandler handler(ia);
    int64_t lastRenderMs = 0;
    int64_t lastInputMs = ia.app.nowMs();
    bool renderPending = false;
    char chunk[kPendingLimit];
    while (!ia.inputThreadStop) {
        const bool waitsForQuiet = renderPending || !handler.pending().empty() || handler.pasting();
        const int64_t dueMs = waitsForQuiet ? lastInputMs + kQuietMs : kNoDeadline;
        const InputWait wait =
            ia.console.waitForInputOrWake(waitMsUntil(dueMs, ia.app.nowMs()), ia.wake);
        size_t n = 0;
        if (wait == InputWait::Ready)
            n = ia.console.readReady(chunk, sizeof chunk, 'w');
        if (ia.console.inputClosed())
            return;
        const int64_t now = ia.app.nowMs();
        bool renderNow = false;
        if (ia.console.takeResize()) {
            std::lock_guard lock(ia.app.uiLock);
            renderNow = handleConsoleResize(ia.app);
        }
        if (n > 0) {
            lastInputMs = now;
            if (handler.feed(std::string_view(chunk, n))) {
                if (now - lastRenderMs < kRenderThrottleMs)
                    renderPending = true;
                else
                    renderNow = true;
            }
        }
        const bool quiet = n == 0 && now - lastInputMs >= kQuietMs;
        if (renderNow || (quiet && renderPending)) {
            render(ia.app);
            lastRenderMs = now;
            renderPending = false;
        }
        if (quiet && handler.quiet())
            return;
    }
}

} // namespace

void startInputThread(InteractiveApp& ia) {
    clearAbortRequest(*ia.app.agent);
    ia.inputThreadStop = false;
    {
        std::lock_guard lock(ia.inputLock);
        ia.handOver.clear();
    }
    ia.inputThread.join();
    (void)ia.app.io.startThread(
        ia.inputThread, [&ia] { readDuringRun(ia); }, kWorkerStackBytes);
}

void stopInputThread(InteractiveApp& ia) {
    ia.inputThreadStop = true;
    ia.wake.post();
    ia.inputThread.join();
    ia.clipboardThread.join();
    std::lock_guard lock(ia.inputLock);
    const size_t room = InputState::kCapacity - ia.input.length;
    ia.input.append(std::string_view(ia.handOver).substr(0, room));
    ia.handOver.clear();
}

} // namespace vesk
