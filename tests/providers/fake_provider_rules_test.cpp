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

// These are the targets the rules are picked by. checkServiceRules takes a path or, as the host
// tests below show, a full URL, and applies the rules of the dialect that target names. The
// generative target keeps its model segment and query string, and the generative refusals below
// show its rules still apply with them there.
constexpr std::string_view kMessages = "/v1/messages";
constexpr std::string_view kGenerative = "/v1beta/models/m:streamGenerateContent?alt=sse";

// A messages body: a prompt, one assistant message of the given blocks, its tool result.
std::string messagesLoop(const std::string& assistantBlocks, bool thinkingOn = true) {
    // Builds the three messages a tool loop sends back. Index 0 is the user prompt. Index 1 is the
    // assistant message whose blocks the caller passes, already valid JSON and joined by commas.
    // Index 2 is a user message holding the tool_result for t1. Refusal paths such as
    // messages.1.content.0 therefore point at the caller's first block. With thinkingOn, the body
    // ends with an enabled thinking member of budget 2048. Without it, the object just closes,
    // which is how the same tool_use-first message can pass.
    return R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"go"}]},)"
           R"({"role":"assistant","content":[)" +
           assistantBlocks +
           R"(]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1",)"
           R"("content":[{"type":"text","text":"ok"}]}]}])" +
           (thinkingOn ? R"(,"thinking":{"type":"enabled","budget_tokens":2048}})" : "}");
}

// Builds the block by plain concatenation, so neither text nor signature is escaped; callers pass
// strings without quotes or backslashes. The altered-text case shows that a signature made for
// other text is refused.
std::string thinking(const std::string& text, const std::string& signature) {
    return R"({"type":"thinking","thinking":")" + text + R"(","signature":")" + signature + "\"}";
}

// The single call's id t1 is the one messagesLoop answers, so the answered-call rules never fire
// for bodies built from it.
constexpr std::string_view kToolUse = R"({"type":"tool_use","id":"t1","name":"ls","input":{}})";

// The status and message of a refusal, in the services' forms: the message under "error", or at
// the top (Mistral's).
std::string messageOf(const std::optional<test::Refusal>& refusal) {
    // Turns a refusal into one comparable string: the status, a space, then the message. A case
    // can then give just the start of it. No refusal becomes the marker <accepted>. For example, a
    // 401 whose error message is "invalid x-api-key" gives "401 invalid x-api-key". The body must
    // parse as JSON and hold a string message in one of the two places; otherwise parse or get
    // throws, and the test fails on the exception.
    if (!refusal)
        return "<accepted>";
    auto doc = nlohmann::json::parse(refusal->body);
    // The layout is chosen by whether an error member exists at all, so the top-level message is
    // read only when error is absent. On this non-const doc, indexing a missing key inserts a
    // null, and get<std::string> on that null throws rather than returning text.
    const auto& message = doc.contains("error") ? doc["error"]["message"] : doc["message"];
    return std::to_string(refusal->status) + " " + message.get<std::string>();
}

// A body, where it goes, and the start of the message it is refused with ("<accepted>": it
// passes).
struct RefusalCase {
    const char* name;
    // Chooses which service's rules checkServiceRules applies, so the same body can pass at one
    // target and be refused at another.
    std::string_view target;
    std::string body;
    // Matched as a prefix of messageOf's result, so a long service message can be given by its
    // opening words only.
    std::string expected;
};

// Each case runs under a trace of its name. On a mismatch the full message is streamed out, so a
// change in wording shows in the failure output rather than just a false.
void expectRefusals(const std::vector<RefusalCase>& cases) {
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = messageOf(checkServiceRules(c.target, c.body));
        EXPECT_TRUE(got.starts_with(c.expected)) << got;
    }
}

// The request member and the code a chat or responses refusal names.
void expectParamAndCode(std::string_view target, const std::string& body, std::string_view param,
                        std::string_view code) {
    // A missing refusal stops this helper alone, since a gtest fatal assertion returns from the
    // function it is in. The calling test then carries on to its next statement.
    auto refusal = checkServiceRules(target, body);
    ASSERT_TRUE(refusal);
    auto doc = nlohmann::json::parse(refusal->body);
    // Both members sit under error, the chat and responses layout; a refusal with its message at
    // the top would fail these lookups.
    EXPECT_EQ(doc["error"]["param"], param);
    EXPECT_EQ(doc["error"]["code"], code);
}

// Every case changes only the content of the assistant message at index 1. The prompt, the
// tool_result and, except in one case, the enabled thinking member stay fixed. A refusal here is
// therefore about which block leads that message and whether its signature or data matches.
TEST(FakeProviderRules, MessagesToolLoopWithThinkingNeedsItsSignedThinkingFirst) {
    // A thinking block whose signature was made for its own text, the form the fake accepts at the
    // head of a tool-loop answer.
    const std::string signedBlock = thinking("plan", fakeThinkingSignature("plan"));
    // Redacted thinking data passes only when it comes from fakeRedactedThinkingData. It may lead
    // the message ahead of the signed block, while hand-written data such as AAAA is refused.
    const std::string redacted =
        R"({"type":"redacted_thinking","data":")" + fakeRedactedThinkingData("x") + "\"}";
    struct Case {
        const char* name;
        std::string body;
        std::string expected; // the start of the refusal's message, or "<accepted>"
    };
    // The cases separate three checks. The first block must be of a thinking kind, so text and
    // tool_use both fail, with the text case's message going on to explain the rule. A thinking
    // block needs a signature field. That signature must fit its text. With thinking off, the same
    // tool_use-first message passes, so the rule hangs on the body's thinking member.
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
        // The streamed message calls checkServiceRules a second time. gtest evaluates it only when
        // the expectation fails, so the extra call costs nothing on a pass.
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
    // Here the tool_use without thinking sits in an earlier turn, and the last assistant message
    // is a plain text answer followed by a new user prompt. With thinking enabled, it still
    // passes.
    EXPECT_EQ(messageOf(checkServiceRules(kMessages, earlier)), "<accepted>");
}

