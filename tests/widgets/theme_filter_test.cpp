/*
 * Tests theme picker filtering: names are kept when they contain the trimmed editor text, ignoring
 * case, the list stops at kThemePickerLimit entries, and the selection resets to 0.
 */
#include "widgets/overlays/theme_filter.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ThemeFilter, FiltersByContainedTextUpToSixteen) {
    PromptEditor editor;
    ThemePicker picker;
    // With no names, filtering yields an empty list.
    filterPickerItems(editor, picker);
    EXPECT_TRUE(picker.filtered.empty());

    picker.names = {"dark", "light"};
    for (int i = 0; i < 18; ++i)
        picker.names.push_back("custom" + std::to_string(i));
    picker.selected = 5;
    filterPickerItems(editor, picker);
    ASSERT_EQ(picker.filtered.size(), kThemePickerLimit);
    EXPECT_EQ(picker.filtered[0], 0u);
    // With no filter text the first sixteen names are kept in order, and the earlier selection of
    // 5 drops back to 0.
    EXPECT_EQ(picker.filtered[15], 15u);
    EXPECT_EQ(picker.selected, 0u);

    editorSetText(editor, "DARK");
    filterPickerItems(editor, picker);
    EXPECT_EQ(picker.filtered, (std::vector<uint64_t>{0}));
    // Surrounding spaces are trimmed, so "li" matches only "light".
    editorSetText(editor, " li ");
    filterPickerItems(editor, picker);
    EXPECT_EQ(picker.filtered, (std::vector<uint64_t>{1}));
    editorSetText(editor, "nothing");
    filterPickerItems(editor, picker);
    EXPECT_TRUE(picker.filtered.empty());
    EXPECT_EQ(picker.selected, 0u);
}

} // namespace
} // namespace vesk
