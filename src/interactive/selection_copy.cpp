/*
 * Turns mouse selections in the transcript or the prompt editor into plain text and sends it to
 * both the terminal clipboard and the desktop clipboard. The copy key tries the transcript
 * selection first, then the editor selection, then the last assistant answer. A drag that ends
 * without a release resets the pointer's drag state before copying what it covered. Every copy
 * flashes a status note and asks for a new frame.
 */
#include "interactive/selection_copy.h"

#include <algorithm>
#include <mutex>

#include "agent/agent.h"
#include "agent/message.h"
#include "base/text.h"
#include "interactive/clipboard_jobs.h"
#include "interactive/commands/compaction_commands.h"
#include "interactive/interactive_app.h"
#include "terminal/clipboard.h"
#include "terminal/row_text.h"
#include "views/app.h"
#include "views/screen.h"
#include "views/transcript_layout.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

namespace {

// LF goes only between parts, so the first part gets none; an empty part after text still adds the
// LF, which keeps a blank line.
void appendPart(std::string& out, std::string_view part) {
    if (!out.empty())
        out += '\n';
    out.append(part);
}

} // namespace

std::optional<std::string> transcriptSelectedText(App& app) {
    const TranscriptSelection& sel = app.pointer.transcriptSelection;
    if (!sel.active || !sel.hasEnd || sel.start == sel.end)
        return std::nullopt;
    // A drag made backwards (upwards, or leftwards on one row) is swapped so that start always
    // comes before end.
    const bool ordered = sel.start.row < sel.end.row ||
                         (sel.start.row == sel.end.row && sel.start.column < sel.end.column);
    const TranscriptPoint start = ordered ? sel.start : sel.end;
    const TranscriptPoint end = ordered ? sel.end : sel.start;
    // The last terminal column is left out of the selection, and both ends are clamped to it; with
    // width 80, an end column of 85 gives limit min(86, 79) = 79. A width of 0 gives an empty cut
    // on every row.
    const uint64_t maxColumn = app.terminal.width > 0 ? app.terminal.width - 1 : 0;
    const uint64_t from = std::min(start.column, maxColumn);
    const uint64_t limit = std::min(end.column + 1, maxColumn);
    std::string out;
    for (uint64_t r = start.row; r <= end.row; ++r) {
        const std::optional<std::string> row = transcriptRowText(app, r);
        // The selection can run past the last row that has text, so reading stops at the first row
        // that is missing.
        if (!row)
            break;
        const uint64_t c0 = r == start.row ? from : 0;
        // Rows between the first and the last are taken from column 0 to the limit.
        const uint64_t c1 = r == end.row ? limit : maxColumn;
        if (c1 > c0) {
            const std::string cut = extractRowText(*row, c0, c1 - c0, app.terminal.widths);
            const std::string plain = stripEscapeSequences(cut);
            const std::string_view trimmed = trimSpacesTabs(plain);
            // A blank row keeps its line between two text rows.
            if (!out.empty() || !trimmed.empty())
                appendPart(out, trimmed);
        } else if (r != start.row && !out.empty()) {
            // A row with no columns to cut still keeps its line break once text has started.
            out += '\n';
        }
    }
    // A selection that covers nothing but blanks gives no text at all.
    if (out.empty())
        return std::nullopt;
    return out;
}

std::optional<std::string> editorSelectedText(const PromptEditor& editor) {
    const auto range = getEditorSelectionRange(editor);
    if (!range)
        return std::nullopt;
    const auto [start, end] = *range;
    const std::vector<std::string>& lines = editor.lines;
    // A range that starts past the last line gives no text.
    if (start.line >= lines.size())
        return std::nullopt;
    std::string out;
    const auto add = [&out](std::string_view line, uint64_t a, uint64_t b) {
        // The end column may lie beyond the line, so it is clamped to the line's length.
        b = std::min<uint64_t>(b, line.size());
        if (a < b)
            appendPart(out, line.substr(a, b - a));
    };
    const std::string& first = lines[start.line];
    add(first, start.col, start.line == end.line ? end.col : first.size());
    // The walk stops at the last line that exists, even when the range claims more lines.
    for (uint64_t l = start.line + 1; l <= end.line && l < lines.size(); ++l)
        add(lines[l], 0, l == end.line ? end.col : lines[l].size());
    if (out.empty())
        return std::nullopt;
    return out;
}

void copyTextToClipboards(InteractiveApp& ia, std::string_view text) {
    // The text is written to the terminal as an OSC 52 sequence, and also passed to the desktop
    // clipboard.
    writeTerminal(ia.app, osc52Sequence(text));
    copyToDesktopClipboard(ia, std::string(text));
}

void copyWithFlash(InteractiveApp& ia, std::string_view text) {
    copyTextToClipboards(ia, text);
    flashStatus(ia, "Copied!");
    requestRender(ia.app);
}

void copyMessageOrSelection(InteractiveApp& ia) {
    std::optional<std::string> text = transcriptSelectedText(ia.app);
    if (!text)
        text = editorSelectedText(ia.app.editor);
    // The newest answer is not read while a run is active, and the key press is dropped rather
    // than kept.
    if (!text && ia.run.active) {
        // The conversation is the run's until it ends; the key is not kept for later.
        flashStatus(ia, "The last answer can be copied once the run has ended");
        requestRender(ia.app);
        return;
    }
    if (!text && ia.app.agent) {
        // The conversation is the compaction thread's until it ends.
        if (holdCommandDuringCompaction(ia, "/copy"))
            return;
        // The messages are read while this scope holds the agent's owner role.
        ThreadRoleScope owner(ia.app.agent->owner);
        text = lastAssistantText(ia.app.agent->messages);
    }
    if (text) {
        copyWithFlash(ia, *text);
        return;
    }
    flashStatus(ia, "Nothing to copy");
    requestRender(ia.app);
}

void endSelectionDrag(InteractiveApp& ia) {
    std::optional<std::string> text;
    if (!ia.app.pointer.selectionDragActive)
        return;
    // The flag is read first because all drag state is reset before the copy, even when nothing
    // turns out to be selected.
    const bool inEditor = ia.app.pointer.selectionInEditor;
    ia.app.pointer.selectionDragActive = false;
    ia.app.pointer.selectionInEditor = false;
    ia.app.pointer.editorAutoscroll = 0;
    if (inEditor) {
        text = editorSelectedText(ia.app.editor);
    } else {
        text = transcriptSelectedText(ia.app);
        // The transcript selection is cleared only when it gave text; an editor selection stays in
        // place.
        if (text)
            ia.app.pointer.transcriptSelection = {};
    }
    if (text)
        copyWithFlash(ia, *text);
}

} // namespace vesk
