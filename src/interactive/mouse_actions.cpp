/*
 * Turns raw mouse presses, releases and pointer moves into screen actions, working on the shared
 * PointerState, the editor's selection and the navigation's scroll and find state. A press is
 * taken in a fixed order: double and triple clicks first, then the find bar, the jump hint, the
 * scrollbar, and otherwise the start of a selection drag. The press records its cell and sets
 * selectionDragActive, and the matching release reads them back: a release that did not move and
 * ends on the pressed cell counts as a click. A click in the transcript opens a link, toggles a
 * block's expansion or clears the selection, while a drag copies what it selected. Links reach
 * xdg-open only after openableTarget has filtered them.
 */
#include "interactive/mouse_actions.h"

#include <algorithm>
#include <mutex>

#include "base/display_width.h"
#include "base/text.h"
#include "interactive/interactive_app.h"
#include "interactive/selection_copy.h"
#include "platform/files.h"
#include "platform/process.h"
#include "terminal/row_text.h"
#include "views/app.h"
#include "views/mouse_drag.h"
#include "views/screen.h"
#include "views/tool_item.h"
#include "views/transcript_items.h"
#include "views/transcript_layout.h"
#include "views/transcript_scroll.h"
#include "widgets/editor/editor_layout.h"

namespace vesk {

namespace {

// Ten seconds in nanoseconds: the longest xdg-open may run before runProcess stops waiting.
constexpr int64_t kOpenUrlTimeoutNs = 10'000'000'000;

bool scrollbarActive(const ScrollState& s, const TerminalFacts& terminal) {
    // Nothing to grab when no rows are visible or the terminal uses its regular layout; mode 2
    // then always counts, mode 1 only while the bar is shown and the content is taller than the
    // view.
    if (s.visible == 0 || terminal.regularLayout)
        return false;
    return s.scrollbarMode == 2 ||
           (s.scrollbarMode == 1 && s.scrollbarShown && s.total > s.visible);
}

bool onScrollbarColumn(const TerminalFacts& terminal, const RenderCache& render, uint64_t column,
                       uint64_t row) {
    // Only the last terminal column, within the transcript's rows: with a width of 80, that is
    // column 79.
    return column + 1 == terminal.width && row < render.windowRows;
}

bool inFindBar(const TranscriptSearch& s, uint64_t column, uint64_t row) {
    // The find panel takes screen rows 1 to 3 and the columns [panelLeft, panelLeft + panelWidth).
    return s.isOpen && row >= 1 && row <= 3 && column >= s.panelLeft &&
           column < s.panelLeft + s.panelWidth;
}

// -1 over the previous-match button, +1 over the next-match one, else 0.
int8_t findBarButton(const TranscriptSearch& search, uint64_t column, uint64_t row) {
    const HintZones& z = search.hintZones;
    // The buttons sit on row 3 only; callers check inFindBar first, so column >= panelLeft and the
    // subtraction below cannot wrap.
    if (row != 3 || !z.present)
        return 0;
    const uint64_t x = column - search.panelLeft;
    if (x >= z.previousStart && x < z.previousEnd)
        return -1;
    if (x >= z.nextStart && x < z.nextEnd)
        return 1;
    return 0;
}

bool onJumpHint(const RenderCache& render, uint64_t column, uint64_t row) {
    // The badge region is packed into one value: width in bits 0–7, first column in bits 8–19, row
    // from bit 20; 0 means no badge. Example: (5 << 20) | (10 << 8) | 4 covers columns 10 to 13 of
    // row 5.
    const uint32_t region = render.jumpBadgeRegion;
    if (region == 0)
        return false;
    const uint64_t width = region & 0xFF;
    const uint64_t first = (region >> 8) & 0xFFF;
    return row == (region >> 20) && column >= first && column < first + width;
}

bool inEditorArea(const App& app, uint64_t column, uint64_t row) REQUIRES(app.loopThread) {
    const EditorGeometry& g = app.render.editorGeometry;
    // The editor takes clicks only while no overlay is up and the find bar is closed, both of
    // which cover it.
    return app.overlay.overlayKind == OverlayKind::None && !app.navigation.search.isOpen &&
           row >= g.editorTopRow && row < g.editorTopRow + g.visibleRowCount &&
           column < app.terminal.width;
}

void clearEditorSelection(PromptEditor& editor) {
    editor.selAnchor.reset();
    editor.selHead.reset();
}

void clearPointerState(PointerState& pointer, PromptEditor& editor) {
    // Ends any drag and drops both the transcript and the editor selections, so neither is left
    // half-made after a button press.
    pointer.selectionDragActive = false;
    pointer.selectionInEditor = false;
    pointer.selectionMoved = false;
    pointer.editorAutoscroll = 0;
    pointer.transcriptSelection = {};
    clearEditorSelection(editor);
}

bool isWordCodepoint(uint32_t c) {
    // Every byte or codepoint from 0x80 up counts as a word character: in the editor this works
    // byte by byte, so a multi-byte UTF-8 character is never split out of a word.
    return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
}

// [start, end) of the word around element k of a sequence; empty when k is no word and follows
// none.
template <typename IsWord>
std::pair<size_t, size_t> wordAround(size_t count, size_t k, IsWord isWord) {
    // Grows left and right from k. For "foo bar": k = 5 gives [4, 7). On the space, k = 3 gives
    // [0, 3), the word before it, and an empty range only when the element before k is no word
    // either.
    size_t start = k;
    while (start > 0 && isWord(start - 1))
        --start;
    size_t end = k;
    while (end < count && isWord(end))
        ++end;
    return {start, end};
}

void selectEditorWordOrLine(PromptEditor& editor, const RenderCache& render,
                            const ViewOptions& view, uint64_t column, uint64_t row,
                            uint8_t clicks) {
    const EditorPosition at = editorPositionAtCell(editor, render, view, column, row);
    // A cell that maps past the last line selects nothing.
    if (at.line >= editor.lines.size())
        return;
    const std::string& line = editor.lines[at.line];
    uint64_t start = 0;
    uint64_t end = line.size();
    // A triple click, or a double click past the end of the line, keeps the whole line [0, size).
    if (clicks == 2 && at.col < line.size()) {
        const auto [s, e] = wordAround(line.size(), at.col, [&line](size_t i) {
            return isWordCodepoint(static_cast<uint8_t>(line[i]));
        });
        start = s;
        end = e;
    }
    editor.selAnchor = EditorPosition{at.line, start};
    editor.selHead = EditorPosition{at.line, end};
}

struct RowChar {
    // One decoded character of a transcript row: its display column, its width (at least 1, so
    // that a selection can end on it) and whether it is a word character.
    uint64_t column = 0;
    uint64_t width = 1;
    bool word = false;
};

void selectTranscriptWordOrLine(App& app, uint64_t column, uint64_t row, uint8_t clicks)
    REQUIRES(app.loopThread) {
    const uint64_t total = app.render.windowTotalRows;
    // Nothing to select in an empty transcript or a zero-width terminal; the guard also keeps the
    // `- 1` below from wrapping.
    if (total == 0 || app.terminal.width == 0)
        return;
    const uint64_t r = std::min(app.navigation.scroll.offset + row, total - 1);
    const uint64_t c = std::min<uint64_t>(column, app.terminal.width - 1);
    // A line selection stops one column short of the last one, the column onScrollbarColumn treats
    // as the scrollbar.
    const uint64_t lastColumn = app.terminal.width >= 2 ? app.terminal.width - 2 : 0;
    TranscriptPoint from{r, 0};
    TranscriptPoint to{r, lastColumn};
    if (clicks == 2) {
        const std::string plain = stripEscapeSequences(transcriptRowText(app, r).value_or(""));
        std::vector<RowChar> chars;
        uint64_t x = 0;
        std::optional<size_t> under;
        for (size_t i = 0; i < plain.size();) {
            const LenientChar ch = decodeLenient(plain, i);
            // Control characters take no column, ASCII takes one, and other codepoints are
            // measured with the terminal's ambiguous-width setting, matching what the screen
            // shows.
            const uint64_t w = ch.codepoint < 0x20 ? 0
                               : ch.codepoint < 0x80
                                   ? 1
                                   : measureCodepointWidth(ch.codepoint, app.terminal.widths);
            // The character under the pointer is the first one with a visible width that covers
            // column c. Zero-width characters are stored but do not advance x.
            if (!under && w > 0 && c >= x && c < x + w)
                under = chars.size();
            chars.push_back({x, std::max<uint64_t>(w, 1), isWordCodepoint(ch.codepoint)});
            x += w;
            i += ch.length;
        }
        // A click beyond the row's text finds no character and keeps the whole-line selection.
        if (under) {
            const auto [s, e] =
                wordAround(chars.size(), *under, [&chars](size_t i) { return chars[i].word; });
            // A double click on a non-word character with no word before it selects nothing. The
            // selection was cleared beforehand by pressWithClicks.
            if (s == e)
                return;
            from.column = chars[s].column;
            // The end column is inclusive: a wide character at column 10 with width 2 ends the
            // selection at column 11.
            to.column = chars[e - 1].column + chars[e - 1].width - 1;
        }
    }
    app.pointer.transcriptSelection = {true, true, from, to};
}

void pressWithClicks(InteractiveApp& ia, uint64_t column, uint64_t row, uint8_t clicks)
    REQUIRES(ia.app.loopThread) {
    std::optional<std::string> text;
    // A multi-click selects at once rather than start a drag, so selectionDragActive stays false
    // and the following release is ignored.
    ia.app.pointer.selectionDragActive = false;
    ia.app.pointer.selectionMoved = true;
    ia.app.pointer.selectionInEditor = false;
    ia.app.pointer.transcriptSelection = {};
    if (inEditorArea(ia.app, column, row)) {
        selectEditorWordOrLine(ia.app.editor, ia.app.render, ia.app.view, column, row, clicks);
        text = editorSelectedText(ia.app.editor);
    } else {
        clearEditorSelection(ia.app.editor);
        if (row < ia.app.render.windowRows) {
            selectTranscriptWordOrLine(ia.app, column, row, clicks);
            text = transcriptSelectedText(ia.app);
        }
    }
    // The selection is copied immediately; nothing is copied when the click selected nothing or
    // landed below the transcript window outside the editor.
    if (text)
        copyWithFlash(ia, *text);
}

// Presses the scrollbar column: a press on the thumb grabs it where it is, one on the track
// centres the thumb on the pointer.
void pressScrollbar(ScrollState& s, PointerState& pointer, uint64_t row, int64_t now) {
    // The grab offset keeps the thumb at the same place under the pointer while it is dragged.
    const ThumbGeometry thumb = thumbGeometry(s);
    if (row >= thumb.top && row < thumb.top + thumb.size) {
        pointer.thumbGrabOffset = row - thumb.top;
    } else {
        pointer.thumbGrabOffset = thumb.size / 2;
        uint64_t target = 0;
        if (thumb.track > 0) {
            // The thumb's top goes to the pointer minus half the thumb, clamped to [0, track], and
            // is scaled to the scroll range with rounding. Example: track 20, thumb 4, row 12
            // gives pos 10, and a scroll bottom of 100 gives offset 50.
            const int64_t pos = std::clamp<int64_t>(static_cast<int64_t>(row) -
                                                        static_cast<int64_t>(thumb.size / 2),
                                                    0, static_cast<int64_t>(thumb.track));
            target = static_cast<uint64_t>(static_cast<double>(scrollBottom(s)) *
                                               static_cast<double>(pos) /
                                               static_cast<double>(thumb.track) +
                                           0.5);
        }
        setScrollOffset(s, target, false, true, now);
    }
    s.pointerOnScrollbar = true;
    // While the thumb is held, a bar that shows only on demand stays visible, with no hide
    // deadline.
    if (s.scrollbarMode == 1 && s.total > s.visible) {
        s.scrollbarShown = true;
        s.hideDeadline = {};
    }
    pointer.thumbGrabbed = true;
}

// The transcript as laid out for the screen (layoutTranscript), for the row queries of a click.
struct LaidOutTranscript {
    // References only: a LaidOutTranscript must not outlive the app state it was built from, and
    // layoutTranscript must have run for the current screen.
    const TranscriptModel& transcript;
    const RenderCache& render;
    const StreamedState& streamed;
    const ViewOptions& view;
    uint64_t offset = 0; // the scroll offset
};

// The entry shown at screen row `row` of the transcript; a blank separator row belongs to the
// entry above it.
std::optional<uint64_t> entryAtRow(const LaidOutTranscript& t, uint64_t row) {
    // Rows past the window or past the laid-out items (the live streamed region) belong to no
    // entry.
    if (row >= t.render.windowRows)
        return std::nullopt;
    const uint64_t r = t.offset + row;
    if (r >= t.render.layout.rows.size())
        return std::nullopt;
    const std::vector<uint64_t>& firsts = t.render.layout.itemFirstRows;
    // itemFirstRows is sorted, so upper_bound finds the last entry that starts at or before r.
    // Example: firsts {0, 3, 7} and r = 5 give entry 1.
    auto it = std::upper_bound(firsts.begin(), firsts.end(), r);
    if (it == firsts.begin())
        return std::nullopt;
    const uint64_t entry = static_cast<uint64_t>(it - firsts.begin()) - 1;
    if (entry >= t.transcript.items.size())
        return std::nullopt;
    return entry;
}

// The tool view or custom message an entry of `kind` shows, by index.
std::optional<uint64_t> referredItemAtRow(const LaidOutTranscript& t, uint64_t row,
                                          TranscriptItemKind kind, size_t count) {
    // The entry's index points into toolItems or customMessages and is checked against `count`
    // before anyone uses it.
    const std::optional<uint64_t> entry = entryAtRow(t, row);
    if (!entry || t.transcript.items[*entry].kind != kind)
        return std::nullopt;
    const uint64_t index = t.transcript.items[*entry].index;
    if (index >= count)
        return std::nullopt;
    return index;
}

std::optional<uint64_t> toolItemAtRow(const LaidOutTranscript& t, uint64_t row) {
    return referredItemAtRow(t, row, TranscriptItemKind::tool, t.transcript.toolItems.size());
}

std::optional<uint64_t> customItemAtRow(const LaidOutTranscript& t, uint64_t row) {
    return referredItemAtRow(t, row, TranscriptItemKind::custom,
                             t.transcript.customMessages.size());
}

// The transcript entry of a thinking text.
std::optional<uint64_t> thinkingEntryAtRow(const LaidOutTranscript& t, uint64_t row) {
    const std::optional<uint64_t> entry = entryAtRow(t, row);
    if (!entry || t.transcript.items[*entry].kind != TranscriptItemKind::thinking)
        return std::nullopt;
    return entry;
}

bool rowOnLiveThinking(const LaidOutTranscript& t, uint64_t row) {
    if (row >= t.render.windowRows)
        return false;
    // The live region follows the laid-out rows up to windowTotalRows. When it is collapsed every
    // live row counts; otherwise only its first thinkingRowCount rows do.
    const uint64_t r = t.offset + row;
    const uint64_t layoutRows = t.render.layout.rows.size();
    if (t.streamed.pendingThinking.empty() || r < layoutRows || r >= t.render.windowTotalRows)
        return false;
    return t.view.liveThinkingCollapsed || r - layoutRows < t.streamed.liveRegion.thinkingRowCount;
}

} // namespace

void handleMousePress(InteractiveApp& ia, uint64_t column, uint64_t row, uint8_t clicks) {
    if (clicks >= 2) {
        // Four or more clicks act as a triple click.
        pressWithClicks(ia, column, row, clicks >= 3 ? 3 : 2);
        return;
    }
    bool jump = false;
    // The find bar comes first, because it is drawn over the transcript; its button presses are
    // left in pendingNavigation for the loop to act on.
    if (inFindBar(ia.app.navigation.search, column, row)) {
        const int8_t button = findBarButton(ia.app.navigation.search, column, row);
        if (button != 0)
            ia.app.navigation.search.pendingNavigation = button < 0 ? kSearchPrevious : kSearchNext;
        clearPointerState(ia.app.pointer, ia.app.editor);
        return;
    }
    // The jump badge is checked before the scrollbar because it can sit over the transcript rows.
    if (onJumpHint(ia.app.render, column, row)) {
        jump = true;
    } else if (onScrollbarColumn(ia.app.terminal, ia.app.render, column, row) &&
               scrollbarActive(ia.app.navigation.scroll, ia.app.terminal)) {
        pressScrollbar(ia.app.navigation.scroll, ia.app.pointer, row, ia.app.nowMs());
        clearPointerState(ia.app.pointer, ia.app.editor);
        wantFrame(ia.app);
        return;
    } else {
        // Records where the press happened, so that the release can tell a click from a drag.
        ia.app.pointer.selectionDragActive = true;
        ia.app.pointer.selectionMoved = false;
        ia.app.pointer.editorAutoscroll = 0;
        ia.app.pointer.dragPressColumn = column;
        ia.app.pointer.dragPressRow = row;
        if (inEditorArea(ia.app, column, row)) {
            ia.app.pointer.selectionInEditor = true;
            const EditorPosition at =
                editorPositionAtCell(ia.app.editor, ia.app.render, ia.app.view, column, row);
            ia.app.editor.selAnchor = at;
            ia.app.editor.selHead = at;
            ia.app.pointer.transcriptSelection = {};
        } else {
            ia.app.pointer.selectionInEditor = false;
            clearEditorSelection(ia.app.editor);
            // windowTotalRows > 0 keeps the row clamp from wrapping; the press starts an empty
            // transcript selection at the clamped cell.
            if (row < ia.app.render.windowRows && ia.app.render.windowTotalRows > 0) {
                const TranscriptPoint at{std::min(ia.app.navigation.scroll.offset + row,
                                                  ia.app.render.windowTotalRows - 1),
                                         std::min<uint64_t>(column, ia.app.terminal.width > 0
                                                                        ? ia.app.terminal.width - 1
                                                                        : 0)};
                ia.app.pointer.transcriptSelection = {true, true, at, at};
            }
        }
        return;
    }
    // Only a press on the jump badge gets this far: it scrolls to the latest output and drops any
    // selection.
    if (jump) {
        jumpToLatest(ia.app.navigation, ia.app.io);
        clearPointerState(ia.app.pointer, ia.app.editor);
    }
}

bool handleMouseRelease(InteractiveApp& ia, uint64_t column, uint64_t row) {
    // Releasing a held thumb is handled before anything else and always asks for a redraw; a bar
    // shown on demand then gets a hide deadline timeoutMs away.
    if (ia.app.pointer.thumbGrabbed) {
        ia.app.pointer.thumbGrabbed = false;
        ScrollState& s = ia.app.navigation.scroll;
        if (s.pointerOnScrollbar) {
            s.pointerOnScrollbar = false;
            if (s.scrollbarMode == 1 && s.total > s.visible) {
                s.scrollbarShown = true;
                s.hideDeadline = {ia.app.nowMs() + static_cast<int64_t>(s.timeoutMs), true};
            }
        }
        wantFrame(ia.app);
        return true;
    }
    std::optional<std::string> copyText;
    std::optional<std::string> url;
    std::optional<uint64_t> toolItem;
    std::optional<uint64_t> customItem;
    bool redraw = false;
    // No drag is in progress, for example after a multi-click or a scrollbar press, so the caller
    // treats the release as unhandled.
    if (!ia.app.pointer.selectionDragActive)
        return false;
    const bool inEditor = ia.app.pointer.selectionInEditor;
    // A click is a press that never moved and is released on the same cell.
    const bool click = !ia.app.pointer.selectionMoved && column == ia.app.pointer.dragPressColumn &&
                       row == ia.app.pointer.dragPressRow;
    ia.app.pointer.selectionDragActive = false;
    ia.app.pointer.selectionInEditor = false;
    ia.app.pointer.editorAutoscroll = 0;
    if (inEditor && !click) {
        copyText = editorSelectedText(ia.app.editor);
    } else if (inEditor) {
        if (inEditorArea(ia.app, column, row)) {
            const EditorPosition at =
                editorPositionAtCell(ia.app.editor, ia.app.render, ia.app.view, column, row);
            ia.app.editor.cursorLine = at.line;
            ia.app.editor.cursorCol = at.col;
        }
        clearEditorSelection(ia.app.editor);
    } else if (!click) {
        // A transcript drag copies when copyOnSelect is set or no settings were loaded.
        if (ia.settings.copyOnSelect || !ia.settings.present)
            copyText = transcriptSelectedText(ia.app);
    } else if (row >= ia.app.render.windowRows) {
        ia.app.pointer.transcriptSelection = {};
    } else {
        // Lays out the transcript again first, so that rows and itemFirstRows match what the click
        // hit. Priority order: link, tool block, custom message, thinking block, live thinking,
        // and otherwise the selection is dropped.
        layoutTranscript(ia.app);
        const LaidOutTranscript laidOut{ia.app.transcript, ia.app.render, ia.app.streamed,
                                        ia.app.view, ia.app.navigation.scroll.offset};
        const uint64_t r = laidOut.offset + row;
        if (r < ia.app.render.layout.rows.size())
            url = hyperlinkAtColumn(layoutRowText(ia.app.render, ia.app.transcript, r), column);
        if (url) {
        } else if ((toolItem = toolItemAtRow(laidOut, row))) {
            ToolItem& item = ia.app.transcript.toolItems[*toolItem];
            // The first click flips the block relative to the global toolsExpanded default; later
            // clicks flip the override itself.
            item.expandedOverride = !item.expandedOverride.value_or(ia.app.view.toolsExpanded);
        } else if ((customItem = customItemAtRow(laidOut, row))) {
            CustomMessage& message = ia.app.transcript.customMessages[*customItem];
            message.expandedOverride =
                !message.expandedOverride.value_or(ia.app.view.toolsExpanded);
        } else if (std::optional<uint64_t> entry = thinkingEntryAtRow(laidOut, row)) {
            // collapsedThinking holds entry indices; a click removes the entry if it is there and
            // adds it otherwise, then the item is re-rendered.
            auto& collapsed = ia.app.transcript.collapsedThinking;
            auto it = std::find(collapsed.begin(), collapsed.end(), *entry);
            if (it != collapsed.end())
                collapsed.erase(it);
            else
                collapsed.push_back(*entry);
            refreshThinkingItem(ia.app.transcript, ia.app.terminal, ia.app.palette(), *entry);
            redraw = true;
        } else if (rowOnLiveThinking(laidOut, row)) {
            ia.app.view.liveThinkingCollapsed = !ia.app.view.liveThinkingCollapsed;
            redraw = true;
        } else {
            ia.app.pointer.transcriptSelection = {};
        }
    }
    // Side effects run last, after the pointer state has been settled.
    if (copyText)
        copyWithFlash(ia, *copyText);
    if (url)
        openUrl(ia.app.project, *url);
    if (toolItem)
        renderToolItem(ia.app, *toolItem);
    if (customItem)
        renderCustomMessageItem(ia.app.transcript, ia.app.terminal, ia.app.view, *customItem);
    if (redraw)
        wantFrame(ia.app);
    return true;
}

bool updateHoverTarget(Navigation& navigation, const TerminalFacts& terminal,
                       const RenderCache& render, int64_t nowMs, uint64_t column, uint64_t row) {
    // Hovering over the find bar always asks for a redraw, since the hovered button may have
    // changed.
    if (inFindBar(navigation.search, column, row)) {
        navigation.search.hoveredHint = findBarButton(navigation.search, column, row);
        return true;
    }
    ScrollState& s = navigation.scroll;
    const bool over = onScrollbarColumn(terminal, render, column, row) &&
                      scrollbarActive(navigation.scroll, terminal);
    // Elsewhere a redraw is needed only when the pointer crosses onto or off the scrollbar.
    if (over == s.pointerOnScrollbar)
        return false;
    s.pointerOnScrollbar = over;
    if (s.scrollbarMode == 1 && s.total > s.visible) {
        s.scrollbarShown = true;
        // While the pointer is over the bar it never hides; leaving it starts the hide timeout.
        s.hideDeadline =
            over ? HideDeadline{} : HideDeadline{nowMs + static_cast<int64_t>(s.timeoutMs), true};
    }
    return true;
}

std::optional<std::string> hyperlinkAtColumn(std::string_view row, uint64_t column) {
    std::optional<std::string> open;
    uint64_t x = 0;
    for (size_t i = 0; i < row.size();) {
        if (row[i] == '\x1b') {
            const size_t start = i;
            const bool isString = i + 1 < row.size() && std::string_view("]^_P").find(row[i + 1]) !=
                                                            std::string_view::npos;
            size_t bodyEnd = row.size();
            if (isString) {
                i += 2;
                while (i < row.size()) {
                    if (row[i] == '\x07') {
                        bodyEnd = i++;
                        break;
                    }
                    if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '\\') {
                        bodyEnd = i;
                        i += 2;
                        break;
                    }
                    ++i;
                }
                const std::string_view body = row.substr(start, bodyEnd - start);
                if (body.starts_with("\x1b]8;;"))
                    open =
                        body.size() > 5 ? std::optional<std::string>(body.substr(5)) : std::nullopt;
            } else if (i + 1 < row.size() && row[i + 1] == '[') {
                i += 2;
                // A CSI sequence is skipped up to and including its final byte (0x40–0x7E); any
                // other escape skips two bytes.
                while (i < row.size() && !(row[i] >= 0x40 && row[i] <= 0x7E))
                    ++i;
                i = std::min(i + 1, row.size());
            } else {
                i = std::min(i + 2, row.size());
            }
            continue;
        }
        const LenientChar ch = decodeLenient(row, i);
        // Visible characters are at least one column wide and are measured with default ambiguous
        // widths. Example: for "\x1b]8;;U\x07ab\x1b]8;;\x07c", columns 0 and 1 give "U", and
        // column 2 gives none.
        const uint64_t w = std::max<uint64_t>(
            ch.codepoint < 0x80 ? 1 : measureCodepointWidth(ch.codepoint, AmbiguousWidths{}), 1);
        if (column >= x && column < x + w)
            return open;
        x += w;
        i += ch.length;
    }
    return std::nullopt;
}

