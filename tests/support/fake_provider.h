// A real HTTP server on 127.0.0.1 that stands in for a model provider in tests. It listens on a
// free port, records every request (request line, headers in order, body) and answers request n
// with response n of its script (the last one repeats): a status, headers and a body sent in
// chunks with optional pauses, ended cleanly, dropped, or held open with keep-alives. The stream
// helpers below frame answers the way the real services do in each dialect.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "models/model.h"

namespace vesk::test {

struct FakeChunk {
    std::string bytes;
    int pauseBeforeMs = 0;
    // When set, the chunk also waits until this holds (asked on the server's thread): a test
    // that acts while an answer streams holds the answer until it has acted, where a fixed pause
    // can run out first on a loaded machine.
    std::function<bool()> sendWhen = {};
};

struct FakeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // Content-Type defaults by status
    std::vector<FakeChunk> chunks;
    bool chunked = true;          // Transfer-Encoding: chunked, else the close ends the body
    bool dropAfterChunks = false; // close without ending the body (a dropped connection)
    bool holdOpen = false;        // after the chunks send nothing more until the client leaves
    int keepAliveEveryMs = 0;     // while held open, send keepAliveBytes this often
    std::string keepAliveBytes = ": keep-alive\n\n";
    bool closeBeforeHead = false;  // read the request, then close without answering
    bool silentBeforeHead = false; // read the request, then say nothing until the client leaves
    size_t cutHeadAt = 0;          // when set, send only this many bytes of the head, then close
    std::string statusLine = {};   // when set, sent in place of "HTTP/1.1 <status> <reason>"
};

struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int64_t receivedMs = 0; // steady clock, when the whole request had arrived
    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

class FakeProvider {
public:
    FakeProvider();
    ~FakeProvider();
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const; // "http://127.0.0.1:<port>"