TEST(FakeProviderRules, GeminiFunctionCallsOfTheCurrentTurnNeedTheirSignatures) {
    // The body carries only contents, with no tools or config, so only the call-signature rule can
    // refuse it.
    auto body = [](const std::string& contents) {
        return R"({"contents":[)" + contents + "]}";
    };
    const std::string prompt = R"({"role":"user","parts":[{"text":"go"}]})";
    // The answer to one call, and below the answers to both parallel calls together in one user
    // content.
    const std::string answer = R"({"role":"user","parts":[{"functionResponse":{"name":"ls",)"
                               R"("response":{"result":"x"}}}]})";
    const std::string answers = R"({"role":"user","parts":[{"functionResponse":{"name":"ls",)"
                                R"("response":{"result":"x"}}},{"functionResponse":{"name":"cat",)"
                                R"("response":{"result":"y"}}}]})";
    // Two parallel calls in one model turn with a thoughtSignature on the first part only, which
    // the fake counts as a signed step.
    const std::string signedCalls =
        R"({"role":"model","parts":[{"functionCall":{"name":"ls","args":{}},)"
        R"("thoughtSignature":"c2ln"},{"functionCall":{"name":"cat","args":{}}}]})";
    // A text part and then a call with no signature anywhere in the turn.
    const std::string unsignedCall = R"({"role":"model","parts":[{"text":"I will look"},)"
                                     R"({"functionCall":{"name":"ls","args":{}}}]})";
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // A turn runs from a user text prompt onward. After the first signed step, the unsigned call
    // is still in the current turn and is refused. Placed before a later user text prompt, the
    // same call belongs to an earlier turn and passes.
    const std::vector<Case> cases{
        // Parallel calls: only the first carries a signature.
        {"signed steps",
         body(prompt + "," + signedCalls + "," + answers + "," + signedCalls + "," + answers),
         "<accepted>"},
        {"unsigned step in the current turn",
         body(prompt + "," + signedCalls + "," + answers + "," + unsignedCall + "," + answer),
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
    // The same refusal also names INVALID_ARGUMENT as its status under error, beside the 400
    // status code.
    auto refusal = checkServiceRules(kGenerative, body(prompt + "," + unsignedCall + "," + answer));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(nlohmann::json::parse(refusal->body)["error"]["status"], "INVALID_ARGUMENT");
    // Another dialect's rules do not apply.
    EXPECT_FALSE(checkServiceRules("/v1/chat/completions",
                                   body(prompt + "," + unsignedCall + "," + answer)));
}

// A tool call without its answer, which a run killed while its tool ran used to leave behind, is
// refused in each dialect that checks it; answered calls pass, whether the answers come as one
// message each or together.
TEST(FakeProviderRules, ToolCallsNeedTheirAnswers) {
    // One chat assistant message with null content and two calls, c1 and c2. It ends without a
    // comma, so whatever chat appends must start with one.
    const std::string chatCalls =
        R"({"role":"assistant","content":null,"tool_calls":[)"
        R"({"id":"c1","type":"function","function":{"name":"ls","arguments":"{}"}},)"
        R"({"id":"c2","type":"function","function":{"name":"ls","arguments":"{}"}}]})";
    // The after text lands inside the messages array right behind the calls. tool and next both
    // carry their own leading comma for that.
    auto chat = [&](const std::string& after) {
        return R"({"model":"m","messages":[{"role":"user","content":"go"},)" + chatCalls + after +
               "]}";
    };
    // A tool message answering one call id, leading comma included, so several can be concatenated
    // in order.
    auto tool = [](const char* id) {
        return std::string(R"(,{"role":"tool","tool_call_id":")") + id + R"(","content":"ok"})";
    };
    const std::string next = R"(,{"role":"user","content":"next"})";

    // A messages-dialect turn with a text block and two tool_use blocks, t1 and t2, at content
    // indexes 1 and 2.
    const std::string uses = R"({"role":"assistant","content":[{"type":"text","text":"look"},)"
                             R"({"type":"tool_use","id":"t1","name":"ls","input":{}},)"
                             R"({"type":"tool_use","id":"t2","name":"ls","input":{}}]})";
    auto messages = [&](const std::string& after) {
        return R"({"model":"m","messages":[{"role":"user","content":"go"},)" + uses + after + "]}";
    };
    // A user message holding a single tool_result. Two of these in a row count as answering both
    // calls, per the each-result case.
    auto result = [](const char* id) {
        return std::string(R"(,{"role":"user","content":[{"type":"tool_result","tool_use_id":")") +
               id + R"(","content":[{"type":"text","text":"ok"}]}]})";
    };

    // A responses input of a prompt and one function_call f1. The items follow it directly and
    // must start with a comma.
    auto responses = [](const std::string& items) {
        return R"({"model":"m","input":[{"type":"message","role":"user","content":)"
               R"([{"type":"input_text","text":"go"}]},)"
               R"({"type":"function_call","call_id":"f1","name":"ls","arguments":"{}"})" +
               items + "]}";
    };
    const std::string output = R"(,{"type":"function_call_output","call_id":"f1","output":"ok"})";

    // In the chat dialect an answer counts only when it comes straight after the calls. Answers
    // placed after the next user prompt are refused just like missing ones. The unanswered ids are
    // listed in call order and joined by a comma and space, giving "c1, c2" when neither has an
    // answer.
    expectRefusals({
        {"chat: both answered", "/v1/chat/completions", chat(tool("c1") + tool("c2") + next),
         "<accepted>"},
        {"chat: one answered", "/v1/chat/completions", chat(tool("c1") + next),
         "400 An assistant message with 'tool_calls' must be followed by tool messages "
         "responding to each 'tool_call_id'. The following tool_call_ids did not have response "
         "messages: c2"},
        {"chat: none answered", "/v1/chat/completions", chat(next),
         "400 An assistant message with 'tool_calls' must be followed by tool messages "
         "responding to each 'tool_call_id'. The following tool_call_ids did not have response "
         "messages: c1, c2"},
        {"chat: answered after the next prompt", "/v1/chat/completions",
         chat(next + tool("c1") + tool("c2")), "400 An assistant message with 'tool_calls'"},
        {"messages: each result its own message", "/v1/messages",
         messages(result("t1") + result("t2") + next), "<accepted>"},
        {"messages: one unanswered", "/v1/messages", messages(result("t1") + next),
         "400 messages.1: `tool_use` ids were found without `tool_result` blocks immediately "
         "after: t2. Each `tool_use` block must have a corresponding `tool_result` block in the "
         "next message."},
        {"messages: none answered", "/v1/messages", messages(next),
         "400 messages.1: `tool_use` ids were found without `tool_result` blocks immediately "
         "after: t1, t2."},
        {"responses: answered", "/v1/responses", responses(output), "<accepted>"},
        {"responses: unanswered", "/v1/responses", responses(""),
         "400 No tool output found for function call f1."},
    });
    // The chat refusal names the message that should have answered, in the service's own form.
    auto refusal = checkServiceRules("/v1/chat/completions", chat(next));
    // This refusal also takes the error layout, with a param that locates the message at fault.
    ASSERT_TRUE(refusal);
    auto doc = nlohmann::json::parse(refusal->body);
    EXPECT_EQ(doc["error"]["type"], "invalid_request_error");
    // The index 2 counts from the prompt at 0 and the calls at 1. Message 2 is the user prompt
    // next, standing where a tool message was due.
    EXPECT_EQ(doc["error"]["param"], "messages.[2].role");
    // The code member is present but holds JSON null, which is_null checks; an absent member would
    // not pass this.
    EXPECT_TRUE(doc["error"]["code"].is_null());
}