std::optional<std::string> openableTarget(std::string_view url, const std::string& cwd) {
    const auto hasScheme = [url](std::string_view scheme) {
        if (url.size() < scheme.size())
            return false;
        for (size_t i = 0; i < scheme.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i])
                return false;
        }
        return true;
    };
    // Any control byte or DEL anywhere in the URL refuses the whole link.
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
    // `web` is the scheme's length, matched case-insensitively. A bare scheme with nothing after
    // it is refused.
    const size_t web = hasScheme("http://")    ? 7
                       : hasScheme("https://") ? 8
                       : hasScheme("mailto:")  ? 7
                                               : 0;
    if (web > 0)
        return url.size() > web ? std::optional<std::string>(url) : std::nullopt;
    if (!hasScheme("file://"))
        return std::nullopt;
    std::string_view rest = url.substr(7);
    if (rest.starts_with("localhost/"))
        rest.remove_prefix(9);
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // A truncated escape or %00 refuses the link. Example: "%2" at the end fails, while "%41"
        // decodes to 'A'.
        if (i + 2 >= rest.size())
            return std::nullopt;
        const int hi = hexDigitValue(rest[i + 1]);
        const int lo = hexDigitValue(rest[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return std::nullopt;
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (path.empty())
        return std::nullopt;
    // The transcript links a tool's path as written, relative to the working directory.
    if (path[0] != '/')
        path = cwd + "/" + path;
    // The final check is on the joined path: it must be an existing regular file without execute
    // permission.
    if (!isNonExecutableRegularFile(path))
        return std::nullopt;
    return path;
}

void openUrl(const ProjectFacts& project, std::string_view url) {
    const std::optional<std::string> target = openableTarget(url, project.cwd);
    if (!target)
        return;
    ProcessSpec spec;
    // The target is passed as its own argument, never through a shell; the process's result is
    // ignored.
    spec.argv = {"xdg-open", *target};
    spec.discardOutput = true;
    spec.timeoutNs = kOpenUrlTimeoutNs;
    (void)runProcess(spec);
}

} // namespace vesk
