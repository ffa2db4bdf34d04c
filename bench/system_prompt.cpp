// The start-up's resource work at the size of a large setup: a working directory 12 levels deep
// with an AGENTS.md at every level, 500 skills in nested folders and 200 prompt templates. Each
// iteration builds the system prompt (skills loaded and rendered, instruction files collected)
// and expands one template, as start-up does. BM_FirstAssembly is the first assembly of the
// process, without a file cache, so it lists, opens and reads every file (its tree was just
// written, so the page cache is warm, but nothing else of the process is); bench/system_prompt.sh
// reports it over several fresh processes. BM_WarmAssembly is a long-lived owner rebuilding: it
// keeps a resource file cache, so every folder is listed and every file looked at again, but
// unchanged skill and template files are not read again. Targets: warm loop under 5 ms, first
// assembly under 20 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/system_prompt.h"
#include "platform/files.h"
#include "resources/prompt_templates.h"
#include "resources/template_expansion.h"

namespace vesk {
namespace {

constexpr int kDepth = 12;
constexpr int kSkillGroups = 25;
constexpr int kSkillsPerGroup = 20;
constexpr int kTemplates = 200;

struct BenchTree {
    std::string root = tempDirectory() + "/vesk-bench-prompt-" + std::to_string(::getpid());
    std::string agentDir = root + "/agent";
    std::string cwd = root;

    static void put(const std::string& path, std::string_view text) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        (void)writeFileAtomic(path, text);
    }

    BenchTree() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        std::string rules(2'000, 'r');
        for (int level = 1; level <= kDepth; ++level) {
            cwd += "/level" + std::to_string(level);
            put(cwd + "/AGENTS.md", "# Rules of level " + std::to_string(level) + "\n" + rules);
        }
        for (int g = 0; g < kSkillGroups; ++g)
            for (int s = 0; s < kSkillsPerGroup; ++s) {
                std::string name = "skill-" + std::to_string(g) + "-" + std::to_string(s);
                put(agentDir + "/skills/group" + std::to_string(g) + "/" + name + "/SKILL.md",
                    "---\nname: " + name + "\ndescription: Does task " + name +
                        " when the user asks for it\n---\n# " + name + "\n" +
                        std::string(1'500, 's') + "\n");
            }
        for (int t = 0; t < kTemplates; ++t)
            put(agentDir + "/prompts/tmpl" + std::to_string(t) + ".md",
                "---\ndescription: template " + std::to_string(t) +
                    "\n---\nReview $1 with care, then ${2:-stop} and report $@.\n" +
                    std::string(500, 't') + "\n");
    }
    ~BenchTree() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
} tree;

// One start-up's worth: the system prompt and the expansion of the initial prompt.
size_t assembleOnce(ResourceFileCache* files) {
    SystemPromptRequest request;
    request.cwd = tree.cwd;
    request.agentDir = tree.agentDir;
    request.activeTools = {{"read", "Read a file"}, {"bash", "Run a command"}};
    request.files = files;
    auto prompt = prepareSystemPrompt(request);
    auto templates = loadPromptTemplates(tree.agentDir, tree.cwd, false, files);
    auto expanded = expandPromptTemplate("/tmpl150 \"a b\" go", templates);
    return (prompt ? prompt->size() : 0) + (expanded ? expanded->size() : 0);
}

void BM_FirstAssembly(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(assembleOnce(nullptr));
}
// Registered first, so it is the process's first assembly.
BENCHMARK(BM_FirstAssembly)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

void BM_WarmAssembly(benchmark::State& state) {
    ResourceFileCache files;
    for (auto _ : state)
        benchmark::DoNotOptimize(assembleOnce(&files));
    state.counters["files_read"] = benchmark::Counter(
        static_cast<double>(files.misses()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WarmAssembly)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vesk
