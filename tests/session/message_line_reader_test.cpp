#include "session/message_line_reader.h"

#include <gtest/gtest.h>

#include "agent/message_json.h"

namespace vesk {
namespace {

// Whatever the quick reader decides must be what the full reader gives.
TEST(MessageLineReader, AgreesWithTheFullReader) {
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
    int quick = 0;
    for (const auto& line : lines) {
        auto fast = readMessageLineQuick(line);
        if (!fast)
            continue;
        ++quick;
        EXPECT_EQ(*fast, parseMessageJson(line)) << line;
        EXPECT_EQ(readMessageLine(line), parseMessageJson(line)) << line;
    }
    EXPECT_GE(quick, 18);
    for (const auto& line : lines)
        EXPECT_EQ(readMessageLine(line), parseMessageJson(line)) << line;
}

// The writer's own lines of the two quick roles round-trip.
TEST(MessageLineReader, WriterLinesOfTheQuickRoles) {
    Message user = makeUserTextMessage("question \x01 with control");
    user.timestamp = 1700000000123;
    Message result;
    result.role = MessageRole::ToolResult;
    result.timestamp = 4;
    result.content.push_back(
        ToolResultBlock{"id", std::string(10000, 'z') + "\n", "bash", 33, true});
    Message answer;
    answer.role = MessageRole::Assistant;
    answer.timestamp = 5;
    answer.content = {ThinkingBlock{"why"}, TextBlock{"so"},
                      ToolCall{"c", "bash", "{\"command\":\"ls -l\",\"timeout\":2.5}"},
                      ToolCall{"d", "read", "{\"path\":\"cut off"}};
    answer.usage = Usage{1, 2, 3, 4, 5, 15, Cost{0.1, 0.2, 0.3, 0.4, 1.0000001}};
    answer.provider = "p";
    answer.model = "m";
    answer.stopReason = "toolUse";
    for (const Message& m : {user, result, answer}) {
        std::string line = "{\"type\":\"message\",\"id\":\"x\",\"parentId\":null,\"message\":";
        writeMessageJson(line, m);
        line += "}";
        auto fast = readMessageLineQuick(line);
        ASSERT_TRUE(fast);
        EXPECT_EQ(*fast, parseMessageJson(line));
        ASSERT_TRUE(*fast);
        if (m.role != MessageRole::Assistant) // an answer's cut-off arguments come back quoted
        {
            EXPECT_EQ(**fast, m);
        }
    }
}

} // namespace
} // namespace vesk
