// Hostile or large input that a model, a file, a project or a server can produce, at the sizes
// where it once cost time or memory growing with the square of the input, or without bound. Each
// case reports its time and `extra_mb`: the peak resident memory of the case beyond what the
// process held when it started (the input's own size included). Targets: under 50 ms and under
// 50 MB beyond the input each, except the streamed tool call, whose CPU per MB streamed
// (`cpu_ms_per_mb`) stays under 50 ms.
//  - BM_LongLinkAnswer: an answer holding one link whose address is 200 KB or 1 MB long.
//  - BM_WideTextAnswer: an answer of Chinese and Korean characters without spaces.
//  - BM_WriteArgumentStream: a write of 1-5 MB whose arguments stream in 7-byte pieces through
//    the stream sink into the interface, which redraws the preview as the events come; the Paced
//    variant advances a clock 1 ms per piece (a stream of 7 KB/s), so the redraw interval, not the
//    machine, sets how often the preview is drawn.
//  - BM_ToolOutputUpdate: one progress update of a command that floods its output (1 MiB kept).
//  - BM_TemplateExpansion: a 240 KB template of 80,000 "$@" with 2 KB or 60 KB of arguments.
//  - BM_TemplateBraceRun: a template of 100,000 or 330,000 "${a" and one "}" (300 KB, 1 MB).
//  - BM_SkillFrontmatter: a 1 MB SKILL.md header of 27,000 or 111,000 keys.
//  - BM_RpcNestedLine: the refusal of a 20 MB RPC line of nested arrays once the line is read.
//  - BM_SearchFirstLetter, BM_SearchToggleTools: the transcript search's first letter, and
//    ctrl+o while it is open, over 12,000 and 50,000 entries.
//  - BM_DeepWorkingDirectory: a working directory 300 folders deep made absolute and looked up
//    in the trust store.
#include <benchmark/benchmark.h>

#include <time.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/stream_sink.h"
#include "agent/tool_execution.h"
#include "app/paths.h"
#include "app/trust_store.h"
#include "base/text.h"
#include "modes/rpc_command.h"
#include "platform/io.h"
#include "render/markdown.h"
#include "resources/skills.h"
#include "resources/template_expansion.h"
#include "views/agent_event_apply.h"
#include "views/app.h"
#include "views/startup_header.h"
#include "views/tool_item.h"
#include "views/transcript_items.h"
#include "views/transcript_layout.h"
#include "views/transcript_search.h"

