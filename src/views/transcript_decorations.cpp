/*
 * Paints overlays onto the already rendered rows of the transcript window, rewriting whole row
 * strings in place and leaving the transcript untouched. Index i in `rows` stands for transcript
 * row scroll.offset + i. Each painter stops at R, at the window's row count and at rows.size().
 * Search highlights are gathered as column pieces, sorted and spliced into each row with
 * extractRowText, which cuts rows by display column. The find panel and the jump badge overwrite a
 * span of columns, and the selection is inverted through invertColumnRange. paintFindPanel records
 * the panel's place in navigation.search, and paintJumpBadge packs the badge's place into
 * render.jumpBadgeRegion.
 */
#include "views/transcript_decorations.h"

#include <algorithm>

#include "base/fixed_colours.h"
#include "render/styled_text.h"
#include "terminal/row_text.h"
#include "terminal/sgr_state.h"
#include "terminal/styled_text.h"
#include "views/app.h"
#include "views/find_panel.h"
#include "views/selection_highlight.h"
#include "views/transcript_layout.h"
#include "views/transcript_search.h"

namespace vesk {

namespace {

// Each closer resets only the attributes its opener sets, not everything, so the row's own styling
// after a match is not wiped.
constexpr FixedText kCurrentOpenText{"\x1b[1;7;", sgrColourParams(48, fixed::kSearchMatchBg), ";",
                                     sgrColourParams(38, fixed::kMuted), "m"};
constexpr std::string_view kCurrentOpen = kCurrentOpenText;
constexpr std::string_view kCurrentClose = "\x1b[27;39;49;22m";
constexpr FixedText kOtherOpenText{"\x1b[4;", sgrColourParams(48, fixed::kSearchMatchBg), ";",
                                   sgrColourParams(38, fixed::kMuted), "m"};
constexpr std::string_view kOtherOpen = kOtherOpenText;
constexpr std::string_view kOtherClose = "\x1b[24;39;49m";
constexpr std::string_view kJumpHintText = " ↓ Jump to latest message · ctrl+end ";

// The piece with every run of text between escape sequences enclosed in the style.
std::string styleRuns(std::string_view piece, std::string_view open, std::string_view close) {
    std::string out;
    for (size_t i = 0; i < piece.size();) {
        // Escape sequences are copied as they are and left outside the style. The opener is
        // repeated after each one, so a sequence inside a match cannot switch the highlight off
        // for the rest of it.
        if (piece[i] == '\x1b') {
            const size_t n = escapeSequenceLength(piece, i);
            out.append(piece.substr(i, n));
            i += n;
            continue;
        }
        size_t end = piece.find('\x1b', i);
        if (end == std::string_view::npos)
            end = piece.size();
        out.append(open).append(piece.substr(i, end - i)).append(close);
        i = end;
    }
    return out;
}

} // namespace

void highlightSearchMatches(App& app, std::vector<std::string>& rows, uint64_t R) {
    const TranscriptSearch& s = app.navigation.search;
    // Nothing is painted without a current match in range or with an empty window; current is
    // signed, and a negative value means none.
    if (s.current < 0 || static_cast<size_t>(s.current) >= s.matches.size() ||
        app.render.windowTotalRows == 0)
        return;
    const uint64_t offset = app.navigation.scroll.offset;
    const uint64_t lastVisible = offset + app.render.windowRows - 1;
    const uint64_t width = app.terminal.width;
    // The pieces of each row, cut from the row as rendered: painting them in one pass gives what
    // painting them one after the other would, without carrying each highlight's sequences into
    // the next.
    struct Piece {
        uint64_t row;
        uint64_t start;
        uint64_t end;
        bool current;
    };
    std::vector<Piece> pieces;
    // Only the matches that reach the window are mapped to their rows and columns.
    for (size_t k = firstMatchReaching(app.render, s, offset);
         k < s.matches.size() && transcriptSearchRow(app.render, s, s.matches[k]) <= lastVisible;
         ++k) {
        const bool isCurrent = static_cast<int64_t>(k) == s.current;
        for (const MatchRange& range :
             transcriptMatchRanges(app.render, app.transcript, app.terminal.widths, s, k)) {
            if (range.row >= app.render.windowTotalRows)
                continue;
            const uint64_t i = range.row - offset; // rows above the window wrap to a huge index
            // The row must lie inside the window, inside the R rows being painted and inside the
            // frame.
            if (i >= app.render.windowRows || i >= R || i >= rows.size())
                continue;
            // The end is clipped before the terminal's last column and at the row's visible width.
            // E.g. width 80, a match ending at 90 and a 70-column row give an end of 70.
            const uint64_t end = std::min(
                {range.endColumn, width > 0 ? width - 1 : 0,
                 static_cast<uint64_t>(measureVisibleWidth(rows[i], app.terminal.widths))});
            if (range.startColumn < end)
                pieces.push_back({i, range.startColumn, end, isCurrent});
        }
    }
    // Sorted by row, then by start column; the stable sort keeps match order among pieces that
    // start at the same column.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.row != b.row ? a.row < b.row : a.start < b.start;
    });
    for (size_t k = 0; k < pieces.size();) {
        const uint64_t i = pieces[k].row;
        const std::string& row = rows[i];
        std::string rebuilt;
        uint64_t at = 0;
        for (; k < pieces.size() && pieces[k].row == i; ++k) {
            const Piece& p = pieces[k];
            // A piece that starts inside one already painted is skipped whole, so overlapping
            // matches keep the earlier piece's style instead of nesting.
            if (p.start < at)
                continue;
            // The gap before the piece is copied unstyled; the piece itself is cut by display
            // columns and wrapped in its style.
            rebuilt += extractRowText(row, at, p.start - at, app.terminal.widths);
            rebuilt += styleRuns(extractRowText(row, p.start, p.end - p.start, app.terminal.widths),
                                 p.current ? kCurrentOpen : kOtherOpen,
                                 p.current ? kCurrentClose : kOtherClose);
            at = p.end;
        }
        // The rest of the row after the last piece. A length of UINT64_MAX - at asks for
        // everything without overflowing at plus the length.
        rebuilt += extractRowText(row, at, UINT64_MAX - at, app.terminal.widths);
        rows[i] = std::move(rebuilt);
    }
}

