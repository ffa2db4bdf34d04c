// The view options: how the transcript is drawn as the user chose it (expanded tools, hidden
// thinking, the theme) and the settings the views read. Start-up fills it; afterwards the loop's
// thread alone changes it (the keys, the settings menu, /theme), and its frames read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/model.h"
#include "terminal/theme.h"

namespace vesk {

// How much the start-up header shows when collapsed (the quietStartup setting).
enum class HeaderQuietness : uint8_t { Full = 0, Header = 1, Quiet = 2 };

// The settings the views read; without them every reader uses its default.
struct ViewSettings {
    bool showImages = true;
    uint32_t imageWidthCells = 60;
    uint8_t editorPaddingX = 0; // 0..3
    HeaderQuietness quietStartup = HeaderQuietness::Full;
    std::string agentDir;
    std::vector<Model> models; // the configured models, in settings order
};

struct ViewOptions {
    std::optional<ViewSettings> settings;
    ThemeState theme;
    bool toolsExpanded = false;
    bool hideThinking = false;
    bool liveThinkingCollapsed = false;
};

} // namespace vesk
