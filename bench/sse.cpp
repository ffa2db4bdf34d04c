// Stream reading speed: each dialect's recorded answer stream (about 16 MB in memory: many small
// text deltas in the framing the services use, keep-alives, and one tool call whose arguments
// are a few hundred kilobytes) cut into lines and handed to its parser, the way a request reads
// it. Target: above 300 MB/s per dialect. The end-to-end run is bench/sse.sh.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/model_stream.h"
#include "providers/sse_line_splitter.h"
#include "providers/stream_parsers.h"

namespace vesk {
namespace {

// Counts every event the parser emits and the bytes of its text events. It never asks for an
// abort, so each parser runs to the end of its stream. textBytes is passed to DoNotOptimize so
// that the counting is not removed.
class CountingListener : public StreamListener {
public:
    uint64_t events = 0;
    // Sum of the text sizes of Text events only; tool call arguments are not counted here.
    uint64_t textBytes = 0;
    void onStreamEvent(const StreamEvent& event) override {
        ++events;
        if (event.kind == StreamEventKind::Text)
            textBytes += event.text.size();
    }
    void onNotice(std::string_view) override {}
    bool isAbortRequested() const override { return false; }
};

// Wraps text in JSON double quotes, escaping only '"' and '\'. For example, a"b becomes "a\"b".
// The piece " then\\n" holds a real backslash, so it comes out with the backslash doubled.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Word-sized pieces of an answer, as models stream them.
std::string piece(size_t i) {
    static const char* words[] = {"The",  " function", " returns", " a",     " value", " when",
                                  " the", " caller",   " asks",    ",",      " and",   " then\\n",
                                  " `x`", " is",       " read",    " again", "."};
    // The divisor gives the array's length of 17, so piece(17) repeats piece(0).
    return words[i % (sizeof words / sizeof *words)];
}

// Frames one server-sent event: an optional event line, the data line, then the blank line that
// ends the event. For example, sse("ping", "{}") gives "event: ping\ndata: {}\n\n".
std::string sse(std::string_view event, std::string_view json) {
    std::string out;
    if (!event.empty())
        out.append("event: ").append(event).append("\n");
    return out.append("data: ").append(json).append("\n\n");
}

// 16u << 20 is 16 MiB. Each generator checks the size before adding a delta, so the deltas stop at
// the first size at or above this. The tool call and closing events then come on top.
constexpr size_t kTargetBytes = 16u << 20;
// A JSON object whose content string is 300 KiB of 'q'. Each dialect sends it in a single event,
// so each parser meets one very large payload.
const std::string kBigArgs =
    R"({"path":"src/a.cpp","content":")" + std::string(300 * 1024, 'q') + R"("})";

// Starts with a comment line (leading ':') and has a keep-alive comment every 500 deltas. Because
// 0 % 500 is 0, the first keep-alive follows the first delta. After the deltas come one tool call
// chunk, a finish chunk with usage, and the [DONE] sentinel.
std::string chatStream() {
    std::string out = ": OPENROUTER PROCESSING\n\n";
    const std::string common =
        R"({"id":"chatcmpl-7","object":"chat.completion.chunk","created":1700000000,"model":"m","system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"content":)";
    for (size_t i = 0; out.size() < kTargetBytes; ++i) {
        out += sse("", common + quoted(piece(i)) + R"(},"logprobs":null,"finish_reason":null}]})");
        if (i % 500 == 0)
            out += ": keep-alive\n\n";
    }
    out += sse(
        "",
        R"({"id":"c","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"write","arguments":)" +
            quoted(kBigArgs) + "}}]}}]}");
    out += sse(
        "",
        R"({"id":"c","choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":12,"completion_tokens":5,"total_tokens":17}})");
    // The [DONE] line is what lets the chat parser report done and end the read loop.
    return out + "data: [DONE]\n\n";
}

// A message_start event, then text block 0 with its deltas and a ping every 500 of them. Tool_use
// block 1 then gets its whole input in one input_json_delta, followed by message_delta with the
// stop reason and message_stop.
std::string anthropicStream() {
    std::string out = sse(
        "message_start",
        R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"m","content":[],"usage":{"input_tokens":12,"output_tokens":1}}})");
    out += sse(
        "content_block_start",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
    for (size_t i = 0; out.size() < kTargetBytes; ++i) {
        out +=
            sse("content_block_delta",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
                    quoted(piece(i)) + "}}");
        if (i % 500 == 0)
            out += sse("ping", R"({"type": "ping"})");
    }
    out += sse(
        "content_block_start",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"write","input":{}}})");
    out += sse(
        "content_block_delta",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":)" +
            quoted(kBigArgs) + "}}");
    out += sse(
        "message_delta",
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":5}})");
    return out + sse("message_stop", R"({"type":"message_stop"})");
}

