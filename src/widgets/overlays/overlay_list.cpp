/*
 * Draws and moves through the list overlays kept in OverlayLists. The movement functions change
 * only selectedIndex; selectorClampScroll and selectorScrollWindow then recompute firstVisibleRow
 * from it, and for the OverlayRow lists copy the visible slice into selectorRows.
 * renderListOverlayLine turns one window line into a finished terminal string, choosing the
 * session, tree or generic selector layout by overlayKind, each built from escape sequences and
 * padding to the given width. The remaining functions build fixed titles, hints and position texts
 * for the overlays' callers.
 */
#include "widgets/overlays/overlay_list.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "render/styled_text.h"

namespace vesk {

namespace {

// Whole code points of the text up to `count` of them.
std::string_view firstCodepoints(std::string_view text, uint64_t count) {
    // The byte length of each code point is read from its lead byte alone; std::min stops a
    // sequence cut short at the end of the text from running past it, so "é" (lead 0xC3) advances
    // two bytes.
    size_t i = 0;
    for (uint64_t n = 0; n < count && i < text.size(); ++n) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        i = std::min(i + len, text.size());
    }
    return text.substr(0, i);
}

// Width arithmetic is done in signed integers and clamped back here, so a narrow terminal yields 0
// instead of a wrapped unsigned value.
uint64_t sat(int64_t x) {
    return x < 0 ? 0 : static_cast<uint64_t>(x);
}

// "Delete NAME? (y/n)" within `width` columns, NAME being the row's title, cut with an ellipsis
// when the whole question does not fit.
std::string deleteQuestion(std::string_view title, uint64_t width, AmbiguousWidths widths) {
    constexpr std::string_view kHead = "Delete ";
    constexpr std::string_view kTail = "? (y/n)";
    // The fixed text is 14 bytes ("Delete " and "? (y/n)"), so a width of 40 leaves 26 columns for
    // the title; at 14 or less the room falls back to 1.
    const uint64_t room = width > kHead.size() + kTail.size() ? width - kHead.size() - kTail.size()
                                                              : 1;
    std::string question(kHead);
    if (measureDisplayWidth(title, widths) <= room) {
        question += title;
    } else {
        // One column is held back for the ellipsis: with room 26, a 30-column title becomes its
        // first 25 columns plus "…".
        question += prefixWithinWidth(title, room > 1 ? room - 1 : 0, widths);
        question += "\xe2\x80\xa6";
    }
    question += kTail;
    return question;
}

std::string sessionLine(const OverlayLists& lists, uint64_t i, uint64_t width,
                        const ListLineStyle& style) {
    // A line index past the rows draws the filter and delete hint.
    if (i >= lists.overlayRows.size())
        return "  " + std::string(style.muted) + "Type to filter · Ctrl+D delete" +
               std::string(kReset);
    const OverlayRow& row = lists.overlayRows[i];
    const bool selected = i == lists.selectedIndex;
    std::string line = selected ? "\xe2\x80\xba " : "  ";
    // The open session is coloured purple whether or not it is selected.
    if (!style.currentSessionPath.empty() && row.key == style.currentSessionPath)
        line += kOverlayPurple;
    if (selected)
        line += "\x1b[1m";
    const auto w = static_cast<int64_t>(width);
    const uint64_t wd = measureDisplayWidth(row.detail, style.widths);
    // The title budget is width minus the two-column marker, the detail and a two-column gap,
    // never below 10: width 80 with a 20-column detail gives 56; width 20 with a 15-column detail
    // gives 1, raised to 10.
    const uint64_t budget =
        std::max<uint64_t>(10, sat(static_cast<int64_t>(sat(static_cast<int64_t>(sat(w - 2)) -
                                                             static_cast<int64_t>(wd))) -
                                   2));
    // The question takes the title's place; the title is cut so that the question stays whole.
    std::string question;
    if (selected && !style.deleteAskedPath.empty() && row.key == style.deleteAskedPath)
        question = deleteQuestion(row.label, budget, style.widths);
    // The label is cut by code points, while the delete question was already fitted by display
    // width.
    const std::string_view label =
        question.empty() ? firstCodepoints(row.label, budget) : std::string_view(question);
    const uint64_t used = 2 + measureDisplayWidth(label, style.widths) + wd;
    line += label;
    line += kReset;
    // Padding pushes the detail to the right edge, capped at 512 spaces, and is one space when the
    // label and detail already fill the width.
    line.append(used < width ? std::min<uint64_t>(width - used, 512) : 1, ' ');
    line += style.muted;
    line += row.detail;
    line += kReset;
    if (!selected)
        return line;
    // The background reaches the right edge: the tail is measured without the escape bytes.
    const uint64_t d = visibleWidthSkippingEscapes(line, style.widths);
    std::string out(kOverlaySelectionBg);
    out += line;
    if (d < width)
        out.append(width - d, ' ');
    out += kReset;
    return out;
}

std::string treeLine(const OverlayLists& lists, uint64_t i, const ListLineStyle& style) {
    // As in the session list, an index past the rows draws the key hint.
    if (i >= lists.overlayRows.size())
        return "  " + std::string(style.muted) + "Enter switch · Esc cancel" + std::string(kReset);
    const OverlayRow& row = lists.overlayRows[i];
    if (i == lists.selectedIndex)
        return std::string(kOverlaySelectionBg) + "\xe2\x80\xba " + row.label + std::string(kReset);
    return "  " + row.label;
}

std::string_view withoutSlash(std::string_view label) {
    return label.starts_with('/') ? label.substr(1) : label;
}

std::string selectorLine(const OverlayLists& lists, uint64_t i, uint64_t lineIndex,
                         uint64_t width, uint64_t minLabelColumn, const ListLineStyle& style) {
    const OverlayKind kind = lists.overlayKind;
    // For the drop-downs (and None) selectorRows holds the whole list, so the absolute index is
    // used; for the other overlays selectorRows holds only the shown window, so the line within
    // the window is used.
    const uint64_t j = kind == OverlayKind::None || isDropDownOverlay(kind) ? i : lineIndex;
    if (j >= lists.selectorRows.size())
        return {};
    const SelectorRow& row = lists.selectorRows[j];
    const std::string_view label = withoutSlash(row.label);
    const bool selected = i == lists.selectedIndex;
    // The width of the left marker and its margin: four columns when selected, two otherwise.
    const uint64_t m = selected ? 4 : 2;
    // The detail column only appears with a detail and at least 41 columns; otherwise the line is
    // the marker and label alone.
    if (!row.detail.empty() && width >= 41) {
        uint64_t column = minLabelColumn;
        // The label column is the widest label plus 2, at least minLabelColumn, then capped to
        // width minus marker minus 4 and to 32.
        for (const auto& r : lists.selectorRows)
            column = std::max<uint64_t>(column, withoutSlash(r.label).size() + 2);
        column = std::max<uint64_t>(
            1, std::min<uint64_t>(column, sat(static_cast<int64_t>(width) - static_cast<int64_t>(m) - 4)));
        const uint64_t c = std::min<uint64_t>(column, 32);
        std::array<char, 192> labelBuffer{};
        const std::string_view shownLabel =
            truncateToWidth(labelBuffer, label, c > 2 ? c - 2 : 0, style.widths);
        const uint64_t labelWidth = measureDisplayWidth(shownLabel, style.widths);
        const uint64_t gap = c > labelWidth ? c - labelWidth : 0;
        // What is left for the detail: width 80, selected (m 4), column 12 and an 8-column label
        // give gap 4 and a budget of 80 − 4 − 8 − 4 − 2 = 62.
        const int64_t budget = static_cast<int64_t>(width) -
                               static_cast<int64_t>(m + labelWidth + gap) - 2;
        const uint64_t d = budget > 0 ? static_cast<uint64_t>(budget) : 0;
        // A detail budget of 10 columns or less drops the detail and falls through to the
        // label-only line.
        if (d > 10) {
            std::array<char, 256> detailBuffer{};
            const std::string_view detail = truncateToWidth(detailBuffer, row.detail, d, style.widths);
            // The gap and detail together are kept within 256 bytes.
            std::string tail(std::min<uint64_t>(gap, 256), ' ');
            tail += utf8Prefix(detail, 256 - tail.size());
            std::string line;
            if (selected) {
                line += kOverlayPurple;
                line += "\xe2\x86\x92 ";
            } else {
                line += "  ";
            }
            line += shownLabel;
            line += style.muted;
            line += tail;
            line += kReset;
            return line;
        }
    }
    if (selected)
        return std::string(kOverlayPurple) + "\xe2\x86\x92 " + std::string(label) +
               std::string(kReset);
    return "  " + std::string(label);
}

} // namespace

