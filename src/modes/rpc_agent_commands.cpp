// The commands that act on the running conversation: prompts and their queues, the model and
// thinking level, compaction and the shell command.
#include <algorithm>
#include <cstdio>

#include "agent/agent.h"
#include "agent/agent_loop.h"
#include "agent/queue_mode.h"
#include "base/json/json_text.h"
#include "models/model.h"
#include "models/provider.h"
#include "modes/rpc_handlers.h"
#include "modes/rpc_reply.h"
#include "platform/files.h"
#include "session/compaction.h"
#include "session/session_entries.h"
#include "session/session_messages.h"
#include "session/session_store.h"
#include "tools/bash_tool.h"

namespace vesk {

namespace {

constexpr size_t kPromptErrorLimit = 64;
constexpr size_t kLookupErrorLimit = 128;
constexpr std::string_view kMissingMessage = "missing \"message\"";
constexpr std::string_view kBadMode = "mode must be all or one-at-a-time";

// Makes the registry model at `index` current with a provider of its own; nothing changes when
// the provider cannot be built.
void switchModel(RpcState& state, const RpcCommand& command, size_t index) {
    const Model& model = state.models[index];
    auto provider = createProvider(state.agent.io, model);
    if (!provider) {
        sendRpcError(state, command, "failed to build provider");
        return;
    }
    setAgentModel(state.agent, &model, std::move(*provider));
    setAgentThinkingLevel(state.agent, model.savedThinkingLevel.value_or(model.thinkingLevel));
    if (state.session)
        appendModelChangeEntry(*state.session, model.provider, model.id);
    sendRpcOk(state, command);
}

void setQueueMode(RpcState& state, const RpcCommand& command, std::atomic<QueueMode>& mode) {
    if (!command.mode) {
        sendRpcError(state, command, "missing \"mode\"");
        return;
    }
    // Exact words only: "All" is not "all".
    const std::optional<QueueMode> parsed = parseQueueMode(*command.mode);
    if (!parsed)
        return sendRpcError(state, command, kBadMode);
    mode = *parsed;
    sendRpcOk(state, command);
}

} // namespace

void rpcPrompt(RpcState& state, const RpcCommand& command) {
    state.agent.owner.assertHeld(); // the command loop's thread, never the reader's
    if (!command.text) {
        endRpcActivity(state);
        return sendRpcError(state, command, kMissingMessage);
    }
    // Offered the tools the user configured: the servers still connecting are waited for. An
    // abort ends the wait, and the run then ends at once, aborted, without a request.
    if (state.waitForTools)
        state.waitForTools([&state] { return isAbortRequested(state.agent); });
    const RunOutcome run = runAgentLoop(state.agent, RunRequest{*command.text});
    // Before the response goes out, a client may ask at once. For an aborted run, whose last
    // line is its agent_settled line, the agent's runSettling did it already.
    endRpcActivity(state);
    // An aborted run is answered by its agent_settled line alone.
    if (run.aborted || (!run.result && run.result.error() == Error::Aborted))
        return;
    if (!run.result)
        return sendRpcError(
            state, command,
            limitedMessage("prompt failed: ", errorName(run.result.error()), kPromptErrorLimit));
    sendRpcOk(state, command);
}

void rpcSteer(RpcState& state, const RpcCommand& command) {
    if (!command.text)
        return sendRpcError(state, command, kMissingMessage);
    enqueueSteering(state.agent, *command.text);
    sendRpcOk(state, command);
}

void rpcFollowUp(RpcState& state, const RpcCommand& command) {
    if (!command.text)
        return sendRpcError(state, command, kMissingMessage);
    enqueueFollowUp(state.agent, *command.text);
    sendRpcOk(state, command);
}

void rpcAbort(RpcState& state, const RpcCommand& command) {
    {
        // Under the queue lock, where the loop decides whether the command it takes comes before
        // or after the latest abort.
        MutexLock lock(state.queueMutex);
        state.abortSequence = std::max(state.abortSequence, command.sequence);
        requestAbort(state.agent);
    }
    sendRpcOk(state, command);
}

void rpcClearQueue(RpcState& state, const RpcCommand& command) {
    size_t removed = 0;
    {
        MutexLock lock(state.agent.queueMutex);
        removed = state.agent.steeringQueue.size() + state.agent.followUpQueue.size();
        state.agent.steeringQueue.clear();
        state.agent.followUpQueue.clear();
    }
    sendRpcData(state, command, formatInt(removed));
}

// Answered by the loop, or on arrival while the loop is idle or in a run: every figure is read
// under the lock its writers take, or is one they never change during a run.
void rpcGetState(RpcState& state, const RpcCommand& command) {
    Agent& agent = state.agent;
    const ModelSelection selection = agentSelection(agent);
    size_t pending = 0;
    {
        MutexLock lock(agent.queueMutex);
        pending = agent.steeringQueue.size() + agent.followUpQueue.size();
    }
    RpcState::Activity activity;
    {
        MutexLock lock(state.queueMutex);
        activity = reportedActivity(state);
    }
    std::string data = R"({"model":)";
    writeRpcJsonString(data, selection.model ? std::string_view(selection.model->id) : "");
    data += R"(,"thinkingLevel":")";
    data += thinkingLevelWord(selection.thinkingLevel);
    data += R"(","isStreaming":)";
    data += activity == RpcState::Activity::Prompt ? "true" : "false";
    data += R"(,"isCompacting":)";
    data += activity == RpcState::Activity::Compaction ? "true" : "false";
    data += R"(,"steeringMode":")";
    data += queueModeWord(agent.steeringMode.load());
    data += R"(","followUpMode":")";
    data += queueModeWord(agent.followUpMode.load());
    data += '"';
    if (const SessionStore* session = state.session.get()) {
        data += R"(,"sessionFile":)";
        writeRpcJsonString(data, session->path());
        data += R"(,"sessionId":)";
        writeRpcJsonString(data, session->id());
        if (auto name = session->name()) {
            data += R"(,"sessionName":)";
            writeRpcJsonString(data, *name);
        }
    }
    data += R"(,"autoCompactionEnabled":)";
    data += agent.autoCompaction.load() ? "true" : "false";
    data += R"(,"messageCount":)";
    data += formatInt(agentStatus(agent).messageCount);
    data += R"(,"pendingMessageCount":)";
    data += formatInt(pending);
    data += '}';
    sendRpcData(state, command, data);
}

