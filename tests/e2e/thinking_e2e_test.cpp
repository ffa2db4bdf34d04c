// Tool loops with thinking on, through the real binary, against the fake provider in strict mode:
// like the real services it refuses a request whose signed reasoning (messages dialect), thought
// signatures (generative dialect) or reasoning (DeepSeek's reasoning_content and OpenRouter's
// reasoning_details in the chat dialect) do not come back as they were streamed. Print mode, RPC,
// --continue, a session written before signatures were kept, and the interactive mode.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/interactive_run.h"
#include "e2e/strict_provider_home.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_provider.h"
#include "support/fake_provider_rules.h"
#include "vesk_run.h"

namespace vesk {
namespace {

using test::AnthropicBlock;
using test::FakeChunk;
using test::FakeResponse;
using Kind = AnthropicBlock::Kind;

constexpr std::string_view kReadNotes = R"({"path":"notes.txt"})";

// One service's side of the loop: the model calls read twice, each time after some reasoning,
// then answers; `replayed` is what a later request must carry of round r's answer, byte for byte,
// and every request of the loop ends with `thinkingTail`.
struct Dialect {
    std::string name;
    std::string api;
    std::string modelRef; // provider/id in the home's models.json
    std::vector<FakeChunk> (*round)(int r);
    std::vector<FakeChunk> (*answer)(const std::string& text);
    std::string (*replayed)(int r);
    std::string thinkingTail;
};

std::string reasoning(int r) {
    return "I should read the notes, round " + std::to_string(r);
}

// Round 2 brings a redacted block between its reasoning and its call.
std::vector<FakeChunk> messagesRound(int r) {
    std::vector<AnthropicBlock> blocks{
        {Kind::Thinking, {"I should read ", reasoning(r).substr(14)}}};
    if (r == 2)
        blocks.push_back({Kind::Redacted, {"hidden " + std::to_string(r)}});
    blocks.push_back(
        {Kind::ToolUse, {std::string(kReadNotes)}, "toolu_" + std::to_string(r), "read"});
    return test::anthropicStream(blocks);
}

std::vector<FakeChunk> messagesAnswer(const std::string& text) {
    return test::anthropicStream({{Kind::Thinking, {"That is all."}}, {Kind::Text, {text}}});
}

std::string messagesReplayed(int r) {
    std::string blocks = R"({"type":"thinking","thinking":")" + reasoning(r) +
                         R"(","signature":")" + test::fakeThinkingSignature(reasoning(r)) + "\"}";
    if (r == 2)
        blocks += R"(,{"type":"redacted_thinking","data":")" +
                  test::fakeRedactedThinkingData("hidden 2") + "\"}";
    return R"({"role":"assistant","content":[)" + blocks + R"(,{"type":"tool_use","id":"toolu_)" +
           std::to_string(r) + R"(","name":"read","input":{"path":"notes.txt"}}]})";
}

std::string geminiSignature(int r) {
    return "Cv4BAb4+9v/round" + std::to_string(r) + "==";
}

std::vector<FakeChunk> geminiRound(int r) {
    return test::googleThoughtStream(reasoning(r), {{"read", std::string(kReadNotes)}}, "",
                                     geminiSignature(r));
}

std::vector<FakeChunk> geminiAnswer(const std::string& text) {
    return test::googleThoughtStream("That is all.", {}, text, "final/+sig");
}

std::string geminiReplayed(int r) {
    return R"({"role":"model","parts":[{"functionCall":{"name":"read","args":{"path":"notes.txt"}},"thoughtSignature":")" +
           geminiSignature(r) + "\"}]}";
}

std::string callId(int r) {
    return "call_0" + std::to_string(r) + "_fake";
}

std::vector<FakeChunk> deepSeekRound(int r) {
    return test::chatReasoningStream(test::ChatReasoningForm::ReasoningContent,
                                     {"I should read ", reasoning(r).substr(14)},
                                     {{callId(r), "read", std::string(kReadNotes)}}, "");
}

