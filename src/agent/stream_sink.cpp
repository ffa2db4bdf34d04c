#include "agent/stream_sink.h"

#include <algorithm>

#include "agent/agent.h"
#include "agent/json_events.h"
#include "base/json/json_writer.h"
#include "models/model.h"
#include "platform/io.h"

namespace vesk {

Cost priceUsage(const Usage& usage, const ModelCost& prices) {
    double pIn = prices.input.value_or(0);
    double pOut = prices.output.value_or(0);
    double pCacheRead = prices.cacheRead.value_or(pIn);
    double pCacheWrite = prices.cacheWrite.value_or(0);
    if (pIn == 0 && pOut == 0 && pCacheRead == 0 && pCacheWrite == 0)
        return usage.cost;
    Cost c;
    c.input = static_cast<double>(usage.input) / 1e6 * pIn;
    c.output = static_cast<double>(usage.output) / 1e6 * pOut;
    c.cacheRead = static_cast<double>(usage.cacheRead) / 1e6 * pCacheRead;
    c.cacheWrite = static_cast<double>(usage.cacheWrite) / 1e6 * pCacheWrite;
    // Cached tokens are priced at the cache-read price, so the input term leaves them out. Some
    // providers report cached tokens beyond the input count: that term is then zero, never
    // negative (and never an unsigned wrap-around).
    double uncached =
        std::max(0.0, static_cast<double>(usage.input) - static_cast<double>(usage.cacheRead));
    c.total = uncached * pIn / 1e6 + c.output + c.cacheRead + c.cacheWrite;
    return c;
}

namespace {

uint64_t toolCallContentIndex(const AssistantStreamState& s, uint64_t index) {
    return index + (s.thinking.empty() ? 0 : 1) + (s.text.empty() ? 0 : 1);
}

void onText(Agent& agent, const std::string& piece) REQUIRES(agent.owner) {
    auto& s = agent.stream;
    s.text.append(piece);
    if (agent.uiCallback)
        agent.uiCallback(UiCallbackKind::TextDelta, piece, nullptr);
    else if (!agent.echoSuppressed.load())
        (void)writeAgentOutput(agent, piece); // a failure is recorded there and stops the run
    if (agent.jsonEvents.load())
        formatTextDelta(agent, s.thinking.empty() ? 0 : 1, jsonEscaped(piece, kEventJson));
}

// The reasoning block that a piece of reasoning or a signature belongs to: the open one, or a
// new one after a signed or redacted block.
StreamedThinking& openThinkingBlock(AssistantStreamState& s) {
    if (s.thinkingBlocks.empty() || !s.thinkingBlocks.back().open())
        s.thinkingBlocks.emplace_back();
    return s.thinkingBlocks.back();
}

void onThinking(Agent& agent, const std::string& piece) REQUIRES(agent.owner) {
    agent.stream.thinking.append(piece);
    openThinkingBlock(agent.stream).text.append(piece);
    if (agent.uiCallback)
        agent.uiCallback(UiCallbackKind::ThinkingDelta, piece, nullptr);
    if (agent.jsonEvents.load())
        formatThinkingDelta(agent, jsonEscaped(piece, kEventJson));
}

void onToolCall(Agent& agent, const StreamToolCallPiece& piece) REQUIRES(agent.owner) {
    auto& s = agent.stream;
    const uint64_t before = s.toolCalls.size();
    if (piece.index >= kMaxToolCallSlots)
        return;
    while (piece.index >= s.toolCalls.size())
        s.toolCalls.emplace_back();
    const bool opened = piece.index >= before;
    if (opened && agent.jsonEvents.load())
        formatToolcallStart(agent, toolCallContentIndex(s, piece.index),
                            jsonEscaped(piece.id.value_or(""), kEventJson),
                            jsonEscaped(piece.name.value_or(""), kEventJson));
    StreamedToolCall& call = s.toolCalls[piece.index];
    takeToolCallIdentity(piece, call.id, call.name);
    if (piece.thoughtSignature)
        call.thoughtSignature = *piece.thoughtSignature;
    if (piece.arguments) {
        call.arguments.append(*piece.arguments);
        if (!opened && agent.jsonEvents.load() && !piece.arguments->empty())
            formatToolcallDelta(agent, toolCallContentIndex(s, piece.index),
                                jsonEscaped(*piece.arguments, kEventJson));
    }
    if (!agent.uiEvents.load())
        return;
    const int64_t now = agent.io.nowMs();
    const uint64_t length = call.arguments.size();
    if (length > 0 && (now - s.toolArgsEventMs > 249 || length >= 2 * s.toolArgsEventLength)) {
        s.toolArgsEventLength = length;
        // Only what arrived since the call's last event: a write of megabytes in small pieces
        // must not copy its whole text four times a second. Another call's event in between
        // (calls that stream interleaved) starts this call's text anew.
        const uint64_t from = s.toolArgsCall == piece.index ? call.reportedLength : 0;
        s.toolArgsCall = piece.index;
        call.reportedLength = length;
        AgentUiEvent event;
        event.kind = AgentUiEventKind::ToolArgs;
        event.id = call.id;
        event.name = call.name;
        event.arguments = call.arguments.substr(from);
        event.offset = from;
        pushAgentEvent(agent, std::move(event));
        // The interval runs from the end of the push: when handling an event takes longer than
        // the interval (a consumer that draws on this thread), the pieces that arrived meanwhile
        // must not each ask for another.
        s.toolArgsEventMs = agent.io.nowMs();
    }
}

void onUsage(Agent& agent, const Usage& reported) REQUIRES(agent.owner) {
    Usage usage = reported;
    if (agent.stream.model)
        usage.cost = priceUsage(reported, agent.stream.model->cost);
    agent.stream.usage = usage;
}

void dispatch(Agent& agent, const StreamEvent& event) REQUIRES(agent.owner) {
    switch (event.kind) {
    case StreamEventKind::Text:
        onText(agent, event.text);
        return;
    case StreamEventKind::Thinking:
        onThinking(agent, event.text);
        return;
    case StreamEventKind::ToolCall:
        onToolCall(agent, event.toolCall);
        return;
    case StreamEventKind::Usage:
        onUsage(agent, event.usage);
        return;
    case StreamEventKind::Stop:
        agent.stream.stop = event.stop;
        agent.stream.stopAtNamedOutputLimit = event.outputLimitNamed;
        if (!event.text.empty())
            agent.stream.stopDetail = event.text;
        return;
    // Signatures are kept for the next request and shown nowhere.
    case StreamEventKind::ThinkingSignature:
        openThinkingBlock(agent.stream).signature = event.text;
        return;
    case StreamEventKind::RedactedThinking:
        agent.stream.thinkingBlocks.push_back({event.text, std::nullopt, true});
        return;
    case StreamEventKind::TextSignature:
        agent.stream.textSignature = event.text;
        return;
    case StreamEventKind::ReasoningDetail:
        agent.stream.reasoningDetails.add(event.text);
        return;
    }
}

} // namespace

void handleAssistantStreamEvent(Agent& agent, const StreamEvent& event) {
    // Called from inside the adapters' transfer callbacks: nothing may unwind through them. A
    // piece that cannot be stored for lack of memory is dropped.
    try {
        dispatch(agent, event);
    } catch (const std::bad_alloc&) {
    }
}

} // namespace vesk
