// Frame writer speed and output size at 200 × 60 (55 transcript rows, then the editor and the
// footer), every row styled and filled to the width. Targets: a frame where one row changed
// under 20 µs, writing that row's own bytes plus at most 100 bytes; the transcript scrolled by
// one row, a scroll command plus the row that came into view; everything changed under 200 µs.
// The counters give the bytes of the synchronized block per frame and, for one changed row, the
// bytes beyond the row's own text. Handing over the 60 row strings is not timed (the composer
// builds them anyway).
//
// KeyWakeup measures how soon a waiting reader sees a byte: input is waited for with poll(2)
// and the timeout only bounds the wait, so a key costs a wake-up, not a sleep.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/display_width.h"
#include "platform/tty.h"
#include "terminal/frame_writer.h"

namespace vesk {
namespace {

constexpr uint16_t kColumns = 200;
constexpr uint16_t kRows = 60;
constexpr uint64_t kTranscriptRows = 55;

// A styled row filled to the last column but one (the scrollbar's).
std::string styledRow(std::string_view label, size_t n) {
    std::string text = std::string(label) + " " + std::to_string(n) + " ";
    std::string row = "\x1b[38;2;222;224;225m" + text;
    const std::string_view words = "the cache misses because resolvePath walks the tree again ";
    size_t column = text.size();
    while (column < kColumns - 1) {
        size_t take = std::min<size_t>(words.size(), kColumns - 1 - column);
        if (column % 3 == 0)
            row += "\x1b[1m";
        row += words.substr(0, take);
        if (column % 3 == 0)
            row += "\x1b[22m";
        column += take;
    }
    return row + "\x1b[0m";
}

// Transcript lines first .. first + 54, then the editor's frame, prompt and the footer.
std::vector<std::string> screen(size_t first, std::string_view label = "line") {
    std::vector<std::string> rows;
    rows.reserve(kRows);
    for (size_t k = 0; k < kTranscriptRows; ++k)
        rows.push_back(styledRow(label, first + k));
    rows.push_back(std::string(kColumns, '-'));
    rows.push_back("> why does the lookup miss so often?");
    rows.push_back("");
    rows.push_back(std::string(kColumns, '-'));
    rows.push_back("~/work/api (main)  claude-sonnet  12.3k tokens");
    return rows;
}

struct Bench {
    size_t lastBlock = 0;
    FrameWriter writer{[this](std::string_view block) { lastBlock = block.size(); },
                       [](char32_t c) {
                           return static_cast<int>(measureCodepointWidth(c, {}));
                       }};
    FrameFacts facts;
    std::string track = "\x1b[38;2;72;78;82m", thumb = "\x1b[38;2;151;160;165m";

    Bench() {
        facts.columns = kColumns;
        facts.rows = kRows;
        facts.transcriptHeight = kTranscriptRows;
        facts.trackColor = track;
        facts.thumbColor = thumb;
        facts.scrollbar = {0, 5000, kTranscriptRows, ScrollbarMode::Auto, true, false};
    }

    size_t render(std::vector<std::string>& rows, uint64_t first) {
        facts.firstVisibleLine = first;
        facts.scrollbar.offset = first;
        lastBlock = 0;
        writer.renderFrame(facts, rows, 57, 38, false);
        return lastBlock;
    }
};

void report(benchmark::State& state, size_t bytes, size_t frames) {
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(frames));
}

// A transcript row changes every frame, the way a streamed answer's last line does; the cursor
// stays put. Row 30 lies in the middle of the screen; row 2 is near the top, where a guessed
// scroll of the whole transcript must not be taken for a change of one row.
void BM_OneRowChanged(benchmark::State& state) {
    Bench bench;
    const size_t row = static_cast<size_t>(state.range(0));
    const std::vector<std::string> a = screen(1000);
    std::vector<std::string> b = a;
    b[row] = styledRow("changed", 1000 + row);
    auto rows = a;
    bench.render(rows, 1000);
    size_t bytes = 0, frames = 0, rowBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rows = frames % 2 == 0 ? b : a;
        rowBytes += rows[row].size();
        state.ResumeTiming();
        bytes += bench.render(rows, 1000);
        ++frames;
    }
    report(state, bytes, frames);
    state.counters["bytes_beyond_row"] =
        benchmark::Counter(static_cast<double>(bytes - rowBytes) / static_cast<double>(frames));
}
BENCHMARK(BM_OneRowChanged)->Arg(30)->Arg(2);

// The transcript moves up by one row per frame: the terminal scrolls and one row is written.
void BM_ScrollByOneRow(benchmark::State& state) {
    Bench bench;
    constexpr size_t kScreens = 512;
    std::vector<std::vector<std::string>> screens;
    for (size_t i = 0; i < kScreens; ++i)
        screens.push_back(screen(i));
    auto rows = screens[0];
    bench.render(rows, 0);
    size_t bytes = 0, frames = 0, first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++first == kScreens) {
            // Wrapped around: start the series afresh, untimed and uncounted.
            rows = screens[0];
            bench.writer.state().forgetForRefresh();
            bench.render(rows, 0);
            first = 1;
        }
        rows = screens[first];
        state.ResumeTiming();
        bytes += bench.render(rows, first);
        ++frames;
    }
    report(state, bytes, frames);
}
BENCHMARK(BM_ScrollByOneRow);

// Every row differs from the previous frame (another conversation, a full repaint).
void BM_EverythingChanged(benchmark::State& state) {
    Bench bench;
    const std::vector<std::string> a = screen(1000, "line");
    const std::vector<std::string> b = screen(7000, "other");
    auto rows = a;
    bench.render(rows, 1000);
    size_t bytes = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rows = frames % 2 == 0 ? b : a;
        state.ResumeTiming();
        bytes += bench.render(rows, frames % 2 == 0 ? 7000 : 1000);
        ++frames;
    }
    report(state, bytes, frames);
}
BENCHMARK(BM_EverythingChanged);

// One key's round trip through two waits of up to a second each: a byte written to a pipe is
// seen by a thread waiting in poll, which answers on a second pipe that this thread waits on.
void BM_KeyWakeup(benchmark::State& state) {
    int toEcho[2], fromEcho[2];
    if (::pipe(toEcho) != 0 || ::pipe(fromEcho) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    std::thread echo([&] {
        char c;
        for (;;) {
            if (waitForInput(toEcho[0], 1000) != InputWait::Ready)
                continue;
            auto n = readInput(toEcho[0], &c, 1);
            if (!n || *n == 0 || c == 'q')
                break;
            (void)::write(fromEcho[1], &c, 1);
        }
    });
    char c = 'k';
    for (auto _ : state) {
        (void)::write(toEcho[1], &c, 1);
        while (waitForInput(fromEcho[0], 1000) != InputWait::Ready) {
        }
        (void)readInput(fromEcho[0], &c, 1);
    }
    c = 'q';
    (void)::write(toEcho[1], &c, 1);
    echo.join();
    for (int fd : {toEcho[0], toEcho[1], fromEcho[0], fromEcho[1]})
        ::close(fd);
}
BENCHMARK(BM_KeyWakeup)->UseRealTime();

} // namespace
} // namespace vesk
