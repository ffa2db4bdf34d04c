// Whole-screen speed at 200 × 60 over a 10,000-entry transcript with the footer: a frame in which
// nothing changed (target under 300 µs), a frame after one entry's text changed (bounded by that
// entry, not by the history), a search of the whole transcript for a common word after one entry
// changed (under 20 ms) and as the first search after the panel opens, a batch of 1,000 streamed
// events (a running tool's output growing, notes and answers), a frame during a run with a pasted
// 1 MB log queued as steering (and the one wrap of that log), and animation frames during a run
// with that log in the editor (within 2x of an empty editor's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "platform/io.h"
#include "views/agent_event_apply.h"
#include "views/app.h"
#include "views/screen.h"
#include "views/tool_item.h"
#include "views/transcript_items.h"
#include "views/transcript_layout.h"
#include "views/transcript_search.h"
#include "widgets/editor/editor_layout.h"

namespace vesk {
namespace {

constexpr uint16_t kWidth = 200;
constexpr uint16_t kRows = 60;

const char* const kAnswer =
    "The **cache** misses because `resolvePath()` walks the tree again.\n\n"
    "- keep the old value while the new one loads\n- drop it once the load finished\n\n"
    "```cpp\nint lookup(const Cache& c, std::string_view k) { return c.at(k); }\n```\n";

struct Screen {
    FakeIo io;
    Agent agent{io};
    Model model;
    App app{io, [](std::string_view) {
            }};

