#include "providers/stream_parsers.h"

#include <gtest/gtest.h>

#include "models/model.h"
#include "providers/dialect.h"
#include "providers/recording_listener.h"
#include "support/fake_provider.h"

namespace vesk {
namespace {

using test::RecordingListener;
using Trace = std::vector<std::string>;

TEST(ChatCompletionsParser, LineHandling) {
    StreamParseState state;
    RecordingListener l;
    bool done = false;
    for (std::string_view marker : {"data: [DONE]", "data:[DONE]\r\n", "   data: [DONE]  \n"}) {
        done = false;
        EXPECT_FALSE(parseChatCompletionsLine(state, marker, l, done));
        EXPECT_TRUE(done) << marker;
    }
    done = false;
    EXPECT_FALSE(parseChatCompletionsLine(state, "DATA: [DONE]", l, done));
    EXPECT_FALSE(parseChatCompletionsLine(state, ": keep-alive\n", l, done));
    EXPECT_FALSE(parseChatCompletionsLine(state, "event: x\n", l, done));
    EXPECT_TRUE(parseChatCompletionsLine(state, "data:    \n", l, done));
    EXPECT_TRUE(parseChatCompletionsLine(state, "data: [1,2]\n", l, done));
    EXPECT_FALSE(done);
    EXPECT_TRUE(l.events.empty());
}

Trace chatTrace(std::initializer_list<std::string_view> payloads,
                StreamParseState* outState = nullptr) {
    StreamParseState local;
    StreamParseState& state = outState ? *outState : local;
    RecordingListener l;
    bool done = false;
    for (std::string_view p : payloads)
        parseChatCompletionsLine(state, "data: " + std::string(p) + "\r\n", l, done);
    return l.trace();
}

TEST(ChatCompletionsParser, Events) {
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":2,"prompt_tokens_details":{"cached_tokens":4}}})"}),
        Trace({"U:10/2/4/0/0/12"}));
    EXPECT_EQ(
        chatTrace(
            {R"({"usage":{"total_tokens":5},"choices":[]})", R"({"usage":{},"choices":[]})",
             R"({"usage":{"prompt_tokens":-3,"completion_tokens":2.9,"cache_read_input_tokens":7,"cache_creation_input_tokens":1.5}})"}),
        Trace({"U:0/0/0/0/0/5", "U:0/2/7/0/0/2"}));
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[{"finish_reason":"stop","delta":{"content":"last"}}]})",
             R"({"choices":[{"delta":{"reasoning_content":"a","reasoning":"a","content":""}}]})",
             R"({"choices":[{"delta":{"content":null}},{"finish_reason":"content_filter"},{"finish_reason":"length"}]})"}),
        Trace({"S:0", "T:last", "R:a", "R:a", "S:3", "S:2"}));
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[{"delta":{"tool_calls":[{"id":"c1","function":{"name":"ls","arguments":""}}]},"finish_reason":"tool_calls"}]})",
             R"({"choices":[{"delta":{"tool_calls":[{"index":1.5,"function":{"arguments":"{}"}},{"index":2}]}}]})",
             R"({"choices":[{"delta":{"tool_calls":[{"index":99999999,"function":{"arguments":"x"}}]}}]})"}),
        Trace({"S:1", "C0:c1|ls|", "C0:-|-|{}", "C2:-|-|-"}));
    // OpenRouter's reasoning objects come out whole, one event each, beside the reasoning text.
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[{"delta":{"reasoning":"a","reasoning_details":[{"type":"reasoning.text","text":"a","index":0}, 7 ,{"type":"reasoning.encrypted","data":"e+/=","index":1}]}}]})",
             R"({"choices":[{"delta":{"reasoning_details":{"type":"reasoning.text"}}}]})"}),
        Trace({"R:a", R"(RD:{"type":"reasoning.text","text":"a","index":0})",
               R"(RD:{"type":"reasoning.encrypted","data":"e+/=","index":1})"}));
}

// Mistral's reasoning models send content as an array of parts: text parts are text, thinking
// parts (their text a list of parts of its own) thinking, in order; other parts carry nothing.
TEST(ChatCompletionsParser, ContentAsAnArrayOfParts) {
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[{"delta":{"role":"assistant","content":[{"type":"thinking","thinking":[{"type":"text","text":"Let me "},{"type":"text","text":"see."}]}]}}]})",
             R"({"choices":[{"delta":{"content":[{"type":"text","text":"It is "},{"type":"thinking","thinking":"plain"},{"type":"image_url","image_url":"x"},{"type":"text","text":""},{"type":"text","text":"4."}]}}]})",
             R"({"choices":[{"delta":{"content":[]},"finish_reason":"stop"}]})"}),
        Trace({"R:Let me ", "R:see.", "T:It is ", "R:plain", "T:4.", "S:0"}));
}