OverlayRow makeOverlayRow(std::string_view label, std::string_view detail, std::string_view key) {
    return {std::string(utf8Prefix(label, kOverlayLabelLimit)),
            std::string(utf8Prefix(detail, kOverlayDetailLimit)),
            std::string(utf8Prefix(key, kOverlayKeyLimit))};
}

uint64_t editorListRows(OverlayKind kind) {
    switch (kind) {
    case OverlayKind::SlashCommands:
    case OverlayKind::Unassigned:
    case OverlayKind::Paths:
        return 5;
    case OverlayKind::Settings:
    case OverlayKind::Sessions:
    case OverlayKind::Tree:
    case OverlayKind::Fork:
    case OverlayKind::Models:
    case OverlayKind::ThinkingLevel:
        return 10;
    default:
        return 0;
    }
}

uint64_t selectorVisibleRows(OverlayKind kind, uint64_t selectorRowCount) {
    // Kinds with a fixed window under the editor take that size; a nonzero result ends the lookup.
    if (const uint64_t rows = editorListRows(kind))
        return rows;
    switch (kind) {
    case OverlayKind::McpServers:
        return 12;
    case OverlayKind::LoginProviders:
    case OverlayKind::LogoutProviders:
        return 8;
    default:
        return std::clamp<uint64_t>(selectorRowCount, 1, 16);
    }
}

