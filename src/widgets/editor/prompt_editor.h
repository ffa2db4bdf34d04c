// The prompt editor: the multi-line buffer the user types a prompt into. It holds the text as
// lines (never empty; an empty buffer is one empty line), the cursor, the mouse selection, the
// prompt history with the unsent text saved while the history is browsed, and a cache of the
// wrapped layout (editor_layout.h). Keys and history are in editor_keys.h.
//
// The interactive loop's thread alone reads and changes an editor (its owner guards it), so the
// editor takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/display_width.h"
#include "base/error.h"

namespace vesk {

// A place in the text: a line index and a byte column, ordered by line, then column.
struct EditorPosition {
    uint64_t line = 0;
    uint64_t col = 0;
    auto operator<=>(const EditorPosition&) const = default;
};

// The prompt history keeps at most this many submitted prompts, newest first.
inline constexpr size_t kPromptHistoryLimit = 100;

// The editor debug log: with VESK_EDITOR_LOG naming a file, every typed character, inserted text
// and paste is written there as one line of at most 128 bytes: the label ("insertChar",
// "insertBytes", "pasteText") and the bytes in upper-case hexadecimal, as many as fit. The file
// is created (or emptied) private (0600) at the first line. Nothing is written while the editor
// holds a secret (an API key being typed).
class EditorLog {
public:
    // `path`: the variable's value; none, empty or 512 bytes and longer leave logging off.
    explicit EditorLog(std::optional<std::string> path = std::nullopt);
    ~EditorLog();
    EditorLog(const EditorLog&) = delete;
    EditorLog& operator=(const EditorLog&) = delete;

    // Switches the log to `path` (as the constructor takes it) before the first line.
    void open(std::optional<std::string> path);

    void write(std::string_view label, std::string_view data);

private:
    std::optional<std::string> path_;
    int fd_ = -1;
    bool opened_ = false; // creation was tried (once; a failure leaves logging off)
};

// One line of the debug log, newline included, at most 128 bytes.
std::string formatEditorLogLine(std::string_view label, std::string_view data);

// Per-line layout: where each wrapped row of a line ends, for the width the layout was made at.
// Kept per line so an edit lays out again only the lines it changed.
struct EditorLineRows {
    std::vector<uint32_t> ends; // byte offset just after each row; empty when not laid out
};

// The note a refused paste gets: the editor inserts a single pasted line only when it holds no
// control character.
inline constexpr std::string_view kPasteRefusedNote =
    "paste not inserted: a single line holding tab, carriage return or escape characters";

struct PromptEditor {
    // What a paste did: a refused paste (one line holding a control byte) changed nothing and the
    // caller tells the user so.
    enum class PasteOutcome : uint8_t { Pasted, Refused };

    std::vector<std::string> lines{std::string()};
    uint64_t cursorLine = 0;
    uint64_t cursorCol = 0;
    std::deque<std::string> history; // newest first
    int64_t historyIndex = -1;       // -1: editing unsent text; else the history entry shown
    std::vector<std::string> savedInput;
    EditorPosition savedCursor;
    std::optional<EditorPosition> selAnchor;
    std::optional<EditorPosition> selHead;
    uint64_t version = 0; // edit counter
    bool inputSaved = false;

    // Calibrated glyph widths of the terminal, used by the layout (set with editorSetWidths).
    AmbiguousWidths widths;
    // The debug log (off unless given a path).
    EditorLog log;
    // Set while the text is a secret (the API key prompt): the debug log records nothing then.
    std::atomic<bool> secretInput{false};

    // The layout cache (editor_layout.h): one entry per line, the width it was made at, and the
    // flat row list rebuilt from it for `layoutVersion`.
    std::vector<EditorLineRows> lineRows{EditorLineRows{}};
    uint64_t layoutWidth = UINT64_MAX;
    uint64_t layoutVersion = UINT64_MAX;
    std::vector<std::string_view> layoutRows;
    std::vector<uint32_t> layoutRowCounts;
    std::vector<uint64_t> layoutFirstRows; // first visual row of each line

