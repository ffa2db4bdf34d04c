// The find and ls tools on a tree of 200,000 files in 20,000 folders, a fifth of them in folders
// the tools pass over (node_modules, .git), as a large repository with its dependencies checked
// out looks. bench/find.sh runs the same walks with GNU find for comparison and measures memory.
// The tree is made once in $VESK_FIND_TREE (kept) or in a temporary folder (removed at exit).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "tools/find_tool.h"
#include "tools/ls_tool.h"

namespace vesk {
namespace {

constexpr int kFolders = 20'000;
constexpr int kFilesPerFolder = 10;

// The folders, parents first: .git with its object folders, node_modules with its packages, then
// packages of sources with fifteen modules each.
std::vector<std::string> treeFolders() {
    std::vector<std::string> folders{".git", ".git/objects"};
    char hex[3];
    for (int i = 0; i < 256; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", i);
        folders.push_back(".git/objects/" + std::string(hex));
    }
    folders.push_back("node_modules");
    for (int lib = 0; lib < 499; ++lib) {
        std::string base = "node_modules/lib" + std::to_string(lib);
        folders.push_back(base);
        for (int d = 0; d < 7; ++d)
            folders.push_back(base + "/d" + std::to_string(d));
    }
    folders.push_back("src");
    for (int p = 0; static_cast<int>(folders.size()) < kFolders; ++p) {
        std::string base = "src/p" + std::to_string(p);
        folders.push_back(base);
        for (int m = 0; m < 15 && static_cast<int>(folders.size()) < kFolders; ++m)
            folders.push_back(base + "/m" + std::to_string(m));
    }
    return folders;
}

const char* const kExtensions[] = {".ts", ".js", ".json", ".md"};

void makeTree(const std::string& root) {
    for (const auto& folder : treeFolders()) {
        std::string dir = root + "/" + folder;
        std::filesystem::create_directories(dir);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            std::string path = dir + "/f" + std::to_string(f) + kExtensions[f % 4];
            FILE* file = std::fopen(path.c_str(), "w");
            if (file)
                std::fclose(file);
        }
    }
}

struct Tree {
    std::string root;
    bool keep = false;
    Tree() {
        if (const char* given = std::getenv("VESK_FIND_TREE")) {
            root = given;
            keep = true;
        } else {
            root = tempDirectory() + "/vesk-bench-find-" + std::to_string(::getpid());
        }
        if (!std::filesystem::exists(root + "/src"))
            makeTree(root);
    }
    ~Tree() {
        std::error_code ec;
        if (!keep)
            std::filesystem::remove_all(root, ec);
    }
};

const Tree& tree() {
    static Tree t;
    return t;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

void runFind(benchmark::State& state, const std::string& pattern, const std::string& limit) {
    const std::string args = "{\"pattern\":" + quoted(pattern) +
                             ",\"path\":" + quoted(tree().root) + ",\"limit\":" + limit + "}";
    ToolResult r;
    for (auto _ : state) {
        executeFind(r, makeFindTool(), args, ToolContext{});
        benchmark::DoNotOptimize(r.text.data());
    }
    state.counters["text_bytes"] = static_cast<double>(r.text.size());
    if (r.isError)
        state.SkipWithError(r.text.c_str());
}

// Every file is visited: GNU find -type f -name '*.md' with the skip list as -path exclusions.
void BM_FindWholeTreeByName(benchmark::State& state) {
    runFind(state, "*.md", "1000000000");
}
BENCHMARK(BM_FindWholeTreeByName)->Unit(benchmark::kMillisecond);

// A pattern with "/" matches relative paths.
void BM_FindWholeTreeByPath(benchmark::State& state) {
    runFind(state, "src/**/m3/*.ts", "1000000000");
}
BENCHMARK(BM_FindWholeTreeByPath)->Unit(benchmark::kMillisecond);

// Every file matches: 150,000 results, of which only the first 51,200 bytes are kept.
void BM_FindEverything(benchmark::State& state) {
    runFind(state, "*", "1000000000");
}
BENCHMARK(BM_FindEverything)->Unit(benchmark::kMillisecond);

// The default limit stops the walk early.
void BM_FindDefaultLimit(benchmark::State& state) {
    runFind(state, "*.ts", "1000");
}
BENCHMARK(BM_FindDefaultLimit)->Unit(benchmark::kMillisecond);

void runLs(benchmark::State& state, const std::string& sub) {
    const std::string args = "{\"path\":" + quoted(tree().root + "/" + sub) + ",\"limit\":1000000}";
    ToolResult r;
    for (auto _ : state) {
        executeLs(r, makeLsTool(), args, ToolContext{});
        benchmark::DoNotOptimize(r.text.data());
    }
    state.counters["text_bytes"] = static_cast<double>(r.text.size());
    if (r.isError)
        state.SkipWithError(r.text.c_str());
}

// The widest folder: about 1,250 package folders and 10 files.
void BM_LsWideFolder(benchmark::State& state) {
    runLs(state, "src");
}
BENCHMARK(BM_LsWideFolder)->Unit(benchmark::kMicrosecond);

void BM_LsNodeModules(benchmark::State& state) {
    runLs(state, "node_modules");
}
BENCHMARK(BM_LsNodeModules)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace vesk