// OpenAI's refusal arrives in "refusal" pieces with content null and ends with the finish reason
// "stop": the answer is a refusal, each piece reporting it with all the text so far, and the
// plain stop after it stays one. A "refusal" that is null or empty (every answer's first chunk
// may carry one) is no refusal.
TEST(ChatCompletionsParser, RefusalPiecesMakeTheAnswerARefusal) {
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":null,"refusal":""},"finish_reason":null}]})",
             R"({"choices":[{"index":0,"delta":{"refusal":"I'm sorry,"},"finish_reason":null}]})",
             R"({"choices":[{"index":0,"delta":{"refusal":" no."},"finish_reason":"stop"}]})",
             R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"}),
        Trace({"S:3|I'm sorry,", "S:3|I'm sorry,", "S:3|I'm sorry, no.", "S:3|I'm sorry, no."}));
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"","refusal":null}}]})",
             R"({"choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":"stop"}]})"}),
        Trace({"S:0", "T:Hi"}));
}

TEST(ChatCompletionsParser, ErrorTexts) {
    StreamParseState state;
    chatTrace({R"({"error":{"message":"overloaded"}})"}, &state);
    EXPECT_EQ(state.errorText, "overloaded");
    chatTrace({R"({"choices":null,"error":"beside null choices"})"}, &state);
    EXPECT_EQ(state.errorText, "beside null choices");
    chatTrace({R"({"error":")" + std::string(3000, 'e') + R"("})"}, &state);
    EXPECT_EQ(state.errorText.size(), 2048u);
}

// Mistral (2024) and Ollama send whole calls without "index", several in one chunk: each call
// keeps its own slot, so none is merged into another. An element without an id, with an empty
// one or with its slot's id goes on with the call before it; another id opens the next slot. An
// "index" is used as before, and a new attempt starts again at slot 0.
TEST(ChatCompletionsParser, CallsWithoutIndexKeepTheirOwnSlots) {
    StreamParseState state;
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[{"delta":{"tool_calls":[{"id":"a1","function":{"name":"read","arguments":"{\"path\":\"a.txt\"}"}},{"id":"b2","function":{"name":"read","arguments":"{\"path\":\"b.txt\"}"}}]},"finish_reason":"tool_calls"}]})"},
            &state),
        Trace({"S:1", R"(C0:a1|read|{"path":"a.txt"})", R"(C1:b2|read|{"path":"b.txt"})"}));

    state.resetForAttempt();
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"ls","arguments":"{"}}]}}]})",
             R"({"choices":[{"delta":{"tool_calls":[{"id":"","function":{"arguments":"}"}},{"id":"c3","function":{"name":"read"}}]}}]})",
             R"({"choices":[{"delta":{"tool_calls":[{"id":"c3","function":{"arguments":"{}"}},{"index":null,"function":{"arguments":"!"}}]}}]})",
             R"({"choices":[{"delta":{"tool_calls":[{"index":5,"id":"x","function":{"arguments":"{}"}}]}}]})"},
            &state),
        Trace({"C0:-|ls|{", "C0:|-|}", "C1:c3|read|-", "C1:c3|-|{}", "C1:-|-|!", "C5:x|-|{}"}));
}

// Z.ai sends a whole call with "index" -1. An "index" that is negative, a fraction or no number
// is read as a missing one: the first such element takes slot 0, or, once the response opened
// indexed slots, the slot after the highest, so it never merges into another call.
TEST(ChatCompletionsParser, IndexThatNamesNoSlotIsReadAsMissing) {
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[{"index":0,"delta":{"role":"assistant","tool_calls":[{"id":"call_-82","index":-1,"type":"function","function":{"name":"read","arguments":"{\"path\":\"a\"}"}}]}}]})",
             R"({"choices":[{"index":0,"finish_reason":"tool_calls","delta":{"role":"assistant","content":""}}]})"}),
        Trace({R"(C0:call_-82|read|{"path":"a"})", "S:1"}));
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"ls","arguments":"{}"}},{"index":1,"id":"b","function":{"name":"ls","arguments":"{}"}}]}}]})",
             R"({"choices":[{"delta":{"tool_calls":[{"index":-1,"id":"c","function":{"name":"read","arguments":"{"}},{"index":"0","function":{"arguments":"}"}}]}}]})",
             R"({"choices":[{"delta":{"tool_calls":[{"index":0.5,"id":"d","function":{"name":"grep"}},{"index":true,"id":"d","function":{"arguments":"{}"}},{"index":-2,"id":"","function":{"arguments":""}}]}}]})"}),
        Trace({"C0:a|ls|{}", "C1:b|ls|{}", "C2:c|read|{", "C2:-|-|}", "C3:d|grep|-", "C3:d|-|{}",
               "C3:|-|"}));
}

