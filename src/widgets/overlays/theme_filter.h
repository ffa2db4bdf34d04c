// The theme selector's list: the theme names (the built-in "dark" and "light" first, then the
// theme files) that contain the text typed into the prompt editor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "widgets/editor/prompt_editor.h"

namespace vesk {

// The theme selector shows at most this many names.
inline constexpr size_t kThemePickerLimit = 16;

struct ThemePicker {
    std::vector<std::string> names;
    std::vector<uint64_t> filtered; // indices into names, at most kThemePickerLimit
    uint64_t selected = 0;
};

// Recomputes the filtered names from the editor text (spaces trimmed at both ends, ASCII letters
// compared without case), in list order; the selection returns to the first row.
void filterPickerItems(const PromptEditor& editor, ThemePicker& picker);

} // namespace vesk
