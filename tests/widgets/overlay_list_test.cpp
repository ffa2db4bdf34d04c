/*
 * Tests overlay list windowing and line rendering. It covers how many rows each overlay kind
 * shows, where the scroll window starts, how the selection moves, and how session, tree and
 * slash-command rows are laid out and cut to a width. selectorList builds a list with placeholder
 * rows. The rendering tests call renderListOverlayLine with a ListLineStyle and compare exact
 * strings that include the escapes.
 */
#include "widgets/overlays/overlay_list.h"

#include "render/styled_text.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const std::string kMuted = "\x1b[90m";
// Copies of the library's colour constants, so the expected strings follow them if they change.
const std::string kPurple(kOverlayPurple);
const std::string kR(kReset);

// Sets n rows and the selection as given, without clamping, so callers can start from any state.
OverlayLists selectorList(OverlayKind kind, size_t n, uint64_t selected) {
    OverlayLists l;
    l.overlayKind = kind;
    for (size_t i = 0; i < n; ++i)
        l.selectorRows.push_back({"row" + std::to_string(i), "", {}, {}});
    l.selectedIndex = selected;
    return l;
}

TEST(OverlayWindow, KeepsTheSelectionInTheMiddle) {
    const struct {
        size_t rows;
        uint64_t selected;
        uint64_t first;
    } cases[] = {{20, 19, 15}, {20, 2, 0}, {20, 9, 7}, {4, 3, 0}, {6, 5, 1}, {0, 0, 0}};
    for (const auto& c : cases) {
        OverlayLists l = selectorList(OverlayKind::SlashCommands, c.rows, c.selected);
        // selectorClampScroll reports the row count it worked on.
        EXPECT_EQ(selectorClampScroll(l, 5), c.rows);
        EXPECT_EQ(l.firstVisibleRow, c.first) << c.rows << "/" << c.selected;
    }
}

TEST(OverlayWindow, VisibleRowsByKind) {
    EXPECT_EQ(selectorVisibleRows(OverlayKind::SlashCommands, 40), 5u);
    EXPECT_EQ(selectorVisibleRows(OverlayKind::Settings, 40), 10u);
    EXPECT_EQ(selectorVisibleRows(OverlayKind::McpServers, 40), 12u);
    EXPECT_EQ(selectorVisibleRows(OverlayKind::LoginProviders, 40), 8u);
    // Even a height of 0 leaves one visible row for ProjectTrust.
    EXPECT_EQ(selectorVisibleRows(OverlayKind::ProjectTrust, 0), 1u);
    EXPECT_EQ(selectorVisibleRows(OverlayKind::ScopedModels, 40), 16u);
    // ScopedModels shows up to 16 rows but never more than the height allows.
    EXPECT_EQ(selectorVisibleRows(OverlayKind::ScopedModels, 3), 3u);
}

TEST(OverlayWindow, ScrollWindowCopiesRowsAndClampsTheSelection) {
    OverlayLists l;
    l.overlayKind = OverlayKind::Sessions;
    selectorScrollWindow(l);
    EXPECT_EQ(l.selectedIndex, 0u);
    EXPECT_TRUE(l.selectorRows.empty());
    const ListLineStyle style{kMuted, "", {}};
    EXPECT_EQ(renderListOverlayLine(l, 0, 80, 32, style),
              "  " + kMuted + "Type to filter · Ctrl+D delete" + kR);

    for (int i = 0; i < 30; ++i)
        l.overlayRows.push_back(makeOverlayRow("s" + std::to_string(i), "d", "/p" + std::to_string(i)));
    l.selectedIndex = 40;
    selectorScrollWindow(l);
    // A selection of 40 in 30 rows clamps to the last row, 29.
    EXPECT_EQ(l.selectedIndex, 29u);
    l.selectedIndex = 12;
    selectorScrollWindow(l);
    EXPECT_EQ(l.firstVisibleRow, 7u);
    // Selecting 12 starts the window at 7, and the copy runs from there to the end of the list: 30
    // - 7 = 23 rows.
    ASSERT_EQ(l.selectorRows.size(), 23u);
    EXPECT_EQ(l.selectorRows[0].label, "s7");

    const OverlayRow cut = makeOverlayRow(std::string(167, 'a') + "\xc3\xa9", "", "");
    // The label is cut to 167 bytes, and the two bytes that follow are dropped together rather
    // than split.
    EXPECT_EQ(cut.label, std::string(167, 'a'));

    // A session file path is opened with the key: one cut short opens nothing. Session folders
    // spell out the working directory, so a deep one makes paths of several hundred bytes.
    const std::string path =
        "/home/" + std::string(380, 'd') + "/2026-12-14T00-20-25-150Z_40.jsonl";
    // The key is kept whole, even at over 400 bytes.
    EXPECT_EQ(makeOverlayRow("s", "", path).key, path);
}