// The chat stream's finish reason is what makes a stream that ends without "[DONE]" whole; the
// finish reason "error" is the provider's failure, not an end.
TEST(ChatCompletionsParser, FinishReasonIsNoted) {
    const struct {
        std::string_view payload;
        bool seen;
    } cases[] = {
        {R"({"choices":[{"delta":{"content":"a"},"finish_reason":null}]})", false},
        {R"({"choices":[],"usage":{"prompt_tokens":1}})", false},
        {R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":1}})", true},
        {R"({"choices":[{"delta":{},"finish_reason":"length"}]})", true},
        {R"({"choices":[{"delta":{},"finish_reason":"error"}]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        StreamParseState state;
        chatTrace({c.payload}, &state);
        EXPECT_EQ(state.finishReasonSeen, c.seen);
    }
}

Trace anthropicTrace(std::initializer_list<std::string_view> payloads, StreamParseState& state) {
    RecordingListener l;
    for (std::string_view p : payloads)
        parseAnthropicEvent(state, p, l);
    return l.trace();
}

TEST(AnthropicParser, ConversationWithToolCalls) {
    StreamParseState state;
    Trace t = anthropicTrace(
        {R"({"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":5}}})",
         R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
         R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hmm"}})",
         R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"x"}})",
         R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":""}})",
         R"({"type":"content_block_start","index":1,"content_block":{"type":"redacted_thinking","data":"enc"}})",
         R"({"type":"content_block_start","index":1,"content_block":{"type":"thinking","thinking":"whole","signature":"y"}})",
         R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":"Hi"}})",
         R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":" there"}})",
         R"({"type":"ping"})",
         R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t1","name":"ls","input":{}}})",
         R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})",
         R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":""}})",
         R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":":1}"}})",
         R"({"type":"content_block_start","index":3,"content_block":{"type":"tool_use","name":"read"}})",
         R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":7}})"},
        state);
    EXPECT_EQ(t, Trace({"U:10/0/5/0/0/15", "R:hmm", "RS:x", "RX:enc", "R:whole", "RS:y", "T:Hi",
                        "T: there", "C0:t1|ls|", "C0:-|-|{\"a\"", "C0:-|-|:1}", "C1:-|read|", "S:1",
                        "U:10/7/5/0/0/22"}));
    EXPECT_FALSE(state.completed);
    anthropicTrace({R"({"type":"message_stop"})"}, state);
    EXPECT_TRUE(state.completed);
    anthropicTrace({"not json"}, state);
    EXPECT_FALSE(state.completed);
}

// Deltas go to the block their index names. Only tool_use blocks become calls: a server's own
// tool use and its result (a gateway may add them) are skipped with their deltas, so they neither
// become calls nor glue their input onto the next call's. A tool_use that came whole keeps the
// input of its start, unless deltas follow; one the stream never ends gets it with the message.
TEST(AnthropicParser, DeltasFollowTheirBlockAndOnlyToolUseBlocksAreCalls) {
    StreamParseState state;
    auto start = [](int index, const std::string& block) {
        return R"({"type":"content_block_start","index":)" + std::to_string(index) +
               R"(,"content_block":)" + block + "}";
    };
    auto delta = [](int index, const std::string& d) {
        return R"({"type":"content_block_delta","index":)" + std::to_string(index) +
               R"(,"delta":)" + d + "}";
    };
    auto args = [&](int index, const std::string& json) {
        return delta(index,
                     R"({"type":"input_json_delta","partial_json":)" + test::jsonQuote(json) + "}");
    };
    auto stopAt = [](int index) {
        return R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}";
    };
    const std::vector<std::string> events{
        start(0, R"({"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{}})"),
        args(0, R"({"query":)"),
        args(0, R"("weather"})"),
        stopAt(0),
        start(1, R"({"type":"web_search_tool_result","tool_use_id":"srvtoolu_1","content":[]})"),
        delta(1, R"({"type":"text_delta","text":"not shown"})"),
        stopAt(1),
        start(2, R"({"type":"text","text":""})"),
        start(3, R"({"type":"tool_use","id":"toolu_1","name":"read","input":{}})"),
        args(3, R"({"path":)"),
        delta(2, R"({"type":"text_delta","text":"Reading."})"),
        args(3, R"("a.txt"})"),
        stopAt(3),
        start(4, R"({"type":"tool_use","id":"toolu_2","name":"ls","input":{"path":"."}})"),
        stopAt(4),
        start(
            5,
            R"({"type":"mcp_tool_use","id":"mcptoolu_1","name":"q","server_name":"s","input":{}})"),
        args(5, "{}"),
        start(6, R"({"type":"tool_use","id":"toolu_3","name":"ls","input":{"path":"x"}})"),
        args(6, R"({"path":"y"})"),
        stopAt(6),
        start(7, R"({"type":"tool_use","id":"toolu_4","name":"ls","input":{ "path" : "z" }})"),
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})",
    };
    RecordingListener l;
    for (const std::string& e : events)
        parseAnthropicEvent(state, e, l);
    EXPECT_EQ(l.trace(), Trace({"C0:toolu_1|read|", R"(C0:-|-|{"path":)", "T:Reading.",
                                R"(C0:-|-|"a.txt"})", "C1:toolu_2|ls|", R"(C1:-|-|{"path":"."})",
                                "C2:toolu_3|ls|", R"(C2:-|-|{"path":"y"})", "C3:toolu_4|ls|",
                                R"(C3:-|-|{ "path" : "z" })", "S:1"}));
}

