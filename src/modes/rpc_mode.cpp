#include "modes/rpc_mode.h"

#include <algorithm>
#include <vector>

#include "agent/agent.h"
#include "modes/rpc_handlers.h"
#include "modes/rpc_reply.h"
#include "platform/stdio.h"
#include "platform/io.h"
#include "platform/thread.h"
#include "session/session_header_event.h"
#include "session/session_store.h"

namespace vesk {

namespace {

constexpr size_t kReadBlock = 64 * 1024;
// The parser works with its own heap stack, but a generous one costs only address space.
constexpr size_t kReaderStack = 1 << 20;

RpcCommand parseErrorCommand() {
    RpcCommand command;
    command.type = "parse";
    return command;
}

// The commands that change the steering and follow-up queues, and get_state, which reports them:
// these keep their order among themselves. A queue command acts on a running prompt, so it is
// handled on the reader thread as it arrives, unless one of these waits in the queue before it: a
// clear_queue waiting behind the prompt would remove a steer sent after it, and a get_state would
// count it.
bool keepsQueueOrder(RpcCommandType type) {
    return type == RpcCommandType::Steer || type == RpcCommandType::FollowUp ||
           type == RpcCommandType::ClearQueue || type == RpcCommandType::GetState;
}

RpcState::Activity activityOf(std::optional<RpcCommandType> type) {
    if (type == RpcCommandType::Prompt)
        return RpcState::Activity::Prompt;
    if (type == RpcCommandType::Compact)
        return RpcState::Activity::Compaction;
    if (type == RpcCommandType::Bash)
        return RpcState::Activity::Shell;
    return RpcState::Activity::Other;
}

bool isPrompt(const RpcCommand& command) {
    return findRpcCommandType(command.type) == RpcCommandType::Prompt;
}

// An abort acts at once; a queue command unless an earlier one of its kind is held; a get_state
// when nothing is held, nothing but prompts waits and the loop is idle or in a run, none of which
// can change the state it reads but through the locks the run's writers take (and nothing but
// this thread queues a command, so the loop starts no other meanwhile). A prompt that waits for
// its tools must not hold up a client asking how things stand.
bool handleOnArrival(const RpcState& state, RpcCommandType type) REQUIRES(state.queueMutex) {
    if (type == RpcCommandType::Abort)
        return true;
    if (type == RpcCommandType::GetState)
        return state.heldCommands == 0 && std::ranges::all_of(state.queue, isPrompt) &&
               state.activity != RpcState::Activity::Other;
    return keepsQueueOrder(type) && state.heldCommands == 0;
}

} // namespace

void writeRpcLine(RpcState& state, std::string_view line) {
    // writeAgentOutput takes the standard-output lock, the one every event line takes.
    if (writeAgentOutput(state.agent, line))
        return;
    // The client has gone (or its output takes no more): nothing it sent is to run any longer,
    // and the loop, woken, ends the mode. The agent's own lines failing stop only its run, which
    // the loop notices as the run returns.
    {
        MutexLock lock(state.queueMutex);
        state.abortSequence = state.lastSequence;
        requestAbort(state.agent);
    }
    state.queueChanged.notifyOne();
}

void sendRpcOk(RpcState& state, const RpcCommand& command) {
    writeRpcLine(state, formatRpcOk(command.id, command.type));
}

void sendRpcData(RpcState& state, const RpcCommand& command, std::string_view data) {
    writeRpcLine(state, formatRpcData(command.id, command.type, data));
}

void sendRpcError(RpcState& state, const RpcCommand& command, std::string_view message) {
    writeRpcLine(state, formatRpcError(command.id, command.type, message));
}

void parseRpcCommand(RpcState& state, std::string_view line) {
    auto parsed = parseRpcCommandLine(line);
    if (auto* error = std::get_if<RpcParseError>(&parsed)) {
        sendRpcError(state, parseErrorCommand(), error->message);
        return;
    }
    RpcCommand& command = std::get<RpcCommand>(parsed);
    const auto type = findRpcCommandType(command.type);
    bool onArrival = false;
    {
        MutexLock lock(state.queueMutex);
        command.sequence = ++state.lastSequence;
        onArrival = type && handleOnArrival(state, *type);
        if (!onArrival) {
            if (type && keepsQueueOrder(*type))
                ++state.heldCommands;
            state.queue.push_back(std::move(command));
        }
    }
    if (onArrival)
        dispatchRpcCommand(state, command);
    else
        state.queueChanged.notifyOne();
}

void rpcStdinThread(RpcState& state) {
    // However reading ends (a failure thrown included), the loop must learn that no more comes.
    struct MarkEnded {
        RpcState& state;
        ~MarkEnded() {
            {
                MutexLock lock(state.queueMutex);
                state.inputEnded = true;
            }
            state.queueChanged.notifyOne();
        }
    } markEnded{state};

    RpcLineSplitter splitter(state.lineCap);
    auto onLine = [&](std::string_view bytes, bool overLong) {
        if (overLong)
            sendRpcError(state, parseErrorCommand(), kRpcInvalidJson);
        else
            parseRpcCommand(state, bytes);
    };
    std::vector<char> block(kReadBlock);
    for (;;) {
        long n = readSomeFd(state.inputFd, block.data(), block.size());
        if (n <= 0)
            break; // a read error counts as the end of input
        splitter.feed(std::string_view(block.data(), static_cast<size_t>(n)), onLine);
    }
    splitter.finish(onLine);
}

void dispatchRpcCommand(RpcState& state, const RpcCommand& command) {
    auto type = findRpcCommandType(command.type);
    if (!type) {
        sendRpcError(state, command, "unknown command");
        return;
    }
    switch (*type) {
    case RpcCommandType::Prompt: return rpcPrompt(state, command);
    case RpcCommandType::Steer: return rpcSteer(state, command);
    case RpcCommandType::FollowUp: return rpcFollowUp(state, command);
    case RpcCommandType::Abort: return rpcAbort(state, command);
    case RpcCommandType::ClearQueue: return rpcClearQueue(state, command);
    case RpcCommandType::NewSession: return rpcNewSession(state, command);
    case RpcCommandType::GetState: return rpcGetState(state, command);
    case RpcCommandType::SetModel: return rpcSetModel(state, command);
    case RpcCommandType::CycleModel: return rpcCycleModel(state, command);
    case RpcCommandType::GetAvailableModels: return rpcGetAvailableModels(state, command);
    case RpcCommandType::SetThinkingLevel: return rpcSetThinkingLevel(state, command);
    case RpcCommandType::CycleThinkingLevel: return rpcCycleThinkingLevel(state, command);
    case RpcCommandType::GetAvailableThinkingLevels:
        return rpcGetAvailableThinkingLevels(state, command);
    case RpcCommandType::SetSteeringMode: return rpcSetSteeringMode(state, command);
    case RpcCommandType::SetFollowUpMode: return rpcSetFollowUpMode(state, command);
    case RpcCommandType::Compact: return rpcCompact(state, command);
    case RpcCommandType::SetAutoCompaction: return rpcSetAutoCompaction(state, command);
    case RpcCommandType::Bash: return rpcBash(state, command);
    case RpcCommandType::GetSessionStats: return rpcGetSessionStats(state, command);
    case RpcCommandType::ExportHtml: return rpcExportHtml(state, command);
    case RpcCommandType::SwitchSession: return rpcSwitchSession(state, command);
    case RpcCommandType::Clone: return rpcClone(state, command);
    case RpcCommandType::GetEntries: return rpcGetEntries(state, command);
    case RpcCommandType::GetTree: return rpcGetTree(state, command);
    case RpcCommandType::GetLastAssistantText: return rpcGetLastAssistantText(state, command);
    case RpcCommandType::SetSessionName: return rpcSetSessionName(state, command);
    case RpcCommandType::GetMessages: return rpcGetMessages(state, command);
    case RpcCommandType::GetCommands: return rpcGetCommands(state, command);
    }
}

RpcState::Activity reportedActivity(const RpcState& state) {
    if (state.activity == RpcState::Activity::Idle && !state.queue.empty() &&
        isPrompt(state.queue.front()))
        return RpcState::Activity::Prompt;
    return state.activity;
}

void endRpcActivity(RpcState& state) {
    MutexLock lock(state.queueMutex);
    state.activity = RpcState::Activity::Idle;
}

int runRpcMode(RpcState& state) {
    {
        MutexLock lock(state.queueMutex);
        state.inputEnded = false;
        state.abortSequence = 0;
        state.activity = RpcState::Activity::Idle;
        state.heldCommands = 0;
    }
    // An aborted run's last line is its agent_settled line, written inside the run.
    state.agent.runSettling = [&state] {
        endRpcActivity(state);
    };
    struct ForgetSettling {
        Agent& agent;
        ~ForgetSettling() { agent.runSettling = nullptr; }
    } forgetSettling{state.agent};
    if (state.session)
        emitSessionHeaderEvent(*state.session, state.agent);
    const auto outputLost = [&state] {
        return state.agent.outputFailure.load();
    };
    if (const int lost = outputLost())
        return lost;

    if (!state.agent.io.startThread(state.reader, [&state] { rpcStdinThread(state); },
                                    kReaderStack)) {
        RpcCommand init;
        init.type = "init";
        sendRpcError(state, init, "failed to spawn stdin reader");
        return outputLost();
    }

    for (;;) {
        RpcCommand command;
        std::optional<RpcCommandType> type;
        {
            MutexLock lock(state.queueMutex);
            // An idle mode sleeps until a command or the end of input arrives: an answer waits
            // for nothing but the command before it.
            while (state.queue.empty() && !state.inputEnded && outputLost() == 0)
                state.queueChanged.wait(lock);
            // A client that cannot be written to has gone: nothing it sent runs any longer. The
            // reader may be blocked on an input still open; it is left to the program's end.
            if (const int lost = outputLost())
                return lost;
            if (state.queue.empty())
                break; // input ended and everything queued was handled
            command = std::move(state.queue.front());
            state.queue.pop_front();
            type = findRpcCommandType(command.type);
            state.activity = activityOf(type);
            // An abort stops what was sent before it, the running command and those still
            // waiting; one sent before the command it did not see is stale and must not reach it.
            // Decided under the lock an abort takes to set the flag, so a later abort is never
            // cleared here.
            if (command.sequence > state.abortSequence)
                clearAbortRequest(state.agent);
        }
        try {
            dispatchRpcCommand(state, command);
        } catch (const std::bad_alloc&) {
            // The command's response could not be built; the mode goes on.
        }
        MutexLock lock(state.queueMutex);
        state.activity = RpcState::Activity::Idle;
        if (type && keepsQueueOrder(*type))
            --state.heldCommands;
    }
    (void)state.reader.join();
    return 0;
}

} // namespace vesk
