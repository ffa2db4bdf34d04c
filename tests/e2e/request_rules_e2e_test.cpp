// Requests the services refuse unless they are written their way, through the real binary against
// the fake provider in strict mode: Mistral's rules (its own host reached as that host, the fake
// standing in as the HTTP proxy, and its models on another host), answers that hold no text,
// a thinking budget the output cap cannot hold, and the tool and reasoning members of the chat
// hosts.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/strict_provider_home.h"
#include "image/png_encoder.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "vesk_run.h"

namespace vesk {
namespace {

using test::AnthropicBlock;
using test::FakeResponse;
using test::VeskRun;
using Json = nlohmann::json;

constexpr std::string_view kReadPicture = R"({"path":"pic.png"})";

class RequestRulesE2E : public test::StrictProviderHome {
protected:
    void SetUp() override {
        StrictProviderHome::SetUp();
        if (HasFatalFailure())
            return;
        makeHome();
        const std::string base = server.baseUrl();
        auto provider = [&](const char* name, const std::string& baseUrl, const char* api,
                            const char* model) {
            return std::string("\"") + name + R"(":{"baseUrl":")" + baseUrl +
                   R"(","apiKey":"k","api":")" + api + R"(","models":[)" + model + "]}";
        };
        // Mistral's and Moonshot's own hosts are reached through the fake as the HTTP proxy.
        ASSERT_TRUE(writeFileAtomic(
            agentDir + "/models.json",
            R"({"providers":{)" +
                provider("mistral", "http://api.mistral.ai/v1", "openai-completions",
                         R"({"id":"mistral-large-latest","maxTokens":4096,"input":["text","image"]})") +
                "," +
                provider("or", base + "/api/v1", "openai-completions",
                         R"({"id":"mistralai/mistral-large","maxTokens":4096,"input":["text","image"]})") +
                "," +
                provider("kimi", "http://api.moonshot.ai/v1", "openai-completions",
                         R"({"id":"kimi-k3","reasoning":true,"thinkingFormat":"deepseek"})") +
                "," +
                provider("chat", base + "/v1", "openai-completions",
                         R"({"id":"chat-fake","reasoning":true,"maxTokens":4096})") +
                "," +
                provider("anth", base, "anthropic-messages",
                         R"({"id":"claude-fake","reasoning":true,"maxTokens":16384},)"
                         R"({"id":"claude-small","reasoning":true,"maxTokens":1024})") +
                "}}"));
        RgbaImage picture;
        picture.width = 4;
        picture.height = 4;
        picture.pixels.assign(4 * 4 * 4, 90);
        ASSERT_TRUE(writeFileAtomic(home + "/pic.png", encodePng(picture).value()));
    }

    VeskRun vesk(std::vector<std::string> args) {
        args.insert(args.begin(), "--no-context-files");
        std::vector<std::string> env = test::veskEnv(home, agentDir);
        env.push_back("http_proxy=" + server.baseUrl());
        env.push_back("no_proxy=127.0.0.1");
        return test::runVesk(args, env, home);
    }

