// The command line: the input is the argument list, cut at NUL bytes (the first argument is the
// program). Whatever the arguments:
// - the prompt is the first argument that is neither an option, nor the value of one, nor an
//   "@file", and its index is where it stood;
// - every attachment is an argument after its "@", in order;
// - a prompt that looks like an option stands after "--";
// - a run ends with Done only for --help or --version, and fails only when an argument looks like
//   an option (a bad one, or one whose value is bad or missing) or two could be the prompt;
// - the same arguments parse to the same options again.
// What the parser prints (help, version, warnings) goes to the null device.
#include "app/command_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace vesk;

int savedStderr = -1;
int savedStdout = -1;

[[noreturn]] void fault(const char* what) {
    if (savedStderr >= 0)
        ::dup2(savedStderr, 2);
    if (savedStdout >= 0)
        ::dup2(savedStdout, 1);
    std::fprintf(stderr, "command line fault: %s\n", what);
    __builtin_trap();
}

bool sameOptions(const CommandLineOptions& a, const CommandLineOptions& b) {
    return a.print == b.print && a.jsonMode == b.jsonMode && a.rpcMode == b.rpcMode &&
           a.modelRef == b.modelRef && a.thinkingLevel == b.thinkingLevel &&
           a.sessionRef == b.sessionRef && a.cwd == b.cwd && a.prompt == b.prompt &&
           a.promptIndex == b.promptIndex && a.attachmentPaths == b.attachmentPaths &&
           a.tools == b.tools && a.approve == b.approve && a.sessionDir == b.sessionDir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> args = {"vesk"};
    while (!text.empty()) {
        const size_t nul = text.find('\0');
        args.push_back(text.substr(0, nul));
        text = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    }

    if (savedStderr < 0) {
        savedStderr = ::dup(2);
        savedStdout = ::dup(1);
    }
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, 2);
    ::dup2(devNull, 1);
    ::close(devNull);
    CommandLineOptions options;
    const auto outcome = parseCommandLine(args, options);
    CommandLineOptions again;
    const auto second = parseCommandLine(args, again);
    ::dup2(savedStderr, 2);
    ::dup2(savedStdout, 1);

    bool helpOrVersion = false;
    bool optionLike = false;
    size_t promptLike = 0;
    size_t dashDash = args.size();
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h" || args[i] == "--version")
            helpOrVersion = true;
        if (args[i] == "--" && dashDash == args.size())
            dashDash = i;
        if (!args[i].empty() && args[i].front() == '-')
            optionLike = true;
        else if (!(args[i].size() > 1 && args[i].front() == '@'))
            ++promptLike;
    }
    if (outcome.has_value() != second.has_value() || (outcome && second && *outcome != *second) ||
        !sameOptions(options, again))
        fault("the same arguments parsed differently");
    if (!outcome) {
        if (!optionLike && promptLike < 2)
            fault("failed without an option or a second prompt");
        return 0;
    }
    if (*outcome == CommandLineOutcome::Done) {
        if (!helpOrVersion)
            fault("done without --help or --version");
        return 0;
    }
    if (options.prompt) {
        if (options.promptIndex == 0 || options.promptIndex >= args.size() ||
            args[options.promptIndex] != *options.prompt)
            fault("the prompt's index");
        if (options.prompt->size() > 1 && options.prompt->front() == '@')
            fault("an attachment taken for the prompt");
        if (!options.prompt->empty() && options.prompt->front() == '-' &&
            options.promptIndex < dashDash)
            fault("an option taken for the prompt");
    }
    size_t next = 1;
    for (const std::string& path : options.attachmentPaths) {
        while (next < args.size() && !(args[next].starts_with('@') && args[next].substr(1) == path))
            ++next;
        if (next == args.size())
            fault("an attachment that is no argument");
        ++next;
    }
    return 0;
}
