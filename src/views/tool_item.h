// A tool item of the transcript rendered into its entry: the tool view of its current state
// followed by its image rows or caption.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "views/app.h"
#include "views/tool_view.h"
#include "views/transcript_records.h"

namespace vesk {

// The view of item i as it stands now, image rows included.
std::string buildToolItemText(App& app, uint64_t i) REQUIRES(app.loopThread);
// Renders item i into its transcript slot, appending an entry the first time.
void renderToolItem(App& app, uint64_t i) REQUIRES(app.loopThread);
// The time one frame gives to drawing queued tool blocks, so that it stays well inside 50 ms.
inline constexpr int64_t kFrameRedrawBudgetNs = 10'000'000;

// Queues every tool item to be drawn again (the expansion state changed), nearest to the window
// first.
void queueToolItemRedraws(App& app) REQUIRES(app.loopThread);
// Draws queued items until `budgetNs` of the monotonic clock have passed; true while some are
// left. An item drawn above the window moves the window with it, so what is on screen stays put
// while the blocks above change their height.
bool redrawQueuedToolItems(App& app, int64_t budgetNs) REQUIRES(app.loopThread);

// The block followed by the image's command row and its reserved rows, or by the caption; none
// when the item has neither.
std::optional<std::string> appendToolImage(const ThemePalette& palette, const std::string& text,
                                           const ToolItem& item);

} // namespace vesk
