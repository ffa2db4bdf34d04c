// The prompt editor and its completion under load. Targets: a keystroke in a 5,000-line prompt
// (the edit, the layout the next render needs, the cursor cell and the completion update) below
// 200 µs; a 1 MB paste below 50 ms; fuzzy-filtering 700 model names and 5,000 file paths on
// each keystroke of a query.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "widgets/editor/editor_keys.h"
#include "widgets/editor/editor_layout.h"
#include "widgets/overlays/autocomplete.h"
#include "widgets/overlays/fuzzy.h"

namespace vesk {
namespace {

// Joins `lines` sample lines by cycling through the five below, so every fifth line is blank and
// every fifth is the long one that wraps at 80 columns; for example, prose(3) gives the first
// sample, a newline, the second, a newline and an empty line.
std::string prose(size_t lines) {
    static const char* const kLines[] = {
        "The loader rebuilds the entry from disk when it is stale, and the caller sees it.",
        "- check the key before the lookup; keep the old value while the new one loads",
        "",
        "    if (auto it = cache.find(key); it != cache.end()) return it->second;",
        ("A longer line that certainly wraps at eighty columns because it goes on and on about "
         "the cache, the walker, the renderer and the reasons each of them is slow today."),
    };
    std::string out;
    for (size_t i = 0; i < lines; ++i) {
        // The newline goes before every line but the first, so the text has lines - 1 newlines and
        // no trailing one.
        if (i)
            out += '\n';
        out += kLines[i % std::size(kLines)];
    }
    return out;
}

void BM_KeystrokeIn5000LinePrompt(benchmark::State& state) {
    PromptEditor editor;
    editorSetText(editor, prose(5000));
    editor.cursorLine = 2500;
    editor.cursorCol = 0;
    OverlayLists lists;
    CompletionState completion;
    CompletionContext context{editor, lists, completion, {}, "/nonexistent"};
    (void)layoutEditorRows(editor, 80);
    updateSlashCompletions(context);
    size_t k = 0;
    for (auto _ : state) {
        // k++ % 26 binds before the addition, so the keys cycle a, b, …, z, a and each iteration
        // feeds exactly one letter.
        editorHandleKey(editor, KeyEvent::key(static_cast<char>('a' + k++ % 26)));
        updateSlashCompletions(context);
        // DoNotOptimize on both results keeps the layout and cursor computations from being
        // dropped as unused.
        benchmark::DoNotOptimize(layoutEditorRows(editor, 80).size());
        benchmark::DoNotOptimize(editorCursorCell(editor, 80));
    }
}
BENCHMARK(BM_KeystrokeIn5000LinePrompt)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_Paste1MB(benchmark::State& state) {
    // 12,000 sample lines come to about 1 MB, since the five samples average roughly 80 bytes a
    // line.
    const std::string text = prose(12000);
    for (auto _ : state) {
        // A fresh editor each iteration makes every paste go into an empty prompt instead of one
        // that grows from run to run.
        PromptEditor editor;
        editorPasteText(editor, text);
        benchmark::DoNotOptimize(layoutEditorRows(editor, 80).size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Paste1MB)->Unit(benchmark::kMillisecond);

// The provider changes fastest and the family every seven names, and the trailing i keeps every
// name unique; for example, i = 8 gives "openai/gpt-8.3-preview-8".
std::vector<std::string> modelNames() {
    static const char* const kProviders[] = {"anthropic", "openai", "google", "openrouter",
                                             "groq",      "mistral", "xai"};
    static const char* const kFamilies[] = {"claude-sonnet", "gpt", "gemini-pro", "llama",
                                            "mixtral",       "grok", "qwen-coder"};
    std::vector<std::string> out;
    for (size_t i = 0; out.size() < 700; ++i)
        out.push_back(std::string(kProviders[i % 7]) + "/" + kFamilies[(i / 7) % 7] + "-" +
                      std::to_string(i % 13) + "." + std::to_string(i % 5) + "-preview-" +
                      std::to_string(i));
    return out;
}

// Folders cycle every six paths, and each third path is a header; for example, i = 0 gives
// "src/agent/file_0.h" and i = 1 gives "src/widgets/editor/file_1.cpp".
std::vector<std::string> filePaths() {
    static const char* const kFolders[] = {"src/agent", "src/widgets/editor", "tests/support",
                                           "bench", "docs/design", "third_party/json/include"};
    std::vector<std::string> out;
    for (size_t i = 0; out.size() < 5000; ++i)
        out.push_back(std::string(kFolders[i % 6]) + "/file_" + std::to_string(i) +
                      (i % 3 ? ".cpp" : ".h"));
    return out;
}

// One iteration: the query typed one character at a time, filtered after each.
void filterAsTyped(benchmark::State& state, const std::vector<std::string>& owned,
                   std::string_view query) {
    // The views are built once, outside the timing; they point into `owned`, which must stay alive
    // for the whole run.
    const std::vector<std::string_view> names(owned.begin(), owned.end());
    // Every prefix is filtered in turn, so the query "son4" costs four filter calls per iteration.
    for (auto _ : state)
        for (size_t n = 1; n <= query.size(); ++n)
            benchmark::DoNotOptimize(fuzzyFilterRows(query.substr(0, n), names).size());
    // The query length per iteration, taken as a rate and then inverted, turns the iteration time
    // into the time per typed character.
    state.counters["per_key_us"] = benchmark::Counter(
        static_cast<double>(query.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(filterAsTyped, models_700, modelNames(), "son4")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(filterAsTyped, paths_5000, filePaths(), "wided")
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace vesk