TEST(OverlayWindow, SelectionMovesWrapAndPagesStop) {
    OverlayLists l = selectorList(OverlayKind::SlashCommands, 12, 0);
    moveSelectionWrapping(l, -1);
    // Single steps wrap: up from 0 goes to 11 and down from 11 back to 0.
    EXPECT_EQ(l.selectedIndex, 11u);
    moveSelectionWrapping(l, 1);
    EXPECT_EQ(l.selectedIndex, 0u);
    moveSelectionByPage(l, 1);
    moveSelectionByPage(l, 1);
    moveSelectionByPage(l, 1);
    // Page moves stop at the ends instead of wrapping: three pages down from 0 reach 11.
    EXPECT_EQ(l.selectedIndex, 11u);
    moveSelectionByPage(l, -1);
    // A page is 5 rows for this kind: 11 - 5 = 6.
    EXPECT_EQ(l.selectedIndex, 6u);
    moveSelectionByPage(l, -1);
    moveSelectionByPage(l, -1);
    EXPECT_EQ(l.selectedIndex, 0u);
}

TEST(OverlayLines, SessionRowsFillTheWidth) {
    OverlayLists l;
    l.overlayKind = OverlayKind::Sessions;
    const std::string label50(50, 'x');
    l.overlayRows.push_back(makeOverlayRow(label50, "3 5m", "/s/a.jsonl"));
    l.overlayRows.push_back(makeOverlayRow("short", "12 2h", "/s/b.jsonl"));
    l.selectedIndex = 1;
    const ListLineStyle style{kMuted, "/s/a.jsonl", {}};
    // Detail of width 4 (not 5 as below): budget max(10, 40 - 2 - 4 - 2) = 32 code points.
    EXPECT_EQ(renderListOverlayLine(l, 0, 40, 32, style),
              "  " + kPurple + std::string(32, 'x') + kR + std::string(2, ' ') + kMuted + "3 5m" + kR);
    // The selected row gets the selection background and marker, and its title is set in bold.
    const std::string selected = renderListOverlayLine(l, 1, 40, 32, style);
    EXPECT_TRUE(selected.starts_with(std::string(kOverlaySelectionBg) + "\xe2\x80\xba \x1b[1mshort" + kR));
    // The selected row is padded to exactly the given width of 40 columns.
    EXPECT_EQ(visibleWidthSkippingEscapes(selected, {}), 40u);

    // 100 wide characters in 80 columns, detail of width 5: 71 characters, one space of fill.
    std::string cjk;
    for (int i = 0; i < 100; ++i)
        cjk += "\xe4\xb8\xad";
    l.overlayRows[0] = makeOverlayRow(cjk, "12 3d", "x");
    // Assigned again because makeOverlayRow cuts labels past 167 bytes, and this one is 300.
    l.overlayRows[0].label = cjk;
    const std::string line = renderListOverlayLine(l, 0, 80, 32, ListLineStyle{kMuted, "", {}});
    // The budget 80 - 2 - 5 - 2 = 71 is a count of code points, so the kept prefix is 71 * 3
    // bytes.
    EXPECT_EQ(line, "  " + cjk.substr(0, 71 * 3) + kR + " " + kMuted + "12 3d" + kR);
}

