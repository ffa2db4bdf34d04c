#include "app/settings_menu_values.h"

#include <charconv>

namespace vesk {

namespace {

std::string boolLabel(bool b) {
    return b ? "true" : "false";
}

// The enumeration value whose settings word is the label, among the first `count` values.
template <typename E> std::optional<E> fromWord(std::string_view label, uint8_t count) {
    for (uint8_t i = 0; i < count; ++i)
        if (settingsWord(static_cast<E>(i)) == label)
            return static_cast<E>(i);
    return std::nullopt;
}

template <typename E> void storeWord(E& field, std::string_view label, uint8_t count) {
    if (auto v = fromWord<E>(label, count))
        field = *v;
}

std::optional<uint32_t> number(std::string_view label) {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), v);
    if (ec != std::errc() || end != label.data() + label.size())
        return std::nullopt;
    return v;
}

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

constexpr std::string_view kTrustLabels[] = {"Ask", "Always trust", "Never trust"};

} // namespace

std::string settingValueLabel(const Settings& s, uint8_t id) {
    switch (id) {
    case 0:
        return boolLabel(s.compaction.enabled);
    case 1:
        return boolLabel(s.showImages);
    case 2:
        return std::to_string(s.imageWidthCells);
    case 3:
        return boolLabel(s.images.autoResize);
    case 4:
        return boolLabel(s.images.blockImages);
    case 5:
        return boolLabel(s.enableSkillCommands);
    case 7:
        return std::to_string(s.editorPaddingX);
    case 8:
        return s.outputPad ? "1" : "0";
    case 9:
        return std::to_string(s.autocompleteMaxVisible);
    case 10:
        return boolLabel(s.clearOnShrink);
    case 11:
        return boolLabel(s.showTerminalProgress);
    case 12:
        return std::string(settingsWord(s.steeringMode));
    case 13:
        return std::string(settingsWord(s.followUpMode));
    case 14:
        return std::string(settingsWord(s.transport));
    case 15:
        return std::string(settingsWord(s.sessionShareDestination));
    case 16:
        return idleTimeoutLabel(s.httpIdleTimeoutMs);
    case 17:
        return std::string(settingsWord(s.cacheWarming));
    case 18:
        return boolLabel(s.hideThinkingBlock);
    case 19:
        return std::string(settingsWord(s.markdown.mermaid));
    case 20:
        return boolLabel(s.collapseChangelog);
    case 21:
        return std::string(settingsWord(s.quietStartup));
    case 22:
        return std::string(kTrustLabels[static_cast<size_t>(s.defaultProjectTrust) % 3]);
    case 23:
        return std::string(settingsWord(s.doubleEscapeAction));
    case 24:
        return std::string(settingsWord(s.treeFilterMode));
    case 25:
    case 26:
        return "configure";
    case 28:
        return std::string(settingsWord(s.tuiMode));
    case 29:
        return std::string(settingsWord(s.fullscreenExitOutput));
    case 30:
        return std::string(settingsWord(s.fullscreenScrollbar));
    case 31:
        return boolLabel(s.fullscreenCopyOnSelect);
    case 32:
        return s.fullscreenWheelScrollLines ? std::to_string(*s.fullscreenWheelScrollLines)
                                            : "auto";
    case 33:
        return s.theme.value_or("dark");
    default:
        return {};
    }
}

void storeSettingValue(Settings& s, uint8_t id, std::string_view label) {
    const bool on = label == "true";
    switch (id) {
    case 0:
        s.compaction.enabled = on;
        break;
    case 1:
        s.showImages = on;
        break;
    case 2:
        if (auto n = number(label))
            s.imageWidthCells = *n;
        break;
    case 3:
        s.images.autoResize = on;
        break;
    case 4:
        s.images.blockImages = on;
        break;
    case 5:
        s.enableSkillCommands = on;
        break;
    case 7:
        if (auto n = number(label))
            s.editorPaddingX = static_cast<uint8_t>(*n);
        break;
    case 8:
        s.outputPad = label == "1";
        break;
    case 9:
        if (auto n = number(label))
            s.autocompleteMaxVisible = static_cast<uint8_t>(*n);
        break;
    case 10:
        s.clearOnShrink = on;
        break;
    case 11:
        s.showTerminalProgress = on;
        break;
    case 12:
        storeWord(s.steeringMode, label, 2);
        break;
    case 13:
        storeWord(s.followUpMode, label, 2);
        break;
    case 14:
        storeWord(s.transport, label, 4);
        break;
    case 15:
        storeWord(s.sessionShareDestination, label, 3);
        break;
    case 16:
        if (auto ms = idleTimeoutFromLabel(label))
            s.httpIdleTimeoutMs = *ms;
        break;
    case 17:
        storeWord(s.cacheWarming, label, 3);
        break;
    case 18:
        s.hideThinkingBlock = on;
        break;
    case 19:
        storeWord(s.markdown.mermaid, label, 3);
        break;
    case 20:
        s.collapseChangelog = on;
        break;
    case 21:
        storeWord(s.quietStartup, label, 3);
        break;
    case 22:
        for (uint8_t i = 0; i < 3; ++i)
            if (kTrustLabels[i] == label)
                s.defaultProjectTrust = static_cast<ProjectTrustMode>(i);
        break;
    case 23:
        storeWord(s.doubleEscapeAction, label, 3);
        break;
    case 24:
        storeWord(s.treeFilterMode, label, 5);
        break;
    case 28:
        storeWord(s.tuiMode, label, 2);
        break;
    case 29:
        storeWord(s.fullscreenExitOutput, label, 2);
        break;
    case 30:
        storeWord(s.fullscreenScrollbar, label, 3);
        break;
    case 31:
        s.fullscreenCopyOnSelect = on;
        break;
    case 32:
        s.fullscreenWheelScrollLines = number(label);
        break;
    case 33:
        s.theme = std::string(label);
        break;
    default:
        break;
    }
}

std::string SettingsRecordMenuValues::valueLabel(uint8_t id) const {
    return settingValueLabel(record(), id);
}

void SettingsRecordMenuValues::storeValue(uint8_t id, std::string_view label) {
    if (settings_)
        storeSettingValue(*settings_, id, label);
}

bool SettingsRecordMenuValues::warningEnabled() const {
    return record().warnings.anthropicExtraUsage;
}

void SettingsRecordMenuValues::setWarningEnabled(bool on) {
    if (settings_)
        settings_->warnings.anthropicExtraUsage = on;
}

namespace {
template <typename S> auto* noticeField(S& n, uint64_t index) {
    switch (index) {
    case 0:
        return &n.cacheMisses;
    case 1:
        return &n.cacheWarming;
    case 2:
        return &n.compactionCosts;
    default:
        return &n.reasoningDrops;
    }
}
} // namespace

bool SettingsRecordMenuValues::noticeEnabled(uint64_t index) const {
    return index < 4 && *noticeField(record().notices, index);
}

void SettingsRecordMenuValues::setNoticeEnabled(uint64_t index, bool on) {
    if (settings_ && index < 4)
        *noticeField(settings_->notices, index) = on;
}

std::vector<Model>& SettingsRecordMenuValues::models() {
    return settings_ ? settings_->models : defaults_.models;
}

void SettingsRecordMenuValues::modelThinkingLevelChanged(const Model& model) {
    if (settings_)
        settings_->modelThinkingLevelEdits[model.provider + "/" + model.id] =
            model.savedThinkingLevel;
}

Result<void> SettingsRecordMenuValues::save() {
    if (!settings_)
        return fail(Error::NoConfig);
    return saveSettings(*settings_);
}

} // namespace vesk
