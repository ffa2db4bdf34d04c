// The four stream parsers: each turns one server-sent-event line or payload of its dialect into
// StreamEvents, handed to the listener synchronously and in stream order. Payloads are read
// leniently: what is not JSON, a member of an unexpected type and an unknown event are skipped;
// only the provider's own error reports are recorded, in errorText.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/model_stream.h"

namespace vesk {

// The per-request fields the request execution and the parsers share.
struct StreamParseState {
    std::string errorText;          // the provider's error detail, at most 2048 bytes
    bool completed = false;         // the payload just handled was the completion event
    uint64_t functionCallCount = 0; // tool calls opened so far in this response
    Usage inputUsage;               // messages API: the input side reported at message start
};

// Tool-call slots past this index are dropped: a stream cannot make the agent allocate
// an absurd number of empty slots.
inline constexpr uint64_t kMaxToolCallIndex = 4095;

// Chat completions: one whole line of the body (line end may be attached). Returns whether it was
// a data line other than "[DONE]"; sets `done` on "[DONE]".
bool parseChatCompletionsLine(StreamParseState& state, std::string_view line,
                              StreamListener& listener, bool& done);

// The other three take the payload of one "data:" line, trimmed. Each clears `completed` first
// and sets it on the dialect's completion event.
void parseAnthropicEvent(StreamParseState& state, std::string_view payload,
                         StreamListener& listener);
void parseResponsesEvent(StreamParseState& state, std::string_view payload,
                         StreamListener& listener);
void parseGoogleStreamChunk(StreamParseState& state, std::string_view payload,
                            StreamListener& listener);

// Space, CR and LF removed from both ends (a tab stays).
std::string_view trimSseLine(std::string_view line);
// The payload of a "data:" line (trimmed), or none for any other line.
bool sseDataPayload(std::string_view line, std::string_view& payload);

} // namespace vesk
