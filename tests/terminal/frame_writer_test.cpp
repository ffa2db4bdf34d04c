/*
 * Tests for FrameWriter, which turns a list of row strings into one block of escape sequences,
 * diffing each frame against the rows, cursor and images it kept from the last one. Screen pairs a
 * writer, whose output callback appends each block to `written`, with the FrameFacts that describe
 * size, layout, transcript, scrollbar and images; `frame()` renders one frame and returns the
 * block. Tests change the facts between frames to reach each path: plain row diffs, reuse of the
 * terminal's own scrolling, scrollbar glyphs, cursor report requests and the redraw limit, image
 * placement, and the FrameDump record of every block.
 */
#include "terminal/frame_writer.h"

#include "cell_width.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vesk {
namespace {

// Every non-empty block is expected between the set and reset of private mode 2026, the
// synchronized-update bracket.
std::string sync(std::string_view inner) {
    return "\x1b[?2026h" + std::string(inner) + "\x1b[?2026l";
}

// Absolute move to a 1-based row at column 1, then erase to the end of the line; at(2) gives
// "\x1b[2;1H\x1b[K".
std::string at(int row) {
    return "\x1b[" + std::to_string(row) + ";1H\x1b[K";
}
// How a changed row that directly follows the last written one is reached: no absolute move, just
// a line break and an erase.
const std::string kNext = "\r\n\x1b[K";

struct Screen {
    std::vector<std::string> written;
    // The callback captures `this`, so blocks land in this Screen's `written`, which is declared
    // first and so exists before the writer is built.
    FrameWriter writer{[this](std::string_view b) { written.emplace_back(b); },
                       test::testCellWidth()};
    FrameFacts facts;

    // `regular` false means the fullscreen layout; the scroll-reuse and image tests rely on that
    // default.
    Screen(uint16_t columns, uint16_t rows, bool regular = false) {
        facts.columns = columns;
        facts.rows = rows;
        facts.regularLayout = regular;
        // The colours are plain markers that appear verbatim in the output, so the scrollbar tests
        // can tell track cells ("<T>") from thumb cells ("<B>").
        facts.trackColor = "<T>";
        facts.thumbColor = "<B>";
    }