std::vector<FakeChunk> deepSeekAnswer(const std::string& text) {
    return test::chatReasoningStream(test::ChatReasoningForm::ReasoningContent, {"That is all."},
                                     {}, text);
}

std::string chatToolCalls(int r) {
    return R"("tool_calls":[{"id":")" + callId(r) +
           R"(","type":"function","function":{"name":"read","arguments":"{\"path\":\"notes.txt\"}"}}]})";
}

std::string deepSeekReplayed(int r) {
    return R"({"role":"assistant","content":null,"reasoning_content":")" + reasoning(r) + "\"," +
           chatToolCalls(r);
}

std::vector<FakeChunk> openRouterRound(int r) {
    return test::chatReasoningStream(test::ChatReasoningForm::OpenRouter,
                                     {"I should read ", reasoning(r).substr(14)},
                                     {{callId(r), "read", std::string(kReadNotes)}}, "");
}

std::vector<FakeChunk> openRouterAnswer(const std::string& text) {
    return test::chatReasoningStream(test::ChatReasoningForm::OpenRouter, {"That is all."}, {},
                                     text);
}

// The pieces of the reasoning text joined into their entry, then the call's encrypted entry.
std::string openRouterReplayed(int r) {
    return R"({"role":"assistant","content":null,"reasoning_details":[{"type":"reasoning.text","text":")" +
           reasoning(r) +
           R"(","format":"google-gemini-v1","index":0},{"type":"reasoning.encrypted","data":")" +
           test::fakeReasoningDetailsData(callId(r)) + R"(","id":")" + callId(r) +
           R"(","format":"google-gemini-v1","index":1}],)" + chatToolCalls(r);
}

const Dialect kMessages{"messages",
                        "anthropic-messages",
                        "anth/claude-fake",
                        messagesRound,
                        messagesAnswer,
                        messagesReplayed,
                        R"("thinking":{"type":"enabled","budget_tokens":8192}})"};
const Dialect kGemini{"gemini",
                      "google-generative-ai",
                      "gem/gemini-fake",
                      geminiRound,
                      geminiAnswer,
                      geminiReplayed,
                      R"("thinkingConfig":{"includeThoughts":true}}})"};
const Dialect kDeepSeek{"deepseek",
                        "openai-completions",
                        "deepseek/deepseek-fake",
                        deepSeekRound,
                        deepSeekAnswer,
                        deepSeekReplayed,
                        R"("thinking":{"type":"enabled"},"reasoning_effort":"high"})"};
const Dialect kOpenRouter{
    "openrouter",     "openai-completions", "or/google/gemini-fake",        openRouterRound,
    openRouterAnswer, openRouterReplayed,   R"("reasoning_effort":"high"})"};
const Dialect* const kDialects[] = {&kMessages, &kGemini, &kDeepSeek, &kOpenRouter};

class ThinkingLoopE2E : public test::StrictProviderHome {
protected:

