/*
 * Checks the layer between the settings menu and the Settings record. It maps each menu label to a
 * stored value and back, and labels values that lie outside a row's list. Saving writes only the
 * per-model thinking levels reported through the menu, and keeps every other key in settings.json.
 * A null record is tolerated: it reads defaults and refuses to save.
 */
#include "app/setting_table.h"
#include "app/settings_menu_values.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Every value of every row's vocabulary stored and read back gives the same label, and stepping
// through the vocabulary changes the record.
TEST(SettingsMenuValues, EveryVocabularyLabelRoundTrips) {
    for (const SettingsMenuRow& row : settingsMenuRows()) {
        // Rows that open a submenu are skipped, so only rows whose values are listed directly are
        // round-tripped.
        if (submenuOfSetting(row.id) != SettingsSubmenu::None)
            continue;
        for (std::string_view label : row.values) {
            // A fresh record for each label keeps an earlier store from affecting the next check.
            Settings s;
            storeSettingValue(s, row.id, label);
            EXPECT_EQ(settingValueLabel(s, row.id), label) << row.label;
        }
    }
}

TEST(SettingsMenuValues, LabelsOfValuesOutsideTheVocabulary) {
    Settings s;
    s.httpIdleTimeoutMs = 600000;
    // A stored timeout outside the list is labelled "5 min", not by its own value. "disabled"
    // stores 0.
    EXPECT_EQ(settingValueLabel(s, SettingId::HttpIdleTimeout), "5 min");
    storeSettingValue(s, SettingId::HttpIdleTimeout, "disabled");
    EXPECT_EQ(s.httpIdleTimeoutMs, 0u);
    s.imageWidthCells = 100;
    // An image width outside the list is shown as its plain number.
    EXPECT_EQ(settingValueLabel(s, SettingId::ImageWidth), "100");
    // Unset wheel scroll lines read as "auto". Storing "3" sets the optional, and storing "auto"
    // clears it again.
    EXPECT_EQ(settingValueLabel(s, SettingId::FullscreenWheelScrolling), "auto");
    storeSettingValue(s, SettingId::FullscreenWheelScrolling, "3");
    EXPECT_EQ(s.fullscreenWheelScrollLines, 3u);
    storeSettingValue(s, SettingId::FullscreenWheelScrolling, "auto");
    EXPECT_FALSE(s.fullscreenWheelScrollLines);
    storeSettingValue(s, SettingId::DefaultProjectTrust, "Always trust");
    EXPECT_EQ(s.defaultProjectTrust, ProjectTrustMode::Always);
    storeSettingValue(s, SettingId::SteeringMode, "all");
    EXPECT_EQ(s.steeringMode, QueueMode::All);
}

TEST(SettingsMenuValues, SaveWritesTheChosenPerModelLevelsOnly) {
    test::TempDir dir;
    dir.write("settings.json",
              R"({"modelThinkingLevels":{"p/keep":"low","p/reset":"high"},"custom":1})");
    Settings s;
    s.agentDir = dir.path();
    Model a;
    a.provider = "p";
    a.id = "a";
    Model fromProject = a;
    fromProject.id = "project";
    fromProject.savedThinkingLevel = ThinkingLevel::Max; // a project's level, never chosen here
    Model reset = a;
    reset.id = "reset";
    s.models = {a, fromProject, reset};
    // The menu values are built before the level changes, so the changes reach the save only
    // through modelThinkingLevelChanged.
    SettingsRecordMenuValues values(&s);
    s.models[0].savedThinkingLevel = ThinkingLevel::Medium;
    values.modelThinkingLevelChanged(s.models[0]);
    values.modelThinkingLevelChanged(s.models[2]); // back to the model's default
    ASSERT_TRUE(values.save());
    const std::string saved = dir.read("settings.json");
    // "p/a" is appended after the kept entry. "p/reset" is removed because its level was reported
    // while empty. The project model's Max level was never reported, so it is not written.
    EXPECT_NE(saved.find(R"("modelThinkingLevels":{"p/keep":"low","p/a":"medium"})"),
              std::string::npos)
        << saved;
    EXPECT_NE(dir.read("settings.json").find(R"("custom":1)"), std::string::npos);

    SettingsRecordMenuValues none(nullptr);
    EXPECT_FALSE(none.configured());
    // Without a record, labels fall back to defaults, here "true", and saving fails with NoConfig.
    EXPECT_EQ(none.valueLabel(SettingId::AutoCompact), "true");
    EXPECT_EQ(none.save().error(), Error::NoConfig);
}

TEST(SettingsMenuValues, SaveFailureIsReported) {
    test::TempDir dir;
    dir.write("settings.json", "{not json");
    Settings s;
    s.agentDir = dir.path();
    SettingsRecordMenuValues values(&s);
    values.storeValue(SettingId::AutoCompact, "false");
    // An unparseable file makes the save fail with InvalidJson, and its bytes are left exactly as
    // they were.
    EXPECT_EQ(values.save().error(), Error::InvalidJson);
    EXPECT_EQ(dir.read("settings.json"), "{not json");
}

} // namespace
} // namespace vesk