    PromptEditor() { lines.reserve(9); }
    explicit PromptEditor(std::optional<std::string> logPath) : log(std::move(logPath)) {
        lines.reserve(9);
    }
    PromptEditor(const PromptEditor&) = delete;
    PromptEditor& operator=(const PromptEditor&) = delete;
};

// One empty line, the cursor at 0:0, back to editing unsent text, no selection. History and the
// saved unsent text stay.
void editorClear(PromptEditor& e);
// The lines joined by LF.
std::string editorGetText(const PromptEditor& e);
// The text split at LF into lines (a CR is an ordinary byte); the cursor at the end of the first
// line. Selection, history position and history stay.
void editorSetText(PromptEditor& e, std::string_view text);
// The cursor after the last character of the text.
void editorMoveCursorToEnd(PromptEditor& e);
// Typed text: refused whole when it holds a control byte other than LF, or DEL. Replaces the
// selection when there is one.
void editorInsertBytes(PromptEditor& e, std::string_view bytes);
// One typed ASCII byte; control bytes other than LF, and DEL, are ignored.
void editorInsertChar(PromptEditor& e, char c);
// Bracketed or clipboard paste: one trailing LF dropped, CR before each LF dropped. A paste of
// one line goes through editorInsertBytes (refused when it holds a control byte); a paste of
// several lines is inserted as it is, over the selection when there is one.
PromptEditor::PasteOutcome editorPasteText(PromptEditor& e, std::string_view text);
// Replaces the selected bytes (ends clamped to the text) with `bytes`, unfiltered; the cursor
// ends after them and the selection is gone. NoSelection without a selection.
Result<void> editorReplaceSelection(PromptEditor& e, std::string_view bytes);
// Replaces bytes [start, end) of the cursor line with `text`; the cursor ends after it. BadRange
// when end is past the line or start past end.
Result<void> editorReplaceBeforeCursor(PromptEditor& e, uint64_t start, uint64_t end,
                                       std::string_view text);
// Backspace of the list overlays' filters: the last byte of the cursor line goes.
void editorRemoveLastByte(PromptEditor& e);
// Backspace of the key prompt, which takes any character: the last whole UTF-8 character of the
// cursor line goes.
void editorRemoveLastChar(PromptEditor& e);
// Splits the cursor line at the cursor; the cursor goes to the start of the new line.
void editorNewLine(PromptEditor& e);
bool editorIsEmpty(const PromptEditor& e);
// A copy of the cursor line before the cursor (empty when the cursor is past the line).
std::string editorLineBeforeCursor(const PromptEditor& e);
// The selection's ends, smaller first; none when an end is missing or both are equal.
std::optional<std::pair<EditorPosition, EditorPosition>> getEditorSelectionRange(
    const PromptEditor& e);
// The terminal's calibrated glyph widths; a change lays every line out again.
void editorSetWidths(PromptEditor& e, AmbiguousWidths widths);
// Counts an edit: the cached flat layout no longer matches the text.
void invalidateEditorLayout(PromptEditor& e);
// Writes one debug-log line unless the editor holds a secret.
void editorDebugLog(PromptEditor& e, std::string_view label, std::string_view data);

// Line surgery used by every edit: each keeps the per-line layout cache in step with the lines,
// and the selection within the text.
void editorSetLine(PromptEditor& e, uint64_t line, std::string text);
void editorInsertLines(PromptEditor& e, uint64_t at, std::vector<std::string> texts);
void editorEraseLines(PromptEditor& e, uint64_t from, uint64_t to); // [from, to)
void editorReplaceAllLines(PromptEditor& e, std::vector<std::string> texts);

// A row of the editor made fit to draw: each control character (C0, DEL and C1) that a paste,
// the external editor or a restored queue put into the text becomes as many spaces as the layout
// gives it columns, so the cursor cell stays where the layout puts it.
std::string sanitizeEditorRowForDisplay(std::string_view row, AmbiguousWidths widths);

} // namespace vesk
