// The agent loop driving the real adapter against the fake provider: what a conversation turn
// keeps of an answer, and the interrupt that must end a read blocked on a silent server.
#include "providers/assistant_stream.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "agent/agent.h"
#include "agent/agent_loop.h"
#include "models/provider.h"
#include "platform/io.h"
#include "providers/request_errors.h"
#include "support/fake_provider.h"
#include "support/fake_provider_rules.h"

namespace vesk {
namespace {

using test::FakeProvider;
using test::FakeResponse;

struct DialectCase {
    const char* api;
    ApiKind kind;
    std::vector<test::FakeChunk> (*textStream)(const std::vector<std::string>&, bool);
};

const DialectCase kDialects[] = {
    {"openai-completions", ApiKind::OpenAICompletions, test::chatCompletionsTextStream},
    {"anthropic-messages", ApiKind::AnthropicMessages, test::anthropicTextStream},
    {"openai-responses", ApiKind::OpenAIResponses, test::responsesTextStream},
    {"google-generative-ai", ApiKind::GoogleGenerativeAI, test::googleTextStream},
};

// An agent wired the way start-up wires it, talking to a fake server.
struct WiredAgent {
    Model model;
    std::shared_ptr<Provider> provider;
    ToolRegistry registry;
    Agent agent{systemIo()};

    WiredAgent(const std::string& api, const std::string& baseUrl) {
        model.provider = "fake";
        model.id = "fake-model";
        model.api = api;
        model.baseUrl = baseUrl;
        model.apiKey = "k";
        provider = *createProvider(systemIo(), model);
        setAgentModel(agent, &model, provider);
        agent.tools = &registry;
        agent.echoSuppressed = true;
        agent.output = [](std::string_view) {
            return WriteOutcome{};
        };
        agent.services.streamer = streamAssistantResponse;
        agent.services.isQuotaError = [](std::string_view d) {
            return isQuotaError(d);
        };
    }

