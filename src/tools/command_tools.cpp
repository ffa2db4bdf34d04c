/*
 * Turns a command-tool entry into a tool definition and runs one call of it as a child process.
 * The execute lambda holds the entry by value and hands the call's arguments JSON and the
 * context's working directory to runCommandTool. That spawns /bin/sh -c with the JSON on stdin and
 * limits the captured output.
 */
#include "tools/command_tools.h"

#include "platform/process.h"

namespace vesk {
namespace {

// Limits given to the process spec for stdout and stderr.
constexpr size_t kStdoutHeld = 4096;
constexpr size_t kStderrHeld = 1024;

std::string quotedName(std::string_view name) {
    std::string s = "command tool '";
    s += name;
    s += "'";
    return s;
}

} // namespace

ToolDefinition commandToolDefinition(const CommandToolConfig& config) {
    ToolDefinition d;
    d.name = config.name;
    d.description = config.description;
    d.parameters = config.schema;
    d.execute = [config](ToolResult& out, const ToolDefinition&, std::string_view argumentsJson,
                         const ToolContext& context) {
        out = runCommandTool(config, argumentsJson, context.cwd);
    };
    d.exposure = "direct";
    d.active = true;
    return d;
}

ToolResult runCommandTool(const CommandToolConfig& config, std::string_view argumentsJson,
                          std::string_view cwd, int64_t timeLimitNs) {
    ToolResult r;
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", config.command};
    if (!cwd.empty())
        spec.cwd = std::string(cwd);
    spec.stdinData = std::string(argumentsJson);
    spec.stdoutLimit = kStdoutHeld;
    spec.stderrLimit = kStderrHeld;
    spec.timeoutNs = timeLimitNs;
    auto run = runProcess(spec);
    // Set first so every early return reports an error; only a zero exit code clears it.
    r.isError = true;
    if (!run) {
        r.text = quotedName(config.name) + ": spawn failed";
        return r;
    }
    // Whole seconds by integer division: the default limit reads "120 seconds", and a
    // 1'500'000'000 ns limit reads "1".
    if (run->timedOut) {
        // Stopped at the time limit: said as such, not as a failed wait.
        r.text = quotedName(config.name) + ": timed out after " +
                 std::to_string(timeLimitNs / 1'000'000'000) + " seconds";
        return r;
    }
    // A stopped child, or one with neither an exit code nor a signal, has no outcome to report.
    if (run->stopped || (!run->exitCode && !run->signal)) {
        r.text = "command tool: wait failed";
        return r;
    }
    if (run->exitCode && *run->exitCode == 0) {
        r.text = std::move(run->out);
        r.isError = false;
        return r;
    }
    // A signal without an exit code prints "-3" as the code, so signal 9 reads "exited -3 (signal
    // 9)".
    std::string code = run->exitCode ? std::to_string(*run->exitCode) : "-3";
    if (run->signal)
        code += " (signal " + std::to_string(*run->signal) + ")";
    r.text = quotedName(config.name) + " exited " + code + "\nstdout: " + run->out +
             "\nstderr: " + run->err;
    return r;
}

} // namespace vesk