// A chat body: a prompt, an assistant message with one tool call and `assistantMembers` after its
// content, the call's answer, then `laterMessages`; `bodyMembers` follow the messages.
std::string chatToolLoop(std::string_view model, std::string_view assistantMembers,
                         std::string_view laterMessages = "", std::string_view bodyMembers = "") {
    // Assembles a chat body by concatenation. The prompt is index 0 and the assistant is index 1,
    // with assistantMembers inserted after content null and before tool_calls. The tool answer is
    // index 2. laterMessages follows inside the array, and bodyMembers follows it after the
    // closing bracket. Both extras must start with a comma. For example, assistantMembers of
    // ,"reasoning_content":"" gives an assistant message carrying empty reasoning.
    return std::string(R"({"model":")") + std::string(model) +
           R"(","messages":[{"role":"user","content":"go"},{"role":"assistant","content":null)" +
           std::string(assistantMembers) +
           R"(,"tool_calls":[{"id":"c1","type":"function","function":{"name":"ls","arguments":"{}"}}]},)"
           R"({"role":"tool","tool_call_id":"c1","content":"ok"})" +
           std::string(laterMessages) + "]" + std::string(bodyMembers) + "}";
}

// DeepSeek and Moonshot think unless the request says otherwise, and then want every assistant
// message with tool calls to carry "reasoning_content" (empty is enough for another model's).
// The same weights on other hosts, and Moonshot's K2 models that do not think, ask nothing.
TEST(FakeProviderRules, ThinkingChatServicesWantReasoningWithToolCalls) {
    // The reasoning member goes on the assistant message and the thinking member on the body, with
    // nothing after the tool answer.
    auto chat = [](std::string_view model, std::string_view reasoning,
                   std::string_view thinking = "") {
        return chatToolLoop(model, reasoning, "", thinking);
    };
    const std::string_view disabled = R"(,"thinking":{"type":"disabled"})";
    const std::string_view empty = R"(,"reasoning_content":"")";
    const std::string deepSeek =
        "400 The `reasoning_content` in the thinking mode must be passed back to the API.";
    // Index 1 in this message is the assistant message chatToolLoop always places second.
    const std::string moonshot = "400 thinking is enabled but reasoning_content is missing in "
                                 "assistant tool call message at index 1";
    struct Case {
        std::string body;
        std::string expected;
    };
    // The model id picks the rule. A bare deepseek id or a kimi thinking id is refused without
    // reasoning_content, even when thinking is enabled explicitly or the reasoning is null. An
    // empty string or any text satisfies it, and disabled thinking lifts the rule. The same
    // weights under an organisation prefix, a non-thinking K2 id and unrelated models ask for
    // nothing.
    const std::vector<Case> cases{
        {chat("deepseek-v4-pro", ""), deepSeek},
        {chat("deepseek-v4-pro", "", R"(,"thinking":{"type":"enabled"})"), deepSeek},
        {chat("deepseek-v4-pro", R"(,"reasoning_content":null)"), deepSeek},
        {chat("deepseek-v4-pro", empty), "<accepted>"},
        {chat("deepseek-v4-pro", "", disabled), "<accepted>"},
        {chat("deepseek-ai/DeepSeek-V4-Pro", ""), "<accepted>"},
        {chat("kimi-k2.6", ""), moonshot},
        {chat("kimi-k2-thinking", ""), moonshot},
        {chat("kimi-k2.6", R"(,"reasoning_content":"plan")"), "<accepted>"},
        {chat("kimi-k2.6", "", disabled), "<accepted>"},
        {chat("kimi-k2-0905-preview", ""), "<accepted>"},
        {chat("llama-3.3-70b-versatile", ""), "<accepted>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Messages are compared whole here with EXPECT_EQ, not as prefixes, so the expected
        // strings must match to the last character.
        EXPECT_EQ(messageOf(checkServiceRules("/v1/chat/completions", c.body)), c.expected);
    }
    auto refusal = checkServiceRules("/v1/chat/completions", chat("deepseek-v4-pro", ""));
    ASSERT_TRUE(refusal);
    // This refusal puts invalid_request_error in the code member.
    EXPECT_EQ(nlohmann::json::parse(refusal->body)["error"]["code"], "invalid_request_error");
}

// OpenRouter refuses a Gemini tool loop whose assistant message of the current turn lost the
// encrypted reasoning its calls were streamed with; earlier turns and other models pass.
TEST(FakeProviderRules, OpenRouterGeminiToolLoopKeepsItsReasoningDetails) {
    // The details go on the assistant message, and after can add messages behind the tool answer.
    auto chat = [](std::string_view model, std::string_view details, std::string_view after = "") {
        return chatToolLoop(model, details, after);
    };
    // A readable text entry plus an encrypted entry tied to call c1. Of the sets tried, only this
    // complete one passes.
    const std::string_view kept =
        R"(,"reasoning_details":[{"type":"reasoning.text","text":"p","index":0},)"
        R"({"type":"reasoning.encrypted","data":"e","id":"c1","index":1}])";
    // Keeping the text entry while dropping the encrypted one is refused, the same as dropping
    // every detail.
    const std::string_view textOnly =
        R"(,"reasoning_details":[{"type":"reasoning.text","text":"p","index":0}])";
    const std::string refused =
        "400 Gemini models require OpenRouter reasoning details to be preserved in each request";
    struct Case {
        std::string body;
        std::string expected;
    };
    // A user message after the tool answer starts a new turn, so the same detail-less assistant
    // message then passes. A model from another family under the same target is not checked.
    const std::vector<Case> cases{
        {chat("google/gemini-3-pro-preview", kept), "<accepted>"},
        {chat("google/gemini-3-pro-preview", ""), refused},
        {chat("google/gemini-3-pro-preview", textOnly), refused},
        {chat("google/gemini-3-pro-preview", "", R"(,{"role":"user","content":"next"})"),
         "<accepted>"},
        {chat("anthropic/claude-fable-5", ""), "<accepted>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // All bodies here go to this one proxy path. The rule applies there, and the model id
        // decides whether it fires.
        EXPECT_EQ(messageOf(checkServiceRules("/api/v1/chat/completions", c.body)), c.expected);
    }
}

// A message without content is refused, but for a final assistant message, which the answer
// goes on from.
TEST(FakeProviderRules, MessagesNeedContent) {
    // assistant is the raw JSON value of content, so [] and "" both stand for empty content. after
    // decides whether the assistant message is the final one.
    auto body = [](const std::string& assistant, const std::string& after) {
        return R"({"model":"m","messages":[{"role":"user","content":"go"},{"role":"assistant",)"
               R"("content":)" +
               assistant + "}" + after + "]}";
    };
    const std::string next = R"(,{"role":"user","content":[{"type":"text","text":"again"}]})";
    const std::string refused = "400 messages.1: all messages must have non-empty content except "
                                "for the optional final assistant message";
    // Empty content is refused once another message follows it. messages.1 names the assistant at
    // index 1.
    EXPECT_EQ(messageOf(checkServiceRules(kMessages, body("[]", next))), refused);
    EXPECT_EQ(messageOf(checkServiceRules(kMessages, body(R"("")", next))), refused);
    // With nothing after it, the empty assistant message is final and passes, since the answer
    // continues from it.
    EXPECT_EQ(messageOf(checkServiceRules(kMessages, body("[]", ""))), "<accepted>");
    EXPECT_EQ(
        messageOf(checkServiceRules(kMessages, body(R"([{"type":"text","text":"no"}])", next))),
        "<accepted>");
}

// Parallel calls: the answers of one model turn stand together right after it, and every id is one
// the service takes and pairs.
TEST(FakeProviderRules, ParallelAnswersAndTheirIds) {
    // One model turn of two parallel calls, read then ls, with the signature on the first only,
    // the form the signature test accepts.
    const std::string geminiCalls =
        R"({"role":"user","parts":[{"text":"go"}]},{"role":"model","parts":[)"
        R"({"functionCall":{"name":"read","args":{}},"thoughtSignature":"c2ln"},)"
        R"({"functionCall":{"name":"ls","args":{}}}]})";
    // A single functionResponse part; gemini decides whether such parts share one content or each
    // get their own.
    auto response = [](const char* name) {
        return std::string(R"({"functionResponse":{"name":")") + name +
               R"(","response":{"result":"ok"}}})";
    };
    auto gemini = [&](const std::string& after) {
        return R"({"contents":[)" + geminiCalls + after + "]}";
    };

    auto chat = [](const std::string& messages) {
        return R"({"model":"m","messages":[{"role":"user","content":"go"},)" + messages + "]}";
    };
    // Calls are joined with a comma before every one but the first. chatCalls({"c1","c2"}) gives
    // two calls and chatCalls({"c1"}) gives one.
    auto chatCalls = [](std::vector<const char*> ids) {
        std::string calls;
        for (const char* id : ids)
            calls += std::string(calls.empty() ? "" : ",") + R"({"id":")" + id +
                     R"(","type":"function","function":{"name":"ls","arguments":"{}"}})";
        return R"({"role":"assistant","content":null,"tool_calls":[)" + calls + "]}";
    };
    auto tool = [](const char* id) {
        return std::string(R"(,{"role":"tool","tool_call_id":")") + id + R"(","content":"ok"})";
    };
    // A user message carrying an image. It may follow the whole batch of tool answers but is
    // refused when it stands between them, where it cuts c2 off from its call.
    const std::string images =
        R"(,{"role":"user","content":[{"type":"text","text":"Attached image(s) from tool result:"},)"
        R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]})";

    // useId and resultId are separate so each id's pattern check is reached on its own. The
    // tool_use id sits at messages.1.content.1, and the tool_result id at messages.2.content.0, as
    // the expected paths show.
    auto messages = [](const std::string& useId, const std::string& resultId) {
        return R"({"model":"m","messages":[{"role":"user","content":"go"},)"
               R"({"role":"assistant","content":[{"type":"text","text":"look"},)"
               R"({"type":"tool_use","id":")" +
               useId +
               R"(","name":"ls","input":{}}]},)"
               R"({"role":"user","content":[{"type":"tool_result","tool_use_id":")" +
               resultId + R"(","content":"ok"}]}]})";
    };

    // Each output id adds a function_call_output after the single call, so the list can pair,
    // repeat or name an unknown call.
    auto responses = [](const std::string& callId, const std::vector<std::string>& outputIds) {
        std::string outputs;
        for (const std::string& id : outputIds)
            outputs +=
                R"(,{"type":"function_call_output","call_id":")" + id + R"(","output":"ok"})";
        return R"({"model":"m","input":[{"type":"message","role":"user","content":)"
               R"([{"type":"input_text","text":"go"}]},)"
               R"({"type":"function_call","call_id":")" +
               callId + R"(","name":"ls","arguments":"{}"})" + outputs + "]}";
    };

    constexpr std::string_view kChat = "/v1/chat/completions";
    constexpr std::string_view kResponses = "/v1/responses";
    // The suffix shared by both id refusals; the path before it tells which of the two ids failed.
    const std::string pattern = ": String should match pattern '^[a-zA-Z0-9_-]+$'";
    // Gemini wants a turn's responses together in one content, as many parts as the calls. Chat
    // refuses a tool message with no calls before it, and an id absent from the previous calls.
    // The messages ids must fit the pattern, so an empty id and a colon-and-dot id fail. The
    // responses dialect refuses an empty call id and an output whose call is missing.
    expectRefusals({
        {"gemini: both responses in one content", kGenerative,
         gemini(R"(,{"role":"user","parts":[)" + response("read") + "," + response("ls") + "]}"),
         "<accepted>"},
        {"gemini: a content per response", kGenerative,
         gemini(R"(,{"role":"user","parts":[)" + response("read") +
                R"(]},{"role":"user","parts":[)" + response("ls") + "]}"),
         "400 Please ensure that the number of function response parts is equal to the number of "
         "function call parts of the function call turn."},
        {"chat: images after the batch", kChat,
         chat(chatCalls({"c1", "c2"}) + tool("c1") + tool("c2") + images), "<accepted>"},
        {"chat: images inside the batch", kChat,
         chat(chatCalls({"c1", "c2"}) + tool("c1") + images + tool("c2")),
         "400 An assistant message with 'tool_calls' must be followed by tool messages "
         "responding to each 'tool_call_id'. The following tool_call_ids did not have response "
         "messages: c2"},
        {"chat: a tool message after a user message", kChat,
         chat(R"({"role":"tool",)"
              R"("tool_call_id":"c1",)"
              R"("content":"ok"})"),
         "400 Invalid parameter: messages with role 'tool' must be a response to a preceeding "
         "message with 'tool_calls'."},
        {"chat: a tool message naming no call", kChat,
         chat(chatCalls({"c1"}) + tool("c1") + tool("c9")),
         "400 Invalid parameter: 'tool_call_id' of 'c9' not found in 'tool_calls' of previous "
         "message."},
        {"messages: ids of the pattern", kMessages, messages("toolu_01-x", "toolu_01-x"),
         "<accepted>"},
        {"messages: empty tool_use id", kMessages, messages("", ""),
         "400 messages.1.content.1.tool_use.id" + pattern},
        {"messages: another service's id", kMessages, messages("functions.ls:0", "functions.ls:0"),
         "400 messages.1.content.1.tool_use.id" + pattern},
        {"messages: result id off the pattern", kMessages, messages("t1", "t 1"),
         "400 messages.2.content.0.tool_result.tool_use_id" + pattern},
        {"responses: paired ids", kResponses, responses("f1", {"f1"}), "<accepted>"},
        {"responses: empty call id", kResponses, responses("", {""}),
         "400 Invalid 'input[1].call_id': empty string. Expected a string with minimum length 1, "
         "but got an empty string instead."},
        {"responses: output without its call", kResponses, responses("f1", {"f1", "f9"}),
         "400 No tool call found for function call output with call_id f9."},
    });
    // The empty id is placed at input[1] because the prompt message is input[0] and the call
    // input[1]. The code is empty_string.
    expectParamAndCode(kResponses, responses("", {""}), "input[1].call_id", "empty_string");
}