    test::RecordedRequest request(size_t n) const {
        auto all = server.requests();
        return n < all.size() ? all[n] : test::RecordedRequest{};
    }
};

std::vector<std::string> roles(const Json& body) {
    std::vector<std::string> out;
    for (const Json& message : body["messages"])
        out.push_back(message["role"]);
    return out;
}

// A session the messages model began, cut off after its tool ran, is taken up by a Mistral model:
// on Mistral's own host and as a "mistralai/" model elsewhere. Its requests carry the other
// service's ids as nine letters and digits, an answer word between the tool messages and the next
// user message (the prompt, then the picture the Mistral model read itself), and on its own host
// none of the members it refuses.
TEST_F(RequestRulesE2E, MistralTakesASessionUp) {
    struct Case {
        const char* model;
        std::string target; // where its requests go
        bool ownHost;
    };
    const Case cases[] = {
        {"mistral/mistral-large-latest", "http://api.mistral.ai/v1/chat/completions", true},
        {"or/mistralai/mistral-large", "/api/v1/chat/completions", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const size_t first = server.requestCount();
        scriptNext({test::sseResponse(test::anthropicToolCallStream(
                        "toolu_01T1x9Qp", "read", {std::string(kReadPicture)})),
                    test::errorResponse(400, "the run stops here")});
        VeskRun run = vesk({"-p", "-m", "anth/claude-fake", "look at pic.png"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        ASSERT_GE(server.requestCount(), first + 2) << run.err;

        const size_t taken = server.requestCount();
        scriptNext({test::sseResponse(test::chatCompletionsToolCallStream(
                        "Rd7pic0Q2", "read", {std::string(kReadPicture)},
                        test::ChatCallChunks::EmptyName)),
                    test::sseResponse(test::chatCompletionsTextStream({"A grey square."}))});
        run = vesk({"-p", "-c", "-m", c.model, "what is it?"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "A grey square.\n");
        ASSERT_EQ(server.requestCount(), taken + 2) << run.err;

        const test::RecordedRequest resumed = request(taken);
        const test::RecordedRequest picture = request(taken + 1);
        EXPECT_EQ(resumed.target, c.target);
        const Json body = Json::parse(resumed.body);
        EXPECT_EQ(roles(body), (std::vector<std::string>{"system", "user", "assistant", "tool",
                                                         "assistant", "user"}))
            << resumed.body;
        const std::string id = body["messages"][2]["tool_calls"][0]["id"];
        EXPECT_EQ(id.size(), 9u);
        EXPECT_EQ(body["messages"][3]["tool_call_id"], id);
        EXPECT_EQ(body.contains("stream_options"), !c.ownHost);
        EXPECT_EQ(body.contains("max_tokens"), c.ownHost);
        EXPECT_EQ(roles(Json::parse(picture.body)),
                  (std::vector<std::string>{"system", "user", "assistant", "tool", "assistant",
                                            "user", "assistant", "tool", "assistant", "user"}))
            << picture.body;
        EXPECT_NE(picture.body.find(R"("type":"image_url")"), std::string::npos);
    }
}

// An answer of reasoning alone, or of blank text, stays in the session but never goes back: the
// chat services refuse an assistant message with null content and no calls, the messages service
// a text block of whitespace. The prompts it stood between go as one.
TEST_F(RequestRulesE2E, AnswersWithoutTextAreLeftOutOfLaterRequests) {
    size_t first = server.requestCount();
    scriptNext({test::sseResponse(test::chatReasoningStream(test::ChatReasoningForm::ReasoningContent,
                                                            {"Let me think."}, {}, "")),
                test::sseResponse(test::chatCompletionsTextStream({"Done."}))});
    VeskRun run = vesk({"-p", "-m", "chat/chat-fake", "do it"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Done.\n");
    ASSERT_EQ(server.requestCount(), first + 2);
    const Json nudged = Json::parse(request(first + 1).body);
    EXPECT_EQ(roles(nudged), (std::vector<std::string>{"system", "user"})) << nudged;

    first = server.requestCount();
    scriptNext({test::sseResponse(test::anthropicTextStream({"\n", "\n"})),
                test::sseResponse(test::anthropicTextStream({"Here."}))});
    run = vesk({"-p", "-m", "anth/claude-fake", "hi"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    run = vesk({"-p", "-c", "-m", "anth/claude-fake", "again"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Here.\n");
    ASSERT_EQ(server.requestCount(), first + 2);
    const Json again = Json::parse(request(first + 1).body);
    EXPECT_EQ(again["messages"],
              Json::parse(R"([{"role":"user","content":[{"type":"text","text":"hi"},)"
                          R"({"type":"text","text":"again"}]}])"));
}

// Requests the hosts refuse as vesk wrote them: thinking on for a model whose output cap cannot
// hold the least budget below it, an empty tool list, Moonshot's thinking switch beside an effort.
TEST_F(RequestRulesE2E, MembersTheHostsRefuse) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        FakeResponse answer;
        std::string target;
    };
    const std::vector<Case> cases{
        {"a cap of 1024 with thinking on",
         {"-m", "anth/claude-small", "--thinking", "high"},
         test::sseResponse(test::anthropicTextStream({"Yes."})),
         "/v1/messages"},
        {"no active tool", {"-m", "chat/chat-fake", "--no-tools"},
         test::sseResponse(test::chatCompletionsTextStream({"Yes."})), "/v1/chat/completions"},
        {"Moonshot with thinking on", {"-m", "kimi/kimi-k3", "--thinking", "high"},
         test::sseResponse(test::chatCompletionsTextStream({"Yes."})),
         "http://api.moonshot.ai/v1/chat/completions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t first = server.requestCount();
        scriptNext({c.answer});
        std::vector<std::string> args{"-p", "--no-session"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("well?");
        VeskRun run = vesk(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Yes.\n");
        ASSERT_EQ(server.requestCount(), first + 1);
        EXPECT_EQ(request(first).target, c.target);
    }
}

} // namespace
} // namespace vesk
