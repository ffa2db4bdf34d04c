// The record of the transcript search: the query, the matches and the search text they were
// found in, and the find panel's hint zones.
//
// The loop's thread alone changes it: the find panel's keys and the mouse handlers, and the search
// step each frame runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "widgets/editor/line_input.h"

namespace vesk {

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

    uint8_t pendingNavigation = kSearchSelectFromAnchor;
    int8_t hoveredHint = 0; // -1 previous hint, 1 next hint
    bool isOpen = false;
};

} // namespace vesk