// The requests with nothing to say, and the members the services refuse, each refused as its
// service refuses it; the shapes they take pass.
TEST(FakeProviderRules, EmptyMessagesAndMembersTheServicesRefuse) {
    constexpr std::string_view kChat = "/v1/chat/completions";
    // The model defaults to m. members lands after the messages array and needs its own leading
    // comma.
    auto chat = [](std::string_view messages, std::string_view members = "",
                   std::string_view model = "m") {
        return std::string(R"({"model":")") + std::string(model) +
               R"(","messages":[{"role":"user","content":"go"})" + std::string(messages) + "]" +
               std::string(members) + "}";
    };
    // max_tokens is fixed at 4096, the cap the budget cases below are measured against.
    auto messages = [](std::string_view content, std::string_view members = "") {
        return R"({"model":"m","max_tokens":4096,"messages":[{"role":"user","content":)" +
               std::string(content) + "}]" + std::string(members) + "}";
    };
    auto thinking = [](int budget) {
        return R"(,"thinking":{"type":"enabled","budget_tokens":)" + std::to_string(budget) + "}";
    };
    const std::string nullContent =
        "400 Invalid value for 'content': expected a string, got null.";
    const std::string blank = "400 messages: text content blocks must contain non-whitespace text";
    // Null or missing content is refused for an assistant message without calls and accepted with
    // them. A tool list may be absent but not empty. Both thinking and an effort are refused for a
    // kimi model, yet accepted for a deepseek one. Whitespace-only text, including a single space,
    // has one message, and empty text another. The budget must be at least 1024 and below
    // max_tokens: 4095 passes, while 4096 equals the cap and is refused.
    expectRefusals({
        {"chat: null content, no calls", kChat, chat(R"(,{"role":"assistant","content":null})"),
         nullContent},
        {"chat: no content, no calls", kChat, chat(R"(,{"role":"assistant"})"), nullContent},
        {"chat: null content with calls", kChat,
         chat(R"(,{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
              R"("function":{"name":"ls","arguments":"{}"}}]},)"
              R"({"role":"tool","tool_call_id":"c1","content":"ok"})"),
         "<accepted>"},
        {"chat: an empty tool list", kChat, chat("", R"(,"tools":[])"),
         "400 Invalid 'tools': empty array. Expected an array with minimum length 1, but got an "
         "empty array instead."},
        {"chat: no tool list", kChat, chat(""), "<accepted>"},
        {"Moonshot: thinking and an effort", kChat,
         chat("", R"(,"thinking":{"type":"enabled"},"reasoning_effort":"high")", "kimi-k3"),
         "400 cannot specify both 'thinking' and 'reasoning_effort'"},
        {"Moonshot: thinking alone", kChat,
         chat("", R"(,"thinking":{"type":"enabled"})", "kimi-k3"), "<accepted>"},
        {"DeepSeek: thinking and an effort", kChat,
         chat("", R"(,"thinking":{"type":"enabled"},"reasoning_effort":"high")", "deepseek-v4-pro"),
         "<accepted>"},
        {"messages: a text of whitespace", kMessages,
         messages(R"([{"type":"text","text":"go"},{"type":"text","text":" \n"}])"), blank},
        {"messages: the placeholder of one space", kMessages,
         messages(R"([{"type":"text","text":" "}])"), blank},
        {"messages: an empty text", kMessages, messages(R"([{"type":"text","text":""}])"),
         "400 messages: text content blocks must be non-empty"},
        {"messages: text", kMessages, messages(R"([{"type":"text","text":" go "}])"),
         "<accepted>"},
        {"messages: a budget below the cap", kMessages, messages(R"("go")", thinking(4095)),
         "<accepted>"},
        {"messages: a budget at the cap", kMessages, messages(R"("go")", thinking(4096)),
         "400 `max_tokens` must be greater than `thinking.budget_tokens`."},
        {"messages: a budget under the least", kMessages, messages(R"("go")", thinking(1023)),
         "400 thinking.enabled.budget_tokens: Input should be greater than or equal to 1024"},
    });
    // The empty tools array names tools as its param and empty_array as its code, in the error
    // layout expectParamAndCode reads.
    expectParamAndCode(kChat, chat("", R"(,"tools":[])"), "tools", "empty_array");
}

