// The fake provider's strict mode: the requests the real services refuse are refused with their
// status and body, and the requests they accept pass, so a test against the strict fake proves
// what it would prove against the service.
#include "support/fake_provider_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "support/fake_provider.h"

namespace vesk {
namespace {

using test::checkServiceRules;
using test::fakeRedactedThinkingData;
using test::fakeThinkingSignature;

constexpr std::string_view kMessages = "/v1/messages";
constexpr std::string_view kGenerative = "/v1beta/models/m:streamGenerateContent?alt=sse";

// A messages body: a prompt, one assistant message of the given blocks, its tool result.
std::string messagesLoop(const std::string& assistantBlocks, bool thinkingOn = true) {
    return R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"go"}]},)"
           R"({"role":"assistant","content":[)" +
           assistantBlocks +
           R"(]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1",)"
           R"("content":[{"type":"text","text":"ok"}]}]}])" +
           (thinkingOn ? R"(,"thinking":{"type":"enabled","budget_tokens":2048}})" : "}");
}

std::string thinking(const std::string& text, const std::string& signature) {
    return R"({"type":"thinking","thinking":")" + text + R"(","signature":")" + signature + "\"}";
}

constexpr std::string_view kToolUse = R"({"type":"tool_use","id":"t1","name":"ls","input":{}})";

std::string messageOf(const std::optional<test::Refusal>& refusal) {
    if (!refusal)
        return "<accepted>";
    auto doc = nlohmann::json::parse(refusal->body);
    return std::to_string(refusal->status) + " " + doc["error"]["message"].get<std::string>();
}

TEST(FakeProviderRules, MessagesToolLoopWithThinkingNeedsItsSignedThinkingFirst) {
    const std::string signedBlock = thinking("plan", fakeThinkingSignature("plan"));
    const std::string redacted =
        R"({"type":"redacted_thinking","data":")" + fakeRedactedThinkingData("x") + "\"}";
    struct Case {
        const char* name;
        std::string body;
        std::string expected; // the start of the refusal's message, or "<accepted>"
    };
    const std::vector<Case> cases{
        {"signed thinking first", messagesLoop(signedBlock + "," + std::string(kToolUse)),
         "<accepted>"},
        {"redacted thinking first",
         messagesLoop(redacted + "," + signedBlock + "," + std::string(kToolUse)), "<accepted>"},
        {"thinking sent back as text",
         messagesLoop(R"({"type":"text","text":"plan"},)" + std::string(kToolUse)),
         "400 messages.1.content.0.type: Expected `thinking` or `redacted_thinking`, but found "
         "`text`. When `thinking` is enabled, a final `assistant` message must start with a "
         "thinking block"},
        {"no thinking at all", messagesLoop(std::string(kToolUse)),
         "400 messages.1.content.0.type: Expected `thinking` or `redacted_thinking`, but found "
         "`tool_use`."},
        {"thinking off", messagesLoop(std::string(kToolUse), false), "<accepted>"},
        {"altered thinking text",
         messagesLoop(thinking("plan!", fakeThinkingSignature("plan")) + "," +
                      std::string(kToolUse)),
         "400 messages.1.content.0: Invalid `signature` in `thinking` block"},
        {"signature missing",
         messagesLoop(R"({"type":"thinking","thinking":"plan"},)" + std::string(kToolUse)),
         "400 messages.1.content.0.thinking.signature: Field required"},
        {"altered redacted data",
         messagesLoop(R"({"type":"redacted_thinking","data":"AAAA"},)" + std::string(kToolUse)),
         "400 messages.1.content.0: Invalid `data` in `redacted_thinking` block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(messageOf(checkServiceRules(kMessages, c.body)).starts_with(c.expected))
            << messageOf(checkServiceRules(kMessages, c.body));
    }

    // Only the final assistant message is held to it: an earlier turn's answer, and a final
    // answer without tool calls, need no thinking.
    const std::string earlier =
        R"({"model":"m","messages":[{"role":"user","content":"a"},)"
        R"({"role":"assistant","content":[{"type":"tool_use","id":"t0","name":"ls","input":{}}]},)"
        R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t0","content":"x"}]},)"
        R"({"role":"assistant","content":[{"type":"text","text":"done"}]},)"
        R"({"role":"user","content":"b"}],"thinking":{"type":"enabled","budget_tokens":2048}})";
    EXPECT_EQ(messageOf(checkServiceRules(kMessages, earlier)), "<accepted>");
}