TEST(AnthropicParser, StopReasonsCountsAndErrors) {
    StreamParseState state;
    EXPECT_EQ(
        anthropicTrace(
            {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
             R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})",
             R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})",
             R"({"type":"message_delta","delta":{"stop_reason":"refusal","stop_details":{"type":"refusal","category":"cyber","explanation":"It asks for malware."}}})",
             R"({"type":"message_delta","delta":{"stop_reason":"refusal","stop_details":{"explanation":null}}})",
             R"({"type":"message_delta","delta":{"stop_reason":null}})",
             R"({"type":"message_start","message":{"usage":{"input_tokens":-3,"cache_creation_input_tokens":2.9}}})"},
            state),
        Trace({"S:0", "S:2", "S:3", "S:3|It asks for malware.", "S:3", "U:0/0/0/2/0/2"}));
    anthropicTrace(
        {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"}, state);
    EXPECT_EQ(state.errorText, "Overloaded");
    anthropicTrace({R"({"type":"error","message":"top"})"}, state);
    EXPECT_EQ(state.errorText, "top");
}

// The messages API's usage is cumulative: a count message_delta gives stands, 0 included (the
// cache read of a stream that compacted its context falls to 0); one it leaves out, or gives as
// null, keeps message_start's.
TEST(AnthropicParser, MessageDeltaUsageReplacesTheCountsItGives) {
    const std::string start =
        R"({"type":"message_start","message":{"usage":{"input_tokens":3,"cache_creation_input_tokens":0,"cache_read_input_tokens":19000,"output_tokens":1}}})";
    const struct {
        std::string usage;
        std::string last; // the usage event of message_delta
    } cases[] = {
        {R"({"input_tokens":3,"cache_creation_input_tokens":2048,"cache_read_input_tokens":0,"output_tokens":9})",
         "U:3/9/0/2048/0/2060"},
        {R"({"output_tokens":9})", "U:3/9/19000/0/0/19012"},
        {R"({"cache_read_input_tokens":null,"input_tokens":0,"output_tokens":9})",
         "U:0/9/19000/0/0/19009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        StreamParseState state;
        Trace t = anthropicTrace(
            {start, R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":)" +
                        c.usage + "}"},
            state);
        EXPECT_EQ(t, Trace({"U:3/0/19000/0/0/19003", "S:0", c.last}));
    }
}

Trace responsesTrace(std::initializer_list<std::string_view> payloads, StreamParseState& state) {
    RecordingListener l;
    for (std::string_view p : payloads)
        parseResponsesEvent(state, p, l);
    return l.trace();
}

TEST(ResponsesParser, Events) {
    StreamParseState state;
    Trace t = responsesTrace(
        {R"({"type":"response.function_call_arguments.delta","delta":"early"})",
         R"({"type":"response.output_item.added","item":{"type":"message","id":"m"}})",
         R"({"type":"response.output_text.delta","delta":"Hi"})",
         R"({"type":"response.output_text.delta","delta":""})",
         R"({"type":"response.reasoning_summary_text.delta","delta":"s"})",
         R"({"type":"response.reasoning_text.delta","delta":"r"})",
         R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"ls"}})",
         R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc_2","name":"read"}})",
         R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"{}"})",
         R"({"type":"response.completed","response":{"usage":{"input_tokens":100,"output_tokens":20,"input_tokens_details":{"cached_tokens":80}},"incomplete_details":null}})"},
        state);
    EXPECT_EQ(t, Trace({"C0:-|-|early", "T:Hi", "R:s", "R:r", "C0:call_1|ls|", "C1:fc_2|read|",
                        "C1:-|-|{}", "U:100/20/80/0/0/120", "S:0"}));
    EXPECT_TRUE(state.completed);
    EXPECT_EQ(
        responsesTrace(
            {R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})",
             R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"content_filter"}}})",
             R"({"type":"response.incomplete","response":{"incomplete_details":{}}})",
             R"({"type":"response.completed","response":7})"},
            state),
        Trace({"S:2!", "S:3", "S:0"}));
    EXPECT_TRUE(responsesTrace({R"({"type":"response.completed"})"}, state).empty());
    EXPECT_TRUE(state.completed);
    responsesTrace(
        {R"({"type":"response.failed","response":{"error":{"message":"server exploded"}}})"},
        state);
    EXPECT_FALSE(state.completed);
    EXPECT_EQ(state.errorText, "server exploded");
    responsesTrace({R"({"type":"error","message":"rate"})"}, state);
    EXPECT_EQ(state.errorText, "rate");
}