    // A fresh home per dialect, with the three models at the fake server: reasoning models, so
    // thinking is on at level high without being asked for.
    void freshHome(const Dialect& d) {
        makeHome(d.name);
        const std::string base = server.baseUrl();
        ASSERT_TRUE(writeFileAtomic(
            agentDir + "/models.json",
            R"({"providers":{)"
            R"("anth":{"baseUrl":")" +
                base +
                R"(","apiKey":"k","api":"anthropic-messages",)"
                R"("models":[{"id":"claude-fake","reasoning":true,"maxTokens":16384}]},)"
                R"("gem":{"baseUrl":")" +
                base +
                R"(/v1beta","apiKey":"k","api":"google-generative-ai",)"
                R"("models":[{"id":"gemini-fake","reasoning":true,"maxTokens":16384}]},)"
                R"("chat":{"baseUrl":")" +
                base +
                R"(/v1","apiKey":"k","api":"openai-completions",)"
                R"("models":[{"id":"chat-fake","reasoning":true}]},)"
                R"("deepseek":{"baseUrl":")" +
                base +
                R"(/v1","apiKey":"k","api":"openai-completions",)"
                R"("models":[{"id":"deepseek-fake","reasoning":true,"thinkingFormat":"deepseek"}]},)"
                R"("or":{"baseUrl":")" +
                base +
                R"(/api/v1","apiKey":"k","api":"openai-completions",)"
                R"("models":[{"id":"google/gemini-fake","reasoning":true}]}}})"));
        ASSERT_TRUE(writeFileAtomic(home + "/notes.txt", "buy milk\n"));
    }

    // The responses answer the next requests.
    void scriptNext(std::vector<FakeResponse> responses) {
        std::vector<FakeResponse> script(server.requestCount(), test::errorResponse(500, "stale"));
        script.insert(script.end(), responses.begin(), responses.end());
        server.setScript(std::move(script));
    }

    // Two rounds of calls, then the answer.
    void scriptLoop(const Dialect& d, int firstRound, const std::string& answer) {
        scriptNext({test::sseResponse(d.round(firstRound)),
                    test::sseResponse(d.round(firstRound + 1)),
                    test::sseResponse(d.answer(answer))});
    }

    test::VeskRun vesk(const std::vector<std::string>& args,
                       std::optional<std::string> stdinData = {}) {
        ProcessSpec spec;
        spec.argv = {VESK_BINARY};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.env = test::veskEnv(home, agentDir);
        spec.cwd = home;
        spec.stdinData = std::move(stdinData);
        spec.timeoutNs = 90'000'000'000;
        auto result = runProcess(spec);
        test::VeskRun run;
        EXPECT_TRUE(result.has_value());
        if (result) {
            run.exitCode = result->exitCode ? *result->exitCode : -1;
            run.out = result->out;
            run.err = result->err;
        }
        return run;
    }

    std::string body(size_t request) const {
        auto all = server.requests();
        return request < all.size() ? all[request].body
                                    : "<no request " + std::to_string(request) + ">";
    }

    // Each round's answer goes back in every later request of the loop, as it was streamed.
    void expectLoopReplayed(const Dialect& d, size_t firstRequest, int firstRound) {
        for (int r = 0; r < 2; ++r)
            for (size_t later = firstRequest + r + 1; later <= firstRequest + 2; ++later)
                EXPECT_NE(body(later).find(d.replayed(firstRound + r)), std::string::npos)
                    << "request " << later << " lacks round " << firstRound + r << ": "
                    << body(later);
        for (size_t n = firstRequest; n <= firstRequest + 2; ++n)
            EXPECT_TRUE(body(n).ends_with(d.thinkingTail)) << body(n);
    }

    std::string sessionText() const {
        for (const auto& e : std::filesystem::recursive_directory_iterator(agentDir + "/sessions"))
            if (e.path().extension() == ".jsonl")
                return readFile(e.path().string()).value_or("");
        return "<no session>";
    }
};

// Print mode runs the loop to its end, and --continue takes it up again from the session file:
// the reasoning of the first run goes back signed, as it was streamed.
TEST_F(ThinkingLoopE2E, PrintRunAndContinueKeepTheSignedReasoning) {
    for (const Dialect* d : kDialects) {
        SCOPED_TRACE(d->name);
        freshHome(*d);
        const size_t first = server.requestCount();
        scriptLoop(*d, 1, "Milk it is.");
        test::VeskRun run = vesk({"-p", "--no-context-files", "-m", d->modelRef, "read the notes"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Milk it is.\n");
        ASSERT_EQ(server.requestCount(), first + 3);
        expectLoopReplayed(*d, first, 1);
        const std::string session = sessionText();
        EXPECT_NE(session.find(R"("api":")" + d->api + "\""), std::string::npos) << session;

        scriptLoop(*d, 3, "Still milk.");
        run = vesk({"-p", "--no-context-files", "--continue", "-m", d->modelRef, "read them again"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Still milk.\n");
        ASSERT_EQ(server.requestCount(), first + 6);
        expectLoopReplayed(*d, first + 3, 3);
        for (int r = 1; r <= 2; ++r)
            EXPECT_NE(body(first + 3).find(d->replayed(r)), std::string::npos) << body(first + 3);
        if (d->api == "anthropic-messages")
            EXPECT_NE(body(first + 3).find(
                          R"({"type":"thinking","thinking":"That is all.","signature":")" +
                          test::fakeThinkingSignature("That is all.") +
                          R"("},{"type":"text","text":"Milk it is."}]})"),
                      std::string::npos)
                << body(first + 3);
    }
}

