// The fixture of the end-to-end tool tests: `vesk -p` against the fake provider, which asks for
// tool calls; each next request must carry the exact result.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"
#include "vesk_run.h"

namespace vesk::test {

// A home and agent folder per test, a chat-completions model at the fake provider, and `vesk`
// run as a child in that home.
class ToolE2EFixture : public testing::Test {
protected:
    std::string home;
    std::string agentDir;
    std::vector<std::string> env;
    FakeProvider server;

    void SetUp() override {
        ASSERT_GT(server.port(), 0);
        home = freshTestHome();
        agentDir = home + "/agent";
        env = veskEnv(home, agentDir);
        write(agentDir + "/models.json",
              R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
                  R"(/v1","apiKey":"sk-test","api":"openai-completions",)"
                  R"("models":[{"id":"fake-model","maxTokens":4096}]}}})");
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    void write(const std::string& path, std::string_view text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(writeFileAtomic(path, text));
    }

    VeskRun vesk(const std::vector<std::string>& args) { return runVesk(args, env, home); }

    // One tool call per answer, in order, then the text "done".
    void scriptCalls(const std::vector<std::pair<std::string, std::string>>& calls) {
        std::vector<FakeResponse> script;
        int n = 0;
        for (const auto& [name, arguments] : calls)
            script.push_back(test::sseResponse(test::chatCompletionsToolCallStream(
                "call_" + std::to_string(++n), name, {arguments})));
        script.push_back(test::sseResponse(test::chatCompletionsTextStream({"done"})));
        server.setScript(std::move(script));
    }

    // The tool result messages of a request body, in order.
    static std::vector<std::string> toolResults(const std::string& body) {
        std::vector<std::string> results;
        auto doc = nlohmann::json::parse(body, nullptr, false);
        if (doc.is_discarded())
            return {"<body is not JSON>"};
        for (const auto& m : doc["messages"])
            if (m["role"] == "tool")
                results.push_back(m["content"].is_string() ? m["content"].get<std::string>()
                                                           : m["content"].dump());
        return results;
    }

    std::string lastToolResult(size_t request) {
        auto requests = server.requests();
        if (request >= requests.size())
            return "<no request " + std::to_string(request) + ">";
        auto results = toolResults(requests[request].body);
        return results.empty() ? "<no tool result>" : results.back();
    }
};

} // namespace vesk::test
