// Tool loops whose answers hold two calls at once, through the real binary, against the fake
// provider in strict mode: like the real services it refuses a request whose answers do not stand
// together right after their calls. Print mode, --continue and RPC.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "image/png_encoder.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "e2e/strict_provider_home.h"
#include "vesk_run.h"

namespace vesk {
namespace {

using test::FakeChunk;
using test::FakeResponse;
using Json = nlohmann::json;

constexpr std::string_view kReadPicture = R"({"path":"pic.png"})";
constexpr std::string_view kList = R"({"path":"."})";

// One dialect's side of the loop: round r of the model reads pic.png and lists the folder in one
// answer (ids "<prefix><r>a" and "<prefix><r>b" where the dialect has ids).
struct Dialect {
    std::string api;
    std::string modelRef; // provider/id in the home's models.json
    std::vector<FakeChunk> (*round)(int r);
    std::vector<FakeChunk> (*answer)(const std::string& text);
};

std::string callId(const char* prefix, int r, char which) {
    return prefix + std::to_string(r) + which;
}

std::vector<FakeChunk> chatRound(int r) {
    return test::chatCompletionsToolCallsStream(
        {{callId("call_", r, 'a'), "read", {std::string(kReadPicture)}},
         {callId("call_", r, 'b'), "ls", {std::string(kList)}}});
}
std::vector<FakeChunk> chatAnswer(const std::string& text) {
    return test::chatCompletionsTextStream({text});
}

std::vector<FakeChunk> messagesRound(int r) {
    using Kind = test::AnthropicBlock::Kind;
    return test::anthropicStream(
        {{Kind::Text, {"Looking."}},
         {Kind::ToolUse, {std::string(kReadPicture)}, callId("toolu_", r, 'a'), "read"},
         {Kind::ToolUse, {std::string(kList)}, callId("toolu_", r, 'b'), "ls"}});
}
std::vector<FakeChunk> messagesAnswer(const std::string& text) {
    return test::anthropicTextStream({text});
}

std::vector<FakeChunk> responsesRound(int r) {
    return test::responsesToolCallsStream(
        {{callId("fc_call_", r, 'a'), "read", {std::string(kReadPicture)}},
         {callId("fc_call_", r, 'b'), "ls", {std::string(kList)}}});
}
std::vector<FakeChunk> responsesAnswer(const std::string& text) {
    return test::responsesTextStream({text});
}

std::vector<FakeChunk> geminiRound(int r) {
    return test::googleThoughtStream(
        "", {{"read", std::string(kReadPicture)}, {"ls", std::string(kList)}}, "",
        "sig/" + std::to_string(r));
}
std::vector<FakeChunk> geminiAnswer(const std::string& text) {
    return test::googleTextStream({text});
}

const Dialect kChat{"openai-completions", "chat/chat-fake", chatRound, chatAnswer};
const Dialect kMessages{"anthropic-messages", "anth/claude-fake", messagesRound, messagesAnswer};
const Dialect kResponses{"openai-responses", "resp/gpt-fake", responsesRound, responsesAnswer};
const Dialect kGemini{"google-generative-ai", "gem/gemini-fake", geminiRound, geminiAnswer};
const Dialect* const kDialects[] = {&kGemini, &kMessages, &kChat, &kResponses};

std::vector<Json> jsonLines(std::string_view text) {
    std::vector<Json> out;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        auto line = Json::parse(text.substr(0, end), nullptr, false);
        if (!line.is_discarded())
            out.push_back(std::move(line));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// "<id> ok" or "<id> failed" for every RPC response line, in order.
std::vector<std::string> rpcOutcomes(const std::string& out) {
    std::vector<std::string> outcomes;
    for (Json& line : jsonLines(out))
        if (line["type"] == "response")
            outcomes.push_back(line["id"].get<std::string>() +
                               (line["success"] == true ? " ok" : " failed"));
    return outcomes;
}

std::vector<std::string> strings(const Json& array, const char* key) {
    std::vector<std::string> out;
    for (const Json& element : array)
        out.push_back(element.value(key, "<none>"));
    return out;
}

// How many answers of two calls the body carries, each followed by the answers of both calls in
// the dialect's form: the generative dialect's one content of two responses in call order, a
// message or item per result in the others.
size_t answeredRounds(const std::string& api, const std::string& body) {
    // Not const: a member a message lacks reads as null.
    Json doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded())
        return 0;
    size_t rounds = 0;
    if (api == "google-generative-ai") {
        Json& contents = doc["contents"];
        for (size_t i = 0; i + 1 < contents.size(); ++i) {
            std::vector<std::string> calls, responses;
            for (Json& part : contents[i]["parts"])
                if (part.contains("functionCall"))
                    calls.push_back(part["functionCall"]["name"]);
            for (Json& part : contents[i + 1]["parts"])
                if (part.contains("functionResponse"))
                    responses.push_back(part["functionResponse"]["name"]);
            rounds += calls.size() == 2 && responses == calls;
        }
    } else if (api == "openai-completions") {
        Json& messages = doc["messages"];
        for (size_t i = 0; i + 2 < messages.size(); ++i) {
            if (!messages[i].contains("tool_calls") || messages[i]["tool_calls"].size() != 2)
                continue;
            const std::vector<std::string> ids = strings(messages[i]["tool_calls"], "id");
            rounds += messages[i + 1]["tool_call_id"] == ids[0] &&
                      messages[i + 2]["tool_call_id"] == ids[1];
        }
    } else if (api == "anthropic-messages") {
        Json& messages = doc["messages"];
        for (size_t i = 0; i < messages.size(); ++i) {
            std::vector<std::string> uses, results;
            for (Json& block : messages[i]["content"])
                if (block.is_object() && block["type"] == "tool_use")
                    uses.push_back(block["id"]);
            for (size_t j = i + 1; j < messages.size() && messages[j]["role"] == "user"; ++j)
                for (Json& block : messages[j]["content"])
                    if (block.is_object() && block["type"] == "tool_result")
                        results.push_back(block["tool_use_id"]);
            rounds += uses.size() == 2 && results == uses;
        }
    } else {
        Json& input = doc["input"];
        for (size_t i = 0; i + 3 < input.size(); ++i)
            rounds += input[i]["type"] == "function_call" &&
                      input[i + 1]["type"] == "function_call" &&
                      input[i + 2]["call_id"] == input[i]["call_id"] &&
                      input[i + 3]["call_id"] == input[i + 1]["call_id"] &&
                      input[i + 2]["type"] == "function_call_output";
    }
    return rounds;
}

// The chat dialect's user messages of pictures from tool results that stand right after a tool
// message (the pictures a run read; the session keeps only the text of a result).
size_t picturesAfterToolMessages(const std::string& body) {
    Json doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded())
        return 0;
    Json& messages = doc["messages"];
    size_t count = 0;
    for (size_t i = 1; i < messages.size(); ++i) {
        Json& content = messages[i]["content"];
        count += messages[i - 1]["role"] == "tool" && content.is_array() && content.size() == 2 &&
                 content[1]["type"] == "image_url";
    }
    return count;
}

// The pictures the body carries, in the dialect's form: every dialect sends the model a picture a
// tool read (the session keeps only the text of a result).
size_t picturesIn(const std::string& api, const std::string& body) {
    const std::string_view marker = api == "openai-completions"   ? R"("type":"image_url")"
                                    : api == "anthropic-messages" ? R"("type":"image")"
                                    : api == "openai-responses"   ? R"("type":"input_image")"
                                                                  : R"("inlineData":)";
    size_t count = 0;
    for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1))
        ++count;
    return count;
}