    explicit Screen(size_t entries) {
        app.terminal.width = kWidth;
        app.terminal.height = kRows;
        app.consoleSize = [] {
            return std::optional(TerminalSize{kWidth, kRows});
        };
        model.provider = "acme";
        model.id = "big-model";
        model.reasoning = true;
        setAgentModel(agent, &model, nullptr);
        app.agent = &agent;
        app.status.displayCwd = "~/src/project";
        app.status.gitBranch = "main";
        app.status.footer.uncachedInputTokens = 123456;
        app.status.footer.outputTokens = 4567;
        app.status.footer.cacheReadTokens = 891011;
        app.status.footer.hasCacheHitPercent = true;
        app.status.footer.cacheHitPercent = 87.5;
        app.status.footer.totalCost = 1.234;
        app.status.footer.contextTokens = 150000;
        app.status.footer.contextWindow = 200000;
        for (size_t i = 0; i < entries; ++i) {
            switch (i % 4) {
            case 0:
                addUserMessageItem(app, "Why does the lookup miss so often?");
                break;
            case 1:
                postMarkdownNotice(app, kAnswer);
                break;
            default: {
                ToolItem item;
                item.running = false;
                item.name = "bash";
                item.arguments = R"({"command":"make test"})";
                item.result = "one\ntwo\nthree\nfour\nfive\nsix\nseven";
                item.durationMs = 1234;
                app.transcript.toolItems.push_back(std::move(item));
                renderToolItem(app, app.transcript.toolItems.size() - 1);
            }
            }
        }
        editorSetText(app.editor, "a prompt being typed");
        wantFrame(app);
        drawFrame(app);
        flushTerminal(app);
    }
};

void BM_FrameUnchanged(benchmark::State& state) {
    Screen s(10000);
    ThreadRoleScope loop(s.app.loopThread);
    for (auto _ : state) {
        wantFrame(s.app);
        drawFrame(s.app);
        flushTerminal(s.app);
    }
}
BENCHMARK(BM_FrameUnchanged)->Unit(benchmark::kMicrosecond);

// The last tool entry re-rendered (as a running call's output would make it) and a frame.
void BM_FrameAfterOneEntryChanged(benchmark::State& state) {
    Screen s(static_cast<size_t>(state.range(0)));
    ThreadRoleScope loop(s.app.loopThread);
    uint64_t n = 0;
    for (auto _ : state) {
        ToolItem& item = s.app.transcript.toolItems.back();
        item.result = "line " + std::to_string(++n);
        renderToolItem(s.app, s.app.transcript.toolItems.size() - 1);
        wantFrame(s.app);
        drawFrame(s.app);
        flushTerminal(s.app);
    }
}
BENCHMARK(BM_FrameAfterOneEntryChanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A search for "the" after one entry changed (as a running tool's output makes it every frame):
// the matches are found again over the whole transcript.
void BM_SearchCommonWord(benchmark::State& state) {
    Screen s(10000);
    ThreadRoleScope loop(s.app.loopThread);
    openTranscriptSearch(s.app.navigation.search);
    s.app.navigation.search.query.text = "the";
    updateTranscriptSearch(s.app, s.app.navigation.search);
    uint64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ToolItem& item = s.app.transcript.toolItems.back();
        item.result = "line " + std::to_string(++n);
        renderToolItem(s.app, s.app.transcript.toolItems.size() - 1);
        state.ResumeTiming();
        s.app.navigation.search.pendingNavigation = kSearchSelectFromAnchor;
        updateTranscriptSearch(s.app, s.app.navigation.search);
        benchmark::DoNotOptimize(s.app.navigation.search.matches.size());
    }
    state.counters["matches"] = static_cast<double>(s.app.navigation.search.matches.size());
}
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);

// The first search after the panel opened: the search text of every entry is built.
void BM_SearchFirstOpen(benchmark::State& state) {
    Screen s(10000);
    ThreadRoleScope loop(s.app.loopThread);
    for (auto _ : state) {
        closeTranscriptSearch(s.app.navigation.search);
        openTranscriptSearch(s.app.navigation.search);
        s.app.navigation.search.query.text = "the";
        updateTranscriptSearch(s.app, s.app.navigation.search);
        benchmark::DoNotOptimize(s.app.navigation.search.matches.size());
    }
}
BENCHMARK(BM_SearchFirstOpen)->Unit(benchmark::kMillisecond);

// 1,000 events applied as one batch: a tool call whose output grows, then notes and answers.
void BM_EventBatch1000(benchmark::State& state) {
    Screen s(10000);
    ThreadRoleScope loop(s.app.loopThread);
    uint64_t round = 0;
    for (auto _ : state) {
        std::vector<AgentUiEvent> batch;
        const std::string id = "call" + std::to_string(++round);
        AgentUiEvent start;
        start.kind = AgentUiEventKind::ToolStart;
        start.id = id;
        start.name = "bash";
        start.arguments = R"({"command":"make"})";
        batch.push_back(std::move(start));
        std::string output;
        for (int i = 0; i < 990; ++i) {
            output += "compiling unit " + std::to_string(i) + "\n";
            AgentUiEvent e;
            e.kind = AgentUiEventKind::ToolOutput;
            e.id = id;
            e.text = output;
            batch.push_back(std::move(e));
        }
        AgentUiEvent result;
        result.kind = AgentUiEventKind::ToolResult;
        result.id = id;
        result.text = output;
        batch.push_back(std::move(result));
        for (int i = 0; i < 8; ++i) {
            AgentUiEvent e;
            e.kind = i % 2 ? AgentUiEventKind::Note : AgentUiEventKind::AssistantText;
            e.text = i % 2 ? "retrying" : "Done: **built** it.";
            batch.push_back(std::move(e));
        }
        applyAgentEventBatch(s.app, std::move(batch));
    }
}
BENCHMARK(BM_EventBatch1000)->Unit(benchmark::kMillisecond);

// A pasted log of 1 MB (13,000 lines).
std::string megabyteLog() {
    std::string paste;
    for (int i = 0; paste.size() < (1u << 20); ++i)
        paste += "2024-05-01 12:00:" + std::to_string(i % 60) + " INFO worker[7] request " +
                 std::to_string(i) + " served in 12 ms\n";
    return paste;
}

// A frame during a run while the log waits as steering: the queue area shows what is queued in
// a few rows, so the frame costs what it costs without the paste.
void BM_FrameWithQueuedMegabyte(benchmark::State& state) {
    Screen s(1000);
    ThreadRoleScope loop(s.app.loopThread);
    enqueueSteering(s.agent, megabyteLog());
    s.app.busy = true;
    for (auto _ : state) {
        wantFrame(s.app);
        drawFrame(s.app);
        flushTerminal(s.app);
    }
}
BENCHMARK(BM_FrameWithQueuedMegabyte)->Unit(benchmark::kMicrosecond);

// The one wrap of that log, made by the first frame that shows it.
void BM_QueuedMegabyteSummary(benchmark::State& state) {
    const std::string log = megabyteLog();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            summarizeQueuedMessage(log, QueuedKind::Steering, kWidth, AmbiguousWidths{}));
}
BENCHMARK(BM_QueuedMegabyteSummary)->Unit(benchmark::kMillisecond);

// One animation frame during a run: the spinner moves, nothing else changes.
void animationFrame(Screen& s) REQUIRES(s.app.loopThread) {
    ++s.app.status.spinnerIndex;
    wantFrame(s.app);
    drawFrame(s.app);
    flushTerminal(s.app);
}

// Animation frames during a run with the log in the editor (pasted, or given back by Alt+Up),
// the cursor at its end; Arg 0 has an empty editor. Target: the megabyte's frame within 2x of the
// empty editor's; "vs_empty" is that ratio, against empty-editor frames timed first.
void BM_FrameWithEditorText(benchmark::State& state) {
    Screen s(1000);
    ThreadRoleScope loop(s.app.loopThread);
    s.app.busy = true;
    editorClear(s.app.editor);
    constexpr int kEmptyFrames = 2000;
    const auto emptyStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kEmptyFrames; ++i)
        animationFrame(s);
    const std::chrono::duration<double> empty = std::chrono::steady_clock::now() - emptyStart;
    if (state.range(0) != 0) {
        editorSetText(s.app.editor, megabyteLog());
        editorMoveCursorToEnd(s.app.editor);
        animationFrame(s); // the one layout of the text
    }
    int64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        animationFrame(s);
        ++frames;
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (frames > 0)
        state.counters["vs_empty"] =
            (spent.count() / static_cast<double>(frames)) / (empty.count() / kEmptyFrames);
}
BENCHMARK(BM_FrameWithEditorText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace vesk
