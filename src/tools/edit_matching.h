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

class BufferPool;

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
    EditOutcome() = default;
    EditOutcome(EditOutcome&&) = default;
    EditOutcome& operator=(EditOutcome&&) = default;
    // Gives the whole-file texts back to the buffer pool, when there is one.
    ~EditOutcome();

    BufferPool* pool = nullptr; // where the whole-file texts come from and go back to
    std::string_view baseText; // borrowed from the caller of applyEdits
    bool fuzzy = false;
    // The tolerant form of the base text; filled only when fuzzy.
    std::string normalizedText;
    std::string newText;
    std::vector<EditMatch> matches; // sorted by start

    // The text the matches' offsets lie in.
    std::string_view matchedText() const { return fuzzy ? normalizedText : baseText; }
};

// Lines are byte ranges [start, end): every LF ends a line and belongs to it; a non-empty rest
// after the last LF is one more line; "" has no lines.
size_t countLines(std::string_view text);

// A position on one line of a text, moved line by line in either direction. Walking the lines a
// diff or an application needs costs no more than the distance moved, and no table of a whole
// file's lines is built. The text must hold at least one line.
class LineCursor {
public:
    explicit LineCursor(std::string_view text);

    size_t index() const { return index_; }
    uint64_t start() const { return start_; }
    uint64_t end() const { return end_; }
    std::string_view line() const { return text_.substr(start_, end_ - start_); }

    // To line `index`, or to the last line when the text has fewer.
    void moveTo(size_t index);
    // To the line whose range holds the offset (the last line when none does); its index.
    size_t moveToOffset(uint64_t offset);

private:
    bool next();
    void previous();

    std::string_view text_;
    size_t index_ = 0;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
};

// Line by line (every LF kept): trailing spaces, tabs, CRs and ill-formed UTF-8 bytes are dropped,
// then U+00A0, U+2002..U+200A, U+202F, U+205F, U+3000 become a space, U+2010..U+2015 and U+2212
// "-", U+2018..U+201B "'" and U+201C..U+201F '"'. A folded space at a line's end is dropped too,
// so normalising twice changes nothing and offsets found in the result stay valid in it.
std::string normalizeForFuzzyMatch(std::string_view text);
// The same, appended to `out`.
void appendNormalizedForFuzzyMatch(std::string& out, std::string_view text);

// Whether any needle occurs twice in normalizeForFuzzyMatch(text), occurrences counted from left
// to right with each search resuming after the hit before. The tolerant text is never built
// whole: it is produced a run of lines at a time into a small buffer that keeps the end of the run
// before, so occurrences across two runs are seen too. Needles must not be empty.
bool hasFoldedDuplicate(std::string_view text, const std::vector<std::string_view>& needles);

// Errors: NoEdits, EmptyOldText, NotFound, Duplicate, Overlap, NoChange, OutOfMemory (in this
// order of precedence; NotFound and Duplicate of the first edit in request order that has one).
// baseText has LF line breaks and must outlive the outcome; so must `pool`, which lends the
// whole-file texts when given.
Result<EditOutcome> applyEdits(std::string_view baseText, const std::vector<TextEdit>& edits,
                               BufferPool* pool = nullptr);

// Appends the text with every match's bytes replaced by its newText.
void applyExactEdits(std::string& out, std::string_view text,
                     const std::vector<EditMatch>& matches);

// Appends the new text: lines no match touches are copied from base byte for byte; each group of
// touched lines comes from the normalised text with its matches applied. LineCountMismatch when
// the two texts differ in line count (a last line of only blanks, without LF, vanishes in
// normalising).
Result<void> applyFuzzyEdits(std::string& out, std::string_view base, std::string_view normalized,
                             const std::vector<EditMatch>& matches);

} // namespace vesk
