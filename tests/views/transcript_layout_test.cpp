/*
 * Tests how transcript entries are cut into screen rows, how a window of those rows is drawn, how
 * streamed text is rendered live and how scrolling moves the view. LayoutFixture appends entries,
 * reads the layout back row by row with layoutTranscript and layoutRowText, and renders a window
 * of plain rows with renderTranscriptEntries. The layout is cached under keys such as the width
 * and the transcript generation, and only changed entries are cut again; one test compares that
 * against a forced fresh build. Streaming tests check that a finished prefix of pending text is
 * rendered once and kept in StreamRenderCache while only the tail is rendered again.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>

#include "render/escapes.h"
#include "terminal/kitty_graphics.h"
#include "views/app_fixture.h"
#include "views/transcript_items.h"
#include "views/transcript_layout.h"
#include "views/transcript_scroll.h"
#include "views/view_text.h"

namespace vesk {
namespace {

using test::plain;
using Rows = std::vector<std::string>;

struct SCOPED_CAPABILITY LayoutFixture : test::AppFixture {
    LayoutFixture() ACQUIRE(app.loopThread) {}
    ~LayoutFixture() RELEASE() {}
    // Entries default to the note kind; tests pass thinking where hideThinking must drop them.
    uint64_t add(std::string text, TranscriptItemKind kind = TranscriptItemKind::note)
        REQUIRES(app.loopThread) {
        TranscriptItem item;
        item.kind = kind;
        return appendTranscriptLine(app.transcript, std::move(text), std::move(item));
    }
    Rows layoutRows() REQUIRES(app.loopThread) {
        layoutTranscript(app);
        Rows rows;
        for (uint64_t r = 0; r < app.render.layout.rows.size(); ++r)
            rows.emplace_back(layoutRowText(app.render, app.transcript, r));
        return rows;
    }
    // One frame's window, rendered as the screen composer does.
    Rows window(uint64_t visible) REQUIRES(app.loopThread) {
        std::vector<std::string> out;
        renderTranscriptEntries(app, out, visible);
        Rows rows;
        for (const std::string& row : out)
            rows.push_back(plain(row));
        return rows;
    }
};

// "x\n" yields "x" and an empty row, and "" yields one empty row, so the first rows are 0, 2, 3
// and 5. With thinking hidden, the thinking entry takes no rows and shares first row 3 with "y".
TEST(TranscriptLayout, RowsPerEntryAndFirstRows) {
    LayoutFixture f;
    f.add("x\n");
    f.add("");
    const uint64_t thinking = f.add("t1\nt2", TranscriptItemKind::thinking);
    f.app.transcript.thinkingEntries.push_back(thinking);
    f.add("y");
    EXPECT_EQ(f.layoutRows(), (Rows{"x", "", "", "t1", "t2", "y"}));
    EXPECT_EQ(f.app.render.layout.itemFirstRows, (std::vector<uint64_t>{0, 2, 3, 5}));

    f.app.view.hideThinking = true;
    EXPECT_EQ(f.layoutRows(), (Rows{"x", "", "", "y"}));
    EXPECT_EQ(f.app.render.layout.itemFirstRows, (std::vector<uint64_t>{0, 2, 3, 3}));
}

TEST(TranscriptLayout, RebuiltOnlyWhenAKeyChanges) {
    LayoutFixture f;
    f.add("a\nb");
    layoutTranscript(f.app);
    // A text changed without the generation moving is not noticed...
    f.app.transcript.texts[0] = "a\nb\nc";
    layoutTranscript(f.app);
    EXPECT_EQ(f.app.render.layout.rows.size(), 2u);
    // ...but the width is a key, and so is the generation.
    f.app.terminal.width = 70;
    layoutTranscript(f.app);
    EXPECT_EQ(f.app.render.layout.rows.size(), 3u);
    setTranscriptText(f.app.transcript, 0, "a");
    EXPECT_EQ(f.layoutRows(), (Rows{"a"}));
}

// Entries changed a few at a time are cut again one by one; the result always equals a layout
// made from scratch, whatever the changes did to their row counts.
TEST(TranscriptLayout, ChangedEntriesCutAgainEqualAFreshLayout) {
    LayoutFixture f;
    uint32_t seed = 7;
    // Seeded linear congruential generator, so every run makes the same edits; next(n) takes the
    // upper bits modulo n.
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // One to four lines, each zero to four copies of one letter, so row counts change from edit to
    // edit.
    auto text = [&] {
        std::string t;
        const uint32_t lines = next(4);
        for (uint32_t k = 0; k <= lines; ++k)
            t += (k ? "\n" : "") + std::string(next(5), static_cast<char>('a' + next(26)));
        return t;
    };
    for (int i = 0; i < 20; ++i)
        f.add(text());
    f.layoutRows();
    for (int round = 0; round < 200; ++round) {
        // Usually one to three edits per round, and in about one round in four up to 30. About one
        // edit in five appends instead of replacing.
        const uint32_t edits = 1 + next(next(4) == 0 ? 30 : 3);
        for (uint32_t e = 0; e < edits; ++e) {
            if (next(5) == 0)
                appendTranscriptLine(f.app.transcript, text(), {});
            else
                setTranscriptText(f.app.transcript, next(f.app.transcript.texts.size()), text());
        }
        const Rows incremental = f.layoutRows();
        const std::vector<uint64_t> firstRows = f.app.render.layout.itemFirstRows;
        // Clearing built forces a layout from scratch to compare with the incremental one.
        f.app.render.layout.built = false;
        ASSERT_EQ(f.layoutRows(), incremental) << round;
        ASSERT_EQ(f.app.render.layout.itemFirstRows, firstRows) << round;
    }
}

TEST(StreamRender, StablePrefixRenderedOnceAndTailAgain) {
    LayoutFixture f;
    StreamRenderCache& cache = f.app.streamed.pendingTextCache;
    std::string text = "First paragraph.\n\nSecond";
    renderTextBlock(f.app.terminal, f.app.palette(), cache, text, false);
    // The stable prefix is "First paragraph.\n\n", 18 bytes ending after the blank line; "Second"
    // is still open and stays in the tail.
    EXPECT_EQ(cache.stableBytes, 18u);
    const uint64_t stableRows = cache.stableRowCount;
    ASSERT_GE(stableRows, 1u);
    const std::string firstRow = cache.rows[0];
    // Overwriting the cached row proves the next call keeps it rather than rendering it again.
    cache.rows[0] = "kept, not rendered again";
    text += " grows";
    const auto& rows = renderTextBlock(f.app.terminal, f.app.palette(), cache, text, false);
    EXPECT_EQ(cache.stableRowCount, stableRows);
    EXPECT_EQ(rows[0], "kept, not rendered again");
    EXPECT_EQ(plain(rows.back()), " Second grows");

    // A shorter text (a new message) or another width renders from the start.
    text = "New";
    EXPECT_EQ(plain(renderTextBlock(f.app.terminal, f.app.palette(), cache, text, false)[0]),
              " New");
    EXPECT_EQ(cache.stableBytes, 0u);
    text = "First paragraph.\n\nSecond";
    renderTextBlock(f.app.terminal, f.app.palette(), cache, text, false);
    cache.rows[0] = "stale";
    // A width change drops the stale row and renders the first row again as before.
    f.app.terminal.width = 60;
    EXPECT_EQ(renderTextBlock(f.app.terminal, f.app.palette(), cache, text, false)[0], firstRow);
}

TEST(StreamRender, UnclosedFenceStaysInTheTail) {
    LayoutFixture f;
    StreamRenderCache& cache = f.app.streamed.pendingTextCache;
    std::string text = "Intro.\n\n```\ncode\n\nmore code";
    renderTextBlock(f.app.terminal, f.app.palette(), cache, text, false);
    // The open fence keeps everything from its line onward in the tail; only "Intro.\n\n", 8
    // bytes, is stable.
    EXPECT_EQ(cache.stableBytes, 8u); // up to the fence line
    text += "\n```\n\nAfter.";
    renderTextBlock(f.app.terminal, f.app.palette(), cache, text, false);
    // Once the fence closes, all but the six bytes of the open paragraph "After." become stable.
    EXPECT_EQ(cache.stableBytes, text.size() - 6);
    Rows shown;
    for (const auto& row : cache.rows)
        shown.push_back(plain(row));
    EXPECT_NE(std::find(shown.begin(), shown.end(), " After."), shown.end());
}

TEST(LiveRegion, NewMessageNeverShowsThePreviousOnesRows) {
    LayoutFixture f;
    f.app.busy = true;
    f.app.streamed.pendingText = "Old answer.\n\nOld tail";
    EXPECT_EQ(f.window(4), (Rows{" Old answer.", "", " Old tail", ""}));
    // The answer became an entry: the buffer is emptied, and a longer new one streams in
    // before the next frame.
    clearPendingText(f.app.streamed);
    f.app.streamed.pendingText = "A new and longer answer arrives.";
    EXPECT_EQ(f.window(4), (Rows{" A new and longer answer arrives.", "", "", ""}));
}

TEST(LiveRegion, CollapsedThinkingIsOneRowThenTextThenPreview) {
    LayoutFixture f;
    f.app.busy = true;
    f.app.view.liveThinkingCollapsed = true;
    {
        f.app.streamed.pendingThinking = "a\n\nb\n\nc\n\nd";
        f.app.streamed.pendingText = "Answer.";
        f.app.streamed.toolCallPreview.present = true;
        f.app.streamed.toolCallPreview.name = "bash";
        f.app.streamed.toolCallPreview.arguments.assign(R"({"command":"ls)");
        f.app.streamed.toolCallPreview.version = 1;
    }
    // Collapsed thinking is one row, then the text and two empty rows, then the tool preview. The
    // preview shows the command read from arguments whose JSON is still unfinished.
    Rows rows = [&]() REQUIRES(f.app.loopThread) {
        Rows out;
        for (const std::string& row : renderLiveRegion(f.app))
            out.push_back(plain(row));
        return out;
    }();
    EXPECT_EQ(rows, (Rows{" · Thinking…", " Answer.", "", "", " $ ls", ""}));
    {
        EXPECT_EQ(f.app.streamed.liveRegion.thinkingRowCount, 1u);
        // Cached until a key changes: the preview's version.
        f.app.streamed.toolCallPreview.arguments.assign(R"({"command":"ls -l"})");
    }
    EXPECT_EQ(plain(renderLiveRegion(f.app)[4]), " $ ls");
    ++f.app.streamed.toolCallPreview.version;
    EXPECT_EQ(plain(renderLiveRegion(f.app)[4]), " $ ls -l");
}

TEST(TranscriptWindow, PadsCutsAndFollows) {
    LayoutFixture f;
    f.app.terminal.width = 5;
    f.add("abcdefgh\nb");
    // At width 5 "abcdefgh" is cut to "abcde", and the window is padded to four rows with empty
    // ones.
    EXPECT_EQ(f.window(4), (Rows{"abcde", "b", "", ""}));
    EXPECT_EQ(f.app.render.windowTotalRows, 2u);
    EXPECT_TRUE(f.window(0).empty());

    for (int i = 0; i < 5; ++i)
        f.add("r" + std::to_string(i));
    // Seven rows in all; following shows the last three, so the top row is 4.
    EXPECT_EQ(f.window(3), (Rows{"r2", "r3", "r4"}));
    EXPECT_EQ(f.app.render.transcriptTopRow, 4u);
    // Scrolled up, new rows leave the view where it is.
    setScrollOffset(f.app.navigation.scroll, 1, false, false, 0);
    f.add("r5");
    EXPECT_EQ(f.window(3), (Rows{"b", "r0", "r1"}));
    // A hold jump to the bottom stays put as output grows.
    setScrollOffset(f.app.navigation.scroll, 100, true, false, 0);
    f.add("r6");
    EXPECT_EQ(f.window(3), (Rows{"r3", "r4", "r5"}));
    EXPECT_FALSE(f.app.navigation.scroll.following);
    EXPECT_FALSE(f.app.navigation.scroll.heldAtBottom);
}

TEST(TranscriptWindow, ContentShrinkingBelowTheOffsetClampsIt) {
    LayoutFixture f;
    for (int i = 0; i < 10; ++i)
        f.add("r");
    f.window(3);
    // Shrinking to four rows leaves a largest offset of 4 − 3 = 1, so offset 5 clamps to 1 and
    // following resumes.
    setScrollOffset(f.app.navigation.scroll, 5, false, false, 0);
    f.app.transcript.texts.resize(4);
    f.app.transcript.items.resize(4);
    ++f.app.transcript.generation;
    f.window(3);
    EXPECT_EQ(f.app.navigation.scroll.offset, 1u);
    EXPECT_TRUE(f.app.navigation.scroll.following); // back at the bottom
}

TEST(TranscriptWindow, ImageAboveTheWindowIsPlacedInItsFirstRow) {
    LayoutFixture f;
    const std::string command = buildKittyTransmission(10, 5, 7, "AAAA");
    // Geometry under image id 7 lets the window clip the command when its row lies above the top.
    // The entry is seven rows, with the command at row 1 and "after" at row 6.
    f.app.render.imageGeometry[7] = {10, 5, 90, 90};
    f.add("top\n" + command + "\n\n\n\n\nafter");
    std::vector<std::string> out;
    // Following: offset 5, the command row (row 1) is 4 rows above; its last row shows.
    renderTranscriptEntries(f.app, out, 2);
    ASSERT_EQ(f.app.render.transcriptTopRow, 5u);
    EXPECT_EQ(out[0], *clipImagePlacement(command, 5, 90, 4, 1));
    EXPECT_EQ(out[1], "after");

    setScrollOffset(f.app.navigation.scroll, 3, false, false, 0);
    out.clear();
    renderTranscriptEntries(f.app, out, 4); // command 2 rows above: its last 3 rows show
    EXPECT_EQ(out[0], *clipImagePlacement(command, 5, 90, 2, 3));
    EXPECT_EQ(out[3], "after");

    // The command row itself in the window is copied unchanged, however wide.
    setScrollOffset(f.app.navigation.scroll, 1, false, false, 0);
    out.clear();
    renderTranscriptEntries(f.app, out, 2);
    EXPECT_EQ(out[0], command);
}

TEST(TranscriptWindow, JumpHint) {
    EXPECT_EQ(jumpToLatestHint("\x1b[1m"), "\x1b[1m ↓ Jump to latest message · ctrl+end \x1b[0m");
}

TEST(TranscriptScroll, KeyActionsUseTheMonotonicClock) {
    LayoutFixture f;
    for (int i = 0; i < 100; ++i)
        f.add("r");
    f.window(20);
    // The keys read the monotonic clock. Scrolling up 10 from the bottom offset 80 gives 70, and
    // the hide deadline is the 5000 ms clock plus 1000 ms.
    f.io.monoNs = 5'000'000'000;
    f.io.wallMs = 0; // the wall clock plays no part
    scrollTranscriptLines(f.app.navigation, f.app.io, -10);
    EXPECT_EQ(f.app.navigation.scroll.offset, 70u);
    EXPECT_EQ(f.app.navigation.scroll.hideDeadline.ms, 6000);
    // Jumping returns to the bottom offset 80 and resumes following.
    jumpToLatest(f.app.navigation, f.app.io);
    EXPECT_EQ(f.app.navigation.scroll.offset, 80u);
    EXPECT_TRUE(f.app.navigation.scroll.following);
}

TEST(TranscriptWindow, DeltasArriveWhileFramesRender) {
    LayoutFixture f;
    f.app.busy = true;
    f.add("entry");
    // The deltas come as to the loop's inbox; each frame's pass first applies what arrived.
    std::mutex inboxLock;
    std::string arrived;
    // The thread appends words under the lock, with a paragraph break every 20th delta, so the
    // stable prefix grows while frames render.
    std::thread agent([&] {
        for (int i = 0; i < 200; ++i) {
            std::lock_guard lock(inboxLock);
            arrived += i % 20 == 19 ? "\n\n" : "word ";
        }
    });
    for (int frame = 0; frame < 50; ++frame) {
        {
            std::lock_guard lock(inboxLock);
            // Each frame takes whatever has arrived under the lock before rendering, as the loop
            // does.
            f.app.streamed.pendingText += std::exchange(arrived, {});
        }
        std::vector<std::string> out;
        renderTranscriptEntries(f.app, out, 10);
        EXPECT_EQ(out.size(), 10u);
    }
    agent.join();
}

} // namespace
} // namespace vesk