    const Message* lastAssistant() const {
        ThreadRoleScope agentOwner(agent.owner);
        for (auto it = agent.messages.rbegin(); it != agent.messages.rend(); ++it)
            if (it->role == MessageRole::Assistant)
                return &*it;
        return nullptr;
    }
};

std::string textOf(const Message& m) {
    std::string out;
    for (const auto& block : m.content)
        if (const auto* t = std::get_if<TextBlock>(&block))
            out += t->text;
    return out;
}

TEST(AssistantStream, AgentTurnKeepsTheWholeAnswerInEachDialect) {
    for (const DialectCase& d : kDialects) {
        SCOPED_TRACE(d.api);
        FakeProvider server;
        server.setScript({test::sseResponse(d.textStream({"Hel", "lo"}, true))});
        WiredAgent w(d.api, server.baseUrl());
        ThreadRoleScope wAgentOwner(w.agent.owner);
        ASSERT_TRUE(runAgentLoop(w.agent, {"hi"}).result);
        const Message* answer = w.lastAssistant();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(textOf(*answer), "Hello");
        EXPECT_EQ(answer->stopReason, "stop");
        ASSERT_TRUE(answer->usage.has_value());
        EXPECT_EQ(answer->usage->input, 12u);
    }
}

// A quota error the provider sends inside a 200 stream ends the run on the first attempt: neither
// the request's repeats nor the loop's own retries send it again, and the run reports the
// provider's text.
TEST(AssistantStream, QuotaErrorInsideTheStreamStopsBothRetryLayers) {
    for (const DialectCase& d : kDialects) {
        SCOPED_TRACE(d.api);
        FakeProvider server;
        std::vector<test::FakeChunk> chunks = d.textStream({"par"}, false);
        chunks.push_back(test::streamErrorChunk(d.kind, "Insufficient balance for this request"));
        server.setScript({test::sseResponse(chunks), test::sseResponse(d.textStream({"x"}, true))});
        WiredAgent w(d.api, server.baseUrl());
        testing::internal::CaptureStderr();
        ThreadRoleScope wAgentOwner(w.agent.owner);
        const RunOutcome run = runAgentLoop(w.agent, {"hi"});
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(run.result);
        EXPECT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(run.errorDetail, "Insufficient balance for this request");
    }
}

// The interrupt arrives while the server holds the connection open and sends nothing: the read
// ends at once (the watchdog's five minutes play no part), the partial answer is kept as an
// interrupted message, and the run ends without an error.
TEST(AssistantStream, InterruptEndsABlockedReadPromptly) {
    for (const DialectCase& d : kDialects) {
        SCOPED_TRACE(d.api);
        FakeProvider server;
        FakeResponse stuck = test::sseResponse(d.textStream({"partial"}, false));
        stuck.holdOpen = true;
        server.setScript({stuck});
        WiredAgent w(d.api, server.baseUrl());
        // The event lines tell when the partial text has been read; the server then stays silent.
        std::mutex linesMutex; // guards lines
        std::string lines;
        w.agent.jsonEvents = true;
        w.agent.output = [&](std::string_view bytes) {
            std::lock_guard lock(linesMutex);
            lines.append(bytes);
            return WriteOutcome{};
        };

        std::thread interrupter([&] {
            for (;;) {
                {
                    std::lock_guard lock(linesMutex);
                    if (lines.find("text_delta") != std::string::npos)
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            requestAbort(w.agent);
        });
        auto started = std::chrono::steady_clock::now();
        ThreadRoleScope wAgentOwner(w.agent.owner);
        Result<void> run = runAgentLoop(w.agent, {"hi"}).result;
        auto took = std::chrono::steady_clock::now() - started;
        interrupter.join();

        EXPECT_TRUE(run || run.error() == Error::Aborted);
        EXPECT_LT(took, std::chrono::seconds(30));
        EXPECT_TRUE(server.waitFinished(1));
        EXPECT_EQ(server.requestCount(), 1u);
        const Message* answer = w.lastAssistant();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->stopReason, "aborted");
        EXPECT_EQ(textOf(*answer), "partial");
    }
}

// A model switch in the middle of a tool loop with thinking, to a chat-completions model and back,
// against the strict fake. The chat model's call holds none of the signed reasoning the messages
// service wants in front of the last tool call, so that request goes without thinking; once the
// loop is over, thinking is back and the first model's reasoning goes back signed. In the
// generative dialect the chat model's call carries the documented placeholder signature instead.
TEST(AssistantStream, ModelSwitchInTheMiddleOfAToolLoopWithThinking) {
    struct Case {
        const char* api;
        std::vector<test::FakeChunk> firstRound;
        std::string replayed; // the first round's answer as every later request must carry it
        std::string chatCall; // the chat model's answer as the back-switched request carries it
    };
    const std::string signature = test::fakeThinkingSignature("switch models");
    const std::vector<Case> cases{
        {"anthropic-messages",
         test::anthropicStream({{test::AnthropicBlock::Kind::Thinking, {"switch ", "models"}},
                                {test::AnthropicBlock::Kind::ToolUse, {"{}"}, "t1", "switch"}}),
         R"({"role":"assistant","content":[{"type":"thinking","thinking":"switch models","signature":")" +
             signature + R"("},{"type":"tool_use","id":"t1","name":"switch","input":{}}]})",
         R"({"role":"assistant","content":[{"type":"tool_use","id":"c2","name":"switch","input":{}}]})"},
        {"google-generative-ai",
         test::googleThoughtStream("switch models", {{"switch", "{}"}}, "", "g/sig+1"),
         R"({"role":"model","parts":[{"functionCall":{"name":"switch","args":{}},"thoughtSignature":"g/sig+1"}]})",
         R"({"role":"model","parts":[{"functionCall":{"name":"switch","args":{}},"thoughtSignature":"skip_thought_signature_validator"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        FakeProvider server;
        server.setStrict(true);
        const bool messages = std::string_view(c.api) == "anthropic-messages";
        auto answer = [&](const char* text) {
            return test::sseResponse(messages ? test::anthropicTextStream({text})
                                              : test::googleTextStream({text}));
        };
        server.setScript(
            {test::sseResponse(c.firstRound),
             test::sseResponse(test::chatCompletionsToolCallStream("c2", "switch", {"{}"})),
             answer("done"), answer("again")});
        WiredAgent w(c.api, server.baseUrl());
        Model chat = w.model;
        chat.provider = "other";
        chat.api = "openai-completions";
        chat.baseUrl = server.baseUrl() + "/v1";
        std::shared_ptr<Provider> chatProvider = *createProvider(systemIo(), chat);
        ToolDefinition tool;
        tool.name = "switch";
        tool.description = "switch models";
        tool.parameters = R"({"type":"object"})";
        tool.active = true;
        bool onChat = false;
        tool.execute = [&](ToolResult& out, const ToolDefinition&, std::string_view,
                           const ToolContext&) {
            onChat = !onChat;
            if (onChat)
                setAgentModel(w.agent, &chat, chatProvider);
            else
                setAgentModel(w.agent, &w.model, w.provider);
            out.text = "switched";
        };
        w.registry.tools.push_back(tool);
        setAgentThinkingLevel(w.agent, ThinkingLevel::High);
        ThreadRoleScope wAgentOwner(w.agent.owner);

        for (const char* prompt : {"go", "more"}) {
            const RunOutcome run = runAgentLoop(w.agent, {prompt});
            ASSERT_TRUE(run.result) << run.errorDetail.value_or("");
        }
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(textOf(*w.lastAssistant()), "again");
        const std::string& back = requests[2].body;
        EXPECT_NE(back.find(c.chatCall), std::string::npos) << back;
        if (messages) {
            EXPECT_EQ(back.find(R"("thinking":{)"), std::string::npos) << back;
            EXPECT_NE(back.find(R"({"type":"text","text":"switch models"})"), std::string::npos);
            EXPECT_NE(requests[3].body.find(c.replayed), std::string::npos) << requests[3].body;
            EXPECT_NE(requests[3].body.find(R"("thinking":{"type":"enabled")"), std::string::npos);
        } else {
            EXPECT_NE(back.find(c.replayed), std::string::npos) << back;
            EXPECT_NE(requests[3].body.find(c.replayed), std::string::npos);
        }
    }
}

} // namespace
} // namespace vesk