    void setScript(std::vector<FakeResponse> script);
    // Strict mode: a request that breaks a rule the real service checks (fake_provider_rules.h)
    // is answered with that service's refusal instead of its scripted answer; it still takes its
    // place in the script. Off by default.
    void setStrict(bool strict) { strict_ = strict; }
    // The API key the fake service accepts: a request that does not carry it is refused with the
    // service's own authentication failure (checkServiceKey), before the strict rules, and still
    // takes its place in the script. None (the default) accepts any key.
    void setAcceptedKey(std::optional<std::string> key) {
        std::lock_guard lock(mutex_);
        acceptedKey_ = std::move(key);
    }
    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    // Connections the server has finished with (answered, dropped or left by the client).
    size_t finishedConnections() const { return finished_.load(); }
    // Waits (real time, bounded) until that many connections are finished.
    bool waitFinished(size_t count, int timeoutMs = 5000) const;

private:
    void acceptLoop();
    void serve(int fd);
    bool sendAll(int fd, std::string_view data);
    bool pause(int fd, int ms); // false when the server stops or the client left

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> strict_{false};
    std::atomic<size_t> finished_{0};
    mutable std::mutex mutex_; // guards script_, acceptedKey_, requests_, workers_
    mutable std::condition_variable changed_;
    std::vector<FakeResponse> script_;
    std::optional<std::string> acceptedKey_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// SSE framing.
std::string sseData(std::string_view json, std::string_view lineEnd = "\n");
std::string sseEvent(std::string_view name, std::string_view json, std::string_view lineEnd = "\n");

// A text answer streamed in each dialect, one chunk per event, with the framing, keep-alives,
// extra fields and usage report of the real services. `complete` false leaves out the end marker.
std::vector<FakeChunk> chatCompletionsTextStream(const std::vector<std::string>& pieces,
                                                 bool complete = true);
std::vector<FakeChunk> anthropicTextStream(const std::vector<std::string>& pieces,
                                           bool complete = true);
std::vector<FakeChunk> responsesTextStream(const std::vector<std::string>& pieces,
                                           bool complete = true);
std::vector<FakeChunk> googleTextStream(const std::vector<std::string>& pieces,
                                        bool complete = true);

// How the chunks after the first of a chat-completions tool call repeat the call's members: not
// at all (OpenAI), "id":"" with the type (Qwen), "name":"" beside the arguments (Mistral).
enum class ChatCallChunks { Bare, EmptyId, EmptyName };

// A tool call streamed in each dialect: the arguments text arrives in the given pieces (the
// generative dialect sends the joined pieces as one "args" object, as that service does).
std::vector<FakeChunk> chatCompletionsToolCallStream(std::string_view id, std::string_view name,
                                                     const std::vector<std::string>& argPieces,
                                                     ChatCallChunks later = ChatCallChunks::Bare);
std::vector<FakeChunk> anthropicToolCallStream(std::string_view id, std::string_view name,
                                               const std::vector<std::string>& argPieces);
std::vector<FakeChunk> responsesToolCallStream(std::string_view id, std::string_view name,
                                               const std::vector<std::string>& argPieces);
std::vector<FakeChunk> googleToolCallStream(std::string_view name,
                                            const std::vector<std::string>& argPieces);
// Answers of several tool calls, one after the other, as the services stream parallel calls (the
// messages and generative dialects: anthropicStream and googleThoughtStream below).
struct FakeToolCall {
    std::string id;
    std::string name;
    std::vector<std::string> argPieces;
};
std::vector<FakeChunk> chatCompletionsToolCallsStream(const std::vector<FakeToolCall>& calls,
                                                      ChatCallChunks later = ChatCallChunks::Bare);
std::vector<FakeChunk> responsesToolCallsStream(const std::vector<FakeToolCall>& calls);

// A messages answer the model declined: the text it gave first (none for an outright refusal),
// then the stop reason "refusal", with the service's explanation in its "stop_details" when one is
// given.
std::vector<FakeChunk> anthropicRefusalStream(const std::vector<std::string>& textPieces,
                                              std::string_view explanation = {});

// Answers the services decline, cut or fail in mid-stream, as they stream them. A chat refusal
// (OpenAI): "refusal" pieces with content null, then the finish reason "stop". A chat answer
// stopped by the content filter (Azure): the text so far, then the finish reason
// "content_filter" with the filter's results. A responses refusal: a refusal content part whose
// text arrives in response.refusal.delta events. OpenRouter's failure in mid-answer: the text
// so far, then one chunk holding both "error" and a choice with the finish reason "error", then
// the end marker. A messages answer cut by the output limit inside a tool call: the text, a
// tool_use block whose arguments stop in mid-value and which never closes, and the stop reason
// "max_tokens" with `outputTokens` as the output count.
std::vector<FakeChunk> chatRefusalStream(const std::vector<std::string>& pieces);
std::vector<FakeChunk> chatContentFilterStream(const std::vector<std::string>& textPieces);
std::vector<FakeChunk> responsesRefusalStream(const std::vector<std::string>& pieces);
std::vector<FakeChunk> openRouterMidStreamErrorStream(const std::vector<std::string>& textPieces,
                                                      std::string_view message);
std::vector<FakeChunk> anthropicCutToolCallStream(std::string_view text, std::string_view id,
                                                  std::string_view name,
                                                  const std::vector<std::string>& argPieces,
                                                  uint64_t outputTokens);
// A messages answer with prompt caching whose message_delta gives the usage anew, lowering the
// cache read that message_start reported to 0 (as a stream that compacted its context does).
std::vector<FakeChunk> anthropicLoweredCacheReadStream(const std::vector<std::string>& pieces,
                                                       uint64_t startCacheRead);

// A chat-completions answer of Mistral's reasoning models: the content of each chunk an array of
// parts, first thinking parts (each holding a list of text parts), then text parts.
std::vector<FakeChunk> mistralThinkingStream(const std::vector<std::string>& thinkingPieces,
                                             const std::vector<std::string>& textPieces);

// Answers with thinking on, framed as the services stream them. In the messages dialect each
// block comes whole in its pieces: a thinking block signed by a signature_delta with
// fakeThinkingSignature of its text, a redacted one with fakeRedactedThinkingData of its seed,
// text, and tool_use blocks whose arguments arrive in one input_json_delta; the stop reason
// follows from whether a tool_use block is there. A ServerToolUse is the service's own tool call
// (a gateway may add one): a server_tool_use block whose input streams in its deltas, then the
// block of its result.
struct AnthropicBlock {
    enum class Kind { Thinking, Redacted, Text, ToolUse, ServerToolUse } kind = Kind::Text;
    std::vector<std::string> pieces = {}; // the text; Redacted: the seed; ToolUse: the arguments
    std::string id = {};                  // ToolUse, ServerToolUse
    std::string name = {};                // ToolUse, ServerToolUse
    bool whole = false; // ToolUse: the input in the block's start and no delta, as gateways send it
};
std::vector<FakeChunk> anthropicStream(const std::vector<AnthropicBlock>& blocks);
// A generative answer whose reasoning (a thought part, when not empty) comes in a chunk of its
// own, then the function calls, the first one carrying the thought signature as the service
// attaches it; without calls the text comes instead and the signature arrives on a last part of
// empty text.
struct GoogleCall {
    std::string name;
    std::string args; // JSON object text
};
std::vector<FakeChunk> googleThoughtStream(std::string_view thought,
                                           const std::vector<GoogleCall>& calls,
                                           std::string_view text, std::string_view signature);

// A chat answer with reasoning, framed as the services that think in this dialect stream it: the
// reasoning in pieces, then each tool call whole in one chunk, or the text. DeepSeek and Moonshot
// send the reasoning as "reasoning_content". OpenRouter sends it as "reasoning" together with a
// "reasoning_details" entry per piece (one reasoning.text entry, index 0, that grows piece by
// piece), and the calls of its Gemini models bring a reasoning.encrypted entry (index 1) whose
// data is fakeReasoningDetailsData of the first call's id.
enum class ChatReasoningForm { ReasoningContent, OpenRouter };
struct ChatCall {
    std::string id;
    std::string name;
    std::string args; // JSON object text
};
std::vector<FakeChunk> chatReasoningStream(ChatReasoningForm form,
                                           const std::vector<std::string>& reasoning,
                                           const std::vector<ChatCall>& calls,
                                           std::string_view text);

// Answers as the services stream them that end in ways of their own.
// A generative thinking answer cut by the output limit: the thought part in a chunk of its own,
// then the text with the finish reason "MAX_TOKENS"; the answer's count leaves the thinking out
// ("candidatesTokenCount" `answerTokens`, "thoughtsTokenCount" `thoughtTokens`).
std::vector<FakeChunk> googleThinkingCutStream(std::string_view thought, std::string_view text,
                                               uint64_t answerTokens, uint64_t thoughtTokens);
// A responses answer of a reasoning model: a reasoning item whose summary comes in parts (each
// part added, its text in the given deltas, done), then a message with the text. Cut at the
// output limit, it ends in "response.incomplete" with the reason "max_output_tokens" and
// "output_tokens" 0, else in "response.completed".
std::vector<FakeChunk>
responsesReasoningStream(const std::vector<std::vector<std::string>>& summaryParts,
                         const std::vector<std::string>& textPieces, bool cutAtOutputLimit);
// A chat answer as Perplexity streams it: every chunk carries usage and the message so far beside
// its delta, the last one the finish reason "stop", and the server closes the stream without
// "[DONE]".
std::vector<FakeChunk> chatWithoutDoneStream(const std::vector<std::string>& pieces);
// Whole calls in one chunk without "index", as Mistral's API (2024) sent parallel calls: each
// element carries its id, name and all of its arguments; the finish reason and usage beside them.
std::vector<FakeChunk> chatUnindexedCallsStream(const std::vector<ChatCall>& calls);
// A chat answer that GPUStack ends in failure: the text so far, then an SSE "error:" line whose
// JSON carries the message, and the close.
std::vector<FakeChunk> chatErrorFieldStream(const std::vector<std::string>& textPieces,
                                            std::string_view message);

// Z.ai's coding endpoint (glm-4.5-flash) sends a call whole in one chunk with "index" -1: the
// reasoning and a preamble first, then the call, then the finish reason "tool_calls" with the
// usage, and "[DONE]".
std::vector<FakeChunk> zaiNegativeIndexCallStream(std::string_view reasoning,
                                                  std::string_view preamble, const ChatCall& call);
// Gemini's answer to a prompt its filters block: status 200 and one chunk holding "promptFeedback"
// with the block reason (its "blockReasonMessage" when one is given, as Vertex sends it) and the
// prompt's usage, no candidates; then the close.
std::vector<FakeChunk> googlePromptBlockedStream(std::string_view reason,
                                                 std::string_view message = {});
// Gemini 1.x, and gateways that translate other streams into Gemini's format, put finishReason
// "STOP" on every chunk: each chunk holds the next piece of the text, the finish reason and the
// usage so far.
std::vector<FakeChunk> googleFinishOnEveryChunkStream(const std::vector<std::string>& pieces);

// The error report a service sends inside a stream that began with status 200, framed as that
// service frames it: a chat chunk with "error", a messages "error" event, a responses
// "response.failed" event, a generative chunk with "error".
FakeChunk streamErrorChunk(ApiKind kind, std::string_view message);

// A JSON string literal of the text (quotes included), for building payloads.
std::string jsonQuote(std::string_view text);

FakeResponse sseResponse(std::vector<FakeChunk> chunks);
FakeResponse errorResponse(int status, std::string body);

} // namespace vesk::test
