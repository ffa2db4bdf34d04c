/*
 * Keeps every settings-menu row in one constant table indexed by SettingId. Each row has a reader
 * that renders the current value as a label, a store that parses a label back into the Settings
 * record, and an optional applier that copies the stored value into the running program: agent
 * switches, the views' settings copy, the loop's settings, or the read tool's resize flag. The
 * three public functions look up the row by id and call the matching function. A compile-time
 * check keeps each row at the index of its id.
 */
#include "app/setting_table.h"

#include <array>
#include <charconv>
#include <optional>

#include "agent/agent.h"
#include "app/settings.h"
#include "views/transcript_items.h"

namespace vesk {

namespace {

// The analysis does not follow a call through the pointer: each applier that uses the interactive
// record checks the loop's thread at its entry.
using Apply = void (*)(InteractiveApp&, const Settings&, std::atomic<bool>*);

// read and store are set on every row of the table; apply may be null.
struct SettingDescriptor {
    SettingId id;
    std::string (*read)(const Settings&);
    void (*store)(Settings&, std::string_view label);
    Apply apply; // none: the stored value is all that changes
};

// Boolean rows read as "true" or "false". Their store lambdas compare only with "true", so any
// other label stores false.
std::string boolLabel(bool b) {
    return b ? "true" : "false";
}

// The enumeration value whose settings word is the label, among the first `count` values.
template <typename E> std::optional<E> fromWord(std::string_view label, uint8_t count) {
    // Tries the values 0 to count-1 in turn against their settings words, and the first match
    // wins. With count 2, only values 0 and 1 are ever found.
    for (uint8_t i = 0; i < count; ++i)
        if (settingsWord(static_cast<E>(i)) == label)
            return static_cast<E>(i);
    return std::nullopt;
}

// An unknown label leaves the field as it was.
template <typename E> void storeWord(E& field, std::string_view label, uint8_t count) {
    if (auto v = fromWord<E>(label, count))
        field = *v;
}

std::optional<uint32_t> number(std::string_view label) {
    uint32_t v = 0;
    // The whole label must be consumed: "12" gives 12, while "12px", "", "-1" or a number above
    // the uint32_t range give none.
    auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), v);
    if (ec != std::errc() || end != label.data() + label.size())
        return std::nullopt;
    return v;
}

// A value outside the four listed reads as "5 min", so 45000 shows the same label as 300000.
std::string idleTimeoutLabel(uint32_t ms) {
    switch (ms) {
    case 0:
        return "disabled";
    case 30000:
        return "30 sec";
    case 60000:
        return "1 min";
    case 120000:
        return "2 min";
    default:
        return "5 min";
    }
}

// The inverse for the five labels. Any other label gives none, and the store then keeps the old
// timeout.
std::optional<uint32_t> idleTimeoutFromLabel(std::string_view label) {
    if (label == "disabled")
        return 0;
    if (label == "30 sec")
        return 30000;
    if (label == "1 min")
        return 60000;
    if (label == "2 min")
        return 120000;
    if (label == "5 min")
        return 300000;
    return std::nullopt;
}

// Position i holds the label of ProjectTrustMode value i, both when reading and when storing.
constexpr std::string_view kTrustLabels[] = {"Ask", "Always trust", "Never trust"};

HeaderQuietness headerQuietness(QuietStartup q) {
    return q == QuietStartup::True     ? HeaderQuietness::Quiet
           : q == QuietStartup::Header ? HeaderQuietness::Header
                                       : HeaderQuietness::Full;
}

// The views read both image settings from one copy.
void applyImageView(InteractiveApp& ia, const Settings& s, std::atomic<bool>*) {
    ia.app.assertLoopThread();
    if (ia.app.view.settings) {
        ia.app.view.settings->showImages = s.showImages;
        ia.app.view.settings->imageWidthCells = s.imageWidthCells;
    }
    // The chat items are re-rendered even when the views hold no settings copy to update.
    rerenderChatItems(ia.app);
}

