/*
 * Checks how messages are written to session lines and read back. written serializes one message
 * object, entryLine wraps it in a session entry, and roundTrip feeds that entry to the parser, so
 * a test can compare both the exact text and what returns. The cases cover each role's layout, the
 * members left out or defaulted, how tool-call arguments and numbers are normalized, and how
 * leniently the reader treats odd or damaged input.
 */
#include "agent/message_json.h"
#include "base/json/json_writer.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

std::string written(const Message& m) {
    std::string out;
    writeMessageJson(out, m);
    return out;
}

// A session entry line around a message object, as the session store writes it.
std::string entryLine(const std::string& object) {
    return R"({"type":"message","id":"a1","parentId":null,"timestamp":"t","message":)" + object +
           "}";
}

std::optional<Message> roundTrip(const Message& m) {
    return parseMessageJson(entryLine(written(m)));
}

TEST(MessageJson, UserLeavesImagesOutWithoutStrayCommas) {
    Message m = makeUserTextMessage("hi \"there\"\n\x01");
    m.content.emplace_back(ImageBlock{"AAAA", "image/png"});
    m.content.emplace_back(ImageBlock{"BBBB", "image/gif"});
    m.timestamp = 1700000000123;
    EXPECT_EQ(
        written(m),
        R"({"role":"user","content":[{"type":"text","text":"hi \"there\"\n\u0001"}],"timestamp":1700000000123})");
    auto back = roundTrip(m);
    ASSERT_TRUE(back);
    Message expected = makeUserTextMessage("hi \"there\"\n\x01");
    expected.timestamp = m.timestamp;
    EXPECT_EQ(*back, expected);

    // No role is set here, yet it is written as user, and the leading image is skipped so that the
    // text block opens the array.
    Message imageFirst;
    imageFirst.content.emplace_back(ImageBlock{"AAAA", "image/png"});
    imageFirst.content.emplace_back(TextBlock{"x"});
    EXPECT_EQ(written(imageFirst),
              R"({"role":"user","content":[{"type":"text","text":"x"}],"timestamp":0})");
}

Message assistant() {
    Message m;
    m.role = MessageRole::Assistant;
    m.timestamp = 5;
    return m;
}

TEST(MessageJson, AssistantEmbedsArgumentsAsCompactJson) {
    Message m = assistant();
    m.content.emplace_back(ThinkingBlock{"hmm"});
    m.content.emplace_back(TextBlock{"ok"});
    // The arguments come back re-serialized: spaces are removed, 1.0 is written as 1, and the
    // largest 64-bit integer is printed as its nearest double, 18446744073709552000.
    m.content.emplace_back(ToolCall{
        "c1", "read", R"({"path": "a.txt", "n": 1.0, "f": 0.5, "big": 18446744073709551615})"});
    m.provider = "p";
    m.model = "m";
    Usage u;
    u.input = 10;
    u.output = 2;
    u.totalTokens = 12;
    u.cost.input = 0.000012;
    u.cost.total = 3.0;
    m.usage = u;
    m.stopReason = "toolUse";
    // An unsigned thinking block gets the reasoning_content literal, the api falls back to its
    // default when none is set, and every usage and cost field is written, zeros included.
    EXPECT_EQ(
        written(m),
        R"({"role":"assistant","content":[{"type":"thinking","thinking":"hmm","thinkingSignature":"reasoning_content"},)"
        R"({"type":"text","text":"ok"},{"type":"toolCall","id":"c1","name":"read","arguments":{"path":"a.txt","n":1,"f":0.5,"big":18446744073709552000}}],)"
        R"("api":"openai-completions","provider":"p","model":"m",)"
        R"("usage":{"input":10,"output":2,"cacheRead":0,"cacheWrite":0,"reasoning":0,"totalTokens":12,)"
        R"("cost":{"input":0.000012,"output":0,"cacheRead":0,"cacheWrite":0,"total":3,"totalFromProvider":false}},)"
        R"("stopReason":"toolUse","timestamp":5})");
    auto back = roundTrip(m);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->content.size(), 3u);
    // The reader hands back the compact text, not the original spacing.
    EXPECT_EQ(std::get<ToolCall>(back->content[2]).arguments,
              R"({"path":"a.txt","n":1,"f":0.5,"big":18446744073709552000})");
    EXPECT_EQ(back->usage, m.usage);
    EXPECT_EQ(back->stopReason, m.stopReason);
    EXPECT_EQ(back->provider, m.provider);
    EXPECT_EQ(std::get<ThinkingBlock>(back->content[0]).thinking, "hmm");
}

