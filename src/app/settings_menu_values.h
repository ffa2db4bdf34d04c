// The settings menu's view of the loaded configuration: each row's current value label read from
// the settings record and a chosen label stored back into it (app/setting_table.h), and the save
// through the settings writer. Without a configuration the labels are the defaults and nothing can
// change.
#pragma once

#include <string>
#include <string_view>

#include "app/settings.h"
#include "widgets/settings/settings_menu.h"

namespace vesk {

class SettingsRecordMenuValues : public SettingsMenuValues {
public:
    // `settings` may be null (no configuration).
    explicit SettingsRecordMenuValues(Settings* settings) : settings_(settings) {}

    bool configured() const override { return settings_ != nullptr; }
    std::string valueLabel(SettingId id) const override;
    void storeValue(SettingId id, std::string_view label) override;
    bool warningEnabled() const override;
    void setWarningEnabled(bool on) override;
    bool noticeEnabled(uint64_t index) const override;
    void setNoticeEnabled(uint64_t index, bool on) override;
    std::vector<Model>& models() override;
    void modelThinkingLevelChanged(const Model& model) override;
    Result<void> save() override;

private:
    const Settings& record() const { return settings_ ? *settings_ : defaults_; }
    Settings* settings_;
    Settings defaults_;
};

} // namespace vesk