// RPC: the loop, then a question to a chat-completions model, then the first model again, which
// gets its own reasoning back signed and the other model's answer as plain text.
TEST_F(ThinkingLoopE2E, RpcLoopAndModelSwitchesBetweenPrompts) {
    for (const Dialect* d : kDialects) {
        SCOPED_TRACE(d->name);
        freshHome(*d);
        const size_t first = server.requestCount();
        const size_t slash = d->modelRef.find('/');
        const std::string provider = d->modelRef.substr(0, slash);
        const std::string id = d->modelRef.substr(slash + 1);
        scriptNext({test::sseResponse(d->round(1)), test::sseResponse(d->round(2)),
                    test::sseResponse(d->answer("Milk it is.")),
                    test::sseResponse(test::chatCompletionsTextStream({"Chat says hi."})),
                    test::sseResponse(d->round(3)), test::sseResponse(d->answer("Back again."))});
        const std::string input =
            R"({"type":"prompt","id":"p1","message":"read the notes"})"
            "\n"
            R"({"type":"set_model","id":"m1","provider":"chat","modelId":"chat-fake"})"
            "\n"
            R"({"type":"prompt","id":"p2","message":"say hi"})"
            "\n"
            R"({"type":"set_model","id":"m2","provider":")" +
            provider + R"(","modelId":")" + id +
            R"("})"
            "\n"
            R"({"type":"prompt","id":"p3","message":"once more"})"
            "\n";
        test::VeskRun run = vesk({"--mode", "rpc", "--no-context-files", "-m", d->modelRef}, input);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> answered;
        for (size_t start = 0; start < run.out.size();) {
            size_t end = run.out.find('\n', start);
            auto line = nlohmann::json::parse(run.out.substr(start, end - start), nullptr, false);
            start = end == std::string::npos ? run.out.size() : end + 1;
            if (line.is_discarded())
                continue;
            if (line["type"] == "response")
                answered.push_back(line["id"].get<std::string>() +
                                   (line["success"] == true ? " ok" : " failed"));
        }
        EXPECT_EQ(answered, (std::vector<std::string>{"p1 ok", "m1 ok", "p2 ok", "m2 ok", "p3 ok"}))
            << run.out;
        ASSERT_EQ(server.requestCount(), first + 6) << run.out;
        expectLoopReplayed(*d, first, 1);
        EXPECT_NE(body(first + 3).find("read the notes"), std::string::npos);
        // A chat model of a service that knows no reasoning member is sent none.
        EXPECT_EQ(body(first + 3).find("reasoning_content"), std::string::npos) << body(first + 3);
        for (int r = 1; r <= 2; ++r)
            EXPECT_NE(body(first + 4).find(d->replayed(r)), std::string::npos) << body(first + 4);
        EXPECT_NE(body(first + 5).find(d->replayed(3)), std::string::npos) << body(first + 5);
        EXPECT_EQ(run.out.find(R"("type":"error")"), std::string::npos);
    }
}