namespace vesk {
namespace {

double statusMb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::stod(line.substr(std::string_view(field).size())) / 1024.0;
    return 0;
}

// The peak resident size from here on, less the resident size here.
struct MemoryWatch {
    double startMb;
    MemoryWatch() {
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak becomes the current size
        startMb = statusMb("VmRSS:");
    }
    double extraMb() const { return statusMb("VmHWM:") - startMb; }
};

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// ---- Answers --------------------------------------------------------------------------------

void BM_LongLinkAnswer(benchmark::State& state) {
    const std::string text = "See [the report](https://example.com/" +
                             std::string(static_cast<size_t>(state.range(0)), 'a') +
                             ") for the details.";
    RenderOptions options; // hyperlinks on, as outside tmux
    MemoryWatch memory;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        renderMarkdownMessage(text, 100, out, options);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["extra_mb"] = memory.extraMb();
    state.counters["output_mb"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_LongLinkAnswer)
    ->Arg(200'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_WideTextAnswer(benchmark::State& state) {
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += i % 2 ? "\u65e5" : "\ud55c";
    const RenderOptions options;
    MemoryWatch memory;
    for (auto _ : state) {
        std::string out;
        renderMarkdownMessage(text, 100, out, options);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["extra_mb"] = memory.extraMb();
}
BENCHMARK(BM_WideTextAnswer)
    ->Arg(12'000)
    ->Arg(24'000)
    ->Arg(30'000)
    ->Arg(48'000)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// ---- The interface fed by the agent ---------------------------------------------------------

// An agent whose events the interface applies on the reporting thread, as the interactive
// mode's callback does.
struct LiveRun {
    Io& io;
    Agent agent{io};
    App app{io, [](std::string_view) {
            }};

    explicit LiveRun(Io& clock) : io(clock) {
        app.terminal.width = 120;
        app.terminal.height = 40;
        app.busy = true;
        agent.uiEvents = true;
        agent.uiCallback = [this](UiCallbackKind, std::string_view, AgentUiEvent* event)
                               REQUIRES(app.loopThread) {
                                   if (event)
                                       applyAgentEventBatch(app, {std::move(*event)});
                               };
    }
};

std::string writeArguments(size_t bytes) {
    std::string text = R"({"path":"src/generated/table.cpp","content":")";
    for (int line = 0; text.size() < bytes; ++line)
        text += "    {" + std::to_string(line) + ", \\\"entry number " + std::to_string(line) +
                "\\\", 0x" + std::to_string(line * 7919 % 65536) + "},\\n";
    text += "\"}";
    return text;
}

void streamArguments(LiveRun& run, const std::string& text, FakeIo* pacedClock) {
    ThreadRoleScope owner(run.agent.owner); // the run's worker
    // And the loop's, which the callback applies the events on as they come.
    ThreadRoleScope loop(run.app.loopThread);
    run.agent.stream.reset();
    dropToolCallPreview(run.app.streamed.toolCallPreview);
    for (size_t at = 0; at < text.size(); at += 7) {
        StreamToolCallPiece piece;
        piece.index = 0;
        if (at == 0) {
            piece.id = "call_1";
            piece.name = "write";
        }
        piece.arguments = text.substr(at, 7);
        handleAssistantStreamEvent(run.agent, StreamEvent::toolCallPiece(std::move(piece)));
        if (pacedClock)
            pacedClock->sleepMs(1);
    }
}

void reportStream(benchmark::State& state, double cpuMs, size_t bytes, const MemoryWatch& memory) {
    const double mb = static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_mb"] = cpuMs / mb;
    state.counters["extra_mb"] = memory.extraMb();
}

void BM_WriteArgumentStream(benchmark::State& state) {
    const std::string text = writeArguments(static_cast<size_t>(state.range(0)) << 20);
    LiveRun run(systemIo());
    MemoryWatch memory;
    const double start = processCpuMs();
    for (auto _ : state)
        streamArguments(run, text, nullptr);
    reportStream(state, processCpuMs() - start, text.size(), memory);
}
BENCHMARK(BM_WriteArgumentStream)
    ->Arg(1)
    ->Arg(3)
    ->Arg(5)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_WriteArgumentStreamPaced(benchmark::State& state) {
    const std::string text = writeArguments(static_cast<size_t>(state.range(0)) << 20);
    FakeIo clock;
    LiveRun run(clock);
    MemoryWatch memory;
    const double start = processCpuMs();
    for (auto _ : state)
        streamArguments(run, text, &clock);
    reportStream(state, processCpuMs() - start, text.size(), memory);
}
BENCHMARK(BM_WriteArgumentStreamPaced)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// `seq`-like output: a running shell call holds 1 MiB of it; each update brings 64 KB more and
// is forwarded to the interface, which draws the call again.
void BM_ToolOutputUpdate(benchmark::State& state) {
    FakeIo clock;
    LiveRun run(clock);
    ThreadRoleScope loop(run.app.loopThread);
    {
        AgentUiEvent start;
        start.kind = AgentUiEventKind::ToolStart;
        start.id = "call_1";
        start.name = "bash";
        start.arguments = R"({"command":"seq 1 300000"})";
        applyAgentEventBatch(run.app, {std::move(start)});
    }
    {
        MutexLock lock(run.agent.progressMutex);
        run.agent.progressSlots[0].callId = "call_1";
    }
    std::string chunk;
    int number = 1;
    const auto nextChunk = [&](size_t bytes) {
        chunk.clear();
        while (chunk.size() < bytes)
            chunk += std::to_string(number++) + "\n";
        return std::string_view(chunk);
    };
    for (int i = 0; i < 16; ++i)
        onToolProgress(run.agent, 0, nextChunk(64 << 10)); // forwarded once, then collected
    MemoryWatch memory;
    for (auto _ : state) {
        clock.sleepMs(100);
        onToolProgress(run.agent, 0, nextChunk(64 << 10));
    }
    state.counters["extra_mb"] = memory.extraMb();
}
BENCHMARK(BM_ToolOutputUpdate)->Iterations(50)->Repetitions(3)->Unit(benchmark::kMillisecond);

// ---- Resources and RPC ----------------------------------------------------------------------

// Expands "/t" followed by `arguments` with a template of `content`, once per iteration.
void expandTemplate(benchmark::State& state, const std::string& content,
                    const std::string& arguments) {
    const std::vector<PromptTemplate> templates{{"t", content, "", "u"}};
    const std::string typed = "/t " + arguments;
    MemoryWatch memory;
    size_t bytes = 0;
    for (auto _ : state) {
        auto expanded = expandPromptTemplate(typed, templates);
        bytes = expanded ? expanded->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["extra_mb"] = memory.extraMb();
    state.counters["output_mb"] = static_cast<double>(bytes) / 1e6;
}

void BM_TemplateExpansion(benchmark::State& state) {
    std::string content;
    for (int i = 0; i < 80'000; ++i)
        content += "$@ ";
    expandTemplate(state, content, std::string(static_cast<size_t>(state.range(0)), 'a'));
}
BENCHMARK(BM_TemplateExpansion)
    ->Arg(2048)
    ->Arg(61'440)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// Every "${" of a run that shares one distant "}" is no reference; each must cost its own few
// bytes, not a read up to the "}".
void BM_TemplateBraceRun(benchmark::State& state) {
    std::string content;
    for (int64_t i = 0; i < state.range(0); ++i)
        content += "${a";
    content += '}';
    expandTemplate(state, content, "");
}
BENCHMARK(BM_TemplateBraceRun)
    ->Arg(100'000)
    ->Arg(330'000)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_SkillFrontmatter(benchmark::State& state) {
    const int64_t keys = state.range(0);
    std::string text = "---\nname: big\ndescription: a skill with a large header\n";
    const size_t target = 1 << 20;
    const size_t perKey = target / static_cast<size_t>(keys);
    for (int64_t i = 0; i < keys; ++i) {
        std::string line = concat({"k", std::to_string(i), ": "});
        line.resize(std::max(perKey, line.size() + 2) - 1, 'v');
        text += line + "\n";
    }
    text += "---\nBody.\n";
    MemoryWatch memory;
    for (auto _ : state) {
        std::vector<SkillDiagnostic> diagnostics;
        auto skill = parseSkillFile(text, "/skills/big/SKILL.md", "/skills/big", diagnostics);
        benchmark::DoNotOptimize(skill);
    }
    state.counters["extra_mb"] = memory.extraMb();
    state.counters["input_mb"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_SkillFrontmatter)
    ->Arg(27'000)
    ->Arg(111'000)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_RpcNestedLine(benchmark::State& state) {
    const std::string line = R"({"type":"prompt","message":)" + std::string(20 << 20, '[');
    MemoryWatch memory;
    for (auto _ : state) {
        auto parsed = parseRpcCommandLine(line);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["extra_mb"] = memory.extraMb();
}
BENCHMARK(BM_RpcNestedLine)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// ---- The transcript search ------------------------------------------------------------------

constexpr const char* kAnswer =
    "The **cache** misses because `resolvePath()` walks the tree again.\n\n"
    "- keep the old value while the new one loads\n- drop it once the load finished\n";

struct LongTranscript {
    App app{systemIo(), [](std::string_view) {
            }};

    explicit LongTranscript(size_t entries) {
        app.terminal.width = 200;
        app.terminal.height = 60;
        for (size_t i = 0; i < entries; ++i) {
            if (i % 4 == 0) {
                std::string text;
                renderUserMarkdown(app.terminal, app.palette(),
                                   "Why does the lookup miss so often?", text);
                appendTranscriptLine(app.transcript, text,
                                     TranscriptItem::withSource(TranscriptItemKind::user,
                                                                "Why does the lookup miss?"));
            } else if (i % 4 == 1) {
                std::string text;
                renderMarkdownMessage(kAnswer, 200, text, app.renderOptions());
                appendTranscriptLine(
                    app.transcript, text,
                    TranscriptItem::withSource(TranscriptItemKind::assistant, kAnswer));
            } else {
                ToolItem item;
                item.running = false;
                item.name = "bash";
                item.arguments = R"({"command":"make test"})";
                item.result = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight";
                item.durationMs = 1234;
                app.transcript.toolItems.push_back(std::move(item));
                renderToolItem(app, app.transcript.toolItems.size() - 1);
            }
        }
        frame();
    }

    // What the screen composer does with the transcript in one frame.
    void frame() REQUIRES(app.loopThread) {
        redrawQueuedToolItems(app, kFrameRedrawBudgetNs);
        std::vector<std::string> out;
        renderTranscriptEntries(app, out, 50);
        if (app.navigation.search.isOpen)
            updateTranscriptSearch(app, app.navigation.search);
    }
    void openWith(std::string query) REQUIRES(app.loopThread) {
        openTranscriptSearch(app.navigation.search);
        app.navigation.search.query.cursor = query.size();
        app.navigation.search.query.text = std::move(query);
        app.navigation.search.anchorRow = app.navigation.scroll.offset;
    }
};

// The frame that answers the first letter; `complete_ms` is the time the frames after it take
// until every entry was searched (frames that come every 33 ms while nothing is typed).
void BM_SearchFirstLetter(benchmark::State& state) {
    LongTranscript t(static_cast<size_t>(state.range(0)));
    ThreadRoleScope loop(t.app.loopThread);
    MemoryWatch memory;
    double completeMs = 0;
    for (auto _ : state) {
        t.openWith("e");
        t.frame();
        state.PauseTiming();
        const double start = processCpuMs();
        while (transcriptSearchPending(t.app.navigation.search))
            t.frame();
        completeMs += processCpuMs() - start;
        state.ResumeTiming();
    }
    state.counters["extra_mb"] = memory.extraMb();
    state.counters["matches"] = static_cast<double>(t.app.navigation.search.matches.size());
    state.counters["complete_cpu_ms"] = completeMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SearchFirstLetter)
    ->Arg(12'000)
    ->Arg(50'000)
    ->Iterations(3)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// The key and the frame that follows it; `complete_ms` is the CPU time of the frames after it
// until every block is drawn again and searched.
void BM_SearchToggleTools(benchmark::State& state) {
    LongTranscript t(static_cast<size_t>(state.range(0)));
    ThreadRoleScope loop(t.app.loopThread);
    t.openWith("e");
    t.frame();
    while (transcriptSearchPending(t.app.navigation.search))
        t.frame();
    bool expanded = false;
    MemoryWatch memory;
    double completeMs = 0;
    for (auto _ : state) {
        expanded = !expanded;
        setToolsExpanded(t.app, expanded);
        t.frame();
        state.PauseTiming();
        const double start = processCpuMs();
        while (!t.app.render.staleToolItems.empty() ||
               transcriptSearchPending(t.app.navigation.search))
            t.frame();
        completeMs += processCpuMs() - start;
        state.ResumeTiming();
    }
    state.counters["extra_mb"] = memory.extraMb();
    state.counters["complete_cpu_ms"] = completeMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SearchToggleTools)
    ->Arg(12'000)
    ->Arg(50'000)
    ->Iterations(4)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// ctrl+o with the search closed: what the toggle costs on its own.
void BM_ToggleTools(benchmark::State& state) {
    LongTranscript t(static_cast<size_t>(state.range(0)));
    ThreadRoleScope loop(t.app.loopThread);
    bool expanded = false;
    double completeMs = 0;
    double keyMs = 0;
    for (auto _ : state) {
        expanded = !expanded;
        const double k0 = processCpuMs();
        setToolsExpanded(t.app, expanded);
        keyMs += processCpuMs() - k0;
        t.frame();
        state.PauseTiming();
        const double start = processCpuMs();
        while (!t.app.render.staleToolItems.empty())
            t.frame();
        completeMs += processCpuMs() - start;
        state.ResumeTiming();
    }
    state.counters["complete_cpu_ms"] = completeMs / static_cast<double>(state.iterations());
    state.counters["key_ms"] = keyMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ToggleTools)
    ->Arg(50'000)
    ->Iterations(4)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// ---- Start-up -------------------------------------------------------------------------------

void BM_DeepWorkingDirectory(benchmark::State& state) {
    std::string deep = "/work";
    for (int i = 0; i < 300; ++i)
        deep += "/level";
    const TrustStore store = initTrustStore("/nonexistent-agent-dir");
    bool resolved = false;
    for (auto _ : state) {
        auto absolute = resolveAbsolutePath(deep);
        resolved = absolute.has_value();
        benchmark::DoNotOptimize(lookupTrustDecision(store, deep));
    }
    state.counters["resolved"] = resolved ? 1 : 0;
}
BENCHMARK(BM_DeepWorkingDirectory)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace vesk
