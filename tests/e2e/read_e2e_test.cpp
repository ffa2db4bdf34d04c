// The read tool called by a model through the real binary: `vesk --mode json` against the fake
// provider, which asks for one read and then answers; the tool's result is checked in the JSON
// event line and in the next request the server received.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "image/png_encoder.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"

namespace vesk {
namespace {

struct ToolRound {
    int exitCode = -1;
    std::string err;
    std::optional<nlohmann::json> result; // the toolResult message_end event's message
    std::string nextBody;                 // the request after the tool call
};

class ReadToolE2E : public testing::Test {
protected:
    std::string home;
    std::string agentDir;
    test::FakeProvider server;

    void SetUp() override {
        ASSERT_GT(server.port(), 0);
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        home = std::string(VESK_TEST_TMP) + "/e2e-read/" + info->name();
        std::filesystem::remove_all(home);
        agentDir = home + "/agent";
        std::filesystem::create_directories(agentDir);
        // A chat-completions model that accepts images, so an image result reaches the request.
        std::string models = R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
                             R"(/v1","apiKey":"sk-test-key","api":"openai-completions",)"
                             R"("models":[{"id":"fake-model","maxTokens":4096,)"
                             R"("input":["text","image"]}]}}})";
        ASSERT_TRUE(writeFileAtomic(agentDir + "/models.json", models));
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    // The model calls read with these arguments, then answers "done".
    ToolRound readThroughTheModel(const std::string& arguments) {
        size_t before = server.requestCount();
        std::vector<test::FakeResponse> script(before, test::errorResponse(500, "stale"));
        script.push_back(
            test::sseResponse(test::chatCompletionsToolCallStream("call_1", "read", {arguments})));
        script.push_back(test::sseResponse(test::chatCompletionsTextStream({"done"})));
        server.setScript(std::move(script));

        ProcessSpec spec;
        spec.argv = {VESK_BINARY,          "--mode",  "json", "--no-session",
                     "--no-context-files", "--tools", "read", "go"};
        spec.env = std::vector<std::string>{"HOME=" + home, "MIVO_CODING_AGENT_DIR=" + agentDir,
                                            "PATH=/usr/bin:/bin", "TERM=dumb"};
        spec.cwd = home;
        spec.timeoutNs = 90'000'000'000;
        ToolRound round;
        auto run = runProcess(spec);
        EXPECT_TRUE(run.has_value());
        if (!run)
            return round;
        round.exitCode = run->exitCode ? *run->exitCode : -1;
        round.err = run->err;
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

TEST_F(ReadToolE2E, TextWindowsAndTheirNoticesReachTheModel) {
    std::string numbered;
    for (int i = 1; i <= 2001; ++i)
        numbered += std::to_string(i) + "\n";
    ASSERT_TRUE(writeFileAtomic(home + "/long.txt", numbered));
    ASSERT_TRUE(writeFileAtomic(home + "/notes.txt", "one\ntwo\nthree\n"));

    struct Case {
        std::string arguments;
        std::string tail; // the end of the result text
        bool isError;
    };
    const Case cases[] = {
        {R"({"path":"notes.txt","limit":1})",
         "one\n\n[2 more lines in file. Use offset=2 to continue.]", false},
        {R"({"path":"notes.txt","offset":9})", "Offset 9 is beyond end of file (3 lines total)",
         true},
        {R"({"path":"long.txt"})",
         "\n1999\n2000\n\n[Showing lines 1-2000 of 2001. Use offset=2001 to continue.]", false},
        {R"({"path":"missing.txt"})", "error: missing.txt: FileNotFound", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRound round = readThroughTheModel(c.arguments);
        EXPECT_EQ(round.exitCode, 0) << round.err;
        ASSERT_TRUE(round.result);
        std::string text = (*round.result)["content"];
        EXPECT_TRUE(text.ends_with(c.tail)) << text.substr(0, 200);
        EXPECT_EQ((*round.result)["isError"], c.isError);
        EXPECT_EQ(toolMessage(round.nextBody)["content"], text);
    }
}

TEST_F(ReadToolE2E, WhatIsNotARegularFileIsRefused) {
    ASSERT_EQ(::mkfifo((home + "/pipe").c_str(), 0600), 0);
    for (const char* path : {"pipe", "/dev/zero"}) {
        ToolRound round = readThroughTheModel(R"({"path":")" + std::string(path) + "\"}");
        EXPECT_EQ(round.exitCode, 0) << round.err;
        ASSERT_TRUE(round.result);
        EXPECT_EQ((*round.result)["content"], "error: " + std::string(path) + ": NotRegularFile");
        EXPECT_EQ((*round.result)["isError"], true);
    }
}

TEST_F(ReadToolE2E, AnImageGoesToTheModelWithItsNote) {
    RgbaImage img;
    img.width = 8;
    img.height = 4;
    img.pixels.assign(8 * 4 * 4, 200);
    std::string png = encodePng(img).value();
    ASSERT_TRUE(writeFileAtomic(home + "/shot.png", png));

    ToolRound round = readThroughTheModel(R"({"path":"shot.png"})");
    EXPECT_EQ(round.exitCode, 0) << round.err;
    ASSERT_TRUE(round.result);
    EXPECT_EQ((*round.result)["content"], "Read image file [image/png]");
    EXPECT_EQ((*round.result)["isError"], false);
    EXPECT_EQ(toolMessage(round.nextBody)["content"], "Read image file [image/png]");
    EXPECT_NE(round.nextBody.find("\"data:image/png;base64," + base64Encode(png) + "\""),
              std::string::npos)
        << round.nextBody.substr(0, 2000);
}

TEST_F(ReadToolE2E, AutoResizeFollowsTheSetting) {
    RgbaImage img;
    img.width = 2100;
    img.height = 10;
    img.pixels.assign(size_t{2100} * 10 * 4, 90);
    ASSERT_TRUE(writeFileAtomic(home + "/wide.png", encodePng(img).value()));

    ToolRound fitted = readThroughTheModel(R"({"path":"wide.png"})");
    ASSERT_TRUE(fitted.result);
    EXPECT_TRUE((*fitted.result)["content"].get<std::string>().starts_with(
        "Read image file [image/png]\n[Image: original 2100x10"))
        << (*fitted.result)["content"];

    ASSERT_TRUE(writeFileAtomic(agentDir + "/settings.json", R"({"images":{"autoResize":false}})"));
    ToolRound stored = readThroughTheModel(R"({"path":"wide.png"})");
    ASSERT_TRUE(stored.result);
    EXPECT_EQ((*stored.result)["content"], "Read image file [image/png]");
}

} // namespace
} // namespace vesk