void rpcSetModel(RpcState& state, const RpcCommand& command) {
    if (!command.modelId)
        return sendRpcError(state, command, "missing \"modelId\"");
    for (size_t i = 0; i < state.models.size(); ++i) {
        const Model& model = state.models[i];
        if (model.id == *command.modelId && (!command.provider || model.provider == *command.provider))
            return switchModel(state, command, i);
    }
    sendRpcError(state, command,
                 limitedMessage("model not found: ", *command.modelId, kLookupErrorLimit));
}

void rpcCycleModel(RpcState& state, const RpcCommand& command) {
    const size_t count = state.models.size();
    if (count == 0)
        return sendRpcOk(state, command);
    const Model* current = agentSelection(state.agent).model;
    size_t next = 1 % count;
    for (size_t i = 0; current && i < count; ++i) {
        if (state.models[i].id == current->id && state.models[i].provider == current->provider) {
            next = (i + 1) % count;
            break;
        }
    }
    switchModel(state, command, next);
}

void rpcGetAvailableModels(RpcState& state, const RpcCommand& command) {
    std::string data = R"({"models":[)";
    for (size_t i = 0; i < state.models.size(); ++i) {
        const Model& model = state.models[i];
        if (i)
            data += ',';
        data += R"({"provider":)";
        writeRpcJsonString(data, model.provider);
        data += R"(,"id":)";
        writeRpcJsonString(data, model.id);
        data += R"(,"name":)";
        writeRpcJsonString(data, model.name);
        data += '}';
    }
    data += "]}";
    sendRpcData(state, command, data);
}

void rpcSetThinkingLevel(RpcState& state, const RpcCommand& command) {
    if (!command.level)
        return sendRpcError(state, command, "missing \"level\"");
    auto level = parseThinkingLevel(*command.level);
    if (!level)
        return sendRpcError(state, command,
                            limitedMessage("unknown level: ", *command.level, kLookupErrorLimit));
    setAgentThinkingLevel(state.agent, *level);
    sendRpcOk(state, command);
}

void rpcCycleThinkingLevel(RpcState& state, const RpcCommand& command) {
    setAgentThinkingLevel(state.agent,
                          nextThinkingLevel(agentSelection(state.agent).thinkingLevel));
    sendRpcOk(state, command);
}

void rpcGetAvailableThinkingLevels(RpcState& state, const RpcCommand& command) {
    sendRpcData(state, command, R"({"levels":["off","low","medium","high","xhigh","max"]})");
}

void rpcSetSteeringMode(RpcState& state, const RpcCommand& command) {
    setQueueMode(state, command, state.agent.steeringMode);
}

void rpcSetFollowUpMode(RpcState& state, const RpcCommand& command) {
    setQueueMode(state, command, state.agent.followUpMode);
}

void rpcCompact(RpcState& state, const RpcCommand& command) {
    state.agent.owner.assertHeld(); // the command loop's thread, never the reader's
    std::optional<std::string_view> instructions;
    if (command.text)
        instructions = *command.text;
    auto outcome = runCompaction(state.agent, instructions, "threshold");
    endRpcActivity(state); // before the response goes out, as for a prompt
    // A compaction an abort cancelled did not do what was asked: it fails, and "{}" stays the
    // answer for a conversation with nothing to compact.
    if (!outcome || (!outcome->compacted && isAbortRequested(state.agent)))
        return sendRpcError(state, command, "compaction failed");
    if (!outcome->compacted)
        return sendRpcData(state, command, "{}");
    sendRpcData(state, command, R"({"tokensBefore":)" + formatInt(outcome->tokensBefore) + "}");
}

void rpcSetAutoCompaction(RpcState& state, const RpcCommand& command) {
    state.agent.autoCompaction = command.enabled.value_or(true);
    sendRpcOk(state, command);
}

void rpcBash(RpcState& state, const RpcCommand& command) {
    state.agent.owner.assertHeld(); // the command loop's thread, never the reader's
    if (!command.text)
        return sendRpcError(state, command, "missing \"command\"");
    // Not abortable: no abort query, only the time limit stops it.
    ShellRunOptions options;
    options.timeoutSeconds = state.bashTimeoutSeconds;
    // Bounded as the "!" command is: an endless printer is cut once it outgrows memory.
    auto captured = runShellCapturingOutput(state.shell, *command.text, std::move(options),
                                            *state.scratchFolder, OutputCut::WhenSpilled);
    if (!captured)
        return sendRpcError(state, command, "failed to spawn shell");
    const ShellRunResult* run = &captured->run;
    const std::string output = std::move(*captured).recorded();
    std::optional<int32_t> exitCode;
    if (run->exitCode)
        exitCode = *run->exitCode;
    recordBashExecution(state.agent, *command.text, output, exitCode, command.excludeFromContext);
    std::string data = R"({"exitCode":)";
    data += exitCode ? formatInt(static_cast<uint64_t>(*exitCode)) : "null";
    data += R"(,"timedOut":)";
    data += run->timedOut ? "true" : "false";
    data += '}';
    sendRpcData(state, command, data);
}

} // namespace vesk