void paintFindPanel(Navigation& navigation, const RenderCache& render,
                    const TerminalFacts& terminal, std::vector<std::string>& rows, uint64_t R) {
    const uint64_t width = terminal.width;
    // The panel needs at least 4 window rows, since its three lines go below row 0, and at least
    // 34 columns.
    if (!navigation.search.isOpen || render.windowRows < 4 || width < 34)
        return;
    // The panel takes two fifths of the width but at least 32 columns: width 100 gives 40, width
    // 50 gives 32.
    const uint64_t t = std::max<uint64_t>(32, 2 * width / 5);
    if (t > width - 2)
        return;
    const std::array<std::string, 3> panel =
        renderTranscriptSearch(navigation.search, t, terminal.widths);
    // The panel ends one column short of the right edge; the check above keeps left at 1 or more.
    const uint64_t left = width - t - 1;
    navigation.search.panelLeft = left;
    navigation.search.panelWidth = t;
    // Panel line k goes to row k + 1, and stop ends the loop before row R. So R = 3 paints rows 1
    // and 2, and an R of 0 or 1 paints none.
    const uint64_t stop = R > 0 ? R - 1 : 0;
    for (uint64_t k = 0; k < 3 && k != stop && k + 1 < rows.size(); ++k) {
        std::string& row = rows[k + 1];
        // The text left of the panel is cut by display columns and padded with spaces if the row
        // is shorter. The panel line follows, then whatever lay right of it.
        std::string out = extractRowText(row, 0, left, terminal.widths);
        const uint64_t shown = measureVisibleWidth(out, terminal.widths);
        if (shown < left)
            out.append(left - shown, ' ');
        out += panel[k];
        out += extractRowText(row, left + t, UINT64_MAX - left - t, terminal.widths);
        row = std::move(out);
    }
}