// A refusal part makes the answer a refusal, its text from the refusal deltas or, when it comes
// whole, from the part itself; the completion's plain stop stays a refusal. A text part is no
// refusal.
TEST(ResponsesParser, RefusalPartsAndTheContentFilter) {
    const std::string added =
        R"({"type":"response.content_part.added","part":{"type":"refusal","refusal":""}})";
    const std::string completed =
        R"({"type":"response.completed","response":{"incomplete_details":null}})";
    StreamParseState state;
    EXPECT_EQ(
        responsesTrace(
            {added, R"({"type":"response.refusal.delta","delta":"I can't"})",
             R"({"type":"response.refusal.delta","delta":" help."})",
             R"({"type":"response.content_part.done","part":{"type":"refusal","refusal":"I can't help."}})",
             completed},
            state),
        Trace({"S:3", "S:3|I can't", "S:3|I can't help.", "S:3|I can't help."}));
    state = {};
    EXPECT_EQ(
        responsesTrace(
            {R"({"type":"response.content_part.done","part":{"type":"refusal","refusal":"No."}})",
             completed},
            state),
        Trace({"S:3|No.", "S:3|No."}));
    state = {};
    EXPECT_EQ(
        responsesTrace(
            {R"({"type":"response.content_part.added","part":{"type":"output_text","text":""}})",
             completed},
            state),
        Trace({"S:0"}));
}

// The parts of a reasoning summary are paragraphs: a piece of another part than the last piece's
// (another summary or content index, or another item) comes after a blank line, never the first
// piece, and pieces of one part run on. A new attempt starts without a part.
TEST(ResponsesParser, ReasoningPartsAreSeparatedByABlankLine) {
    auto summary = [](std::string_view item, int index, std::string_view delta) {
        return R"({"type":"response.reasoning_summary_text.delta","item_id":")" +
               std::string(item) + R"(","output_index":0,"summary_index":)" +
               std::to_string(index) + R"(,"delta":)" + test::jsonQuote(delta) + "}";
    };
    StreamParseState state;
    RecordingListener l;
    const std::string text = R"({"type":"response.output_text.delta","delta":"x"})";
    auto reasoningText = [](std::string_view delta) {
        return R"({"type":"response.reasoning_text.delta","item_id":"rs_1","content_index":0,"delta":")" +
               std::string(delta) + R"("})";
    };
    for (const std::string& p :
         {summary("rs_1", 0, "**Planning**"), summary("rs_1", 0, " the search."),
          summary("rs_1", 1, ""), text, summary("rs_1", 1, "**Testing** primes."),
          reasoningText("raw"), reasoningText(" more"), summary("rs_2", 1, "Next item.")})
        parseResponsesEvent(state, p, l);
    EXPECT_EQ(l.trace(),
              Trace({"R:**Planning**", "R: the search.", "T:x", "R:\n\n", "R:**Testing** primes.",
                     "R:\n\n", "R:raw", "R: more", "R:\n\n", "R:Next item."}));

    state.resetForAttempt();
    EXPECT_EQ(responsesTrace({summary("rs_1", 1, "again")}, state), Trace({"R:again"}));
}

Trace googleTrace(std::initializer_list<std::string_view> payloads, StreamParseState& state) {
    RecordingListener l;
    for (std::string_view p : payloads)
        parseGoogleStreamChunk(state, p, l);
    return l.trace();
}