class ParallelCallsE2E : public test::StrictProviderHome {
protected:

    // A fresh home with one model of each dialect at the fake server, all taking pictures, and
    // the picture and the notes the calls read.
    void freshHome(std::string_view suffix) {
        makeHome(suffix);
        const std::string base = server.baseUrl();
        auto provider = [&](const char* name, const char* path, const char* api, const char* id) {
            return std::string("\"") + name + R"(":{"baseUrl":")" + base + path +
                   R"(","apiKey":"k","api":")" + api + R"(","models":[{"id":")" + id +
                   R"(","maxTokens":4096,"input":["text","image"]}]})";
        };
        ASSERT_TRUE(writeFileAtomic(
            agentDir + "/models.json",
            R"({"providers":{)" + provider("chat", "/v1", "openai-completions", "chat-fake") + "," +
                provider("anth", "", "anthropic-messages", "claude-fake") + "," +
                provider("resp", "/v1", "openai-responses", "gpt-fake") + "," +
                provider("gem", "/v1beta", "google-generative-ai", "gemini-fake") + "}}"));
        RgbaImage picture;
        picture.width = 4;
        picture.height = 4;
        picture.pixels.assign(4 * 4 * 4, 90);
        ASSERT_TRUE(writeFileAtomic(home + "/pic.png", encodePng(picture).value()));
    }

    // The responses answer the next requests.
    void scriptNext(std::vector<FakeResponse> responses) {
        std::vector<FakeResponse> script(server.requestCount(), test::errorResponse(500, "stale"));
        script.insert(script.end(), responses.begin(), responses.end());
        server.setScript(std::move(script));
    }

    // Two rounds of parallel calls, then the answer.
    std::vector<FakeResponse> loop(const Dialect& d, int firstRound, const std::string& answer) {
        return {test::sseResponse(d.round(firstRound)), test::sseResponse(d.round(firstRound + 1)),
                test::sseResponse(d.answer(answer))};
    }

    test::VeskRun vesk(std::vector<std::string> args, std::optional<std::string> stdinData = {}) {
        args.insert(args.begin(), "--no-context-files");
        return test::runVesk(args, test::veskEnv(home, agentDir), home, 90'000'000'000,
                             std::move(stdinData));
    }

    std::string body(size_t request) const {
        auto all = server.requests();
        return request < all.size() ? all[request].body
                                    : "<no request " + std::to_string(request) + ">";
    }
};