// Gemini parses a declaration's "parameters" as its own Schema subset and refuses the request
// with every fault the parse meets, at any depth; "parametersJsonSchema" takes any JSON Schema,
// but not beside "parameters".
TEST(FakeProviderRules, GeminiParametersTakeOnlyTheSchemaSubset) {
    // Every request keeps a valid first declaration, read. Refusals therefore point at
    // function_declarations[1], the declaration under test.
    auto declaring = [](std::string_view declaration) {
        return R"({"contents":[{"role":"user","parts":[{"text":"go"}]}],"tools":[)"
               R"({"functionDeclarations":[{"name":"read","description":"r","parameters":)"
               R"({"type":"object","properties":{"path":{"type":"string"}}}},)" +
               std::string(declaration) + "]}]}";
    };
    // Wraps a schema as the parameters of declaration t, the one at index 1.
    auto parameters = [&](std::string_view schema) {
        return declaring(R"({"name":"t","description":"d","parameters":)" + std::string(schema) +
                         "}");
    };
    const std::string at = "tools[0].function_declarations[1].parameters";
    // Paths name properties by position, not by name: properties[0].value is the first property,
    // items is an array's item schema and any_of[1] is the second alternative. Unknown keys are
    // refused at any depth. The accepted case shows type names in upper or mixed case, nullable
    // and anyOf passing, and keys such as $schema or const passing inside default and example
    // values. A parametersJsonSchema is taken as it stands, but not beside parameters.
    expectRefusals({
        {"$schema at the top", kGenerative,
         parameters(R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"object"})"),
         "400 Invalid JSON payload received. Unknown name \"$schema\" at '" + at +
             "': Cannot find field."},
        {"additionalProperties inside items", kGenerative,
         parameters(R"({"type":"object","properties":{"xs":{"type":"array","items":)"
                    R"({"type":"object","additionalProperties":false}}}})"),
         "400 Invalid JSON payload received. Unknown name \"additionalProperties\" at '" + at +
             ".properties[0].value.items': Cannot find field."},
        {"a type list", kGenerative,
         parameters(R"({"type":"object","properties":{"v":{"type":["string","null"]}}})"),
         "400 Invalid JSON payload received. Unknown name \"type\" at '" + at +
             ".properties[0].value': Proto field is not repeating, cannot start list."},
        {"a number in enum", kGenerative,
         parameters(R"({"type":"object","properties":{"n":{"type":"integer","enum":[0,2,4]}}})"),
         "400 Invalid value at '" + at + ".properties[0].value.enum[0]' (TYPE_STRING), 0"},
        {"an unknown type name", kGenerative,
         parameters(R"({"type":"object","properties":{"e":{"type":"enum"}}})"),
         "400 Invalid value at '" + at +
             ".properties[0].value.type' "
             "(type.googleapis.com/google.ai.generativelanguage.v1beta.Type), \"enum\""},
        {"const in an anyOf", kGenerative,
         parameters(R"({"anyOf":[{"type":"string"},{"const":1}]})"),
         "400 Invalid JSON payload received. Unknown name \"const\" at '" + at +
             ".any_of[1]': Cannot find field."},
        {"a uri string", kGenerative,
         parameters(R"({"type":"object","properties":{"u":{"type":"string","format":"uri"}}})"),
         "400 * GenerateContentRequest." + at +
             ".properties[0].value.format: only 'enum' and 'date-time' are supported for STRING "
             "type\n"},
        {"both members", kGenerative,
         declaring(R"({"name":"t","parameters":{"type":"object"},)"
                   R"("parametersJsonSchema":{"type":"object"}})"),
         "400 * GenerateContentRequest.tools[0].function_declarations[1]: parameters and "
         "parameters_json_schema are mutually exclusive"},
        {"what the subset holds", kGenerative,
         parameters(
             R"({"type":"OBJECT","properties":{"when":{"type":"String","format":"date-time"},)"
             R"("additionalProperties":{"type":"number","format":"double","minimum":-1.5},)"
             R"("xs":{"type":"array","items":{"type":"string","enum":["a"]},"minItems":1},)"
             R"("o":{"anyOf":[{"type":"integer"},{"type":"boolean","nullable":true}]}},)"
             R"("required":["when"],"propertyOrdering":["when"],"title":"T",)"
             R"("default":{"$schema":1},"example":[{"const":2}]})"),
         "<accepted>"},
        {"any JSON Schema under parametersJsonSchema", kGenerative,
         declaring(R"({"name":"t","parametersJsonSchema":{"$schema":"x","type":["string","null"],)"
                   R"("additionalProperties":false,"enum":[0]}})"),
         "<accepted>"},
    });
}

