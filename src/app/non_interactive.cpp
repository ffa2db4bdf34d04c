#include "app/non_interactive.h"

#include "agent/agent_loop.h"
#include "app/process_exit.h"
#include "app/rpc_stage.h"
#include "app/startup_context.h"
#include "app/tool_assembly.h"
#include "mcp/mcp_startup.h"
#include "platform/stdio.h"
#include "render/styled_text.h"
#include "session/session_header_event.h"

namespace vesk {

void printRunError(std::string_view name) {
    std::lock_guard lock(stderrMutex());
    writeStderr("[error: ");
    writeStderr(name);
    writeStderr("]\n");
}

void printStderrLine(std::string_view text) {
    std::lock_guard lock(stderrMutex());
    writeStderr(text);
    writeStderr("\n");
}

Result<void> runNonInteractive(StartupContext& ctx) {
    Agent& agent = *ctx.agent;
    // This thread drives every run and command of the conversation (RPC mode's reader thread only
    // queues, steers and aborts).
    ThreadRoleScope owner(agent.owner);
    // Answer text reaches standard output only as the final answer or as event lines.
    agent.echoSuppressed = true;

    if (ctx.options.rpcMode) {
        // The RPC mode answers at once while the MCP servers connect (runRpcStage): a client
        // must not wait for the slowest server to stop or ask anything. Only a prompt waits.
        agent.output = nullptr; // standard output
        agent.jsonEvents = true;
        // Both queue modes start as "all" whatever the settings say; commands may change them.
        agent.steeringMode = QueueMode::All;
        agent.followUpMode = QueueMode::All;
        runRpcStage(ctx);
        agent.jsonEvents = false;
        return {};
    }

    // One prompt, sent once: it waits for the start-up (bounded by its watchdog) and is offered
    // every server that connected. No /mcp panel shows here which server failed to start;
    // without this line the model would only meet "unknown tool".
    for (const auto& [name, error] : waitForMcpStartup(ctx))
        printStderrLine(mcpFailureLine(name, error));

    bool json = ctx.options.jsonMode;
    if (json) {
        agent.output = nullptr;
        if (ctx.session)
            emitSessionHeaderEvent(*ctx.session, agent);
        agent.jsonEvents = true;
    }
    // The run's own failure is reported once, below; what its attempts met is --verbose's.
    agent.diagnosticsOnlyWhenVerbose = true;

    RunOutcome run;
    // A header line nobody could read stops the run before it sends anything.
    if (ctx.initialPrompt && agent.outputFailure.load() == 0)
        run = runAgentLoop(agent, RunRequest{*ctx.initialPrompt, std::move(ctx.imageAttachments)});
    // Event lines that could not be written stopped the run as an abort does, so that it sent no
    // request and started no tool for a reader that had gone; the run kept what it had, for -c.
    // That the output was lost is the outcome, whatever the run met on the way.
    if (const int lost = agent.outputFailure.load())
        endForUnwritableOutput(lost);
    // Whatever the run got past on the way, only how it ended counts; an interrupt is no failure.
    const bool failed = !run.result && run.result.error() != Error::Aborted;
    if (failed)
        printRunError(errorName(run.result.error()));

    if (json) {
        agent.jsonEvents = false;
    } else if (!failed || run.answeredText) {
        // A run that failed before it answered with text has no answer: an earlier one (restored
        // by --continue) must not pass for it.
        if (auto answer = lastAssistantText(agent.messages)) {
            // The model's text may carry what it read in a file or a page: on a terminal, a
            // title, a clipboard write or a cleared screen. A pipe or a file gets the exact bytes.
            if (stdoutIsTerminal())
                *answer = sanitizeTerminalText(*answer);
            WriteOutcome written = writeStdout(*answer + "\n");
            if (!written)
                endForUnwritableOutput(written.error);
        }
    }
    if (failed) {
        // The service's reason (or the host that could not be reached), which the event lines do
        // not carry, for a script reading standard error.
        if (run.errorDetail)
            printStderrLine(*run.errorDetail);
        exitProcessNow(1);
    }
    return {};
}

} // namespace vesk
