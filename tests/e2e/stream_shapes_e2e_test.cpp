// Answers streamed the way the real services stream them, through the real binary against the fake
// provider in strict mode: members repeated empty in later chunks, content sent as an array of
// parts, blocks vesk never asked for, a model that declines to answer, an error in mid-answer, a
// call cut by the output limit, usage that the last event lowers, answers cut where the service
// names the output limit, streams that end without "[DONE]" or with an "error:" line, calls
// without an index or with an index of -1, a prompt the service blocked, and a finish reason on
// every chunk.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "support/fake_provider.h"
#include "e2e/strict_provider_home.h"
#include "vesk_run.h"

namespace vesk {
namespace {

using test::FakeResponse;
using test::VeskRun;
using Json = nlohmann::json;

// Every JSON line of an output, parsed (a line that is no JSON becomes a discarded value).
std::vector<Json> eventLines(std::string_view out) {
    std::vector<Json> events;
    while (!out.empty()) {
        size_t end = out.find('\n');
        events.push_back(Json::parse(out.substr(0, end), nullptr, false));
        if (end == std::string_view::npos)
            break;
        out.remove_prefix(end + 1);
    }
    return events;
}

// One model of each dialect at the fake server: "chat/m", "anth/m", "resp/m", "gem/m".
class StreamShapesE2E : public test::StrictProviderHome {
protected:
    void SetUp() override {
        StrictProviderHome::SetUp();
        if (HasFatalFailure())
            return;
        makeHome();
        std::string providers;
        for (auto [name, api, path] : {std::tuple{"chat", "openai-completions", "/v1"},
                                       {"anth", "anthropic-messages", ""},
                                       {"resp", "openai-responses", "/v1"},
                                       {"gem", "google-generative-ai", "/v1beta"}}) {
            if (!providers.empty())
                providers += ",";
            providers += std::string("\"") + name + R"(":{"baseUrl":")" + server.baseUrl() + path +
                         R"(","apiKey":"k","api":")" + api +
                         R"(","models":[{"id":"m","maxTokens":4096}]})";
        }
        ASSERT_TRUE(
            writeFileAtomic(agentDir + "/models.json", R"({"providers":{)" + providers + "}}"));
    }
    // The server's script is indexed by request number from its start: the responses given here
    // answer the next requests.
    void scriptNext(std::vector<FakeResponse> responses) {
        std::vector<FakeResponse> script(server.requestCount(), test::errorResponse(500, "stale"));
        script.insert(script.end(), responses.begin(), responses.end());
        server.setScript(std::move(script));
    }

    VeskRun vesk(const std::vector<std::string>& args, std::optional<std::string> input = {}) {
        return test::runVesk(args, test::veskEnv(home, agentDir), home, 90'000'000'000,
                             std::move(input));
    }

    // One prompt through the RPC mode with these options: the run, and its command's response
    // line (none when it wrote none).
    struct RpcPrompt {
        VeskRun run;
        std::optional<Json> response;
    };
    RpcPrompt rpcPrompt(std::vector<std::string> args, std::string_view message) {
        args.insert(args.begin(), {"--mode", "rpc"});
        RpcPrompt prompt;
        prompt.run = vesk(args, R"({"type":"prompt","id":"p1","message":)" +
                                    test::jsonQuote(message) + "}\n");
        for (Json e : eventLines(prompt.run.out))
            if (e.is_object() && e["type"] == "response" && e["id"] == "p1")
                prompt.response = e;
        return prompt;
    }

    // A chat answer of "read" calls, through print and JSON mode: each call runs with its own
    // arguments and goes back answered, in order, in the next request.
    struct ReadCall {
        std::string id, path, content;
    };
    void expectReadCallsRun(const std::vector<test::FakeChunk>& answer,
                            const std::vector<ReadCall>& calls);

    // Every line of the session files in the agent folder, parsed.
    std::vector<Json> sessionLines() {
        std::vector<Json> lines;
        if (!std::filesystem::exists(agentDir + "/sessions"))
            return lines;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(agentDir + "/sessions"))
            if (entry.is_regular_file())
                if (auto file = readFile(entry.path().string()))
                    for (Json line : eventLines(*file))
                        lines.push_back(std::move(line));
        return lines;
    }