// The question takes the title's place on the selected row only; a title too long for it is
// cut so that "? (y/n)" stays on screen.
TEST(OverlayLines, SessionRowAsksBeforeDeleting) {
    OverlayLists l;
    l.overlayKind = OverlayKind::Sessions;
    l.overlayRows.push_back(makeOverlayRow("fix the parser", "3 5m", "/s/a.jsonl"));
    l.overlayRows.push_back(makeOverlayRow(std::string(60, 'x'), "12 2h", "/s/b.jsonl"));
    // The fourth field names the key of the row whose deletion is being asked about.
    const ListLineStyle asking{kMuted, "", {}, "/s/a.jsonl"};
    const std::string shown = renderListOverlayLine(l, 0, 60, 32, asking);
    // The question replaces the title on the selected row.
    EXPECT_NE(shown.find("\x1b[1mDelete fix the parser? (y/n)" + kR), std::string::npos) << shown;
    // Asked about a row that is not selected (the selection moved), nothing asks.
    l.selectedIndex = 1;
    EXPECT_EQ(renderListOverlayLine(l, 0, 60, 32, asking).find("Delete"), std::string::npos);

    // 40 columns, detail of width 5: 31 for the question, 17 of them for the title.
    const ListLineStyle askingLong{kMuted, "", {}, "/s/b.jsonl"};
    const std::string cut = renderListOverlayLine(l, 1, 40, 32, askingLong);
    EXPECT_NE(cut.find("Delete " + std::string(16, 'x') + "\xe2\x80\xa6? (y/n)" + kR),
              std::string::npos)
        << cut;
    // Even with the question the line fills exactly 40 visible columns.
    EXPECT_EQ(visibleWidthSkippingEscapes(cut, {}), 40u);
}

TEST(OverlayLines, TreeRowsAndHint) {
    OverlayLists l;
    l.overlayKind = OverlayKind::Tree;
    l.overlayRows.push_back(makeOverlayRow("• one", "", "id1"));
    l.overlayRows.push_back(makeOverlayRow("• two", "", "id2"));
    l.selectedIndex = 1;
    const ListLineStyle style{kMuted, "", {}};
    // Tree rows have no detail: an unselected row is just indented by two spaces.
    EXPECT_EQ(renderListOverlayLine(l, 0, 80, 32, style), "  • one");
    EXPECT_EQ(renderListOverlayLine(l, 1, 80, 32, style),
              std::string(kOverlaySelectionBg) + "\xe2\x80\xba • two" + kR);
    // Asking for the line just past the rows gives the tree's hint.
    EXPECT_EQ(renderListOverlayLine(l, 2, 80, 32, style),
              "  " + kMuted + "Enter switch · Esc cancel" + kR);
}

TEST(OverlayLines, CommandRowsTwoColumnsOrSimple) {
    OverlayLists l;
    l.overlayKind = OverlayKind::SlashCommands;
    l.selectorRows.push_back({"/model", "Select model (opens selector UI)", {}, "model"});
    l.selectorRows.push_back({"/quit", "Quit", {}, "quit"});
    const ListLineStyle style{kMuted, "", {}};
    // Column 12: "model" plus 7 spaces of gap; detail budget 80 - (4 + 5 + 7) - 2 = 62.
    EXPECT_EQ(renderListOverlayLine(l, 0, 80, 12, style),
              kPurple + "\xe2\x86\x92 model" + kMuted + std::string(7, ' ') +
                  "Select model (opens selector UI)" + kR);
    EXPECT_EQ(renderListOverlayLine(l, 1, 80, 12, style),
              "  quit" + kMuted + std::string(8, ' ') + "Quit" + kR);
    // At 40 columns the detail is dropped.
    EXPECT_EQ(renderListOverlayLine(l, 0, 40, 12, style), kPurple + "\xe2\x86\x92 model" + kR);
    // A budget of 10 columns or less falls back to the simple layout: 4 + 5 + 7 + 2 + 10 = 28.
    EXPECT_EQ(renderListOverlayLine(l, 0, 41, 32, style), kPurple + "\xe2\x86\x92 model" + kR);
    // The detail is cut to the budget: at 41 columns with column 12 it is 41 - 16 - 2 = 23.
    EXPECT_EQ(renderListOverlayLine(l, 0, 41, 12, style),
              kPurple + "\xe2\x86\x92 model" + kMuted + std::string(7, ' ') +
                  "Select model (opens sel" + kR);
}

TEST(OverlayLines, TitlesAndHints) {
    // formatListPosition puts the spaces inside the colour, while formatTitleWithPosition puts
    // them before it.
    EXPECT_EQ(formatListPosition(kMuted, 3, 6), kMuted + "  (3/6)" + kR);
    EXPECT_EQ(formatTitleWithPosition(kMuted, 9, 10), "  " + kMuted + "(9/10)" + kR);
    EXPECT_EQ(resumeSelectorTitle().size(), 41u);
    std::vector<std::string> lines;
    // Each call appends the hint for its kind, so lines collects both in order.
    selectorHint(OverlayKind::McpServers, kMuted, lines);
    selectorHint(OverlayKind::McpTools, kMuted, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"  " + kMuted + "Enter manage · Esc close" + kR,
                                               "  " + kMuted + "Enter select · Esc back" + kR}));
}

} // namespace
} // namespace vesk