// Each text delta carries a sequence_number counting up from 1. The stream ends with
// response.completed.
std::string responsesStream() {
    std::string out =
        sse("response.created",
            R"({"type":"response.created","sequence_number":0,"response":{"id":"r"}})");
    for (size_t i = 0; out.size() < kTargetBytes; ++i)
        out += sse("response.output_text.delta",
                   R"({"type":"response.output_text.delta","sequence_number":)" +
                       std::to_string(i + 1) +
                       R"(,"item_id":"msg_1","output_index":0,"content_index":0,"delta":)" +
                       quoted(piece(i)) + R"(,"logprobs":[]})");
    out += sse(
        "response.output_item.added",
        R"({"type":"response.output_item.added","item":{"type":"function_call","call_id":"c1","name":"write","arguments":""}})");
    out += sse("response.function_call_arguments.delta",
               R"({"type":"response.function_call_arguments.delta","delta":)" + quoted(kBigArgs) +
                   "}");
    return out +
           sse("response.completed",
               R"({"type":"response.completed","response":{"status":"completed","usage":{"input_tokens":12,"output_tokens":5}}})");
}

// Has no event lines and separates events with CRLF pairs, so the splitter has to handle the CR.
// The stream also has no sentinel; the last chunk carries finishReason.
std::string googleStream() {
    std::string out;
    for (size_t i = 0; out.size() < kTargetBytes; ++i) {
        std::string chunk =
            R"({"candidates":[{"content":{"parts":[{"text":)" + quoted(piece(i)) +
            R"(}],"role":"model"},"index":0}],"usageMetadata":{"promptTokenCount":12,"candidatesTokenCount":)" +
            std::to_string(i) + R"(},"modelVersion":"m","responseId":"r1"})";
        out.append("data: ").append(chunk).append("\r\n\r\n");
    }
    out.append(
        R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"write","args":)" +
        kBigArgs + R"(}}],"role":"model"},"finishReason":"STOP","index":0}]})" + "\r\n\r\n");
    return out;
}

// One pass over the stream as the request reads it: 16 KiB reads, lines cut, payloads parsed.
template <typename Parse>
void readStream(benchmark::State& state, const std::string& stream, Parse&& parse) {
    // Keeps only the last iteration's count, which is reported as the events counter.
    uint64_t events = 0;
    for (auto _ : state) {
        // A fresh listener, parse state and splitter each iteration, so no state carries over
        // between passes.
        CountingListener listener;
        StreamParseState parseState;
        SseLineSplitter splitter;
        bool done = false;
        // Reads 16384-byte slices, and substr clamps the last one. A line cut by a slice edge has
        // to be joined by the splitter. Once the parser reports done, the callback returns false
        // and the outer loop stops.
        for (size_t at = 0; at < stream.size() && !done; at += 16384) {
            std::string_view chunk = std::string_view(stream).substr(at, 16384);
            splitter.feed(chunk, [&](std::string_view line) {
                done = parse(parseState, line, listener);
                return !done;
            });
        }
        events = listener.events;
        benchmark::DoNotOptimize(listener.textBytes);
    }
    // Counts the full stream length per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["events"] = static_cast<double>(events);
}

void BM_ChatCompletions(benchmark::State& state) {
    // The stream is built once on the first call, before the timed loop, and later runs of this
    // benchmark reuse it.
    static const std::string stream = chatStream();
    // The chat parser takes the raw line and sets done itself, so this adapter only turns its
    // out-parameter into the return value.
    readStream(state, stream, [](StreamParseState& s, std::string_view line, StreamListener& l) {
        bool done = false;
        parseChatCompletionsLine(s, line, l, done);
        return done;
    });
}

// Binds a payload parser at compile time. Lines without a data payload (event lines, comments,
// blanks) return false so reading goes on. "[DONE]" ends the read; otherwise it parses and stops
// once the parse state is marked completed.
template <void (*Parser)(StreamParseState&, std::string_view, StreamListener&)>
bool payloadLine(StreamParseState& s, std::string_view line, StreamListener& l) {
    std::string_view payload;
    if (!sseDataPayload(line, payload))
        return false;
    if (payload == "[DONE]")
        return true;
    Parser(s, payload, l);
    return s.completed;
}

void BM_AnthropicMessages(benchmark::State& state) {
    static const std::string stream = anthropicStream();
    readStream(state, stream, payloadLine<parseAnthropicEvent>);
}

void BM_OpenAIResponses(benchmark::State& state) {
    static const std::string stream = responsesStream();
    readStream(state, stream, payloadLine<parseResponsesEvent>);
}

void BM_GoogleGenerative(benchmark::State& state) {
    static const std::string stream = googleStream();
    readStream(state, stream, payloadLine<parseGoogleStreamChunk>);
}

BENCHMARK(BM_ChatCompletions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnthropicMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAIResponses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoogleGenerative)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vesk