    // The cursor row is 0-based and the column is passed as is: row 1, column 3 comes out as
    // "\x1b[2;3H". With `hide` left true each block ends by hiding the cursor.
    std::string frame(std::vector<std::string> rows, bool hide = true, uint16_t cursorRow = 0,
                      uint16_t cursorColumn = 1) {
        // The view is copied into an owned string so the test can compare and keep it.
        std::string_view block = writer.renderFrame(facts, rows, cursorRow, cursorColumn, hide);
        // renderFrame takes the rows by reference and leaves the vector empty; this is checked on
        // every frame.
        EXPECT_TRUE(rows.empty());
        return std::string(block);
    }
};

std::vector<std::string> lines(std::string_view prefix, int from, int count) {
    std::vector<std::string> rows;
    for (int i = from; i < from + count; ++i)
        rows.push_back(std::string(prefix) + std::to_string(i));
    return rows;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writing starts at the first non-empty row (1-based row 2) and stops after "b"; the empty row
// between them costs one kNext, while the two trailing empty rows are not written but are still
// kept, six in all.
TEST(FrameWriter, FirstFrameWritesFromFirstToLastNonEmptyRow) {
    Screen screen(20, 6, true);
    EXPECT_EQ(screen.frame({"", "a", "", "b", "", ""}),
              sync(at(2) + "a" + kNext + kNext + "b" + "\x1b[?25l"));
    EXPECT_EQ(screen.writer.state().previousRows.size(), 6u);
}

// Rows 3 and 4 are adjacent, so one absolute move reaches R3 and a kNext reaches R4.
TEST(FrameWriter, ChangedRowsFollowEachOtherWithLineBreaks) {
    Screen screen(20, 6, true);
    screen.frame({"r0", "r1", "r2", "r3", "r4", "r5"});
    EXPECT_EQ(screen.frame({"r0", "r1", "r2", "R3", "R4", "r5"}),
              sync(at(4) + "R3" + kNext + "R4" + "\x1b[?25l"));
    // Two separate changes: each row is addressed on its own.
    EXPECT_EQ(screen.frame({"x0", "r1", "r2", "R3", "R4", "x5"}),
              sync(at(1) + "x0" + at(6) + "x5" + "\x1b[?25l"));
}

// A second identical frame returns an empty block and the callback is not called again, so
// `written` still holds one block.
TEST(FrameWriter, IdenticalFramesWriteNothingInEitherLayout) {
    for (bool regular : {true, false}) {
        Screen screen(20, 3, regular);
        screen.frame({"a", "b", "c"}, false, 2, 5);
        EXPECT_EQ(screen.frame({"a", "b", "c"}, false, 2, 5), "") << regular;
        EXPECT_EQ(screen.written.size(), 1u);
    }
    // Fullscreen: an unchanged frame still moves a cursor that moved.
    Screen screen(20, 3, false);
    screen.frame({"a", "b", "c"}, false, 2, 5);
    // Row 1, column 2 becomes "\x1b[2;2H", then the cursor is shown because `hide` is false.
    EXPECT_EQ(screen.frame({"a", "b", "c"}, false, 1, 2), sync("\x1b[2;2H\x1b[?25h"));
}

// Transcript rows 0..19 show lines first..first+19, the editor and footer sit below.
std::vector<std::string> transcriptFrame(int first, const std::vector<std::string>& below) {
    // Twenty transcript rows followed by the rows below; with four below rows this fills a 24-row
    // screen.
    return concat(lines("line ", first, 20), below);
}

TEST(FrameWriter, ScrolledTranscriptReusesTheTerminalScroll) {
    Screen screen(40, 24);
    screen.facts.transcriptHeight = 20;
    std::vector<std::string> below = {"-----", "> prompt", "", "footer"};
    screen.facts.firstVisibleLine = 10;
    screen.frame(transcriptFrame(10, below));
    screen.facts.firstVisibleLine = 13;
    std::string expected = "\x1b[1;20r\x1b[20;1H\n\n\n\x1b[r" + at(18) + "line 30" + kNext +
                           "line 31" + kNext + "line 32" + kNext + "-----" + kNext + "> prompt" +
                           kNext + kNext + "footer" + "\x1b[?25l";
    EXPECT_EQ(screen.frame(transcriptFrame(13, below)), sync(expected));

    // Scrolling back down: reverse index from the top, the rows that came into view first.
    screen.facts.firstVisibleLine = 11;
    // The rows below the transcript do not follow row 1: an absolute move reaches them.
    std::string down = "\x1b[1;20r\x1b[1;1H\x1bM\x1bM\x1b[r" + at(1) + "line 11" + kNext +
                       "line 12" + at(21) + "-----" + kNext + "> prompt" + kNext + kNext +
                       "footer" + "\x1b[?25l";
    EXPECT_EQ(screen.frame(transcriptFrame(11, below)), sync(down));
}

TEST(FrameWriter, ScrollReuseRepaintsUpToFourStrayRowsAndGivesUpAtFive) {
    auto scrolled = [](int changedRows) {
        Screen screen(40, 24);
        screen.facts.transcriptHeight = 20;
        std::vector<std::string> below = {"", "", "", ""};
        screen.facts.firstVisibleLine = 10;
        screen.frame(transcriptFrame(10, below));
        screen.facts.firstVisibleLine = 13;
        auto rows = transcriptFrame(13, below);
        for (int k = 0; k < changedRows; ++k)
            rows[static_cast<size_t>(2 * k)] += " edited";
        return screen.frame(rows);
    };
    std::string four = scrolled(4);
    EXPECT_TRUE(four.starts_with("\x1b[?2026h\x1b[1;20r")) << four;
    EXPECT_NE(four.find(at(7) + "line 19 edited"), std::string::npos);
    std::string five = scrolled(5);
    // Five stray rows: no scroll region is set at all and the frame falls back to the plain diff.
    EXPECT_EQ(five.find("\x1b[1;20r"), std::string::npos);
    // The plain diff rewrites every row that differs, the first one included.
    EXPECT_NE(five.find(at(1) + "line 13 edited"), std::string::npos);
    EXPECT_NE(five.find("line 32"), std::string::npos);
}

// The view did not move and one transcript row near the top changed: the rows above it, shifted
// by the guessed distance, match nothing, so only the changed row is written. With a row that
// does agree the guess is taken.
TEST(FrameWriter, GuessedScrollNeedsARowThatAgrees) {
    struct Case {
        size_t changedRow;
        bool blankRows; // rows 0 and 18 blank: row 0 agrees under a shift of 20 - changedRow
        std::string expected;
    };
    const std::vector<std::string> below = {"-----", "> prompt", "", "footer"};
    // In the first three cases only the edited row is written at its 1-based row; in the last, the
    // blank rows let a shift of 18 match, so 18 line feeds scroll and rows from 2 on are
    // rewritten, blank row 18 showing as a bare kNext.
    const Case cases[] = {
        {1, false, at(2) + "line 11 edited"},
        {2, false, at(3) + "line 12 edited"},
        {4, false, at(5) + "line 14 edited"},
        {2, true,
         "\x1b[1;20r\x1b[20;1H" + std::string(18, '\n') + "\x1b[r" + at(2) + "line 11" + kNext +
             "line 12 edited" + kNext + "line 13" + kNext + "line 14" + kNext + "line 15" +
             kNext + "line 16" + kNext + "line 17" + kNext + "line 18" + kNext + "line 19" +
             kNext + "line 20" + kNext + "line 21" + kNext + "line 22" + kNext + "line 23" +
             kNext + "line 24" + kNext + "line 25" + kNext + "line 26" + kNext + "line 27" +
             kNext + kNext + "line 29" + kNext + "-----" + kNext + "> prompt" + kNext + kNext +
             "footer"},
    };
    for (const Case& c : cases) {
        Screen screen(40, 24);
        screen.facts.transcriptHeight = 20;
        screen.facts.firstVisibleLine = 10;
        auto rows = transcriptFrame(10, below);
        // Blanks row 0 and row 18 in the first frame, so row 0 still matches after the shift named
        // in the Case comment.
        if (c.blankRows)
            rows[0] = rows[18] = "";
        screen.frame(rows);
        rows[c.changedRow] += " edited";
        EXPECT_EQ(screen.frame(rows), sync(c.expected + "\x1b[?25l")) << c.changedRow;
    }
}

TEST(FrameWriter, RowsBeyondTheScreenAreNotKept) {
    // Thirty rows on a 24-row screen: only the first 24 are written and kept.
    Screen screen(20, 24, true);
    std::string block = screen.frame(lines("row ", 0, 30));
    EXPECT_EQ(screen.writer.state().previousRows.size(), 24u);
    EXPECT_NE(block.find("row 23"), std::string::npos);
    EXPECT_EQ(block.find("row 24"), std::string::npos);
}

TEST(FrameWriter, ShortFramesClearTheRowsBelow) {
    Screen screen(20, 4, true);
    screen.frame({"a", "b", "c", "d"});
    // The frame shrinks from four rows to two: "B" replaces row 2, and one kNext each erases rows
    // 3 and 4.
    EXPECT_EQ(screen.frame({"a", "B"}), sync(at(2) + "B" + kNext + kNext + "\x1b[?25l"));
}

TEST(FrameWriter, SizeChangeForgetsThePreviousFrame) {
    Screen screen(40, 24);
    screen.facts.transcriptHeight = 20;
    std::vector<std::string> below = {"", "> x", "", ""};
    screen.facts.firstVisibleLine = 10;
    screen.frame(transcriptFrame(10, below));
    // After forgetForResize there is no previous frame to scroll, so the next block starts at row
    // 1 with no scroll region and writes the whole frame.
    screen.writer.state().forgetForResize();
    screen.facts.firstVisibleLine = 13;
    std::string block = screen.frame(transcriptFrame(13, below));
    EXPECT_EQ(block.find("\x1b[1;20r"), std::string::npos);
    EXPECT_TRUE(block.starts_with("\x1b[?2026h" + at(1) + "line 13" + kNext)) << block;
    EXPECT_NE(block.find("> x"), std::string::npos);
}

struct ScrollbarCase {
    // Counts in transcript lines: how many are visible, how many exist, and the first shown.
    uint64_t visible, total, offset;
    ScrollbarMode mode;
    bool shown;
    std::string cells; // per row: ' ' none, '|' track, '#' thumb
};

TEST(FrameWriter, ScrollbarThumbSizeAndPosition) {
    // Auto draws nothing once the total fits in the view (8 of 10) or when `shown` is false;
    // Always fills every row with thumb in both cases listed; Hidden draws nothing.
    const ScrollbarCase cases[] = {
        {10, 100, 45, ScrollbarMode::Auto, true, "||||##||||"},
        {10, 100, 0, ScrollbarMode::Auto, true, "##||||||||"},
        {10, 100, 90, ScrollbarMode::Auto, true, "||||||||##"},
        {10, 20, 5, ScrollbarMode::Auto, true, "|||#####||"},
        {10, 100, 45, ScrollbarMode::Auto, false, "          "},
        {10, 8, 0, ScrollbarMode::Auto, true, "          "},
        {10, 8, 0, ScrollbarMode::Always, true, "##########"},
        {10, 0, 0, ScrollbarMode::Always, false, "##########"},
        {10, 100, 45, ScrollbarMode::Hidden, true, "          "},
    };
    for (const auto& c : cases) {
        Screen screen(12, 10);
        screen.facts.transcriptHeight = 10;
        // Aggregate order is offset, total, visible, mode, shown, then the pinned flag used later.
        screen.facts.scrollbar = {c.offset, c.total, c.visible, c.mode, c.shown, false};
        std::string block = screen.frame(lines("r", 0, 10));
        std::string cells;
        for (int k = 0; k < 10; ++k) {
            // Each scrollbar cell is a move to column 12, the last one, of row k+1 followed by an
            // attribute reset; the next three bytes tell track from thumb.
            std::string cell = "\x1b[" + std::to_string(k + 1) + ";12H\x1b[0m";
            size_t at = block.find(cell);
            if (at == std::string::npos)
                cells += ' ';
            else
                cells += block.compare(at + cell.size(), 3, "<T>") == 0 ? '|' : '#';
        }
        EXPECT_EQ(cells, c.cells) << c.visible << "/" << c.total << "@" << c.offset;
    }
}

TEST(FrameWriter, ScrollbarGlyphBytes) {
    Screen screen(12, 4);
    screen.facts.transcriptHeight = 4;
    // Four visible lines of 40 at offset 0 puts the thumb on rows 1 and 2.
    screen.facts.scrollbar = {0, 40, 4, ScrollbarMode::Auto, true, false};
    // Rows 0 and 1 hold the thumb. Row 2 overflows the width with a background set: the track
    // keeps that background. Row 3 has a wide character straddling the last column.
    std::vector<std::string> rows = {"short", "x",
                                     "\x1b[44m"
                                     "abcdefghijklmnop",
                                     "abcdefghij\xe4\xb8\xad"};
    std::string block = screen.frame(rows);
    std::string text = at(1) + "short" + kNext + "x" + kNext +
                       "\x1b[44m"
                       "abcdefghijklmnop" +
                       kNext + "abcdefghij\xe4\xb8\xad";
    // The thumb rows carry the thumb glyph; row 3 repeats its background before the track; row 4
    // starts one column early and writes a space over the last column before the track.
    std::string bar = "\x1b[1;12H\x1b[0m<B>\xe2\x94\x83\x1b[0m"
                      "\x1b[2;12H\x1b[0m<B>\xe2\x94\x83\x1b[0m"
                      "\x1b[3;12H\x1b[0m\x1b[44m<T>\xe2\x94\x82\x1b[0m"
                      "\x1b[4;11H\x1b[0m <T>\xe2\x94\x82\x1b[0m";
    EXPECT_EQ(block, sync(text + bar + "\x1b[?25l"));

    // The pointer on the scrollbar lights the thumb; only those cells change.
    screen.facts.scrollbar.pinned = true;
    // Setting `pinned` swaps only the glyph of the two thumb cells; text rows and track cells are
    // left alone.
    EXPECT_EQ(screen.frame(rows), sync("\x1b[1;12H\x1b[0m<B>\xe2\x96\x88\x1b[0m"
                                       "\x1b[2;12H\x1b[0m<B>\xe2\x96\x88\x1b[0m\x1b[?25l"));
    // Hidden again: rows that showed a glyph are rewritten whole.
    screen.facts.scrollbar.mode = ScrollbarMode::Hidden;
    // With the bar hidden every row that had a glyph is rewritten from column 1, each with its own
    // absolute move.
    EXPECT_EQ(screen.frame(rows), sync(at(1) + "short" + at(2) + "x" + at(3) +
                                       "\x1b[44m"
                                       "abcdefghijklmnop" +
                                       at(4) +
                                       "abcdefghij\xe4\xb8\xad"
                                       "\x1b[?25l"));
}

TEST(FrameWriter, RewrittenRowGetsItsScrollbarGlyphBack) {
    Screen screen(12, 10);
    screen.facts.transcriptHeight = 10;
    screen.facts.scrollbar = {0, 100, 10, ScrollbarMode::Always, true, false};
    auto rows = lines("r", 0, 10);
    screen.frame(rows);
    rows[7] = "changed";
    // Rewriting row 8 erases to the end of the line, taking the glyph with it, so the track cell
    // at 8;12 is written again.
    EXPECT_EQ(screen.frame(rows),
              sync(at(8) + "changed" + "\x1b[8;12H\x1b[0m<T>\xe2\x94\x82\x1b[0m\x1b[?25l"));
}

TEST(FrameWriter, CursorReportIsGivenUpAfterNineBlocks) {
    Screen screen(20, 2, true);
    int frame = 0;
    auto next = [&] {
        return screen.frame({"frame " + std::to_string(frame++), ""}, false, 1, 3);
    };
    std::string first = next();
    // The first frame asks for a cursor report right after placing the cursor.
    EXPECT_EQ(first, sync(at(1) + "frame 0" + "\x1b[2;3H\x1b[?25h\x1b[6n"));
    // The expected cell packs the 1-based row above the column: row 2, column 3 gives (2 << 16) |
    // 3.
    EXPECT_EQ(screen.writer.state().expectedCursorCell, (2u << 16) | 3u);
    // While the report is owed no new one is asked for; the pending flag stays set for seven more
    // frames and is dropped on the eighth.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(next().find("\x1b[6n"), std::string::npos);
        EXPECT_EQ(screen.writer.state().cursorReport.pending, i < 7);
    }
    // With the old request given up, the next frame asks again.
    EXPECT_NE(next().find("\x1b[6n"), std::string::npos);
}

// No report is asked for while a paste is open (its reply would be taken for pasted text), nor
// while the terminal's replies do not reach our input (it would land in the shell's); once that
// is over, the first changed frame asks.
TEST(FrameWriter, NoCursorReportIsAskedForWhileItsReplyCouldNotBeTaken) {
    for (const bool pasteOpen : {true, false}) {
        SCOPED_TRACE(pasteOpen ? "a paste is open" : "replies do not reach us");
        Screen screen(20, 2, true);
        CursorReportState& report = screen.writer.state().cursorReport;
        // Picks the flag that blocks requests: holding requests during a paste, or replies not
        // reaching our input; flipping it goes to the blocking value and flipping again restores
        // the default.
        bool& flag = pasteOpen ? report.requestsHeld : report.repliesReadable;
        flag = !flag;
        EXPECT_EQ(screen.frame({"one", ""}, false, 1, 3), sync(at(1) + "one\x1b[2;3H\x1b[?25h"));
        EXPECT_FALSE(report.pending);
        flag = !flag;
        EXPECT_TRUE(screen.frame({"two", ""}, false, 1, 3).ends_with("\x1b[6n\x1b[?2026l"));
        EXPECT_TRUE(report.pending);
    }
}

// A report that disagrees with the frame forces a full redraw; a terminal that keeps misreporting
// must not be redrawn every frame for ever, and one that agrees again is trusted again.
TEST(FrameWriter, CursorReportRedrawsUntilTheTerminalProvesItMisreports) {
    Screen screen(20, 2, true);
    FrameState& state = screen.writer.state();
    auto frame = [&] { return screen.frame({"text", ""}, false, 1, 3); };
    frame();
    // takeCursorReport returns true when the reported cell disagrees with the one expected and a
    // redraw is owed; row 2, column 3 agrees.
    EXPECT_FALSE(state.takeCursorReport(2, 3)); // where the frame left it
    EXPECT_EQ(frame().find("text"), std::string::npos);
    // Each disagreement within the limit forces the next frame to write "text" again even though
    // nothing changed.
    for (uint8_t i = 0; i < kMaxRedrawsWithoutAgreement; ++i) {
        EXPECT_TRUE(state.takeCursorReport(1, 2)) << int(i);
        EXPECT_NE(frame().find("text"), std::string::npos) << "full redraw " << int(i);
    }
    // Past kMaxRedrawsWithoutAgreement a disagreement is ignored, so an unchanged frame writes no
    // text.
    EXPECT_FALSE(state.takeCursorReport(1, 2));
    EXPECT_EQ(frame().find("text"), std::string::npos); // nothing changed, nothing redrawn
    EXPECT_FALSE(state.takeCursorReport(2, 3)); // agreeing again earns new chances
    for (uint8_t i = 0; i < kMaxRedrawsWithoutAgreement; ++i)
        EXPECT_TRUE(state.takeCursorReport(1, 2)) << int(i);
    EXPECT_FALSE(state.takeCursorReport(1, 2));
    state.forgetForResize();
    EXPECT_TRUE(state.takeCursorReport(1, 2)); // so does a new size
}

// Kitty graphics rows: an image is transmitted once and afterwards placed by id.
struct ImageScreen : Screen {
    ImageRegistry images;
    ImageScreen() : Screen(40, 24) {
        facts.transcriptHeight = 20;
        // The writer sees the registry through a pointer into this object, so an ImageScreen must
        // stay where it is built.
        facts.images = &images;
    }
};

TEST(FrameWriter, ImageRowIsClippedToTheTranscriptAndClearsTheRowsItCovers) {
    ImageScreen screen;
    // Registers id 3 so the image row below can be sized and clipped.
    screen.images[3] = {40, 10, 400, 200};
    std::vector<std::string> rows(24);
    rows[15] = "\x1b_Ga=T,f=100,q=2,C=1,c=40,r=10,i=3;QUJD\x1b\\";
    rows[22] = "footer";
    // The rows the image will cover (17..20) are cleared first, then the image is sent at row 16
    // with r=5, the rows left in the 20-row transcript; plain "\r\n" steps over those rows so they
    // are not erased, and kNext reaches row 23.
    std::string expected = at(17) + at(18) + at(19) + at(20) + at(16) +
                           "\x1b_Ga=T,f=100,q=2,C=1,c=40,i=3,y=0,h=100,r=5;QUJD\x1b\\" +
                           "\r\n\r\n\r\n\r\n" + kNext + kNext + kNext + "footer" + "\x1b[?25l";
    EXPECT_EQ(screen.frame(rows), sync(expected));
    // The image counts as transmitted and is on screen, so later frames place it by id instead of
    // sending it again.
    EXPECT_TRUE(screen.writer.state().transmittedImages.contains(3));
    EXPECT_EQ(screen.writer.state().previousImageIds, std::vector<uint32_t>{3});
}

TEST(FrameWriter, UnregisteredImageIsAnEmptyRow) {
    ImageScreen screen;
    std::vector<std::string> rows(24);
    rows[2] = "\x1b_Ga=T,f=100,q=2,C=1,c=4,r=1,i=8;QUJD\x1b\\";
    rows[3] = "text";
    // Id 8 is not in the registry, so its row becomes an empty one: an erase at row 3 and a kNext
    // to "text".
    EXPECT_EQ(screen.frame(rows), sync(at(3) + kNext + "text" + "\x1b[?25l"));
}

TEST(FrameWriter, ImagesOnScreenArePlacedAgainAfterEveryChange) {
    ImageScreen screen;
    screen.facts.transcriptHeight = 0; // a plain diff: no scroll reuse
    screen.images[3] = {4, 1, 40, 20};
    std::vector<std::string> rows(24);
    rows[1] = "\x1b_Ga=T,f=100,q=2,C=1,c=4,r=1,i=3;QUJD\x1b\\";
    rows[5] = "one";
    screen.frame(rows);
    rows[5] = "two";
    std::string second = screen.frame(rows);
    // Only row 6 changed, yet every placement is deleted first and image 3 is placed again by id
    // (a=p, no data) at row 2.
    EXPECT_EQ(second, sync(std::string(kDeleteAllPlacements) + at(2) +
                           "\x1b_Ga=p,q=2,C=1,c=4,r=1,i=3\x1b\\" + at(6) + "two" + "\x1b[?25l"));
    // The image leaves the screen: its placement is deleted.
    rows[1] = "";
    std::string third = screen.frame(rows);
    // Removing the image row still deletes all placements, and no image id is kept.
    EXPECT_TRUE(third.starts_with("\x1b[?2026h" + std::string(kDeleteAllPlacements) + at(2)));
    EXPECT_TRUE(screen.writer.state().previousImageIds.empty());
}

TEST(FrameDump, HeaderOnceThenEveryBlockAppended) {
    test::TempDir dir;
    std::string path = dir / "frames.dump";
    // Existing content must survive: the dump appends.
    dir.write("frames.dump", "earlier content");
    FrameDump dump(path);
    std::vector<std::string> written;
    FrameWriter writer([&](std::string_view b) { written.emplace_back(b); }, test::testCellWidth(),
                       &dump);
    FrameFacts facts;
    facts.columns = 100;
    facts.rows = 30;
    facts.regularLayout = true;
    facts.transcriptHeight = 26;
    facts.consoleStatus = ConsoleStatus::Calibrated;
    // The six widths show up in the header as a1 m1 b1 x1 k1 s2.
    facts.widths.columns = {1, 1, 1, 1, 1, 2};
    std::vector<std::string> rows = {"first"};
    writer.renderFrame(facts, rows, 0, 1, true);
    rows = {"first"};
    // An unchanged frame produces no block, so nothing is written or dumped.
    writer.renderFrame(facts, rows, 0, 1, true); // unchanged: no record
    rows = {"second"};
    writer.renderFrame(facts, rows, 0, 1, true);
    ASSERT_EQ(written.size(), 2u);
    // One header naming size, transcript height, console status and widths, then each block after
    // a blank line and a "--------" separator.
    EXPECT_EQ(dir.read("frames.dump"),
              "earlier content\n== tui 100x30 transcript_h=26 vt=calibrated ambig a1 m1 b1 x1 "
              "k1 s2 ==\n\n--------\n" +
                  written[0] + "\n--------\n" + written[1]);
}

TEST(FrameDump, NewFileIsPrivateAndAbsentVariableTouchesNothing) {
    test::TempDir dir;
    FrameDump dump(dir / "new.dump");
    // The first write creates the file with owner-only permissions.
    dump.write("block", {});
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new.dump").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No path, or a 3000-character one, leaves the dump disabled.
    FrameDump off(std::nullopt);
    EXPECT_FALSE(off.enabled());
    FrameDump tooLong(std::string(3000, 'x'));
    EXPECT_FALSE(tooLong.enabled());
}

} // namespace
} // namespace vesk