    // The request body the server received n requests after `first`, parsed.
    Json body(size_t first, size_t n) {
        auto requests = server.requests();
        if (first + n >= requests.size())
            return Json();
        return Json::parse(requests[first + n].body, nullptr, false);
    }
};

// A run's options after those of its mode: print (-p) or the JSON event stream.
std::vector<std::string> inMode(bool json, const std::vector<std::string>& options) {
    std::vector<std::string> args =
        json ? std::vector<std::string>{"--mode", "json"} : std::vector<std::string>{"-p"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// The messages of the message_end lines of one role, in order.
std::vector<Json> endedMessages(std::string_view out, std::string_view role) {
    std::vector<Json> messages;
    for (Json e : eventLines(out))
        if (e.is_object() && e["type"] == "message_end" && e["message"]["role"] == role)
            messages.push_back(e["message"]);
    return messages;
}

void StreamShapesE2E::expectReadCallsRun(const std::vector<test::FakeChunk>& answer,
                                         const std::vector<ReadCall>& calls) {
    for (const ReadCall& call : calls)
        ASSERT_TRUE(writeFileAtomic(home + "/" + call.path, call.content + "\n"));
    const auto done = test::sseResponse(test::chatCompletionsTextStream({"All read."}));
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "print");
        const size_t first = server.requestCount();
        scriptNext({test::sseResponse(answer), done});
        VeskRun run = vesk(inMode(json, {"--no-session", "--no-context-files", "--tools", "read",
                                         "-m", "chat/m", "read them"}));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (json) {
            auto results = endedMessages(run.out, "toolResult");
            ASSERT_EQ(results.size(), calls.size()) << run.out;
            for (size_t i = 0; i < calls.size(); ++i) {
                EXPECT_EQ(results[i]["toolCallId"], calls[i].id);
                EXPECT_EQ(results[i]["isError"], false) << results[i]["content"];
            }
        } else {
            EXPECT_EQ(run.out, "All read.\n");
        }
        ASSERT_EQ(server.requestCount(), first + 2);
        Json next = body(first, 1);
        ASSERT_TRUE(next.is_object());
        const Json& messages = next["messages"];
        ASSERT_EQ(messages.size(), 3 + calls.size()) << messages;
        const Json& sent = messages[2]["tool_calls"];
        ASSERT_EQ(sent.size(), calls.size()) << sent;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(sent[i]["id"], calls[i].id);
            EXPECT_EQ(sent[i]["function"]["arguments"], R"({"path": ")" + calls[i].path + R"("})");
            const Json& result = messages[3 + i];
            EXPECT_EQ(result["tool_call_id"], calls[i].id);
            EXPECT_NE(result["content"].dump().find(calls[i].content), std::string::npos) << result;
        }
    }
}