// Print mode runs two rounds of two calls to the answer; --continue and then RPC take the session
// up again for two rounds more each, every request carrying all rounds before it.
TEST_F(ParallelCallsE2E, PrintContinueAndRpcRunRoundsOfTwoCalls) {
    for (const Dialect* d : kDialects) {
        SCOPED_TRACE(d->api);
        freshHome(d->api);
        const size_t first = server.requestCount();
        scriptNext(loop(*d, 1, "Seen."));
        test::VeskRun run = vesk({"-p", "-m", d->modelRef, "look around"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Seen.\n");
        ASSERT_EQ(server.requestCount(), first + 3);
        EXPECT_EQ(answeredRounds(d->api, body(first + 2)), 2u) << body(first + 2);
        EXPECT_EQ(picturesIn(d->api, body(first + 2)), 2u) << body(first + 2);
        if (d == &kChat)
            EXPECT_EQ(picturesAfterToolMessages(body(first + 2)), 2u) << body(first + 2);

        scriptNext(loop(*d, 3, "Seen again."));
        run = vesk({"-p", "--continue", "-m", d->modelRef, "once more"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Seen again.\n");
        ASSERT_EQ(server.requestCount(), first + 6);
        EXPECT_EQ(answeredRounds(d->api, body(first + 5)), 4u) << body(first + 5);
        if (d == &kChat)
            EXPECT_EQ(picturesAfterToolMessages(body(first + 5)), 2u) << body(first + 5);

        scriptNext(loop(*d, 5, "Still the same."));
        run = vesk({"--mode", "rpc", "--continue", "-m", d->modelRef},
                   R"({"type":"prompt","id":"p1","message":"and again"})"
                   "\n");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(rpcOutcomes(run.out), std::vector<std::string>{"p1 ok"}) << run.out;
        ASSERT_EQ(server.requestCount(), first + 9);
        EXPECT_EQ(answeredRounds(d->api, body(first + 8)), 6u) << body(first + 8);
    }
}

// The model changes in the middle of a loop: Gemini makes two calls at once (streamed without ids,
// or recorded with empty ids by an older vesk), then the messages, chat and responses models each
// take the loop up after the last tool results and make two calls of their own, until the last
// answers. Each request carries every round before it, each call paired with its answer; the
// strict fake provider refuses any that is not.
TEST_F(ParallelCallsE2E, ModelSwitchesInTheMiddleOfALoop) {
    for (const bool olderSession : {false, true}) {
        SCOPED_TRACE(olderSession ? "session with empty ids" : "live Gemini calls");
        freshHome(olderSession ? "older" : "live");
        std::vector<std::string> resume{"--continue"};
        if (olderSession) {
            const std::string file = home + "/older.jsonl";
            const std::string ts = R"("timestamp":"2026-01-02T03:04:05.678Z")";
            auto entry = [&](const char* id, const char* parent, const std::string& message) {
                return std::string(R"({"type":"message","id":")") + id + R"(","parentId":)" +
                       parent + "," + ts + R"(,"message":)" + message + "}\n";
            };
            auto toolResult = [](const char* name, const char* text) {
                return std::string(R"({"role":"toolResult","toolCallId":"","toolName":")") + name +
                       R"(","content":[{"type":"text","text":")" + text +
                       R"("}],"isError":false,"timestamp":1767323047678})";
            };
            ASSERT_TRUE(writeFileAtomic(
                file,
                R"({"type":"session","version":3,"id":"00010203-0405-4607-8809-0a0b0c0d0e0f",)" +
                    ts + R"(,"cwd":")" + home + "\"}\n" +
                    entry(
                        "a1", "null",
                        R"({"role":"user","content":[{"type":"text","text":"look around"}],"timestamp":1767323045678})") +
                    entry(
                        "a2", R"("a1")",
                        R"({"role":"assistant","content":[)"
                        R"({"type":"toolCall","id":"","name":"read","arguments":{"path":"pic.png"}},)"
                        R"({"type":"toolCall","id":"","name":"ls","arguments":{"path":"."}}],)"
                        R"("api":"google-generative-ai","provider":"gem","model":"gemini-fake",)"
                        R"("stopReason":"toolUse","timestamp":1767323046678})") +
                    entry("a3", R"("a2")", toolResult("read", "a picture")) +
                    entry("a4", R"("a3")", toolResult("ls", "pic.png"))));
            resume = {"--session", file};
        } else {
            const size_t first = server.requestCount();
            scriptNext({test::sseResponse(kGemini.round(1)),
                        test::errorResponse(400, "the loop stops here")});
            test::VeskRun run = vesk({"-p", "-m", kGemini.modelRef, "look around"});
            EXPECT_EQ(run.exitCode, 1) << run.err;
            // The refusal may be asked again; the loop stops all the same.
            ASSERT_GE(server.requestCount(), first + 2) << run.err;
            EXPECT_EQ(answeredRounds(kGemini.api, body(first + 1)), 1u) << body(first + 1);
        }
        const Dialect* const next[] = {&kMessages, &kChat, &kResponses};
        size_t rounds = 1;
        for (const Dialect* d : next) {
            SCOPED_TRACE(d->api);
            const bool last = d == &kResponses;
            const size_t first = server.requestCount();
            scriptNext({test::sseResponse(d->round(int(rounds) + 1)),
                        last ? test::sseResponse(d->answer("Seen it all."))
                             : test::errorResponse(400, "the loop stops here")});
            std::vector<std::string> args{"-p", "-m", d->modelRef};
            args.insert(args.end(), resume.begin(), resume.end());
            args.push_back("go on");
            test::VeskRun run = vesk(args);
            EXPECT_EQ(run.exitCode, last ? 0 : 1) << run.err;
            ASSERT_GE(server.requestCount(), first + 2) << run.err;
            EXPECT_EQ(answeredRounds(d->api, body(first)), rounds) << body(first);
            ++rounds;
            EXPECT_EQ(answeredRounds(d->api, body(first + 1)), rounds) << body(first + 1);
            if (last)
                EXPECT_EQ(run.out, "Seen it all.\n");
        }
    }
}

} // namespace
} // namespace vesk