// An answer keeps what its service signed, each signature with its own block, and names the
// dialect that produced it; a thinking block without a signature stores the literal that every
// thinking block stored before, which reads back as none, so older files load as they did.
TEST(MessageJson, SignaturesStayWithTheirBlocks) {
    Message m = assistant();
    // The empty thinking still keeps its signature, and the last call, having none, is written
    // without a thoughtSignature member.
    m.content = {ThinkingBlock{"plan", "EqQB+/s=="},  RedactedThinkingBlock{"enc+/="},
                 ThinkingBlock{"", "sig-of-nothing"}, ThinkingBlock{"unsigned"},
                 TextBlock{"say", "t-sig"},           ToolCall{"c1", "ls", "{}", "c-sig"},
                 ToolCall{"c2", "ls", "{}"}};
    m.api = "google-generative-ai";
    EXPECT_EQ(
        written(m),
        R"({"role":"assistant","content":[)"
        R"({"type":"thinking","thinking":"plan","thinkingSignature":"EqQB+/s=="},)"
        R"({"type":"redactedThinking","data":"enc+/="},)"
        R"({"type":"thinking","thinking":"","thinkingSignature":"sig-of-nothing"},)"
        R"({"type":"thinking","thinking":"unsigned","thinkingSignature":"reasoning_content"},)"
        R"({"type":"text","text":"say","thoughtSignature":"t-sig"},)"
        R"({"type":"toolCall","id":"c1","name":"ls","arguments":{},"thoughtSignature":"c-sig"},)"
        R"({"type":"toolCall","id":"c2","name":"ls","arguments":{}}],)"
        R"("api":"google-generative-ai","timestamp":5})");
    // Every block and signature must survive the trip unchanged, including the api.
    EXPECT_EQ(roundTrip(m), m);

    // A line written before: the fixed literal and the fixed dialect word.
    auto old = parseMessageJson(entryLine(
        R"({"role":"assistant","content":[{"type":"thinking","thinking":"t","thinkingSignature":"reasoning_content"},)"
        R"({"type":"toolCall","id":"c","name":"ls","arguments":{}}],"api":"openai-completions","provider":"p","model":"m","timestamp":1})"));
    ASSERT_TRUE(old);
    // The reasoning_content literal reads back as a thinking block with no signature.
    EXPECT_EQ(old->content,
              (std::vector<ContentBlock>{ThinkingBlock{"t"}, ToolCall{"c", "ls", "{}"}}));
    EXPECT_EQ(old->api, std::optional<std::string>("openai-completions"));

    // Signatures belong to answers: a prompt's text keeps none, and holds no reasoning.
    auto user = parseMessageJson(entryLine(
        R"({"role":"user","content":[{"type":"redactedThinking","data":"d"},{"type":"text","text":"q","thoughtSignature":"s"}]})"));
    ASSERT_TRUE(user);
    // The redacted block is dropped and the text loses its signature, leaving only the question.
    EXPECT_EQ(user->content, (std::vector<ContentBlock>{TextBlock{"q"}}));
}

// OpenRouter's reasoning objects stay with their answer as an optional member, which readers of
// files written before pass over; only an array is kept, and it reads back as it was written.
TEST(MessageJson, ReasoningDetailsAreAnOptionalMemberOfTheAnswer) {
    Message m = assistant();
    m.content = {ToolCall{"c1", "ls", "{}"}};
    m.reasoningDetails =
        R"([{"type":"reasoning.encrypted","data":"e+/=","index":1}, {"text":"a\u00e9"}])";
    const std::string stored =
        R"([{"type":"reasoning.encrypted","data":"e+/=","index":1},{"text":"aé"}])";
    EXPECT_EQ(
        written(m),
        R"({"role":"assistant","content":[{"type":"toolCall","id":"c1","name":"ls","arguments":{}}],)"
        R"("reasoningDetails":)" +
            stored + R"(,"api":"openai-completions","timestamp":5})");
    auto back = roundTrip(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->reasoningDetails, std::optional<std::string>(stored));

    // An object, broken text and an empty string are each left out of the line rather than written
    // as they are.
    for (const char* notAnArray : {R"({"type":"reasoning.text"})", "[broken", ""}) {
        m.reasoningDetails = notAnArray;
        EXPECT_EQ(written(m).find("reasoningDetails"), std::string::npos) << notAnArray;
    }
    auto odd = parseMessageJson(
        entryLine(R"({"role":"assistant","content":[],"reasoningDetails":{"a":1},"timestamp":1})"));
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->reasoningDetails);
}

