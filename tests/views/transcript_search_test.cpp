#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "render/escapes.h"
#include "support/cpu_clock.h"
#include "support/sanitizer.h"
#include "views/app_fixture.h"
#include "views/find_panel.h"
#include "views/transcript_layout.h"
#include "views/transcript_search.h"
#include "views/view_text.h"

namespace vesk {
namespace {

using test::plain;
using test::shown;

struct SCOPED_CAPABILITY SearchFixture : test::AppFixture {
    explicit SearchFixture(std::initializer_list<const char*> notes, uint64_t window = 10)
        ACQUIRE(app.loopThread) {
        for (const char* n : notes)
            appendTranscriptLine(app.transcript, n, {});
        frame(window);
        openTranscriptSearch(app.navigation.search);
    }
    void frame(uint64_t window) REQUIRES(app.loopThread) {
        std::vector<std::string> rows;
        renderTranscriptEntries(app, rows, window);
    }
    bool find(std::string_view query) REQUIRES(app.loopThread) {
        app.navigation.search.query.text = std::string(query);
        app.navigation.search.query.cursor = query.size();
        app.navigation.search.pendingNavigation = kSearchSelectFromAnchor;
        return updateTranscriptSearch(app, app.navigation.search);
    }
    bool step(uint8_t navigation) REQUIRES(app.loopThread) {
        app.navigation.search.pendingNavigation = navigation;
        return updateTranscriptSearch(app, app.navigation.search);
    }
    // Each match as "row:start-end" ranges joined by spaces, matches by " | ".
    std::string matches() REQUIRES(app.loopThread) {
        std::string out;
        for (size_t k = 0; k < app.navigation.search.matches.size(); ++k) {
            if (!out.empty())
                out += " | ";
            const std::vector<MatchRange> ranges = transcriptMatchRanges(
                app.render, app.transcript, app.terminal.widths, app.navigation.search, k);
            for (size_t i = 0; i < ranges.size(); ++i) {
                const MatchRange& r = ranges[i];
                out += (i ? " " : "") + std::to_string(r.row) + ":" + std::to_string(r.startColumn) +
                       "-" + std::to_string(r.endColumn);
            }
        }
        return out;
    }
    ~SearchFixture() RELEASE() {}
};

TEST(TranscriptSearch, NormalisesTheQuery) {
    EXPECT_EQ(normalizeSearchQuery("  one \t two\u3000 "), "one two");
    EXPECT_EQ(normalizeSearchQuery("   "), "");
    EXPECT_EQ(normalizeSearchQuery("ab\xff" "cd"), "ab");
}

TEST(TranscriptSearch, MatchesAndTheirRanges) {
    struct Case {
        const char* name;
        std::initializer_list<const char*> notes;
        const char* query;
        const char* expected;
    } cases[] = {
        // Matches never overlap: two from four letters, one from three.
        {"repeated", {"aaaa aaa"}, "aa", "0:0-2 | 0:2-4 | 0:5-7"},
        {"case", {"Hello HELLO hello"}, "hello", "0:0-5 | 0:6-11 | 0:12-17"},
        // Only A-Z fold: an accented capital does not match its small letter.
        {"accent", {"École école"}, "école", "0:6-11"},
        // A phrase across a row end, and across blank rows, is one match with a range per row.
        {"wrapped", {"say alpha\nbeta now"}, "alpha beta", "0:4-9 1:0-4"},
        {"blank rows", {"alpha\n\n\nbeta"}, "alpha beta", "0:0-5 3:0-4"},
        // The doubled space is matched by one and never highlighted.
        {"spaces", {"one  two"}, "one   two", "0:0-3 0:5-8"},
        // Escape sequences are not text; wide characters take two columns each.
        {"styled", {"\x1b[31mred\x1b[0m words"}, "red w", "0:0-3 0:4-5"},
        {"wide", {"日本 語x"}, "本 語", "0:2-4 0:5-7"},
        // A combining mark takes no column and stays with its letter; a no-break space is
        // whitespace one column wide.
        {"combining", {"cafe\u0301 bar"}, "fe\u0301 b", "0:2-4 0:5-6"},
        {"no-break space", {"\x1b[1m日\u00a0本\x1b[0m語"}, "日 本語", "0:0-2 0:3-7"},
        // Invalid UTF-8 ends its row's text; the next row is searched again.
        {"invalid", {"ab\xff ab\nab"}, "ab", "0:0-2 | 1:0-2"},
        // Entries join like rows: one space, however many blank rows or empty entries between.
        {"across entries", {"one alpha", "", "\n", "beta two"}, "alpha beta", "0:4-9 4:0-4"},
        {"spaces only", {"a b"}, "   ", ""},
        {"longer than text", {"ab"}, "abc", ""},
    };
    for (const Case& c : cases) {
        SearchFixture f(c.notes);
        f.find(c.query);
        EXPECT_EQ(f.matches(), c.expected) << c.name;
        EXPECT_EQ(f.app.navigation.search.current, *c.expected ? 0 : -1) << c.name;
    }
}

TEST(TranscriptSearch, NextAndPreviousWrap) {
    SearchFixture f({"x a x a x"});
    f.find("x");
    EXPECT_EQ(f.app.navigation.search.current, 0);
    f.step(kSearchNext);
    f.step(kSearchNext);
    EXPECT_EQ(f.app.navigation.search.current, 2);
    f.step(kSearchNext);
    EXPECT_EQ(f.app.navigation.search.current, 0);
    f.step(kSearchPrevious);
    EXPECT_EQ(f.app.navigation.search.current, 2);
    // Settled: the same step again changes nothing.
    EXPECT_FALSE(f.step(kSearchSettled));
    EXPECT_EQ(f.app.navigation.search.current, 2);
}

TEST(TranscriptSearch, QueryChangeSelectsFromTheAnchorRow) {
    SearchFixture f({"cat\ndog\ncat\ndog\ncat"});
    f.find("cat");
    f.step(kSearchNext); // the match on row 2
    // Typing moves the anchor to the current match's row.
    ASSERT_TRUE(transcriptSearchEditKey(f.app.navigation, f.app.render, KeyEvent::textOf("s")));
    EXPECT_EQ(f.app.navigation.search.query.text, "cats");
    EXPECT_EQ(f.app.navigation.search.anchorRow, 2u);
    f.app.navigation.search.query.text = "ca";
    f.app.navigation.search.query.cursor = 2;
    updateTranscriptSearch(f.app, f.app.navigation.search);
    EXPECT_EQ(f.app.navigation.search.current, 1);
    // Every match before the anchor: the first is chosen.
    f.app.navigation.search.anchorRow = 4;
    f.find("dog");
    EXPECT_EQ(f.app.navigation.search.current, 0);
}

TEST(TranscriptSearch, ScrollsTheCurrentMatchIntoView) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += (i == 30 ? "needle" : "hay") + std::string(i < 39 ? "\n" : "");
    SearchFixture f({text.c_str(), "needle"}, 9);
    ScrollState& s = f.app.navigation.scroll;
    EXPECT_EQ(s.offset, 32u); // following the bottom: rows 32 to 40
    // The first match lies above: it is placed a third of the window below the top.
    EXPECT_TRUE(f.find("needle"));
    EXPECT_EQ(s.offset, 27u);
    EXPECT_FALSE(s.following);
    // Below the window: as far down as the bottom allows.
    f.frame(9);
    EXPECT_TRUE(f.step(kSearchNext));
    EXPECT_EQ(s.offset, 32u);
    // Already wholly visible: no scroll.
    f.frame(9);
    f.app.navigation.search.anchorRow = 40;
    EXPECT_FALSE(f.step(kSearchSelectFromAnchor));
    EXPECT_EQ(f.app.navigation.search.current, 1);
    EXPECT_EQ(s.offset, 32u);
}

TEST(TranscriptSearch, NewEntriesRebuildAndKeepTheSameOccurrence) {
    SearchFixture f({"x b x", "c"});
    f.find("x");
    f.step(kSearchNext);
    EXPECT_EQ(f.app.navigation.search.current, 1);
    appendTranscriptLine(f.app.transcript, "x later", {});
    f.frame(10);
    f.step(kSearchSettled);
    EXPECT_EQ(f.app.navigation.search.matches.size(), 3u);
    EXPECT_EQ(f.app.navigation.search.current, 1);
    // Text only growing in the live rows does not rebuild the search text.
    f.app.busy = true;
    f.app.streamed.pendingText = "x x x";
    f.step(kSearchNext);
    EXPECT_EQ(f.app.navigation.search.matches.size(), 3u);
}

TEST(TranscriptSearch, AChangedEntryUpdatesItsMatchesAndThoseAfterIt) {
    SearchFixture f({"alpha beta", "one", "beta two"});
    f.find("alpha beta");
    EXPECT_EQ(f.matches(), "0:0-5 0:6-10");
    // The middle entry grows rows and now ends with the first word of a match that continues
    // into the next, unchanged entry.
    setTranscriptText(f.app.transcript, 1, "one\n\nalpha");
    f.step(kSearchNext);
    EXPECT_EQ(f.matches(), "0:0-5 0:6-10 | 3:0-5 4:0-4");
    EXPECT_EQ(f.app.navigation.search.current, 1);
    // The first entry loses its match; the current one is found again on its new rows.
    setTranscriptText(f.app.transcript, 0, "x");
    f.step(kSearchSettled);
    EXPECT_EQ(f.matches(), "3:0-5 4:0-4");
    EXPECT_EQ(f.app.navigation.search.current, 0);
    // Hidden thinking takes its rows out of the search; shown again, they are back.
    f.app.transcript.thinkingEntries.push_back(1);
    f.app.view.hideThinking = true;
    ++f.app.transcript.generation;
    f.step(kSearchSettled);
    EXPECT_EQ(f.matches(), "");
    f.app.view.hideThinking = false;
    ++f.app.transcript.generation;
    f.step(kSearchSettled);
    EXPECT_EQ(f.matches(), "3:0-5 4:0-4");
}

TEST(TranscriptSearch, AQueryClearedAndTypedAgainFindsItsMatches) {
    SearchFixture f({"the end"});
    f.find("the");
    f.find(" ");
    EXPECT_EQ(f.matches(), "");
    f.find("the");
    EXPECT_EQ(f.matches(), "0:0-3");
    EXPECT_EQ(f.app.navigation.search.current, 0);
}

// An Io whose monotonic clock moves a millisecond at each reading: a search step's budget runs
// out after some fifteen entries.
struct TickingIo : FakeIo {
    int64_t monotonicNs() override { return monoNs += 1'000'000; }
};

// Over a long transcript the first letter is answered from the entries around the window, at
// once; the frames after it search the rest, and the panel tells the count is not final until
// then.
TEST(TranscriptSearch, ALongTranscriptIsSearchedFromTheWindowOutwards) {
    TickingIo io;
    App app(io, [](std::string_view) {});
    ThreadRoleScope loop(app.loopThread);
    for (int i = 0; i < 400; ++i)
        appendTranscriptLine(app.transcript, "entry " + std::to_string(i), {});
    std::vector<std::string> rows;
    renderTranscriptEntries(app, rows, 10);
    setScrollOffset(app.navigation.scroll, 200, false, false, 0);
    rows.clear();
    renderTranscriptEntries(app, rows, 10);
    openTranscriptSearch(app.navigation.search);
    app.navigation.search.query.text = "entry";
    app.navigation.search.anchorRow = 200;
    updateTranscriptSearch(app, app.navigation.search);
    EXPECT_TRUE(transcriptSearchPending(app.navigation.search));
    EXPECT_GT(app.navigation.search.matches.size(), 0u);
    EXPECT_LT(app.navigation.search.matches.size(), 100u);
    const std::vector<MatchRange> first = transcriptMatchRanges(
        app.render, app.transcript, app.terminal.widths, app.navigation.search,
        static_cast<size_t>(app.navigation.search.current));
    EXPECT_EQ(first.front().row, 200u);
    const std::string status =
        renderTranscriptSearch(app.navigation.search, 40, app.terminal.widths)[1];
    EXPECT_NE(status.find(" " + std::to_string(app.navigation.search.matches.size()) + "+ "),
              std::string::npos)
        << shown(status);
    for (int step = 0; step < 100 && transcriptSearchPending(app.navigation.search); ++step)
        updateTranscriptSearch(app, app.navigation.search);
    EXPECT_FALSE(transcriptSearchPending(app.navigation.search));
    ASSERT_EQ(app.navigation.search.matches.size(), 400u);
    EXPECT_EQ(app.navigation.search.current,
              200); // the same occurrence, now counted from the start
    EXPECT_NE(
        renderTranscriptSearch(app.navigation.search, 40, app.terminal.widths)[1].find(" 201/400 "),
        std::string::npos);
}

// The first letter over a long session costs the entries around the window and the scan for it,
// not a search text made of every entry and every match mapped to the screen (seconds). Under
// ThreadSanitizer a step's time budget makes a few hundred entries, and every step joins all made
// so far: 100,000 entries took that build minutes, so it searches a tenth of them.
TEST(TranscriptSearch, TheFirstLetterOverALongSessionIsQuick) {
    const int entries = test::kThreadSanitizerBuild ? 10000 : 100000;
    App app(systemIo(), [](std::string_view) {});
    ThreadRoleScope loop(app.loopThread);
    for (int i = 0; i < entries; ++i)
        appendTranscriptLine(app.transcript, "the entry number " + std::to_string(i) + " of these",
                             {});
    std::vector<std::string> rows;
    renderTranscriptEntries(app, rows, 10);
    openTranscriptSearch(app.navigation.search);
    app.navigation.search.query.text = "e";
    const auto start = test::ProcessCpuClock::now();
    updateTranscriptSearch(app, app.navigation.search);
    const auto elapsed = test::ProcessCpuClock::now() - start;
    EXPECT_GT(app.navigation.search.matches.size(), 0u);
    // Processor time, generous for the sanitizers.
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
    for (int step = 0; step < 10000 && transcriptSearchPending(app.navigation.search); ++step)
        updateTranscriptSearch(app, app.navigation.search);
    EXPECT_EQ(app.navigation.search.matches.size(), 5u * entries); // five in each entry
}

TEST(FindPanel, RowsAndHintZones) {
    const AmbiguousWidths w;
    TranscriptSearch s;
    openTranscriptSearch(s);
    auto rows = [&](uint64_t t) {
        std::array<std::string, 3> r = renderTranscriptSearch(s, t, w);
        return std::vector<std::string>{shown(r[0]), shown(r[1]), shown(r[2])};
    };
    std::vector<std::string> empty = rows(40);
    EXPECT_EQ(empty[0], "┌" + [] {
        std::string d;
        for (int i = 0; i < 38; ++i)
            d += "─";
        return d;
    }() + "┐");
    EXPECT_EQ(empty[1], "│\\e[2mFind in transcript\\e[0m" + std::string(20, ' ') + "│");
    std::string dashes;
    for (int i = 0; i < 12; ++i)
        dashes += "─";
    EXPECT_EQ(empty[2], "└" + dashes + "↑ shift+enter · ↓ enter───┘");
    EXPECT_EQ(s.hintZones.previousStart, 13);
    EXPECT_EQ(s.hintZones.previousEnd, 26);
    EXPECT_EQ(s.hintZones.nextStart, 29);
    EXPECT_EQ(s.hintZones.nextEnd, 36);

    s.query.text = "abc";
    s.query.cursor = 3;
    s.matches.resize(5);
    s.current = 1;
    EXPECT_EQ(rows(40)[1], "│abc\\e[7m \\e[27m" + std::string(29, ' ') + "\\e[2m 2/5 \\e[0m│");
    s.query.cursor = 1;
    EXPECT_EQ(rows(40)[1], "│a\\e[7mb\\e[27mc" + std::string(30, ' ') + "\\e[2m 2/5 \\e[0m│");
    s.matches.clear();
    EXPECT_TRUE(rows(40)[1].ends_with("\\e[2m No matches \\e[0m│"));
    // A query wider than the room is cut: 23 letters of 36 beside "11/12".
    s.query.text = std::string(36, 'q');
    s.matches.resize(12);
    s.current = 10;
    EXPECT_EQ(plain(renderTranscriptSearch(s, 32, w)[1]), "│" + std::string(23, 'q') + " 11/12 │");
    // A wide character starting in the last free column stays whole: the row is a column wider.
    s.query.text = "ab" + std::string("日日日日日日日日日日日日日日");
    s.query.cursor = 0;
    s.matches.resize(1);
    s.current = 0;
    const std::string middle = renderTranscriptSearch(s, 32, w)[1];
    EXPECT_EQ(measureVisibleWidth(middle, w), 33u);
    s.hoveredHint = 1;
    EXPECT_NE(rows(40)[2].find("\\e[4m↓ enter\\e[0m"), std::string::npos);
}

} // namespace
} // namespace vesk
