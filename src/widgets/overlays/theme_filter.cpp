/*
 * Keeps, in list order, the indices of names that contain the trimmed editor text, and stops
 * collecting once kThemePickerLimit are kept, so later matches are dropped.
 */
#include "widgets/overlays/theme_filter.h"

#include "base/text.h"

namespace vesk {

void filterPickerItems(const PromptEditor& editor, ThemePicker& picker) {
    const std::string text = editorGetText(editor);
    const std::string_view filter = trimBytes(text, " ");
    picker.filtered.clear();
    picker.selected = 0;
    for (uint64_t i = 0; i < picker.names.size(); ++i) {
        if (!containsIgnoringAsciiCase(picker.names[i], filter))
            continue;
        if (picker.filtered.size() == kThemePickerLimit)
            break;
        picker.filtered.push_back(i);
    }
}

} // namespace vesk
