/*
 * Composes each frame top to bottom and hands it to the frame writer. The editor is laid out first
 * so its window height is known, the queue area gets rows from what the fixed regions leave, and
 * the transcript takes the rest, at least one row. Along the way composeScreen publishes geometry
 * into the render cache that the mouse handlers read: the editor's position, the regular layout's
 * history and the jump badge region. wantFrame and requestRender only set flags; drawFrame clears
 * them and composes frames until one no longer reports that it stopped short.
 */
#include "views/screen.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "agent/agent.h"
#include "render/styled_text.h"
#include "terminal/sgr_state.h"
#include "views/app.h"
#include "views/overlay_rows.h"
#include "views/queue_area.h"
#include "views/screen_lines.h"
#include "views/selection_highlight.h"
#include "views/status_line.h"
#include "views/tool_item.h"
#include "views/transcript_decorations.h"
#include "views/transcript_items.h"
#include "views/transcript_layout.h"
#include "views/transcript_search.h"
#include "widgets/editor/editor_layout.h"

namespace vesk {

namespace {

// The editor as this frame shows it; the shown rows are in the render cache's editor window.
struct EditorFrame {
    EditorPresentation presentation = EditorPresentation::Normal;
    uint64_t textWidth = 1;
    uint64_t rowCount = 1; // wrapped rows of the whole text, at least one
    EditorCell cursor;
    uint64_t windowHeight = 0;
    uint64_t firstVisible = 0;
    uint64_t shown = 0;
};

// Only the rows the window shows are copied and made fit to draw, and only when the text, its
// width or the window moved: a long text in the editor costs an animation frame no more than a
// short one.
void fillEditorWindow(EditorWindowRows& window, const std::vector<std::string_view>& layout,
                      uint64_t version, const EditorFrame& e, AmbiguousWidths widths) {
    // The old rows stand only while the edit counter, the width, the window start, the row count
    // and the ambiguous-width setting all match; a change in any of them can change a row.
    if (window.valid && window.version == version && window.textWidth == e.textWidth &&
        window.firstVisible == e.firstVisible && window.rows.size() == e.shown &&
        window.widths == widths)
        return;
    window.rows.clear();
    for (uint64_t i = 0; i < e.shown; ++i) {
        const uint64_t r = e.firstVisible + i;
        // An empty text has no layout rows but a row count of one, so its single shown row becomes
        // an empty string.
        window.rows.push_back(r < layout.size() ? sanitizeEditorRowForDisplay(layout[r], widths)
                                                : std::string());
    }
    window.valid = true;
    window.version = version;
    window.textWidth = e.textWidth;
    window.firstVisible = e.firstVisible;
    window.widths = widths;
}

EditorFrame layOutEditor(PromptEditor& editor, EditorWindowRows& window,
                         const TerminalFacts& terminal, const ViewOptions& view,
                         OverlayKind overlayKind) {
    EditorFrame e;
    e.presentation = editorPresentation(overlayKind);
    e.textWidth = editorTextWidth(terminal, view, e.presentation);
    const std::vector<std::string_view>& layout = layoutEditorRows(editor, e.textWidth);
    e.rowCount = std::max<uint64_t>(layout.size(), 1);
    e.cursor = editorCursorCell(editor, e.textWidth);
    const uint64_t height = terminal.height;
    const uint64_t count = e.rowCount;
    if (e.presentation != EditorPresentation::Hidden) {
        // The editor may take max(5, 30% of the screen), never more than the screen: at height 40
        // it is 12, at height 10 it is 5, at height 3 it is 3. A shorter text takes only its own
        // rows.
        const uint64_t c = std::min<uint64_t>(std::max<uint64_t>(5, 3 * height / 10), height);
        e.windowHeight = std::min(count, c);
    }
    // The window scrolls just far enough that the cursor's row is its last, and never past the
    // text's end: with a window of 5, the cursor on row 7 and 20 rows, rows 3 to 7 show.
    if (e.windowHeight > 0 && e.cursor.row >= e.windowHeight)
        e.firstVisible =
            std::min<uint64_t>(e.cursor.row - e.windowHeight + 1, count - e.windowHeight);
    // While the editor is hidden the window height is 0, so nothing is shown.
    e.shown = std::min(count, e.firstVisible + e.windowHeight) - e.firstVisible;
    fillEditorWindow(window, layout, editor.version, e, terminal.widths);
    return e;
}

// The row above the editor's own text that names the pictures going with it: none when there
// are none, while the editor is an overlay's input or hidden, or while it shows an entry of the
// prompt history, which they do not go with.
std::optional<std::string> pictureRow(const App& app, EditorPresentation presentation)
    REQUIRES(app.loopThread) {
    if (app.editorPictures.empty() || presentation != EditorPresentation::Normal ||
        app.editor.historyIndex >= 0)
        return std::nullopt;
    return indentEditorRow(
        editorIndent(app.view, presentation),
        formatPictureRow(app.palette().fg(ThemeColor::Muted), app.editorPictures));
}

// Clears the request first, then makes the writer forget the last frame so that every row is
// written again onto the erased screen.
void fullRedraw(App& app) REQUIRES(app.loopThread) {
    app.render.forceFullRedraw = false;
    app.render.frameWriter.state().forgetForFullRedraw();
    eraseScreen(app);
}

// Runs once per frame with the current time: an auto-hiding scrollbar past its deadline is hidden,
// and a transient notice past its expiry is cleared.
void expireTimers(ScrollState& s, StatusState& status, int64_t now) {
    if (s.hideDeadline.valid && now >= s.hideDeadline.ms) {
        s.hideDeadline = {};
        s.scrollbarShown = false;
    }
    if (!status.transientStatus.text.empty() && now >= status.transientStatus.expiryMs)
        status.transientStatus = {};
}

std::string locationLineWithNotice(const StatusState& status, const TerminalFacts& terminal,
                                   const ThemePalette& palette) {
    std::string line = formatLocationLine(status, terminal);
    if (status.transientStatus.text.empty())
        return line;
    const std::string badge = formatBracketItem(palette.fg(ThemeColor::Muted),
                                                sanitizeTerminalText(status.transientStatus.text));
    const uint64_t w = measureVisibleWidth(badge, terminal.widths);
    const uint64_t v = measureVisibleWidth(line, terminal.widths);
    const uint64_t width = terminal.width;
    // The badge is left off unless it, the line and two spare cells fit: at width 80, a 60-cell
    // line and a 20-cell badge give 82, so the line is shown alone.
    if (w + v + 2 >= width)
        return line;
    const AmbiguousWidths widths = terminal.widths;
    return overlayStyledRow(line, badge, w, width - w - 1, [widths](char32_t c) {
        return static_cast<int>(measureCodepointWidth(c, widths));
    });
}

} // namespace

ComposedFrame composeScreen(App& app) {
    // While an MCP overlay is open, every frame rewrites the whole screen, as it does after
    // forceFullRedraw.
    if (app.render.forceFullRedraw || isMcpOverlay(app.overlay.overlayKind))
        fullRedraw(app);
    handleConsoleResize(app);
    // Stale tool items are redrawn a time-limited share per frame before anything is laid out.
    redrawQueuedToolItems(app, kFrameRedrawBudgetNs);
    const uint64_t width = app.terminal.width;
    const uint64_t height = app.terminal.height;

    EditorFrame editor = layOutEditor(app.editor, app.render.editorWindow, app.terminal, app.view,
                                      app.overlay.overlayKind);
    const uint64_t overlayRows = overlayReservedRows(app.overlay, app.view, app.terminal);
    const std::optional<std::string> pictures = pictureRow(app, editor.presentation);
    const uint64_t pictureRows = pictures ? 1 : 0;
    // The status line, the editor's lower line, the location line and the footer: 4.
    const uint64_t otherRows = editor.windowHeight + pictureRows + overlayRows + 4;
    // The row limit keeps the queue area from leaving the transcript without a row.
    std::vector<std::string> queueArea =
        composeQueueArea(app, queueAreaRowLimit(height, otherRows));
    const uint64_t q = queueArea.size();

    const uint64_t S = otherRows + q;
    // With height 40, an editor window of 5, no picture row or overlay, and 3 queue rows: S is 9 +
    // 3 = 12 and R is 28. When the others fill the screen, R is still 1 and the rows run past the
    // height.
    const uint64_t R = height > S ? height - S : 1;

    std::vector<std::string> rows;
    rows.reserve(std::max(height, R + S));
    app.render.jumpBadgeRegion = 0;
    // Taken before the transcript is rendered, which can move the scroll position, so the jump
    // badge sees the state the frame began with.
    const bool wasFollowing = app.navigation.scroll.following;
    renderTranscriptEntries(app, rows, R);

    if (app.navigation.search.isOpen) {
        // When the search step reports a change, the rows are thrown away and rendered again, and
        // the search is run once more against them before matches are highlighted.
        if (updateTranscriptSearch(app, app.navigation.search)) {
            rows.clear();
            renderTranscriptEntries(app, rows, R);
            updateTranscriptSearch(app, app.navigation.search);
        }
        highlightSearchMatches(app, rows, R);
    }
    if (app.terminal.regularLayout) {
        const ScrollState& shown = app.navigation.scroll;
        app.render.regularHistory = {
            true, shown.offset, std::min(R, shown.total - std::min(shown.total, shown.offset))};
    }
    expireTimers(app.navigation.scroll, app.status, app.nowMs());
    paintFindPanel(app.navigation, app.render, app.terminal, rows, R);
    paintTranscriptSelection(app, rows, R);
    paintJumpBadge(app, rows, R, wasFollowing);

    for (std::string& line : queueArea)
        rows.push_back(std::move(line));

    const bool hidden = editor.presentation == EditorPresentation::Hidden;
    // The status line is told how many editor rows are scrolled above the window; the value is set
    // back to 0 once the rule below the editor is drawn.
    app.render.editorRowsAbove = hidden ? 0 : editor.firstVisible;
    rows.push_back(renderStatusLine(app, app.render.editorRowsAbove));
    if (pictures)
        rows.push_back(*pictures);

    // Transcript rows, queue rows, the status line and the picture row come first: with R 28, 3
    // queue rows and pictures, the editor starts on row 33.
    const uint64_t editorTop = R + q + 1 + pictureRows;
    appendEditorRows(app.overlay, app.view, rows, app.render.editorWindow.rows, editor.firstVisible,
                     editor.presentation);
    app.render.editorGeometry = {editorTop, editor.firstVisible, editor.shown, editor.textWidth};
    const uint64_t indent = editorIndent(app.view, editor.presentation);
    if (!hidden)
        highlightEditorSelection(app.editor, rows, editorTop, editor.shown, editor.firstVisible,
                                 editor.textWidth, indent, app.terminal.widths);
    // Pads to the full window height so the rows after the editor start at a fixed place, however
    // many rows the editor appended.
    while (rows.size() < editorTop + editor.windowHeight)
        rows.emplace_back();

    appendFullOverlayRows(app, rows);
    // The text's rows after the window, for the rule's indicator: 20 rows, window from 3 showing
    // 5, leave 12.
    const uint64_t below = hidden ? 0 : editor.rowCount - (editor.firstVisible + editor.shown);
    rows.push_back(
        moreIndicator(ruleColour(app.overlay, app.palette(), app.agent), app.terminal, below));
    app.render.editorRowsAbove = 0;
    appendListOverlaySection(app, rows);
    rows.push_back(locationLineWithNotice(app.status, app.terminal, app.palette()));
    rows.push_back(renderFooterStats(app.status, app.terminal, app.agent));

    // Every frame has at least the terminal's height in rows, and no row is wider than the
    // terminal.
    while (rows.size() < height)
        rows.emplace_back();
    for (std::string& row : rows)
        if (measureVisibleWidth(row, app.terminal.widths) > width)
            row = truncateAnsiToWidth(row, width, app.terminal.widths);

    ComposedFrame frame;
    frame.behind = app.render.regularHistoryBehind;
    frame.transcriptHeight = R;
    frame.hideCursor = hidden;
    if (!hidden) {
        // The cursor's screen row is its text row less the rows scrolled above; its column is
        // 1-based after the indent, so indent 2 and column 0 give 3, capped at the width.
        frame.cursorRow = editorTop + editor.cursor.row - editor.firstVisible;
        frame.cursorColumn = std::min<uint64_t>(indent + editor.cursor.col + 1, width);
    }

    const ScrollState& s = app.navigation.scroll;
    FrameFacts& facts = frame.facts;
    facts.columns = app.terminal.width;
    facts.rows = app.terminal.height;
    facts.regularLayout = app.terminal.regularLayout;
    facts.transcriptHeight = R;
    facts.firstVisibleLine = s.offset;
    facts.scrollbar = {
        s.offset,         s.total,
        s.visible,        static_cast<ScrollbarMode>(std::min<uint8_t>(s.scrollbarMode, 2)),
        s.scrollbarShown, s.pointerOnScrollbar};
    facts.trackColor = app.palette().fg(ThemeColor::ScrollbarTrack);
    facts.thumbColor = app.palette().fg(ThemeColor::ScrollbarThumb);
    facts.images = &app.render.imageGeometry;
    facts.widths = app.terminal.widths;
    facts.consoleStatus = app.terminal.consoleStatus;
    frame.rows = std::move(rows);
    return frame;
}

void wantFrame(App& app) {
    app.frameWanted = true;
}

void requestRender(App& app) {
    app.footerWanted = true;
    wantFrame(app);
}

void takeFooterSnapshot(App& app) {
    // The request is cleared even when no copy is made, so a request made while snapshots are
    // suppressed or with no agent is dropped.
    if (std::exchange(app.footerWanted, false) && !app.status.snapshotSuppressed && app.agent)
        app.status.footer = buildFooterSnapshot(*app.agent);
}

bool drawFrame(App& app) {
    // The flag is cleared before composing, so a frame asked for during composition is drawn on
    // the next pass.
    if (!std::exchange(app.frameWanted, false))
        return false;
    takeFooterSnapshot(app);
    try {
        // In the regular layout a frame that stopped short is followed by the next at once: the
        // rows in between pass through the screen into the scrollback.
        bool behind = true;
        while (behind) {
            ComposedFrame frame = composeScreen(app);
            behind = frame.behind;
            // The cursor position is capped to fit the writer's 16-bit fields.
            app.render.frameWriter.renderFrame(
                frame.facts, frame.rows,
                static_cast<uint16_t>(std::min<uint64_t>(frame.cursorRow, 0xFFFF)),
                static_cast<uint16_t>(std::min<uint64_t>(frame.cursorColumn, 0xFFFF)),
                frame.hideCursor);
        }
    } catch (const std::bad_alloc&) {
        // The frame is abandoned; the terminal keeps showing the previous one.
    }
    // True even when the frame was abandoned on a failed allocation, since the request was taken.
    return true;
}

} // namespace vesk