// Mistral's rules hold for requests to its own hosts (seen through a proxy, in the target's host)
// and for its models anywhere; its own hosts alone forbid the members they do not document.
TEST(FakeProviderRules, MistralRules) {
    // A full URL: the host alone marks the request as the service's own, so undocumented members
    // are checked as well.
    constexpr std::string_view kOwnHost = "http://api.mistral.ai/v1/chat/completions";
    // A proxy path with no host, where only the model id decides whether the rules apply.
    constexpr std::string_view kOtherHost = "/api/v1/chat/completions";
    // The default id Abc123xyz is nine letters and digits, the form every own-host case passes
    // with unless it changes the id.
    auto body = [](std::string_view after, std::string_view model = "mistral-large-latest",
                   std::string_view members = "", std::string_view id = "Abc123xyz") {
        return std::string(R"({"model":")") + std::string(model) + R"(")" +
               std::string(members) + R"(,"messages":[{"role":"user","content":"go"},)" +
               R"({"role":"assistant","content":null,"tool_calls":[{"id":")" + std::string(id) +
               R"(","type":"function","function":{"name":"ls","arguments":"{}"}}]},)" +
               R"({"role":"tool","tool_call_id":")" + std::string(id) +
               R"(","content":"ok"})" + std::string(after) + "]}";
    };
    const std::string_view user = R"(,{"role":"user","content":"next"})";
    const std::string_view word = R"(,{"role":"assistant","content":"Tool results received."})";
    const std::string afterTool = "400 Unexpected role 'user' after role 'tool'";
    // A user message straight after a tool message is refused, while an assistant word in between
    // lets it pass. Ids must be nine letters or digits, so toolu_01T fails and Abc123xyz0 fails by
    // being ten long. Through the proxy, the model prefix brings the order and id rules but not
    // the member rule, and another model gets none of them.
    expectRefusals({
        {"a well-formed loop", kOwnHost, body("", "mistral-large-latest", R"(,"max_tokens":10)"),
         "<accepted>"},
        {"a user message after a tool message", kOwnHost, body(user), afterTool},
        {"an assistant word between", kOwnHost, body(std::string(word) + std::string(user)),
         "<accepted>"},
        {"another service's id", kOwnHost, body("", "mistral-large-latest", "", "toolu_01T"),
         "400 Tool call id was toolu_01T but must be a-z, A-Z, 0-9, with a length of 9."},
        {"an id of ten", kOwnHost, body("", "mistral-large-latest", "", "Abc123xyz0"),
         "400 Tool call id was Abc123xyz0"},
        {"an assistant message with neither content nor calls", kOwnHost,
         body(R"(,{"role":"assistant","content":null},{"role":"user","content":"x"})"),
         "400 Assistant message must have either content or tool_calls, but not none."},
        {"its model elsewhere: the order", kOtherHost, body(user, "mistralai/mistral-large"),
         afterTool},
        {"its model elsewhere: ids", kOtherHost,
         body("", "mistralai/mistral-large", "", "call_1"), "400 Tool call id was call_1"},
        {"its model elsewhere: members", kOtherHost,
         body("", "mistralai/mistral-large", R"(,"stream_options":{"include_usage":true})"),
         "<accepted>"},
        {"another model elsewhere", kOtherHost, body(user, "openai/gpt-5", "", "call_1"),
         "<accepted>"},
    });
    auto refusal = checkServiceRules(kOwnHost, body(user));
    ASSERT_TRUE(refusal);
    // This refusal keeps its code at the top level as the string 3230, the layout messageOf reads
    // its message from.
    EXPECT_EQ(nlohmann::json::parse(refusal->body)["code"], "3230");

    // Its own host refuses each member it does not document, all of them at once, as
    // extra_forbidden with the member's place and value.
    const std::string members = R"(,"max_completion_tokens":10,"stream":true,)"
                                R"("stream_options":{"include_usage":true})";
    // Status 422 with a detail list, not a message. Each undocumented member is one
    // extra_forbidden entry with its body path and value, in the order they appear. stream is
    // absent from the list, so it counts as documented, and max_tokens passed in the first case.
    refusal = checkServiceRules(kOwnHost, body("", "mistral-large-latest", members));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 422);
    EXPECT_EQ(nlohmann::json::parse(refusal->body),
              nlohmann::json::parse(
                  R"({"detail":[{"type":"extra_forbidden","loc":["body","max_completion_tokens"],)"
                  R"("msg":"Extra inputs are not permitted","input":10},)"
                  R"({"type":"extra_forbidden","loc":["body","stream_options"],)"
                  R"("msg":"Extra inputs are not permitted","input":{"include_usage":true}}]})"));
    // Another host under the same domain gets the same member check. stream passes there, but a
    // top-level reasoning_content member is refused.
    EXPECT_FALSE(checkServiceRules("http://codestral.mistral.ai/v1/chat/completions",
                                   body("", "codestral-latest", R"(,"stream":true)")));
    EXPECT_TRUE(checkServiceRules("http://codestral.mistral.ai/v1/chat/completions",
                                  body("", "codestral-latest", R"(,"reasoning_content":"")")));
}

