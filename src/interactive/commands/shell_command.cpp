#include "interactive/commands/shell_command.h"

#include <mutex>

#include "agent/agent.h"
#include "base/text.h"
#include "platform/io.h"
#include "render/styled_text.h"
#include "session/session_messages.h"
#include "platform/files.h"
#include "tools/bash_tool.h"
#include "tools/shell_runner.h"
#include "views/app.h"
#include "views/screen.h"

namespace vesk {

namespace {

constexpr size_t kShownLines = 20;
constexpr size_t kShownLineBytes = 200;
constexpr double kBangTimeoutSeconds = 30.0;

void addNote(App& app, std::string text) REQUIRES(app.loopThread) {
    appendTranscriptLine(app, std::move(text), TranscriptItem{});
}

bool busyNow(App& app) EXCLUDES(app.uiLock) REQUIRES(app.loopThread) {
    if (app.compactionRunning)
        return true;
    UiLockHold lock(app.uiLock);
    return app.busy;
}

} // namespace

std::optional<std::string> runInputHooks(const HookListenerList& listeners,
                                         const HookInvocation& invocation) {
    return listeners.run(invocation);
}

void showHookBlocked(App& app) EXCLUDES(app.uiLock) REQUIRES(app.loopThread) {
    addNote(app, "input blocked by hook");
}

bool inputBlockedByHooks(App& app, std::string_view text) EXCLUDES(app.uiLock)
    REQUIRES(app.loopThread) {
    if (!app.agent || app.agent->hookListeners.listeners.empty())
        return false;
    HookInvocation invocation;
    invocation.name = text;
    invocation.event = HookEvent::Input;
    if (!runInputHooks(app.agent->hookListeners, invocation))
        return false;
    showHookBlocked(app);
    requestRender(app);
    return true;
}

std::optional<BangPrompt> parseBangPrompt(std::string_view text) {
    if (!text.starts_with('!'))
        return std::nullopt;
    BangPrompt prompt;
    prompt.excluded = text.starts_with("!!");
    prompt.command = trimSpacesTabs(text.substr(prompt.excluded ? 2 : 1));
    return prompt;
}

bool handleBangPrompt(App& app, std::string_view text) EXCLUDES(app.uiLock)
    REQUIRES(app.loopThread) {
    const std::optional<BangPrompt> prompt = parseBangPrompt(text);
    if (!prompt)
        return false;
    if (!prompt->command.empty())
        runBangCommand(app, prompt->command, prompt->excluded);
    requestRender(app);
    return true;
}

double bangCommandTimeoutSeconds(const Io& io) {
    constexpr int64_t kMaxMs = 3'600'000;
    const std::optional<std::string> text = getEnvOwned(io, "VESK_BANG_TIMEOUT_MS");
    if (!text || text->empty())
        return kBangTimeoutSeconds;
    int64_t ms = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return kBangTimeoutSeconds;
        ms = ms * 10 + (c - '0');
        if (ms > kMaxMs)
            return kBangTimeoutSeconds;
    }
    return static_cast<double>(ms) / 1000.0;
}

void runBangCommand(App& app, std::string_view command, bool excluded) EXCLUDES(app.uiLock)
    REQUIRES(app.loopThread) {
    if (busyNow(app)) {
        addNote(app, "A bash command is already running. Press Esc to cancel it first.");
        return;
    }
    ShellRunOptions options;
    options.timeoutSeconds = bangCommandTimeoutSeconds(app.io);
    // An endless printer ("!yes") must not take all memory and then the model's whole context:
    // past what memory holds, it is cut as the bash tool's answer is.
    auto captured = runShellCapturingOutput(defaultShellSpec(), command, std::move(options),
                                            *app.project.scratchFolder, OutputCut::WhenSpilled);
    if (!captured) {
        addNote(app, "failed to spawn shell");
        return;
    }
    const ShellRunResult* run = &captured->run;
    std::string output = std::move(*captured).recorded();
    std::optional<int32_t> status;
    if (run->timedOut) {
        output += "\n[timed out after 30s]";
    } else if (run->exitCode) {
        status = *run->exitCode;
    } else if (run->signal) {
        // Killed by a signal it did not get from us (a crash, a kill from elsewhere): the code a
        // shell reports for it, so the block and the record never read as a clean exit.
        status = 128 + *run->signal;
    }
    renderBangResult(app, command, output, status, excluded);
    if (app.agent)
        recordBashExecution(*app.agent, command, output, status, excluded);
}

std::string formatExitStatus(int32_t code) {
    return "\x1b[31m  exited " + std::to_string(code) + "\x1b[0m\n";
}

std::string formatBangResult(std::string_view command, std::string_view output,
                             std::optional<int32_t> exitStatus, bool excluded) {
    std::string out = "\x1b[2m[";
    out += excluded ? "bash (excluded)" : "bash";
    out += "] $ ";
    out += revealControls(command);
    out += "\x1b[0m\n";
    if (output.empty()) {
        out += "\x1b[2m  (no output)\x1b[0m\n";
    } else {
        // Line by line, so that a broken escape sequence on one line cannot swallow the next.
        size_t start = 0;
        for (size_t shown = 0;; ++shown) {
            const size_t end = output.find('\n', start);
            if (shown == kShownLines) {
                out += "\x1b[2m…\x1b[0m\n";
                break;
            }
            const std::string_view line = output.substr(
                start, end == std::string_view::npos ? output.size() - start : end - start);
            std::string clean = sanitizeTerminalText(line);
            if (clean.size() > kShownLineBytes)
                clean.resize(kShownLineBytes);
            out += "  \x1b[2m";
            out += clean;
            out += "\x1b[0m\n";
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
    }
    if (exitStatus && *exitStatus != 0)
        out += formatExitStatus(*exitStatus);
    return out;
}

void renderBangResult(App& app, std::string_view command, std::string_view output,
                      std::optional<int32_t> exitStatus, bool excluded) REQUIRES(app.loopThread) {
    addNote(app, formatBangResult(command, output, exitStatus, excluded));
}

} // namespace vesk
