// Searching the transcript as it is displayed: the rendered rows with their escape sequences
// removed and every run of whitespace (row ends included) read as one space, so a phrase wrapped
// onto the next row is found as one match and every match is something the user can see. Matches
// are kept as screen rows and columns; the search step, run once per frame while the find panel
// is open, rebuilds them only when the transcript or the query changed, moves between them and
// scrolls the current one into view.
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

struct SearchMatch {
    std::vector<MatchRange> ranges; // at least one, in text order
};

// A stretch of the search text and where it shows. `perColumn`: one code point per column, so a
// part of it maps by offset; otherwise it is one code point mapped whole.
struct SearchTextSpan {
    uint64_t textStart = 0;
    uint64_t textEnd = 0;
    uint64_t row = 0;
    uint64_t startColumn = 0;
    uint64_t endColumn = 0;
    bool perColumn = false;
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
    std::vector<SearchMatch> matches; // in text order, never overlapping
    int64_t current = -1;
    uint64_t anchorRow = 0; // the first match is chosen from here after the query changed
    MatchIdentity currentIdentity;

    // The search text, rebuilt when the transcript or the normalised query changes.
    std::vector<uint32_t> textCodepoints;
    std::vector<uint32_t> foldedCodepoints; // A-Z lowered
    std::vector<SearchTextSpan> spans;
    bool cacheValid = false;
    uint64_t cacheGeneration = 0;
    std::string cachedQuery;

    HintZones hintZones;
    uint64_t panelLeft = 0;
    uint64_t panelWidth = 0;

    std::atomic<uint8_t> pendingNavigation{kSearchSelectFromAnchor};
    std::atomic<int8_t> hoveredHint{0}; // -1 previous hint, 1 next hint
    bool isOpen = false;
};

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

// The search step of one frame. True when it moved the transcript's scroll offset (the caller
// renders the window again and runs the step once more). Caller holds uiLock.
bool updateTranscriptSearch(App& app, TranscriptSearch& search);

// Builds the search text and spans of `rows` into the record's cache lists (exposed for tests and
// the benchmark).
void buildSearchText(TranscriptSearch& search, const std::vector<std::string_view>& rows,
                     const App& app);

} // namespace vesk