void paintTranscriptSelection(const App& app, std::vector<std::string>& rows, uint64_t R) {
    const TranscriptSelection& sel = app.pointer.transcriptSelection;
    if (!sel.active || !sel.hasEnd || sel.start == sel.end || app.terminal.width == 0)
        return;
    // The ends are put in reading order, since a drag can run backwards or upwards.
    const bool ordered = sel.start.row < sel.end.row ||
                         (sel.start.row == sel.end.row && sel.start.column < sel.end.column);
    const TranscriptPoint start = ordered ? sel.start : sel.end;
    const TranscriptPoint end = ordered ? sel.end : sel.start;
    const uint64_t maxColumn = app.terminal.width - 1;
    const uint64_t from = std::min(start.column, maxColumn);
    // The end column is inclusive, so one is added to make an exclusive bound, e.g. end column 5
    // gives 6. Both bounds are clamped to the last column.
    const uint64_t to = std::min(end.column + 1, maxColumn);
    const uint64_t limit = std::min({R, app.render.windowRows, static_cast<uint64_t>(rows.size())});
    for (uint64_t i = 0; i < limit; ++i) {
        const uint64_t a = app.navigation.scroll.offset + i;
        if (a < start.row || a > end.row)
            continue;
        // Rows between the ends run from column 0 to the last column; only the first and last rows
        // use the selection's own columns.
        const uint64_t c0 = a == start.row ? from : 0;
        const uint64_t c1 = a == end.row ? to : maxColumn;
        // A row whose range is empty, such as a start at the clamped last column, is left
        // unchanged.
        if (c1 > c0)
            rows[i] = invertColumnRange(rows[i], c0, c1, app.terminal.widths);
    }
}

void paintJumpBadge(App& app, std::vector<std::string>& rows, uint64_t R, bool wasFollowing) {
    // The badge shows only while the view was not following the end, and only if the frame holds
    // row R - 1.
    if (wasFollowing || R == 0 || rows.size() < R)
        return;
    const uint64_t w = measureDisplayWidth(kJumpHintText, app.terminal.widths);
    const ScrollState& s = app.navigation.scroll;
    const uint64_t width = app.terminal.width;
    // Whether the rightmost column belongs to the scrollbar. That is so with mode 2, and with any
    // other nonzero mode when content overflows and the bar is shown. In every case the scroll
    // view must fill the window.
    const bool scrollbarColumn =
        width >= 2 && app.render.windowRows > 0 && s.visible > 0 &&
        s.visible == app.render.windowRows &&
        (s.scrollbarMode == 2 || (s.scrollbarMode != 0 && s.total > s.visible && s.scrollbarShown));
    const uint64_t cw = scrollbarColumn ? width - 1 : width;
    // The badge needs strictly more columns than its width; otherwise the row is left alone.
    if (w == 0 || cw <= w)
        return;
    std::string prefix(app.palette().bg(ThemeColor::SelectedBg));
    prefix += app.palette().fg(ThemeColor::Text);
    // Centred in the columns the scrollbar leaves: a 40-column badge in 80 columns starts at
    // column 20.
    const uint64_t column = (cw - w) / 2;
    const AmbiguousWidths widths = app.terminal.widths;
    rows[R - 1] =
        overlayStyledRow(rows[R - 1], jumpToLatestHint(prefix), w, column, [widths](char32_t c) {
            return static_cast<int>(measureCodepointWidth(c, widths));
        });
    // Packs the width into the low 8 bits, the column into the next 12 and row R - 1 into the top
    // 12. The checks keep each field in range; the column is at most 4095 because cw - w is at
    // most 8191. When they fail, the previous region is left as it was.
    if (R <= 4096 && cw - w <= 8191 && w <= 255)
        app.render.jumpBadgeRegion = static_cast<uint32_t>(w + (column << 8) + ((R - 1) << 20));
}

} // namespace vesk
