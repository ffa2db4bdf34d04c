/*
 * Serves the settings menu's values from a settings record. Every read goes through record(),
 * which falls back to a default-built Settings when no record was given, and every write first
 * checks that a record exists. Without a record, the menu therefore shows the defaults and drops
 * all changes. Value labels are turned into fields and back by the setting table's functions.
 * Changes to per-model thinking levels are noted by "provider/id" so that saveSettings writes only
 * those edits.
 */
#include "app/settings_menu_values.h"

#include "app/setting_table.h"

namespace vesk {

std::string SettingsRecordMenuValues::valueLabel(SettingId id) const {
    return settingValueLabel(record(), id);
}

void SettingsRecordMenuValues::storeValue(SettingId id, std::string_view label) {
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
// Index 0 to 2 pick the first three notices, and any other index picks reasoningDrops. Both
// callers check index < 4 first.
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
    // Without a record, this hands out the default record's list, which the menu may still change
    // without any effect.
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
