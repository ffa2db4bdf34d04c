#include "agent/tool_execution.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "agent/agent.h"
#include "agent/json_events.h"
#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "platform/io.h"
#include "platform/thread.h"

namespace vesk {

namespace {

int64_t monotonicMs(Io& io) {
    return (io.monotonicNs() + 500'000) / 1'000'000;
}

uint64_t elapsedSince(Io& io, int64_t startMs) {
    return static_cast<uint64_t>(std::max<int64_t>(0, monotonicMs(io) - startMs));
}

// The error result of a call that ended in an exception instead of a result.
ToolResult failedToolResult(std::exception_ptr failure) {
    ToolResult r;
    r.isError = true;
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        r.text = "error: out of memory";
    } catch (const std::exception& e) {
        r.text = std::string("error: ") + e.what();
    } catch (...) {
        r.text = "error: the tool failed";
    }
    return r;
}

} // namespace

ToolResult executeToolCall(Agent& agent, const HookListenerList& hooks, ToolRegistry* tools,
                           size_t slot, std::string_view name, std::string_view id,
                           std::string_view argumentsJson) {
    const int64_t start = monotonicMs(agent.io);
    // Refused before any hook or tool parses them: every later step may recurse per level.
    if (!jsonNestingWithin(argumentsJson, kMaxJsonNesting)) {
        ToolResult refused;
        refused.text = "error: the tool arguments are nested more than " +
                       std::to_string(kMaxJsonNesting) + " levels deep";
        refused.isError = true;
        refused.durationMs = elapsedSince(agent.io, start);
        return refused;
    }
    {
        HookInvocation pre;
        pre.name = name;
        pre.argumentsJson = argumentsJson;
        pre.event = HookEvent::PreToolCall;
        if (auto reason = hooks.run(pre)) {
            ToolResult blocked;
            blocked.text = "blocked by hook: " + *reason;
            blocked.isError = true;
            return blocked;
        }
    }

    {
        MutexLock lock(agent.progressMutex);
        auto& s = agent.progressSlots[slot];
        s.output.reset();
        s.lineFeeds = 0;
        s.lastForwardedMs = 0;
        s.callId = std::string(id);
    }

    ToolResult result;
    const ToolDefinition* tool = tools ? tools->find(name) : nullptr;
    if (tool && tool->execute) {
        ToolContext context = agent.toolContextTemplate;
        context.registry = tools;
        context.onUpdate = [&agent, slot](std::string_view chunk) {
            onToolProgress(agent, slot, chunk);
        };
        try {
            tool->execute(result, *tool, argumentsJson, context);
        } catch (...) {
            // A tool must report failures in its result; one that throws anyway (memory ran out)
            // must not take the process down from a worker thread.
            result = failedToolResult(std::current_exception());
        }
    } else {
        result.text = "unknown tool: " + std::string(name);
        result.isError = true;
    }

    {
        HookInvocation post;
        post.name = name;
        post.argumentsJson = argumentsJson;
        post.resultText = result.text;
        post.durationMs = elapsedSince(agent.io, start);
        post.isError = result.isError;
        post.event = HookEvent::PostToolCall;
        (void)hooks.run(post); // post-tool hooks cannot change the result
    }
    result.durationMs = elapsedSince(agent.io, start);
    return result;
}

namespace {

// The last kUiProgressBytes of the output, from the first line that starts inside them (from a
// character's start when no line does).
std::string_view newestLines(std::string_view output) {
    if (output.size() <= kUiProgressBytes)
        return output;
    size_t cut = output.size() - kUiProgressBytes;
    if (output[cut - 1] != '\n') {
        const size_t lf = output.find('\n', cut);
        if (lf != std::string_view::npos && lf + 1 < output.size()) {
            cut = lf + 1;
        } else {
            while (cut < output.size() && (static_cast<unsigned char>(output[cut]) & 0xC0) == 0x80)
                ++cut;
        }
    }
    return output.substr(cut);
}

} // namespace

void onToolProgress(Agent& agent, size_t slot, std::string_view chunk) {
    const bool ui = agent.uiEvents.load();
    const bool json = agent.jsonEvents.load();
    if (!ui && !json)
        return;
    MutexLock lock(agent.progressMutex);
    auto& s = agent.progressSlots[slot];
    if (!s.output)
        s.output.emplace();
    s.output->append(chunk);
    s.lineFeeds += static_cast<uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    // A command that never stops printing must not grow this copy without end: the views and the
    // event lines show the newest output, so only a tail is kept, cut where a character starts.
    if (s.output->size() > kMaxProgressBytes) {
        size_t cut = s.output->size() - kMaxProgressBytes;
        while (cut < s.output->size() &&
               (static_cast<unsigned char>((*s.output)[cut]) & 0xC0) == 0x80)
            ++cut;
        s.output->erase(0, cut);
    }
    const int64_t now = agent.io.nowMs();
    if (now - s.lastForwardedMs < 100 || !s.callId)
        return;
    s.lastForwardedMs = now;
    if (json)
        formatToolExecutionUpdate(agent, jsonEscaped(*s.callId, kEventJson),
                                  jsonEscaped(*s.output, kEventJson));
    if (ui) {
        AgentUiEvent event;
        event.kind = AgentUiEventKind::ToolOutput;
        event.id = *s.callId;
        const std::string_view newest = newestLines(*s.output);
        event.text = std::string(newest);
        event.lineFeedsBefore =
            s.lineFeeds - static_cast<uint64_t>(std::count(newest.begin(), newest.end(), '\n'));
        // Under the progress lock: the drain this may run takes the event lock after it.
        pushAgentEvent(agent, std::move(event));
    }
}

void emitToolStartEvent(Agent& agent, const ToolCall& call) {
    if (!agent.uiEvents.load())
        return;
    AgentUiEvent event;
    event.kind = AgentUiEventKind::ToolStart;
    event.id = call.id;
    event.name = call.name;
    event.arguments = call.arguments;
    pushAgentEvent(agent, std::move(event));
}

void recordAbortedToolCalls(Agent& agent, const std::vector<ContentBlock>& blocks) {
    for (const auto& block : blocks) {
        const auto* call = std::get_if<ToolCall>(&block);
        if (!call)
            continue;
        emitToolStartEvent(agent, *call);
        if (agent.uiEvents.load()) {
            AgentUiEvent event;
            event.kind = AgentUiEventKind::ToolResult;
            event.id = call->id;
            event.text = "aborted by user";
            event.isError = true;
            pushAgentEvent(agent, std::move(event));
        }
        Message message;
        message.role = MessageRole::ToolResult;
        message.timestamp = agent.io.nowMs();
        ToolResultBlock result;
        result.toolCallId = call->id;
        result.text = "aborted by user";
        result.toolName = call->name;
        result.isError = true;
        message.content.emplace_back(std::move(result));
        (void)appendMessageEntry(agent, message);
    }
}

Message makeToolResultMessage(Agent& agent, const ToolCall& call, ToolResult result) {
    if (agent.uiEvents.load()) {
        AgentUiEvent event;
        event.kind = AgentUiEventKind::ToolResult;
        event.id = call.id;
        event.text = result.text;
        event.durationMs = result.durationMs;
        event.imageData = result.imageData;
        event.imageMimeType = result.imageMimeType;
        event.isError = result.isError;
        pushAgentEvent(agent, std::move(event));
    }
    Message message;
    message.role = MessageRole::ToolResult;
    message.timestamp = agent.io.nowMs();
    ToolResultBlock block;
    block.toolCallId = call.id;
    block.text = std::move(result.text);
    block.toolName = call.name;
    block.durationMs = result.durationMs;
    block.isError = result.isError;
    message.content.emplace_back(std::move(block));
    if (result.imageData && result.imageMimeType)
        message.content.emplace_back(
            ImageBlock{std::move(*result.imageData), std::move(*result.imageMimeType)});
    return message;
}

Result<void> runToolCalls(Agent& agent, const Message& assistant) {
    std::vector<const ToolCall*> calls;
    for (const auto& block : assistant.content)
        if (const auto* call = std::get_if<ToolCall>(&block))
            calls.push_back(call);
    if (calls.empty())
        return {};

    for (const ToolCall* call : calls)
        emitToolStartEvent(agent, *call);

    std::vector<ToolResult> results(calls.size());
    {
        // The hooks are only read while the calls run, and the run's owner waits for them all.
        // So is the registry, which changes only at the tool gate, between requests.
        const HookListenerList* hooks = &agent.hookListeners;
        ToolRegistry* tools = agent.tools;
        auto run = [&agent, hooks, tools, &calls, &results](size_t i) {
            try {
                const size_t slot = std::min<size_t>(i, kToolProgressSlots - 1);
                results[i] = executeToolCall(agent, *hooks, tools, slot, calls[i]->name,
                                             calls[i]->id, calls[i]->arguments);
            } catch (...) {
                // Nothing may escape a worker thread; the call still gets an answer.
                results[i] = failedToolResult(std::current_exception());
            }
        };
        // Declared last so every worker is joined (in call order) before `run` and the result
        // places they write are released, on every path out of this block.
        std::vector<StackThread> workers(calls.size());
        // The workers start before call 0 runs here, so that no call of the answer waits for
        // another to end. A call that gets no thread runs here after call 0, in call order, with
        // its own slot.
        std::vector<size_t> here{0};
        for (size_t i = 1; i < calls.size(); ++i)
            if (!agent.io.startThread(
                    workers[i], [&run, i] { run(i); }, kToolWorkerStackBytes))
                here.push_back(i);
        for (size_t i : here)
            run(i);
        for (auto& worker : workers)
            (void)worker.join(); // `run` lets nothing escape
    }

    for (size_t i = 0; i < calls.size(); ++i) {
        Message message = makeToolResultMessage(agent, *calls[i], std::move(results[i]));
        formatMessageStart(agent, MessageRole::ToolResult);
        if (auto recorded = appendMessageEntry(agent, message); !recorded)
            return recorded;
        formatToolResultMessageEnd(agent, message);
    }
    return {};
}

} // namespace vesk