TEST(GoogleParser, Events) {
    StreamParseState state;
    Trace t = googleTrace(
        {R"({"candidates":[{"content":{"parts":[{"text":"think","thought":true},{"text":"say","thought":"true"},{"functionCall":{"name":"ls","args":{"b":1,"a":[true,null]}}},{"functionCall":{"name":"x"}}]}}]})",
         R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"y","args":{}}},{"functionCall":5}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":1000,"candidatesTokenCount":50,"thoughtsTokenCount":200,"cachedContentTokenCount":800}})"},
        state);
    EXPECT_EQ(t, Trace({"R:think", "T:say", R"(C0:-|ls|{"b":1,"a":[true,null]})", "C1:-|x|-",
                        "C2:-|y|{}", "S:0", "U:1000/50/800/0/200/1250"}));
    EXPECT_TRUE(state.finishReasonSeen);
    // Signatures stay with the part they came on; one may come on a part with empty text.
    EXPECT_EQ(
        googleTrace(
            {R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true,"thoughtSignature":"s1"},{"functionCall":{"name":"ls","args":{}},"thoughtSignature":"s2"},{"functionCall":{"name":"cat","args":{}},"thoughtSignature":""}]}}]})",
             R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})",
             R"({"candidates":[{"content":{"parts":[{"text":"","thoughtSignature":"s3"}]},"finishReason":"STOP"}]})"},
            state),
        Trace({"R:plan", "RS:s1", "C3:-|ls|{}|sig=s2", "C4:-|cat|{}", "T:ok", "TS:s3", "S:0"}));
    EXPECT_EQ(
        googleTrace({R"({"candidates":[{"finishReason":"SAFETY"}]})",
                     R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})",
                     R"({"candidates":[],"usageMetadata":{"promptTokenCount":1}})",
                     R"({"usageMetadata":{"promptTokenCount":1}})",
                     R"({"error":{"message":"quota"},"candidates":[{"finishReason":"STOP"}]})"},
                    state),
        Trace({"S:3", "S:2!", "U:1/0/0/0/0/1"}));
    EXPECT_EQ(state.errorText, "quota");
}

// Gemini 1.x and gateways put the finish reason on every chunk: it notes the stop, and the
// chunks after it are read as any other, the last stop and usage standing. No chunk ends the
// stream; whether the last payload gave a finish reason tells a stream held open after its end
// from one cut in mid-answer.
TEST(GoogleParser, FinishReasonOnEveryChunkEndsNothing) {
    StreamParseState state;
    const std::string_view stop =
        R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":8,"candidatesTokenCount":1}})";
    const std::string_view more =
        R"({"candidates":[{"content":{"parts":[{"text":"b"},{"functionCall":{"name":"ls","args":{}}}]}}],"usageMetadata":{"promptTokenCount":8,"candidatesTokenCount":2}})";
    RecordingListener l;
    parseGoogleStreamChunk(state, stop, l);
    EXPECT_FALSE(state.completed);
    EXPECT_TRUE(state.finishReasonSeen);
    EXPECT_TRUE(state.finishReasonLast);
    parseGoogleStreamChunk(state, more, l);
    EXPECT_TRUE(state.finishReasonSeen);
    EXPECT_FALSE(state.finishReasonLast);
    parseGoogleStreamChunk(state, R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})", l);
    EXPECT_TRUE(state.finishReasonLast);
    EXPECT_EQ(l.trace(), Trace({"T:a", "S:0", "U:8/1/0/0/0/9", "T:b", "C0:-|ls|{}",
                                "U:8/2/0/0/0/10", "S:2!"}));
    EXPECT_FALSE(state.completed);
}

// Gemini answers a prompt its filters block with a chunk of prompt feedback and no candidates:
// a refusal of the prompt, never repeated, its reason (and the service's message) the detail.
// Feedback beside candidates, or without a reason, blocks nothing.
TEST(GoogleParser, BlockedPromptIsAFinalRefusal) {
    const struct {
        std::string_view payload;
        std::string detail; // "" when nothing is blocked
        Trace trace;
    } cases[] = {
        {R"({"promptFeedback":{"blockReason":"SAFETY","safetyRatings":[{"category":"HARM_CATEGORY_DANGEROUS_CONTENT","probability":"HIGH"}]},"usageMetadata":{"promptTokenCount":9,"totalTokenCount":9}})",
         "the service blocked the prompt: SAFETY",
         {}},
        {R"({"candidates":[],"promptFeedback":{"blockReason":"OTHER","blockReasonMessage":"Blocked \u2014 policy."}})",
         "the service blocked the prompt: OTHER (Blocked \xE2\x80\x94 policy.)",
         {}},
        {R"({"promptFeedback":{"safetyRatings":[]},"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})",
         "",
         {"T:hi"}},
        {R"({"promptFeedback":{"blockReason":"SAFETY"},"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})",
         "",
         {"T:hi"}},
        {R"({"promptFeedback":{"blockReason":""},"usageMetadata":{"promptTokenCount":2}})",
         "",
         {"U:2/0/0/0/0/2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        StreamParseState state;
        EXPECT_EQ(googleTrace({c.payload}, state), c.trace);
        EXPECT_EQ(state.promptBlocked, !c.detail.empty());
        EXPECT_EQ(state.providerError, !c.detail.empty());
        EXPECT_EQ(state.errorText, c.detail);
    }
}