TEST(MessageJson, CutOffArgumentsAreKeptAsAString) {
    Message m = assistant();
    // The arguments stop mid-string, so they are not valid JSON and are written as a JSON string
    // instead.
    m.content.emplace_back(ToolCall{"c1", "write", R"({"path":"a)"});
    EXPECT_EQ(
        written(m),
        R"({"role":"assistant","content":[{"type":"toolCall","id":"c1","name":"write","arguments":"{\"path\":\"a"}],"api":"openai-completions","timestamp":5})");
    auto back = roundTrip(m);
    ASSERT_TRUE(back);
    // Reading gives back the string's JSON text, quotes and escapes included, not the arguments as
    // they were first held.
    EXPECT_EQ(std::get<ToolCall>(back->content[0]).arguments, R"("{\"path\":\"a")");
}

// Arguments nested beyond what the writers recurse through safely are kept as a string too, and
// a stored line that deep is refused as damaged instead of overflowing the stack.
TEST(MessageJson, OverDeepArgumentsAreAStringAndOverDeepLinesAreRefused) {
    // A hundred thousand opening brackets, then as many closing ones.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    Message m = assistant();
    m.content.emplace_back(ToolCall{"c1", "ls", deep});
    std::string line = written(m);
    // Stored as a string, the nesting never reaches the recursive writer, and reading it back
    // yields the quoted form.
    EXPECT_NE(line.find(R"("arguments":"[[[)"), std::string::npos);
    auto back = roundTrip(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<ToolCall>(back->content[0]).arguments, "\"" + deep + "\"");

    // The same nesting as a bare value inside a stored line must make the parser give up.
    std::string hostile =
        R"({"type":"message","message":{"role":"assistant","content":[{"type":"toolCall","id":"c","name":"ls","arguments":)" +
        deep + "}]}}";
    EXPECT_FALSE(parseMessageJson(hostile));
    // Five hundred levels stay within the limit and are kept as JSON, so they read back unquoted.
    const std::string fine = std::string(500, '[') + std::string(500, ']');
    m.content.back() = ToolCall{"c1", "ls", fine};
    back = roundTrip(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<ToolCall>(back->content[0]).arguments, fine);
}

TEST(MessageJson, BareAssistantAndStopReasonPresence) {
    Message m = assistant();
    // A message with no content still writes an empty array and the default api.
    EXPECT_EQ(written(m),
              R"({"role":"assistant","content":[],"api":"openai-completions","timestamp":5})");
    // An empty stop reason counts as present and reads back as such, while an absent usage stays
    // absent.
    m.stopReason = "";
    auto back = roundTrip(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->stopReason, std::optional<std::string>(""));
    EXPECT_FALSE(back->usage);
}

TEST(MessageJson, BashExecutionWithAndWithoutExitCode) {
    Message m;
    m.role = MessageRole::BashExecution;
    m.command = "ls";
    // Text blocks are joined into one output string with no separator, so any line break must be
    // inside the text itself.
    m.content.emplace_back(TextBlock{"a\n"});
    m.content.emplace_back(TextBlock{"b"});
    m.exitCode = -1;
    m.excludeFromContext = true;
    m.timestamp = 9;
    EXPECT_EQ(
        written(m),
        R"({"role":"bashExecution","command":"ls","output":"a\nb","exitCode":-1,"excludeFromContext":true,"timestamp":9})");
    auto back = roundTrip(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->exitCode, -1);
    EXPECT_TRUE(back->excludeFromContext);
    EXPECT_EQ(std::get<TextBlock>(back->content[0]).text, "a\nb");

    Message none;
    none.role = MessageRole::BashExecution;
    EXPECT_EQ(
        written(none),
        R"({"role":"bashExecution","command":"","output":"","exitCode":null,"excludeFromContext":false,"timestamp":0})");
    back = roundTrip(none);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->exitCode);
    // Only the low 32 bits of an exit code are kept.
    back = parseMessageJson(R"({"message":{"role":"bashExecution","exitCode":4294967297}})");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->exitCode, 1);
}

TEST(MessageJson, ToolResultIsOneObjectOnOneLine) {
    Message m;
    m.role = MessageRole::ToolResult;
    m.timestamp = 7;
    ToolResultBlock r;
    r.toolCallId = "c1";
    r.text = "out\tput";
    r.toolName = "bash";
    r.durationMs = 12;
    r.isError = true;
    m.content.emplace_back(r);
    const std::string one =
        R"({"role":"toolResult","toolCallId":"c1","toolName":"bash","content":[{"type":"text","text":"out\tput"}],"isError":true,"durationMs":12,"timestamp":7})";
    // Only the first result block is written, with its text wrapped in a one-item content array.
    EXPECT_EQ(written(m), one);
    auto back = roundTrip(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<ToolResultBlock>(back->content[0]), r);

    // A second result block must not become a second object (a line feed inside a session line).
    ToolResultBlock second;
    second.toolCallId = "c2";
    m.content.emplace_back(second);
    EXPECT_EQ(written(m), one);

    Message empty;
    empty.role = MessageRole::ToolResult;
    // A tool result with no block and a system message both produce no text at all.
    EXPECT_EQ(written(empty), "");
    Message system;
    system.role = MessageRole::System;
    system.content.emplace_back(TextBlock{"x"});
    EXPECT_EQ(written(system), "");
}

TEST(MessageJson, ReaderIsLenient) {
    struct Case {
        const char* line;
        std::optional<uint64_t> duration;
    };
    // durationMs is taken only as a whole non-negative number: 12.0 counts, while 12.5 and -1 are
    // dropped.
    for (auto c : {Case{R"({"message":{"role":"toolResult","durationMs":12.5}})", std::nullopt},
                   Case{R"({"message":{"role":"toolResult","durationMs":12.0}})", 12},
                   Case{R"({"message":{"role":"toolResult","durationMs":12}})", 12},
                   Case{R"({"message":{"role":"toolResult","durationMs":-1}})", std::nullopt}}) {
        auto m = parseMessageJson(c.line);
        ASSERT_TRUE(m) << c.line;
        EXPECT_EQ(std::get<ToolResultBlock>(m->content[0]).durationMs, c.duration) << c.line;
    }
    auto r = parseMessageJson(
        R"({"message":{"role":"toolResult","content":[{"type":"text","text":"a"},{"type":"image"},"x",{"type":"text","text":"b"}],"isError":1}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<ToolResultBlock>(r->content[0]).text, "ab");
    EXPECT_FALSE(std::get<ToolResultBlock>(r->content[0]).isError);
    EXPECT_EQ(std::get<ToolResultBlock>(r->content[0]).toolCallId, "");

    auto u = parseMessageJson(
        R"({"message":{"role":"assistant","usage":{"input":3,"output":4.9,"cost":{"total":1,"cacheWrite":0.25}},"timestamp":-5}})");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->timestamp, 0);
    EXPECT_EQ(u->usage->output, 4u);
    EXPECT_EQ(u->usage->totalTokens, 7u);
    EXPECT_EQ(u->usage->cost.total, 1.0);
    EXPECT_EQ(u->usage->cost.cacheWrite, 0.25);

    auto user = parseMessageJson(
        R"({"message":{"role":"user","content":[{"type":"thinking","thinking":"t"},{"type":"text","text":"q"}],"timestamp":12.9}})");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->timestamp, 12);
    ASSERT_EQ(user->content.size(), 1u);
    // Content given as a plain string becomes a single block.
    EXPECT_EQ(parseMessageJson(R"({"message":{"role":"user","content":"plain"}})")->content.size(),
              1u);

    for (const char* bad :
         {R"({"message":{"role":"system"}})", R"({"message":{}})", R"({"message":"x"})", R"([1])",
          "not json", R"({"message":{"role":"user"})"})
        EXPECT_FALSE(parseMessageJson(bad)) << bad;
}

TEST(MessageJson, DoublesAreShortestPlainDecimal) {
    // Numbers are written without exponents in the shortest form that reads back the same: -0 as
    // 0, 1e21 in full, 0.1 + 0.2 with its trailing digits, and 1e300 as a 1 followed by 300 zeros.
    auto f = [](double d) {
        std::string s;
        writeJsonNumber(s, d, kSessionJson);
        return s;
    };
    EXPECT_EQ(f(0), "0");
    EXPECT_EQ(f(-0.0), "0");
    EXPECT_EQ(f(0.5), "0.5");
    EXPECT_EQ(f(0.000012), "0.000012");
    EXPECT_EQ(f(3.0), "3");
    EXPECT_EQ(f(1e21), "1000000000000000000000");
    EXPECT_EQ(f(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(f(-2.5e-7), "-0.00000025");
    EXPECT_EQ(f(123.456), "123.456");
    EXPECT_EQ(f(1e300).size(), 301u);
}

} // namespace
} // namespace vesk