uint64_t selectorVisibleRows(const OverlayLists& lists) {
    return selectorVisibleRows(lists.overlayKind, lists.selectorRows.size());
}

uint64_t overlayListLength(const OverlayLists& lists) {
    return isRowListOverlay(lists.overlayKind) ? lists.overlayRows.size()
                                               : lists.selectorRows.size();
}

uint64_t windowStart(uint64_t selected, uint64_t count, uint64_t shown) {
    if (count <= shown)
        return 0;
    // The selection is placed shown/2 rows into the window, and the start is capped so the window
    // ends on the last row: selected 7 of 20 with 10 shown starts at 2; selected 18 starts at 10.
    const uint64_t start = selected > shown / 2 ? selected - shown / 2 : 0;
    return std::min(start, count - shown);
}

uint64_t selectorWindowStart(uint64_t selected, uint64_t count, uint64_t shown) {
    // Unlike windowStart, the window stays at the top until the selection leaves the first `shown`
    // rows: selected 9 with 10 shown starts at 0, selected 12 of 30 starts at 7.
    if (selected < shown || count <= shown)
        return 0;
    return std::min(selected - shown / 2, count - shown);
}

uint64_t selectorClampScroll(OverlayLists& lists, uint64_t visible) {
    const uint64_t n = overlayListLength(lists);
    // The row lists and the drop-downs both use the centring rule of windowStart here.
    lists.firstVisibleRow = windowStart(lists.selectedIndex, n, visible);
    return n;
}

