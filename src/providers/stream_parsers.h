// The four stream parsers: each turns one server-sent-event line or payload of its dialect into
// StreamEvents, handed to the listener synchronously and in stream order. Each dialect's parser
// has its own file beside its request body (openai_completions_stream.cpp and so on); the reading
// in place they share is stream_payload.h. Payloads are read
// leniently: what is not JSON, a member of an unexpected type and an unknown event are skipped.
// A provider's own error report is recorded in errorText and marks the state, and the request
// then ends the stream with that error. Bytes that are not UTF-8 are replaced by "?" as the
// request writer replaces them, so a piece is never lost for them and the next request carries
// what the agent kept.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/model_stream.h"

namespace vesk {

// Messages API: one content block of the response, as its start event opened it. Deltas name
// their block by its index, so each goes to the block it belongs to.
struct MessagesContentBlock {
    enum class Kind : uint8_t {
        Content, // text or reasoning
        ToolUse, // a call vesk runs: tool call `call`
        Skipped  // a block of another kind (a server's own tool use, its result): read no further
    } kind = Kind::Content;
    uint64_t call = 0;
    // A tool_use block that came whole: its input, sent when the block ends without deltas.
    std::string startInput;
    bool hadDelta = false;
};

// Responses API: which reasoning part a reasoning piece belongs to, each member none when the
// event does not give it as its type (a string id, a whole index of at least 0).
struct ReasoningPart {
    std::optional<std::string> itemId;
    std::optional<uint64_t> summaryIndex;
    std::optional<uint64_t> contentIndex;
    bool operator==(const ReasoningPart&) const = default;
};

// The per-request fields the request execution and the parsers share.
struct StreamParseState {
    std::string errorText;          // the failure's detail, at most kErrorDetailLimit bytes
    bool providerError = false;     // the provider reported an error in the stream
    bool completed = false;         // the payload just handled was the completion event
    uint64_t functionCallCount = 0; // tool calls opened so far in this response
    Usage inputUsage;               // messages API: the input side reported at message start
    std::map<uint64_t, MessagesContentBlock> messagesBlocks; // messages API: by block index
    std::optional<uint64_t> lastMessagesBlock;               // messages API: the block opened last
    // The answer is a refusal (chat "refusal" pieces, a responses refusal part or its deltas),
    // whatever finish reason follows; `refusal` is what the model said of it so far.
    bool refused = false;
    std::string refusal;
    // Chat completions and the generative language: a finish reason was seen in this attempt, so
    // a body the server ends cleanly after it holds the whole answer, "[DONE]" or not.
    bool finishReasonSeen = false;
    // Generative language: the last payload gave a finish reason. Gemini 1.x and gateways put
    // one on every chunk, and a gateway may hold the connection open after the last: a stream the
    // watchdog stops when nothing came after it holds the whole answer.
    bool finishReasonLast = false;
    // Generative language: the service refused the prompt itself (an error the provider reported,
    // which asking again would only get again).
    bool promptBlocked = false;
    // Chat completions: the slot the last tool-call element without an "index" went to, and the
    // id it gave that slot.
    std::optional<uint64_t> unindexedCallSlot;
    std::string unindexedCallId;
    // Chat completions: one past the highest tool-call slot the response opened.
    uint64_t callSlotsOpened = 0;
    // Responses API: the part of the last reasoning piece.
    std::optional<ReasoningPart> reasoningPart;

    void resetForAttempt() { *this = StreamParseState{}; }
};

// Chat completions: one whole line of the body (line end may be attached). Returns whether it was
// a data line other than "[DONE]"; sets `done` on "[DONE]".
bool parseChatCompletionsLine(StreamParseState& state, std::string_view line,
                              StreamListener& listener, bool& done);

// The other three take the payload of one "data:" line, trimmed. The messages and responses
// parsers clear `completed` first and set it on their dialect's completion event; the generative
// dialect has none and notes its finish reasons instead.
void parseAnthropicEvent(StreamParseState& state, std::string_view payload,
                         StreamListener& listener);
void parseResponsesEvent(StreamParseState& state, std::string_view payload,
                         StreamListener& listener);
void parseGoogleStreamChunk(StreamParseState& state, std::string_view payload,
                            StreamListener& listener);

// A line of the event stream's "error" field, in every dialect: the provider's report of a
// failure (GPUStack ends a failed stream with one), recorded as an error payload is. The detail
// is its JSON's "error"."message", else "message", else "detail", else its text. True when the
// line is one.
bool readSseErrorLine(StreamParseState& state, std::string_view line);

// Space, CR and LF removed from both ends (a tab stays).
std::string_view trimSseLine(std::string_view line);
// The payload of a "data:" line (trimmed), or none for any other line.
bool sseDataPayload(std::string_view line, std::string_view& payload);

} // namespace vesk
