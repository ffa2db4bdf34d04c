/*
 * Builds the argument list as shell program, its leading arguments, then the command, merges
 * stderr into stdout and hands everything to runProcess. With a spill bound, output is gathered
 * through the chunk callback rather than the runner's buffer, so `output` keeps only a tail. The
 * process outcome is then mapped onto a ShellRunResult.
 */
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
    // 9.2e18 lies just under the int64 maximum (about 9.22e18), so the cast below cannot overflow;
    // positive infinity also lands here.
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
    spec.exitGraceMs = kShellExitGraceMs;
    spec.timeoutNs = deadlineNs(options.timeoutSeconds);
    spec.isAborted = options.isAborted;
    if (options.spill) {
        // The runner's own buffer stays empty; this one keeps only the tail.
        spec.stdoutLimit = 0;
        const auto& bound = *options.spill;
        spec.onChunk = [&](ProcessStream, std::string_view chunk) {
            output.append(chunk);
            // Trimming needs both thresholds passed: with highWaterBytes 1000 and keepBytes 200,
            // an 1100-byte buffer sends its first 900 bytes to spill and keeps 200.
            if (output.size() > bound.highWaterBytes && output.size() > bound.keepBytes) {
                size_t older = output.size() - bound.keepBytes;
                if (bound.spill)
                    bound.spill(std::string_view(output).substr(0, older));
                output.erase(0, older);
            }
            if (options.onChunk)
                options.onChunk(chunk);
        };
    } else if (options.onChunk) {
        spec.onChunk = [&](ProcessStream, std::string_view chunk) {
            options.onChunk(chunk);
        };
    }

    auto run = runProcess(spec);
    if (!run)
        return fail(run.error());
    if (!options.spill)
        output = std::move(run->out);
    ShellRunResult result;
    result.timedOut = run->timedOut;
    result.aborted = run->aborted;
    // When the runner stopped the child, exit code and signal stay absent, so only timedOut and
    // aborted describe the end.
    if (!run->stopped) {
        result.exitCode = run->exitCode;
        result.signal = run->signal;
    }
    return result;
}

} // namespace vesk