void selectorScrollWindow(OverlayLists& lists) {
    // The window is computed before the selection is clamped, from whatever selectedIndex holds;
    // windowStart's cap keeps the start within the list either way.
    selectorClampScroll(lists, selectorVisibleRows(lists));
    lists.selectorRows.clear();
    // At most kSelectorRowLimit rows are copied; only label and detail are carried over, value and
    // name stay empty.
    for (uint64_t i = lists.firstVisibleRow;
         i < lists.overlayRows.size() && lists.selectorRows.size() < kSelectorRowLimit; ++i)
        lists.selectorRows.push_back({lists.overlayRows[i].label, lists.overlayRows[i].detail, {}, {}});
    const uint64_t n = lists.overlayRows.size();
    // An empty list leaves the selection at 0; otherwise a selection past the end moves to the
    // last row.
    if (lists.selectedIndex >= n)
        lists.selectedIndex = n == 0 ? 0 : n - 1;
}

void moveSelectionWrapping(OverlayLists& lists, int direction) {
    const uint64_t n = overlayListLength(lists);
    if (n == 0)
        return;
    // Up from the first row goes to the last and Down from the last goes to the first; an empty
    // list is left untouched.
    if (direction < 0)
        lists.selectedIndex = lists.selectedIndex == 0 ? n - 1 : lists.selectedIndex - 1;
    else
        lists.selectedIndex = lists.selectedIndex + 1 >= n ? 0 : lists.selectedIndex + 1;
}

void moveSelectionByPage(OverlayLists& lists, int direction) {
    const uint64_t n = overlayListLength(lists);
    if (n == 0)
        return;
    const uint64_t page = selectorVisibleRows(lists);
    // Paging stops at the ends instead of wrapping: with 10 rows shown, Down from 25 of 30 lands
    // on 29 and Up from 10 lands on 0.
    if (direction < 0)
        lists.selectedIndex = lists.selectedIndex > page ? lists.selectedIndex - page : 0;
    else
        lists.selectedIndex = std::min(lists.selectedIndex + page, n - 1);
}

std::string renderListOverlayLine(const OverlayLists& lists, uint64_t lineIndex, uint64_t width,
                                  uint64_t minLabelColumn, const ListLineStyle& style) {
    // The absolute row index: the window's first row plus the line within the window.
    const uint64_t i = lists.firstVisibleRow + lineIndex;
    switch (lists.overlayKind) {
    case OverlayKind::Sessions:
        return sessionLine(lists, i, width, style);
    case OverlayKind::Tree:
        return treeLine(lists, i, style);
    default:
        return selectorLine(lists, i, lineIndex, width, minLabelColumn, style);
    }
}

std::string formatListPosition(std::string_view style, uint64_t position, uint64_t total) {
    return std::string(style) + "  (" + std::to_string(position) + "/" + std::to_string(total) +
           ")" + std::string(kReset);
}

std::string formatTitleWithPosition(std::string_view prefix, uint64_t position, uint64_t total) {
    return "  " + std::string(prefix) + "(" + std::to_string(position) + "/" +
           std::to_string(total) + ")" + std::string(kReset);
}

std::string formatIndentedStyledLine(std::string_view style, std::string_view text) {
    return "  " + std::string(style) + std::string(text) + std::string(kReset);
}

std::string trustSelectorTitle() {
    return std::string(kOverlayPurple) + "Project trust" + std::string(kReset);
}

std::string resumeSelectorTitle() {
    return "\x1b[1m" + std::string(kOverlayPurple) + "Resume Session" + std::string(kReset);
}

std::string trustDialogHint(std::string_view style) {
    return std::string(style) + "\xe2\x86\x91\xe2\x86\x93 navigate \xe2\x80\xa2 enter save \xe2\x80\xa2 esc cancel" +
           std::string(kReset);
}

std::string settingsSaveFailedText(Error error) {
    // The note text takes the error's name from errorName.
    return "settings save failed: " + std::string(errorName(error));
}

void selectorHint(OverlayKind kind, std::string_view muted, std::vector<std::string>& lines) {
    // Only the MCP server list gets the manage hint; every other kind gets the select hint.
    lines.push_back(formatIndentedStyledLine(
        muted, kind == OverlayKind::McpServers ? "Enter manage · Esc close" : "Enter select · Esc back"));
}

} // namespace vesk
