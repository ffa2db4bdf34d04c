// Searching the transcript as it is displayed: the rendered rows with their escape sequences
// removed and every run of whitespace (row ends included) read as one space, so a phrase wrapped
// onto the next row is found as one match and every match is something the user can see. The
// search step, run once per frame while the find panel is open, finds the matches again only when
// the transcript or the query changed, moves between them and scrolls the current one into view.
// A match is kept as its place in the searched text; its screen rows and columns are worked out
// only for the matches a frame shows or steps to, so a one-letter query over a long session (a
// million matches) costs the scan, not a million row walks.
//
// Threads: the search step runs under uiLock (held by the screen composer). The mouse handlers
// write `pendingNavigation` and `hoveredHint` without that lock, so both are atomic bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "widgets/editor/line_input.h"

namespace vesk {

struct App;
struct KeyEvent;

// A piece of a match on one searched row; columns are display columns, end exclusive.
struct MatchRange {
    uint64_t row = 0;
    uint64_t startColumn = 0;
    uint64_t endColumn = 0;
};

// The search text of one transcript entry (or of the live rows): its visible characters with the
// escape sequences removed, every run of whitespace (row ends included) made one space, no space
// at either end, A-Z lowered; bytes of UTF-8. The search text of the transcript is these texts,
// those not empty, joined by single spaces. Kept per entry and made again only when the entry's
// text (its stamp) or its row count changes, so a change costs that entry, not the history.
struct EntrySearchText {
    uint64_t stamp = UINT64_MAX; // the entry's stamp when it was made; UINT64_MAX: never reused
    uint64_t rowCount = 0;
    std::string folded;
    // Per row of the entry, where its characters begin in `folded` (after the space that joins
    // it to the text before); a row without characters has the start its successor would have.
    std::vector<uint32_t> rowStarts;
};

// Where an entry's text lies in the search text: from `textStart`, `folded.size()` bytes.
struct SearchTextPiece {
    uint64_t textStart = 0;
    uint64_t entry = 0; // index into entryTexts; the live rows are the index past the last entry
};

// Where the current match lies, to find it again after the matches are rebuilt.
struct MatchIdentity {
    uint64_t firstRow = 0;
    uint64_t firstStartColumn = 0;
    uint64_t lastRow = 0;
    uint64_t lastEndColumn = 0;
    bool valid = false;
};

// The previous- and next-match hints of the find panel, columns relative to its left corner.
struct HintZones {
    uint16_t previousStart = 0;
    uint16_t previousEnd = 0;
    uint16_t nextStart = 0;
    uint16_t nextEnd = 0;
    bool present = false;
};

enum : uint8_t {
    kSearchSelectFromAnchor = 0,
    kSearchNext = 1,
    kSearchPrevious = 2,
    kSearchSettled = 3,
};

struct TranscriptSearch {
    LineInput query;
    // Where each match starts in `text`, in text order, never overlapping; every match is
    // `matchLength` bytes long.
    std::vector<uint64_t> matches;
    uint64_t matchLength = 0;
    int64_t current = -1;
    uint64_t anchorRow = 0; // the first match is chosen from here after the query changed
    MatchIdentity currentIdentity;

    // The search text, rebuilt when the transcript or the normalised query changes: the entries'
    // texts are reused when their stamps did not move.
    std::vector<EntrySearchText> entryTexts;
    EntrySearchText liveText;
    std::vector<std::string> liveRows; // the live rows liveText was made from
    std::string text;
    std::vector<SearchTextPiece> pieces; // the non-empty texts in order
    bool cacheValid = false;
    // Every entry took part in the last step; otherwise the matches are those of the entries
    // around the window searched so far, and the next step searches further.
    bool complete = true;
    uint64_t cacheGeneration = 0;
    std::string cachedQuery;

    HintZones hintZones;
    uint64_t panelLeft = 0;
    uint64_t panelWidth = 0;

    std::atomic<uint8_t> pendingNavigation{kSearchSelectFromAnchor};
    std::atomic<int8_t> hoveredHint{0}; // -1 previous hint, 1 next hint
    bool isOpen = false;
};

// The time one search step gives to making the search texts of entries, so that the first
// letter typed over a long session is answered within a frame.
inline constexpr int64_t kSearchStepBudgetNs = 15'000'000;

// Opening starts from an empty query; closing releases everything and leaves the record as a
// closed one. Caller holds uiLock.
void openTranscriptSearch(TranscriptSearch& search);
void closeTranscriptSearch(TranscriptSearch& search);

// A key for the open panel other than the navigation and close actions: edits the query; when
// the key changed it, the next match is chosen from the current match's row (or the top visible
// row). True when the query field took the key. Caller holds uiLock.
bool transcriptSearchEditKey(App& app, const KeyEvent& key);

// The query with leading and trailing whitespace dropped and inner runs made one space; invalid
// UTF-8 ends it.
std::string normalizeSearchQuery(std::string_view query);

// The ranges of match k on the searched rows (the layout's, then the live rows), at least one,
// in text order. Caller holds uiLock.
std::vector<MatchRange> transcriptMatchRanges(const App& app, const TranscriptSearch& search,
                                              size_t k);
// The searched row holding byte `position` of the search text.
uint64_t transcriptSearchRow(const App& app, const TranscriptSearch& search, uint64_t position);
// The first match that reaches row `row` or a later one (its last character's row); the number of
// matches when none does.
size_t firstMatchReaching(const App& app, const TranscriptSearch& search, uint64_t row);

// The search has entries left to search: the frames go on while it has.
inline bool transcriptSearchPending(const TranscriptSearch& search) {
    return search.isOpen && !search.complete;
}

// The search step of one frame. True when it moved the transcript's scroll offset (the caller
// renders the window again and runs the step once more). Caller holds uiLock.
bool updateTranscriptSearch(App& app, TranscriptSearch& search);

} // namespace vesk
