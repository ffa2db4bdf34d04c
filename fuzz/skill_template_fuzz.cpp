// Skill files and prompt templates: the frontmatter reader, the skill file check, and the
// expansion of "/name arguments". The input is cut at its first record separator (0x1E): a file's
// text, then what the user typed after "/t ".
// - the skill header reader and the template reader agree where the body starts (two readers of
//   one format), and the body is the end of the text;
// - a skill read from the file has a name and a description;
// - expanding text that is not "/" and a template's name gives the text back; arguments without
//   quotes or blanks split into themselves;
// - no reader takes more than a second of processor time on one input: the inputs are at most a
//   few kilobytes, so that only happens when some work grows faster than the input (libFuzzer's
//   own time-out is far longer).
#include "resources/frontmatter.h"
#include "resources/prompt_templates.h"
#include "resources/skills.h"
#include "resources/template_expansion.h"

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "skill and template fault: %s\n", what);
    __builtin_trap();
}

// The processor time this thread has used: a machine under load stretches the time on the wall
// clock, not this.
std::chrono::nanoseconds threadTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The part of this thread's processor time spent in the kernel: page faults, and the reclaim and
// compaction a fault may wait for when memory is short, are charged to the thread that faulted.
std::chrono::microseconds threadSystemTime() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_stime.tv_usec);
}

// Runs `work` and fails when it took longer than a second of processor time.
template <typename Fn> auto timed(const char* what, Fn&& work) {
    const auto start = threadTime();
    const auto startInKernel = threadSystemTime();
    auto result = work();
    if (const auto took = threadTime() - start; took > std::chrono::seconds(1)) {
        // Whether the parsers or the kernel used the time tells a slow path from a machine short
        // of memory.
        const auto inKernel = threadSystemTime() - startInKernel;
        std::fprintf(stderr, "%s took more than a second (%lld ms, %lld ms of it in the kernel)\n",
                     what,
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(inKernel).count()));
        fault("super-linear work");
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\x1e');
    const std::string_view file = input.substr(0, cut);
    const std::string_view typed =
        cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    const Frontmatter header = timed("the frontmatter", [&] { return parseFrontmatter(file); });
    if (!file.ends_with(header.body))
        fault("the body is not the end of the text");
    const std::string_view content = templateContent(file);
    if (content != header.body)
        fault("the skill and template readers disagree where the body starts");

    std::vector<SkillDiagnostic> diagnostics;
    const auto skill = timed("the skill file", [&] {
        return parseSkillFile(file, "/skills/demo-skill/SKILL.md", "/skills/demo-skill",
                              diagnostics);
    });
    if (skill && (skill->name.empty() || skill->description.empty()))
        fault("a skill without a name or a description");

    const std::vector<PromptTemplate> templates = {
        {"t", std::string(content), templateDescription(content), "u"}};
    const std::string text = "/t " + std::string(typed);
    const auto expanded =
        timed("the expansion", [&] { return expandPromptTemplate(text, templates); });
    (void)expanded;
    const auto untouched =
        timed("a text without a template", [&] { return expandPromptTemplate(typed, {}); });
    if (untouched && *untouched != typed)
        fault("a text naming no template was changed");

    const auto words = timed("the arguments", [&] { return splitTemplateArguments(typed); });
    if (typed.find_first_of("\"' \t\r\n") == std::string_view::npos &&
        (typed.empty() ? !words.empty() : words != std::vector<std::string>{std::string(typed)}))
        fault("a plain word is not its own argument");
    return 0;
}
