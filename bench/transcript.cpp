// Transcript view speed on a long conversation: 10,000 entries (answers, prompts, shell calls,
// reads and edit diffs) at 200 × 60. Targets: scrolling a row under 100 µs; a streamed delta
// under 100 µs of rendering whatever the transcript's length (the cost follows the live answer,
// not the history); a full re-render after a resize under 200 ms. The memory counters put the
// bytes the entries keep beside the rows they lay out to (rows are padded to the width).
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/io.h"
#include "views/app.h"
#include "views/tool_item.h"
#include "views/transcript_items.h"
#include "views/transcript_layout.h"

namespace vesk {
namespace {

// Column count of the fake terminal; BM_ResizeRerender alternates it with 199.
constexpr uint16_t kWidth = 200;
// Terminal height, and the number of rows each frame asks renderTranscriptEntries for.
constexpr uint64_t kRows = 60;

// Markdown with bold, a code span, a list and a fenced block, rendered once for each assistant
// entry.
const char* const kAnswer =
    "The **cache** misses because `resolvePath()` walks the tree again.\n\n"
    "- keep the old value while the new one loads\n- drop it once the load finished\n\n"
    "```cpp\nint lookup(const Cache& c, std::string_view k) { return c.at(k); }\n```\n";

// Builds a transcript on a FakeIo whose entries cycle by i % 4: user prompt, assistant answer,
// finished bash call, finished edit diff. 10,000 entries give 2,500 of each kind.
struct Conversation {
    FakeIo io;
    App app{io, [](std::string_view) {
            }};

    explicit Conversation(size_t entries) {
        // Set before any entry is rendered, so the markdown is wrapped at kWidth.
        app.terminal.width = kWidth;
        app.terminal.height = kRows;
        for (size_t i = 0; i < entries; ++i) {
            switch (i % 4) {
            case 0: {
                std::string text;
                renderUserMarkdown(app.terminal, app.palette(),
                                   "Why does the lookup miss so often?", text);
                appendTranscriptLine(app.transcript, text,
                                     TranscriptItem::withSource(TranscriptItemKind::user,
                                                                "Why does the lookup miss?"));
                break;
            }
            case 1: {
                std::string text;
                renderMarkdownMessage(kAnswer, kWidth, text, app.renderOptions());
                appendTranscriptLine(
                    app.transcript, text,
                    TranscriptItem::withSource(TranscriptItemKind::assistant, kAnswer));
                break;
            }
            default: {
                ToolItem item;
                item.running = false;
                if (i % 4 == 2) {
                    item.name = "bash";
                    item.arguments = R"({"command":"make test"})";
                    item.result = "one\ntwo\nthree\nfour\nfive\nsix\nseven";
                    item.durationMs = 1234;
                } else {
                    item.name = "edit";
                    item.arguments = R"({"path":"src/cache.cpp"})";
                    item.result = "Successfully applied 1 edit to src/cache.cpp\n\n"
                                  "-  12 return c.at(k);\n+  12 return c.find(k)->second;\n"
                                  "   13 }";
                }
                // The item is pushed before rendering, because renderToolItem takes its index,
                // which is size() - 1.
                app.transcript.toolItems.push_back(std::move(item));
                renderToolItem(app, app.transcript.toolItems.size() - 1);
            }
            }
        }
    }

    // Lays out and renders one screen of kRows rows and returns how many lines came out.
    size_t frame() REQUIRES(app.loopThread) {
        std::vector<std::string> out;
        renderTranscriptEntries(app, out, kRows);
        return out.size();
    }
};

// entry_bytes sums the rendered entry texts, and bytes_per_row divides that by the layout's row
// count. layout_bytes uses capacity, so it counts reserved rather than used slots.
void addMemoryCounters(benchmark::State& state, App& app) REQUIRES(app.loopThread) {
    size_t textBytes = 0;
    for (const std::string& text : app.transcript.texts)
        textBytes += text.size();
    state.counters["entry_bytes"] = static_cast<double>(textBytes);
    state.counters["layout_rows"] = static_cast<double>(app.render.layout.rows.size());
    state.counters["bytes_per_row"] =
        static_cast<double>(textBytes) / static_cast<double>(app.render.layout.rows.size());
    state.counters["layout_bytes"] =
        static_cast<double>(app.render.layout.rows.capacity() * sizeof(LayoutRow) +
                            app.render.layout.itemFirstRows.capacity() * sizeof(uint64_t));
}

void BM_LayoutOnce(benchmark::State& state) {
    Conversation c(10'000);
    // Marks this thread as the loop thread for the REQUIRES checks on frame() and the app state.
    ThreadRoleScope loop(c.app.loopThread);
    for (auto _ : state) {
        // Bumping the generation makes each timed frame see a changed transcript.
        ++c.app.transcript.generation;
        benchmark::DoNotOptimize(c.frame());
    }
    addMemoryCounters(state, c.app);
}
BENCHMARK(BM_LayoutOnce)->Unit(benchmark::kMillisecond);

void BM_ScrollOneRow(benchmark::State& state) {
    Conversation c(10'000);
    ThreadRoleScope loop(c.app.loopThread);
    // An untimed first frame builds the layout, so the scroll state has a bottom to measure from.
    c.frame();
    int64_t direction = -1;
    for (auto _ : state) {
        ScrollState& s = c.app.navigation.scroll;
        // The direction flips at either end, and at the bottom the step is always -1. Starting
        // from 0, the offset walks down to the bottom, then back up to 0.
        if (s.offset == 0 || s.offset == scrollBottom(s))
            direction = -direction;
        scrollByLines(s, s.offset == scrollBottom(s) ? -1 : direction, 0);
        benchmark::DoNotOptimize(c.frame());
    }
}
BENCHMARK(BM_ScrollOneRow)->Unit(benchmark::kMicrosecond);

void BM_StreamDelta(benchmark::State& state) {
    // Run with 100 and with 10,000 entries, so the two timings show whether delta cost depends on
    // history length.
    Conversation c(static_cast<size_t>(state.range(0)));
    ThreadRoleScope loop(c.app.loopThread);
    c.app.busy = true;
    const char* const deltas[] = {"The loader ",   "runs on a ",     "worker thread, ",
                                  "so the value ", "may be older. ", "\n\n"};
    size_t n = 0;
    for (auto _ : state) {
        // Each iteration adds one of six deltas to the live answer and renders a frame.
        c.app.streamed.pendingText += deltas[n++ % std::size(deltas)];
        benchmark::DoNotOptimize(c.frame());
        // With Iterations(20,000), n reaches 20,000 only on the last iteration, so the pending
        // text keeps growing for the whole run.
        if (n % 20'000 == 0)
            clearPendingText(c.app.streamed);
    }
}
BENCHMARK(BM_StreamDelta)->Arg(100)->Arg(10'000)->Iterations(20'000)->Unit(benchmark::kMicrosecond);

void BM_ResizeRerender(benchmark::State& state) {
    Conversation c(10'000);
    ThreadRoleScope loop(c.app.loopThread);
    uint16_t width = kWidth;
    for (auto _ : state) {
        // Toggling between 200 and 199 makes every iteration a real width change, so
        // rerenderChatItems re-renders every item.
        width = width == kWidth ? kWidth - 1 : kWidth;
        c.app.terminal.width = width;
        rerenderChatItems(c.app);
        benchmark::DoNotOptimize(c.frame());
    }
}
BENCHMARK(BM_ResizeRerender)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vesk
