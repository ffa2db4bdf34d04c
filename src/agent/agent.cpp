/*
 * Implements the agent's operations. The abort flag is one relaxed atomic. Queued texts and tool
 * changes are copied or swapped under their own mutex and used outside it. Figures the status line
 * shows are computed by the owner from the conversation and then published under statusMutex as a
 * snapshot. The context estimate starts from the last usable assistant usage and adds a
 * character-based guess for later messages. Output writes are serialized under the process-wide
 * standard-output lock, and the first failure stays latched.
 */
#include "agent/agent.h"

#include <utility>

#include "platform/io.h"
#include "platform/stdio.h"

namespace vesk {

bool isAbortRequested(const Agent& agent) {
    return agent.abortRequested.load(std::memory_order_relaxed);
}
void requestAbort(Agent& agent) {
    agent.abortRequested.store(true, std::memory_order_relaxed);
}
void clearAbortRequest(Agent& agent) {
    agent.abortRequested.store(false, std::memory_order_relaxed);
}

Agent::Agent(Io& io_) : io(io_) {
    toolContextTemplate.io = &io;
    // The agent is never moved (its locks pin it), so the tools may hold on to it.
    toolContextTemplate.isAborted = [this] {
        return isAbortRequested(*this);
    };
}

Agent::~Agent() = default;

void enqueueSteering(Agent& agent, std::string_view text) {
    // The copy is made before the lock is taken, so the allocation stays outside the critical
    // section.
    std::string copy(text);
    MutexLock lock(agent.queueMutex);
    agent.steeringQueue.push_back(std::move(copy));
}

void enqueueFollowUp(Agent& agent, std::string_view text) {
    std::string copy(text);
    MutexLock lock(agent.queueMutex);
    agent.followUpQueue.push_back(std::move(copy));
}

void changeTools(Agent& agent, std::function<void(ToolRegistry& registry)> change) {
    MutexLock lock(agent.toolChangesMutex);
    agent.toolChanges.push_back(std::move(change));
}

void applyToolChanges(Agent& agent) {
    std::vector<std::function<void(ToolRegistry& registry)>> changes;
    {
        MutexLock lock(agent.toolChangesMutex);
        // Swapping takes every pending change and leaves the queue empty, so other threads can
        // keep queuing while these run without the lock held.
        changes.swap(agent.toolChanges);
    }
    // Without a registry the swapped-out changes are dropped, not put back in the queue.
    if (!agent.tools)
        return;
    if (agent.toolSync)
        agent.toolSync(*agent.tools);
    for (const auto& change : changes)
        change(*agent.tools);
}

void setAgentModel(Agent& agent, const Model* model, std::shared_ptr<Provider> provider) {
    std::shared_ptr<Provider> old;
    {
        MutexLock lock(agent.selectionMutex);
        agent.selection.model = model;
        // The displaced provider is kept in `old` until the function returns, after the lock's
        // scope, so its destructor never runs under selectionMutex.
        old = std::exchange(agent.selection.provider, std::move(provider));
    }
    // The old provider dies here unless a running request still holds it.
}

void setAgentThinkingLevel(Agent& agent, ThinkingLevel level) {
    MutexLock lock(agent.selectionMutex);
    agent.selection.thinkingLevel = level;
}

ModelSelection agentSelection(const Agent& agent) {
    MutexLock lock(agent.selectionMutex);
    return agent.selection;
}

AgentStatus agentStatus(const Agent& agent) {
    AgentStatus status;
    {
        MutexLock lock(agent.statusMutex);
        status.cumulativeUsage = agent.cumulativeUsage;
        status.contextEstimate = agent.contextEstimate;
        status.latestUsage = agent.latestUsage;
        status.messageCount = agent.messageCount;
    }
    // This atomic is read outside statusMutex, so it may come from a different moment than the
    // four figures above.
    status.compactedSinceUsage = agent.compactedSinceUsage.load();
    return status;
}

void refreshContextEstimate(Agent& agent) {
    // Both values are computed from the conversation before the lock is taken; only publishing
    // them needs statusMutex.
    uint64_t estimate = estimateContextTokens(agent.messages);
    std::optional<Usage> latest;
    // This takes the newest assistant usage even from an aborted or failed answer, unlike the
    // anchor the estimate uses.
    for (auto it = agent.messages.rbegin(); it != agent.messages.rend(); ++it)
        if (it->role == MessageRole::Assistant && it->usage) {
            latest = it->usage;
            break;
        }
    MutexLock lock(agent.statusMutex);
    agent.contextEstimate = estimate;
    agent.latestUsage = latest;
    agent.messageCount = agent.messages.size();
}

void replaceAgentMessages(Agent& agent, std::vector<Message> messages) {
    agent.messages = std::move(messages);
    refreshContextEstimate(agent);
}

void addAgentUsage(Agent& agent, const Usage& usage) {
    MutexLock lock(agent.statusMutex);
    addUsage(agent.cumulativeUsage, usage);
}

Result<void> appendMessageInMemory(Agent& agent, Message& message) {
    // The caller's message is stamped in place, and the conversation gets a clone.
    if (message.timestamp == 0)
        message.timestamp = agent.io.nowMs();
    agent.messages.push_back(cloneMessage(message));
    refreshContextEstimate(agent);
    return {};
}

Result<void> appendMessageEntry(Agent& agent, Message& message) {
    if (agent.services.appendMessageEntry)
        return agent.services.appendMessageEntry(agent, message);
    return appendMessageInMemory(agent, message);
}

namespace {

uint64_t usageValue(const Usage& u) {
    // A reported total wins; otherwise the parts are summed, e.g. input 1000 plus output 200 with
    // no cache gives 1200.
    if (u.totalTokens != 0)
        return u.totalTokens;
    return u.input + u.output + u.cacheRead + u.cacheWrite;
}

// Aborted or failed answers, and usages that sum to zero, cannot anchor the estimate.
bool isUsageAnchor(const Message& m) {
    if (m.role != MessageRole::Assistant || !m.usage)
        return false;
    if (m.stopReason && (*m.stopReason == "aborted" || *m.stopReason == "error"))
        return false;
    return usageValue(*m.usage) != 0;
}

} // namespace

uint64_t estimateMessageTokens(const Message& m) {
    uint64_t chars = 0;
    for (const auto& block : m.content) {
        std::visit(
            [&](const auto& b) {
                using T = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<T, TextBlock>)
                    chars += b.text.size();
                else if constexpr (std::is_same_v<T, ThinkingBlock>)
                    chars += b.thinking.size();
                else if constexpr (std::is_same_v<T, ToolCall>)
                    chars += b.name.size() + b.arguments.size();
                else if constexpr (std::is_same_v<T, ToolResultBlock>)
                    chars += b.text.size();
                else if constexpr (std::is_same_v<T, RedactedThinkingBlock>)
                    return; // no text of its own; the usage of its answer counts it
                else
                    chars += 4800;
            },
            block);
    }
    // Rounds up: 10 characters give 3 tokens and 0 give 0; any block kind not named above counts
    // 4800 characters, which is 1200 tokens.
    return (chars + 3) / 4;
}

uint64_t estimateContextTokens(const std::vector<Message>& messages) {
    size_t start = 0;
    uint64_t total = 0;
    // The scan runs backwards to the newest anchor; on an empty list it never runs, and the result
    // is 0. For example, [user 400 chars, anchored assistant 5000, tool result 100 chars] gives
    // 5000 + 25 = 5025.
    for (size_t i = messages.size(); i-- > 0;) {
        if (isUsageAnchor(messages[i])) {
            total = usageValue(*messages[i].usage);
            start = i + 1;
            break;
        }
    }
    for (size_t i = start; i < messages.size(); ++i)
        total += estimateMessageTokens(messages[i]);
    return total;
}

WriteOutcome writeAgentOutput(Agent& agent, std::string_view bytes) {
    std::lock_guard lock(stdoutMutex());
    // The latched failure is checked under the same lock as the write, so once any write has
    // failed, no other thread writes after it.
    if (const int failed = agent.outputFailure.load())
        return {failed};
    WriteOutcome written = agent.output ? agent.output(bytes) : writeStdout(bytes);
    if (!written) {
        // Under the lock: the first failure is the one kept.
        agent.outputFailure.store(written.error);
        requestAbort(agent);
    }
    return written;
}

} // namespace vesk
