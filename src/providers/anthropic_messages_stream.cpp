// The messages-API dialect: one data payload per call, the event named by its "type".
#include "providers/stream_parsers.h"

#include "providers/request_errors.h"
#include "providers/stream_payload.h"

namespace vesk {

using namespace stream_payload;

void parseAnthropicEvent(StreamParseState& state, std::string_view payload,
                         StreamListener& listener) {
    state.completed = false;
    static constexpr std::array<std::string_view, 6> kKeys{"type",  "message",       "error",
                                                           "delta", "content_block", "usage"};
    std::array<Raw, 6> m{};
    std::string repaired;
    Raw doc = parseObject(payload, kKeys, m, repaired);
    std::string typeStorage;
    std::string_view type;
    if (!stringText(m[0], typeStorage, type))
        return;
    std::string piece;
    if (type == "content_block_delta") {
        static constexpr std::array<std::string_view, 5> kDeltaKeys{"type", "text", "thinking",
                                                                    "partial_json", "signature"};
        auto d = members(objectOrNone(m[3]), kDeltaKeys);
        if (isString(d[0], "text_delta")) {
            if (nonEmptyString(d[1], piece))
                emitText(listener, std::move(piece));
        } else if (isString(d[0], "thinking_delta")) {
            if (nonEmptyString(d[2], piece))
                emitThinking(listener, std::move(piece));
        } else if (isString(d[0], "signature_delta")) {
            emitSignature(listener, StreamEventKind::ThinkingSignature, d[4]);
        } else if (isString(d[0], "input_json_delta")) {
            if (nonEmptyString(d[3], piece)) {
                uint64_t index = state.functionCallCount ? state.functionCallCount - 1 : 0;
                emitToolCall(listener, index, std::nullopt, std::nullopt, std::move(piece));
            }
        }
    } else if (type == "message_stop") {
        state.completed = true;
    } else if (type == "error") {
        recordProviderError(state, errorEventText(m[1], m[2]), *doc);
    } else if (type == "message_start") {
        Raw usage = objectOrNone(findJsonMember(objectOrNone(m[1]).value_or("{}"), "usage"));
        if (!usage)
            return;
        static constexpr std::array<std::string_view, 3> kUsageKeys{
            "input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"};
        auto c = members(usage, kUsageKeys);
        Usage u;
        u.input = positiveCount(c[0]);
        u.cacheRead = positiveCount(c[1]);
        u.cacheWrite = positiveCount(c[2]);
        u.totalTokens = u.input + u.cacheRead + u.cacheWrite;
        state.inputUsage = u;
        listener.onStreamEvent(StreamEvent::usageReport(u));
    } else if (type == "content_block_start") {
        static constexpr std::array<std::string_view, 7> kBlockKeys{
            "type", "id", "name", "thinking", "text", "signature", "data"};
        auto b = members(objectOrNone(m[4]), kBlockKeys);
        if (isString(b[0], "tool_use")) {
            uint64_t index = state.functionCallCount++;
            emitToolCall(listener, index, stringOf(b[1]), stringOf(b[2]), std::string());
        } else if (isString(b[0], "thinking")) {
            if (nonEmptyString(b[3], piece))
                emitThinking(listener, std::move(piece));
            // The signature usually follows in a delta; a block sent whole carries it here.
            emitSignature(listener, StreamEventKind::ThinkingSignature, b[5]);
        } else if (isString(b[0], "redacted_thinking")) {
            emitSignature(listener, StreamEventKind::RedactedThinking, b[6]);
        } else if (isString(b[0], "text")) {
            if (nonEmptyString(b[4], piece))
                emitText(listener, std::move(piece));
        }
    } else if (type == "message_delta") {
        if (Raw delta = objectOrNone(m[3])) {
            if (auto reason = stringOf(findJsonMember(*delta, "stop_reason"))) {
                StreamStopCode code = *reason == "tool_use"     ? StreamStopCode::ToolUse
                                      : *reason == "max_tokens" ? StreamStopCode::Length
                                      : *reason == "refusal"    ? StreamStopCode::Refusal
                                                                : StreamStopCode::Stop;
                listener.onStreamEvent(StreamEvent::stopReport(code));
            }
        }
        if (Raw usage = objectOrNone(m[5])) {
            // The final usage keeps the input side of message_start (or the counts this event
            // repeats), so the last usage the sink keeps is the whole one.
            static constexpr std::array<std::string_view, 4> kUsageKeys{
                "input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens",
                "output_tokens"};
            auto c = members(usage, kUsageKeys);
            Usage u = state.inputUsage;
            if (uint64_t v = positiveCount(c[0]))
                u.input = v;
            if (uint64_t v = positiveCount(c[1]))
                u.cacheRead = v;
            if (uint64_t v = positiveCount(c[2]))
                u.cacheWrite = v;
            u.output = positiveCount(c[3]);
            u.totalTokens = u.input + u.cacheRead + u.cacheWrite + u.output;
            listener.onStreamEvent(StreamEvent::usageReport(u));
        }
    }
}

} // namespace vesk
