#include <gtest/gtest.h>

#include "render/escapes.h"
#include "views/app_fixture.h"
#include "views/mouse_drag.h"
#include "views/transcript_decorations.h"
#include "views/transcript_layout.h"
#include "views/transcript_search.h"
#include "views/view_text.h"

namespace vesk {
namespace {

using test::plain;
using test::shown;

// A transcript of `count` rows "row N" shown in a window of `window` rows.
struct SCOPED_CAPABILITY Decorated : test::AppFixture {
    std::vector<std::string> rows;
    Decorated(uint64_t count, uint64_t window, uint16_t width = 80) ACQUIRE(app.loopThread) {
        app.terminal.width = width;
        for (uint64_t i = 0; i < count; ++i)
            appendTranscriptLine(app.transcript, "row " + std::to_string(i), {});
        renderTranscriptEntries(app, rows, window);
    }
    ~Decorated() RELEASE() {}
};

TEST(Decorations, FindPanelPlacement) {
    struct Case {
        uint16_t width;
        uint64_t window;
        bool drawn;
        uint64_t left, t;
    } cases[] = {
        {100, 10, true, 59, 40}, {33, 10, false, 0, 0}, {34, 10, true, 1, 32},
        {80, 10, true, 47, 32},  {80, 3, false, 0, 0},  {80, 4, true, 47, 32},
    };
    for (const Case& c : cases) {
        Decorated d(20, c.window, c.width);
        openTranscriptSearch(d.app.navigation.search);
        const std::vector<std::string> before = d.rows;
        paintFindPanel(d.app.navigation, d.app.render, d.app.terminal, d.rows, c.window);
        if (!c.drawn) {
            EXPECT_EQ(d.rows, before) << c.width;
            continue;
        }
        EXPECT_EQ(d.app.navigation.search.panelLeft, c.left) << c.width;
        EXPECT_EQ(d.app.navigation.search.panelWidth, c.t) << c.width;
        EXPECT_EQ(d.rows[0], before[0]); // the window's top row is left alone
        for (int k = 1; k <= 3; ++k)
            EXPECT_EQ(measureVisibleWidth(d.rows[k], d.app.terminal.widths), c.left + c.t)
                << c.width;
        EXPECT_TRUE(plain(d.rows[1]).ends_with("┐"));
        EXPECT_TRUE(plain(d.rows[3]).ends_with("┘"));
    }
    // The row keeps its own text left of the panel and its last column.
    Decorated d(12, 6, 100);
    d.rows[2] = std::string(100, 'x');
    openTranscriptSearch(d.app.navigation.search);
    paintFindPanel(d.app.navigation, d.app.render, d.app.terminal, d.rows, 6);
    EXPECT_EQ(d.rows[2].substr(0, 59), std::string(59, 'x'));
    EXPECT_TRUE(d.rows[2].ends_with("│x"));
}

// A transcript of one entry searched for `query`, its window rows painted.
std::vector<std::string> searchedRows(std::string_view entry, std::string_view query,
                                      uint16_t width,
                                      uint8_t navigation = kSearchSelectFromAnchor) {
    Decorated d(0, 3, width);
    appendTranscriptLine(d.app.transcript, std::string(entry), {});
    d.rows.clear();
    renderTranscriptEntries(d.app, d.rows, 3);
    openTranscriptSearch(d.app.navigation.search);
    d.app.navigation.search.query.text = std::string(query);
    updateTranscriptSearch(d.app, d.app.navigation.search);
    d.app.navigation.search.pendingNavigation = navigation;
    updateTranscriptSearch(d.app, d.app.navigation.search);
    highlightSearchMatches(d.app, d.rows, 3);
    return d.rows;
}

TEST(Decorations, SearchMatchStyles) {
    EXPECT_EQ(shown(searchedRows("ab ab ab", "ab", 20, kSearchNext)[0]),
              "\\e[4;48;2;78;47;27;38;2;157;165;169mab\\e[24;39;49m "
              "\\e[1;7;48;2;78;47;27;38;2;157;165;169mab\\e[27;39;49;22m "
              "\\e[4;48;2;78;47;27;38;2;157;165;169mab\\e[24;39;49m");
    // The last screen column is never highlighted; a match starting there is left plain.
    const std::string end = searchedRows("abcdef", "def", 6)[0];
    EXPECT_EQ(plain(end), "abcdef");
    EXPECT_EQ(shown(end), "abc\\e[1;7;48;2;78;47;27;38;2;157;165;169mde\\e[27;39;49;22mf");
    EXPECT_EQ(searchedRows("abcdef", "f", 6)[0], "abcdef");
}

TEST(Decorations, MouseSelection) {
    Decorated d(30, 10);
    ScrollState& s = d.app.navigation.scroll;
    setScrollOffset(s, 9, false, false, 0);
    d.rows.clear();
    renderTranscriptEntries(d.app, d.rows, 10);
    ASSERT_EQ(s.offset, 9u);
    TranscriptSelection& sel = d.app.pointer.transcriptSelection;
    sel = {true, true, {12, 3}, {10, 5}}; // given end first: ordered before painting
    const std::vector<std::string> before = d.rows;
    paintTranscriptSelection(d.app, d.rows, 10);
    EXPECT_EQ(d.rows[0], before[0]);
    // From the start column to the last column but one; whole rows between; the end row up to
    // and including the end column.
    EXPECT_EQ(shown(d.rows[1]), "row 1\\e[7m0\\e[27m");
    EXPECT_EQ(shown(d.rows[2]), "\\e[7mrow 11\\e[27m");
    EXPECT_EQ(shown(d.rows[3]), "\\e[7mrow \\e[27m12");
    EXPECT_EQ(d.rows[4], before[4]);
    sel.end = sel.start;
    std::vector<std::string> again = before;
    paintTranscriptSelection(d.app, again, 10);
    EXPECT_EQ(again, before);
}

TEST(Decorations, JumpBadge) {
    Decorated d(40, 10);
    std::vector<std::string> rows = d.rows;
    paintJumpBadge(d.app, rows, 10, true); // following: nothing
    EXPECT_EQ(d.app.render.jumpBadgeRegion, 0u);
    EXPECT_EQ(rows, d.rows);
    paintJumpBadge(d.app, rows, 10, false);
    EXPECT_EQ(d.app.render.jumpBadgeRegion, 37u + (21u << 8) + (9u << 20));
    EXPECT_EQ(plain(rows[9]).substr(21), " ↓ Jump to latest message · ctrl+end");
    // A scrollbar column leaves one column less; at width 40 the badge starts at column 1.
    Decorated n(40, 10, 40);
    n.app.navigation.scroll.scrollbarMode = 2;
    std::vector<std::string> narrow = n.rows;
    paintJumpBadge(n.app, narrow, 10, false);
    EXPECT_EQ((n.app.render.jumpBadgeRegion >> 8) & 0xFFF, 1u);
}

TEST(MouseDrag, ThumbAndSelections) {
    Decorated d(100, 20);
    App& app = d.app;
    ThreadRoleScope loop(app.loopThread);
    // The thumb drag renders the screen: a height whose transcript window is the same 20 rows.
    d.console = TerminalSize{80, 25};
    app.terminal.height = 25;
    ScrollState& s = app.navigation.scroll;
    s.scrollbarMode = 2;
    app.pointer.thumbGrabbed = true;
    app.pointer.thumbGrabOffset = 0;
    // Past the end of the track: the bottom; above its top: the first row.
    EXPECT_TRUE(continueMouseDrag(app, 79, 16 + 3));
    EXPECT_EQ(s.offset, 80u);
    EXPECT_TRUE(continueMouseDrag(app, 79, 0));
    EXPECT_EQ(s.offset, 0u);
    app.pointer.thumbGrabbed = false;

    // A transcript selection extends to the cell under the pointer.
    app.pointer.selectionDragActive = true;
    app.pointer.transcriptSelection = {true, false, {0, 0}, {}};
    EXPECT_TRUE(continueMouseDrag(app, 200, 5));
    EXPECT_EQ(app.pointer.transcriptSelection.end, (TranscriptPoint{5, 79}));
    EXPECT_FALSE(continueMouseDrag(app, 200, 5)); // unchanged
    EXPECT_FALSE(continueMouseDrag(app, 3, 20));  // below the window

    // Dragging above the editor scrolls it up and extends on its first visible row.
    editorSetText(app.editor, "first line\nsecond");
    app.pointer.selectionInEditor = true;
    app.render.editorGeometry = {21, 0, 2, 79};
    app.editor.selAnchor = EditorPosition{1, 3};
    EXPECT_TRUE(continueMouseDrag(app, 4, 2));
    EXPECT_EQ(app.pointer.editorAutoscroll, -1);
    EXPECT_EQ(app.editor.selHead, (EditorPosition{0, 4}));
    EXPECT_TRUE(continueMouseDrag(app, 3, 30));
    EXPECT_EQ(app.pointer.editorAutoscroll, 1);
    EXPECT_EQ(app.editor.selHead, (EditorPosition{1, 3}));
}

} // namespace
} // namespace vesk
