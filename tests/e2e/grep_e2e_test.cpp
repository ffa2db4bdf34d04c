// The grep tool as a model meets it: `vesk -p` against the fake provider, which asks for grep
// calls; each next request must carry the exact result text.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"

namespace vesk {
namespace {

using test::FakeProvider;
using test::FakeResponse;

struct VeskRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class GrepE2E : public testing::Test {
protected:
    std::string home;
    std::string agentDir;
    std::vector<std::string> env;
    FakeProvider server;

    void SetUp() override {
        ASSERT_GT(server.port(), 0);
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        home = std::string(VESK_TEST_TMP) + "/e2e-grep/" + info->name();
        std::filesystem::remove_all(home);
        agentDir = home + "/agent";
        std::filesystem::create_directories(agentDir);
        env = {"HOME=" + home, "MIVO_CODING_AGENT_DIR=" + agentDir, "PATH=/usr/bin:/bin",
               "TERM=dumb"};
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

    VeskRun vesk(std::vector<std::string> args) {
        ProcessSpec s;
        s.argv = {VESK_BINARY};
        s.argv.insert(s.argv.end(), args.begin(), args.end());
        s.env = env;
        s.cwd = home;
        s.timeoutNs = 90'000'000'000;
        auto result = runProcess(s);
        EXPECT_TRUE(result.has_value());
        VeskRun run;
        if (!result)
            return run;
        run.exitCode = result->exitCode ? *result->exitCode : -1;
        run.out = result->out;
        run.err = result->err;
        return run;
    }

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

TEST_F(GrepE2E, MatchLinesAndNoticesReachTheNextRequest) {
    write(home + "/proj/src/a.c", "int main() {\n  return helper();\n}\n");
    write(home + "/proj/node_modules/x.js", "helper\n");
    write(home + "/proj/notes.txt", "HELPER one\nhelper two\n");
    scriptCalls(
        {{"grep", R"({"pattern":"help[a-z]+\\(","path":"proj/src"})"},
         {"grep", R"({"pattern":"helper","path":"proj/notes.txt","ignore_case":true,"limit":1})"},
         {"grep", R"({"pattern":"absent","path":"proj"})"},
         {"grep", R"({"pattern":"x","path":"proj/missing"})"}});

    VeskRun run = vesk({"-p", "--no-session", "--no-context-files", "--tools", "grep", "hi"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "done\n");
    ASSERT_EQ(server.requestCount(), 5u);
    EXPECT_EQ(lastToolResult(1), "a.c:2:   return helper();");
    EXPECT_EQ(lastToolResult(2), "notes.txt:1: HELPER one\n\n[1 matches limit reached. Use "
                                 "limit=2 for more, or refine pattern]");
    EXPECT_EQ(lastToolResult(3), "No matches found");
    EXPECT_EQ(lastToolResult(4), "error: FileNotFound");
}

} // namespace
} // namespace vesk
