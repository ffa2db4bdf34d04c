/*
 * Turns a pointer move with a button held into either a new scroll offset or a new selection end.
 * continueMouseDrag reads the pointer state set by the press handler. A grabbed thumb goes to
 * dragThumb; otherwise an active selection drag goes to dragInEditor or dragInTranscript, chosen
 * by selectionInEditor. Each helper returns whether something visibly changed.
 * editorPositionAtCell maps a screen cell to an editor position through the editor geometry of the
 * last frame.
 */
#include "views/mouse_drag.h"

#include <algorithm>
#include <cmath>

#include "views/app.h"
#include "views/overlay_rows.h"
#include "views/screen.h"
#include "widgets/editor/editor_layout.h"

namespace vesk {

namespace {

// True when the thumb moves the view (the caller then asks for a frame).
bool dragThumb(ScrollState& s, const PointerState& pointer, uint64_t row, int64_t nowMs) {
    // Mode 0 never drags. Mode 1 drags only while the content is taller than the view and the bar
    // is shown.
    if (s.visible == 0 || s.scrollbarMode == 0)
        return false;
    if (s.scrollbarMode == 1 && (s.total <= s.visible || !s.scrollbarShown))
        return false;
    uint64_t target = 0;
    // In mode 2 an empty transcript leaves the target at 0, and so does a track of zero length.
    if (!(s.scrollbarMode == 2 && s.total == 0)) {
        const ThumbGeometry thumb = thumbGeometry(s);
        if (thumb.track > 0) {
            // The grab offset keeps the thumb's grabbed cell under the pointer; the result is
            // clamped to the track.
            const int64_t pos = std::clamp<int64_t>(
                static_cast<int64_t>(row) - static_cast<int64_t>(pointer.thumbGrabOffset), 0,
                static_cast<int64_t>(thumb.track));
            // The thumb position is scaled linearly onto the scroll range and rounded to nearest.
            // For example, track 10, scrollBottom 100, row 7 and grab offset 2 give pos 5, so 100
            // * 5 / 10 + 0.5 floors to 50.
            target = static_cast<uint64_t>(
                std::floor(static_cast<double>(scrollBottom(s)) * static_cast<double>(pos) /
                               static_cast<double>(thumb.track) +
                           0.5));
        }
    }
    setScrollOffset(s, target, false, true, nowMs);
    return true;
}

bool dragInEditor(App& app, uint64_t column, uint64_t row) REQUIRES(app.loopThread) {
    const EditorGeometry& g = app.render.editorGeometry;
    // Autoscroll is cleared on every move, so it runs only while the pointer stays above or below
    // the editor; the row is then clamped onto the nearest visible editor row.
    app.pointer.editorAutoscroll = 0;
    if (row < g.editorTopRow) {
        app.pointer.editorAutoscroll = -1;
        row = g.editorTopRow;
    } else if (row >= g.editorTopRow + g.visibleRowCount) {
        app.pointer.editorAutoscroll = 1;
        row = g.visibleRowCount > 0 ? g.editorTopRow + g.visibleRowCount - 1 : g.editorTopRow;
    }
    // With no visible rows the clamped row still fails the range check, so nothing is selected. An
    // open overlay, the search panel or a column past the terminal's width also leave the
    // selection alone.
    if (app.overlay.overlayKind != OverlayKind::None || app.navigation.search.isOpen ||
        row < g.editorTopRow || row >= g.editorTopRow + g.visibleRowCount ||
        column >= app.terminal.width)
        return false;
    const EditorPosition position =
        editorPositionAtCell(app.editor, app.render, app.view, column, row);
    // A move within the same character reports no change, so no frame is asked for.
    const bool changed = !app.editor.selHead || *app.editor.selHead != position;
    app.editor.selHead = position;
    return changed;
}

bool dragInTranscript(App& app, uint64_t column, uint64_t row) REQUIRES(app.loopThread) {
    if (row >= app.render.windowRows)
        return false;
    // The window row is made absolute by adding the scroll offset, then clamped to the last
    // transcript row and the last column. For example, offset 40 and row 3 give row 43.
    const uint64_t lastRow = app.render.windowTotalRows > 0 ? app.render.windowTotalRows - 1 : 0;
    const uint64_t lastColumn = app.terminal.width > 0 ? app.terminal.width - 1 : 0;
    const TranscriptPoint end{std::min(row + app.navigation.scroll.offset, lastRow),
                              std::min(column, lastColumn)};
    TranscriptSelection& sel = app.pointer.transcriptSelection;
    const bool changed = !sel.hasEnd || sel.end != end;
    sel.end = end;
    sel.hasEnd = true;
    return changed;
}

} // namespace

EditorPosition editorPositionAtCell(PromptEditor& editor, const RenderCache& render,
                                    const ViewOptions& view, uint64_t column, uint64_t row) {
    const EditorGeometry& g = render.editorGeometry;
    const uint64_t indent = editorIndent(view, EditorPresentation::Normal);
    // A column inside the padding maps to text column 0, the start of the row.
    const uint64_t textColumn = column > indent ? column - indent : 0;
    // The row must be at or below editorTopRow; dragInEditor clamps it before calling. It becomes
    // a wrapped-row index: top row 20, first visible row 5 and row 22 give wrapped row 7.
    return mapCellToEditorPosition(
        editor, row - g.editorTopRow + g.firstVisibleRow,
        static_cast<uint32_t>(std::min<uint64_t>(textColumn, UINT32_MAX)), g.textWidth);
}

bool continueMouseDrag(App& app, uint64_t column, uint64_t row) {
    // A thumb grab takes precedence over any selection drag.
    if (app.pointer.thumbGrabbed) {
        const int64_t nowMs = app.nowMs();
        if (app.pointer.thumbGrabbed) {
            const bool moved = dragThumb(app.navigation.scroll, app.pointer, row, nowMs);
            if (moved)
                wantFrame(app);
            return moved;
        }
    }
    if (!app.pointer.selectionDragActive)
        return false;
    // Marks the drag as moved, so its release is not taken as a click on the press cell.
    app.pointer.selectionMoved = true;
    return app.pointer.selectionInEditor ? dragInEditor(app, column, row)
                                         : dragInTranscript(app, column, row);
}

} // namespace vesk
