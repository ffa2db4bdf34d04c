// A pointer move with a mouse button held: drags the transcript's scrollbar thumb, or extends a
// selection in the transcript or in the editor (scrolling the editor while the pointer is above or
// below it). Called from the loop's thread, at idle and during a run.
#pragma once

#include <cstdint>

#include "views/app.h"

namespace vesk {

// `column`, `row`: the 0-based cell under the pointer. True when something visibly changed and
// the caller should render (a thumb drag has already rendered).
bool continueMouseDrag(App& app, uint64_t column, uint64_t row) REQUIRES(app.loopThread);

// The editor position under the 0-based cell (`column`, `row`) of the editor area as the last
// frame drew it: its text begins after the padding. Shared by a press, a drag's head and a
// click's release, so that all three land on the character under the pointer.
EditorPosition editorPositionAtCell(PromptEditor& editor, const RenderCache& render,
                                    const ViewOptions& view, uint64_t column, uint64_t row);

} // namespace vesk