// Serve rows whose value the menu handles itself: the label is empty and storing changes nothing.
std::string noLabel(const Settings&) {
    return {};
}
void noStore(Settings&, std::string_view) {}

using S = SettingId;
using A = std::atomic<bool>*;
using L = std::string_view;

// A row's position is its id (checked below).
constexpr std::array<SettingDescriptor, kSettingCount> kSettings = {{
    {S::AutoCompact, [](const Settings& s) { return boolLabel(s.compaction.enabled); },
     [](Settings& s, L l) { s.compaction.enabled = l == "true"; },
     [](InteractiveApp& ia, const Settings& s, A) {
         // Each applier that touches the agent skips the change when there is no agent; the new
         // value stays stored in the settings.
         ia.app.assertLoopThread();
         if (ia.app.agent)
             ia.app.agent->autoCompaction = s.compaction.enabled;
     }},
    {S::ShowImages, [](const Settings& s) { return boolLabel(s.showImages); },
     [](Settings& s, L l) { s.showImages = l == "true"; }, applyImageView},
    {S::ImageWidth, [](const Settings& s) { return std::to_string(s.imageWidthCells); },
     [](Settings& s, L l) {
         // A label that is not a whole number leaves the width unchanged.
         if (auto n = number(l))
             s.imageWidthCells = *n;
     },
     applyImageView},
    {S::AutoResizeImages, [](const Settings& s) { return boolLabel(s.images.autoResize); },
     [](Settings& s, L l) { s.images.autoResize = l == "true"; },
     [](InteractiveApp&, const Settings& s, A autoResize) {
         // This applier never touches the interactive record, so it has no loop-thread check.
         // Without tools the pointer is null and nothing changes.
         if (autoResize)
             *autoResize = s.images.autoResize;
     }},
    {S::BlockImages, [](const Settings& s) { return boolLabel(s.images.blockImages); },
     [](Settings& s, L l) { s.images.blockImages = l == "true"; },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         if (ia.app.agent)
             ia.app.agent->blockImages = s.images.blockImages;
     }},
    // The interactive host rebuilds the command list itself.
    {S::SkillCommands, [](const Settings& s) { return boolLabel(s.enableSkillCommands); },
     [](Settings& s, L l) { s.enableSkillCommands = l == "true"; }, nullptr},
    {S::EditorPadding, [](const Settings& s) { return std::to_string(s.editorPaddingX); },
     [](Settings& s, L l) {
         if (auto n = number(l))
             s.editorPaddingX = static_cast<uint8_t>(*n);
     },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         if (ia.app.view.settings)
             ia.app.view.settings->editorPaddingX = s.editorPaddingX;
     }},
    {S::OutputPadding, [](const Settings& s) { return std::string(s.outputPad ? "1" : "0"); },
     [](Settings& s, L l) { s.outputPad = l == "1"; }, nullptr},
    {S::AutocompleteMaxItems,
     [](const Settings& s) { return std::to_string(s.autocompleteMaxVisible); },
     [](Settings& s, L l) {
         if (auto n = number(l))
             s.autocompleteMaxVisible = static_cast<uint8_t>(*n);
     },
     nullptr},
    {S::ClearOnShrink, [](const Settings& s) { return boolLabel(s.clearOnShrink); },
     [](Settings& s, L l) { s.clearOnShrink = l == "true"; }, nullptr},
    {S::TerminalProgress, [](const Settings& s) { return boolLabel(s.showTerminalProgress); },
     [](Settings& s, L l) { s.showTerminalProgress = l == "true"; },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         ia.settings.showTerminalProgress = s.showTerminalProgress;
     }},
    {S::SteeringMode, [](const Settings& s) { return std::string(settingsWord(s.steeringMode)); },
     [](Settings& s, L l) { storeWord(s.steeringMode, l, 2); },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         if (ia.app.agent)
             ia.app.agent->steeringMode = s.steeringMode;
     }},
    {S::FollowUpMode, [](const Settings& s) { return std::string(settingsWord(s.followUpMode)); },
     [](Settings& s, L l) { storeWord(s.followUpMode, l, 2); },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         if (ia.app.agent)
             ia.app.agent->followUpMode = s.followUpMode;
     }},
    {S::Transport, [](const Settings& s) { return std::string(settingsWord(s.transport)); },
     [](Settings& s, L l) { storeWord(s.transport, l, 4); }, nullptr},
    {S::SessionShareDestination,
     [](const Settings& s) { return std::string(settingsWord(s.sessionShareDestination)); },
     [](Settings& s, L l) { storeWord(s.sessionShareDestination, l, 3); }, nullptr},
    {S::HttpIdleTimeout, [](const Settings& s) { return idleTimeoutLabel(s.httpIdleTimeoutMs); },
     [](Settings& s, L l) {
         // Only the five menu labels are accepted: "2 min" stores 120000.
         if (auto ms = idleTimeoutFromLabel(l))
             s.httpIdleTimeoutMs = *ms;
     },
     // The menu's choice replaces any override the environment gave at start-up.
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         if (ia.app.agent) {
             // The idle and data timeouts take the same value, so "1 min" sets each to 60000.
             ia.app.agent->httpTimeouts.idleMs = s.httpIdleTimeoutMs;
             ia.app.agent->httpTimeouts.dataMs = s.httpIdleTimeoutMs;
         }
     }},
    {S::CacheWarming, [](const Settings& s) { return std::string(settingsWord(s.cacheWarming)); },
     [](Settings& s, L l) { storeWord(s.cacheWarming, l, 3); }, nullptr},
    {S::HideThinking, [](const Settings& s) { return boolLabel(s.hideThinkingBlock); },
     [](Settings& s, L l) { s.hideThinkingBlock = l == "true"; },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         ia.app.view.hideThinking = s.hideThinkingBlock;
         ++ia.app.transcript.generation;
     }},
    {S::MermaidDiagrams,
     [](const Settings& s) { return std::string(settingsWord(s.markdown.mermaid)); },
     [](Settings& s, L l) { storeWord(s.markdown.mermaid, l, 3); }, nullptr},
    {S::CollapseChangelog, [](const Settings& s) { return boolLabel(s.collapseChangelog); },
     [](Settings& s, L l) { s.collapseChangelog = l == "true"; }, nullptr},
    {S::QuietStartup, [](const Settings& s) { return std::string(settingsWord(s.quietStartup)); },
     [](Settings& s, L l) { storeWord(s.quietStartup, l, 3); },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         if (ia.app.view.settings)
             ia.app.view.settings->quietStartup = headerQuietness(s.quietStartup);
     }},
    {S::DefaultProjectTrust,
     [](const Settings& s) {
         // The modulo keeps the index within the three labels, so a stored value of 3 would read
         // as "Ask".
         return std::string(kTrustLabels[static_cast<size_t>(s.defaultProjectTrust) % 3]);
     },
     [](Settings& s, L l) {
         // All three labels are compared; a label that matches none leaves the trust mode
         // unchanged.
         for (uint8_t i = 0; i < 3; ++i)
             if (kTrustLabels[i] == l)
                 s.defaultProjectTrust = static_cast<ProjectTrustMode>(i);
     },
     nullptr},
    {S::DoubleEscapeAction,
     [](const Settings& s) { return std::string(settingsWord(s.doubleEscapeAction)); },
     [](Settings& s, L l) { storeWord(s.doubleEscapeAction, l, 3); },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         // Fork and None map to their own targets, and every other action maps to Tree.
         ia.settings.doubleEscape =
             s.doubleEscapeAction == DoubleEscapeAction::Fork   ? DoubleEscapeTarget::Fork
             : s.doubleEscapeAction == DoubleEscapeAction::None ? DoubleEscapeTarget::None
                                                                : DoubleEscapeTarget::Tree;
     }},
    {S::TreeFilterMode,
     [](const Settings& s) { return std::string(settingsWord(s.treeFilterMode)); },
     [](Settings& s, L l) { storeWord(s.treeFilterMode, l, 5); },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         // The loop keeps the filter as its settings word, a string, rather than as the
         // enumeration.
         ia.settings.treeFilterMode = std::string(settingsWord(s.treeFilterMode));
     }},
    {S::Warnings, [](const Settings&) { return std::string("configure"); }, noStore, nullptr},
    {S::Notices, [](const Settings&) { return std::string("configure"); }, noStore, nullptr},
    {S::ModelThinking, noLabel, noStore, nullptr},
    // The interactive host changes the layout itself.
    {S::TuiMode, [](const Settings& s) { return std::string(settingsWord(s.tuiMode)); },
     [](Settings& s, L l) { storeWord(s.tuiMode, l, 2); }, nullptr},
    {S::FullscreenExitOutput,
     [](const Settings& s) { return std::string(settingsWord(s.fullscreenExitOutput)); },
     [](Settings& s, L l) { storeWord(s.fullscreenExitOutput, l, 2); }, nullptr},
    {S::FullscreenScrollbar,
     [](const Settings& s) { return std::string(settingsWord(s.fullscreenScrollbar)); },
     [](Settings& s, L l) { storeWord(s.fullscreenScrollbar, l, 3); },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         // Hidden gives mode 0, Always gives 2, and any other value gives 1.
         ia.app.navigation.scroll.scrollbarMode =
             s.fullscreenScrollbar == FullscreenScrollbar::Hidden   ? 0
             : s.fullscreenScrollbar == FullscreenScrollbar::Always ? 2
                                                                    : 1;
     }},
    {S::FullscreenCopyOnSelect,
     [](const Settings& s) { return boolLabel(s.fullscreenCopyOnSelect); },
     [](Settings& s, L l) { s.fullscreenCopyOnSelect = l == "true"; },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         ia.settings.copyOnSelect = s.fullscreenCopyOnSelect;
     }},
    {S::FullscreenWheelScrolling,
     [](const Settings& s) {
         // An empty value reads as "auto". Storing "auto", or any label that is not a whole
         // number, makes number() return none and so sets the value back to empty.
         return s.fullscreenWheelScrollLines ? std::to_string(*s.fullscreenWheelScrollLines)
                                             : std::string("auto");
     },
     [](Settings& s, L l) { s.fullscreenWheelScrollLines = number(l); },
     [](InteractiveApp& ia, const Settings& s, A) {
         ia.app.assertLoopThread();
         ia.settings.wheelScrollLines = s.fullscreenWheelScrollLines;
     }},
    // The interactive host loads the theme before the value is stored.
    {S::Theme, [](const Settings& s) { return s.theme.value_or("dark"); },
     [](Settings& s, L l) { s.theme = std::string(l); }, nullptr},
}};

// Evaluated by the static_assert, so a row placed out of id order stops the build.
constexpr bool settingsInIdOrder() {
    for (size_t i = 0; i < kSettings.size(); ++i)
        if (static_cast<size_t>(kSettings[i].id) != i)
            return false;
    return true;
}
static_assert(settingsInIdOrder());

// Indexes directly by id, which relies on every id being below kSettingCount, the table's size.
const SettingDescriptor& descriptor(SettingId id) {
    return kSettings[static_cast<size_t>(id)];
}

} // namespace

std::string settingValueLabel(const Settings& settings, SettingId id) {
    return descriptor(id).read(settings);
}

void storeSettingValue(Settings& settings, SettingId id, std::string_view label) {
    descriptor(id).store(settings, label);
}

void applySettingToProgram(InteractiveApp& ia, const Settings& settings,
                           std::atomic<bool>* imageAutoResize, SettingId id) {
    // A row without an applier changes only the stored value. The applier reads from the Settings
    // passed in, so a new label reaches the program only if storeSettingValue ran on that record
    // first.
    if (Apply apply = descriptor(id).apply)
        apply(ia, settings, imageAutoResize);
}

} // namespace vesk
