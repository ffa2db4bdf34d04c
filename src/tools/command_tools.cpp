#include "tools/command_tools.h"

#include "platform/process.h"

#include <mutex>

namespace vesk {
namespace {

constexpr size_t kStdoutHeld = 4096;
constexpr size_t kStderrHeld = 1024;

struct ConfigStore {
    std::mutex mutex; // guards list; leaf lock
    std::shared_ptr<const std::vector<CommandToolConfig>> list =
        std::make_shared<const std::vector<CommandToolConfig>>();
};

ConfigStore& store() {
    static ConfigStore s;
    return s;
}

std::string quotedName(std::string_view name) {
    std::string s = "command tool '";
    s += name;
    s += "'";
    return s;
}

} // namespace

void setCommandToolConfigs(std::vector<CommandToolConfig> configs) {
    auto list = std::make_shared<const std::vector<CommandToolConfig>>(std::move(configs));
    std::lock_guard lock(store().mutex);
    store().list = std::move(list);
}

std::shared_ptr<const std::vector<CommandToolConfig>> commandToolConfigs() {
    std::lock_guard lock(store().mutex);
    return store().list;
}

ToolDefinition commandToolDefinition(const CommandToolConfig& config) {
    ToolDefinition d;
    d.name = config.name;
    d.description = config.description;
    d.parameters = config.schema;
    d.execute = runCommandTool;
    d.exposure = "direct";
    d.active = true;
    return d;
}

ToolResult runCommandToolConfig(const CommandToolConfig& config, std::string_view argumentsJson,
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
    r.isError = true;
    if (!run) {
        r.text = quotedName(config.name) + ": spawn failed";
        return r;
    }
    if (run->timedOut) {
        // Stopped at the time limit: said as such, not as a failed wait.
        r.text = quotedName(config.name) + ": timed out after " +
                 std::to_string(timeLimitNs / 1'000'000'000) + " seconds";
        return r;
    }
    if (run->stopped || (!run->exitCode && !run->signal)) {
        r.text = "command tool: wait failed";
        return r;
    }
    if (run->exitCode && *run->exitCode == 0) {
        r.text = std::move(run->out);
        r.isError = false;
        return r;
    }
    std::string code = run->exitCode ? std::to_string(*run->exitCode) : "-3";
    if (run->signal)
        code += " (signal " + std::to_string(*run->signal) + ")";
    r.text = quotedName(config.name) + " exited " + code + "\nstdout: " + run->out +
             "\nstderr: " + run->err;
    return r;
}

void runCommandTool(ToolResult& out, const ToolDefinition& definition,
                    std::string_view argumentsJson, const ToolContext& context) {
    auto list = commandToolConfigs();
    for (const auto& config : *list) {
        if (config.name == definition.name) {
            out = runCommandToolConfig(config, argumentsJson, context.cwd);
            return;
        }
    }
    out = ToolResult{};
    out.text = "command tool definition vanished";
    out.isError = true;
}

} // namespace vesk
