// What a provider adapter hands the agent while an answer streams, and what it receives to build a
// request. The adapters produce StreamEvents; the agent's stream sink consumes them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "agent/message.h"

namespace vesk {

// The signature kinds carry what a service wants back with the conversation (see message.h):
// ThinkingSignature signs the reasoning streamed since the last signature and closes that
// thinking block; RedactedThinking is a reasoning block of its own, sent only as encrypted data;
// TextSignature belongs to the answer text; ReasoningDetail is one entry (a JSON object) of
// OpenRouter's reasoning_details, or a piece of one. Each carries its value in `text`.
enum class StreamEventKind : uint8_t {
    Text = 0,
    Thinking = 1,
    ToolCall = 2,
    Usage = 3,
    Stop = 4,
    ThinkingSignature = 5,
    RedactedThinking = 6,
    TextSignature = 7,
    ReasoningDetail = 8
};

// The stream's own finish reason; the loop uses it only to recognise an answer cut off by the
// output limit.
enum class StreamStopCode : uint8_t { Stop = 0, ToolUse = 1, Length = 2, Refusal = 3 };

// Tool-call slots of one answer: a piece whose index is at or above this is dropped, so a stream
// that numbers its calls wildly cannot make a receiver allocate without bound.
inline constexpr uint64_t kMaxToolCallSlots = 4096;

struct StreamToolCallPiece {
    uint64_t index = 0;
    std::optional<std::string> id;        // absent when the stream gave none
    std::optional<std::string> name;
    std::optional<std::string> arguments; // a piece of the argument text
    std::optional<std::string> thoughtSignature = {}; // signed by the service with the call
};

// What a piece tells of its call's id and name. Some services repeat the members empty in every
// later piece of a call (Qwen's "id":"", Mistral's "name":""): an empty one never erases what the
// call has, or its result would pair with nothing and its tool be unknown.
inline void takeToolCallIdentity(const StreamToolCallPiece& piece, std::string& id,
                                 std::string& name) {
    if (piece.id && !piece.id->empty())
        id = *piece.id;
    if (piece.name && !piece.name->empty())
        name = *piece.name;
}

struct StreamEvent {
    StreamEventKind kind = StreamEventKind::Text;
    std::string text; // Text and Thinking pieces, a signature, redacted data, a stop's detail
    StreamToolCallPiece toolCall; // ToolCall
    Usage usage;                 // Usage: counts, and costs as the provider reported them or zero
    StreamStopCode stop = StreamStopCode::Stop;
    // Length: the service itself gave the output limit as the reason, so the answer is cut there
    // whatever its output count says. A count below the model's limit cannot be taken for a
    // full context then: Gemini leaves the thinking tokens out of it, and the responses API may
    // report 0.
    bool outputLimitNamed = false;

    static StreamEvent textPiece(std::string t) { return {StreamEventKind::Text, std::move(t), {}, {}, {}}; }
    static StreamEvent thinkingPiece(std::string t) {
        return {StreamEventKind::Thinking, std::move(t), {}, {}, {}};
    }
    static StreamEvent toolCallPiece(StreamToolCallPiece p) {
        return {StreamEventKind::ToolCall, {}, std::move(p), {}, {}};
    }
    static StreamEvent of(StreamEventKind kind, std::string t) {
        return {kind, std::move(t), {}, {}, {}};
    }
    static StreamEvent usageReport(Usage u) { return {StreamEventKind::Usage, {}, {}, u, {}}; }
    // `detail`: the service's own explanation of the stop, when it gave one (a refusal's).
    static StreamEvent stopReport(StreamStopCode c, std::string detail = {}) {
        return {StreamEventKind::Stop, std::move(detail), {}, {}, c};
    }
    static StreamEvent outputLimitStop() {
        return {StreamEventKind::Stop, {}, {}, {}, StreamStopCode::Length, true};
    }
};

// One message as handed to a request body builder: the conversation's own blocks (borrowed) or
// blocks built for this one request, and a role.
struct RequestMessage {
    MessageRole role = MessageRole::User;
    std::span<const ContentBlock> content;
    // An answer of the request's own model (same provider, model and dialect): the signatures it
    // holds were issued for that model and may go back to it.
    bool fromRequestModel = false;
    std::string_view reasoningDetails = {}; // the answer's, borrowed; empty when it has none
};

} // namespace vesk
