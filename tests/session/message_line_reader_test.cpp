/*
 * Checks that the quick message-line reader, the general reader and the full JSON parser reach the
 * same result. readMessageLineQuick returns an outer optional that is empty when it declines to
 * decide. When it decides, the inner value is whatever parseMessageJson gives, including no
 * message at all. The tests cover odd shapes of every role, lines near the nesting limits and
 * damaged bytes, and lines the writer itself produced.
 */
#include "session/message_line_reader.h"

#include <array>

#include <gtest/gtest.h>

#include "agent/message_json.h"
#include "base/json/json_scan.h"

namespace vesk {
namespace {

// Whatever the quick reader decides must be what the full reader gives.
TEST(MessageLineReader, AgreesWithTheFullReader) {
    // The 29 lines mix each role with repeated keys, wrongly typed fields, escaped keys,
    // non-object and truncated lines, and text that is not JSON. Any disagreement on them shows up
    // as a mismatch.
    const std::vector<std::string> lines = {
        R"({"type":"message","id":"a","message":{"role":"user","content":[{"type":"text","text":"hi\n\u00e9"}],"timestamp":17}})",
        R"({"type":"message","message":{"role":"user","content":"plain","timestamp":-5}})",
        R"({"type":"message","message":{"role":"user","content":[{"type":"image","data":"x"},{"type":"thinking","thinking":"t"},{"type":"text","text":"b"},7,{"type":"text","text":3},{"type":"text","text":"c"}]}})",
        R"({"type":"message","message":{"role":"user","content":[{"type":"toolCall","id":"1","name":"n","arguments":{"a":1.50}}]}})",
        R"({"type":"message","message":{"role":"user","content":{"x":1},"timestamp":"soon"}})",
        R"({"type":"message","message":{"role":"user","timestamp":1.5e3}})",
        R"({"type":"message","message":{"role":"user","timestamp":99999999999999999999}})",
        R"({"type":"message","message":{"role":"user","content":"a","content":"b","timestamp":1,"timestamp":2}})",
        R"({"type":"message","message":{"role":"toolResult","toolCallId":"c1","toolName":"read","content":[{"type":"text","text":"out\t\"q\""}],"isError":true,"durationMs":12,"timestamp":3}})",
        R"({"type":"message","message":{"role":"toolResult","toolCallId":5,"content":"s","isError":"yes","durationMs":-1}})",
        R"({"type":"message","message":{"role":"toolResult","content":[{"type":"text","text":"a"},{"type":"text","text":"b"},{"text":"c"}],"durationMs":2.0}})",
        R"({"type":"message","message":{"role":"toolResult","durationMs":null,"isError":false}})",
        R"({"type":"message","message":{"role":"assistant","content":[{"type":"text","text":"x"}]}})",
        R"({"type":"message","message":{"role":"assistant","content":[{"type":"thinking","thinking":"t"},{"type":"toolCall","id":"c","name":"read","arguments":{ "path" : "a\u0041", "n": 1.50, "k":[1e2,true,null], "path":"dup"}},{"type":"toolCall","arguments":"{\"cut"}],"api":"x","provider":"p","model":"m","usage":{"input":10,"output":5,"cacheRead":1,"cacheWrite":2,"reasoning":3,"totalTokens":21,"cost":{"input":0.1,"output":2,"cacheRead":1e-7,"cacheWrite":0,"total":0.30000000000000004,"totalFromProvider":false}},"stopReason":"toolUse","timestamp":9}})",
        R"({"type":"message","message":{"role":"assistant","content":[{"type":"thinking","thinking":"t","thinkingSignature":"s\/1"},{"type":"thinking","thinking":"u","thinkingSignature":"reasoning_content"},{"type":"thinking","thinking":"v","thinkingSignature":""},{"type":"thinking","thinking":"w","thinkingSignature":5},{"type":"redactedThinking","data":"d=="},{"type":"redactedThinking","data":1},{"type":"text","text":"x","thoughtSignature":"ts"},{"type":"toolCall","id":"c","name":"n","arguments":{},"thoughtSignature":"cs"},{"type":"toolCall","id":"c","name":"n","arguments":{},"thoughtSignature":null}],"api":"anthropic-messages"}})",
        R"({"type":"message","message":{"role":"assistant","content":[],"api":7}})",
        R"({"type":"message","message":{"role":"assistant","content":[],"reasoningDetails":[{"type":"reasoning.text","text":"a\u00e9", "index":0.0},7],"api":"openai-completions"}})",
        R"({"type":"message","message":{"role":"assistant","content":[],"reasoningDetails":{"a":1}}})",
        R"({"type":"message","message":{"role":"assistant","content":"plain","usage":{"input":-3,"output":"x","cost":[1]},"stopReason":7}})",
        R"({"type":"message","message":{"role":"assistant","usage":{"input":1.5}}})",
        R"({"type":"message","message":{"role":"assistant","usage":{"input":4,"output":6}}})",
        R"({"type":"message","message":{"role":"bashExecution","command":"ls","output":"o"}})",
        R"({"type":"message","message":{"role":"system"}})",
        R"({"type":"message","message":"text"})",
        R"({"type":"message"})",
        R"([1,2])",
        R"({"type":"message","message":{"role":"user"})",
        "not json",
        R"({"type":"message","m\u0065ssage":{"r\u006fle":"user","content":"esc"}})",
    };
    // Counts the lines the quick reader decides. This keeps the fast path from passing the test by
    // declining everything.
    int quick = 0;
    for (const auto& line : lines) {
        auto fast = readMessageLineQuick(line);
        if (!fast)
            continue;
        ++quick;
        EXPECT_EQ(*fast, parseMessageJson(line)) << line;
        EXPECT_EQ(readMessageLine(line), parseMessageJson(line)) << line;
    }
    // At least 20 of the 29 lines must be decided by the quick reader.
    EXPECT_GE(quick, 20);
    // The general reader must match on every line, including the ones the quick reader declined.
    for (const auto& line : lines)
        EXPECT_EQ(readMessageLine(line), parseMessageJson(line)) << line;
}