// Qwen repeats "id":"" in every later chunk of a call and Mistral "name":"": the call keeps the
// id and name it opened with, so its tool runs and its result pairs with it in the next request.
TEST_F(StreamShapesE2E, LaterChunksWithEmptyIdOrNameKeepTheCall) {
    for (auto later : {test::ChatCallChunks::EmptyId, test::ChatCallChunks::EmptyName}) {
        SCOPED_TRACE(static_cast<int>(later));
        const size_t first = server.requestCount();
        scriptNext({test::sseResponse(test::chatCompletionsToolCallStream(
                        "call_q1", "ls", {R"({"path":)", R"("."})"}, later)),
                    test::sseResponse(test::chatCompletionsTextStream({"done"}))});
        VeskRun run = vesk({"--mode", "json", "--no-session", "--no-context-files", "--tools", "ls",
                            "-m", "chat/m", "go"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        auto results = endedMessages(run.out, "toolResult");
        ASSERT_EQ(results.size(), 1u) << run.out;
        EXPECT_EQ(results[0]["toolCallId"], "call_q1");
        EXPECT_EQ(results[0]["isError"], false) << results[0]["content"];

        Json next = body(first, 1);
        ASSERT_TRUE(next.is_object());
        const Json& call = next["messages"][2]["tool_calls"][0];
        EXPECT_EQ(call["id"], "call_q1");
        EXPECT_EQ(call["function"]["name"], "ls");
        EXPECT_EQ(call["function"]["arguments"], R"({"path":"."})");
        EXPECT_EQ(next["messages"][3]["tool_call_id"], "call_q1");
    }
}

// Mistral's reasoning models send content as arrays of parts: the reasoning and the answer are
// read as such, where they were an empty answer asked for again and again.
TEST_F(StreamShapesE2E, ContentPartsAreReadAsThinkingAndText) {
    const size_t first = server.requestCount();
    scriptNext(
        {test::sseResponse(test::mistralThinkingStream({"Two and ", "two."}, {"It is ", "4."}))});
    VeskRun run = vesk({"--mode", "json", "--no-session", "--no-context-files", "--no-tools", "-m",
                        "chat/m", "2+2?"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    auto answers = endedMessages(run.out, "assistant");
    ASSERT_EQ(answers.size(), 1u) << run.out;
    EXPECT_EQ(answers[0]["content"],
              Json::parse(R"([{"type":"thinking","contentIndex":0,"thinking":"Two and two."},)"
                          R"({"type":"text","contentIndex":1,"text":"It is 4."}])"));
    EXPECT_EQ(server.requestCount(), first + 1);
}

// A gateway may put the service's own tool use and its result into a messages stream, and may
// send a call whole in its block's start: only the tool_use blocks become calls, each with its
// own arguments, and both run and go back answered.
TEST_F(StreamShapesE2E, OnlyToolUseBlocksBecomeCalls) {
    using Kind = test::AnthropicBlock::Kind;
    std::filesystem::create_directories(home + "/sub");
    const size_t first = server.requestCount();
    scriptNext(
        {test::sseResponse(test::anthropicStream(
             {{Kind::ServerToolUse, {R"({"query":)", R"("weather"})"}, "srvtoolu_1", "web_search"},
              {Kind::Text, {"Let me look."}},
              {Kind::ToolUse, {R"({"path":".")", "}"}, "toolu_1", "ls"},
              {Kind::ToolUse, {R"({"path":"sub"})"}, "toolu_2", "ls", true}})),
         test::sseResponse(test::anthropicTextStream({"done"}))});
    VeskRun run = vesk({"--mode", "json", "--no-session", "--no-context-files", "--tools", "ls",
                        "-m", "anth/m", "go"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    auto results = endedMessages(run.out, "toolResult");
    ASSERT_EQ(results.size(), 2u) << run.out;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i]["toolCallId"], "toolu_" + std::to_string(i + 1));
        EXPECT_EQ(results[i]["isError"], false) << results[i]["content"];
    }
    Json next = body(first, 1);
    ASSERT_TRUE(next.is_object());
    EXPECT_EQ(
        next["messages"][1]["content"],
        Json::parse(R"([{"type":"text","text":"Let me look."},)"
                    R"({"type":"tool_use","id":"toolu_1","name":"ls","input":{"path":"."}},)"
                    R"({"type":"tool_use","id":"toolu_2","name":"ls","input":{"path":"sub"}}])"));
}

// A generative answer stopped by the service's safety filter, with no content.
FakeResponse geminiSafetyStop() {
    return test::sseResponse({{test::sseData(
        R"({"candidates":[{"finishReason":"SAFETY","index":0,"safetyRatings":[{"category":"HARM_CATEGORY_DANGEROUS_CONTENT","probability":"HIGH","blocked":true}]}],"usageMetadata":{"promptTokenCount":12,"totalTokenCount":12},"modelVersion":"m"})",
        "\r\n")}});
}

// A refusal is not an empty answer: the print run ends at once, asked once, with an error of its
// own and what the service said of it on standard error; only text the model gave before it
// declined is an answer on standard output.
TEST_F(StreamShapesE2E, RefusalEndsThePrintRunWithAnErrorOfItsOwn) {
    const struct {
        const char* name;
        std::string model;
        FakeResponse response;
        std::string out;
        std::string err;
    } cases[] = {
        {"explained", "anth/m",
         test::sseResponse(test::anthropicRefusalStream({}, "This request asks for malware.")), "",
         "[error: ModelDeclined]\nThe model declined to answer: This request asks for "
         "malware.\n"},
        {"after some text", "anth/m", test::sseResponse(test::anthropicRefusalStream({"I won't"})),
         "I won't\n", "[error: ModelDeclined]\nThe model declined to answer\n"},
        {"safety stop", "gem/m", geminiSafetyStop(), "",
         "[error: ModelDeclined]\nThe model declined to answer\n"},
        {"chat refusal", "chat/m",
         test::sseResponse(
             test::chatRefusalStream({"I'm sorry, I can't", " assist with that request."})),
         "",
         "[error: ModelDeclined]\nThe model declined to answer: I'm sorry, I can't assist with "
         "that request.\n"},
        {"content filter", "chat/m", test::sseResponse(test::chatContentFilterStream({"Here is"})),
         "Here is\n", "[error: ModelDeclined]\nThe model declined to answer\n"},
        {"responses refusal", "resp/m",
         test::sseResponse(test::responsesRefusalStream({"I can't", " help with that."})), "",
         "[error: ModelDeclined]\nThe model declined to answer: I can't help with that.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t first = server.requestCount();
        scriptNext({c.response, test::sseResponse(test::anthropicTextStream({"again"}))});
        VeskRun run =
            vesk({"-p", "--no-session", "--no-context-files", "--no-tools", "-m", c.model, "hi"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(server.requestCount(), first + 1);
    }
}

// The declined answer is kept in the session with its stop reason, and the session goes on: the
// answer that holds nothing is not sent back (the service refuses an empty message), and the two
// prompts it stood between go as one.
TEST_F(StreamShapesE2E, DeclinedAnswerIsKeptAndTheSessionGoesOn) {
    scriptNext({test::sseResponse(test::anthropicRefusalStream({}, "No.")),
                test::sseResponse(test::anthropicTextStream({"Sure."}))});
    VeskRun run = vesk({"-p", "--no-context-files", "--no-tools", "-m", "anth/m", "hi"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::optional<Json> kept;
    for (Json line : sessionLines())
        if (line.is_object() && line["message"]["role"] == "assistant")
            kept = line["message"];
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["content"], Json::array());
    EXPECT_EQ((*kept)["stopReason"], "refusal");

    run = vesk({"-p", "-c", "--no-context-files", "--no-tools", "-m", "anth/m", "something else"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Sure.\n");
    Json sent = body(0, 1);
    ASSERT_TRUE(sent.is_object());
    EXPECT_EQ(sent["messages"],
              Json::parse(R"([{"role":"user","content":[{"type":"text","text":"hi"},)"
                          R"({"type":"text","text":"something else"}]}])"));
}

// In the JSON and RPC modes a refusal is an error like any other: the answer's message_end says
// "refusal", and the run fails, in the chat dialect as in the messages dialect.
TEST_F(StreamShapesE2E, RefusalIsAnErrorInJsonAndRpc) {
    const std::pair<std::string, std::vector<test::FakeChunk>> refusals[] = {
        {"anth/m", test::anthropicRefusalStream({}, "No.")},
        {"chat/m", test::chatRefusalStream({"I'm sorry, I can't assist with that request."})},
    };
    for (const auto& [model, stream] : refusals) {
        SCOPED_TRACE(model);
        const size_t first = server.requestCount();
        scriptNext({test::sseResponse(stream)});
        VeskRun json =
            vesk({"--mode", "json", "--no-session", "--no-context-files", "-m", model, "hi"});
        EXPECT_EQ(json.exitCode, 1);
        EXPECT_TRUE(json.err.starts_with("[error: ModelDeclined]\nThe model declined to answer: "))
            << json.err;
        auto answers = endedMessages(json.out, "assistant");
        ASSERT_EQ(answers.size(), 1u) << json.out;
        EXPECT_EQ(answers[0]["stopReason"], "refusal");
        EXPECT_EQ(server.requestCount(), first + 1);

        scriptNext({test::sseResponse(stream)});
        auto rpc = rpcPrompt({"--no-session", "--no-context-files", "-m", model}, "hi");
        EXPECT_EQ(rpc.run.exitCode, 0) << rpc.run.err;
        ASSERT_TRUE(rpc.response) << rpc.run.out;
        EXPECT_EQ((*rpc.response)["success"], false);
        EXPECT_EQ((*rpc.response)["error"], "prompt failed: ModelDeclined");
    }
}

// OpenRouter reports a failure in mid-answer as one chunk holding both its error and a choice
// that ends in error: the answer is cut, never complete. The run fails as for any error the
// provider reports in the stream, with the provider's message, in every mode.
TEST_F(StreamShapesE2E, ErrorChunkWithChoicesFailsTheRun) {
    const auto cut = test::sseResponse(
        test::openRouterMidStreamErrorStream({"The answer ", "is"}, "Provider disconnected"));
    scriptNext({cut});
    VeskRun print =
        vesk({"-p", "--no-session", "--no-context-files", "--no-tools", "-m", "chat/m", "hi"});
    EXPECT_EQ(print.exitCode, 1);
    EXPECT_EQ(print.out, "");
    EXPECT_TRUE(print.err.ends_with("[error: HttpError]\nProvider disconnected\n")) << print.err;

    scriptNext({cut});
    VeskRun json = vesk({"--mode", "json", "--no-session", "--no-context-files", "--no-tools", "-m",
                         "chat/m", "hi"});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_TRUE(json.err.ends_with("[error: HttpError]\nProvider disconnected\n")) << json.err;
    EXPECT_TRUE(endedMessages(json.out, "assistant").empty()) << json.out;

    scriptNext({cut});
    auto rpc =
        rpcPrompt({"--no-session", "--no-context-files", "--no-tools", "-m", "chat/m"}, "hi");
    EXPECT_EQ(rpc.run.exitCode, 0) << rpc.run.err;
    ASSERT_TRUE(rpc.response) << rpc.run.out;
    EXPECT_EQ((*rpc.response)["success"], false);
    EXPECT_EQ((*rpc.response)["error"], "prompt failed: HttpError");
    EXPECT_TRUE(endedMessages(rpc.run.out, "assistant").empty()) << rpc.run.out;
}

// A messages answer cut by the output limit inside a tool call (the block never closes) is a
// length stop: it is kept without the call, which never runs, and the run ends with the text
// the model gave, where the cut call used to run with arguments {} and go back to the service.
TEST_F(StreamShapesE2E, ToolCallCutByTheOutputLimitIsNotRun) {
    const auto cut = test::sseResponse(
        test::anthropicCutToolCallStream("I'll write it.", "toolu_cut", "write",
                                         {R"({"path":"notes.txt",)", R"("content":"Hel)"}, 4096));
    const auto more = test::sseResponse(test::anthropicTextStream({"asked again"}));
    const size_t first = server.requestCount();
    scriptNext({cut, more});
    VeskRun print = vesk({"-p", "--no-session", "--no-context-files", "--tools", "write", "-m",
                          "anth/m", "write notes"});
    EXPECT_EQ(print.exitCode, 0) << print.err;
    EXPECT_EQ(print.out, "I'll write it.\n");
    EXPECT_EQ(print.err, "");
    EXPECT_EQ(server.requestCount(), first + 1);
    EXPECT_FALSE(std::filesystem::exists(home + "/notes.txt"));

    scriptNext({cut, more});
    VeskRun json = vesk({"--mode", "json", "--no-session", "--no-context-files", "--tools", "write",
                         "-m", "anth/m", "write notes"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    auto answers = endedMessages(json.out, "assistant");
    ASSERT_EQ(answers.size(), 1u) << json.out;
    EXPECT_EQ(answers[0]["stopReason"], "length");
    EXPECT_EQ(answers[0]["content"],
              Json::parse(R"([{"type":"text","contentIndex":0,"text":"I'll write it."}])"));
    EXPECT_TRUE(endedMessages(json.out, "toolResult").empty()) << json.out;

    scriptNext({cut, more});
    auto rpc = rpcPrompt({"--no-session", "--no-context-files", "--tools", "write", "-m", "anth/m"},
                         "write notes");
    EXPECT_EQ(rpc.run.exitCode, 0) << rpc.run.err;
    ASSERT_TRUE(rpc.response) << rpc.run.out;
    EXPECT_EQ((*rpc.response)["success"], true);
    answers = endedMessages(rpc.run.out, "assistant");
    ASSERT_EQ(answers.size(), 1u) << rpc.run.out;
    EXPECT_EQ(answers[0]["stopReason"], "length");
    EXPECT_TRUE(endedMessages(rpc.run.out, "toolResult").empty()) << rpc.run.out;
    EXPECT_FALSE(std::filesystem::exists(home + "/notes.txt"));
}

// The messages API's usage is cumulative: when message_delta lowers the cache read that
// message_start reported (a stream that compacted its context reads nothing from the cache), the
// answer's usage says 0, not the stale figure.
TEST_F(StreamShapesE2E, UsageThatMessageDeltaLowersStands) {
    scriptNext({test::sseResponse(test::anthropicLoweredCacheReadStream({"Hi."}, 19000))});
    VeskRun json = vesk({"--mode", "json", "--no-session", "--no-context-files", "--no-tools", "-m",
                         "anth/m", "hi"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    auto answers = endedMessages(json.out, "assistant");
    ASSERT_EQ(answers.size(), 1u) << json.out;
    const Json& usage = answers[0]["usage"];
    EXPECT_EQ(usage["input"], 3);
    EXPECT_EQ(usage["cacheRead"], 0);
    EXPECT_EQ(usage["cacheWrite"], 2048);
    EXPECT_EQ(usage["output"], 9);
}

// Gemini counts a thinking model's answer without its thinking, and the responses API may report
// an answer cut at "max_output_tokens" with 0 output tokens: where the service itself names the
// output limit, the answer is a length stop whatever the count says. It is kept, asked for once,
// and the conversation, which has an earlier turn to summarise, is not compacted.
TEST_F(StreamShapesE2E, AnswerCutAtTheNamedOutputLimitIsKept) {
    ASSERT_TRUE(
        writeFileAtomic(agentDir + "/settings.json", R"({"compaction":{"keepRecentTokens":1}})"));
    const struct {
        std::string model;
        FakeResponse cut;
        FakeResponse other; // the dialect's plain answer
        std::string text;
        Json thinking;
        uint64_t output;
    } cases[] = {
        {"gem/m",
         test::sseResponse(test::googleThinkingCutStream("**Counting** the primes first.",
                                                         "The primes below 50 are 2, 3", 10, 38)),
         test::sseResponse(test::googleTextStream({"Hello."})), "The primes below 50 are 2, 3",
         "**Counting** the primes first.", 10},
        {"resp/m",
         test::sseResponse(test::responsesReasoningStream(
             {{"**Finding primes**", " below fifty."}, {"**Testing candidates**"}},
             {"The primes", " below 50 are 2, 3"}, true)),
         test::sseResponse(test::responsesTextStream({"Hello."})), "The primes below 50 are 2, 3",
         "**Finding primes** below fifty.\n\n**Testing candidates**", 0},
    };
    for (const auto& c : cases)
        for (bool json : {false, true}) {
            SCOPED_TRACE(c.model + (json ? " json" : " print"));
            std::filesystem::remove_all(agentDir + "/sessions");
            scriptNext({c.other});
            VeskRun hello = vesk({"-p", "--no-context-files", "--no-tools", "-m", c.model, "hi"});
            ASSERT_EQ(hello.exitCode, 0) << hello.err;

            const size_t first = server.requestCount();
            scriptNext({c.cut, c.other, c.other});
            const std::vector<std::string> args =
                inMode(json, {"-c", "--no-context-files", "--no-tools", "-m", c.model, "primes?"});
            VeskRun run = vesk(args);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(server.requestCount(), first + 1);
            if (json) {
                auto answers = endedMessages(run.out, "assistant");
                ASSERT_EQ(answers.size(), 1u) << run.out;
                EXPECT_EQ(answers[0]["stopReason"], "length");
                EXPECT_EQ(
                    answers[0]["content"],
                    Json::array(
                        {{{"type", "thinking"}, {"contentIndex", 0}, {"thinking", c.thinking}},
                         {{"type", "text"}, {"contentIndex", 1}, {"text", c.text}}}));
                EXPECT_EQ(answers[0]["usage"]["output"], c.output);
            } else {
                EXPECT_EQ(run.out, c.text + "\n");
            }
            std::vector<std::string> entryTypes;
            std::optional<Json> last;
            for (Json line : sessionLines()) {
                if (!line.is_object())
                    continue;
                entryTypes.push_back(line.value("type", ""));
                if (line["message"]["role"] == "assistant")
                    last = line["message"];
            }
            EXPECT_EQ(std::count(entryTypes.begin(), entryTypes.end(), "compaction"), 0);
            ASSERT_TRUE(last);
            EXPECT_EQ((*last)["stopReason"], "length");
        }
}

// Perplexity, Writer and GPUStack close a chat stream after the chunk with the finish reason and
// usage, without "[DONE]": the answer is whole, asked for once.
TEST_F(StreamShapesE2E, ChatStreamClosedWithoutDoneIsWhole) {
    const auto closed = test::sseResponse(test::chatWithoutDoneStream({"Sun", "ny."}));
    const auto again = test::sseResponse(test::chatCompletionsTextStream({"asked again"}));
    size_t first = server.requestCount();
    scriptNext({closed, again});
    VeskRun print =
        vesk({"-p", "--no-session", "--no-context-files", "--no-tools", "-m", "chat/m", "sky?"});
    EXPECT_EQ(print.exitCode, 0) << print.err;
    EXPECT_EQ(print.out, "Sunny.\n");
    EXPECT_EQ(print.err, "");
    EXPECT_EQ(server.requestCount(), first + 1);

    first = server.requestCount();
    scriptNext({closed, again});
    VeskRun json = vesk({"--mode", "json", "--no-session", "--no-context-files", "--no-tools", "-m",
                         "chat/m", "sky?"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(server.requestCount(), first + 1);
    auto answers = endedMessages(json.out, "assistant");
    ASSERT_EQ(answers.size(), 1u) << json.out;
    EXPECT_EQ(answers[0]["content"],
              Json::parse(R"([{"type":"text","contentIndex":0,"text":"Sunny."}])"));
    EXPECT_EQ(answers[0]["stopReason"], "stop");
    EXPECT_EQ(answers[0]["usage"]["output"], 2);
}

// Mistral's API (2024) sent parallel calls whole in one chunk without "index": each runs with its
// own arguments and goes back as a call of its own, where they were merged into one call whose
// arguments were both objects run together.
TEST_F(StreamShapesE2E, CallsWithoutIndexRunEachWithItsOwnArguments) {
    expectReadCallsRun(
        test::chatUnindexedCallsStream({{"D681PevKs", "read", R"({"path": "a.txt"})"},
                                        {"x9Yq2LmQp", "read", R"({"path": "b.txt"})"}}),
        {{"D681PevKs", "a.txt", "alpha"}, {"x9Yq2LmQp", "b.txt", "beta"}});
}

// GPUStack ends a failed stream with an SSE "error:" line: --verbose names the service's message,
// not that the stream ended without "[DONE]", and the attempt is repeated as for any error a
// stream reports.
TEST_F(StreamShapesE2E, ErrorFieldLineShowsTheServicesMessage) {
    const std::string message =
        "failed to decode, try again, increasing context size or reducing parallel";
    const auto failed = test::sseResponse(test::chatErrorFieldStream({"Let me"}, message));
    const auto fine = test::sseResponse(test::chatCompletionsTextStream({"Fine."}));
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "print");
        const size_t first = server.requestCount();
        scriptNext({failed, fine});
        const std::vector<std::string> args =
            inMode(json, {"--verbose", "--no-session", "--no-context-files", "--no-tools", "-m",
                          "chat/m", "hi"});
        VeskRun run = vesk(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "[verbose] SSE stream reported an error: " + message + "\n");
        EXPECT_EQ(server.requestCount(), first + 2);
        if (json) {
            auto answers = endedMessages(run.out, "assistant");
            ASSERT_EQ(answers.size(), 1u) << run.out;
            EXPECT_EQ(answers[0]["content"][0]["text"], "Fine.");
        } else {
            EXPECT_EQ(run.out, "Fine.\n");
        }
    }
}

// Z.ai's coding endpoint sends a call whole in one chunk with "index" -1: the call runs with its
// arguments and goes back answered, where it was dropped and the turn ended on the preamble.
TEST_F(StreamShapesE2E, CallWithIndexMinusOneRuns) {
    expectReadCallsRun(test::zaiNegativeIndexCallStream(
                           "The user wants a.txt.", "I'll read it.",
                           {"call_-8201378766716893006", "read", R"({"path": "a.txt"})"}),
                       {{"call_-8201378766716893006", "a.txt", "alpha"}});
}

// Gemini answers a prompt its filters block with status 200 and one chunk of prompt feedback
// without candidates: the run ends at once, asked once, with an error of its own that names the
// reason and says what to do; the prompt stays in the session, and no answer is recorded.
TEST_F(StreamShapesE2E, BlockedPromptEndsTheRunAskedOnce) {
    const std::string advice =
        ". Rephrase it: the blocked message stays in the conversation and is sent again with "
        "the next prompt, which the service may block for it too.";
    const struct {
        std::string reason, message, detail;
    } cases[] = {
        {"SAFETY", "", "the service blocked the prompt: SAFETY"},
        {"PROHIBITED_CONTENT", "The prompt contains prohibited content.",
         "the service blocked the prompt: PROHIBITED_CONTENT (The prompt contains prohibited "
         "content.)"},
    };
    for (const auto& c : cases)
        for (bool json : {false, true}) {
            SCOPED_TRACE(c.reason + (json ? " json" : " print"));
            std::filesystem::remove_all(agentDir + "/sessions");
            const size_t first = server.requestCount();
            scriptNext({test::sseResponse(test::googlePromptBlockedStream(c.reason, c.message)),
                        test::sseResponse(test::googleTextStream({"asked again"}))});
            VeskRun run =
                vesk(inMode(json, {"--no-context-files", "--no-tools", "-m", "gem/m", "hi"}));
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(server.requestCount(), first + 1);
            EXPECT_EQ(run.err, "[error: PromptBlocked]\n" + c.detail + advice + "\n");
            if (json)
                EXPECT_TRUE(endedMessages(run.out, "assistant").empty()) << run.out;
            else
                EXPECT_EQ(run.out, "");
            std::vector<std::string> roles;
            for (Json line : sessionLines())
                if (line.is_object() && line["type"] == "message")
                    roles.push_back(line["message"]["role"]);
            EXPECT_EQ(roles, std::vector<std::string>{"user"});
        }
}

// Gemini 1.x, and gateways that translate other streams into its format, put the finish reason
// on every chunk: the answer is read to the end of the stream, asked for once, where only its
// first piece was kept.
TEST_F(StreamShapesE2E, FinishReasonOnEveryChunkKeepsTheWholeAnswer) {
    const auto stream = test::sseResponse(test::googleFinishOnEveryChunkStream(
        {"The sky is blue ", "because air scatters ", "blue light most."}));
    const std::string whole = "The sky is blue because air scatters blue light most.";
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "print");
        const size_t first = server.requestCount();
        scriptNext({stream, test::sseResponse(test::googleTextStream({"asked again"}))});
        VeskRun run = vesk(inMode(json, {"--no-session", "--no-context-files", "--no-tools", "-m",
                                         "gem/m", "why is the sky blue?"}));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(server.requestCount(), first + 1);
        if (json) {
            auto answers = endedMessages(run.out, "assistant");
            ASSERT_EQ(answers.size(), 1u) << run.out;
            EXPECT_EQ(answers[0]["content"],
                      Json::array({{{"type", "text"}, {"contentIndex", 0}, {"text", whole}}}));
            EXPECT_EQ(answers[0]["stopReason"], "stop");
            EXPECT_EQ(answers[0]["usage"]["output"], 3);
        } else {
            EXPECT_EQ(run.out, whole + "\n");
        }
    }
}

} // namespace
} // namespace vesk