// A session written before answers kept their signatures: its thinking block stores the fixed
// literal and its answer names the chat dialect. Resumed in the middle of a tool loop, the first
// request cannot give the service the signed reasoning it wants in front of the last tool call, so
// it goes without thinking; the loop then runs on and ends.
TEST_F(ThinkingLoopE2E, SessionWrittenBeforeSignaturesResumesIntoAToolLoop) {
    for (const Dialect* d : kDialects) {
        SCOPED_TRACE(d->name);
        freshHome(*d);
        const size_t slash = d->modelRef.find('/');
        const std::string file = home + "/old.jsonl";
        const std::string ts = R"("timestamp":"2026-01-02T03:04:05.678Z")";
        ASSERT_TRUE(writeFileAtomic(
            file,
            R"({"type":"session","version":3,"id":"00010203-0405-4607-8809-0a0b0c0d0e0f",)" + ts +
                R"(,"cwd":")" + home + "\"}\n" + R"({"type":"message","id":"a1","parentId":null,)" +
                ts +
                R"(,"message":{"role":"user","content":[{"type":"text","text":"read the notes"}],"timestamp":1767323045678}})"
                "\n"
                R"({"type":"message","id":"a2","parentId":"a1",)" +
                ts +
                R"(,"message":{"role":"assistant","content":[{"type":"thinking","thinking":"Reading.","thinkingSignature":"reasoning_content"},)"
                R"({"type":"toolCall","id":"toolu_0","name":"read","arguments":{"path":"notes.txt"}}],)"
                R"("api":"openai-completions","provider":")" +
                d->modelRef.substr(0, slash) + R"(","model":")" + d->modelRef.substr(slash + 1) +
                R"(","stopReason":"toolUse","timestamp":1767323046678}})"
                "\n"
                R"({"type":"message","id":"a3","parentId":"a2",)" +
                ts +
                R"(,"message":{"role":"toolResult","toolCallId":"toolu_0","toolName":"read","content":[{"type":"text","text":"buy milk\n"}],"isError":false,"timestamp":1767323047678}})"
                "\n"));
        const size_t first = server.requestCount();
        scriptLoop(*d, 1, "Milk it is.");
        test::VeskRun run =
            vesk({"-p", "--no-context-files", "--session", file, "-m", d->modelRef, "go on"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Milk it is.\n");
        ASSERT_EQ(server.requestCount(), first + 3);
        const std::string resumed = body(first);
        if (d->api == "anthropic-messages") {
            EXPECT_EQ(resumed.find(R"("thinking":{"type")"), std::string::npos) << resumed;
            EXPECT_NE(resumed.find(
                          R"({"role":"assistant","content":[{"type":"text","text":"Reading."},)"),
                      std::string::npos)
                << resumed;
        }
        // The loop's own answers go back signed from the second request on.
        EXPECT_NE(body(first + 1).find(d->replayed(1)), std::string::npos) << body(first + 1);
        EXPECT_NE(body(first + 2).find(d->replayed(2)), std::string::npos) << body(first + 2);
        // The old lines load as they were written.
        auto text = readFile(file).value_or("");
        EXPECT_NE(text.find(R"("thinkingSignature":"reasoning_content"},{"type":"toolCall")"),
                  std::string::npos);
    }
}

// The interactive mode, typed in a terminal: the loop runs to its answer with every request
// accepted.
TEST_F(ThinkingLoopE2E, InteractiveLoopRunsToTheAnswer) {
    for (const Dialect* d : {&kMessages, &kGemini}) {
        SCOPED_TRACE(d->name);
        const size_t first = server.requestCount();
        scriptLoop(*d, 1, "Milk it is, typed.");
        InteractiveRun run(server, d->api, {100, 30, false}, {"--thinking", "high"}, {},
                           test::freshTestHome("e2e-thinking-interactive") + "-" + d->api);
        ASSERT_TRUE(writeFileAtomic(run.home() + "/notes.txt", "buy milk\n"));
        ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
        run.terminal().typeLine("read the notes");
        ASSERT_TRUE(run.terminal().waitForScreen("Milk it is, typed.")) << run.terminal().screen();
        EXPECT_EQ(server.requestCount(), first + 3);
        for (size_t n = first + 1; n <= first + 2; ++n)
            EXPECT_NE(body(n).find(R"("name":"read")"), std::string::npos);
        EXPECT_NE(body(first + 2).find(d->api == "anthropic-messages"
                                           ? R"({"type":"thinking","thinking":")" + reasoning(2)
                                           : R"("thoughtSignature":")" + geminiSignature(2)),
                  std::string::npos)
            << body(first + 2);
        run.quitAndCheck();
    }
}

} // namespace
} // namespace vesk
