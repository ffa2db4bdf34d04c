// Searching the transcript as it is displayed: the rendered rows with their escape sequences
// removed and every run of whitespace (row ends included) read as one space, so a phrase wrapped
// onto the next row is found as one match and every match is something the user can see. The
// search step, run once per frame while the find panel is open, finds the matches again only when
// the transcript or the query changed, moves between them and scrolls the current one into view.
// A match is kept as its place in the searched text; its screen rows and columns are worked out
// only for the matches a frame shows or steps to, so a one-letter query over a long session (a
// million matches) costs the scan, not a million row walks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "views/app.h"
#include "views/search_state.h"
#include "widgets/editor/line_input.h"

namespace vesk {

struct KeyEvent;

// The time one search step gives to making the search texts of entries, so that the first
// letter typed over a long session is answered within a frame.
inline constexpr int64_t kSearchStepBudgetNs = 15'000'000;

// Opening starts from an empty query; closing releases everything and leaves the record as a
// closed one.
void openTranscriptSearch(TranscriptSearch& search);
void closeTranscriptSearch(TranscriptSearch& search);

// A key for the open panel other than the navigation and close actions: edits the query; when
// the key changed it, the next match is chosen from the current match's row (or the top visible
// row). True when the query field took the key.
bool transcriptSearchEditKey(Navigation& navigation, const RenderCache& render,
                             const KeyEvent& key);

// The query with leading and trailing whitespace dropped and inner runs made one space; invalid
// UTF-8 ends it.
std::string normalizeSearchQuery(std::string_view query);

// The ranges of match k on the searched rows (the layout's, then the live rows), at least one,
// in text order.
std::vector<MatchRange> transcriptMatchRanges(const RenderCache& render,
                                              const TranscriptModel& transcript,
                                              AmbiguousWidths widths,
                                              const TranscriptSearch& search, size_t k);
// The searched row holding byte `position` of the search text.
uint64_t transcriptSearchRow(const RenderCache& render, const TranscriptSearch& search,
                             uint64_t position);
// The first match that reaches row `row` or a later one (its last character's row); the number of
// matches when none does.
size_t firstMatchReaching(const RenderCache& render, const TranscriptSearch& search, uint64_t row);

// The search has entries left to search: the frames go on while it has.
inline bool transcriptSearchPending(const TranscriptSearch& search) {
    return search.isOpen && !search.complete;
}

// The search step of one frame. True when it moved the transcript's scroll offset (the caller
// renders the window again and runs the step once more).
bool updateTranscriptSearch(App& app, TranscriptSearch& search) REQUIRES(app.loopThread);

} // namespace vesk
