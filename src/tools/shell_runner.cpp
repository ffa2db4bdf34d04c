#include "tools/shell_runner.h"

#include "platform/files.h"
#include "platform/process.h"

#include <cmath>

namespace vesk {

const ShellSpec& defaultShellSpec() {
    static const ShellSpec spec = [] {
        if (isRegularFile("/bin/bash"))
            return ShellSpec{"/bin/bash", {"-c"}};
        return ShellSpec{"/bin/sh", {"-c"}};
    }();
    return spec;
}

namespace {

// Seconds to whole nanoseconds, cut toward zero; beyond the 64-bit range means "never".
std::optional<int64_t> deadlineNs(std::optional<double> seconds) {
    if (!seconds || std::isnan(*seconds))
        return std::nullopt;
    double ns = std::trunc(*seconds * 1e9);
    if (ns >= 9.2e18)
        return std::nullopt;
    if (ns <= -9.2e18)
        return 0;
    return static_cast<int64_t>(ns);
}

} // namespace

Result<ShellRunResult> spawnShellProcess(const ShellSpec& shell, std::string_view command,
                                         const ShellRunOptions& options, std::string& output) {
    output.clear();
    ProcessSpec spec;
    spec.argv.push_back(shell.program);
    spec.argv.insert(spec.argv.end(), shell.leadingArgs.begin(), shell.leadingArgs.end());
    spec.argv.emplace_back(command);
    spec.mergeStderr = true;
    spec.timeoutNs = deadlineNs(options.timeoutSeconds);
    spec.isAborted = options.isAborted;
    if (options.onChunk)
        spec.onChunk = [&](ProcessStream, std::string_view chunk) {
            options.onChunk(chunk);
        };

    auto run = runProcess(spec);
    if (!run)
        return fail(run.error());
    output = std::move(run->out);
    ShellRunResult result;
    result.timedOut = run->timedOut;
    result.aborted = run->aborted;
    if (!run->stopped) {
        result.exitCode = run->exitCode;
        result.signal = run->signal;
    }
    return result;
}

} // namespace vesk
