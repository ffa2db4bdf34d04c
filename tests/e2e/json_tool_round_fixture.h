// The fixture of the end-to-end tests that read a tool's result from the JSON event lines and from
// the next request the fake provider received.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"
#include "vesk_run.h"

namespace vesk::test {

struct ToolRound {
    int exitCode = -1;
    std::string err;
    std::string out;                      // every event line as written
    std::optional<nlohmann::json> result; // the toolResult message_end event's message
    std::string nextBody;                 // the request after the tool call
};

// A home and agent folder per test with a chat-completions model at the fake provider that accepts
// images; `vesk --mode json` runs in that home while the model calls one tool and then answers.
class JsonToolRoundFixture : public testing::Test {
protected:
    std::string home;
    std::string agentDir;
    test::FakeProvider server;

    void SetUp() override {
        ASSERT_GT(server.port(), 0);
        home = freshTestHome();
        agentDir = home + "/agent";
        // A chat-completions model that accepts images, so an image result reaches the request.
        std::string models = R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
                             R"(/v1","apiKey":"sk-test-key","api":"openai-completions",)"
                             R"("models":[{"id":"fake-model","maxTokens":4096,)"
                             R"("input":["text","image"]}]}}})";
        ASSERT_TRUE(writeFileAtomic(agentDir + "/models.json", models));
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    // The model calls the tool with these arguments, then answers "done".
    ToolRound callThroughTheModel(const std::string& tool, const std::string& arguments) {
        size_t before = server.requestCount();
        std::vector<test::FakeResponse> script(before, test::errorResponse(500, "stale"));
        script.push_back(
            test::sseResponse(test::chatCompletionsToolCallStream("call_1", tool, {arguments})));
        script.push_back(test::sseResponse(test::chatCompletionsTextStream({"done"})));
        server.setScript(std::move(script));

        ProcessSpec spec;
        spec.argv = {VESK_BINARY,          "--mode",  "json", "--no-session",
                     "--no-context-files", "--tools", tool,   "go"};
        spec.env = veskEnv(home, agentDir);
        spec.cwd = home;
        spec.timeoutNs = 90'000'000'000;
        ToolRound round;
        auto run = runProcess(spec);
        EXPECT_TRUE(run.has_value());
        if (!run)
            return round;
        round.exitCode = run->exitCode ? *run->exitCode : -1;
        round.err = run->err;
        round.out = run->out;
        std::string_view out = run->out;
        while (!out.empty()) {
            size_t end = out.find('\n');
            auto event = nlohmann::json::parse(out.substr(0, end), nullptr, false);
            if (!event.is_discarded() && event["type"] == "message_end" &&
                event["message"]["role"] == "toolResult")
                round.result = event["message"];
            if (end == std::string_view::npos)
                break;
            out.remove_prefix(end + 1);
        }
        auto requests = server.requests();
        EXPECT_EQ(requests.size(), before + 2);
        if (requests.size() == before + 2)
            round.nextBody = requests.back().body;
        return round;
    }

    // The tool message of the request after the call.
    static nlohmann::json toolMessage(const std::string& body) {
        auto doc = nlohmann::json::parse(body, nullptr, false);
        if (doc.is_discarded())
            return {};
        for (const auto& m : doc["messages"])
            if (m["role"] == "tool")
                return m;
        return {};
    }
};

} // namespace vesk::test
