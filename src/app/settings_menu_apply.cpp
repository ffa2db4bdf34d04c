/*
 * Pushes one settings-menu row's newly stored value into the running interactive program. Each
 * handled row id copies its field from the settings record into the agent, the view's settings,
 * the scroll state or the interactive loop's own settings. Row ids with no case change nothing
 * here, so their stored value takes effect only where it is read later. The function runs under
 * the UI lock on the loop thread, and it reads the agent and the view's settings only when they
 * exist.
 */
#include "app/settings_menu_apply.h"

#include "agent/agent.h"
#include "app/settings.h"
#include "interactive/interactive_app.h"
#include "views/transcript_items.h"

namespace vesk {

namespace {

HeaderQuietness headerQuietness(QuietStartup q) {
    // Maps the three settings words onto the header's three levels: true gives Quiet, "header"
    // gives Header, and false gives Full.
    return q == QuietStartup::True     ? HeaderQuietness::Quiet
           : q == QuietStartup::Header ? HeaderQuietness::Header
                                       : HeaderQuietness::Full;
}

} // namespace

void applySettingToProgram(InteractiveApp& ia, const Settings& s,
                           std::atomic<bool>* imageAutoResize, uint8_t id) REQUIRES(ia.app.uiLock)
    REQUIRES(ia.app.loopThread) {
    // The agent may be absent. Every row that writes into the agent checks it first, so those rows
    // then change only the stored record.
    Agent* agent = ia.app.agent;
    switch (id) {
    case 0:
        if (agent)
            agent->autoCompaction = s.compaction.enabled;
        break;
    case 1:
    // Rows 1 and 2 both copy showImages and imageWidthCells together. The chat items are then
    // re-rendered so that the images already shown take the new switch or width.
    case 2:
        if (ia.app.view.settings) {
            ia.app.view.settings->showImages = s.showImages;
            ia.app.view.settings->imageWidthCells = s.imageWidthCells;
        }
        rerenderChatItems(ia.app);
        break;
    case 3:
        if (imageAutoResize)
            *imageAutoResize = s.images.autoResize;
        break;
    case 4:
        if (agent)
            agent->blockImages = s.images.blockImages;
        break;
    case 7:
        if (ia.app.view.settings)
            ia.app.view.settings->editorPaddingX = s.editorPaddingX;
        break;
    case 11:
        ia.settings.showTerminalProgress = s.showTerminalProgress;
        break;
    case 12:
        if (agent)
            agent->steeringMode = s.steeringMode;
        break;
    case 13:
        if (agent)
            agent->followUpMode = s.followUpMode;
        break;
    case 16:
        // The menu's choice replaces any override the environment gave at start-up.
        if (agent) {
            // The idle and data timeouts both take the one menu value. For example, 300000 sets
            // each of them to 300000 ms.
            agent->httpTimeouts.idleMs = s.httpIdleTimeoutMs;
            agent->httpTimeouts.dataMs = s.httpIdleTimeoutMs;
        }
        break;
    case 18:
        ia.app.view.hideThinking = s.hideThinkingBlock;
        // The transcript generation is raised together with the switch, which marks the transcript
        // as changed.
        ++ia.app.transcript.generation;
        break;
    case 21:
        if (ia.app.view.settings)
            ia.app.view.settings->quietStartup = headerQuietness(s.quietStartup);
        break;
    case 23:
        // Unlike the other enumerations, this one is translated case by case. Fork and None map to
        // their counterparts, and Tree falls to the last branch.
        ia.settings.doubleEscape = s.doubleEscapeAction == DoubleEscapeAction::Fork
                                       ? DoubleEscapeTarget::Fork
                                   : s.doubleEscapeAction == DoubleEscapeAction::None
                                       ? DoubleEscapeTarget::None
                                       : DoubleEscapeTarget::Tree;
        break;
    case 24:
        // The loop keeps the filter as its settings word rather than as the code. For example,
        // LabeledOnly is stored as "labeled-only".
        ia.settings.treeFilterMode = std::string(settingsWord(s.treeFilterMode));
        break;
    case 31:
        ia.settings.copyOnSelect = s.fullscreenCopyOnSelect;
        break;
    case 30:
        // The scroll state takes a number: Hidden gives 0, Always gives 2, and Auto gives 1.
        ia.app.navigation.scroll.scrollbarMode =
            s.fullscreenScrollbar == FullscreenScrollbar::Hidden   ? 0
            : s.fullscreenScrollbar == FullscreenScrollbar::Always ? 2
                                                                   : 1;
        break;
    case 32:
        // Absent means "auto", so copying the optional keeps that meaning intact.
        ia.settings.wheelScrollLines = s.fullscreenWheelScrollLines;
        break;
    default:
        break;
    }
}

} // namespace vesk
