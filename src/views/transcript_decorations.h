// What the screen paints over the transcript window's rows of a frame: the search matches (the
// current one bold and reversed, the others underlined, in fixed colours), the find panel in the
// top right corner, the mouse selection in reverse video and the jump-to-latest badge on the
// bottom row while the view does not follow the end. Each replaces whole rows of the frame;
// nothing here changes the transcript.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "views/app.h"

namespace vesk {

// Highlights the visible matches in rows [0, R) of the frame.
void highlightSearchMatches(App& app, std::vector<std::string>& rows, uint64_t R)
    REQUIRES(app.loopThread);
void paintFindPanel(Navigation& navigation, const RenderCache& render,
                    const TerminalFacts& terminal, std::vector<std::string>& rows, uint64_t R);
void paintTranscriptSelection(const App& app, std::vector<std::string>& rows, uint64_t R)
    REQUIRES(app.loopThread);
// `wasFollowing`: the view followed the end before this frame's transcript rows were rendered.
void paintJumpBadge(App& app, std::vector<std::string>& rows, uint64_t R, bool wasFollowing)
    REQUIRES(app.loopThread);

} // namespace vesk