// A hostile stream cannot make the agent allocate slots without end: an absurd tool-call index
// is dropped, and so is every call opened past the bound.
TEST(StreamParsers, ToolCallIndexIsBounded) {
    EXPECT_EQ(
        chatTrace(
            {R"({"choices":[{"delta":{"tool_calls":[{"index":4095,"id":"a","function":{"arguments":"{}"}}]}}]})",
             R"({"choices":[{"delta":{"tool_calls":[{"index":4096,"id":"b"},{"index":1000000000000,"id":"c"},{"index":-1,"id":"d"}]}}]})"}),
        Trace({"C4095:a|-|{}"}));

    StreamParseState state;
    RecordingListener l;
    const std::string open =
        R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"n"}})";
    for (uint64_t i = 0; i < kMaxToolCallSlots + 10; ++i)
        parseAnthropicEvent(state, open, l);
    parseAnthropicEvent(
        state,
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{}"}})",
        l);
    ASSERT_EQ(l.events.size(), kMaxToolCallSlots);
    EXPECT_EQ(l.events.back().toolCall.index, kMaxToolCallSlots - 1);
}

// One payload handed to the parser of its dialect, as the request hands it over.
Trace parseOne(ApiKind kind, std::string_view payload, StreamParseState& state) {
    RecordingListener l;
    bool done = false;
    switch (kind) {
    case ApiKind::OpenAICompletions:
        parseChatCompletionsLine(state, "data: " + std::string(payload) + "\n", l, done);
        break;
    case ApiKind::AnthropicMessages:
        parseAnthropicEvent(state, payload, l);
        break;
    case ApiKind::OpenAIResponses:
        parseResponsesEvent(state, payload, l);
        break;
    case ApiKind::GoogleGenerativeAI:
        parseGoogleStreamChunk(state, payload, l);
        break;
    }
    return l.trace();
}

// An error the provider sends inside a stream marks the state, which ends the stream with that
// error; a report without a message of its own is its payload. Anything else is no error.
TEST(StreamParsers, ErrorReportsInEveryDialect) {
    using K = ApiKind;
    const struct {
        ApiKind kind;
        std::string_view payload;
        std::string_view errorText; // "" when no error is reported
    } cases[] = {
        {K::OpenAICompletions, R"({"error":{"message":"You exceeded your current quota"}})",
         "You exceeded your current quota"},
        {K::OpenAICompletions, R"({"error":"plain"})", "plain"},
        {K::OpenAICompletions, R"({"error":{"code":500}})", R"({"error":{"code":500}})"},
        {K::OpenAICompletions, R"({"error":null})", ""},
        {K::OpenAICompletions, R"({"choices":null,"error":"beside"})", "beside"},
        // OpenRouter's failure in mid-answer: the error beside a choice that ends in error; a
        // choice that ends so without an error member is a report too.
        {K::OpenAICompletions,
         R"({"id":"gen-1","provider":"OpenAI","error":{"code":"server_error","message":"Provider disconnected"},"choices":[{"index":0,"delta":{"content":""},"finish_reason":"error"}]})",
         "Provider disconnected"},
        {K::OpenAICompletions, R"({"choices":[{"index":0,"delta":{},"finish_reason":"error"}]})",
         R"({"choices":[{"index":0,"delta":{},"finish_reason":"error"}]})"},
        {K::AnthropicMessages, R"({"type":"error","error":{"type":"x","message":"Overloaded"}})",
         "Overloaded"},
        {K::AnthropicMessages, R"({"type":"error"})", R"({"type":"error"})"},
        {K::AnthropicMessages, R"({"type":"error","error":{"message":""}})",
         R"({"type":"error","error":{"message":""}})"},
        {K::AnthropicMessages, R"({"type":"ping","error":"no"})", ""},
        {K::OpenAIResponses, R"({"type":"error","message":"rate"})", "rate"},
        {K::OpenAIResponses, R"({"type":"response.error","error":{"message":"e"}})", "e"},
        {K::OpenAIResponses,
         R"({"type":"response.failed","response":{"error":{"message":"server exploded"}}})",
         "server exploded"},
        {K::OpenAIResponses, R"({"type":"response.failed","response":{}})",
         R"({"type":"response.failed","response":{}})"},
        {K::GoogleGenerativeAI, R"({"error":{"code":429,"message":"quota"}})", "quota"},
        {K::GoogleGenerativeAI, R"({"error":"odd"})", R"({"error":"odd"})"},
        {K::GoogleGenerativeAI, R"({"error":{"code":430,"message":""}})",
         R"({"error":{"code":430,"message":""}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        StreamParseState state;
        EXPECT_TRUE(parseOne(c.kind, c.payload, state).empty());
        EXPECT_EQ(state.providerError, !c.errorText.empty());
        EXPECT_EQ(state.errorText, c.errorText);
        EXPECT_FALSE(state.completed);
    }
}

// GPUStack ends a failed stream with the SSE "error" field: in every dialect the line is the
// provider's error report, with the message of its JSON, or its text when that names none. It
// is no data line, and a line that only resembles it is no report.
TEST(StreamParsers, ErrorFieldLineIsAnErrorReport) {
    const struct {
        std::string_view line;
        std::string_view errorText; // "" when the line is no report
    } cases[] = {
        {R"(error: {"error":{"code":500,"message":"failed to decode","type":"server_error"}})",
         "failed to decode"},
        {R"(error:{"error":{"code":1},"message":"outer"})", "outer"},
        {R"(  error: {"detail":"Not Found"}  )", "Not Found"},
        {R"(error: {"error":"plain","detail":["x"]})", R"({"error":"plain","detail":["x"]})"},
        {"error: upstream closed\r\n", "upstream closed"},
        {"error: \xC3(\n", "\xEF\xBF\xBD("},
        {"error:\n", "error:"},
        {"ERROR: shouting\n", ""},
        {"errors: many\n", ""},
        {"event: error\n", ""},
        {": error: a comment\n", ""},
    };
    for (ApiKind kind : {ApiKind::OpenAICompletions, ApiKind::AnthropicMessages,
                         ApiKind::OpenAIResponses, ApiKind::GoogleGenerativeAI}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " " + std::string(c.line));
            StreamParseState state;
            RecordingListener l;
            const StreamLine read = dialectOf(kind).readLine(state, c.line, l);
            EXPECT_FALSE(read.data);
            EXPECT_FALSE(read.finished);
            EXPECT_TRUE(l.events.empty());
            EXPECT_EQ(state.providerError, !c.errorText.empty());
            EXPECT_EQ(state.errorText, c.errorText);
        }
    }
}

