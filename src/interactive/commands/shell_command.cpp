#include "interactive/commands/shell_command.h"

#include <memory>
#include <mutex>

#include "agent/agent.h"
#include "base/text.h"
#include "interactive/busy_animation.h"
#include "interactive/interactive_loop.h"
#include "interactive/message_queues.h"
#include "platform/files.h"
#include "platform/io.h"
#include "render/styled_text.h"
#include "session/session_messages.h"
#include "tools/bash_tool.h"
#include "tools/shell_runner.h"
#include "views/app.h"
#include "views/screen.h"

namespace vesk {

namespace {

constexpr size_t kShownLines = 20;
constexpr size_t kShownLineBytes = 200;
constexpr double kBangTimeoutSeconds = 30.0;

void addNote(TranscriptModel& transcript, std::string text) {
    appendTranscriptLine(transcript, std::move(text), TranscriptItem{});
}

} // namespace

std::optional<std::string> runInputHooks(const HookListenerList& listeners,
                                         const HookInvocation& invocation) {
    return listeners.run(invocation);
}

void showHookBlocked(TranscriptModel& transcript) {
    addNote(transcript, "input blocked by hook");
}

bool inputBlockedByHooks(App& app, std::string_view text) {
    if (!app.agent)
        return false;
    {
        // Text is submitted at idle alone: the agent is the loop's.
        ThreadRoleScope owner(app.agent->owner);
        if (app.agent->hookListeners.listeners.empty())
            return false;
        HookInvocation invocation;
        invocation.name = text;
        invocation.event = HookEvent::Input;
        if (!runInputHooks(app.agent->hookListeners, invocation))
            return false;
    }
    showHookBlocked(app.transcript);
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

bool handleBangPrompt(InteractiveApp& ia, std::string_view text) {
    const std::optional<BangPrompt> prompt = parseBangPrompt(text);
    if (!prompt)
        return false;
    if (!prompt->command.empty())
        runBangCommand(ia, prompt->command, prompt->excluded);
    requestRender(ia.app);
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

namespace {

// What a command left: its output with the marks of how it was stopped, and its status. None of
// it when the shell could not be started.
struct BangOutcome {
    bool started = false;
    std::string output;
    std::optional<int32_t> status;
};

// On the run's thread: touches nothing of the loop's records.
BangOutcome runBangShell(const std::string& command, ShellRunOptions options,
                         ScratchFolder& folder) {
    // An endless printer ("!yes") must not take all memory and then the model's whole context:
    // past what memory holds, it is cut as the bash tool's answer is.
    auto captured = runShellCapturingOutput(defaultShellSpec(), command, std::move(options), folder,
                                            OutputCut::WhenSpilled);
    if (!captured)
        return {};
    const ShellRunResult run = captured->run;
    BangOutcome outcome{true, std::move(*captured).recorded(), std::nullopt};
    if (run.timedOut) {
        outcome.output += "\n[timed out after 30s]";
    } else if (run.aborted) {
        outcome.output += "\n[command aborted]";
    } else if (run.exitCode) {
        outcome.status = *run.exitCode;
    } else if (run.signal) {
        // Killed by a signal it did not get from us (a crash, a kill from elsewhere): the code a
        // shell reports for it, so the block and the record never read as a clean exit.
        outcome.status = 128 + *run.signal;
    }
    return outcome;
}

// On the loop's thread once the command has ended.
void settleBangRun(InteractiveApp& ia, std::string_view command, const BangOutcome& outcome,
                   bool excluded) REQUIRES(ia.app.loopThread) {
    stopBusyAnimation(ia);
    const bool interrupted = ia.app.agent && isAbortRequested(*ia.app.agent);
    if (ia.app.agent)
        clearAbortRequest(*ia.app.agent);
    requestRender(ia.app);
    if (!outcome.started) {
        addNote(ia.app.transcript, "failed to spawn shell");
    } else {
        renderBangResult(ia.app.transcript, command, outcome.output, outcome.status, excluded);
        if (ia.app.agent) {
            ThreadRoleScope owner(ia.app.agent->owner); // the command's run has ended
            recordBashExecution(*ia.app.agent, command, outcome.output, outcome.status, excluded);
        }
    }
    // What was queued meanwhile goes on after the execution it may refer to is recorded, as
    // after a prompt's run.
    carryOnWithQueued(ia, interrupted);
}

} // namespace

void runBangCommand(InteractiveApp& ia, std::string_view command, bool excluded) {
    if (ia.app.busy || ia.app.compactionRunning) {
        addNote(ia.app.transcript,
                "A bash command is already running. Press Esc to cancel it first.");
        return;
    }
    ShellRunOptions options;
    options.timeoutSeconds = bangCommandTimeoutSeconds(ia.app.io);
    // Escape and Ctrl+C ask the agent to stop, as during a prompt's run; the runner then ends the
    // command's whole process group.
    options.isAborted = [agent = ia.app.agent] {
        return agent && isAbortRequested(*agent);
    };
    auto outcome = std::make_shared<BangOutcome>();
    startBusyAnimation(ia);
    requestRender(ia.app);
    startRun(
        ia,
        [outcome, options = std::move(options), folder = ia.app.project.scratchFolder,
         text = std::string(command)] { *outcome = runBangShell(text, options, *folder); },
        [&ia, outcome, text = std::string(command), excluded]() {
            ia.app.assertLoopThread();
            settleBangRun(ia, text, *outcome, excluded);
        });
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

void renderBangResult(TranscriptModel& transcript, std::string_view command,
                      std::string_view output, std::optional<int32_t> exitStatus, bool excluded) {
    addNote(transcript, formatBangResult(command, output, exitStatus, excluded));
}

} // namespace vesk
