#include "interactive/interactive_loop.h"

#include <algorithm>

#include "agent/agent.h"
#include "interactive/busy_animation.h"
#include "interactive/commands/session_list.h"
#include "interactive/git_branch.h"
#include "interactive/key_dispatch.h"
#include "interactive/prompt_run.h"
#include "views/screen.h"

namespace vesk {

namespace {

constexpr size_t kReadChunk = 128;
constexpr int kFirstReadWaitMs = 33;
constexpr int kEmptyReadsPerPass = 3;

// What set-up measured: the glyph widths, the size and the layout.
void adoptConsoleFacts(InteractiveApp& ia) {
    App& app = ia.app;
    std::lock_guard lock(app.uiLock);
    app.widths = ia.console.widths();
    editorSetWidths(app.editor, app.widths);
    const TerminalSize size = ia.console.size();
    app.terminalWidth = size.columns;
    app.terminalHeight = size.rows;
    app.regularLayout = ia.console.regularLayout();
    app.consoleStatus = ia.console.status();
}

// A cursor-position report the frame writer asked for: a terminal that put the cursor somewhere
// else than the writer believes gets a full redraw. True when it did.
bool checkCursorReport(InteractiveApp& ia) {
    if (!ia.input.cursorReport)
        return false;
    const CursorReport report = *ia.input.cursorReport;
    ia.input.cursorReport.reset();
    bool redraw = false;
    {
        std::lock_guard lock(ia.app.uiLock);
        redraw = ia.app.frameWriter.state().takeCursorReport(report.row, report.column);
    }
    if (redraw)
        requestRender(ia.app);
    return redraw;
}

// While the key prompt is open the editor holds a secret: neither the input log nor the editor
// log may record it. Looked at after every event, so the bytes that open the prompt are logged
// and those typed into it are not.
void followSecretInput(InteractiveApp& ia) {
    const bool secret = ia.app.overlay.overlayKind == OverlayKind::ApiKeyInput;
    ia.app.editor.secretInput = secret;
    ia.console.setSecretInput(secret);
}

} // namespace

PollOutcome pollConsole(InteractiveApp& ia, InputState& state) {
    Console& console = ia.console;
    if (resumeAfterStop(ia))
        return PollOutcome::Resize; // everything is drawn again
    if (console.takeResize())
        return PollOutcome::Resize;
    bool readSomething = false;
    int emptyInARow = 0;
    char chunk[kReadChunk];
    while (state.length < InputState::kCapacity) {
        // Never more than the buffer has room for: what the terminal sent stays in its queue
        // until the decoder has made room, instead of being read and thrown away.
        const size_t room = std::min(sizeof chunk, InputState::kCapacity - state.length);
        const size_t n = console.readInput(
            chunk, room, readSomething || emptyInARow ? 0 : kFirstReadWaitMs, 'm');
        if (console.inputClosed()) {
            ia.quitRequested = true;
            return PollOutcome::Closed;
        }
        if (n == 0) {
            if (readSomething || ++emptyInARow >= kEmptyReadsPerPass)
                break;
            continue;
        }
        emptyInARow = 0;
        state.append(std::string_view(chunk, n));
        readSomething = true;
    }
    if (console.takeResize())
        return PollOutcome::Resize;
    return readSomething ? PollOutcome::Bytes : PollOutcome::Nothing;
}

bool housekeepingWanted(InteractiveApp& ia) {
    App& app = ia.app;
    std::lock_guard lock(app.uiLock);
    return app.transcriptScroll.hideDeadline.valid || !app.transientStatus.text.empty() ||
           ia.wheelPending || ia.dragPending || app.compactionRunning || shellToolRunning(app) ||
           !app.staleToolItems.empty() || transcriptSearchPending(app.search);
}

void idleHousekeeping(InteractiveApp& ia) {
    App& app = ia.app;
    std::lock_guard lock(app.uiLock);
    const int64_t now = app.nowMs();
    bool render = false;
    ScrollState& scroll = app.transcriptScroll;
    if (scroll.hideDeadline.valid && now >= scroll.hideDeadline.ms) {
        scroll.hideDeadline.valid = false;
        if (scroll.scrollbarShown) {
            scroll.scrollbarShown = false;
            render = true;
        }
    }
    if (!app.transientStatus.text.empty() && now >= app.transientStatus.expiryMs) {
        app.transientStatus = {};
        render = true;
    }
    render |= ia.dragPending.exchange(false);
    render |= refreshToolElapsed(ia, now);
    render |= ia.wheelPending.exchange(false);
    // Each frame draws a share of the tool blocks queued by ctrl+o and searches a share of a
    // long transcript.
    render |= !app.staleToolItems.empty() || transcriptSearchPending(app.search);
    if (render)
        renderScreen(app);
}

void reactToTerminalReplies(InteractiveApp& ia) {
    InputState& s = ia.input;
    if (s.kittyFlags) {
        const uint32_t flags = *s.kittyFlags;
        s.kittyFlags.reset();
        ia.console.onKittyFlagsReport(flags);
    } else if (s.deviceAttributesPending) {
        s.deviceAttributesPending = false;
        ia.console.onDeviceAttributesReply();
    }
    s.modifyOtherKeysOn = ia.console.modifyOtherKeys();
}

void runInteractive(InteractiveApp& ia) {
    App& app = ia.app;
    ia.console.setUp();
    ia.console.setTitle(app.sessionName, app.cwd);
    adoptConsoleFacts(ia);
    readGitBranch(app);
    requestRender(app);
    if (ia.startupPickerRequested && app.overlay.overlayKind != OverlayKind::ProjectTrust) {
        offerStartupSessions(ia);
        requestRender(app);
    }
    if (app.agent) {
        app.agent->uiCallback = [&ia](UiCallbackKind kind, std::string_view text) {
            appUiCallback(ia, kind, text);
        };
        app.agent->uiEvents = true;
    }

    const PollPass poll = [&ia](InputState& state) { return pollConsole(ia, state); };
    const std::function<int64_t()> clock = [&app] {
        return app.nowMs();
    };
    for (;;) {
        if (ia.tickHook)
            ia.tickHook(ia);
        const bool wanted = housekeepingWanted(ia);
        LoopEvent event = produceEvent(ia.input, poll, wanted, ia.console.decoderSwitches(), clock);
        if (ia.console.inputClosed())
            break;
        if (ia.compactionDone.exchange(false) && ia.pickUpCompaction)
            ia.pickUpCompaction(ia);
        if (!checkCursorReport(ia)) {
            if (event.idle() && !isListOverlay(app.overlay.overlayKind)) {
                idleHousekeeping(ia);
            } else if (event.key.code == KeyCode::Resize) {
                requestRender(app); // the screen reads the new size and lays out again

            } else {
                reactToTerminalReplies(ia);
                const bool goOn = dispatchEvent(ia, event);
                followSecretInput(ia);
                if (!goOn)
                    break;
            }
        }
        if (ia.quitRequested.exchange(false))
            break;
    }

    if (app.agent) {
        app.agent->uiEvents = false;
        app.agent->uiCallback = nullptr;
    }
    restoreTerminal(ia);
}

} // namespace vesk