// Builds depth opening brackets followed by the same number of closing ones. For example,
// nested(2) is "[[]]" and nested(0) is empty.
std::string nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Lines the two readers once read differently, each decided one way for both: numbers out of
// double range and NUL bytes make a line no JSON, a byte-order mark may open it, and arguments
// are kept whole as long as the line nests no deeper than every reader allows, beyond which the
// line is refused. The loader's check gives the same verdict, and the quick reader on a line it
// checked gives the same record.
TEST(MessageLineReader, DamagedAndDeepLinesAreDecidedOnceForBoth) {
    using namespace std::string_literals;
    // The cost total 1e-400 lies below the smallest double, not above the largest. This line is
    // still expected to be a message, unlike the 1E400 and -1e309 cases.
    const std::string answer =
        R"({"type":"message","id":"a","message":{"role":"assistant","content":[{"type":"text","text":"t"}],"usage":{"input":1,"cost":{"total":1e-400}}}})";
    // toolCall(0) is the wrapper with empty arguments, so its length is the fixed part of every
    // toolCall line.
    auto toolCall = [](size_t depth) {
        return R"({"type":"message","id":"a","message":{"role":"assistant","content":[{"type":"toolCall","id":"c","name":"n","arguments":)" +
               nested(depth) + "}]}}";
    };
    // The line wraps the arguments in four levels: 516 is the deepest a line may hold.
    const size_t deepest = kMaxMessageLineNesting - 4;
    // Pairs a line with whether every reader must yield a message from it.
    struct Case {
        std::string line;
        bool message;
    };
    // Depth kMaxJsonNesting + 1 is accepted, so the message-line limit sits above the general JSON
    // limit. Only depths past deepest are refused.
    for (const Case& c : {
             Case{answer, true},
             Case{"\xEF\xBB\xBF" + answer, true},
             Case{R"({"type":"message","big":1E400,"message":{"role":"user","content":"x"}})",
                  false},
             Case{R"({"type":"message","message":{"role":"user","content":"x","timestamp":-1e309}})",
                  false},
             Case{answer + "\0"s, false},
             Case{answer + "\0\0\0junk"s, false},
             Case{toolCall(kMaxJsonNesting + 1), true},
             Case{toolCall(deepest), true},
             Case{toolCall(deepest + 1), false},
             Case{toolCall(kMaxJsonNesting + 40), false},
         }) {
        // Only the first 120 characters are traced, because the deep lines run to hundreds of
        // brackets.
        SCOPED_TRACE(c.line.substr(0, 120));
        std::optional<Message> full = parseMessageJson(c.line);
        EXPECT_EQ(full.has_value(), c.message);
        auto quick = readMessageLineQuick(c.line);
        // Every case here must be decided by the quick reader itself, so the comparison below
        // always runs on the fast path.
        ASSERT_TRUE(quick); // decided here, not deferred
        EXPECT_EQ(*quick, full);
        std::array<std::optional<std::string_view>, 1> id;
        static constexpr std::array<std::string_view, 1> kId = {"id"};
        // Runs the loader's check with the message-line nesting limit and asks for the "id"
        // member. Its verdict must equal whether the line is a message.
        bool indexed = validJsonObjectMembers(c.line, kId, id, kMaxMessageLineNesting);
        EXPECT_EQ(indexed, c.message);
        if (indexed) {
            // The second argument true is used only on lines that passed the check just above.
            EXPECT_EQ(readMessageLine(c.line, true), full);
        }
        // Arguments must be kept whole. For example, depth 3 adds the six bytes "[[[]]]" to the
        // wrapper, and the arguments must be exactly those six bytes.
        if (full && c.line.find("toolCall") != std::string::npos) {
            ASSERT_EQ(full->content.size(), 1u);
            EXPECT_EQ(std::get<ToolCall>(full->content[0]).arguments.size(),
                      c.line.size() - toolCall(0).size());
        }
    }
}

