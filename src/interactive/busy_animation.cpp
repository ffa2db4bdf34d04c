/*
 * Keeps the busy animation paced: startBusyAnimation sets the flag and makes the first frame due
 * at once, animateIfDue runs animationTick when the deadline passes and reschedules it
 * kAnimationFrameMs later, and animationTick steps the spinner, re-sends the progress report and
 * refreshes running tool views. Timestamps live in `ia.pace`, shared with the loop through
 * animationDeadline.
 */
#include "interactive/busy_animation.h"

#include "interactive/input_decoder.h"
#include "views/screen.h"
#include "views/tool_item.h"
#include "views/transcript_items.h"

namespace vesk {

namespace {

constexpr int64_t kElapsedRefreshMs = 1000;

// Nothing is written unless settings are present and terminal progress is enabled.
void writeProgress(InteractiveApp& ia, std::string_view sequence) REQUIRES(ia.app.loopThread) {
    if (ia.settings.present && ia.settings.showTerminalProgress)
        writeTerminal(ia.app, sequence);
}

} // namespace

bool shellToolRunning(const TranscriptModel& transcript) {
    for (const ToolItem& item : transcript.toolItems)
        if (item.running && (item.name == "bash" || item.name == "powershell"))
            return true;
    return false;
}

int64_t nextElapsedRefreshMs(const AnimationPace& pace) {
    return pace.lastElapsedRefreshMs + kElapsedRefreshMs;
}

bool refreshToolElapsed(InteractiveApp& ia, int64_t nowMs) {
    // With the last refresh at 5000 ms the next is due at 6000; a call at 5999 does nothing.
    if (!shellToolRunning(ia.app.transcript) || nowMs < nextElapsedRefreshMs(ia.pace))
        return false;
    ia.pace.lastElapsedRefreshMs = nowMs;
    // Once any shell tool runs, every running tool view is re-rendered, not only the shell ones.
    for (uint64_t i = 0; i < ia.app.transcript.toolItems.size(); ++i)
        if (ia.app.transcript.toolItems[i].running)
            renderToolItem(ia.app, i);
    return true;
}

void animationTick(InteractiveApp& ia, int64_t& lastFrameMs) {
    const int64_t now = ia.app.nowMs();
    // At 22 ms frames the spinner moves about every fourth frame (88 ms > 79).
    if (now - lastFrameMs > 79) {
        // The floor of 1 keeps the modulo defined when there are no spinner frames.
        const size_t frames = std::max<size_t>(ia.app.status.spinnerFrames.size(), 1);
        ia.app.status.spinnerIndex = (ia.app.status.spinnerIndex + 1) % frames;
        lastFrameMs = now;
    }
    if (now - ia.pace.lastProgressMs > 999) {
        ia.pace.lastProgressMs = now;
        writeProgress(ia, kProgressBusy);
    }
    refreshToolElapsed(ia, now);
    wantFrame(ia.app);
}

void startBusyAnimation(InteractiveApp& ia) {
    ia.app.busy = true;
    ia.app.status.spinnerIndex = 0;
    ia.pace.lastProgressMs = 0;
    ia.pace.lastSpinnerMs = 0;
    ia.pace.nextAnimationMs = ia.app.nowMs();
    writeProgress(ia, kProgressBusy);
}

void stopBusyAnimation(InteractiveApp& ia) {
    writeProgress(ia, kProgressClear);
    ia.app.busy = false;
}

int64_t animationDeadline(bool busy, const AnimationPace& pace) {
    return busy ? pace.nextAnimationMs : kNoDeadline;
}

bool animateIfDue(InteractiveApp& ia) {
    const int64_t now = ia.app.nowMs();
    if (!ia.app.busy || now < ia.pace.nextAnimationMs)
        return false;
    // The deadline counts from now, so a late frame does not trigger a burst of catch-up frames.
    ia.pace.nextAnimationMs = now + kAnimationFrameMs;
    animationTick(ia, ia.pace.lastSpinnerMs);
    return true;
}

} // namespace vesk
