// Locating an edit call's replacements in a file's text and applying them together. Every
// replacement is found in the same original text, must be unique there and must not overlap
// another. When any of them is not found byte for byte, the whole call matches tolerantly: against
// the text with trailing blanks dropped and typographic spaces, dashes and quotes folded to ASCII.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// One requested replacement.
struct TextEdit {
    std::string oldText;
    std::string newText;
};

// One located replacement. start and length lie in the outcome's matched text.
struct EditMatch {
    uint64_t editIndex = 0; // position in the request, from 0
    uint64_t start = 0;
    uint64_t length = 0; // at least 1
    std::string newText; // LF line breaks
};

struct EditOutcome {
    std::string_view baseText; // borrowed from the caller of applyEdits
    bool fuzzy = false;
    // The tolerant form of the base text; filled only when fuzzy.
    std::string normalizedText;
    std::string newText;
    std::vector<EditMatch> matches; // sorted by start

    // The text the matches' offsets lie in.
    std::string_view matchedText() const { return fuzzy ? normalizedText : baseText; }
};

// One line of a text as a byte range [start, end); the LF ending it belongs to it.
struct LineRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

// Every LF ends a line; a non-empty rest after the last LF is one more line; "" has no lines.
std::vector<LineRange> buildLineTable(std::string_view text);
// The line whose range holds the offset; the last line when none does. The table is not empty.
size_t lineContaining(const std::vector<LineRange>& lines, uint64_t offset);
// From `first` on, the first line that ends at or after `end`; the last line when none does.
size_t lineReaching(const std::vector<LineRange>& lines, size_t first, uint64_t end);

// Line by line (every LF kept): trailing spaces, tabs, CRs and ill-formed UTF-8 bytes are dropped,
// then U+00A0, U+2002..U+200A, U+202F, U+205F, U+3000 become a space, U+2010..U+2015 and U+2212
// "-", U+2018..U+201B "'" and U+201C..U+201F '"'. A folded space at a line's end is dropped too,
// so normalising twice changes nothing and offsets found in the result stay valid in it.
std::string normalizeForFuzzyMatch(std::string_view text);

// Errors: NoEdits, EmptyOldText, NotFound, Duplicate, Overlap, NoChange, OutOfMemory (in this
// order of precedence; NotFound and Duplicate of the first edit in request order that has one).
// baseText has LF line breaks and must outlive the outcome.
Result<EditOutcome> applyEdits(std::string_view baseText, const std::vector<TextEdit>& edits);

// The text with every match's bytes replaced by its newText.
std::string applyExactEdits(std::string_view text, const std::vector<EditMatch>& matches);

// Lines no match touches are copied from base byte for byte; each group of touched lines comes
// from the normalised text with its matches applied. LineCountMismatch when the two texts differ
// in line count (a last line of only blanks, without LF, vanishes in normalising).
Result<std::string> applyFuzzyEdits(std::string_view base, std::string_view normalized,
                                    const std::vector<EditMatch>& matches);

} // namespace vesk