// Through the server: strict mode answers a broken request with the refusal, and the scripted
// answer serves the request after it.
// Each service refuses a missing or another key with its own status and words.
TEST(FakeProviderRules, KeysOtherThanTheAcceptedOneAreRefused) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string_view target;
        Headers headers;
        std::string refusal;
    };
    // Header names match in any case, since X-Api-Key passes. A wrong key under x-api-key is
    // refused as invalid, not as missing. The chat and responses targets answer a wrong or missing
    // bearer key with 401, and the generative target answers a wrong key with 400.
    const Case cases[] = {
        {kMessages, {{"X-Api-Key", "good"}}, "<accepted>"},
        {kMessages, {{"x-api-key", "bad"}}, "401 invalid x-api-key"},
        {kMessages, {}, "401 x-api-key header is required"},
        {"/v1/chat/completions", {{"Authorization", "Bearer good"}}, "<accepted>"},
        {"/v1/chat/completions",
         {{"Authorization", "Bearer bad"}},
         "401 Incorrect API key provided: bad. You can find your API key at "
         "https://platform.openai.com/account/api-keys."},
        {"/v1/responses",
         {},
         "401 You didn't provide an API key. You need to provide your API "
         "key in an Authorization header using Bearer auth (i.e. "
         "Authorization: Bearer YOUR_KEY)."},
        {kGenerative, {{"x-goog-api-key", "good"}}, "<accepted>"},
        {kGenerative,
         {{"x-goog-api-key", "bad"}},
         "400 API key not valid. Please pass a valid API key."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target));
        // The third argument is the one key that is accepted; every header case is judged against
        // it.
        EXPECT_EQ(messageOf(test::checkServiceKey(c.target, c.headers, "good")), c.refusal);
    }
}

