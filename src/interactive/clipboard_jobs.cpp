#include "interactive/clipboard_jobs.h"

#include <atomic>
#include <memory>
#include <utility>

#include "interactive/commands/full_overlays.h"
#include "interactive/interactive_loop.h"
#include "terminal/clipboard.h"
#include "views/screen.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

namespace {

// True when the editor or the overlay changed.
bool applyClipboardPaste(InteractiveApp& ia, const ClipboardPaste& paste)
    REQUIRES(ia.app.loopThread) {
    switch (paste.kind) {
    case ClipboardPaste::Kind::Nothing:
        return false;
    case ClipboardPaste::Kind::ImageWriteFailed:
        addGreyNote(ia, "clipboard image could not be saved");
        return true;
    case ClipboardPaste::Kind::Image:
    case ClipboardPaste::Kind::Text: {
        // A picture's path means nothing to an overlay's filter or to the key prompt.
        const bool image = paste.kind == ClipboardPaste::Kind::Image;
        if (image && isFullScreenOverlay(ia.app.overlay.overlayKind))
            return false;
        if (!image && pasteIntoOverlay(ia, paste.content))
            return true;
        (void)editorPasteText(ia.app.editor, paste.content);
        updateCompletions(ia);
        return true;
    }
    }
    return false;
}

// Starts `work` with the clipboard setup as the clipboard's job, whose cancel kills the helper;
// without a thread it runs here, as it always did before jobs.
void startClipboardJob(InteractiveApp& ia, std::function<void(const ClipboardSetup&)> work,
                       std::function<void()> onDone) REQUIRES(ia.app.loopThread) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    ClipboardSetup setup = clipboardSetupFromEnvironment(ia.app.io);
    // A session without a desktop has no helper to run (the terminal's clipboard is written
    // apart): nothing waits, so no thread is needed.
    if (!setup.wayland && !setup.x11) {
        onDone();
        return;
    }
    setup.stopped = [stop] {
        return stop->load();
    };
    const bool started = startJob(
        ia, ia.clipboard, [work, setup] { work(setup); }, onDone, [stop] { stop->store(true); });
    if (started)
        return;
    work(setup);
    onDone();
}

void startWaitingCopy(InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
    if (!ia.clipboardCopyWaiting || ia.clipboard.running())
        return;
    std::string text = std::move(*ia.clipboardCopyWaiting);
    ia.clipboardCopyWaiting.reset();
    copyToDesktopClipboard(ia, std::move(text));
}

} // namespace

void pasteFromClipboard(InteractiveApp& ia) {
    if (ia.clipboard.running() || (ia.run.active && ia.run.clipboardAsked))
        return;
    if (ia.run.active)
        ia.run.clipboardAsked = true;
    auto paste = std::make_shared<ClipboardPaste>();
    startClipboardJob(
        ia, [paste](const ClipboardSetup& setup) { *paste = readSystemClipboard(setup); },
        [&ia, paste] {
            ia.app.assertLoopThread();
            // During a run the footer keeps its figures: the agent, which they are read from,
            // is working.
            if (applyClipboardPaste(ia, *paste)) {
                if (ia.run.active)
                    wantFrame(ia.app);
                else
                    requestRender(ia.app);
            }
            startWaitingCopy(ia);
        });
}

void copyToDesktopClipboard(InteractiveApp& ia, std::string text) {
    if (ia.clipboard.running()) {
        ia.clipboardCopyWaiting = std::move(text);
        return;
    }
    startClipboardJob(
        ia,
        [text = std::move(text)](const ClipboardSetup& setup) {
            // A copy that fails says nothing: the terminal's clipboard has the text too.
            (void)copyToSystemClipboard(setup, text);
        },
        [&ia] {
            ia.app.assertLoopThread();
            startWaitingCopy(ia);
        });
}

} // namespace vesk