// A piece holding bytes that are not UTF-8, or a surrogate escape without its partner, keeps the
// rest of its text: each bad byte and each lone surrogate becomes U+FFFD, where the whole payload
// used to be dropped ("BEFORE  AFTER" lost its words; a pair split over two chunks lost both
// halves and left an empty answer to be paid for again).
TEST(StreamParsers, InvalidTextIsReplacedNotDropped) {
    using K = ApiKind;
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        ApiKind kind;
        std::string payload;
        std::string event;
    } cases[] = {
        {K::OpenAICompletions,
         "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":{"
         "\"name\":\"ls\",\"arguments\":\"{\\\"p\\\":\\\"a\xFF\xC3\"}}]}}]}",
         "C0:c|ls|{\"p\":\"a" + r + r},
        {K::AnthropicMessages,
         "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
         "\"text\":\"\\\"x\xE4\xB8\\\"\"}}",
         "T:\"x" + r + r + "\""},
        {K::OpenAIResponses,
         "{\"type\":\"response.function_call_arguments.delta\",\"delta\":\"\xED\xA0\x80\"}",
         "C0:-|-|" + r + r + r},
        {K::GoogleGenerativeAI,
         "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"caf\xE9\"}]}}]}", "T:caf" + r},
        {K::OpenAICompletions, R"({"choices":[{"delta":{"content":"BEFORE \uD83D AFTER"}}]})",
         "T:BEFORE " + r + " AFTER"},
        // The two halves of one pair, each in a chunk of its own.
        {K::OpenAICompletions, R"({"choices":[{"delta":{"content":"\uD83D"}}]})", "T:" + r},
        {K::AnthropicMessages,
         R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\uDE00!"}})",
         "T:" + r + "!"},
        {K::OpenAIResponses, R"({"type":"response.output_text.delta","delta":"a\uDBFF\u0041"})",
         "T:a" + r + "A"},
        {K::GoogleGenerativeAI,
         R"({"candidates":[{"content":{"parts":[{"text":"ok \uD83D\uDE00"}]}}]})",
         "T:ok \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        StreamParseState state;
        EXPECT_EQ(parseOne(c.kind, c.payload, state), Trace({c.event}));
        EXPECT_FALSE(state.providerError);
    }
}

} // namespace
} // namespace vesk