TEST(FakeProviderRules, GeminiFunctionCallsOfTheCurrentTurnNeedTheirSignatures) {
    auto body = [](const std::string& contents) {
        return R"({"contents":[)" + contents + "]}";
    };
    const std::string prompt = R"({"role":"user","parts":[{"text":"go"}]})";
    const std::string answer = R"({"role":"user","parts":[{"functionResponse":{"name":"ls",)"
                               R"("response":{"result":"x"}}}]})";
    const std::string signedCalls =
        R"({"role":"model","parts":[{"functionCall":{"name":"ls","args":{}},)"
        R"("thoughtSignature":"c2ln"},{"functionCall":{"name":"cat","args":{}}}]})";
    const std::string unsignedCall = R"({"role":"model","parts":[{"text":"I will look"},)"
                                     R"({"functionCall":{"name":"ls","args":{}}}]})";
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases{
        // Parallel calls: only the first carries a signature.
        {"signed steps",
         body(prompt + "," + signedCalls + "," + answer + "," + signedCalls + "," + answer),
         "<accepted>"},
        {"unsigned step in the current turn",
         body(prompt + "," + signedCalls + "," + answer + "," + unsignedCall + "," + answer),
         "400 Function call is missing a thought_signature in functionCall parts. This is "
         "required for tools to work correctly, and missing thought_signature may lead to "
         "degraded model performance. Additional data, function call `default_api:ls` , "
         "position 4."},
        {"unsigned step in an earlier turn",
         body(prompt + "," + unsignedCall + "," + answer + "," + prompt), "<accepted>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(messageOf(checkServiceRules(kGenerative, c.body)).starts_with(c.expected))
            << messageOf(checkServiceRules(kGenerative, c.body));
    }
    auto refusal = checkServiceRules(kGenerative, body(prompt + "," + unsignedCall + "," + answer));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(nlohmann::json::parse(refusal->body)["error"]["status"], "INVALID_ARGUMENT");
    // Another dialect's rules do not apply.
    EXPECT_FALSE(checkServiceRules("/v1/chat/completions",
                                   body(prompt + "," + unsignedCall + "," + answer)));
}

// Through the server: strict mode answers a broken request with the refusal, and the scripted
// answer serves the request after it.
TEST(FakeProviderRules, StrictServerAnswersWithTheRefusal) {
    struct Collect final : HttpResponseHandler {
        int status = 0;
        std::string body;
        bool onResponseHead(int s, bool) override {
            status = s;
            return true;
        }
        bool onBody(std::string_view chunk) override {
            body.append(chunk);
            return true;
        }
        bool shouldStop() override { return false; }
    };
    test::FakeProvider server;
    server.setStrict(true);
    server.setScript({test::sseResponse(test::anthropicTextStream({"a"})),
                      test::sseResponse(test::anthropicTextStream({"b"}))});
    auto post = [&](const std::string& body) {
        HttpPostRequest request;
        request.url = server.baseUrl() + "/v1/messages";
        request.body = body;
        Collect answer;
        httpPost(request, answer);
        return answer;
    };
    Collect refused = post(messagesLoop(std::string(kToolUse)));
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find(R"({"type":"error","error":{"type":"invalid_request_error")"),
              std::string::npos)
        << refused.body;
    Collect answered = post(messagesLoop(std::string(kToolUse), false));
    EXPECT_EQ(answered.status, 200);
    EXPECT_NE(answered.body.find(R"("text":"b")"), std::string::npos) << answered.body;
}

} // namespace
} // namespace vesk