// The writer's own lines of the two quick roles round-trip.
TEST(MessageLineReader, WriterLinesOfTheQuickRoles) {
    // The control byte makes the writer escape text, and the large timestamp needs more than 32
    // bits.
    Message user = makeUserTextMessage("question \x01 with control");
    user.timestamp = 1700000000123;
    Message result;
    result.role = MessageRole::ToolResult;
    result.timestamp = 4;
    // A long result ending in a newline checks that long text with an escaped character survives
    // the round trip.
    result.content.push_back(
        ToolResultBlock{"id", std::string(10000, 'z') + "\n", "bash", 33, true});
    Message answer;
    answer.role = MessageRole::Assistant;
    answer.timestamp = 5;
    answer.content = {ThinkingBlock{"why", "sig"}, RedactedThinkingBlock{"data"}, TextBlock{"so"},
                      ToolCall{"c", "bash", "{\"command\":\"ls -l\",\"timeout\":2.5}"},
                      ToolCall{"d", "read", "{\"path\":\"cut off"}};
    answer.usage = Usage{1, 2, 3, 4, 5, 15, Cost{0.1, 0.2, 0.3, 0.4, 1.0000001}};
    answer.provider = "p";
    answer.model = "m";
    answer.api = "anthropic-messages";
    answer.stopReason = "toolUse";
    for (const Message& m : {user, result, answer}) {
        // The writer appends the message object after this prefix, and the closing brace finishes
        // the entry, giving one full session line.
        std::string line = "{\"type\":\"message\",\"id\":\"x\",\"parentId\":null,\"message\":";
        writeMessageJson(line, m);
        line += "}";
        auto fast = readMessageLineQuick(line);
        ASSERT_TRUE(fast);
        EXPECT_EQ(*fast, parseMessageJson(line));
        // Each of these lines must be decided and must hold a message.
        ASSERT_TRUE(*fast);
        if (m.role != MessageRole::Assistant) // an answer's cut-off arguments come back quoted
        {
            EXPECT_EQ(**fast, m);
        }
    }
}

} // namespace
} // namespace vesk