TEST(FakeProviderRules, StrictServerAnswersWithTheRefusal) {
    // Keeps the status the head reports and appends every body chunk. Returning true from both
    // callbacks and false from shouldStop lets the whole answer be gathered.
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
    // Two scripted answers, a and b. The answered request below gets b, so the refused request
    // used up the first entry even though the refusal was sent instead.
    server.setScript({test::sseResponse(test::anthropicTextStream({"a"})),
                      test::sseResponse(test::anthropicTextStream({"b"}))});
    auto post = [&](const std::string& body) {
        HttpPostRequest request;
        request.url = server.baseUrl() + "/v1/messages";
        request.body = body;
        Collect answer;
        // httpPost's result is not checked; only what the handler collected counts.
        httpPost(request, answer);
        return answer;
    };
    // A tool_use-first message with thinking on and no thinking block, refused the same way as the
    // "no thinking at all" case.
    Collect refused = post(messagesLoop(std::string(kToolUse)));
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find(R"({"type":"error","error":{"type":"invalid_request_error")"),
              std::string::npos)
        << refused.body;
    // The same message with thinking off passes the rules and is served from the script.
    Collect answered = post(messagesLoop(std::string(kToolUse), false));
    EXPECT_EQ(answered.status, 200);
    EXPECT_NE(answered.body.find(R"("text":"b")"), std::string::npos) << answered.body;
}

} // namespace
} // namespace vesk
